#pragma once
// Case folding of the ASCII letters only. Station UUIDs, favicon URLs, codec
// names and sort keys compare this way on purpose: the result must not depend
// on the user's locale, and no character outside A-Z/a-z changes.

#include <QString>

QString asciiLower(QString s);
QString asciiUpper(QString s);

// Equal when only the case of A-Z differs.
bool asciiEqualsIgnoringCase(const QString &a, const QString &b);

// Compares with a-z folded onto A-Z, code unit by code unit; where one is a
// prefix of the other, the shorter sorts first. Negative, 0 or positive.
int asciiCompareIgnoringCase(const QString &a, const QString &b);

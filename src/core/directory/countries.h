#pragma once
// The country file: one "Name;Code" per line, beside the program.
// Pure parser plus one reader; safe on any thread.

#include <QByteArray>
#include <QString>
#include <QVector>

#include "log/log.h"

struct TCountry
{
    TCountry(QString name, QString code) : Name(std::move(name)), Code(std::move(code)) {}
    QString Name;
    QString Code;
};

// The file's text: UTF-8 or UTF-16 (either byte order) when it starts with the
// matching byte-order mark, otherwise Windows-1252.
QString decodeCountryFile(const QByteArray &bytes);

// The entries in file order. Lines are trimmed of blanks and control
// characters; empty lines, lines starting with '#' and lines without ';' are
// skipped. Name = text before the first ';', code = everything after it, each
// trimmed.
QVector<TCountry> parseCountryLines(const QString &text);

// Reads and parses the file. A missing or unreadable file gives an empty list
// and a log line.
QVector<TCountry> readCountryFile(const QString &fileName, const LogFn &log = {});

#pragma once
// The query path of a station search. Pure functions; safe on any thread.

#include <QString>

// A search field's value for the query: letters, digits and ! $ ' ( ) * - . @ _
// stay, a space becomes '+', everything else becomes %XX of its UTF-8 bytes
// (upper-case hex). A lone surrogate is sent as U+FFFD.
QString encodeSearchValue(const QString &value);

// "/json/stations/search?limit=400&hidebroken=true&order=clickcount&reverse=true"
// followed by "&tag=", "&countrycode=" and "&name=" for each value that is not
// empty after trimming blanks and control characters.
QString BuildSearchPath(const QString &ATag, const QString &ACountry, const QString &AName);

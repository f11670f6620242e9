#pragma once
// Reading station objects of the directory's JSON answers: member texts, the
// usability test and score, and the rows a search result turns into.
// Pure functions without I/O (except GetTermByUUID); safe on any thread.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

#include "log/log.h"

class TDirectoryClient;

// The API path of one stream host whose tokenised links expire within
// minutes; such a link costs on top of the general "/api/" penalty.
inline constexpr char ProviderApiMarker[] = "zeno.fm/api/";

// The member's JSON text: strings as they are, numbers and booleans in JSON
// form, arrays and objects compact. Empty for a null object, a missing member
// or a JSON null.
QString GetStr(const QJsonObject *obj, const QString &name);
// As GetStr, but a JSON null reads "null" (how the bit rate column shows it).
QString GetIntStr(const QJsonObject *obj, const QString &name);
// A decimal whole number with an optional sign; 0 when empty, not a whole
// number or out of the 32-bit range.
int textToIntDef0(const QString &text);

int ScoreStation(const QJsonObject &station);
bool IsStationUsable(const QJsonObject &station);

// Why a search result keeps or drops one element.
enum class StationVerdict {
    Usable,
    NotAnObject,
    NoUrl,       // "url_resolved" empty
    RedirectUrl, // the URL mentions "redirect"
    PlaylistUrl, // ".m3u" or ".pls": a playlist, not a stream
    LowScore,    // ScoreStation below 0
};
StationVerdict judgeStation(const QJsonValue &element);

// One row of the station list, texts as the list shows them.
struct TStationRow
{
    QString uuid;        // attached to the row
    QString name;        // caption: cut to 40 characters, trimmed
    QString countryCode; // sub-item 0
    QString tags;        // sub-item 1: cut to 40 characters, trimmed
    QString codec;       // sub-item 2
    QString bitrate;     // sub-item 3 (a JSON null shows "null")
    QString urlResolved; // sub-item 4
    QString favicon;     // sub-item 5
};
TStationRow stationRow(const QJsonObject &station);

struct StationParseResult
{
    bool isArray = false;      // false: invalid JSON or not an array; nothing else is set
    QString error;             // why isArray is false, for the log
    QVector<TStationRow> rows; // usable stations in the directory's order
    int dropped = 0;           // elements skipped
};
// The search answer's usable stations, in the order the directory sent them.
StationParseResult ParseStations(const QString &body);

// One member of one station, looked up by UUID in the directory (blocking;
// look-ups of the same station close together share one request, see
// TDirectoryClient::StationByUuid). Empty when the directory gave nothing
// usable; the reason goes to the log.
QString GetTermByUUID(TDirectoryClient &dir, const QString &uuid, const QString &term, const LogFn &log = {});

// The station the directory lists under a stream address.
struct TStationByUrlLookup
{
    bool reached = false; // false: no mirror answered
    bool found = false;   // the directory knows the address; row holds it
    TStationRow row;
};
// One look-up by stream address on the first known mirror (or the entry
// address when none is known), two tries, no fallbacks: an import asks this
// for many addresses in a row and must not wait out the whole chain each time.
TStationByUrlLookup lookUpStationByUrl(TDirectoryClient &dir, const QString &url, const LogFn &log = {});

// The seven directory members that make up a station row, in the row's
// order: the caption, then sub-items 0 to 5.
const QStringList &stationRowKeys();

// Looks the members of stationRowKeys() up one by one through lookUp (each
// call one directory look-up, e.g. GetTermByUUID). With stopWhenUnknown, an
// empty name means the directory does not know the station and ends the
// look-ups there.
QStringList lookUpStationRow(const std::function<QString(const QString &key)> &lookUp, bool stopWhenUnknown);

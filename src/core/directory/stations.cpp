/*
 * Turns the directory's JSON into station data. GetStr and GetIntStr read one member through
 * jsonText, and ScoreStation sums penalties and bonuses from the URL, codec, bit rate, votes,
 * clicks and name. judgeStation puts hard rejections ahead of that score. ParseStations keeps the
 * elements judged Usable and maps each one through stationRow, while GetTermByUUID and
 * lookUpStationByUrl fetch a single station through TDirectoryClient and read it the same way;
 * lookUpStationRow follows the member order fixed by stationRowKeys.
 */
#include "directory/stations.h"

#include "directory/directory_client.h"
#include "settings/globals.h"
#include "text/ascii.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QLocale>

#include <limits>

namespace {

// Name and tags are cut to this many characters for the list.
constexpr int kRowTextWidth = 40;

QString jsonText(const QJsonValue &v, bool nullAsText)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers in JSON form without a fraction or exponent.
        if (d >= -9007199254740992.0 && d <= 9007199254740992.0 && d == static_cast<double>(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
        return nullAsText ? QStringLiteral("null") : QString();
    // A missing member yields Undefined, so it reads as empty even when nullAsText is set.
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

int codecScore(const QString &codec)
{
    if (codec.isEmpty())
        return -20;
    if (codec == u"mp3")
        return 30;
    if (codec == u"aac")
        return 15;
    if (codec == u"aac+")
        return 10;
    if (codec == u"ogg")
        return 5;
    if (codec == u"opus")
        return -10;
    return -15;
}

int bitrateScore(int bitrate)
{
    if (bitrate >= 128)
        return 15;
    if (bitrate >= 64)
        return 8;
    // A bit rate of 0, or one that textToIntDef0 could not parse, costs less than a known rate
    // below 64: 32 gives -10, but 0 gives -5.
    if (bitrate >= 1)
        return -10;
    return -5;
}

bool isPlaylistUrl(const QString &lowerUrl)
{
    return lowerUrl.contains(QLatin1String(".m3u")) || lowerUrl.contains(QLatin1String(".pls"));
}

} // namespace

QString GetStr(const QJsonObject *obj, const QString &name)
{
    if (!obj)
        return {};
    return jsonText(obj->value(name), false);
}

QString GetIntStr(const QJsonObject *obj, const QString &name)
{
    if (!obj)
        return {};
    return jsonText(obj->value(name), true);
}

int textToIntDef0(const QString &text)
{
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    // Parse failures and values outside int are rejected before the blank check, so "3000000000"
    // and " 12" both give 0, while "-7" gives -7.
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return 0;
    // toLongLong tolerates surrounding blanks; a whole number here has none.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return 0;
    return int(v);
}

int ScoreStation(const QJsonObject &station)
{
    // The URL is lowered first, which makes every contains test below case-insensitive.
    const QString url = asciiLower(GetStr(&station, QStringLiteral("url_resolved")));
    if (url.isEmpty())
        return -100;
    const QString codec = asciiLower(GetStr(&station, QStringLiteral("codec")));
    const QString name = trimmedCtl(GetStr(&station, QStringLiteral("name")));
    const QString cc = asciiUpper(trimmedCtl(GetStr(&station, QStringLiteral("countrycode"))));
    const QString tags = asciiLower(GetStr(&station, QStringLiteral("tags")));
    const int bitrate = textToIntDef0(GetStr(&station, QStringLiteral("bitrate")));
    const int votes = textToIntDef0(GetStr(&station, QStringLiteral("votes")));
    const int clicks = textToIntDef0(GetStr(&station, QStringLiteral("clickcount")));

    // The score starts at 0 and is summed from there; for example an https mp3 stream at 128
    // kbit/s with name, country code and tags, but no votes or clicks, scores 30 + 15 = 45.
    int score = 0;
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        score -= 60;
    if (name.isEmpty())
        score -= 20;
    if (url.contains(QLatin1String("redirect")))
        score -= 50;
    if (url.contains(QLatin1String("/api/")))
        score -= 20;
    if (url.contains(QLatin1String(".m3u")))
        score -= 25;
    if (url.contains(QLatin1String(".pls")))
        score -= 25;
    if (url.contains(QLatin1String(ProviderApiMarker)))
        score -= 15;
    score += codecScore(codec);
    score += bitrateScore(bitrate);
    // Votes add at most 10 and clicks at most 15; 37 votes give 7, and 1000 clicks give 15 because
    // 1000 / 20 = 50 is capped.
    if (votes > 0)
        score += std::min(votes / 5, 10);
    if (clicks > 0)
        score += std::min(clicks / 20, 15);
    const QString lname = asciiLower(name);
    if (lname.contains(QLatin1String("test")))
        score -= 20;
    if (lname.contains(QLatin1String("demo")))
        score -= 20;
    if (lname.contains(QLatin1String("offline")))
        score -= 40;
    if (lname.contains(QLatin1String("unknown")))
        score -= 15;
    if (cc.isEmpty())
        score -= 5;
    if (tags.isEmpty())
        score -= 3;
    return score;
}

StationVerdict judgeStation(const QJsonValue &element)
{
    if (!element.isObject())
        return StationVerdict::NotAnObject;
    const QJsonObject station = element.toObject();
    const QString url = asciiLower(GetStr(&station, QStringLiteral("url_resolved")));
    if (url.isEmpty())
        return StationVerdict::NoUrl;
    // Redirect and playlist URLs are rejected outright here, although ScoreStation by itself would
    // only subtract 50 or 25 for them.
    if (url.contains(QLatin1String("redirect")))
        return StationVerdict::RedirectUrl;
    if (isPlaylistUrl(url))
        return StationVerdict::PlaylistUrl;
    // A score of exactly 0 still counts as usable.
    return ScoreStation(station) >= 0 ? StationVerdict::Usable : StationVerdict::LowScore;
}

bool IsStationUsable(const QJsonObject &station)
{
    return judgeStation(station) == StationVerdict::Usable;
}

TStationRow stationRow(const QJsonObject &station)
{
    TStationRow row;
    row.uuid = GetStr(&station, QStringLiteral("stationuuid"));
    // The text is cut before it is trimmed, so a name whose first 40 characters end in blanks
    // comes out shorter than 40.
    row.name = trimmedCtl(maxlen(GetStr(&station, QStringLiteral("name")), kRowTextWidth));
    row.countryCode = GetStr(&station, QStringLiteral("countrycode"));
    row.tags = trimmedCtl(maxlen(GetStr(&station, QStringLiteral("tags")), kRowTextWidth));
    row.codec = GetStr(&station, QStringLiteral("codec"));
    // GetIntStr is used so that a JSON null shows as "null" in the bit rate column.
    row.bitrate = GetIntStr(&station, QStringLiteral("bitrate"));
    row.urlResolved = GetStr(&station, QStringLiteral("url_resolved"));
    row.favicon = GetStr(&station, QStringLiteral("favicon"));
    return row;
}

StationParseResult ParseStations(const QString &body)
{
    StationParseResult result;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) {
        result.error = QStringLiteral("invalid JSON: %1 at offset %2").arg(err.errorString()).arg(err.offset);
        return result;
    }
    if (!doc.isArray()) {
        // An object gets its own message; any other document that is not an array reads "not a
        // JSON array".
        result.error = doc.isObject() ? QStringLiteral("a JSON object") : QStringLiteral("not a JSON array");
        return result;
    }
    // isArray is set before filtering, so an array whose elements are all dropped still counts as
    // an answer, with zero rows and dropped equal to the array's size.
    result.isArray = true;
    const QJsonArray arr = doc.array();
    result.rows.reserve(arr.size());
    for (const auto &v : arr) {
        // judgeStation rejects non-objects first, so toObject below always receives an object.
        if (judgeStation(v) != StationVerdict::Usable) {
            ++result.dropped;
            continue;
        }
        result.rows.append(stationRow(v.toObject()));
    }
    return result;
}

QString GetTermByUUID(TDirectoryClient &dir, const QString &uuid, const QString &term, const LogFn &log)
{
    const QString body = dir.StationByUuid(uuid);
    // An empty body returns empty without writing to the log.
    if (body.isEmpty())
        return {};
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) {
        if (log)
            log(QStringLiteral("GetTermByUUID %1: invalid JSON (%2)").arg(uuid, err.errorString()));
        return {};
    }
    // A well-formed answer of the wrong shape is the directory's fault, not
    // the caller's: it reads as "unknown", like any other failed look-up.
    if (!doc.isArray()) {
        if (log)
            log(QStringLiteral("GetTermByUUID %1: the answer is not a JSON array").arg(uuid));
        return {};
    }
    const QJsonArray arr = doc.array();
    // Only the first element is read; any further elements are ignored.
    if (arr.isEmpty())
        return {};
    if (!arr.at(0).isObject()) {
        if (log)
            log(QStringLiteral("GetTermByUUID %1: the first element is not a station object").arg(uuid));
        return {};
    }
    const QJsonObject station = arr.at(0).toObject();
    return GetStr(&station, term);
}

TStationByUrlLookup lookUpStationByUrl(TDirectoryClient &dir, const QString &url, const LogFn &log)
{
    TStationByUrlLookup result;
    const QStringList bases = dir.serverBases();
    // The entry address is used when no mirror is listed or when the first listed one is empty.
    const QString base = bases.isEmpty() || bases.first().isEmpty() ? dir.DirectoryEntryBase() : bases.first();
    const QString body = dir.HttpGetViaBases(
        QStringLiteral("/json/stations/byurl?url=") + QString::fromLatin1(QUrl::toPercentEncoding(url)), {base});
    if (body.isEmpty())
        return result;
    // Any non-empty body counts as reached, even when its content cannot be parsed.
    result.reached = true;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray()) {
        if (log)
            log(QStringLiteral("Station look-up by URL %1: the answer is not a JSON array").arg(url));
        return result;
    }
    const QJsonArray arr = doc.array();
    // The first object with a non-empty stationuuid wins; objects without one are skipped.
    for (const auto &v : arr) {
        if (!v.isObject())
            continue;
        const TStationRow row = stationRow(v.toObject());
        if (row.uuid.isEmpty())
            continue;
        result.found = true;
        result.row = row;
        break;
    }
    return result;
}

const QStringList &stationRowKeys()
{
    static const QStringList keys{
        QStringLiteral("name"),    QStringLiteral("countrycode"),  QStringLiteral("tags"),   QStringLiteral("codec"),
        QStringLiteral("bitrate"), QStringLiteral("url_resolved"), QStringLiteral("favicon")};
    return keys;
}

QStringList lookUpStationRow(const std::function<QString(const QString &key)> &lookUp, bool stopWhenUnknown)
{
    QStringList terms;
    for (const QString &key : stationRowKeys()) {
        terms << lookUp(key);
        // Only the first term, the name, can end the loop: an unknown station yields the
        // one-element list [""], while a later empty member is kept and the look-ups continue.
        if (stopWhenUnknown && terms.size() == 1 && terms.front().isEmpty())
            break;
    }
    return terms;
}

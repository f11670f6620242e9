#include "favourites/playlist.h"

#include "text/mojibake.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QUuid>

#include <map>

namespace {

// Lines longer than this are no playlist lines; a junk file can hold
// megabytes without a line break.
constexpr qsizetype kMaxLineLength = 8192;

QString decodePlaylistText(const QByteArray &bytes)
{
    if (std::optional<QString> text = decodeByByteOrderMark(bytes))
        return *text;
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return decodeWindows1252(bytes);
}

// Control characters (other than tab) and the replacement character mark a
// line of binary junk or of a broken encoding.
bool hasJunk(const QString &line)
{
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0xFFFD)
            return true;
    }
    return false;
}

QStringList splitLines(const QString &text)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    return text.split(breaks);
}

// The title of an "#EXTINF:<duration> <attributes>,<title>" line: the text
// after the first comma outside double quotes (attribute values may hold
// commas). Empty when there is none.
QString extinfTitle(const QString &line)
{
    bool quoted = false;
    for (qsizetype i = 8; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u'"')
            quoted = !quoted;
        else if (c == u',' && !quoted)
            return line.mid(i + 1).trimmed();
    }
    return {};
}

// A UUID as our export writes it: letters, digits, '-' and braces, nothing
// that could hide a second value. Kept as written so that it round-trips.
bool isUuidText(const QString &s)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9A-Za-z{}-]{1,64}$"));
    return shape.match(s).hasMatch();
}

QString sanitizedLine(const QString &s)
{
    QString out = s;
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    return out;
}

// An address on a line of its own: characters that would break the line
// are written in their percent form.
QString urlLine(const QString &url)
{
    QString out;
    out.reserve(url.size());
    for (const QChar c : url) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QChar(u'0')).toUpper();
        else
            out += c;
    }
    return out;
}

void applyStationJson(TFavData &fav, const QJsonObject &o)
{
    fav.Name = o.value(QStringLiteral("name")).toString();
    fav.CountryCode = o.value(QStringLiteral("countrycode")).toString();
    fav.Tags = o.value(QStringLiteral("tags")).toString();
    fav.Codec = o.value(QStringLiteral("codec")).toString();
    const double br = o.value(QStringLiteral("bitrate")).toDouble();
    fav.Bitrate = (br >= -2147483648.0 && br <= 2147483647.0) ? static_cast<qint32>(br) : 0;
    fav.FaviconUrl = o.value(QStringLiteral("favicon")).toString();
}

TPlaylist parseM3u(const QStringList &lines)
{
    TPlaylist out;
    // Tags gather here until the address line they belong to.
    TFavData pending;
    QJsonObject pendingStation;
    bool haveStation = false;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.size() > kMaxLineLength || hasJunk(line)) {
            ++out.badLines;
            continue;
        }
        if (line.startsWith(u'#')) {
            if (line.startsWith(QLatin1String("#EXTINF:"), Qt::CaseInsensitive)) {
                // A new entry begins: nothing of an entry without address carries over.
                pending = TFavData();
                pendingStation = QJsonObject();
                haveStation = false;
                pending.Name = extinfTitle(line);
            } else if (line.startsWith(QLatin1String(kPlaylistUuidTag))) {
                const QString uuid = line.mid(qsizetype(sizeof kPlaylistUuidTag) - 1).trimmed();
                if (isUuidText(uuid))
                    pending.UUID = uuid;
                else
                    ++out.badLines;
            } else if (line.startsWith(QLatin1String(kPlaylistStationTag))) {
                QJsonParseError err;
                const QJsonDocument doc =
                    QJsonDocument::fromJson(line.mid(qsizetype(sizeof kPlaylistStationTag) - 1).toUtf8(), &err);
                if (err.error == QJsonParseError::NoError && doc.isObject()) {
                    pendingStation = doc.object();
                    haveStation = true;
                } else {
                    ++out.badLines;
                }
            }
            // Every other '#' line is a comment or a tag we do not use.
            continue;
        }
        if (isStreamUrl(line)) {
            TFavData fav;
            if (haveStation)
                applyStationJson(fav, pendingStation);
            else
                fav.Name = pending.Name;
            fav.UUID = pending.UUID;
            fav.UrlResolved = line;
            out.entries.append(fav);
        } else {
            // Relative paths, local files and anything else that is no stream.
            ++out.badLines;
        }
        pending = TFavData();
        pendingStation = QJsonObject();
        haveStation = false;
    }
    return out;
}

TPlaylist parsePls(const QStringList &lines)
{
    TPlaylist out;
    struct Entry
    {
        QString file, title;
        bool badFile = false;
    };
    std::map<qint64, Entry> byNumber; // PLS numbers its entries; their order is the list's
    static const QRegularExpression numbered(QStringLiteral("^(file|title|length)(\\d{1,9})$"),
                                             QRegularExpression::CaseInsensitiveOption);
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.size() > kMaxLineLength || hasJunk(line)) {
            ++out.badLines;
            continue;
        }
        if (line.startsWith(u'[') && line.endsWith(u']'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0) {
            ++out.badLines;
            continue;
        }
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        const QRegularExpressionMatch m = numbered.match(key);
        if (!m.hasMatch())
            continue; // NumberOfEntries, Version and other keys say nothing about a station
        const QString kind = m.captured(1).toLower();
        Entry &e = byNumber[m.captured(2).toLongLong()];
        if (kind == QLatin1String("file")) {
            if (isStreamUrl(value)) {
                e.file = value;
                e.badFile = false;
            } else {
                e.badFile = true;
            }
        } else if (kind == QLatin1String("title")) {
            e.title = value;
        }
    }
    for (const auto &[number, e] : byNumber) {
        if (e.badFile && e.file.isEmpty()) {
            ++out.badLines;
            continue;
        }
        if (e.file.isEmpty())
            continue; // a title or length without its address
        TFavData fav;
        fav.Name = e.title;
        fav.UrlResolved = e.file;
        out.entries.append(fav);
    }
    return out;
}

} // namespace

bool isStreamUrl(const QString &url)
{
    if (url.isEmpty() || url.size() > kMaxLineLength || hasJunk(url) || url.contains(u' '))
        return false;
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid())
        return false;
    const QString scheme = u.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !u.host().isEmpty();
}

QString stableStationUuid(const QString &url)
{
    // The URL namespace of RFC 4122.
    static const QUuid urlNamespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
    return QUuid::createUuidV5(urlNamespace, url.toUtf8()).toString(QUuid::WithoutBraces);
}

QByteArray writeFavouritesM3u(const QList<TFavData> &favs)
{
    QString out = QStringLiteral("#EXTM3U\n");
    for (const TFavData &f : favs) {
        if (f.UrlResolved.isEmpty())
            continue; // nothing a player could open
        out += QStringLiteral("#EXTINF:-1,") + sanitizedLine(f.Name).trimmed() + u'\n';
        if (!f.UUID.isEmpty())
            out += QLatin1String(kPlaylistUuidTag) + sanitizedLine(f.UUID) + u'\n';
        QJsonObject o;
        o.insert(QStringLiteral("name"), f.Name);
        o.insert(QStringLiteral("countrycode"), f.CountryCode);
        o.insert(QStringLiteral("tags"), f.Tags);
        o.insert(QStringLiteral("codec"), f.Codec);
        o.insert(QStringLiteral("bitrate"), f.Bitrate);
        o.insert(QStringLiteral("favicon"), f.FaviconUrl);
        out += QLatin1String(kPlaylistStationTag) + QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) +
               u'\n';
        out += urlLine(f.UrlResolved) + u'\n';
    }
    return out.toUtf8();
}

TPlaylist parsePlaylist(const QByteArray &bytes)
{
    if (bytes.size() > kPlaylistMaxBytes) {
        TPlaylist tooLarge;
        tooLarge.error = QStringLiteral("Die Datei ist zu groß (%1 Bytes).").arg(bytes.size());
        return tooLarge;
    }
    const QStringList lines = splitLines(decodePlaylistText(bytes));
    for (const QString &l : lines) {
        const QString t = l.trimmed();
        if (t.isEmpty())
            continue;
        if (t.compare(QLatin1String("[playlist]"), Qt::CaseInsensitive) == 0)
            return parsePls(lines);
        break;
    }
    return parseM3u(lines);
}

/*
 * Reads and rewrites INI text held in memory. readValue and writeValue split lines the same way,
 * match section and key names case-insensitively and use only the first matching section, so a
 * write changes the entry a later read returns. writeValue replaces the key in place, inserts it
 * at the end of its section, or appends a new section, returning '\n'-separated lines with a final
 * break.
 */
#include "settings/ini_format.h"

#include <QStringList>

namespace ini {
namespace {

QString sectionName(const QString &trimmedLine)
{
    // "[name]" -> "name"; a line that only opens a bracket still names a section.
    const qsizetype close = trimmedLine.indexOf(u']');
    // "[ net ]" gives "net", "[net" gives "net", and "[]" gives an empty name.
    const QString inner = close > 0 ? trimmedLine.mid(1, close - 1) : trimmedLine.mid(1);
    return inner.trimmed();
}

bool isSection(const QString &trimmedLine)
{
    return trimmedLine.startsWith(u'[');
}

// Splits "key=value"; false for lines without '=' or with an empty key.
bool splitEntry(const QString &line, QString *key, QString *value)
{
    const qsizetype eq = line.indexOf(u'=');
    // A leading '=' gives position 0 and is refused along with a missing '='.
    if (eq <= 0)
        return false;
    *key = line.left(eq).trimmed();
    if (key->isEmpty())
        return false;
    *value = line.mid(eq + 1);
    return true;
}

QStringList splitLines(const QString &text)
{
    QString t = text;
    // Pairs are joined first so that CRLF counts as one break, not two.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    QStringList lines = t.split(u'\n');
    // Drops the empty piece after a final break, so text ending in a newline gains no extra empty
    // line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

QString decodeFile(const QByteArray &bytes)
{
    QByteArray b = bytes;
    if (b.startsWith("\xEF\xBB\xBF"))
        b.remove(0, 3);
    return QString::fromUtf8(b);
}

QString readValue(const QString &text, const QString &section, const QString &key, bool *found)
{
    *found = false;
    bool inSection = false;
    for (const QString &raw : splitLines(text)) {
        const QString line = raw.trimmed();
        // Only lines starting with ';' after trimming are comments; entries before the first
        // section header are never matched.
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (isSection(line)) {
            if (inSection)
                return {}; // only the first matching section counts
            inSection = sectionName(line).compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        QString k, v;
        if (!splitEntry(line, &k, &v) || k.compare(key, Qt::CaseInsensitive) != 0)
            continue;
        v = v.trimmed();
        // Quotes are stripped only as a pair at both ends, so a lone '"' value stays as it is.
        if (v.size() >= 2 && v.startsWith(u'"') && v.endsWith(u'"'))
            v = v.mid(1, v.size() - 2);
        *found = true;
        return v;
    }
    return {};
}

QString writeValue(const QString &text, const QString &section, const QString &key, const QString &value)
{
    QStringList lines = splitLines(text);
    // Keys and values are single lines; a line break in a value would forge keys.
    QString safeValue = value;
    safeValue.replace(u'\r', u' ').replace(u'\n', u' ');
    const QString entry = key + u'=' + safeValue;

    qsizetype sectionStart = -1; // index of the section's header line
    qsizetype sectionEnd = -1;   // index after its last non-blank line
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (isSection(line)) {
            if (sectionStart >= 0)
                break;
            if (sectionName(line).compare(section, Qt::CaseInsensitive) == 0) {
                sectionStart = i;
                sectionEnd = i + 1;
            }
            continue;
        }
        if (sectionStart < 0)
            continue;
        if (!line.isEmpty())
            sectionEnd = i + 1;
        QString k, v;
        if (!line.startsWith(u';') && splitEntry(line, &k, &v) && k.compare(key, Qt::CaseInsensitive) == 0) {
            lines[i] = entry;
            return lines.join(u'\n') + u'\n';
        }
    }
    if (sectionStart < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QString());
        lines.append(u'[' + section + u']');
        lines.append(entry);
    } else {
        // Example: writing y=2 into section a of "[a]\nx=1\n\n[b]" inserts "y=2" after "x=1",
        // ahead of the blank line.
        lines.insert(sectionEnd, entry);
    }
    return lines.join(u'\n') + u'\n';
}

} // namespace ini

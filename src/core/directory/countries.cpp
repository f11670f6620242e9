/*
 * Reads the country list: the file is opened, refused when too large or unreadable, decoded by its
 * byte-order mark or else as Windows-1252, and split into Name;Code entries by parseCountryLines.
 */
#include "directory/countries.h"

#include "text/mojibake.h"
#include "settings/globals.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// Nobody writes a country list this large; refuse to pull in something else.
constexpr qint64 kMaxCountryFileBytes = qint64(4) * 1024 * 1024;

} // namespace

QString decodeCountryFile(const QByteArray &bytes)
{
    if (std::optional<QString> text = decodeByByteOrderMark(bytes))
        return *text;
    return decodeWindows1252(bytes);
}

QVector<TCountry> parseCountryLines(const QString &text)
{
    QVector<TCountry> out;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // The test is <= so that a last line without a line break is still read; text that ends in a
    // break makes one more empty pass, which is skipped. For "A;a\nB;b" (n = 7) the passes start
    // at 0 and 4, and the loop ends at start 8.
    while (start <= n) {
        // Lines end at LF, CR LF or a lone CR.
        qsizetype end = start;
        while (end < n && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QString line = trimmedCtl(text.mid(start, end - start));
        // CR LF counts as one break: end moves onto the LF, so start skips both.
        if (end < n && text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype semi = line.indexOf(u';');
        if (semi < 0)
            continue;
        // Only the first ';' splits: "X;Y;Z" gives name X and code "Y;Z".
        out.append(TCountry(trimmedCtl(line.left(semi)), trimmedCtl(line.mid(semi + 1))));
    }
    return out;
}

QVector<TCountry> readCountryFile(const QString &fileName, const LogFn &log)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        if (log)
            log(QStringLiteral("Country list %1 cannot be read: %2").arg(fileName, f.errorString()));
        return {};
    }
    // Checked before readAll, so an oversized file is never loaded.
    if (f.size() > kMaxCountryFileBytes) {
        if (log)
            log(QStringLiteral("Country list %1 is too large (%2 bytes)").arg(fileName, QString::number(f.size())));
        return {};
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        if (log)
            log(QStringLiteral("Country list %1 cannot be read: %2").arg(fileName, f.errorString()));
        return {};
    }
    return parseCountryLines(decodeCountryFile(bytes));
}

/*
 * Settings store and small text helpers. Each read opens the settings file and looks the key up
 * through ini::readValue; each write reads the current text, lets ini::writeValue change one entry
 * and saves the whole file again, so other keys and sections survive. Typed reads fall back to the
 * caller's default when the file, the key or a parseable number is missing.
 */
#include "settings/globals.h"

#include "settings/ini_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

const QString inifile = QStringLiteral("q-tavora.ini");
const QString section1 = QStringLiteral("settings");
const QString secPath = QStringLiteral("directories");

namespace {

QString settingsFile(const QString &path)
{
    return path + inifile;
}

bool readRaw(const QString &path, const QString &section, const QString &key, QString *value)
{
    // A missing or unreadable file reports not found, so the callers use their defaults.
    QFile f(settingsFile(path));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool found = false;
    *value = ini::readValue(ini::decodeFile(f.readAll()), section, key, &found);
    return found;
}

// Rewrites the whole file through a temporary file in the same folder and a
// rename, so a crash or a full disk leaves the previous file as it was.
bool writeRaw(const QString &path, const QString &section, const QString &key, const QString &value)
{
    if (inifile.isEmpty() || section.isEmpty() || key.isEmpty())
        return false;
    const QString fileName = settingsFile(path);
    QString text;
    {
        QFile f(fileName);
        // With no file yet, the new file starts from empty text and gets just the one section and
        // key.
        if (f.exists()) {
            if (!f.open(QIODevice::ReadOnly))
                return false; // never replace a file we could not read
            text = ini::decodeFile(f.readAll());
        }
    }
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = ini::writeValue(text, section, key, value).toUtf8();
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace

QString repairUtf8Pairs(const QString &text)
{
    QString result = text;
    if (!result.contains(QChar(0xC3)))
        return result;
    // Each pair U+00C3 followed by c - 64 becomes c; for instance U+00C3 U+00A4 becomes U+00E4.
    for (int c = 192; c <= 255; ++c) {
        const QString pair = QString(QChar(0xC3)) + QChar(c - 64);
        result.replace(pair, QString(QChar(c)), Qt::CaseSensitive);
    }
    return result;
}

QString ReadIniFileString(const QString &path, const QString &section, const QString &key, const QString &def)
{
    QString result = def;
    QString v;
    // The length cut happens before the repair, and the default passes through the repair too.
    if (readRaw(path, section, key, &v))
        result = v.left(kIniReadLimit);
    return repairUtf8Pairs(result);
}

void writeIniFileString(const QString &path, const QString &section, const QString &key, const QString &value)
{
    writeRaw(path, section, key, value);
}

bool parseIniInt(const QString &text, int *out)
{
    const QString t = text.trimmed();
    bool ok = false;
    qlonglong v = 0;
    // "0x" alone is not long enough for hex and then fails the decimal parse.
    if (t.size() > 2 && (t.startsWith(QLatin1String("0x")) || t.startsWith(QLatin1String("0X")))) {
        const QString digits = t.mid(2);
        // toLongLong would accept a sign after the prefix; hex digits only here.
        for (QChar ch : digits)
            if (!ch.isDigit() && !(ch.toLower() >= u'a' && ch.toLower() <= u'f'))
                return false;
        const qulonglong u = digits.toULongLong(&ok, 16);
        if (!ok || u > 0xFFFFFFFFull)
            return false;
        // The 32-bit pattern wraps to a signed value, so "0xFFFFFFFF" gives -1 and "0x80000000"
        // gives INT32_MIN.
        v = static_cast<qlonglong>(static_cast<qint32>(static_cast<quint32>(u)));
    } else {
        v = t.toLongLong(&ok, 10);
        if (!ok || v < INT32_MIN || v > INT32_MAX)
            return false;
    }
    *out = static_cast<int>(v);
    return true;
}

bool readIniFileBool(const QString &path, const QString &section, const QString &key, bool def)
{
    QString v;
    int n = 0;
    if (readRaw(path, section, key, &v) && parseIniInt(v.left(kIniReadLimit), &n))
        return n != 0;
    return def;
}

void writeIniFileBool(const QString &path, const QString &section, const QString &key, bool value)
{
    writeRaw(path, section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

int ReadIniFileInt(const QString &path, const QString &section, const QString &key, int def)
{
    QString v;
    int n = 0;
    if (readRaw(path, section, key, &v) && parseIniInt(v.left(kIniReadLimit), &n))
        return n;
    return def;
}

bool writeIniFileInt(const QString &path, const QString &section, const QString &key, int value)
{
    return writeRaw(path, section, key, QString::number(value));
}

QString GetCurrentVersion(bool versionWord, bool eins, bool zwei, bool drei, bool vier)
{
    QString s = versionWord ? QStringLiteral("Version ") : QString();
    // Parts are added independently, so a part after a skipped first part still brings its leading
    // dot.
    if (eins)
        s += QString::number(QTAVORA_VERSION_MAJOR);
    if (zwei)
        s += u'.' + QString::number(QTAVORA_VERSION_MINOR);
    if (drei)
        s += u'.' + QString::number(QTAVORA_VERSION_PATCH);
    if (vier)
        s += u'.' + QString::number(QTAVORA_VERSION_TWEAK);
    return s;
}

QString maxlen(const QString &st, int n)
{
    if (n <= 0)
        return {};
    QString r = st.left(n);
    // Example: maxlen("abc", 5) gives "abc" plus two spaces; maxlen("abcdef", 3) gives "abc".
    if (r.size() < n)
        r += QString(n - r.size(), u' ');
    return r;
}

QString trimmedCtl(const QString &s)
{
    qsizetype b = 0, e = s.size();
    // A text made only of such characters comes out empty, since both loops stop where the indices
    // meet.
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

/*
 * Keeps the recorder's own descriptor on the recording file, plus the device and inode the file
 * had when created, so the file can be recognised and still read after its name is removed.
 * present() compares that identity with whatever the path names now; discard() drops an empty file
 * that was never used; finish() either copies the data back under the name through a temporary
 * ".part" file or truncates a named file to the length mp3TrimmedLength reports. The unnamed
 * helpers repeat pread and write until every byte is moved.
 */
#include "player/recording_file.h"

#include "player/mp3_frames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Reads exactly n bytes at offset without moving a file position; false on any error, or when end
// of file comes first, because pread then returns 0.
bool preadAll(int fd, std::uint64_t offset, std::uint8_t *buf, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::pread(fd, buf, n, off_t(offset));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        buf += r;
        n -= std::size_t(r);
        offset += std::uint64_t(r);
    }
    return true;
}

bool writeAll(int fd, const std::uint8_t *buf, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, buf, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        buf += w;
        n -= std::size_t(w);
    }
    return true;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Copies the first `length` bytes of `from` into a new file at `path`,
// written beside it first and renamed, so that a failed copy leaves nothing
// half-written under the recording's name.
bool copyOut(int from, std::uint64_t length, const QString &path, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray part = target + ".part";
    const int to = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (to < 0) {
        *error = errnoText();
        return false;
    }
    // One mebibyte per round, the last round taking only the remainder, so a length of 2.5 MiB
    // takes three rounds.
    std::vector<std::uint8_t> buf(1 << 20);
    bool ok = true;
    for (std::uint64_t pos = 0; ok && pos < length;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(buf.size(), length - pos));
        ok = preadAll(from, pos, buf.data(), n) && writeAll(to, buf.data(), n);
        pos += n;
    }
    // The data is flushed to disk before the rename, so the renamed file's contents have reached
    // the disk first.
    if (ok)
        ok = ::fsync(to) == 0;
    if (!ok)
        *error = errnoText();
    ::close(to);
    if (ok && ::rename(part.constData(), target.constData()) != 0) {
        *error = errnoText();
        ok = false;
    }
    if (!ok)
        ::unlink(part.constData());
    return ok;
}

} // namespace

TRecordingFile::~TRecordingFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TRecordingFile::create(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    // Not exclusive: the program opens the same name and truncates it, which
    // keeps the file (and our handle on it) the same.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat st = {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (error)
            *error = errnoText();
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_path = path;
    m_fd = fd;
    m_dev = st.st_dev;
    // Device and inode identify the file itself, independent of its name; present() compares
    // against them.
    m_ino = st.st_ino;
    return true;
}

bool TRecordingFile::present() const
{
    if (m_fd < 0)
        return false;
    struct stat st = {};
    // A file made again under the same name has another inode and so counts as absent.
    return ::stat(QFile::encodeName(m_path).constData(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino;
}

void TRecordingFile::discard()
{
    if (m_fd < 0)
        return;
    struct stat st = {};
    // Only an empty file that still carries this name is removed; a file with data, or another
    // file now under the name, is left alone.
    if (present() && ::fstat(m_fd, &st) == 0 && st.st_size == 0)
        ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    // Resetting the descriptor keeps the destructor and a later finish() from closing it a second
    // time.
    m_fd = -1;
}

QStringList TRecordingFile::finish()
{
    QStringList lines;
    if (m_fd < 0)
        return lines;
    struct stat st = {};
    if (::fstat(m_fd, &st) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return lines;
    }
    const std::uint64_t size = std::uint64_t(st.st_size);
    const int fd = m_fd;
    // Computed before the branches, since both the copy and the truncation use the whole-frame
    // length.
    const std::uint64_t whole = mp3TrimmedLength(
        size, [fd](std::uint64_t offset, std::uint8_t *buf, std::size_t n) { return preadAll(fd, offset, buf, n); });
    if (!present()) {
        // The name is gone (or names another file now): the recording lives
        // on only through our handle. Write it back where the user expects it.
        QString error;
        const QString folder = QFileInfo(m_path).absolutePath();
        QString target = m_path;
        if (QFileInfo::exists(target))
            target = m_path.chopped(4) + QStringLiteral(" (gerettet).mp3");
        if (size == 0) {
            lines << QStringLiteral("Aufnahmedatei verschwunden, sie war noch leer: ") + m_path;
        } else if (!QDir().mkpath(folder)) {
            lines << QStringLiteral("Aufnahme konnte nicht gerettet werden: Verzeichnis %1 lässt sich nicht anlegen.")
                         .arg(folder);
        } else if (!copyOut(m_fd, whole, target, &error)) {
            lines << QStringLiteral("Aufnahme konnte nicht gerettet werden: %1: %2").arg(target, error);
        } else {
            lines << QStringLiteral("Aufnahme gerettet: ") + target;
        }
    } else if (whole < size) {
        if (::ftruncate(m_fd, off_t(whole)) == 0)
            lines << QStringLiteral("Aufnahme auf ganze MP3-Frames gekürzt: %1 (%2 Bytes)").arg(m_path).arg(whole);
    }
    ::close(m_fd);
    m_fd = -1;
    return lines;
}

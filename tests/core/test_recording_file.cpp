// The recording's file: MP3 frame lengths, cutting a torn last frame, and a
// file whose name went away while it was written, on real files.

#include "player/mp3_frames.h"
#include "player/recording_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A frame: its header, then filler up to its length.
std::string frame(std::uint8_t b1, std::uint8_t b2)
{
    // Only the sync byte and the two header bytes passed in vary; the length comes from
    // mp3FrameLength on the same header, so each built frame is exactly as long as the trimming
    // code expects a whole frame to be.
    const std::uint8_t h[4] = {0xFF, b1, b2, 0x44};
    // The filler byte is not 0xFF, so the body of a frame holds no false sync byte.
    std::string f(std::size_t(mp3FrameLength(h)), '\x55');
    std::memcpy(f.data(), h, 4);
    return f;
}

// MPEG 1 Layer III, 320 kbit/s, 44.1 kHz: 1044 bytes, 1045 with padding.
const std::string k320 = frame(0xFB, 0xE0);
// With the standard Layer III length 144 × bit rate / sample rate + padding, 144 × 320000 / 44100
// ≈ 1044.9 rounds down to 1044, and the padded frame adds one byte to make 1045.
const std::string k320Padded = frame(0xFB, 0xE2);

// The reader keeps a reference to data, so the string must outlive every call; a read that would
// pass the end fails instead of returning fewer bytes.
Mp3ReadAt reader(const std::string &data)
{
    return [&data](std::uint64_t offset, std::uint8_t *buf, std::size_t n) {
        if (offset + n > data.size())
            return false;
        std::memcpy(buf, data.data() + offset, n);
        return true;
    };
}

TEST(Mp3Frames, FrameLengthFromTheHeader)
{
    struct Case
    {
        const char *what;
        std::uint8_t h[4];
        int length;
    };
    // The same formula gives 144 × 128000 / 48000 = 384. MPEG 2 and 2.5 use 72 instead of 144, so
    // 72 × 64000 / 22050 ≈ 208.97 gives 208, and 72 × 8000 / 8000 gives 72. Every rejected header
    // yields 0 rather than a length.
    const Case cases[] = {
        {"MPEG 1, 320 kbit/s, 44.1 kHz", {0xFF, 0xFB, 0xE0, 0x44}, 1044},
        {"the same, padded", {0xFF, 0xFB, 0xE2, 0x44}, 1045},
        {"MPEG 1, 128 kbit/s, 48 kHz", {0xFF, 0xFB, 0x94, 0x44}, 384},
        {"MPEG 2, 64 kbit/s, 22.05 kHz", {0xFF, 0xF3, 0x80, 0x44}, 208},
        {"MPEG 2.5, 8 kbit/s, 8 kHz", {0xFF, 0xE3, 0x18, 0x44}, 72},
        {"no sync", {0xFE, 0xFB, 0xE0, 0x44}, 0},
        {"Layer II", {0xFF, 0xFD, 0xE0, 0x44}, 0},
        {"reserved version", {0xFF, 0xEB, 0xE0, 0x44}, 0},
        {"free format", {0xFF, 0xFB, 0x00, 0x44}, 0},
        {"bit rate index 15", {0xFF, 0xFB, 0xF0, 0x44}, 0},
        {"reserved sample rate", {0xFF, 0xFB, 0xEC, 0x44}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mp3FrameLength(c.h), c.length) << c.what;
}

TEST(Mp3Frames, OnlyATornLastFrameIsCut)
{
    // The three frames total 1044 + 1045 + 1044 = 3133 bytes, and the padded middle frame shows
    // that the walk follows padded lengths.
    const std::string frames = k320 + k320Padded + k320;
    // A ten-byte ID3v2 header followed by the five bytes its size field announces, so the tag
    // spans 15 bytes before the first frame.
    std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10) + "abcde";
    struct Case
    {
        const char *what;
        std::string data;
        std::size_t expected;
    };
    // Only a torn last frame is cut. A 128-byte ID3v1 tag (3 + 125) at the end, unknown bytes
    // between frames and a file without any frame keep their full length, and a tag longer than
    // the file leaves just its 10 header bytes.
    const Case cases[] = {
        {"whole frames", frames, frames.size()},
        {"half a frame after them", frames + k320.substr(0, 500), frames.size()},
        {"two bytes of a header after them", frames + "\xFF\xFB", frames.size()},
        {"after an ID3v2 tag", id3 + frames + k320.substr(0, 10), id3.size() + frames.size()},
        {"an ID3v1 tag at the end stays", frames + "TAG" + std::string(125, 'x'), frames.size() + 128},
        {"something unknown in the middle stays", k320 + "garbage" + k320, 2 * k320.size() + 7},
        {"nothing but garbage stays", std::string(3000, 'g'), 3000},
        {"empty", std::string(), 0},
        {"an ID3v2 tag longer than the file", std::string("ID3\x04\x00\x00\x00\x00\x7F\x7F", 10), 10},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mp3TrimmedLength(c.data.size(), reader(c.data)), c.expected) << c.what;
}

class RecordingFile : public ::testing::Test
{
protected:
    // A file that cannot be opened reads as "<missing>", which no test content equals, so a
    // vanished file never passes as an empty one.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Writes through another handle, as lame does: same name, truncated.
    static void writeAsLame(const QString &path, const std::string &data)
    {
        QFile f(path);
        // ASSERT_TRUE in a void helper returns only from the helper, so the calling test carries
        // on after a failed open.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data.data(), qint64(data.size()));
    }

    QTemporaryDir dir;
};

TEST_F(RecordingFile, AFileLeftWholeStaysAsItIs)
{
    const QString path = dir.filePath(QStringLiteral("rec.mp3"));
    TRecordingFile file;
    ASSERT_TRUE(file.create(path));
    // create runs before the content is written through a separate handle; with two whole frames,
    // finish has nothing to cut and nothing to report.
    writeAsLame(path, k320 + k320);
    EXPECT_TRUE(file.present());
    EXPECT_TRUE(file.finish().isEmpty());
    EXPECT_EQ(read(path), QByteArray::fromStdString(k320 + k320));
}

TEST_F(RecordingFile, ATornFrameIsCutWhereTheDiskRanFull)
{
    const QString path = dir.filePath(QStringLiteral("rec.mp3"));
    TRecordingFile file;
    ASSERT_TRUE(file.create(path));
    // 2 × 1044 + 700 = 2788 bytes go in; finish drops the 700 bytes of the torn frame, leaves 2088
    // and reports exactly one line.
    writeAsLame(path, k320 + k320 + k320.substr(0, 700));
    const QStringList lines = file.finish();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Aufnahme auf ganze MP3-Frames gekürzt: ")))
        << lines[0].toStdString();
    EXPECT_EQ(read(path), QByteArray::fromStdString(k320 + k320));
}

TEST_F(RecordingFile, ARemovedFolderComesBackWithTheRecording)
{
    const QString folder = dir.filePath(QStringLiteral("records"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/rec.mp3");
    TRecordingFile file;
    ASSERT_TRUE(file.create(path));
    // lame's own handle on the file, which goes on writing after the removal.
    QFile lame(path);
    ASSERT_TRUE(lame.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lame.write(k320.data(), qint64(k320.size()));
    lame.flush();
    // The folder goes away while lame's handle stays open, which makes present() false even though
    // lame can still write.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_FALSE(file.present());
    // These 300 bytes form a torn frame, so the rescued file holds just the first 1044 bytes, and
    // finish reports only the rescue, without a line about cutting.
    lame.write(k320.data(), 300);
    lame.close();
    const QStringList lines = file.finish();
    EXPECT_EQ(lines, QStringList{QStringLiteral("Aufnahme gerettet: ") + path});
    EXPECT_EQ(read(path), QByteArray::fromStdString(k320));
    // No ".part" file may remain beside the restored recording.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".part")));
}

TEST_F(RecordingFile, AnotherFileUnderTheNameIsKept)
{
    const QString path = dir.filePath(QStringLiteral("rec.mp3"));
    TRecordingFile file;
    ASSERT_TRUE(file.create(path));
    writeAsLame(path, k320);
    // After the recording's file is removed, an unrelated file takes its name; finish must leave
    // it alone and write the recording under the " (gerettet)" name beside it.
    ASSERT_TRUE(QFile::remove(path));
    writeAsLame(path, "someone else's");
    EXPECT_FALSE(file.present());
    const QString rescued = dir.filePath(QStringLiteral("rec (gerettet).mp3"));
    EXPECT_EQ(file.finish(), QStringList{QStringLiteral("Aufnahme gerettet: ") + rescued});
    EXPECT_EQ(read(path), QByteArray("someone else's"));
    EXPECT_EQ(read(rescued), QByteArray::fromStdString(k320));
}

TEST_F(RecordingFile, CreateAndDiscard)
{
    TRecordingFile missing;
    QString error;
    // A folder that does not exist makes create fail, fill the error text and leave present()
    // false.
    EXPECT_FALSE(missing.create(dir.filePath(QStringLiteral("no/such/folder/rec.mp3")), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(missing.present());

    // A recording that never started leaves no empty file behind.
    const QString path = dir.filePath(QStringLiteral("rec.mp3"));
    TRecordingFile file;
    ASSERT_TRUE(file.create(path));
    // create puts the file on disk at once, so discard has to remove it again, and a finish after
    // discard has nothing to report.
    EXPECT_TRUE(QFile::exists(path));
    file.discard();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(file.finish().isEmpty());
}

} // namespace

#pragma once
// The file of a running recording, as the recorder sees it. The encoder's
// program writes the file; the recorder creates it first and keeps it open
// for reading, which gives it two things the program cannot tell it:
//   - whether the file is still where it was (present()): a recordings
//     folder removed while recording takes the file's name away, but the
//     program goes on writing into the nameless file and never fails;
//   - the recording itself afterwards: finish() writes such a file back
//     under its name (its folder made again), and cuts a file the program
//     had to leave part-way through a frame (disk full) back to whole frames.
//
// Threads: create(), present() and discard() on the GUI thread; finish() on
// any one thread once the encoder has ended, after which the object is done.

#include <QString>
#include <QStringList>

#include <sys/types.h>

class TRecordingFile
{
public:
    TRecordingFile() = default;
    ~TRecordingFile();
    TRecordingFile(const TRecordingFile &) = delete;
    TRecordingFile &operator=(const TRecordingFile &) = delete;

    // Creates the file, empty, and keeps it open. False (with the reason in
    // *error) when it cannot be created.
    bool create(const QString &path, QString *error = nullptr);
    QString path() const { return m_path; }
    // The path still names the file created here.
    bool present() const;
    // The recording did not start: the empty file goes again.
    void discard();
    // After the encoder has ended: puts a removed file back and cuts a torn
    // last frame. Returns what it did, as lines for the log.
    QStringList finish();

private:
    QString m_path;
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

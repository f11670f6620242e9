#pragma once
// A real Icecast2 server on 127.0.0.1 fed by ffmpeg, for end-to-end tests
// and benchmarks. start() writes a configuration into a temporary folder
// (a free port, source password "srcpass", admin "admin"/"adminpass") and
// starts icecast2; addMount() starts one ffmpeg that sends a file in a loop
// in real time and waits until the mount answers.
//
//   IcecastServer ice;
//   if (!ice.start()) GTEST_SKIP() << ice.error();
//   ice.addMount("/live.mp3", toneMp3, {"-c:a", "copy"}, "audio/mpeg", "mp3");
//   ice.setTitle("/live.mp3", "Artist - Title");   // reaches listeners ~2 s later
//   ice.url("/live.mp3")
//
// MP3 and AAC mounts send icy-metaint 16000; Ogg mounts carry no ICY
// metadata. The destructor stops every ffmpeg and the server.
// Not thread-safe: use it from the test's thread.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class IcecastServer
{
public:
    IcecastServer();
    ~IcecastServer();
    IcecastServer(const IcecastServer &) = delete;
    IcecastServer &operator=(const IcecastServer &) = delete;

    static bool available(); // icecast2 and ffmpeg are installed

    bool start();
    void stop();
    QString error() const { return m_error; }
    int port() const { return m_port; }
    QString url(const QString &mount) const;

    // ffmpeg -re -stream_loop -1 -i input <codecArgs> -content_type <type> -f <format> icecast://...
    bool addMount(const QString &mount, const QString &input, const QStringList &codecArgs, const QString &contentType,
                  const QString &format);
    bool setTitle(const QString &mount, const QString &title);
    // Ends the ffmpeg that feeds mount: Icecast closes its listeners at once
    // and the mount answers 404 until addMount() starts a feeder again.
    void removeMount(const QString &mount);

private:
    bool startOnce();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    std::vector<std::unique_ptr<QProcess>> m_feeders;
    QStringList m_mounts; // m_feeders[i] feeds m_mounts[i]
    int m_port = 0;
    QString m_error;
};

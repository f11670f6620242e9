// Takes the README's picture of the main window playing a station: the
// program (through its test host, which only points its outside world at
// local fakes) on an X server of its own with the openbox window manager, a
// PulseAudio null sink, the fake directory on 127.0.0.1 and an ICY station
// sending a tone with a title. Nothing leaves the machine.
//
//   q-tavora-screenshot <test host> <output.png>
//
// The program replays its "last station" at start (settings written here),
// so no clicks are needed. scripts/screenshot.sh builds and runs this.

#include "support/fake_directory.h"
#include "support/icy_server.h"
#include "support/pulse_daemon.h"
#include "support/wav_analysis.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <cstdio>
#include <functional>

namespace {

// Checks cond first and then every 50 ms, handling pending Qt events between checks. A condition
// that is already true returns at once. It returns false only once more than timeoutMs have passed
// with cond still false.
bool waitFor(const std::function<bool()> &cond, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    return true;
}

// Prints the reason to stderr and returns 1, so each failure can end main with return fail(...).
int fail(const char *what)
{
    std::fprintf(stderr, "q-tavora-screenshot: %s\n", what);
    return 1;
}

// Runs program with env and waits up to 20 s for it to finish, then returns its stdout with
// surrounding whitespace trimmed. Its exit status is not checked, and stderr is not read.
QString run(const QProcessEnvironment &env, const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// One made-up directory entry; each field becomes a key of the station JSON built in main.
struct Station
{
    const char *name, *country, *tags, *codec;
    int bitrate, votes;
};

// Made-up stations without logos. Only the first one is played (the local
// tone); the others' addresses are never asked for.
const Station kStations[] = {
    {"Klangwelt Klassik", "DE", "classical,orchestra", "MP3", 128, 900},
    {"Radio Nordlicht", "DE", "pop,charts", "MP3", 128, 640},
    {"Jazzkeller 24", "DE", "jazz,swing", "AAC", 96, 510},
    {"Alpenwelle", "DE", "schlager,volksmusik", "MP3", 192, 480},
    {"Elbe Electronic", "DE", "electronic,house", "MP3", 320, 350},
    {"Rheinland Rock", "DE", "rock,classic rock", "MP3", 128, 300},
    {"Nachtcafé Lounge", "DE", "lounge,chillout", "AAC", 64, 260},
    {"Kinderfunk", "DE", "kids,hörspiel", "MP3", 128, 120},
    {"Weltempfänger", "DE", "world,folk", "OGG", 112, 90},
    {"Stadtradio Süd", "DE", "news,talk", "MP3", 96, 80},
};

} // namespace

// The order matters: the fakes and the settings file must exist before the program starts, and the
// X server and window manager must be up before it opens its window. Each child is stopped at the
// end, whatever the result.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return fail("usage: q-tavora-screenshot <test host> <output.png>");
    const QString host = QString::fromLocal8Bit(argv[1]);
    // Made absolute against the starting folder, so import and the final printout name the same
    // file.
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[2]));

    // Holds the program's HOME, its XDG runtime folder and the tone, all removed when scratch goes
    // out of scope at return.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return fail("no temporary folder");
    const QString home = scratch.filePath(QStringLiteral("home"));
    const QString runtime = scratch.filePath(QStringLiteral("xdg"));
    QDir().mkpath(home + QStringLiteral("/.config/q-tavora"));
    QDir().mkpath(runtime);
    // An XDG runtime folder is expected to be private to its owner (mode 0700).
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    PulseDaemon pulse;
    if (!pulse.start())
        return fail("PulseAudio did not start");
    const QString mp3 = scratch.filePath(QStringLiteral("tone.mp3"));
    // 20 s of 440 Hz at 128 kbit/s. -write_xing 0 and -id3v2_version 0 leave out the Xing frame
    // and the ID3v2 tag, so the bytes are plain MP3 frames, as a live stream would carry them.
    if (!makeTone(mp3, 440, 20,
                  {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                   QStringLiteral("-write_xing"), QStringLiteral("0"), QStringLiteral("-id3v2_version"),
                   QStringLiteral("0")}))
        return fail("ffmpeg could not make the tone");
    QFile toneFile(mp3);
    if (!toneFile.open(QIODevice::ReadOnly))
        return fail("tone unreadable");
    // bytesPerSecond 16000 is 128 kbit/s divided by 8, the tone's own rate, so the stream keeps
    // pace with playback. With metaInt 8192, an ICY metadata block follows every 8192 audio bytes,
    // about every 0.5 s at that rate.
    IcyServer::Options o;
    o.audio = toneFile.readAll();
    o.metaInt = 8192;
    o.titles = {"StreamTitle='Wiener Philharmoniker - An der sch\xC3\xB6nen blauen Donau';"};
    o.bytesPerSecond = 16000;
    IcyServer icy(o);

    // One mirror; serveServerList makes the entry's server list name it.
    FakeDirectory dir(1);
    if (!dir.ok())
        return fail("the fake directory did not start");
    dir.serveServerList();
    QJsonArray stations;
    QString firstUuid;
    for (const Station &s : kStations) {
        QString slug = QString::fromUtf8(s.name).toLower();
        slug.remove(QRegularExpression(QStringLiteral("[^a-z0-9]")));
        // firstUuid is empty only during the first pass, so only the first station gets the local
        // ICY server's address.
        const QString url = firstUuid.isEmpty() ? icy.url() : QStringLiteral("http://stream.%1.example/live").arg(slug);
        // A version-5 UUID under the null namespace depends only on the name, so each station
        // keeps the same uuid from run to run.
        const QString uuid = QUuid::createUuidV5(QUuid(), QByteArray(s.name)).toString(QUuid::WithoutBraces);
        if (firstUuid.isEmpty())
            firstUuid = uuid;
        stations.append(QJsonObject{{QStringLiteral("stationuuid"), uuid},
                                    {QStringLiteral("name"), QString::fromUtf8(s.name)},
                                    {QStringLiteral("countrycode"), QString::fromLatin1(s.country)},
                                    {QStringLiteral("tags"), QString::fromUtf8(s.tags)},
                                    {QStringLiteral("codec"), QString::fromLatin1(s.codec)},
                                    {QStringLiteral("bitrate"), s.bitrate},
                                    {QStringLiteral("votes"), s.votes},
                                    {QStringLiteral("url_resolved"), url},
                                    {QStringLiteral("favicon"), QString()}});
    }
    // The search answers with all ten stations. The lookup by uuid answers only for the first
    // station, as a one-element array.
    dir.serveStations(QJsonDocument(stations).toJson(QJsonDocument::Compact).toStdString());
    dir.serveStation(firstUuid, QJsonDocument(QJsonArray{stations.at(0)}).toJson(QJsonDocument::Compact).toStdString());

    // The first station is the one to replay at start.
    QFile ini(home + QStringLiteral("/.config/q-tavora/q-tavora.ini"));
    // startlastsender=1 together with lastuuid set to the first station's uuid is what makes the
    // program replay that station at start.
    if (!ini.open(QIODevice::WriteOnly))
        return fail("settings unwritable");
    ini.write("[settings]\nstartlastsender=1\nvolume=60\nboundsrect=40,40,1180,760\n[lastdatas]\nlastuuid=" +
              firstUuid.toUtf8() + "\n");
    ini.close();

    // Drops variables that would point the children at the caller's own session: the config
    // folder, a Wayland display, a chosen Qt platform and the D-Bus bus. HOME then moves the
    // config into scratch.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *k : {"XDG_CONFIG_HOME", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(k));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // A fixed UTF-8 C locale keeps the children's text handling independent of the caller's.
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));

    // With -displayfd 1, Xvfb picks a free display and writes its number, ending with a newline,
    // to stdout. -nolisten tcp keeps it off the network.
    QProcess xvfb;
    xvfb.setProcessEnvironment(env);
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QString display;
    // Collects stdout until a newline arrives. For example, "99\n" becomes DISPLAY ":99" below.
    if (!waitFor(
            [&] {
                xvfb.waitForReadyRead(50);
                display += QString::fromLatin1(xvfb.readAllStandardOutput());
                return display.contains(u'\n');
            },
            10000))
        return fail("Xvfb did not come up");
    env.insert(QStringLiteral("DISPLAY"), u':' + display.trimmed());

    QProcess wm;
    wm.setProcessEnvironment(env);
    // The window manager draws the frame and title bar of the captured window. --sm-disable keeps
    // it from looking for a session manager.
    wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // Gives openbox time to take over the screen before the program maps its window; nothing
    // checks that it did.
    QThread::msleep(800);

    // Only the program gets these variables. env itself, without them, is reused for xdotool and
    // import.
    QProcessEnvironment programEnv = env;
    programEnv.insert(QStringLiteral("QTAVORA_DIRECTORY_BASE"), dir.entryBase());
    programEnv.insert(QStringLiteral("QTAVORA_CA_FILE"), dir.caFile());
    // A random name per run, so no two runs share an instance.
    programEnv.insert(QStringLiteral("QTAVORA_INSTANCE"),
                      QStringLiteral("qtavora-shot-") + QUuid::createUuid().toString(QUuid::Id128));
    programEnv.insert(QStringLiteral("PULSE_SERVER"), pulse.server());
    programEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess program;
    program.setProcessEnvironment(programEnv);
    // The program's stderr shows up on this tool's stderr; its stdout is never read.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(host, {});

    int result = 0;
    // The first connection to the ICY server is taken as the sign that playback has begun; the
    // limit is 60 s.
    if (!waitFor([&] { return icy.connections() > 0; }, 60000)) {
        result = fail("the program did not start playing");
    } else {
        // The list, the title and the logo settle within a few seconds.
        waitFor([] { return false; }, 6000);
        // Finds windows whose name matches ^Q_Tavora and keeps the first line of the output, i.e.
        // the first window id listed.
        const QString window = run(env, QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Q_Tavora")})
                                   .section(u'\n', 0, 0);
        if (window.isEmpty()) {
            result = fail("the main window was not found");
        } else {
            // import -window writes that window to output. Success is judged only by whether the
            // file exists afterwards.
            run(env, QStringLiteral("import"), {QStringLiteral("-window"), window, output});
            if (!QFile::exists(output))
                result = fail("import wrote no picture");
        }
    }
    // Stops the children in reverse start order: program, window manager, X server. terminate()
    // asks each one to end, and kill() follows if it has not ended within 5 s.
    for (QProcess *p : {&program, &wm, &xvfb}) {
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished();
        }
    }
    // The picture's path goes to stdout only on success.
    if (result == 0)
        std::printf("%s\n", qPrintable(output));
    return result;
}

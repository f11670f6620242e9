// The installed program: `cmake --install` into a scratch DESTDIR under two
// prefixes gives the desktop layout, the desktop entry and the metainfo pass
// their validators, and the installed program finds its country file through
// ../share/q-tavora/ and lists the countries.
//
// The installed program reads no test settings: it gets a scratch HOME and
// TMPDIR (its single-instance socket lives there), and an HTTPS proxy on a
// closed port of 127.0.0.1, so its directory requests fail at once and no
// traffic leaves the machine.

#include "desktop/app_id.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Result
{
    int exitCode = -1;
    QString output;
};

Result run(const QString &program, const QStringList &args, const QProcessEnvironment &env, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {-1, QStringLiteral("timed out")};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// Installs the build tree into destDir under prefix; returns the installed root.
QString install(const QString &destDir, const QString &prefix)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), destDir);
    const Result r =
        run(QStringLiteral(QTAVORA_CMAKE),
            {QStringLiteral("--install"), QStringLiteral(QTAVORA_BINARY_DIR), QStringLiteral("--prefix"), prefix}, env);
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    return destDir + prefix;
}

QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(Install, DesktopLayoutUnderAnyPrefix)
{
    const QString id = QString::fromLatin1(kAppId);
    for (const QString &prefix : {QStringLiteral("/usr"), QStringLiteral("/opt/q-tavora")}) {
        SCOPED_TRACE(prefix.toStdString());
        QTemporaryDir dest;
        ASSERT_TRUE(dest.isValid());
        const QString root = install(dest.path(), prefix);
        const QStringList expected = {
            QStringLiteral("bin/q-tavora"),
            QStringLiteral("share/q-tavora/Ländercodes.txt"),
            QStringLiteral("share/applications/%1.desktop").arg(id),
            QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(id),
            QStringLiteral("share/icons/hicolor/48x48/apps/%1.png").arg(id),
            QStringLiteral("share/icons/hicolor/128x128/apps/%1.png").arg(id),
            QStringLiteral("share/icons/hicolor/256x256/apps/%1.png").arg(id),
            QStringLiteral("share/metainfo/%1.metainfo.xml").arg(id),
            QStringLiteral("share/doc/q-tavora/LICENSE"),
        };
        for (const QString &file : expected)
            EXPECT_TRUE(QFileInfo(root + u'/' + file).isFile()) << file.toStdString();
        EXPECT_TRUE(QFileInfo(root + QStringLiteral("/bin/q-tavora")).isExecutable());
        // No data file is left beside the installed program.
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/bin/Ländercodes.txt")));

        const QString desktop = readFile(root + QStringLiteral("/share/applications/%1.desktop").arg(id));
        EXPECT_TRUE(desktop.contains(QStringLiteral("\nIcon=%1\n").arg(id)));
        // The installed program by its full path under the prefix.
        EXPECT_TRUE(desktop.contains(QStringLiteral("\nExec=%1/bin/q-tavora\n").arg(prefix))) << desktop.toStdString();
        const QString meta = readFile(root + QStringLiteral("/share/metainfo/%1.metainfo.xml").arg(id));
        for (const char *part : {"<id>io.github.qtavora.QTavora</id>", "<project_license>GPL-3.0-or-later<",
                                 "<description>", "<screenshot ", "<release ", "<content_rating "})
            EXPECT_TRUE(meta.contains(QLatin1String(part))) << part;
    }
}

TEST(Install, ValidatorsAcceptDesktopEntryAndMetainfo)
{
    const QString desktopValidate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    const QString appstreamcli = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    ASSERT_FALSE(desktopValidate.isEmpty()) << "desktop-file-validate is missing (Debian desktop-file-utils)";
    ASSERT_FALSE(appstreamcli.isEmpty()) << "appstreamcli is missing (Debian appstream)";

    QTemporaryDir dest;
    ASSERT_TRUE(dest.isValid());
    const QString root = install(dest.path(), QStringLiteral("/usr"));
    const QString id = QString::fromLatin1(kAppId);
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    const Result desktop = run(desktopValidate, {root + QStringLiteral("/share/applications/%1.desktop").arg(id)}, env);
    EXPECT_EQ(desktop.exitCode, 0) << desktop.output.toStdString();
    EXPECT_TRUE(desktop.output.trimmed().isEmpty()) << desktop.output.toStdString();

    const Result meta = run(appstreamcli,
                            {QStringLiteral("validate"), QStringLiteral("--no-net"),
                             root + QStringLiteral("/share/metainfo/%1.metainfo.xml").arg(id)},
                            env);
    EXPECT_EQ(meta.exitCode, 0) << meta.output.toStdString();
}

TEST(Install, InstalledProgramListsItsCountries)
{
    QTemporaryDir dest, scratch;
    ASSERT_TRUE(dest.isValid() && scratch.isValid());
    const QString root = install(dest.path(), QStringLiteral("/usr"));
    const QString home = scratch.path() + QStringLiteral("/home");
    const QString runtime = scratch.path() + QStringLiteral("/xdg");
    const QString tmp = scratch.path() + QStringLiteral("/tmp");
    for (const QString &d : {home, runtime, tmp})
        ASSERT_TRUE(QDir().mkpath(d));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The real directory is out of reach: every request goes to a closed port.
    for (const char *proxy : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
        env.insert(QString::fromLatin1(proxy), QStringLiteral("http://127.0.0.1:9"));
    env.remove(QStringLiteral("no_proxy"));
    env.remove(QStringLiteral("NO_PROXY"));

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(root + QStringLiteral("/bin/q-tavora"), {});
    ASSERT_TRUE(program.waitForStarted());

    // Picking the remembered country writes its index; that happens only when
    // the list holds it. Start-up first waits out the failing mirror-list
    // fetch (its pauses add up to about 19 s).
    const QString ini = home + QStringLiteral("/.config/q-tavora/q-tavora.ini");
    QElapsedTimer clock;
    clock.start();
    bool listed = false;
    while (!listed && clock.elapsed() < 180000) {
        listed = readFile(ini).contains(QStringLiteral("ctrycode=45"));
        if (!listed && program.waitForFinished(200))
            break;
    }
    EXPECT_TRUE(listed) << readFile(ini).toStdString();

    EXPECT_EQ(program.state(), QProcess::Running) << "the installed program ended during start-up";
    program.kill();
    program.waitForFinished();
}

} // namespace

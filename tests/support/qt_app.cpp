#include "support/qt_app.h"

#include "support/app_lifetime.h"

#include <QElapsedTimer>
#include <QWidget>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>

namespace {

QApplication *g_app = nullptr;

// Every window a test makes is gone by the time the tests end; one that is
// still there was lost. Qt keeps every widget in a list of its own, so the
// leak check alone cannot see such a window.
void checkNoWindowsLeft()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        ADD_FAILURE() << "window left over after the tests: " << w->metaObject()->className() << " \""
                      << w->objectName().toStdString() << "\"";
}

QApplication *makeApp()
{
    static int argc = 1;
    static char *argv[] = {program_invocation_short_name, nullptr};
    return &testsupport::ownApplicationUntilTestsEnd<QApplication>(
        [] { return std::make_unique<QApplication>(argc, argv); }, checkNoWindowsLeft, [] { g_app = nullptr; });
}

} // namespace

QApplication &testApp()
{
    if (!g_app)
        g_app = makeApp();
    return *g_app;
}

QApplication &testApp(const char *screensJson)
{
    if (!g_app) {
        // The configuration file must outlive the application.
        static QTemporaryDir cfgDir;
        const QString cfg = cfgDir.path() + "/screens.json";
        QFile f(cfg);
        if (f.open(QIODevice::WriteOnly))
            f.write(screensJson);
        f.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + cfg).toUtf8());
        g_app = makeApp();
    }
    return *g_app;
}

bool processEventsUntil(const std::function<bool()> &pred, int limitMs, int napMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(static_cast<unsigned long>(napMs));
    }
    return true;
}

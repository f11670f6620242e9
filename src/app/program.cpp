#include "app/program.h"

#include "app/session_end.h"
#include "app/single_instance.h"
#include "mainwindow/form1.h"
#include "common/guard.h"
#include "desktop/app_id.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

int runProgram(QApplication &app, const AppEnvironment &env)
{
    QApplication::setApplicationName(QStringLiteral("q-tavora"));
    QApplication::setApplicationVersion(QStringLiteral("2.4.1.0"));
    // Ties the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppId));

    TSingleInstance instance(env.instanceName);
    if (!instance.acquire())
        return 0;

    // Our own style; when it cannot be read the standard look stays.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QFile qss(QStringLiteral(":/style.qss"));
    if (qss.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(qss.readAll()));

    // Closing the window may only hide it in the tray; the program ends
    // through its own shutdown, not when the last window goes away.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start asks this one to come forward. The request can arrive
    // while the window is still being created (start-up keeps the event loop
    // running for the splash): it is kept and carried out once the window
    // has been shown. Coming forward looks as "show" from the tray menu does:
    // the window shown and active, the tray icon gone, no new search.
    TForm1 *shown = nullptr;
    bool showPending = false;
    QObject::connect(&instance, &TSingleInstance::showRequested, &instance, [&shown, &showPending] {
        if (!shown) {
            showPending = true;
            return;
        }
        shown->Log(QStringLiteral("Zweiter Programmstart: Fenster wird gezeigt."));
        guarded(shown, [&shown] { shown->mi_showClick(); });
    });

    // Logout, shutdown, Ctrl+C, a closed terminal: the program ends as through
    // "Beenden", so that a recording is finished and the settings and the log
    // are written. A request during start-up (the splash keeps the event loop
    // running) is carried out once the window exists.
    TForm1 *created = nullptr;
    QString endPending;
    auto endNow = [&created](const QString &why) {
        created->Log(QStringLiteral("Programmende von außen (%1): Einstellungen werden gespeichert.").arg(why));
        guarded(created, [&created] { created->ForceShutdown(); });
    };
    TSessionEnd sessionEnd;
    if (!sessionEnd.ok())
        qWarning("q-tavora: signals cannot be caught; SIGTERM ends the program without saving");
    QObject::connect(&sessionEnd, &TSessionEnd::endRequested, &sessionEnd,
                     [&created, &endPending, &endNow](const QString &why) {
                         if (!created) {
                             if (endPending.isEmpty())
                                 endPending = why;
                             return;
                         }
                         endNow(why);
                     });
    QObject::connect(&sessionEnd, &TSessionEnd::saveRequested, &sessionEnd, [&created] {
        if (created)
            guarded(created, [&created] { created->saveSession(); });
    });
    // exit() from anywhere takes the same way out (quit() already came
    // through the watcher); ForceShutdown does not return.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &sessionEnd, [&created, &endNow] {
        if (created)
            endNow(QStringLiteral("exit"));
    });

    TForm1 form(env);
    created = &form;
    if (!endPending.isEmpty())
        endNow(endPending);
    form.show();
    shown = &form;
    if (showPending)
        emit instance.showRequested();
    const int code = app.exec();
    shown = nullptr;
    created = nullptr;
    return code;
}

#include "app/program.h"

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
    TForm1 form(env);
    form.show();
    shown = &form;
    if (showPending)
        emit instance.showRequested();
    const int code = app.exec();
    shown = nullptr;
    return code;
}

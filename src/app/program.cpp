#include "app/program.h"

#include "app/single_instance.h"
#include "mainwindow/form1.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

int runProgram(QApplication &app, const AppEnvironment &env)
{
    QApplication::setApplicationName(QStringLiteral("q-tavora"));
    QApplication::setApplicationVersion(QStringLiteral("2.4.1.0"));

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
    TForm1 form(env);
    QObject::connect(&instance, &TSingleInstance::showRequested, &form, [&form] {
        form.FFromSystray = true; // coming back must not start a new search
        form.showNormal();
        form.raise();
        form.activateWindow();
    });
    form.show();
    return app.exec();
}

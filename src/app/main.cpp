// Entry of the program: one copy per login, the style sheet, the main window.

#include "app/single_instance.h"
#include "mainwindow/form1.h"
#include "shell/environment.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("q-tavora"));
    QApplication::setApplicationVersion(QStringLiteral("2.4.1.0"));

    const AppEnvironment env = defaultEnvironment();
    TSingleInstance instance(env.instanceName);
    if (!instance.acquire())
        return 0;

    // Our own style; when it cannot be read the standard look stays.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QFile qss(QStringLiteral(":/style.qss"));
    if (qss.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(qss.readAll()));

    QApplication::setQuitOnLastWindowClosed(false);
    TForm1 form(env);
    QObject::connect(&instance, &TSingleInstance::showRequested, &form, [&form] {
        form.FFromSystray = true;
        form.showNormal();
        form.raise();
        form.activateWindow();
    });
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, [&form] {
        if (!form.isVisible() && form.FReallyClose)
            QApplication::quit();
    });
    form.show();
    return app.exec();
}

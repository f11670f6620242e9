/*
 * Fills AppEnvironment from the user's standard folders; other fields keep their in-struct
 * defaults, and appDir stays empty without an application object.
 */
#include "settings/environment.h"

#include <QCoreApplication>
#include <QStandardPaths>

AppEnvironment defaultEnvironment()
{
    AppEnvironment env;
    env.configDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/q-tavora/");
    if (QCoreApplication::instance())
        env.appDir = QCoreApplication::applicationDirPath() + u'/';
    env.musicDir = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    return env;
}

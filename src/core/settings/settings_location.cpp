/*
 * Builds the two base folders from the environment, each with a trailing slash, and finds a
 * shipped data file beside the program or under the installed share folder.
 */
#include "settings/settings_location.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString withSlash(const QString &path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

} // namespace

TSettingsLocation TSettingsLocation::fromEnvironment(const AppEnvironment &env)
{
    return TSettingsLocation{withSlash(env.appDir), withSlash(env.configDir)};
}

QString TSettingsLocation::dataFile(const QString &name) const
{
    QString beside = appPath + name;
    if (QFileInfo(beside).isFile())
        return beside;
    // cleanPath folds the "..": "/opt/bin/" with "a.txt" gives "/opt/share/q-tavora/a.txt".
    QString shared = QDir::cleanPath(appPath + QStringLiteral("../share/q-tavora/") + name);
    if (QFileInfo(shared).isFile())
        return shared;
    return beside;
}

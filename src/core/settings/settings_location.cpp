#include "settings/settings_location.h"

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

#pragma once
// Where the program's files live: its own folder (the country file, lame
// next to the program) and the settings folder (the settings file, log.txt,
// the favourites database, the icon caches). Built once at start-up from the
// environment and handed to whoever needs it; a value, so it cannot change
// under a reader.

#include "settings/environment.h"

#include <QString>

struct TSettingsLocation
{
    QString appPath; // the program folder, ending in '/'
    QString iniPath; // the settings folder, ending in '/'

    static TSettingsLocation fromEnvironment(const AppEnvironment &env);

    // A data file that ships with the program (the country file): in the
    // program folder first, as a build tree or an unpacked copy has it, then
    // in ../share/q-tavora/ beside it, as an installed tree has it. When
    // neither holds it, the program folder's path, so that the log names
    // where it was expected.
    QString dataFile(const QString &name) const;
};

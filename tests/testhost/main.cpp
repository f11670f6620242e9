// The program as tests start it: the same start-up as the real program, with
// the outside world replaced through environment variables (the real program
// reads none). Every variable is optional:
//   QTAVORA_DIRECTORY_BASE  directory entry address (default: 127.0.0.1:9, closed)
//   QTAVORA_CA_FILE         CA bundle for the fake directory
//   QTAVORA_INSTANCE        single-instance socket name
//   QTAVORA_SPLASH_MS       splash pause (default 0)
//   QTAVORA_APP_DIR         program folder (default: the source tree's resources, which hold the country file)
//   QTAVORA_SESSION_BUS     session bus address (default: one nobody listens on, never the user's own bus)
// Settings and Music folders follow HOME / XDG_CONFIG_HOME as for the real program.

#include "app/program.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AppEnvironment env = defaultEnvironment();
    env.directoryEntryBase = qEnvironmentVariable("QTAVORA_DIRECTORY_BASE", QStringLiteral("https://127.0.0.1:9"));
    env.caFile = qEnvironmentVariable("QTAVORA_CA_FILE");
    env.instanceName = qEnvironmentVariable("QTAVORA_INSTANCE");
    env.splashPauseMs = qEnvironmentVariableIntValue("QTAVORA_SPLASH_MS");
    env.appDir = qEnvironmentVariable("QTAVORA_APP_DIR", QStringLiteral(QTAVORA_SOURCE_DIR "/src/resources/"));
    env.pulseServer = qEnvironmentVariable("PULSE_SERVER");
    env.sessionBusAddress = qEnvironmentVariable("QTAVORA_SESSION_BUS", QStringLiteral("unix:path=/dev/null/no-bus"));
    return runProgram(app, env);
}

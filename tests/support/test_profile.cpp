/*
 * Fills an AppEnvironment with folders under a test root and keeps one PulseAudio daemon for the
 * whole test program. sharedPulse() creates and starts the daemon on its first call. A gtest
 * global environment releases it after the last test.
 */
#include "support/test_profile.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<PulseDaemon> g_pulse;

struct StopPulse : ::testing::Environment
{
    void TearDown() override { g_pulse.reset(); }
};
// Registered during static initialisation, so gtest runs TearDown once after every test has
// finished. gtest takes ownership of the StopPulse object.
[[maybe_unused]] const auto *kStopPulse = ::testing::AddGlobalTestEnvironment(new StopPulse);

} // namespace

void setTestProfile(AppEnvironment &env, const QString &root)
{
    env.configDir = root + "/config/q-tavora/";
    env.appDir = QStringLiteral(QTAVORA_SOURCE_DIR "/src/resources/");
    env.musicDir = root + "/Music";
    env.splashPauseMs = 0;
    env.directoryEntryBase = QStringLiteral("https://127.0.0.1:9");       // closed port: no traffic leaves
    env.directorySleep = [](int) {};                                      // no pauses between the failing tries
    env.sessionBusAddress = QStringLiteral("unix:path=/dev/null/no-bus"); // never the user's own session bus
}

PulseDaemon *sharedPulse()
{
    if (!g_pulse) {
        g_pulse = std::make_unique<PulseDaemon>();
        g_pulse->start();
    }
    return g_pulse.get();
}

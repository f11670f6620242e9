#pragma once
// A fresh profile for a main window under test, and the PulseAudio daemon
// that window tests of one program share.
// GUI thread only (the test's thread).

#include "settings/environment.h"
#include "support/pulse_daemon.h"

#include <QString>

// Points env at folders under root (settings in root/config/q-tavora/, music
// in root/Music), takes the program's pictures from the source tree, skips
// the splash pause and sends the directory search to a closed port on
// 127.0.0.1 without pauses between the failing tries, so no traffic leaves
// and start-up does not wait. The session bus is one nobody listens on, so a
// window under test never reaches the user's desktop. Other fields stay as
// they are.
void setTestProfile(AppEnvironment &env, const QString &root);

// One PulseAudio daemon with a null sink for the whole test program, started
// on first use, so that windows start their audio as they would on a
// desktop; stopped after the last test. Its server() is empty if it did not
// start (error() says why).
PulseDaemon *sharedPulse();

#pragma once
// Everything the program reaches outside itself comes in through this struct.
// The defaults are the real ones; tests replace single fields. Production code
// reads no environment variables and no command line of its own.

#include <QString>

#include <functional>
#include <memory>

class TPowerManager; // shell/power_manager.h

struct AppEnvironment
{
    // Entry address of the station directory (all mirrors behind one name).
    QString directoryEntryBase = QStringLiteral("https://all.api.radio-browser.info");
    // Settings folder, ending in '/'. Default: ~/.config/q-tavora/
    QString configDir;
    // Program folder, ending in '/'. Default: the folder of the executable.
    QString appDir;
    // The user's Music folder (no trailing '/'). Empty: none could be found.
    QString musicDir;
    // The fixed pause while the splash window is first shown.
    int splashPauseMs = 2000;
    // PulseAudio server address; empty means libpulse's default.
    QString pulseServer;
    // CA bundle for HTTPS (tests only). When set, it replaces the system store:
    // the client then trusts exactly this CA.
    QString caFile;
    // The pause between two tries of a directory request; empty means a real
    // sleep. Tests hand in one that only records the pauses.
    std::function<void(int ms)> directorySleep;
    // Name of the single-instance socket; empty means the per-user default.
    QString instanceName;
    // Receives shutdown requests; null means systemd-logind.
    std::shared_ptr<TPowerManager> powerManager;
    // Address of the session bus for the media-player service and desktop
    // notifications; empty means the user's own session bus.
    QString sessionBusAddress;
};

// The real environment: standard folders of the logged-in user.
AppEnvironment defaultEnvironment();

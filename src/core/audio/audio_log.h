#pragma once
// The engine's diagnostics sink. Set from the API thread, called from any of
// the engine's threads; one mutex guards the sink and is held while it runs,
// so the sink must not call back into the engine.

#include <functional>
#include <string>

void setAudioLogger(std::function<void(const std::string &)> logger);
void audioLog(const std::string &line);

// Names the calling thread as top -H, gdb and /proc show it (at most 15
// characters); the engine's threads all start with "qtav-".
void nameThisThread(const char *name);

/*
 * Hands each diagnostic line to one replaceable sink under a single mutex, so lines from different
 * engine threads never interleave, and gives the calling thread a name.
 */
#include "audio/audio_log.h"

#include <mutex>

#include <pthread.h>

namespace {
std::mutex g_logMutex;
std::function<void(const std::string &)> g_logger; // guarded by g_logMutex
} // namespace

void setAudioLogger(std::function<void(const std::string &)> logger)
{
    std::lock_guard lock(g_logMutex);
    g_logger = std::move(logger);
}

void audioLog(const std::string &line)
{
    std::lock_guard lock(g_logMutex);
    if (g_logger)
        g_logger(line);
}

void nameThisThread(const char *name)
{
    pthread_setname_np(pthread_self(), name);
}

#pragma once
// Runs a short-lived helper program (openssl, ffprobe, ...) to its end and
// collects what it printed.
//
// QProcess is not used for this on purpose: Qt 6.4 starts its children the
// vfork way, the child running for a moment in the parent's memory, and the
// interceptors of ThreadSanitizer that run in that moment change the parent
// thread's state behind its back; from then on the locks of the test's own
// thread are no longer seen and every later hand-over is reported as a race.
// posix_spawn keeps the child's work inside the C library.

#include <QByteArray>
#include <QString>
#include <QStringList>

struct SpawnResult
{
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // -1 unless the program exited normally
    QByteArray output; // stdout and stderr, merged
};

// program is looked up in PATH; workDir empty means the current folder.
SpawnResult runToEnd(const QString &program, const QStringList &args, const QString &workDir = QString(),
                     int timeoutMs = 60000);

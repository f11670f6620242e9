#pragma once
// Starting helper programs from tests without QProcess.
//
// QProcess is not used for this on purpose: Qt 6.4 starts its children the
// vfork way, the child running for a moment in the parent's memory, and the
// interceptors of ThreadSanitizer that run in that moment change the parent
// thread's state behind its back; from then on the locks of the test's own
// thread are no longer seen and every later hand-over is reported as a race.
// runToEnd() uses posix_spawn, which keeps the child's work inside the C
// library; ChildProcess uses fork and exec, with nothing but system calls
// between them.
//
// Environments are lists of "NAME=value"; an empty list means this process's
// own. Not thread-safe: use each object from one thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

struct SpawnResult
{
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // -1 unless the program exited normally
    QByteArray output; // stdout and stderr, merged
};

// Runs a short-lived program (openssl, pactl, ...) to its end and collects
// what it printed. program is looked up in PATH; workDir empty means the
// current folder.
SpawnResult runToEnd(const QString &program, const QStringList &args, const QString &workDir = QString(),
                     int timeoutMs = 60000, const QStringList &environment = {});

// This process's environment with the given variables set.
QStringList environmentWith(const QStringList &assignments);

// A long-running helper (a daemon, a recorder). The destructor kills one
// that still runs; with dieWithParent it also ends when the test process
// does, even by a crash.
class ChildProcess
{
public:
    struct Options
    {
        QStringList environment;
        QString stdinFile;  // empty: /dev/null
        QString stdoutFile; // empty: /dev/null
        QString stderrFile; // empty: /dev/null
        bool dieWithParent = true;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool start(const QString &program, const QStringList &args, const Options &options);
    bool running();
    void signal(int sig);
    // Waits for the end; false on time-out (the process still runs).
    bool waitForFinished(int timeoutMs);
    // Sends sig, waits up to timeoutMs, then kills it for sure.
    void end(int sig, int timeoutMs = 5000);
    int exitCode() const { return m_exitCode; }
    pid_t pid() const { return m_pid; }

private:
    bool reap(bool block);

    pid_t m_pid = -1;
    int m_exitCode = -1;
};

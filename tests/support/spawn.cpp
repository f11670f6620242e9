/*
 * Starts helper programs in two ways. runToEnd() uses posix_spawnp with a pipe that collects
 * merged stdout and stderr under one deadline. ChildProcess forks and execs a long-running child
 * with its standard streams bound to files, and tracks it by pid. CStrings builds the argv and
 * envp arrays before any process exists. ChildProcess state is m_pid (-1 when none) and
 * m_exitCode; reap() is the only place that clears m_pid, and running(), waitForFinished(), end()
 * and the destructor all go through it.
 */
#include "support/spawn.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The live process environment, used when no environment is given, so values set with qputenv are
// passed on.
extern char **environ;

namespace {

// Byte strings and the pointer array that exec wants, built before the
// child exists.
struct CStrings
{
    // storage is filled completely before any pointer is taken from it; pointers ends with the
    // nullptr terminator that exec expects.
    std::vector<QByteArray> storage;
    std::vector<char *> pointers;

    explicit CStrings(const QStringList &list)
    {
        for (const QString &s : list)
            storage.push_back(s.toLocal8Bit());
        for (QByteArray &s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    char **data() { return pointers.data(); }
};

} // namespace

QStringList environmentWith(const QStringList &assignments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &a : assignments) {
        const qsizetype eq = a.indexOf(u'=');
        // eq > 0 skips entries with no '=' or with an empty name. "A=b=c" sets A to "b=c", and a
        // later assignment to the same name wins.
        if (eq > 0)
            env.insert(a.left(eq), a.mid(eq + 1));
    }
    return env.toStringList();
}

SpawnResult runToEnd(const QString &program, const QStringList &args, const QString &workDir, int timeoutMs,
                     const QStringList &environment)
{
    SpawnResult r;
    int out[2];
    // O_CLOEXEC keeps both ends out of the executed program except through the explicit dup2 onto
    // 1 and 2.
    if (pipe2(out, O_CLOEXEC) != 0)
        return r;

    CStrings argv(QStringList{program} + args);
    CStrings envp(environment);
    const QByteArray dir = workDir.toLocal8Bit();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin is /dev/null, so a program that reads input sees end of file instead of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (!dir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv.data()[0], &actions, nullptr, argv.data(),
                                environment.isEmpty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The write end must be closed here, or read() would never see end of file after the child
    // exits.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return r;
    }
    r.started = true;

    // One deadline covers the whole run, and each poll waits only for the time left. With
    // timeoutMs 3000 and 2900 ms already spent, poll waits at most 100 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            r.timedOut = true;
            // The killed child is still reaped by the waitpid below, and exitCode stays -1.
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // A failing poll, such as one interrupted by a signal, retries with a freshly computed
        // time left.
        if (poll(&p, 1, int(left)) < 0)
            continue;
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0)
            r.output.append(buf, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit code is kept only for a normal exit within time; death by a signal leaves -1.
    if (!r.timedOut && WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    return r;
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0)
        end(SIGKILL, 2000);
}

bool ChildProcess::start(const QString &program, const QStringList &args, const Options &options)
{
    // A second start() while a child is tracked fails, so a running pid is never overwritten.
    if (m_pid > 0)
        return false;
    // Resolved before fork because execve does no PATH search; argv[0] keeps the name as it was
    // given.
    const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return false;
    const QByteArray exe = path.toLocal8Bit();
    CStrings argv(QStringList{program} + args);
    // Byte strings, arrays and file names are all built before fork, because only system calls run
    // in the child.
    CStrings envp(options.environment.isEmpty() ? QProcessEnvironment::systemEnvironment().toStringList()
                                                : options.environment);
    auto fileOrNull = [](const QString &f) { return f.isEmpty() ? QByteArray("/dev/null") : f.toLocal8Bit(); };
    const QByteArray in = fileOrNull(options.stdinFile);
    const QByteArray out = fileOrNull(options.stdoutFile);
    const QByteArray err = fileOrNull(options.stderrFile);
    const pid_t parent = getpid();
    const bool dieWithParent = options.dieWithParent;

    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Only system calls from here to exec.
        if (dieWithParent) {
            // The child gets SIGTERM when the parent dies. The getppid check covers a parent that
            // died before prctl ran, in which case that signal would never come.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
        }
        const int fdIn = open(in.constData(), O_RDONLY);
        const int fdOut = open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int fdErr = open(err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fdIn < 0 || fdOut < 0 || fdErr < 0)
            _exit(127);
        dup2(fdIn, 0);
        dup2(fdOut, 1);
        dup2(fdErr, 2);
        execve(exe.constData(), argv.data(), envp.data());
        // 127 means that a file could not be opened or exec failed; the parent sees it only as
        // exitCode after reaping.
        _exit(127);
    }
    m_pid = pid;
    // Reset so that an exit code left from an earlier child is not read as this one's.
    m_exitCode = -1;
    return true;
}

bool ChildProcess::reap(bool block)
{
    if (m_pid <= 0)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    // Any other outcome, such as a waitpid error or death by a signal, stores -1 and forgets the
    // pid, so the object counts as not running from then on.
    m_exitCode = (r == m_pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    m_pid = -1;
    return true;
}

bool ChildProcess::running()
{
    return !reap(false);
}

void ChildProcess::signal(int sig)
{
    if (m_pid > 0)
        kill(m_pid, sig);
}

bool ChildProcess::waitForFinished(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 5 ms instead of blocking in waitpid, so the deadline can be kept.
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ChildProcess::end(int sig, int timeoutMs)
{
    if (m_pid <= 0)
        return;
    signal(sig);
    // If the child ignores sig or outlasts the wait, SIGKILL and a blocking reap ensure it is gone
    // when end() returns.
    if (!waitForFinished(timeoutMs)) {
        signal(SIGKILL);
        reap(true);
    }
}

#pragma once
// The ways the desktop or the terminal ends the program from outside: the
// signals SIGTERM (logout, shutdown, `kill`), SIGINT (Ctrl+C in the terminal)
// and SIGHUP (the terminal closed), the session manager's end of session,
// and a quit() of the application from anywhere. Each becomes one Qt signal,
// endRequested(), delivered on the GUI thread, so that the program ends the
// way its own "Beenden" does. The session manager's request to save comes
// first, as saveRequested().
//
// The signal handler only writes the signal's number into a pipe (the one
// thing that is safe inside a handler); a QSocketNotifier on the other end
// reads it on the GUI thread. Qt is never called from the handler.
//
// One watcher per process: it takes over the three signals while it lives
// and gives them back their previous handling when it goes.

#include <QObject>
#include <QString>

class QSocketNotifier;

class TSessionEnd : public QObject
{
    Q_OBJECT

public:
    explicit TSessionEnd(QObject *parent = nullptr);
    ~TSessionEnd() override;
    TSessionEnd(const TSessionEnd &) = delete;
    TSessionEnd &operator=(const TSessionEnd &) = delete;

    // False when the pipe could not be made: the signals keep their default
    // action (the process ends without saving).
    bool ok() const { return m_notifier != nullptr; }

    // "SIGTERM", "SIGINT", "SIGHUP", or the number.
    static QString signalName(int signo);

protected:
    // Takes the application's Quit event: left to Qt it would first ask the
    // windows to close, and with the tray setting on the main window only
    // hides, so the quit would be dropped.
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // why: the signal's name, or "quit".
    void endRequested(const QString &why);
    // The session manager asks the program to save what it has; the session
    // may go on (a checkpoint) or end soon after (logout).
    void saveRequested();

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};

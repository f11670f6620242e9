#pragma once
// Every entry point that Qt calls (slots, timers, event handlers, queued
// completions) runs through guarded(): an exception must never cross Qt's
// event loop. The exception's message is shown in a critical message box and
// the handler ends there, like a framework's standard error box would.

#include <QString>

#include <exception>
#include <functional>
#include <stdexcept>

class QWidget;

// An error meant for the user; the text is shown as it stands.
class TAppError : public std::runtime_error
{
public:
    explicit TAppError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Shows the message of an escaped exception. Tests replace it so that no
// modal box waits for a click; the default is QMessageBox::critical.
using ErrorPresenter = std::function<void(QWidget *parent, const QString &message)>;
void setErrorPresenter(ErrorPresenter presenter);
void presentError(QWidget *parent, const QString &message);

template <class F>
void guarded(QWidget *parent, F &&f) noexcept
{
    try {
        f();
    } catch (const std::exception &e) {
        presentError(parent, QString::fromUtf8(e.what()));
    } catch (...) {
        presentError(parent, QStringLiteral("Unbekannter Fehler"));
    }
}

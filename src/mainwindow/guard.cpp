/*
 * Routes error messages to an installed presenter or, when none is set, to a critical message box
 * titled with the application name.
 */
#include "mainwindow/guard.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {
ErrorPresenter &presenterSlot()
{
    static ErrorPresenter p;
    return p;
}
} // namespace

void setErrorPresenter(ErrorPresenter presenter)
{
    presenterSlot() = std::move(presenter);
}

void presentError(QWidget *parent, const QString &message)
{
    // An empty std::function tests false, so setErrorPresenter({}) brings back the message box.
    if (presenterSlot()) {
        presenterSlot()(parent, message);
        return;
    }
    QMessageBox::critical(parent, QCoreApplication::applicationName(), message);
}

#include "common/guard.h"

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
    if (presenterSlot()) {
        presenterSlot()(parent, message);
        return;
    }
    // The message may quote a name, a path or a server's answer: plain text.
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

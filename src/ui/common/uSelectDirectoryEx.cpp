/*
 * Shows Qt's own folder dialog and places it on screen. pickerTarget works out the owner's frame
 * and monitor. PositionDialogOnShow hangs a one-shot event filter on the dialog; on the dialog's
 * first Show event the filter moves it to dialogTopLeft for its size, then removes and deletes
 * itself. SelectDirectoryEx builds the dialog, picks its start folder, arms the placer and runs
 * the dialog modally; the short overload centres it on the owner's monitor.
 */
#include "common/uSelectDirectoryEx.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// Lives as a child of the dialog and moves it once, on the first show.
class ShowPlacer : public QObject
{
public:
    // As a child of the dialog the placer is destroyed with it, so a dialog that is never shown
    // leaks nothing.
    ShowPlacer(QWidget *dialog, const DialogTarget &target) : QObject(dialog), m_dialog(dialog), m_target(target)
    {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_dialog && event->type() == QEvent::Show) {
            // The frame may not be known yet; the size of the window is, and
            // the difference is the width of a border.
            QSize size = m_dialog->frameGeometry().size();
            if (size.isEmpty())
                size = m_dialog->size();
            m_dialog->move(dialogTopLeft(m_target, size));
            // Removing the filter first keeps a later Show (a second exec) from moving the dialog
            // again; deleteLater avoids destroying the object inside its own filter call.
            m_dialog->removeEventFilter(this);
            deleteLater();
        }
        // Returning false lets the Show event reach the dialog as usual.
        return false;
    }

private:
    QWidget *m_dialog;
    DialogTarget m_target;
};

QRect primaryGeometry()
{
    QScreen *s = QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect();
}

} // namespace

void PositionDialogOnShow(QWidget *dialog, const DialogTarget &target)
{
    if (dialog)
        new ShowPlacer(dialog, target);
}

DialogTarget pickerTarget(QWidget *owner, TDialogPositionMode mode, int x, int y)
{
    std::optional<QRect> ownerRect;
    // Stays the primary monitor when there is no owner or no screen is found for its window.
    QRect ownerMonitor = primaryGeometry();
    if (owner) {
        // window() climbs to the top-level widget, so a child widget as owner still places against
        // the whole window frame.
        QWidget *top = owner->window();
        ownerRect = top->frameGeometry();
        // The monitor that shows the middle of the window, or failing that the
        // one nearest to it.
        QScreen *s = QGuiApplication::screenAt(ownerRect->center());
        if (!s)
            s = top->screen();
        if (s)
            ownerMonitor = s->geometry();
    }
    return dialogTarget(mode, ownerRect, ownerMonitor, primaryGeometry(), QPoint(x, y));
}

bool SelectDirectoryEx(QWidget *owner, const QString &caption, const QString &root, QString &directory,
                       TSelectDirExtOpts options, TDialogPositionMode mode, int x, int y)
{
    QFileDialog dlg(owner, caption);
    dlg.setFileMode(QFileDialog::Directory);
    // The non-native dialog is a QWidget the placer can move; ReadOnly keeps it from changing the
    // file system unless sdNewFolder is given.
    QFileDialog::Options o = QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog;
    if (!(options & sdNewFolder))
        o |= QFileDialog::ReadOnly;
    dlg.setOptions(o);
    QString start = directory;
    // A directory that is empty or does not exist falls back to root; with both empty the dialog
    // keeps Qt's default start folder.
    if (start.isEmpty() || !QDir(start).exists())
        start = root;
    if (!start.isEmpty())
        dlg.setDirectory(start);
    PositionDialogOnShow(&dlg, pickerTarget(owner, mode, x, y));
    if (dlg.exec() != QDialog::Accepted)
        return false;
    const QStringList picked = dlg.selectedFiles();
    // An accepted dialog without a selection counts as cancelled and leaves directory untouched.
    if (picked.isEmpty())
        return false;
    directory = picked.first();
    return true;
}

bool SelectDirectoryEx(QWidget *owner, const QString &caption, const QString &root, QString &directory,
                       TSelectDirExtOpts options)
{
    return SelectDirectoryEx(owner, caption, root, directory, options, TDialogPositionMode::dpmMonitorCenter, 0, 0);
}

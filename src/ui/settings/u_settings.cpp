/*
 * Builds and runs the modal settings dialog, which edits two folders and three switches. Execute
 * makes the dialog on the stack, pushes the caller's values in through the setters, runs it
 * modally and copies the F fields back only when it was accepted. Each setter updates both its F
 * field and its control. btn_OKClick reads the typed folders back through the same setters, so
 * typed and picked folders are normalised the same way. The use check box decides whether the
 * second folder's edit and button are enabled.
 */
#include "settings/u_settings.h"

#include "common/guard.h"
#include "settings/globals.h"
#include "common/uSelectDirectoryEx.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Normalises through trimmedCtl and then adds one '/' unless the text already ends in one. For
// example, "/data/rec" becomes "/data/rec/", and an empty text becomes "/".
QString asFolder(const QString &text)
{
    QString s = trimmedCtl(text);
    if (!s.endsWith(u'/'))
        s += u'/';
    return s;
}

} // namespace

Tfrm_settings::Tfrm_settings(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frm_settings"));
    setWindowTitle(QStringLiteral("Einstellungen"));
    // A fixed dialog border with only the close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(640, 420);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(6);

    // Adds a label, then a row holding an edit and a "---" button. The label is the edit's buddy.
    // The new widgets come back through the reference parameters, so the member pointers are set
    // by the two calls below.
    auto folderRow = [&](const QString &label, const QString &editName, QLineEdit *&edit, const QString &buttonName,
                         QToolButton *&button) {
        auto *l = new QLabel(label, this);
        v->addWidget(l);
        auto *row = new QHBoxLayout;
        edit = new QLineEdit(this);
        edit->setObjectName(editName);
        l->setBuddy(edit);
        button = new QToolButton(this);
        button->setObjectName(buttonName);
        button->setText(QStringLiteral("---"));
        button->setAutoRaise(true);
        row->addWidget(edit);
        row->addWidget(button);
        v->addLayout(row);
        v->addSpacing(8);
    };
    folderRow(QStringLiteral("Aufnahmen speichern in: "), QStringLiteral("ed_recordDir"), ed_recordDir,
              QStringLiteral("SpeedButton1"), SpeedButton1);
    folderRow(QStringLiteral("Ort von Totalcommander:"), QStringLiteral("ed_totalcmdDir"), ed_totalcmdDir,
              QStringLiteral("btn_totalcmdDir"), btn_totalcmdDir);

    cb_usetotcmd = new QCheckBox(QStringLiteral("Totalcommader verwenden"), this);
    cb_usetotcmd->setObjectName(QStringLiteral("cb_usetotcmd"));
    cb_startSender = new QCheckBox(QStringLiteral("Bei Programmstart letzten Sender spielen"), this);
    cb_startSender->setObjectName(QStringLiteral("cb_startSender"));
    cb_systray = new QCheckBox(QStringLiteral("Bei Schließen Programm in SysTray"), this);
    cb_systray->setObjectName(QStringLiteral("cb_systray"));
    v->addWidget(cb_usetotcmd);
    v->addWidget(cb_startSender);
    v->addWidget(cb_systray);

    // Takes the focus after a check box is clicked; it has no size.
    ed_dummy = new QLineEdit(this);
    ed_dummy->setObjectName(QStringLiteral("ed_dummy"));
    ed_dummy->setFixedSize(0, 0);
    v->addWidget(ed_dummy);
    v->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    btn_OK = new QPushButton(QStringLiteral("OK"), this);
    btn_OK->setObjectName(QStringLiteral("btn_OK"));
    btn_OK->setDefault(true);
    btn_cancel = new QPushButton(QStringLiteral("abbrechen"), this);
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    buttons->addWidget(btn_OK);
    buttons->addWidget(btn_cancel);
    v->addLayout(buttons);

    // Turns a member function into a slot that runs it inside guarded(this, ...), so every click
    // handler is wrapped the same way.
    auto guardedSlot = [this](void (Tfrm_settings::*fn)()) {
        return [this, fn] { guarded(this, [this, fn] { (this->*fn)(); }); };
    };
    connect(SpeedButton1, &QToolButton::clicked, this, guardedSlot(&Tfrm_settings::SpeedButton1Click));
    connect(btn_totalcmdDir, &QToolButton::clicked, this, guardedSlot(&Tfrm_settings::btn_totalcmdDirClick));
    connect(btn_OK, &QPushButton::clicked, this, guardedSlot(&Tfrm_settings::btn_OKClick));
    // Cancel goes straight to reject. Execute then returns false and leaves every argument as it
    // was passed in.
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // clicked comes only from user clicks, so only those move the focus. The toggled connection
    // below also reacts to setChecked.
    for (QCheckBox *c : {cb_usetotcmd, cb_startSender, cb_systray})
        connect(c, &QCheckBox::clicked, this, guardedSlot(&Tfrm_settings::checkBoxClicked));
    // Every change of the box, by click or by program, updates the two controls.
    connect(cb_usetotcmd, &QCheckBox::toggled, this, [this] { updateTotCmdEnabled(); });

    // The F fields still hold their defaults here (empty folders, false switches). Execute
    // overwrites them right away through the setters.
    ed_recordDir->setText(FRecordDir);
    ed_totalcmdDir->setText(FtotcmdDir);
    cb_usetotcmd->setChecked(Fusetotcmd);
    cb_startSender->setChecked(FstartSender);
    cb_systray->setChecked(Fsystray);
    // Needed explicitly: the box starts unchecked, and setChecked(false) emits no toggled, so
    // without this call the second folder's controls would stay enabled.
    updateTotCmdEnabled();
}

bool Tfrm_settings::Execute(QString &recordDir, QString &totCmdDir, bool &startSender, bool &sysTray, bool &useTotCmd,
                            QWidget *centreOver)
{
    // A dialog without a parent, destroyed when Execute returns, so no state survives between
    // calls.
    Tfrm_settings dlg;
    dlg.SetRecordDir(recordDir);
    dlg.SetTotCmdDir(totCmdDir);
    dlg.SetstartSender(startSender);
    dlg.SetUseTotCmd(useTotCmd);
    dlg.SetSysTray(sysTray);
    if (centreOver) {
        const QRect over = centreOver->window()->frameGeometry();
        // The centre comes from the frame of the top-level window that holds centreOver, not from
        // centreOver itself.
        PositionDialogOnShow(&dlg, DialogTarget{over.center(), true});
    }
    // Any result other than Accepted (cancel, the close box, Escape) leaves all five arguments
    // untouched.
    if (dlg.exec() != QDialog::Accepted)
        return false;
    recordDir = dlg.FRecordDir;
    totCmdDir = dlg.FtotcmdDir;
    startSender = dlg.FstartSender;
    sysTray = dlg.Fsystray;
    useTotCmd = dlg.Fusetotcmd;
    return true;
}

void Tfrm_settings::SetRecordDir(const QString &dir)
{
    FRecordDir = asFolder(dir);
    ed_recordDir->setText(FRecordDir);
}

void Tfrm_settings::SetTotCmdDir(const QString &dir)
{
    QString s = asFolder(dir);
    // A bare "/" is what asFolder makes of an empty text, so it is cleared and an empty folder
    // stays empty. The recordings folder has no such step.
    if (s == QStringLiteral("/"))
        s.clear();
    FtotcmdDir = s;
    ed_totalcmdDir->setText(FtotcmdDir);
}

void Tfrm_settings::SetstartSender(bool on)
{
    FstartSender = on;
    cb_startSender->setChecked(on);
}

void Tfrm_settings::SetSysTray(bool on)
{
    Fsystray = on;
    cb_systray->setChecked(on);
}

void Tfrm_settings::SetUseTotCmd(bool on)
{
    Fusetotcmd = on;
    cb_usetotcmd->setChecked(on);
    // Called directly because setChecked with an unchanged state emits no toggled signal.
    updateTotCmdEnabled();
}

void Tfrm_settings::updateTotCmdEnabled()
{
    // Reads the box, not Fusetotcmd, so the enabling follows clicks that OK has not yet saved.
    const bool on = cb_usetotcmd->isChecked();
    ed_totalcmdDir->setEnabled(on);
    btn_totalcmdDir->setEnabled(on);
}

void Tfrm_settings::checkBoxClicked()
{
    updateTotCmdEnabled();
    // Keeps the focus frame off the box just clicked; without a visible
    // dialog this simply does nothing.
    ed_dummy->setFocus(Qt::OtherFocusReason);
}

void Tfrm_settings::SpeedButton1Click()
{
    // Starts from the current folder. dir is applied only when SelectDirectoryEx returns true, and
    // SetRecordDir then adds the trailing '/'.
    QString dir = FRecordDir;
    if (SelectDirectoryEx(this, QStringLiteral("Aufnahmeverzeichnis"), QString(), dir, sdNewFolder | sdNewUI,
                          TDialogPositionMode::dpmMonitorCenter, 0, 0))
        SetRecordDir(dir);
}

void Tfrm_settings::btn_totalcmdDirClick()
{
    QString dir = FtotcmdDir;
    if (SelectDirectoryEx(this, QStringLiteral("Verzeichnis von TotalCommander"), QString(), dir, sdNewFolder | sdNewUI,
                          TDialogPositionMode::dpmMonitorCenter, 0, 0))
        SetTotCmdDir(dir);
}

void Tfrm_settings::btn_OKClick()
{
    // Typed folders go through the setters, so "/tmp/x" is stored as "/tmp/x/" before the
    // existence check.
    SetRecordDir(ed_recordDir->text());
    SetTotCmdDir(ed_totalcmdDir->text());
    // mkpath also creates any missing parent folders.
    if (!FRecordDir.isEmpty() && !QDir(FRecordDir).exists())
        QDir().mkpath(FRecordDir); // a failure shows later, when a recording cannot start
    // The switches are taken from the boxes only on OK, so clicks are lost on cancel.
    FstartSender = cb_startSender->isChecked();
    Fsystray = cb_systray->isChecked();
    Fusetotcmd = cb_usetotcmd->isChecked();
    accept();
}

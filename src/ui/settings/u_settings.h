#pragma once
// The settings dialog ("Einstellungen"): recordings folder, Double Commander
// folder and three switches. It lives only while Execute runs; the caller
// reads the settings file and writes it back.

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QToolButton;

class Tfrm_settings : public QDialog
{
    Q_OBJECT

public:
    // Creates the dialog without owner, applies the five values, shows it
    // modally and, only on OK, copies the results back. centreOver: the window
    // the dialog is centred over (may be null).
    static bool Execute(QString &recordDir, QString &totCmdDir, bool &startSender, bool &sysTray, bool &useTotCmd,
                        QWidget *centreOver = nullptr);

    explicit Tfrm_settings(QWidget *parent = nullptr);

    // Folders are trimmed and end in '/'; an empty recordings folder becomes
    // "/", an empty Double Commander folder stays empty.
    void SetRecordDir(const QString &dir);
    void SetTotCmdDir(const QString &dir);
    void SetstartSender(bool on);
    void SetSysTray(bool on);
    void SetUseTotCmd(bool on);

    QString RecordDir() const { return FRecordDir; }
    QString TotCmdDir() const { return FtotcmdDir; }
    bool startSender() const { return FstartSender; }
    bool systray() const { return Fsystray; }
    bool usetotalcmd() const { return Fusetotcmd; }

    // Controls, named as in the layout.
    QLineEdit *ed_recordDir = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QLineEdit *ed_totalcmdDir = nullptr;
    QToolButton *btn_totalcmdDir = nullptr;
    QCheckBox *cb_usetotcmd = nullptr;
    QCheckBox *cb_startSender = nullptr;
    QCheckBox *cb_systray = nullptr;
    QPushButton *btn_OK = nullptr;
    QPushButton *btn_cancel = nullptr;
    QLineEdit *ed_dummy = nullptr;

    void SpeedButton1Click();
    void btn_totalcmdDirClick();
    void btn_OKClick();

private:
    void checkBoxClicked();
    void updateTotCmdEnabled();

    QString FRecordDir;
    QString FtotcmdDir;
    bool FstartSender = false;
    bool Fsystray = false;
    bool Fusetotcmd = false;
};

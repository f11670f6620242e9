// "Einstellungen": the settings dialog's values come from the settings file
// and go back to it only when the dialog ends with OK.

#include "mainwindow/form1.h"

#include "settings/globals.h"
#include "settings/u_settings.h"

void TForm1::men_settingsClick()
{
    QString recordDir =
        ReadIniFileString(m_paths.iniPath, secPath, QStringLiteral("recorddirectory"), m_recorder->recordDirectory());
    QString totCmdDir =
        ReadIniFileString(m_paths.iniPath, secPath, QStringLiteral("totcmddir"), m_recorder->totalCmdDir());
    bool startSender = readIniFileBool(m_paths.iniPath, section1, QStringLiteral("startlastsender"), false);
    bool sysTray = readIniFileBool(m_paths.iniPath, section1, QStringLiteral("systray"), false);
    bool useTotCmd = readIniFileBool(m_paths.iniPath, section1, QStringLiteral("usetotcmd"), false);
    if (!Tfrm_settings::Execute(recordDir, totCmdDir, startSender, sysTray, useTotCmd, this))
        return;
    m_recorder->setRecordDirectory(recordDir);
    m_recorder->setTotalCmdDir(totCmdDir);
    writeIniFileString(m_paths.iniPath, secPath, QStringLiteral("recorddirectory"), recordDir);
    writeIniFileString(m_paths.iniPath, secPath, QStringLiteral("totcmddir"), totCmdDir);
    writeIniFileBool(m_paths.iniPath, section1, QStringLiteral("startlastsender"), startSender);
    writeIniFileBool(m_paths.iniPath, section1, QStringLiteral("systray"), sysTray);
    writeIniFileBool(m_paths.iniPath, section1, QStringLiteral("usetotcmd"), useTotCmd);
    // The new close behaviour holds at once.
    FReallyClose = !sysTray;
}

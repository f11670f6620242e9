#pragma once
// The folder picker with a chosen place on the screen. Qt's own folder dialog
// is used (not the desktop's), so the program can move it: it is placed when
// it is shown, before the first paint, which needs no helper thread.

#include "settings/geometry.h"

#include <QFlags>
#include <QString>

class QWidget;

enum TSelectDirExtOpt {
    sdNewFolder = 0x1, // the picker offers a button for a new folder
    sdNewUI = 0x2,     // the full dialog with a path field (always so with Qt's dialog)
};
Q_DECLARE_FLAGS(TSelectDirExtOpts, TSelectDirExtOpt)
Q_DECLARE_OPERATORS_FOR_FLAGS(TSelectDirExtOpts)

// Shows a modal folder picker owned by owner (may be null) that starts at
// directory (or at root when directory is empty). Returns true when a folder
// was picked; it is then in directory, which is left alone otherwise.
bool SelectDirectoryEx(QWidget *owner, const QString &caption, const QString &root, QString &directory,
                       TSelectDirExtOpts options, TDialogPositionMode mode, int x, int y);
// The same, centred on the owner's monitor.
bool SelectDirectoryEx(QWidget *owner, const QString &caption, const QString &root, QString &directory,
                       TSelectDirExtOpts options);

// Moves dialog to the target the moment it is shown; its size stays.
void PositionDialogOnShow(QWidget *dialog, const DialogTarget &target);

// Where the picker goes for an owner and a mode, from the owner's frame and
// the monitors as Qt reports them.
DialogTarget pickerTarget(QWidget *owner, TDialogPositionMode mode, int x, int y);

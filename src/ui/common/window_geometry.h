#pragma once
// A top-level window's bounds and state in the settings file, shared by the
// main window and the favourites window. Each window keeps its bounds under
// a key of its own; the state key "windowstate" is common to both.
// GUI thread only.

#include "log/log.h"

#include <QRect>
#include <QString>

class QWidget;

// The bounds the window returns to when it is neither minimised nor
// maximised (its current geometry if it has no other).
QRect windowRestoreRect(const QWidget &w);

// Writes the window's normal bounds under boundsKey and its state under
// "windowstate" (0 normal, 1 minimised, 2 maximised or full screen) into the
// settings file of the folder settingsDir.
void saveWindowGeometry(const QWidget &w, const QString &settingsDir, const QString &boundsKey);

// Reads them back. Bounds that do not parse leave the window at its size
// (and are reported to log, if given); a window saved minimised comes back
// normal.
void loadWindowGeometry(QWidget &w, const QString &settingsDir, const QString &boundsKey, const LogFn &log = {});

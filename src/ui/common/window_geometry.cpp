/*
 * Stores a window's bounds and state as strings in section1 of the settings file, with the rect
 * formatted by formatBoundsRect and parsed by parseBoundsRect. The normal bounds are saved even
 * while the window is minimised or maximised, so loading can set them first and then maximise on
 * top of them.
 */
#include "common/window_geometry.h"

#include "settings/geometry.h"
#include "settings/globals.h"

#include <QWidget>

#include <optional>

namespace {

const QString kStateKey = QStringLiteral("windowstate");
// Used when the key is missing; it goes through parseBoundsRect like a stored value.
const QString kDefaultBounds = QStringLiteral("100,100,990,740");

} // namespace

QRect windowRestoreRect(const QWidget &w)
{
    const QRect r = w.normalGeometry();
    return r.isValid() ? r : w.geometry();
}

void saveWindowGeometry(const QWidget &w, const QString &settingsDir, const QString &boundsKey)
{
    const Qt::WindowStates state = w.windowState();
    // A minimised, maximised or full-screen window saves its restore rect, so the stored bounds
    // are never the maximised size.
    const bool normal = !(state & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    const QRect bounds = normal ? w.geometry() : windowRestoreRect(w);
    writeIniFileString(settingsDir, section1, boundsKey, formatBoundsRect(bounds));
    // Minimised is tested first: a window both minimised and maximised saves 1.
    int code = 0;
    if (state & Qt::WindowMinimized)
        code = 1;
    else if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
        code = 2;
    writeIniFileString(settingsDir, section1, kStateKey, QString::number(code));
}

void loadWindowGeometry(QWidget &w, const QString &settingsDir, const QString &boundsKey, const LogFn &log)
{
    const QString bounds = ReadIniFileString(settingsDir, section1, boundsKey, kDefaultBounds);
    if (const std::optional<QRect> r = parseBoundsRect(bounds))
        w.setGeometry(*r);
    else if (log)
        log(QStringLiteral("%1 \"%2\" ignored: the window keeps its designed size").arg(boundsKey, bounds));
    bool ok = false;
    const int state = ReadIniFileString(settingsDir, section1, kStateKey, QStringLiteral("0")).toInt(&ok);
    // Only 2 maximises; 0, 1, any other number or text that does not parse restores the normal
    // state.
    w.setWindowState(ok && state == 2 ? Qt::WindowMaximized : Qt::WindowNoState);
}

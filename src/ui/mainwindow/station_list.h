#pragma once
// The station list lv_List and its drawn column header pbHeader: columns, row
// ownership, sorting, clicks and keys, scrolling, the jump to the current
// station, the header's painting, sorting by a click and column widths by a
// drag, and the status bar's press-and-hold display of the station UUID.
// station_list.cpp holds the list, station_header.cpp the header and the
// status bar.
//
// Threads: everything here runs on the GUI thread, except the directory
// look-up of a jump that has no row yet: it runs on the global pool with a
// shared pointer to the directory client and hands its texts back through
// handBack(); a look-up that ends after this object is gone is dropped. Only
// one look-up runs at a time (FJumpLookupRunning).

#include "common/handback.h"
#include "log/log.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QEvent;
class QLabel;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TDirectoryClient;
class TImageList;

class TStationList : public QObject
{
public:
    // The window's controls the list reads and changes.
    struct Controls
    {
        QWidget *window = nullptr; // owner of the look-up results
        QTreeWidget *lv_List = nullptr;
        QWidget *pbHeader = nullptr;
        QLabel *statusPanel2 = nullptr; // shows the UUID while the status bar is held
        QTimer *TimerLazyIcons = nullptr;
        QTimer *TimerScrollStop = nullptr; // single shot; restarts on every wheel or scroll event
        QTimer *TimerMeta = nullptr;       // held while the UUID is shown
        TImageList *il_stations = nullptr;
    };
    // What the list asks of the other parts of the window.
    struct Calls
    {
        std::function<bool()> shuttingDown;
        std::function<QString()> currentStationUuid;
        std::function<void()> playSelected; // the double click
        std::function<void()> stopPlayback;
        std::function<void()> search; // Enter in a search field
        std::function<std::shared_ptr<TDirectoryClient>()> directory;
        std::function<LogFn()> logSink; // for the look-up on the pool
        std::function<void(const QString &uuid, const QString &favUrl)> requestStationLogo;
        std::function<void()> loadVisibleFavicons;
        // The favicon loader's book-keeping for a row the jump adds.
        std::function<QImage(const QString &uuid)> cachedIcon; // 24 x 24, null when not cached
        std::function<bool(const QString &uuid)> isFaviconPending;
        std::function<void(const QString &uuid)> markFaviconPending;
        std::function<void(const QString &uuid)> markFaviconResolved;
        std::function<void(const QString &uuid, const QString &url)> loadFaviconAsync;
    };

    // log takes the GUI thread's lines.
    TStationList(Controls controls, LogFn log, Calls calls);
    ~TStationList() override;

    // ---- the list (station_list.cpp) ----
    void SetupStationList();
    void ClearStationList();
    void FreeListViewItemData();
    void lv_ListClick();
    void JumpToCurrentStation();
    void btn_LineIndexClick();
    void TimerScrollStopTimer();
    // The station whose row the next JumpToCurrentStation selects or adds.
    void setPendingJumpUUID(const QString &uuid) { FPendingJumpUUID = uuid; }
    const QString &pendingJumpUUID() const { return FPendingJumpUUID; }
    bool jumpLookupRunning() const { return FJumpLookupRunning; }
    // True while the user is taken to be scrolling; the lazy icons wait.
    bool scrolling() const { return FScrolling; }
    // Sort comparison of two rows by FSortColumn and FSortAscending.
    int lv_ListCompare(const QTreeWidgetItem *Item1, const QTreeWidgetItem *Item2) const;
    // Events of lv_List and its viewport (keys, wheel) and of the three
    // search fields (Enter); false: the event goes on to the widget.
    bool listEvent(QObject *watched, QEvent *event);
    bool searchFieldEvent(QObject *watched, QEvent *event);

    // ---- the header and the status bar (station_header.cpp) ----
    // pbHeader is drawn over the list's own (hidden) header and follows the
    // list's horizontal scroll position in pixels.
    void SetupHeaderHook();
    void RemoveHeaderHook();
    bool headerHooked() const { return bool(FHScrollHook); }
    bool headerEvent(QEvent *event);
    bool statusBarEvent(QEvent *event);
    int GetListViewHScrollPos() const;
    int HeaderColumnAtX(int X) const;
    int HeaderDividerAtX(int X) const;
    void DoSortByColumn(int c);
    int sortColumn() const { return FSortColumn; }
    bool sortAscending() const { return FSortAscending; }
    int resizingColumn() const { return FResizingColumn; }
    // The scroll position the header was last drawn for.
    int lastHScrollPos() const { return FLastHScrollPos; }

private:
    // Reorders the rows by lv_ListCompare (stable), keeping the selection.
    void SortRowsByCompare();
    // Marks the user as scrolling; the scroll-stop step follows 300 ms after
    // the last wheel or scroll event.
    void NoteScrolling();
    void JumpLookupCompleted(const QString &UUID, const QStringList &Terms);
    void UpdateHeaderOnHScrollChange();
    void pbHeaderPaint();
    void pbHeaderMouseDown(Qt::MouseButton button, int X);
    void pbHeaderMouseMove(int X);
    void pbHeaderMouseUp(Qt::MouseButton button, int X);
    void sBarMouseDown();
    void sBarMouseUp();
    void log(const QString &line) const;
    bool shuttingDown() const { return m_calls.shuttingDown && m_calls.shuttingDown(); }
    QString currentStationUuid() const;
    void requestStationLogo(const QString &uuid, const QString &favUrl);
    void loadVisibleFavicons();

    Controls m_w;
    LogFn m_log;
    Calls m_calls;

    // Sort state of the list, changed only by DoSortByColumn; the row
    // comparison reads it.
    int FSortColumn = 0;
    bool FSortAscending = false;
    bool FScrolling = false;
    QString FPendingJumpUUID;
    bool FJumpLookupRunning = false;
    // Its tickets go stale with this object, so a late look-up is dropped.
    THandBackSerial m_jumpLookups;

    int FResizingColumn = -1; // column whose divider is dragged; -1: none
    int FResizeStartX = 0;
    int FResizeStartWidth = 0;
    int FLastHScrollPos = 0;
    QString FUUIDText;
    bool FUUIDShown = false; // panel 2 shows the UUID while the status bar is held
    QMetaObject::Connection FHScrollHook;
};

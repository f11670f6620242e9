#pragma once
// The station search: the query from the three fields, the request over the
// directory's mirrors on a pool thread, and the list filled from the answer.
// It also owns the directory client that the jump, the start-up replay and the
// icon commands use for their look-ups.
//
// Threads: everything here runs on the GUI thread, except the search request
// itself. The request runs on the global pool and holds only a shared pointer
// to the directory client (which keeps the HTTP client alive) and the path;
// its result comes back through handBack() with a ticket of FSearchToken, so a
// result that arrives after shutdown began, or after this object is gone, is
// dropped. FSearchRunning and FSearchToken are GUI-thread state. The mirror
// list lives inside the directory client under its own lock.

#include "common/handback.h"
#include "log/log.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QWidget;
class TDirectoryClient;
class THttpClient;

class TStationSearch
{
public:
    // The window's controls the search reads and changes.
    struct Controls
    {
        QWidget *window = nullptr; // owner of the results: they are dropped once it is gone
        QPushButton *btnSearch = nullptr;
        QComboBox *ComboBox1 = nullptr; // country drop-down, locked while a search runs
        QLineEdit *ed_genre = nullptr;
        QLineEdit *ed_Country = nullptr;
        QLineEdit *ed_Sendername = nullptr;
        QTreeWidget *lv_List = nullptr;
        QLabel *statusPanel2 = nullptr; // the search's state
        QLabel *statusPanel3 = nullptr; // the station count note
        QTimer *ApplyFaviconsTimer = nullptr;
        QTimer *TimerLazyIcons = nullptr;
    };
    // What the search asks of the other parts of the window.
    struct Calls
    {
        std::function<void()> searchRequested;  // every click, before anything else
        std::function<void()> clearStationList; // removes all rows
        std::function<void()> jumpToCurrentStation;
        std::function<void()> forgetFavicons; // empties the favicon queue and the pending and resolved sets
        std::function<void()> loadVisibleFavicons;
        std::function<void()> closeSplash;
    };
    struct Directory
    {
        std::shared_ptr<THttpClient> http;
        QString entryBase;
        std::function<void(int ms)> sleep; // empty: a real sleep
        // Gives the log sink for the client's pool threads; asked once, when
        // the client is made.
        std::function<LogFn()> logSink;
    };

    // log takes the GUI thread's lines.
    TStationSearch(Controls controls, Directory directory, LogFn log, Calls calls);
    // Aborts the directory client, so that a request in a retry pause ends at once.
    ~TStationSearch();
    TStationSearch(const TStationSearch &) = delete;
    TStationSearch &operator=(const TStationSearch &) = delete;

    // The directory client, made on first use (on the GUI thread). The shared
    // pointer keeps the HTTP client alive too, so a job may hold it alone.
    TDirectoryClient &directory();
    std::shared_ptr<TDirectoryClient> directoryClient();
    // The mirror list (FServerBases): replaced whole, read as a copy.
    QStringList serverBases();
    void setServerBases(const QStringList &bases);
    QStringList FetchServerBasesSafe();
    // Blocks the calling (GUI) thread for up to two directory requests and
    // their retries; empty text when the directory does not know the station.
    QString GetTermByUUID(const QString &uuid, const QString &term);

    void btnSearchClick();
    // False when the answer is not a station array (the list is left alone).
    bool FillStationsFromJson(const QString &JsonText);
    // Shutdown: a result still on its way is dropped, and since the search
    // then never finishes, no new one can start.
    void abandonForShutdown() { FSearchToken.invalidate(); }

    bool running() const { return FSearchRunning; }
    // Grows with every search started and with shutdown.
    quint64 token() const { return FSearchToken.current(); }

private:
    struct Answer
    {
        QString JsonText;
        QString ErrMsg; // empty: no error
    };
    void SearchCompleted(const THandBackTicket &MyToken, const Answer &answer);
    void setStatus(const QString &text);

    Controls m_w;
    Directory m_dirSetup;
    LogFn m_log;
    Calls m_calls;
    THandBackSerial FSearchToken;
    bool FSearchRunning = false;
    std::shared_ptr<TDirectoryClient> FDirectory;
};

// The station search; see station_search.h for the threads.

#include "mainwindow/station_search.h"

#include "directory/directory_client.h"
#include "directory/search_path.h"
#include "directory/stations.h"
#include "mainwindow/station_row.h"
#include "net/http_client.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>

#include <exception>
#include <typeinfo>

namespace {

// The ErrMsg for an empty answer. SearchCompleted compares against this exact text to show
// kStatusUnreachable. Any other error text, including the "unknown - " one that only ends with it,
// shows kStatusError.
const QString kSearchFailed = QStringLiteral("Suche fehlgeschlagen (API/Serverfehler/Timeout).");
// What status panel 2 says when a search did not work; "Ready" is kept for a
// search whose answer filled the list.
const QString kStatusUnreachable = QStringLiteral("Suche fehlgeschlagen: Verzeichnis nicht erreichbar.");
const QString kStatusBadAnswer = QStringLiteral("Suche fehlgeschlagen: ungültige Antwort.");
const QString kStatusError = QStringLiteral("Suche fehlgeschlagen: interner Fehler.");

// Runs one of the optional Calls. An empty std::function is skipped, so the window may leave any
// of them unset.
void call(const std::function<void()> &f)
{
    if (f)
        f();
}

} // namespace

TStationSearch::TStationSearch(Controls controls, Directory directory, LogFn log, Calls calls)
    : m_w(controls), m_dirSetup(std::move(directory)), m_log(std::move(log)), m_calls(std::move(calls))
{
}

TStationSearch::~TStationSearch()
{
    if (FDirectory)
        FDirectory->abort();
}

TDirectoryClient &TStationSearch::directory()
{
    if (!FDirectory) {
        // The deleter holds the HTTP client, which the directory client only
        // points to: whoever still holds the directory keeps both alive.
        std::shared_ptr<THttpClient> http = m_dirSetup.http;
        FDirectory = std::shared_ptr<TDirectoryClient>(
            new TDirectoryClient(http.get(), m_dirSetup.entryBase, m_dirSetup.logSink ? m_dirSetup.logSink() : LogFn(),
                                 m_dirSetup.sleep),
            [http](TDirectoryClient *d) { delete d; });
    }
    return *FDirectory;
}

std::shared_ptr<TDirectoryClient> TStationSearch::directoryClient()
{
    // Called only to create FDirectory, so the pointer returned is never null.
    directory();
    return FDirectory;
}

QStringList TStationSearch::serverBases()
{
    return directory().serverBases();
}

void TStationSearch::setServerBases(const QStringList &bases)
{
    directory().setServerBases(bases);
}

QStringList TStationSearch::FetchServerBasesSafe()
{
    return directory().FetchServerBasesSafe();
}

QString TStationSearch::GetTermByUUID(const QString &uuid, const QString &term)
{
    return ::GetTermByUUID(directory(), uuid, term, m_log);
}

void TStationSearch::setStatus(const QString &text)
{
    m_w.statusPanel2->setText(text);
}

void TStationSearch::btnSearchClick()
{
    // Runs on every click, even one that is then ignored because a search is still running.
    call(m_calls.searchRequested);
    // FSearchRunning is cleared only by finish() for the current ticket, so after
    // abandonForShutdown no search can start again.
    if (FSearchRunning)
        return;
    FSearchRunning = true;
    // Each search takes a fresh ticket. finish() does nothing for a ticket that is no longer
    // current.
    const THandBackTicket MyToken = FSearchToken.next();
    m_w.btnSearch->setEnabled(false);
    m_w.ComboBox1->setEnabled(false);
    setStatus(QStringLiteral("Suche läuft..."));
    const QString Path = BuildSearchPath(m_w.ed_genre->text(), m_w.ed_Country->text(), m_w.ed_Sendername->text());
    if (m_log)
        m_log(QStringLiteral("SEARCH ") + Path);

    // The job captures the shared pointer and the path by value, never this.
    std::shared_ptr<TDirectoryClient> dir = directoryClient();
    handBack(
        *QThreadPool::globalInstance(), m_w.window, MyToken,
        [dir, Path]() {
            Answer a;
            try {
                a.JsonText = dir->HttpGetPathRobust(Path);
                // An empty body counts as a failure, so it shows as kStatusUnreachable.
                if (a.JsonText.isEmpty())
                    a.ErrMsg = kSearchFailed;
            } catch (const std::exception &e) {
                // Exceptions become ErrMsg text on the pool thread; the result then goes back to
                // the GUI thread like any other answer.
                a.ErrMsg = QString::fromLatin1(typeid(e).name()) + QStringLiteral(" - ") + QString::fromUtf8(e.what());
            } catch (...) {
                a.ErrMsg = QStringLiteral("unknown - ") + kSearchFailed;
            }
            return a;
        },
        [this, MyToken](const Answer &a) { SearchCompleted(MyToken, a); });
}

void TStationSearch::SearchCompleted(const THandBackTicket &MyToken, const Answer &answer)
{
    QString status = QStringLiteral("Ready");
    // Captures status by reference, so it shows the value at call time, for example
    // kStatusBadAnswer after a non-array answer.
    auto finish = [this, &MyToken, &status] {
        if (!FSearchToken.isCurrent(MyToken))
            return;
        FSearchRunning = false;
        m_w.btnSearch->setEnabled(true);
        m_w.ComboBox1->setEnabled(true);
        setStatus(status);
        m_w.ApplyFaviconsTimer->start();
        m_w.TimerLazyIcons->start();
    };

    if (!answer.ErrMsg.isEmpty()) {
        if (m_log)
            m_log(QStringLiteral("ERROR: ") + answer.ErrMsg);
        // Example: an empty answer shows "nicht erreichbar", while an exception's text shows
        // kStatusError. The old rows stay in the list.
        status = answer.ErrMsg == kSearchFailed ? kStatusUnreachable : kStatusError;
        finish();
        return;
    }

    // The icon timers stay stopped while the rows are replaced; finish() restarts them.
    m_w.TimerLazyIcons->stop();
    m_w.ApplyFaviconsTimer->stop();
    m_w.lv_List->hide();
    m_w.lv_List->setUpdatesEnabled(false);
    try {
        call(m_calls.forgetFavicons);
        call(m_calls.clearStationList);
        if (!FillStationsFromJson(answer.JsonText))
            status = kStatusBadAnswer;
        call(m_calls.loadVisibleFavicons);
        call(m_calls.jumpToCurrentStation);
    } catch (...) {
        // The batch ends and the search finishes; the error still reaches the
        // handler's guard and the user.
        m_w.lv_List->setUpdatesEnabled(true);
        status = kStatusError;
        finish();
        // The controls are unlocked first, then the exception goes on to the caller.
        throw;
    }
    m_w.lv_List->setUpdatesEnabled(true);
    if (m_log)
        m_log(QStringLiteral("Done."));
    finish();
}

bool TStationSearch::FillStationsFromJson(const QString &JsonText)
{
    QTreeWidget *list = m_w.lv_List;
    const StationParseResult parsed = ParseStations(JsonText);
    // SearchCompleted shows a false result as kStatusBadAnswer.
    if (!parsed.isArray) {
        if (m_log)
            m_log(QStringLiteral("JSON is not an array."));
        list->show();
        return false;
    }

    list->setUpdatesEnabled(false);
    list->hide();
    call(m_calls.clearStationList);
    QList<QTreeWidgetItem *> rows;
    rows.reserve(parsed.rows.size());
    for (const TStationRow &s : parsed.rows) {
        // The order must match StationRow: the name is the caption, and the favicon URL is the
        // last text, in the column no header shows.
        auto *it = new QTreeWidgetItem(
            QStringList{s.name, s.countryCode, s.tags, s.codec, s.bitrate, s.urlResolved, s.favicon});
        StationRow::setUuid(it, s.uuid);
        rows.append(it);
    }
    // All rows are added in one call while updates are off, instead of one insertion per row.
    list->addTopLevelItems(rows);
    list->setUpdatesEnabled(true);
    list->viewport()->update();

    if (m_log)
        m_log(QStringLiteral("Stations: %1").arg(list->topLevelItemCount()));
    list->show();

    m_w.statusPanel3->setText(QStringLiteral("  Stations: 400 max"));
    m_w.ApplyFaviconsTimer->start();
    call(m_calls.loadVisibleFavicons);
    call(m_calls.jumpToCurrentStation);
    // Reached only for a station array, so the splash stays after a failed or non-array search.
    call(m_calls.closeSplash);
    return true;
}

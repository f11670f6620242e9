// The station search: the query, the background request over the directory's
// mirrors, and the list filled from the answer.
//
// Threads: btnSearchClick and the completion run on the GUI thread and alone
// touch FSearchRunning and FSearchToken. The job runs on the global pool and
// holds only shared pointers to the directory client and the HTTP client, a
// copy of its token and the log sink; its completion is queued to the GUI
// thread and finds the window through a QPointer. A completion whose token is
// no longer FSearchToken (shutdown has begun) does nothing.

#include "mainwindow/form1.h"

#include "splash/splash.h"
#include "directory/directory_client.h"
#include "directory/search_path.h"
#include "directory/stations.h"
#include "common/guard.h"
#include "mainwindow/station_row.h"
#include "net/http_client.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>

#include <exception>
#include <typeinfo>

namespace {

const QString kSearchFailed = QStringLiteral("Suche fehlgeschlagen (API/Serverfehler/Timeout).");
// What status panel 2 says when a search did not work; "Ready" is kept for a
// search whose answer filled the list.
const QString kStatusUnreachable = QStringLiteral("Suche fehlgeschlagen: Verzeichnis nicht erreichbar.");
const QString kStatusBadAnswer = QStringLiteral("Suche fehlgeschlagen: ungültige Antwort.");
const QString kStatusError = QStringLiteral("Suche fehlgeschlagen: interner Fehler.");

} // namespace

TForm1::TServerBasesRef::~TServerBasesRef()
{
    if (m_form->FDirectory)
        m_form->FDirectory->abort();
}

TForm1::TServerBasesRef &TForm1::TServerBasesRef::operator=(const QStringList &bases)
{
    m_form->directory().setServerBases(bases);
    return *this;
}

TForm1::TServerBasesRef::operator QStringList() const
{
    return m_form->directory().serverBases();
}

TDirectoryClient &TForm1::directory()
{
    if (!FDirectory) {
        FDirectory = std::make_shared<TDirectoryClient>(NetHTTPClient1.get(), m_env.directoryEntryBase, logFn(),
                                                        m_env.directorySleep);
    }
    return *FDirectory;
}

QStringList TForm1::FetchServerBasesSafe()
{
    return directory().FetchServerBasesSafe();
}

QString TForm1::GetTermByUUID(const QString &uuid, const QString &term)
{
    return ::GetTermByUUID(directory(), uuid, term, logFn());
}

void TForm1::btnSearchClick()
{
    FFromSystray = false;
    if (FSearchRunning)
        return;
    FSearchRunning = true;
    const quint64 MyToken = ++FSearchToken;
    btnSearch->setEnabled(false);
    ComboBox1->setEnabled(false);
    setPanelText(2, QStringLiteral("Suche läuft..."));
    const QString Path = BuildSearchPath(ed_genre->text(), ed_Country->text(), ed_Sendername->text());
    Log(QStringLiteral("SEARCH ") + Path);

    directory(); // made here, on the GUI thread
    std::shared_ptr<TDirectoryClient> dir = FDirectory;
    std::shared_ptr<THttpClient> http = NetHTTPClient1; // keeps the client alive for dir
    QPointer<TForm1> self(this);
    QThreadPool::globalInstance()->start([dir, http, Path, MyToken, self]() {
        QString JsonText;
        QString ErrMsg;
        try {
            JsonText = dir->HttpGetPathRobust(Path);
            if (JsonText.isEmpty())
                ErrMsg = kSearchFailed;
        } catch (const std::exception &e) {
            ErrMsg = QString::fromLatin1(typeid(e).name()) + QStringLiteral(" - ") + QString::fromUtf8(e.what());
        } catch (...) {
            ErrMsg = QStringLiteral("unknown - ") + kSearchFailed;
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, MyToken, JsonText, ErrMsg]() {
                if (!self)
                    return;
                TForm1 *w = self.data();
                guarded(w, [&] { w->SearchCompleted(MyToken, JsonText, ErrMsg); });
            },
            Qt::QueuedConnection);
    });
}

void TForm1::SearchCompleted(quint64 MyToken, const QString &JsonText, const QString &ErrMsg)
{
    if (MyToken != FSearchToken)
        return; // stale: shutdown has begun

    QString status = QStringLiteral("Ready");
    auto finish = [this, MyToken, &status] {
        if (MyToken != FSearchToken)
            return;
        FSearchRunning = false;
        btnSearch->setEnabled(true);
        ComboBox1->setEnabled(true);
        setPanelText(2, status);
        ApplyFaviconsTimer->start();
        TimerLazyIcons->start();
    };

    if (!ErrMsg.isEmpty()) {
        Log(QStringLiteral("ERROR: ") + ErrMsg);
        status = ErrMsg == kSearchFailed ? kStatusUnreachable : kStatusError;
        finish();
        return;
    }

    TimerLazyIcons->stop();
    ApplyFaviconsTimer->stop();
    lv_List->hide();
    lv_List->setUpdatesEnabled(false);
    try {
        m_favicons->ClearFaviconQueue();
        m_favicons->ClearFaviconSets();
        ClearStationList();
        if (!FillStationsFromJson(JsonText))
            status = kStatusBadAnswer;
        m_favicons->LoadVisibleFavicons();
        JumpToCurrentStation();
    } catch (...) {
        // The batch ends and the search finishes; the error still reaches the
        // handler's guard and the user.
        lv_List->setUpdatesEnabled(true);
        status = kStatusError;
        finish();
        throw;
    }
    lv_List->setUpdatesEnabled(true);
    Log(QStringLiteral("Done."));
    finish();
}

bool TForm1::FillStationsFromJson(const QString &JsonText)
{
    const StationParseResult parsed = ParseStations(JsonText);
    if (!parsed.isArray) {
        Log(QStringLiteral("JSON is not an array."));
        lv_List->show();
        return false;
    }

    lv_List->setUpdatesEnabled(false);
    lv_List->hide();
    ClearStationList();
    QList<QTreeWidgetItem *> rows;
    rows.reserve(parsed.rows.size());
    for (const TStationRow &s : parsed.rows) {
        auto *it = new QTreeWidgetItem(
            QStringList{s.name, s.countryCode, s.tags, s.codec, s.bitrate, s.urlResolved, s.favicon});
        StationRow::setUuid(it, s.uuid);
        rows.append(it);
    }
    lv_List->addTopLevelItems(rows);
    lv_List->setUpdatesEnabled(true);
    lv_List->viewport()->update();

    Log(QStringLiteral("Stations: %1").arg(lv_List->topLevelItemCount()));
    lv_List->show();

    setPanelText(3, QStringLiteral("  Stations: 400 max"));
    ApplyFaviconsTimer->start();
    m_favicons->LoadVisibleFavicons();
    JumpToCurrentStation();
    CloseSplash();
    return true;
}

// The main window's controls and their wiring. Sizes follow the designed
// layout: client area 871 x 494, bottom panel 178 high, status bar 28 high.

#include "mainwindow/form1.h"

#include "common/guard.h"
#include "net/http_client.h"
#include "splash/splash.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Builds the window's base font. A pixel size, not a point size, keeps text at 12
// device-independent pixels on any screen DPI. The same font goes on the window and on pbHeader.
QFont segoe12px()
{
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(12);
    return f;
}

// Tahoma at a given pixel height. The status bar uses it at 16 px, inside a bar that is 28 px
// high.
QFont tahomaPx(int px)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(px);
    return f;
}

// A flat picture button: a 32 x 32 icon in a fixed 40 x 40 box, so there are 4 px on each side. It
// draws no frame until the mouse is over it (auto-raise). The object name lets findChild reach it,
// and the tool tip is its only text.
QToolButton *pictureButton(QWidget *parent, const QString &name, const QString &picture, const QString &tip)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(QIcon(picture));
    b->setIconSize(QSize(32, 32));
    b->setFixedSize(40, 40);
    b->setAutoRaise(true);
    b->setToolTip(tip);
    return b;
}

// The small "X" button that ends each search row (country, genre, station name). Its fixed 22 x 22
// size keeps it from growing with the row's layout.
QToolButton *clearButton(QWidget *parent, const QString &name)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(QStringLiteral("X"));
    b->setFixedSize(22, 22);
    return b;
}

} // namespace

// The resources live in a static library; make sure the linker keeps them.
static void initResources()
{
    // Q_INIT_RESOURCE must not be expanded inside a namespace, which is why it sits in a
    // file-level static function and not in the anonymous namespace above.
    Q_INIT_RESOURCE(resources);
}

// The construction order matters. The HTTP client and every widget, timer and image list must
// exist before makeFaviconLoader borrows them. All senders must exist before connectHandlers
// connects them. FormCreate runs last, inside guarded, so that an exception from it reaches the
// window's error guard and does not escape the constructor.
TForm1::TForm1(const AppEnvironment &env, QWidget *parent)
    : QMainWindow(parent), m_env(env), m_paths(TSettingsLocation::fromEnvironment(env))
{
    initResources();
    setObjectName(QStringLiteral("Form1"));
    // One client for the whole window, built with the environment's CA file; the favicon loader
    // and its cache share this same object.
    NetHTTPClient1 = std::make_shared<THttpClient>(m_env.caFile);
    buildLayout();
    makeRecorder();
    createStationSearch();
    createStationList();
    buildMenus();
    makeFaviconLoader();
    connectHandlers();
    m_playback = makePlayback();
    guarded(this, [this] { FormCreate(); });
}

TForm1::~TForm1()
{
    // Work on the file of a recording that broke off logs through this
    // window, whose log goes before the recorder: it ends first.
    if (m_recorder)
        m_recorder->waitForFiles();
    // The children are destroyed after this body, by ~QWidget, when this is no
    // longer a TForm1. Their last signals (focus, selection, timers) must not
    // reach our handlers then.
    for (QObject *child : findChildren<QObject *>()) {
        // Cuts every connection from this child's signals to the window, whether made through on()
        // or directly.
        QObject::disconnect(child, nullptr, this, nullptr);
        // Also cuts application-wide signals that were connected to a child, so none reaches a
        // half-destroyed widget.
        QObject::disconnect(qApp, nullptr, child, nullptr);
    }
    QObject::disconnect(qApp, nullptr, this, nullptr);
    // The splash is a window of its own (no parent), so nothing else frees it.
    delete m_splash.data();
}

// Connects any signal to a parameterless handler, so that every handler runs inside guarded.
// Signal arguments are dropped: for example, tr_vol's valueChanged(int) calls tr_volChange()
// without the new value.
template <class Sender, class Signal>
void TForm1::on(Sender *sender, Signal signal, void (TForm1::*handler)())
{
    connect(sender, signal, this, [this, handler] { guarded(this, [this, handler] { (this->*handler)(); }); });
}

// Lays the window out top to bottom: a 28 px header, the station list (the only part that
// stretches), the 178 px bottom panel and the 28 px status bar. All margins and spacing in the
// outer layout are zero, so these heights add up exactly.
void TForm1::buildLayout()
{
    setFont(segoe12px());
    setMinimumSize(885, 430);
    resize(871, 494);
    setWindowIcon(QIcon(QStringLiteral(":/logo.png")));

    auto *central = new QWidget(this);
    auto *v = new QVBoxLayout(central);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    pbHeader = new QWidget(central);
    pbHeader->setObjectName(QStringLiteral("pbHeader"));
    pbHeader->setFixedHeight(28);
    pbHeader->setFont(segoe12px());
    // The black Window colour is only painted because auto-fill is on; without it the palette
    // change would not show.
    pbHeader->setAutoFillBackground(true);
    {
        QPalette p = pbHeader->palette();
        p.setColor(QPalette::Window, Qt::black);
        pbHeader->setPalette(p);
    }
    // Mouse tracking delivers move events with no button held. They reach headerEvent through the
    // event filter installed at the end of this method.
    pbHeader->setMouseTracking(true);
    v->addWidget(pbHeader);

    // A flat, single-selection list whose 24 x 24 icon size matches the favicons the loader puts
    // on its rows. Uniform row heights let the view skip measuring each row, which helps with long
    // lists.
    lv_List = new QTreeWidget(central);
    lv_List->setObjectName(QStringLiteral("lv_List"));
    lv_List->setHeaderHidden(true);
    lv_List->setRootIsDecorated(false);
    lv_List->setUniformRowHeights(true);
    lv_List->setIconSize(QSize(24, 24));
    lv_List->setSelectionMode(QAbstractItemView::SingleSelection);
    lv_List->setAllColumnsShowFocus(true);
    v->addWidget(lv_List, 1);

    // Bottom panel: station name and search on the left, transport and timer in
    // the middle, volume and logo on the right.
    pnl_bottom = new QWidget(central);
    pnl_bottom->setObjectName(QStringLiteral("pnl_bottom"));
    pnl_bottom->setFixedHeight(178);
    auto *bottom = new QHBoxLayout(pnl_bottom);
    bottom->setContentsMargins(6, 4, 4, 4);
    bottom->setSpacing(8);

    auto *left = new QVBoxLayout;
    left->setSpacing(4);
    Panel2 = new QFrame(pnl_bottom);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::StyledPanel);
    auto *p2 = new QHBoxLayout(Panel2);
    p2->setContentsMargins(2, 2, 2, 2);
    lbl_StationName = new QLabel(Panel2);
    lbl_StationName->setObjectName(QStringLiteral("lbl_StationName"));
    lbl_StationName->setFixedSize(385, 26);
    lbl_StationName->setAlignment(Qt::AlignCenter);
    lbl_StationName->setStyleSheet(QStringLiteral("color: blue;"));
    // Station names come from the directory, a favourite or the settings file:
    // never let a label read them as markup.
    lbl_StationName->setTextFormat(Qt::PlainText);
    p2->addWidget(lbl_StationName);
    left->addWidget(Panel2);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    // Right-aligned captions in grid column 0; each row's fields and clear button go in column 1.
    auto addLabel = [&](const QString &text, int row) {
        auto *l = new QLabel(text, pnl_bottom);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(l, row, 0);
    };
    addLabel(QStringLiteral("Land"), 0);
    auto *countryRow = new QHBoxLayout;
    ed_Country = new QLineEdit(pnl_bottom);
    ed_Country->setObjectName(QStringLiteral("ed_Country"));
    ed_Country->setFixedWidth(47);
    // Upper-cases the country code as it is typed. textEdited fires only on user edits, not on
    // setText, so this handler does not call itself. setText moves the cursor to the end, so the
    // old position is put back; with "de|x" the cursor stays after "DE".
    connect(ed_Country, &QLineEdit::textEdited, ed_Country, [this](const QString &t) {
        const int pos = ed_Country->cursorPosition();
        ed_Country->setText(t.toUpper());
        ed_Country->setCursorPosition(pos);
    });
    ComboBox1 = new QComboBox(pnl_bottom);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setFixedWidth(206);
    SpeedButton1 = clearButton(pnl_bottom, QStringLiteral("SpeedButton1"));
    countryRow->addWidget(ed_Country);
    countryRow->addWidget(ComboBox1);
    countryRow->addWidget(SpeedButton1);
    countryRow->addStretch();
    grid->addLayout(countryRow, 0, 1);

    addLabel(QStringLiteral("Genre"), 1);
    auto *genreRow = new QHBoxLayout;
    ed_genre = new QLineEdit(pnl_bottom);
    ed_genre->setObjectName(QStringLiteral("ed_genre"));
    SpeedButton2 = clearButton(pnl_bottom, QStringLiteral("SpeedButton2"));
    genreRow->addWidget(ed_genre);
    genreRow->addWidget(SpeedButton2);
    grid->addLayout(genreRow, 1, 1);

    addLabel(QStringLiteral("Sender"), 2);
    auto *nameRow = new QHBoxLayout;
    ed_Sendername = new QLineEdit(pnl_bottom);
    ed_Sendername->setObjectName(QStringLiteral("ed_Sendername"));
    SpeedButton3 = clearButton(pnl_bottom, QStringLiteral("SpeedButton3"));
    nameRow->addWidget(ed_Sendername);
    nameRow->addWidget(SpeedButton3);
    grid->addLayout(nameRow, 2, 1);
    left->addLayout(grid);

    auto *buttons = new QHBoxLayout;
    btnSearch = new QPushButton(QStringLiteral("Suchen"), pnl_bottom);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btn_LineIndex = new QPushButton(QStringLiteral("zum akt. Sender"), pnl_bottom);
    btn_LineIndex->setObjectName(QStringLiteral("btn_LineIndex"));
    btn_favorite = new QPushButton(QStringLiteral("Favorite"), pnl_bottom);
    btn_favorite->setObjectName(QStringLiteral("btn_favorite"));
    // Off at start; nothing here turns it on.
    btn_favorite->setEnabled(false);
    buttons->addWidget(btnSearch);
    buttons->addWidget(btn_LineIndex);
    buttons->addWidget(btn_favorite);
    buttons->addStretch();
    left->addLayout(buttons);
    left->addStretch();
    bottom->addLayout(left, 3);

    auto *middle = new QVBoxLayout;
    Panel1 = new QFrame(pnl_bottom);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::StyledPanel);
    auto *p1 = new QHBoxLayout(Panel1);
    p1->setContentsMargins(4, 2, 4, 2);
    // The transport buttons, drawn from the compiled-in resources.
    spdbtn_play =
        pictureButton(Panel1, QStringLiteral("spdbtn_play"), QStringLiteral(":/play.png"), QStringLiteral("Play"));
    spdbtn_pause =
        pictureButton(Panel1, QStringLiteral("spdbtn_pause"), QStringLiteral(":/pause.png"), QStringLiteral("Pause"));
    spdbtn_stop =
        pictureButton(Panel1, QStringLiteral("spdbtn_stop"), QStringLiteral(":/stop.png"), QStringLiteral("Stop"));
    btnAufnahme_black = pictureButton(Panel1, QStringLiteral("btnAufnahme_black"), QStringLiteral(":/record_black.png"),
                                      QStringLiteral("Aufnahme"));
    btnAufnahme_red = pictureButton(Panel1, QStringLiteral("btnAufnahme_red"), QStringLiteral(":/record_red.png"),
                                    QStringLiteral("Aufnahme"));
    p1->addWidget(spdbtn_play);
    p1->addWidget(spdbtn_pause);
    p1->addWidget(spdbtn_stop);
    p1->addSpacing(12);
    // The red button takes the black one's place in the row: only one of the
    // two is visible, so the layout puts whichever is shown in the same spot,
    // also after a resize.
    p1->addWidget(btnAufnahme_black);
    p1->addWidget(btnAufnahme_red);
    // The hidden red button keeps no space in the row, so black and red share one slot.
    btnAufnahme_red->hide();
    p1->addStretch();
    middle->addWidget(Panel1);

    pnl_timer = new QFrame(pnl_bottom);
    pnl_timer->setObjectName(QStringLiteral("pnl_timer"));
    pnl_timer->setFrameShape(QFrame::StyledPanel);
    auto *t = new QGridLayout(pnl_timer);
    t->setContentsMargins(4, 2, 4, 2);
    t->setVerticalSpacing(2);
    chk_RecordTimer = new QCheckBox(QStringLiteral("Record-Timer "), pnl_timer);
    chk_RecordTimer->setObjectName(QStringLiteral("chk_RecordTimer"));
    lbl_time = new QLabel(pnl_timer);
    lbl_time->setObjectName(QStringLiteral("lbl_time"));
    lbl_time->setTextFormat(Qt::PlainText);
    tp_start = new QTimeEdit(pnl_timer);
    tp_start->setObjectName(QStringLiteral("tp_start"));
    tp_start->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    tp_stop = new QTimeEdit(pnl_timer);
    tp_stop->setObjectName(QStringLiteral("tp_stop"));
    tp_stop->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    ComboBox2 = new QComboBox(pnl_timer);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->addItems(
        {QStringLiteral("Herunterfahren"), QStringLiteral("Standby Modus"), QStringLiteral("Aufnahme beenden")});
    // Index 2 picks "Aufnahme beenden" as the default end action, the one of the three that
    // neither shuts down nor suspends.
    ComboBox2->setCurrentIndex(2);
    t->addWidget(chk_RecordTimer, 0, 0, 1, 2);
    t->addWidget(lbl_time, 0, 2, Qt::AlignRight);
    t->addWidget(new QLabel(QStringLiteral("Start"), pnl_timer), 1, 0);
    t->addWidget(tp_start, 1, 1);
    t->addWidget(new QLabel(QStringLiteral("Stop"), pnl_timer), 2, 0);
    t->addWidget(tp_stop, 2, 1);
    t->addWidget(new QLabel(QStringLiteral("Bei Ende:"), pnl_timer), 3, 0);
    t->addWidget(ComboBox2, 3, 1, 1, 2);
    middle->addWidget(pnl_timer);
    bottom->addLayout(middle, 2);

    // Volume runs from 0 to 100 and starts at 10. The inverted controls make the wheel and arrow
    // keys follow the inverted picture.
    tr_vol = new QSlider(Qt::Vertical, pnl_bottom);
    tr_vol->setObjectName(QStringLiteral("tr_vol"));
    tr_vol->setRange(0, 100);
    // Like a classic vertical track bar: position 0 (loudest) at the top.
    tr_vol->setInvertedAppearance(true);
    tr_vol->setInvertedControls(true);
    tr_vol->setValue(10);
    tr_vol->setToolTip(QStringLiteral("Lautstärke"));
    bottom->addWidget(tr_vol);

    // 168 px fits the bottom panel: 178 high minus the 4 px top and bottom margins leaves 170.
    // Scaled contents stretches any logo to the full square.
    imgStationLogo = new QLabel(pnl_bottom);
    imgStationLogo->setObjectName(QStringLiteral("imgStationLogo"));
    imgStationLogo->setFixedSize(168, 168);
    imgStationLogo->setAlignment(Qt::AlignCenter);
    imgStationLogo->setScaledContents(true);
    bottom->addWidget(imgStationLogo, 0, Qt::AlignBottom | Qt::AlignRight);

    // Img1 and img_267 are parented to the bottom panel but put in no layout, and both start
    // hidden.
    Img1 = new QLabel(pnl_bottom);
    Img1->setObjectName(QStringLiteral("Img1"));
    Img1->setPixmap(QPixmap(QStringLiteral(":/globe.png")));
    Img1->setScaledContents(true);
    Img1->hide();
    img_267 = new QLabel(pnl_bottom);
    img_267->setObjectName(QStringLiteral("img_267"));
    img_267->setScaledContents(true);
    img_267->hide();
    v->addWidget(pnl_bottom);

    // Status bar: four fixed panels 10, 150, 600 and 200 pixels wide.
    sBar = new QFrame(central);
    sBar->setObjectName(QStringLiteral("sBar"));
    sBar->setFixedHeight(28);
    sBar->setFont(tahomaPx(16));
    auto *sb = new QHBoxLayout(sBar);
    sb->setContentsMargins(0, 0, 0, 0);
    sb->setSpacing(2);
    // Panel 2 (600 px, "Titel") is the one the favicon refresh blanks and covers with pbIcons.
    // setPanelText and panelText address the panels by these indices 0 to 3.
    const int widths[4] = {10, 150, 600, 200};
    const QString texts[4] = {QString(), QStringLiteral("Qualität:"), QStringLiteral("Titel"), QString()};
    for (int i = 0; i < 4; ++i) {
        m_panels[i] = new QLabel(texts[i], sBar);
        m_panels[i]->setObjectName(QStringLiteral("sBarPanel%1").arg(i));
        // Titles from the stream, names and error texts: plain text only.
        m_panels[i]->setTextFormat(Qt::PlainText);
        m_panels[i]->setFixedWidth(widths[i]);
        m_panels[i]->setFrameShape(QFrame::StyledPanel);
        // Clicks pass through the panels to sBar itself, whose event filter hands them to
        // statusBarEvent.
        m_panels[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
        sb->addWidget(m_panels[i]);
    }
    sb->addStretch();
    // pbIcons is a direct child of the window and sits in no layout, so it can be placed over
    // status panel 2 by hand; it stays hidden until the refresh shows it.
    pbIcons = new QProgressBar(this);
    pbIcons->setObjectName(QStringLiteral("pbIcons"));
    pbIcons->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: #2fa043; }"));
    pbIcons->hide();
    v->addWidget(sBar);
    setCentralWidget(central);

    // This must be the first image added, because the loader treats index 0 of il_stations as the
    // default station icon.
    il_stations.add(QPixmap(QStringLiteral(":/default_station.png")));

    // None of the timers starts here. TimerMeta ticks each second, and the two favicon timers are
    // run and put to sleep by the loader.
    TimerMeta = new QTimer(this);
    TimerMeta->setObjectName(QStringLiteral("TimerMeta"));
    TimerMeta->setInterval(1000);
    ApplyFaviconsTimer = new QTimer(this);
    ApplyFaviconsTimer->setObjectName(QStringLiteral("ApplyFaviconsTimer"));
    ApplyFaviconsTimer->setInterval(200);
    TimerLazyIcons = new QTimer(this);
    TimerLazyIcons->setObjectName(QStringLiteral("TimerLazyIcons"));
    TimerLazyIcons->setInterval(2000);
    TimerScrollStop = new QTimer(this);
    TimerScrollStop->setObjectName(QStringLiteral("TimerScrollStop"));
    TimerScrollStop->setInterval(300);
    // TimerScrollStop is single-shot: it fires once, 300 ms after it was last started.
    TimerScrollStop->setSingleShot(true);

    TrayIcon1 = new QSystemTrayIcon(QIcon(QStringLiteral(":/logo.png")), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(QStringLiteral("Q_Tavora"));
    pm_tray = new QMenu(this);
    pm_tray->setObjectName(QStringLiteral("pm_tray"));
    mi_show = pm_tray->addAction(QStringLiteral("show"));
    mi_show->setObjectName(QStringLiteral("mi_show"));
    mi_exit = pm_tray->addAction(QStringLiteral("Programm beenden"));
    mi_exit->setObjectName(QStringLiteral("mi_exit"));
    TrayIcon1->setContextMenu(pm_tray);
    // The tray icon stays hidden until the window is sent to the tray.
    TrayIcon1->hide();

    // These filters send header, list, viewport, status bar, search field and time picker events
    // to eventFilter. They are installed before the station list exists, which is why eventFilter
    // checks m_stationList.
    pbHeader->installEventFilter(this);
    lv_List->installEventFilter(this);
    lv_List->viewport()->installEventFilter(this);
    sBar->installEventFilter(this);
    for (QLineEdit *e : {ed_Country, ed_genre, ed_Sendername})
        e->installEventFilter(this);
    for (QTimeEdit *picker : {tp_start, tp_stop})
        picker->installEventFilter(this);
}

// Only creates the menus and stores their actions in members; connectHandlers wires them.
void TForm1::buildMenus()
{
    QMenuBar *bar = menuBar();
    menDaten = bar->addMenu(QStringLiteral("Daten"));
    zumAufnahmeverzeichnis1 = menDaten->addAction(QStringLiteral("zum Aufnahmeverzeichnis"));
    menDaten->addSeparator();
    FavoritenExportieren1 = menDaten->addAction(QStringLiteral("Favoriten exportieren..."));
    FavoritenImportieren1 = menDaten->addAction(QStringLiteral("Favoriten importieren..."));
    menDaten->addSeparator();
    Beenden1 = menDaten->addAction(QStringLiteral("Beenden"));
    menBearbeiten = bar->addMenu(QStringLiteral("Bearbeiten"));
    men_settings = menBearbeiten->addAction(QStringLiteral("Einstellungen"));
    Favoritenverwalten1 = menBearbeiten->addAction(QStringLiteral("Favoriten verwalten"));
    menBearbeiten->addSeparator();
    Iconcachereorganisieren1 = menBearbeiten->addAction(QStringLiteral("Sender-Logos aktualisieren"));
    IconCachelschen1 = menBearbeiten->addAction(QStringLiteral("IconCache löschen"));
    menAnsicht = bar->addMenu(QStringLiteral("Ansicht"));
    Standardansicht1 = menAnsicht->addAction(QStringLiteral("Standardansicht"));
    AlsTaskleistenSymbol1 = menAnsicht->addAction(QStringLiteral("Als Taskleisten-Symbol"));
}

void TForm1::connectHandlers()
{
    on(btnSearch, &QPushButton::clicked, &TForm1::btnSearchClick);
    on(btn_LineIndex, &QPushButton::clicked, &TForm1::btn_LineIndexClick);
    on(btn_favorite, &QPushButton::clicked, &TForm1::btn_favoriteClick);
    on(SpeedButton1, &QToolButton::clicked, &TForm1::SpeedButton1Click);
    on(SpeedButton2, &QToolButton::clicked, &TForm1::SpeedButton2Click);
    on(SpeedButton3, &QToolButton::clicked, &TForm1::SpeedButton3Click);
    // activated fires only when the user picks an entry, not when code sets the current index.
    on(ComboBox1, &QComboBox::activated, &TForm1::ComboBox1Select);
    on(spdbtn_play, &QToolButton::clicked, &TForm1::spdbtn_playClick);
    on(spdbtn_pause, &QToolButton::clicked, &TForm1::spdbtn_pauseClick);
    on(spdbtn_stop, &QToolButton::clicked, &TForm1::spdbtn_stopClick);
    on(btnAufnahme_black, &QToolButton::clicked, &TForm1::btnAufnahme_blackClick);
    on(btnAufnahme_red, &QToolButton::clicked, &TForm1::btnAufnahme_redClick);
    // clicked, unlike toggled, is not emitted by setChecked, so code that sets the box does not
    // run the handler.
    on(chk_RecordTimer, &QCheckBox::clicked, &TForm1::chk_RecordTimerClick);
    // Entering a time picker is seen in eventFilter: only the user's own
    // entry (click or Tab) counts, not the focus coming back with the window.
    on(tr_vol, &QSlider::valueChanged, &TForm1::tr_volChange);
    on(lv_List, &QTreeWidget::itemClicked, &TForm1::lv_ListClick);
    on(lv_List, &QTreeWidget::itemDoubleClicked, &TForm1::lv_ListDblClick);
    on(TimerMeta, &QTimer::timeout, &TForm1::TimerMetaTimer);
    on(ApplyFaviconsTimer, &QTimer::timeout, &TForm1::ApplyFaviconsTimerTimer);
    on(TimerLazyIcons, &QTimer::timeout, &TForm1::TimerLazyIconsTimer);
    on(TimerScrollStop, &QTimer::timeout, &TForm1::TimerScrollStopTimer);
    on(zumAufnahmeverzeichnis1, &QAction::triggered, &TForm1::zumAufnahmeverzeichnis1Click);
    on(FavoritenExportieren1, &QAction::triggered, &TForm1::FavoritenExportieren1Click);
    on(FavoritenImportieren1, &QAction::triggered, &TForm1::FavoritenImportieren1Click);
    on(Beenden1, &QAction::triggered, &TForm1::Beenden1Click);
    on(men_settings, &QAction::triggered, &TForm1::men_settingsClick);
    on(Favoritenverwalten1, &QAction::triggered, &TForm1::Favoritenverwalten1Click);
    on(Iconcachereorganisieren1, &QAction::triggered, &TForm1::Iconcachereorganisieren1Click);
    on(IconCachelschen1, &QAction::triggered, &TForm1::IconCachelschen1Click);
    on(Standardansicht1, &QAction::triggered, &TForm1::Standardansicht1Click);
    on(AlsTaskleistenSymbol1, &QAction::triggered, &TForm1::AlsTaskleistenSymbol1Click);
    on(mi_show, &QAction::triggered, &TForm1::mi_showClick);
    on(mi_exit, &QAction::triggered, &TForm1::mi_exitClick);
    // This is the one connection that needs the signal's argument, so it cannot go through on().
    // Only a single click or a double click opens the window; a context click is left to the tray
    // menu.
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
            guarded(this, [this] { TrayIcon1Click(); });
    });
}

void TForm1::setPanelText(int index, const QString &text)
{
    // An index outside 0 to 3 is ignored without a message.
    if (index >= 0 && index < 4)
        m_panels[index]->setText(text);
}

QString TForm1::panelText(int index) const
{
    // An index outside 0 to 3 reads as an empty string.
    return index >= 0 && index < 4 ? m_panels[index]->text() : QString();
}

// Gives each filtered event to the station list or the recorder. Returning true stops the event.
// Events that arrive before createStationList has run fall through to the base class.
bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    bool handled = false;
    // If a handler throws, handled keeps false and the event goes on to its widget.
    guarded(this, [&] {
        if (!m_stationList)
            return; // still being built
        // makeRecorder runs before createStationList in the constructor, so m_recorder is set here
        // once m_stationList is.
        if (watched == pbHeader)
            handled = m_stationList->headerEvent(event);
        else if (watched == sBar)
            handled = m_stationList->statusBarEvent(event);
        else if (watched == lv_List || watched == lv_List->viewport())
            handled = m_stationList->listEvent(watched, event);
        else if (watched == ed_Country || watched == ed_genre || watched == ed_Sendername)
            handled = m_stationList->searchFieldEvent(watched, event);
        else if ((watched == tp_start || watched == tp_stop) && event->type() == QEvent::FocusIn)
            m_recorder->timePickerFocusIn(static_cast<QTimeEdit *>(watched),
                                          static_cast<QFocusEvent *>(event)->reason());
    });
    // The time picker branch never sets handled, so the focus-in still reaches the picker itself.
    return handled || QMainWindow::eventFilter(watched, event);
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The one-second tick may have gone to sleep while the window was hidden.
    if (FMetaAsleep && !FShuttingDown && !TimerMeta->isActive())
        TimerMeta->start();
    // Cleared even when the timer was already running, so a later hide starts from a clean flag.
    FMetaAsleep = false;
    // Spontaneous shows come from the window system, such as a restore from minimised. FormShow
    // runs only for shows the program asks for.
    if (!event->spontaneous())
        guarded(this, [this] { FormShow(); });
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Starts as true: if FormCloseQuery throws, the guard keeps the default and the window closes.
    bool allow = true;
    guarded(this, [&] { allow = FormCloseQuery(); });
    if (allow)
        event->accept();
    else
        event->ignore();
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    // The base class runs first, so FormResize sees the new geometry.
    QMainWindow::resizeEvent(event);
    guarded(this, [this] { FormResize(); });
}

void TForm1::changeEvent(QEvent *event)
{
    // The base handler runs before FormResize, so the new window state is already in place.
    QMainWindow::changeEvent(event);
    // A change of the window state counts as a resize: minimising sends the
    // window to the tray.
    if (event->type() == QEvent::WindowStateChange)
        guarded(this, [this] { FormResize(); });
}

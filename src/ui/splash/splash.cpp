/*
 * Builds the rounded, frameless splash window with a logo, a title and a progress line, and keeps
 * the single instance in the global frm_splash. SetInfo and showPainted force painting while
 * start-up still holds the GUI thread. waitWithoutUserInput runs a local event loop with user
 * input held back until a condition holds or a time limit passes. CloseSplash clears the global
 * before hiding the window and scheduling its deletion.
 */
#include "splash/splash.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

Tfrm_splash *frm_splash = nullptr;

Tfrm_splash::Tfrm_splash(QWidget *parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frm_splash"));
    setFixedSize(500, 150);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(240, 240, 240));
    setPalette(pal);

    // Rounded rectangle over the whole window, corner ellipses 100 x 100.
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 500, 150), 50, 50);
    // setMask takes a region, so the rounded path is turned into a polygon that approximates its
    // curves.
    setMask(QRegion(path.toFillPolygon().toPolygon()));

    pnl_crad = new QWidget(this);
    pnl_crad->setObjectName(QStringLiteral("pnl_crad"));
    pnl_crad->setGeometry(0, 0, 500, 150);

    ImgLogo = new QLabel(pnl_crad);
    ImgLogo->setObjectName(QStringLiteral("ImgLogo"));
    ImgLogo->setGeometry(56, 20, 105, 105);
    ImgLogo->setScaledContents(true);
    ImgLogo->setPixmap(QPixmap(QStringLiteral(":/logo.png")));

    lblTitle = new QLabel(QStringLiteral("q-tavora"), pnl_crad);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont tf(QStringLiteral("Tahoma"), 14);
    tf.setBold(true);
    lblTitle->setFont(tf);
    lblTitle->setStyleSheet(QStringLiteral("color: black;"));
    lblTitle->setAlignment(Qt::AlignCenter);
    lblTitle->setGeometry(85, 37, 391, 32);

    lblInfo = new QLabel(QStringLiteral("Programm wird gestartet..."), pnl_crad);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    QFont inf(QStringLiteral("Tahoma"));
    inf.setPixelSize(16);
    lblInfo->setFont(inf);
    lblInfo->setStyleSheet(QStringLiteral("color: black;"));
    lblInfo->setAlignment(Qt::AlignCenter);
    lblInfo->setGeometry(85, 85, 391, 22);

    // Centred in the primary screen's available area. Without a screen the window keeps its
    // default position.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect r = screen->availableGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
}

Tfrm_splash::~Tfrm_splash()
{
    // Clears the global only when it still names this window, so deleting any other splash leaves
    // it alone.
    if (frm_splash == this)
        frm_splash = nullptr;
}

std::function<void(const QString &)> &Tfrm_splash::infoObserver()
{
    // A function-local static: one observer for the whole program, made on first use.
    static std::function<void(const QString &)> observer;
    return observer;
}

void Tfrm_splash::SetInfo(const QString &s)
{
    if (infoObserver())
        infoObserver()(s);
    lblInfo->setText(s);
    repaint();
    QCoreApplication::processEvents();
}

void Tfrm_splash::showPainted(int limitMs)
{
    show();
    waitWithoutUserInput([this] { return windowHandle() && windowHandle()->isExposed(); }, limitMs);
    repaint();
}

void waitWithoutUserInput(const std::function<bool()> &done, int limitMs)
{
    // Returns at once, without an event loop, when done() already holds.
    if (done())
        return;
    QEventLoop loop;
    QTimer poll;
    // done() has no signal, so it is polled every 5 ms.
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    if (limitMs >= 0)
        limit.start(limitMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void CloseSplash()
{
    Tfrm_splash *s = frm_splash;
    // Cleared before hiding, so a second call finds null and does nothing. deleteLater leaves the
    // deletion to the event loop.
    frm_splash = nullptr;
    if (s) {
        s->hide();
        s->deleteLater();
    }
}

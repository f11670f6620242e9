#pragma once
// The splash window shown while the main window is created. It stays until the
// first search result fills the list, which hides and releases it.

#include <QWidget>

#include <functional>

class QLabel;

class Tfrm_splash : public QWidget
{
    Q_OBJECT

public:
    explicit Tfrm_splash(QWidget *parent = nullptr);
    ~Tfrm_splash() override;

    // Shows S at once and lets the GUI handle pending events before returning.
    void SetInfo(const QString &s);

    // Shows the window and paints it once the window system has mapped it
    // (on X11 that waits for the window manager); waits at most limitMs for
    // the mapping. Painting an unmapped window shows nothing.
    void showPainted(int limitMs = 500);

    // Tests watch the progress texts through this; empty in the program.
    static std::function<void(const QString &)> &infoObserver();

    QWidget *pnl_crad = nullptr;
    QLabel *lblInfo = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *ImgLogo = nullptr;
};

// The one splash window, or null once the first search result has closed it.
extern Tfrm_splash *frm_splash;

// Hides and releases the splash window (no-op when there is none).
void CloseSplash();

// Start-up blocks the GUI thread on purpose in places (the splash pause, the
// first mirror-list fetch). This runs the event loop meanwhile with user input
// held back, so the windows already shown stay exposed and painted but no
// click or key reaches a half-made window. Returns when done() holds or after
// limitMs (negative: no limit).
void waitWithoutUserInput(const std::function<bool()> &done, int limitMs);

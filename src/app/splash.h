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

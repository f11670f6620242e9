// Placeholder: these operations do nothing yet.

#include "mainwindow/form1.h"

void TForm1::SetupStationList()
{
}

void TForm1::ClearStationList()
{
}

void TForm1::lv_ListClick()
{
}

void TForm1::JumpToCurrentStation()
{
}

void TForm1::btn_LineIndexClick()
{
}

void TForm1::TimerScrollStopTimer()
{
}

// Returns false for every watched object and event, and Q_UNUSED only quiets unused-parameter
// warnings.
bool TForm1::listEvent(QObject *watched, QEvent *event)
{
    Q_UNUSED(watched);
    Q_UNUSED(event);
    return false;
}

// Behaves like listEvent: false for any object and event.
bool TForm1::searchFieldEvent(QObject *watched, QEvent *event)
{
    Q_UNUSED(watched);
    Q_UNUSED(event);
    return false;
}

// Placeholder: these operations do nothing yet.

#include "mainwindow/form1.h"

void TForm1::SetupHeaderHook()
{
}

bool TForm1::headerEvent(QEvent *event)
{
    Q_UNUSED(event);
    return false;
}

bool TForm1::statusBarEvent(QEvent *event)
{
    Q_UNUSED(event);
    return false;
}

void TForm1::UpdateHeaderOnHScrollChange()
{
}

// Placeholder: these operations do nothing yet.

#include "mainwindow/form1.h"

void TForm1::RecordTimerStep()
{
}

void TForm1::tp_stopEnter()
{
}

void TForm1::chk_RecordTimerClick()
{
}

// Placeholder: these operations do nothing yet.

#include "mainwindow/form1.h"

// The body is empty, so calling it before or after saveFormSize changes nothing.
void TForm1::loadFormSize()
{
}

void TForm1::saveFormSize()
{
}

void TForm1::ForceShutdown()
{
}

void TForm1::FormResize()
{
}

void TForm1::PositionProgressBar()
{
}

void TForm1::Standardansicht1Click()
{
}

void TForm1::Beenden1Click()
{
}

void TForm1::mi_exitClick()
{
}

void TForm1::AlsTaskleistenSymbol1Click()
{
}

void TForm1::TrayIcon1Click()
{
}

void TForm1::mi_showClick()
{
}

// Answers true on every call, with nothing checked first.
bool TForm1::FormCloseQuery()
{
    return true;
}

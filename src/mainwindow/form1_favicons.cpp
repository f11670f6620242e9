// Placeholder: these operations do nothing yet.

#include "mainwindow/form1.h"

void TForm1::CreateIconCache()
{
}

void TForm1::LoadVisibleFavicons()
{
}

void TForm1::ApplyFaviconsTimerTimer()
{
}

void TForm1::TimerLazyIconsTimer()
{
}

void TForm1::ClearFaviconQueue()
{
}

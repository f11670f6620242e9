// Placeholder: these operations do nothing yet.

#include "mainwindow/form1.h"

void TForm1::Iconcachereorganisieren1Click()
{
}

void TForm1::IconCachelschen1Click()
{
}

// Placeholder: these operations do nothing yet.

#include "mainwindow/form1.h"

void TForm1::men_settingsClick()
{
}

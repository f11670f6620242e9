// Placeholder: these operations do nothing yet.

#include "mainwindow/form1.h"

void TForm1::btn_favoriteClick()
{
}

void TForm1::Favoritenverwalten1Click()
{
}

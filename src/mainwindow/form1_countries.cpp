// Placeholder: these operations do nothing yet.

#include "mainwindow/form1.h"

void TForm1::LoadCountriesFromFile(const QString &fileName)
{
    Q_UNUSED(fileName);
}

void TForm1::ComboBox1Select()
{
}

void TForm1::SpeedButton1Click()
{
}

void TForm1::SpeedButton2Click()
{
}

void TForm1::SpeedButton3Click()
{
}

// Placeholder: these operations do nothing yet.

#include "mainwindow/form1.h"

void TForm1::RequestStationLogo(const QString &uuid)
{
    Q_UNUSED(uuid);
}

void TForm1::SetDefaultStationLogo()
{
}

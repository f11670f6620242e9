// Placeholder: these operations do nothing yet.

#include "mainwindow/form1.h"

QStringList TForm1::FetchServerBasesSafe()
{
    return {};
}

void TForm1::btnSearchClick()
{
}

QString TForm1::GetTermByUUID(const QString &uuid, const QString &term)
{
    Q_UNUSED(uuid);
    Q_UNUSED(term);
    return {};
}

// Saving the selected station as a favourite and opening the favourites
// window. Both go through a favourites window object, which owns the database
// connection for its lifetime.

#include "mainwindow/form1.h"

#include "favourites/u_favos.h"
#include "mainwindow/station_row.h"

#include <QMessageBox>
#include <QTreeWidget>

void TForm1::btn_favoriteClick()
{
    AddFavoriteFromSelected();
    lv_List->setFocus();
}

void TForm1::Favoritenverwalten1Click()
{
    TFavosContext ctx;
    ctx.settingsDir = m_paths.iniPath;
    ctx.play = [this](const TFavData &fav) { PlayFavoriteFromData(fav); };
    ctx.caFile = m_env.caFile;
    ctx.log = logFn();
    Tfrm_favos::Execute(this, std::move(ctx));
}

void TForm1::AddFavoriteFromSelected()
{
    const QList<QTreeWidgetItem *> selected = lv_List->selectedItems();
    if (selected.isEmpty())
        return;
    const QTreeWidgetItem *row = selected.first();
    const QString uuid = StationRow::uuid(row);
    if (uuid.isEmpty()) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Keine UUID vorhanden - Favorit kann nicht gespeichert werden."),
                             QMessageBox::Ok);
        return;
    }
    bool ok = false;
    int bitrate = StationRow::subItem(row, 3).toInt(&ok);
    if (!ok)
        bitrate = 0;
    {
        // A hidden window: its creation opens the database, its destruction
        // closes it and writes the window geometry, also when saving fails.
        TFavosContext ctx;
        ctx.settingsDir = m_paths.iniPath;
        ctx.caFile = m_env.caFile;
        ctx.log = logFn();
        Tfrm_favos frm(this, std::move(ctx));
        frm.FavUpsert(uuid, row->text(0), StationRow::subItem(row, 0), StationRow::subItem(row, 1),
                      StationRow::subItem(row, 2), bitrate, StationRow::subItem(row, 4), StationRow::subItem(row, 5));
    }
    QMessageBox::information(this, windowTitle(), QStringLiteral("Favorit gespeichert."), QMessageBox::Ok);
}

// Placeholder: these operations do nothing yet.

#include "mainwindow/form1.h"

void TForm1::InitMixer()
{
}

void TForm1::lv_ListDblClick()
{
}

void TForm1::spdbtn_playClick()
{
}

void TForm1::spdbtn_pauseClick()
{
}

void TForm1::spdbtn_stopClick()
{
}

void TForm1::tr_volChange()
{
}

// Both arguments are ignored, so any uuid and either autoplay value lead to the same empty call.
void TForm1::PlayLastSender(const QString &uuid, bool autoplay)
{
    Q_UNUSED(uuid);
    Q_UNUSED(autoplay);
}

void TForm1::PlayFavoriteFromData(const TFavData &fav)
{
    Q_UNUSED(fav);
}

void TForm1::FreeAudio()
{
}

// Returns at once on every call.
void TForm1::TimerMetaTimer()
{
}

// Placeholder until the audio library lands.

#include "mainwindow/form1.h"

void TForm1::InitAudio()
{
}

// Placeholder: these operations do nothing yet.

#include "mainwindow/form1.h"

void TForm1::btnAufnahme_blackClick()
{
}

void TForm1::btnAufnahme_redClick()
{
}

void TForm1::StartRecording()
{
}

void TForm1::StopRecording()
{
}

void TForm1::zumAufnahmeverzeichnis1Click()
{
}

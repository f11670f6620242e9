/*
 * Turns a volume bar position into a gain and an open error code into status text.
 */
#include "player/playback_rules.h"

#include "audio/bass.h"

#include <cmath>

float volumeFromPosition(int position, int maximum)
{
    if (maximum <= 0)
        return 0.0f;
    const double x = 1.0 - double(position) / double(maximum);
    if (x <= 0.0)
        return 0.0f;
    // x = 0.5 gives -27.5 dB, a gain of 10^(-1.375), about 0.042.
    const double dB = 55.0 * x - 55.0;
    return float(std::pow(10.0, dB / 20.0));
}

QString openFailureText(int errorCode)
{
    if (errorCode == BASS_ERROR_FORMAT)
        return QStringLiteral("Stream kann nicht wiedergegeben werden (Format wird nicht unterstützt).");
    return QStringLiteral("Stream konnte nicht geöffnet werden. (BASS Error %1)").arg(errorCode);
}

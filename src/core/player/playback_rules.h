#pragma once
// Small rules of the player that need no window: the volume bar's curve and
// the texts for a station that could not be opened. Pure; any thread.

#include <QString>

// The volume for a position of the vertical volume bar (0 at the top is
// loudest): x = 1 - position / maximum, dB = 55 x - 55, silence at x <= 0.
// Positions 0, 10, 50 and 100 of 100 give 1.0, 0.531, 0.0422 and 0.
float volumeFromPosition(int position, int maximum);

// Status panel 2 after a failed open: its own text for an undecodable format
// (BASS_ERROR_FORMAT), else the library's error code in brackets.
QString openFailureText(int errorCode);

#pragma once
// The mixer: one stream that sounds at the output and takes its audio from a
// plugged decoding stream (resampled to the mixer's rate, down-mixed to its
// channels). Called from the GUI thread like the rest of the interface.

#include "audio/bass.h"

// BASS_Mixer_StreamCreate flags.
constexpr DWORD BASS_MIXER_END = 0x10000;     // end when every source has ended
constexpr DWORD BASS_MIXER_NONSTOP = 0x20000; // keep running without sources (ours always does)
constexpr DWORD BASS_MIXER_RESUME = 0x1000;

// BASS_Mixer_StreamAddChannel flags.
constexpr DWORD BASS_MIXER_CHAN_BUFFER = 0x2000;
constexpr DWORD BASS_MIXER_CHAN_LIMIT = 0x4000;
constexpr DWORD BASS_MIXER_CHAN_MATRIX = 0x10000;
constexpr DWORD BASS_MIXER_CHAN_PAUSE = 0x20000;
constexpr DWORD BASS_MIXER_CHAN_DOWNMIX = 0x400000; // mix the source's channels down to the mixer's
constexpr DWORD BASS_MIXER_CHAN_NORAMPIN = 0x800000;

// A mixer at freq Hz with chans channels; only 44100 Hz stereo is made (other
// values: BASS_ERROR_FORMAT). 0 with BASS_ERROR_INIT before BASS_Init, and
// with BASS_ERROR_CREATE when the sound server refuses the playback stream or
// has not made it ready within about a second (a stalled server).
HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags);
// Plugs a decoding stream into the mixer. A mixer takes one source at a
// time: a second one gives BASS_ERROR_ALREADY, as does a source that is
// already plugged somewhere.
BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags);
// Unplugs a source from its mixer (BASS_ERROR_HANDLE when it is not plugged).
BOOL BASS_Mixer_ChannelRemove(DWORD handle);

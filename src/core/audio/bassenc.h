#pragma once
// The encoder: runs a command-line program and feeds it what a mixer plays,
// as 16-bit little-endian stereo 44100 Hz PCM on its standard input. Called
// from the GUI thread; the samples are written by a feeder thread of its own.

#include "audio/bass.h"

using HENCODE = DWORD;

// BASS_Encode_Start flags.
constexpr DWORD BASS_ENCODE_NOHEAD = 1; // raw PCM, no WAVE header (ours never writes one)
constexpr DWORD BASS_ENCODE_FP_8BIT = 2;
constexpr DWORD BASS_ENCODE_FP_16BIT = 4;
constexpr DWORD BASS_ENCODE_FP_24BIT = 6;
constexpr DWORD BASS_ENCODE_FP_32BIT = 8;
constexpr DWORD BASS_ENCODE_BIGEND = 16;
constexpr DWORD BASS_ENCODE_PAUSE = 32;
constexpr DWORD BASS_ENCODE_PCM = 64;
constexpr DWORD BASS_ENCODE_QUEUE = 0x200;
constexpr DWORD BASS_ENCODE_LIMIT = 0x2000;
constexpr DWORD BASS_ENCODE_AUTOFREE = 0x40000; // the encoder goes when its channel is freed
constexpr DWORD BASS_ENCODE_UNICODE = BASS_UNICODE;

// Encoder errors beyond the library's own.
constexpr int BASS_ERROR_ACM_CANCEL = 2000;
constexpr int BASS_ERROR_CAST_DENIED = 2100;
constexpr int BASS_ERROR_SERVER_CERT = 2101;

// Receives the encoded output when no program is given (not supported: pass null).
using ENCODEPROC = void(HENCODE handle, DWORD channel, const void *buffer, DWORD length, void *user);

// Starts the program of cmdline (UTF-16 with BASS_UNICODE, else UTF-8) on a
// mixer. The command line is split into arguments at blanks, double quotes
// grouping; the program is started directly, without a shell. 0 on failure:
// BASS_ERROR_HANDLE (not a mixer), BASS_ERROR_ILLPARAM (empty command line),
// BASS_ERROR_FILEOPEN (the program could not be started), BASS_ERROR_NOTAVAIL
// (a callback was passed).
HENCODE BASS_Encode_Start(DWORD handle, const void *cmdline, DWORD flags, ENCODEPROC *proc, void *user);
// With a mixer handle: ends every encoder on it; with an encoder handle: that
// one. Closes the program's input and waits (bounded) until it has exited, so
// the file it writes is complete.
BOOL BASS_Encode_Stop(DWORD handle);
// BASS_ACTIVE_PLAYING while the encoder runs, BASS_ACTIVE_STOPPED when its
// program has died or it was stopped (on a mixer: any of its encoders).
DWORD BASS_Encode_IsActive(DWORD handle);

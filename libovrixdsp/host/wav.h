#pragma once
// The WAV writer behind the effect object's recording: a 44-byte RIFF/WAVE
// header (one "fmt " chunk, one "data" chunk), every number little-endian.

#include "OvrixWav.h"

// The message of a failed write, through perror.
inline constexpr const char kWavWriteFailure[] = "Could not write to output.";

// Size of the header WriteWavHeader writes.
inline constexpr int kWavHeaderBytes = 44;

// Writes the `size` lowest bytes of `value`, least significant first, one
// byte per write call, whatever the host's byte order. A failed write is
// reported with "Could not write to output." through perror and ends the
// call; returns whether every byte went out.
bool WriteLittleEndian(int value, int fd, int size);

#pragma once
// The WAV writer behind the effect object's recording: a 44-byte RIFF/WAVE
// header (one "fmt " chunk, one "data" chunk), every number little-endian.

#include <stdint.h>
#include <sys/types.h>

#include "ovrix_export.h"

OVRIX_BEGIN_C

// What the header declares.
typedef struct wavHeaderInfo {
  uint16_t audioFormat;    // 1: PCM
  uint16_t numChannels;
  uint32_t sampleRate;     // Hz
  uint16_t bitsPerSample;
  uint32_t dataLength;     // bytes of samples behind the header
} wavHeaderInfo;

// Writes the 44 header bytes at the current position of `fd`. Returns 1, or 0
// when a number could not be written (reported through perror; the rest of
// the header is then not attempted).
OVRIX_API int WriteWavHeader(int fd, wavHeaderInfo* info);

// Patches the RIFF length (offset 4) and the data length (offset 40) from the
// file's length and returns the offset of the end of the file, or -1 when the
// file cannot be sought or written (reported through perror).
OVRIX_API off_t UpdateWavDataLength(int fd);

OVRIX_END_C

// The message of a failed write, through perror.
inline constexpr const char kWavWriteFailure[] = "Could not write to output.";

// Size of the header WriteWavHeader writes.
inline constexpr int kWavHeaderBytes = 44;

// Writes the `size` lowest bytes of `value`, least significant first, one
// byte per write call, whatever the host's byte order. A failed write is
// reported with "Could not write to output." through perror and ends the
// call; returns whether every byte went out.
bool WriteLittleEndian(int value, int fd, int size);

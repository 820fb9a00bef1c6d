#pragma once
// The WAV writer the recording uses, for callers that write their own files:
// a 44-byte RIFF/WAVE header (one "fmt " chunk, one "data" chunk), every
// number little-endian.

#include <stdint.h>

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
OVRIX_API int64_t UpdateWavDataLength(int fd);

OVRIX_END_C

// The WAV writer: header, byte writer and the length patch of a finished
// recording.

#include "host/wav.h"

#include "presets/bytes.h"

#include <stdio.h>
#include <initializer_list>
#include <unistd.h>

namespace {

// Writes a text of the header; its result is not looked at, a failing
// descriptor shows at the next number.
void writeText(int fd, const char* text, size_t length) {
  ssize_t written = write(fd, text, length);
  (void)written;
}

// Offsets of the two length fields.
constexpr off_t kRiffLengthOffset = 4;
constexpr off_t kDataLengthOffset = 40;
// What the RIFF length leaves out: the "RIFF" text and the length itself.
constexpr uint32_t kRiffPreamble = 8;

}  // namespace

bool WriteLittleEndian(int value, int fd, int size) {
  unsigned char bytes[4];
  ovrix_presets::packLittleEndian(bytes, static_cast<uint32_t>(value), 4);
  for (int i = 0; i < size; ++i) {
    // Bytes above the fourth are zero.
    const unsigned char byte = i < 4 ? bytes[i] : 0u;
    if (write(fd, &byte, 1) == -1) {
      perror(kWavWriteFailure);
      return false;
    }
  }
  return true;
}

int WriteWavHeader(int fd, wavHeaderInfo* info) {
  if (!info) return 0;
  // Byte rate and block alignment in 32-bit arithmetic, as the format takes them.
  const uint32_t bitsTimesChannels =
      static_cast<uint32_t>(info->bitsPerSample) * static_cast<uint32_t>(info->numChannels);
  const uint32_t byteRate = info->sampleRate * bitsTimesChannels / 8u;
  const uint32_t blockAlign = bitsTimesChannels / 8u;

  struct Field {
    uint32_t value;
    int size;
  };
  auto writeFields = [fd](std::initializer_list<Field> fields) {
    for (const Field& f : fields) {
      if (!WriteLittleEndian(static_cast<int>(f.value), fd, f.size)) return false;
    }
    return true;
  };

  writeText(fd, "RIFF", 4);
  if (!writeFields({{info->dataLength + 36u, 4}})) return 0;
  writeText(fd, "WAVEfmt ", 8);
  if (!writeFields({{16u, 4},
                    {info->audioFormat, 2},
                    {info->numChannels, 2},
                    {info->sampleRate, 4},
                    {byteRate, 4},
                    {blockAlign, 2},
                    {info->bitsPerSample, 2}})) {
    return 0;
  }
  writeText(fd, "data", 4);
  if (!writeFields({{info->dataLength, 4}})) return 0;
  return 1;
}

int64_t UpdateWavDataLength(int fd) {
  const off_t length = lseek(fd, 0, SEEK_END);
  if (length == -1) {
    perror(kWavWriteFailure);
    return -1;
  }
  // The fields hold 32 bits; the lengths wrap as the format's fields do.
  const uint32_t fileLength = static_cast<uint32_t>(length);
  struct Patch {
    off_t offset;
    uint32_t value;
  };
  const Patch patches[] = {
      {kRiffLengthOffset, fileLength - kRiffPreamble},
      {kDataLengthOffset, fileLength - static_cast<uint32_t>(kWavHeaderBytes)},
  };
  for (const Patch& p : patches) {
    if (lseek(fd, p.offset, SEEK_SET) == -1) {
      perror(kWavWriteFailure);
      return -1;
    }
    if (!WriteLittleEndian(static_cast<int>(p.value), fd, 4)) return -1;
  }
  return lseek(fd, 0, SEEK_END);
}

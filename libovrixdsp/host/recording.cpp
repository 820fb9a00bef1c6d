// The effect object's recording: opens the recording file, writes a header
// with zero lengths, appends processed samples and patches the lengths when
// the recording stops.

#include "host/recording.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "host/wav.h"

#ifndef OVRIX_RECORDING_PACKAGE
#error "OVRIX_RECORDING_PACKAGE names the package that receives the recording"
#endif

namespace {

constexpr const char kDefaultPath[] = "/data/data/" OVRIX_RECORDING_PACKAGE "/files/recording.wav";

// Empty: the built-in path.
std::string& pathOverride() {
  static std::string path;
  return path;
}

// The header's rate: truncated toward zero; a rate that is no number or
// negative gives 0, one beyond 32 bits the largest.
uint32_t headerRate(double sampleRate) {
  if (!(sampleRate > 0.0)) return 0;
  if (sampleRate >= 4294967296.0) return UINT32_MAX;
  return static_cast<uint32_t>(sampleRate);
}

}  // namespace

const char* OvrixRecordingPath() {
  const std::string& path = pathOverride();
  return path.empty() ? kDefaultPath : path.c_str();
}

void OvrixRecordingSetPath(const char* path) {
  if (path) {
    pathOverride() = path;
  } else {
    pathOverride().clear();
  }
}

bool OvrixRecordingStart(int* fd, double sampleRate, int channels) {
  *fd = -1;
  // The application owns the file: it is never created here, and a symbolic
  // link in its place is refused, so the recording cannot be turned onto
  // another file this process may write.
  const int opened = open(OvrixRecordingPath(), O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) {
    perror(kWavWriteFailure);
    return false;
  }
  wavHeaderInfo info;
  info.audioFormat = 1;
  info.numChannels = static_cast<uint16_t>(channels);
  info.sampleRate = headerRate(sampleRate);
  info.bitsPerSample = 16;
  info.dataLength = 0;
  if (!WriteWavHeader(opened, &info)) {
    // Reported by the writer; a file without its header is no recording.
    close(opened);
    return false;
  }
  *fd = opened;
  return true;
}

void OvrixRecordingAppend(int fd, const void* data, int bytes) {
  if (fd < 0 || bytes <= 0) return;
  ssize_t written = write(fd, data, static_cast<size_t>(bytes));
  (void)written;
}

void OvrixRecordingStop(int* fd) {
  if (*fd < 0) return;
  (void)UpdateWavDataLength(*fd);
  close(*fd);
  *fd = -1;
}

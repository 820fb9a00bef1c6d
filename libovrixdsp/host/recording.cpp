// Stand-in until the WAV writer lands: no recording can start; samples handed
// to an open descriptor are appended as they are.

#include "host/recording.h"

#include <unistd.h>

bool OvrixRecordingStart(int*, double, int) { return false; }

void OvrixRecordingAppend(int fd, const void* data, int bytes) {
  if (fd < 0 || bytes <= 0) return;
  ssize_t written = write(fd, data, static_cast<size_t>(bytes));
  (void)written;
}

void OvrixRecordingStop(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

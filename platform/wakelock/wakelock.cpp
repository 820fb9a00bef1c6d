/*
 * Takes or releases the lock by writing its name to one of two files in a configurable directory.
 */
#include "wakelock/wakelock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

std::mutex gLock;
std::string gDir = "/sys/power";

int WriteName(const char* file) {
  std::string path;
  {
    // Only the path is built under the lock, so a slow write does not hold up a directory change.
    std::lock_guard<std::mutex> hold(gLock);
    path = gDir + "/" + file;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return 0;
  const size_t len = strlen(WAKELOCK_NAME);
  ssize_t n;
  do {
    n = write(fd, WAKELOCK_NAME, len);
  } while (n < 0 && errno == EINTR);
  close(fd);
  // A partial write counts as failure.
  return n == static_cast<ssize_t>(len) ? 1 : 0;
}

}  // namespace

extern "C" int Acquire_WakeLock(void) { return WriteName("wake_lock"); }

extern "C" int Release_WakeLock(void) { return WriteName("wake_unlock"); }

extern "C" void wakelock_set_power_dir(const char* dir) {
  std::lock_guard<std::mutex> hold(gLock);
  gDir = dir ? dir : "/sys/power";
}

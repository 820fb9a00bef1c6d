// The monitor's real platform.
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include "nvsentry.h"

extern char** environ;

namespace nvsentry {
namespace {

// "am start -n <component>" without a shell: the component is one argument,
// whatever characters it holds.
void amStart(const std::string& component) {
  // argv needs pointers to writable characters, so local strings stand behind them.
  std::string am = "am", start = "start", n = "-n", target = component;
  char* argv[] = {am.data(), start.data(), n.data(), target.data(), nullptr};
  pid_t pid = -1;
  // Finds am through PATH. If the start fails, the function just returns and the activity loop
  // tries again after its pause.
  if (posix_spawnp(&pid, "am", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  // Reaps the child; otherwise each round of the activity loop would leave a zombie process
  // behind.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int64_t monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole seconds with the fraction dropped: 12.9 s reads as 12, so the difference of two readings
  // can be off by almost a second.
  return static_cast<int64_t>(ts.tv_sec);
}

}  // namespace

Platform realPlatform() {
  Platform p;
  p.uiComponent = NVSENTRY_UI_COMPONENT;
  // O_NOCTTY keeps the device from becoming the controlling terminal, and O_CLOEXEC keeps the
  // descriptor out of the am processes.
  p.openModem = [](const char* path) { return open(path, O_RDWR | O_NOCTTY | O_CLOEXEC); };
  p.writeModem = [](int fd, const void* data, size_t size) { return write(fd, data, size); };
  p.readModem = [](int fd, void* data, size_t size) { return read(fd, data, size); };
  p.closeModem = [](int fd) { return close(fd); };
  p.propertyGet = [](const char* key, char* value, const char* def) {
    return property_get(key, value, def);
  };
  p.propertySet = [](const char* key, const char* value) { return property_set(key, value); };
  p.startActivity = amStart;
  p.monotonicSeconds = monotonicNow;
  p.monotonicNow = [] { return std::chrono::steady_clock::now(); };
  p.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  p.createThread = [](pthread_t* thread, void* (*entry)(void*), void* arg) {
    return pthread_create(thread, nullptr, entry, arg);
  };
  p.echo = [](const std::string& text) {
    fputs(text.c_str(), stdout);
    // Flushed each time, since stdout is normally fully buffered when it is not a terminal.
    fflush(stdout);
  };
  p.stopRequested = [] { return false; };
  return p;
}

}  // namespace nvsentry

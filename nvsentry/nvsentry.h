#pragma once
// NV readiness monitor: asks the modem over its AT channel whether the backup
// of its non-volatile configuration is in place, then either keeps starting
// the user-interface activity or stops its own service.

#include <pthread.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace nvsentry {

inline constexpr const char* kModemPath = "/dev/smd7";
inline constexpr const char* kGreeting = "AT\r";
inline constexpr const char* kQuery = "AT+CNVM1=1,8001\r";
inline constexpr const char* kServiceName = "nvsentry-svc";
inline constexpr const char* kLogTag = "nvsentry";
inline constexpr int kTimeoutStatus = 110;
inline constexpr int kMaxQueries = 25;

struct Timings {
  std::chrono::milliseconds openRetry{10000};
  std::chrono::milliseconds greetingDelay{5000};
  std::chrono::milliseconds writeRetry{100};
  std::chrono::milliseconds reply{30000};
  std::chrono::milliseconds queryPause{10000};
  std::chrono::milliseconds uiPeriod{2000};
  int64_t budgetSeconds = 200;
};

// The platform the monitor runs on; realPlatform() wires the device.
struct Platform {
  std::string modemPath = kModemPath;
  std::string uiComponent;
  std::function<int(const char* path)> openModem;  // a descriptor, or -1 with errno
  std::function<ssize_t(int fd, const void* data, size_t size)> writeModem;
  std::function<ssize_t(int fd, void* data, size_t size)> readModem;
  std::function<int(int fd)> closeModem;
  std::function<int(const char* key, char* value, const char* defaultValue)> propertyGet;
  std::function<int(const char* key, const char* value)> propertySet;
  std::function<void(const std::string& component)> startActivity;  // "am start -n" component
  std::function<int64_t()> monotonicSeconds;
  // The clock of the reply deadlines: monotonic, so that a step of the wall
  // clock neither cuts a wait short nor stretches it.
  std::function<std::chrono::steady_clock::time_point()> monotonicNow;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<int(pthread_t* thread, void* (*entry)(void*), void* arg)> createThread;
  std::function<void(const std::string& text)> echo;  // standard output
  // Polled by the endless activity loop only; the device never stops it.
  std::function<bool()> stopRequested;
  Timings timings;
};

// The handset: "/dev/smd7", the property service, "am", the clocks, stdout.
Platform realPlatform();

// Runs the monitor; returns the exit status (-1 shows as 255).
int run(int argc, const char* const* argv, const Platform& platform);

// Applies the AT channel's serial settings to fd (raw, 115200 8N1 with
// hardware flow control) and makes it non-blocking: every write is bounded by
// the reply deadline, so a modem that holds flow control cannot stall it.
void configureModem(int fd);

}  // namespace nvsentry

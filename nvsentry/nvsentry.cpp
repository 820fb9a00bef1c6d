/*
 * Opens the modem device, retrying within a time budget, starts a reader thread, sends a greeting
 * and then repeats one query until an answer, a timeout or a limit ends the run. The main thread
 * writes and waits; the reader gathers input and reports through nvStatus_ and signals_, both
 * guarded by replyLock_ and announced on replyCond_. The main thread must release that lock before
 * it joins the reader, and must join the reader before it closes the descriptors the reader polls.
 */
#include "nvsentry.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace nvsentry {
namespace {

__attribute__((format(printf, 2, 3))) void logLine(int prio, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 511 characters is cut off.
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  __android_log_print(prio, kLogTag, "%s", text);
}

// The reply is searched as the bytes received: a zero byte from the modem
// ends nothing.
bool containsNoCase(std::string_view haystack, std::string_view needle) {
  const auto same = [](char a, char b) {
    // tolower is undefined for negative values other than EOF, and a plain char above 0x7F can be
    // negative.
    return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
  };
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), same) !=
         haystack.end();
}

using Deadline = std::chrono::steady_clock::time_point;
// What became of a bounded write.
enum class Sent { kDone, kFailed, kTimedOut };

// Holds the state of one run. modemFd_ and wake_ are set before the reader starts and reset only
// after it is joined, so the reader uses them without the lock.
class Monitor {
 public:
  explicit Monitor(const Platform& p) : p_(p) {}
  ~Monitor() { cleanUp(); }

  int run(int argc);

 private:
  static void* readerEntry(void* self) {
    static_cast<Monitor*>(self)->reader();
    return nullptr;
  }
  void reader();
  Deadline replyDeadline() const { return p_.monotonicNow() + p_.timings.reply; }
  // Writes text before the deadline, resuming after short writes and waiting
  // while the channel takes no bytes; gives the error of a failed write.
  Sent writeAll(const char* text, Deadline deadline, int& error);
  // Waits for the reader's next signal; false when the deadline passed.
  bool waitReply(std::unique_lock<std::mutex>& hold, Deadline deadline);
  int timeout(std::unique_lock<std::mutex>& hold);
  int stopService();
  void stopReader();
  void closeModem();
  void cleanUp();

  const Platform& p_;
  int modemFd_ = -1;
  int wake_[2] = {-1, -1};  // a byte on wake_[1] ends the reader
  pthread_t readerThread_{};
  // True only between a successful createThread and the join, so that stopReader neither joins
  // twice nor joins a thread that was not started.
  bool readerRunning_ = false;

  std::mutex replyLock_;
  std::condition_variable replyCond_;
  // Guarded by replyLock_.
  std::string requestText_;
  // 0 until an answer is recognised, then 1 for "+CNVM1: 01" or 2 for "+CNVM1: 02". The reader
  // ends once it is set, so it does not change again.
  int nvStatus_ = 0;
  uint64_t signals_ = 0;
};

int Monitor::stopService() {
  p_.propertySet("ctl.stop", kServiceName);
  return -1;
}

int Monitor::run(int argc) {
  {
    std::lock_guard<std::mutex> hold(replyLock_);
    requestText_.clear();
  }
  char value[PROPERTY_VALUE_MAX] = {};
  // An unset property reads as "1", so only an explicit "0" stops the run here.
  p_.propertyGet("qcn.empty", value, "1");
  if (strcmp(value, "0") == 0) return stopService();
  if (argc > 1) {
    logLine(ANDROID_LOG_ERROR, "Error number argc %d\n", argc);
    return stopService();
  }

  const int64_t start = p_.monotonicSeconds();
  const char* path = p_.modemPath.c_str();
  for (;;) {
    modemFd_ = p_.openModem(path);
    if (modemFd_ >= 0) break;
    logLine(ANDROID_LOG_ERROR, "opening %s error %s\n", path, strerror(errno));
    p_.sleep(p_.timings.openRetry);
    // Checked after the sleep: with the default 10 s retry and 200 s budget, tries fall at about
    // 0, 10 and so on up to 200 s, and the check at about 210 s gives up.
    if (p_.monotonicSeconds() - start > p_.timings.budgetSeconds) return stopService();
  }
  logLine(ANDROID_LOG_ERROR, "Device : %s\n", path);
  p_.echo(std::string("Device : ") + path + "\n");
  configureModem(modemFd_);

  // If either call fails, readerRunning_ is still false, so cleanUp closes what was opened without
  // a join.
  if (pipe2(wake_, O_CLOEXEC) != 0 || p_.createThread(&readerThread_, readerEntry, this) != 0) {
    logLine(ANDROID_LOG_ERROR, "pthread_create fail\n");
    cleanUp();
    return 1;
  }
  readerRunning_ = true;
  {
    std::lock_guard<std::mutex> hold(replyLock_);
    requestText_ = kQuery;
  }
  p_.sleep(p_.timings.greetingDelay);

  // The lock stays held through the writes and the retry sleeps until waitReply releases it inside
  // wait_for. The reader therefore cannot count a reply before waitReply has noted signals_, and a
  // fast answer is not missed.
  std::unique_lock<std::mutex> hold(replyLock_);
  p_.echo(std::string("S: ") + kGreeting + "\n");
  // The reply deadline bounds the writes too: while the channel takes no
  // bytes the wait for the reply has begun.
  const Deadline greetingDeadline = replyDeadline();
  for (int attempt = 1;; ++attempt) {
    int error = 0;
    const Sent sent = writeAll(kGreeting, greetingDeadline, error);
    if (sent == Sent::kTimedOut) return timeout(hold);
    if (sent == Sent::kDone) break;
    // Attempt 20 is the last; by default the 19 pauses of 100 ms before it add up to 1.9 s. Each
    // retry sends the greeting again from its first byte, under the same deadline.
    if (attempt == 20) {
      logLine(ANDROID_LOG_ERROR, "cannot send data errno %d:%s\n", error, strerror(error));
      // The reader may be blocked on replyLock_ and cleanUp joins it, so keeping the lock here
      // could deadlock.
      hold.unlock();
      cleanUp();
      return -1;
    }
    p_.sleep(p_.timings.writeRetry);
  }
  if (!waitReply(hold, greetingDeadline)) return timeout(hold);
  hold.unlock();

  for (int query = 1; query <= kMaxQueries; ++query) {
    const int64_t now = p_.monotonicSeconds();
    // The budget counts from before the device was opened. With the defaults and instant replies,
    // queries start at about 5, 15 and so on up to 195 s, and the check near 205 s ends the loop
    // after 20 of the 25 allowed.
    if (now - start > p_.timings.budgetSeconds) {
      logLine(ANDROID_LOG_INFO, "current %d start %d\n", static_cast<int>(now),
           static_cast<int>(start));
      break;
    }
    hold.lock();
    const std::string request = requestText_;
    logLine(ANDROID_LOG_ERROR, "S: %s\n", request.c_str());
    p_.echo("S: " + request + "\n");
    int error = 0;
    const Deadline deadline = replyDeadline();
    const Sent sent = writeAll(request.c_str(), deadline, error);
    if (sent == Sent::kTimedOut) return timeout(hold);
    if (sent == Sent::kFailed) {
      logLine(ANDROID_LOG_ERROR, "cannot send data %d:%s\n", error, strerror(error));
      hold.unlock();
      cleanUp();
      return -1;
    }
    if (!waitReply(hold, deadline)) return timeout(hold);
    // Copied under the lock. 0 means that a reply came without either known answer, and the query
    // is repeated after the pause.
    const int status = nvStatus_;
    hold.unlock();

    if (status == 1) {
      logLine(ANDROID_LOG_ERROR, "QCN IS READY and show UI\n");
      stopReader();  // it has already ended with the answer
      closeModem();
      while (!p_.stopRequested()) {
        p_.startActivity(p_.uiComponent);
        p_.sleep(p_.timings.uiPeriod);
      }
      cleanUp();
      return 0;
    }
    if (status == 2) {
      logLine(ANDROID_LOG_ERROR, "QCN IS READY before\n");
      break;
    }
    p_.sleep(p_.timings.queryPause);
  }
  stopService();
  cleanUp();
  return 0;
}

Sent Monitor::writeAll(const char* text, Deadline deadline, int& error) {
  const size_t size = strlen(text);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = p_.writeModem(modemFd_, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Rounded up so that 0.4 ms left still polls for 1 ms; rounding down would give 0 and report
      // the timeout early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - p_.monotonicNow()).count();
      if (left <= 0) return Sent::kTimedOut;
      pollfd fd{modemFd_, POLLOUT, 0};
      if (poll(&fd, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX))) < 0 && errno != EINTR) {
        error = errno;
        return Sent::kFailed;
      }
      continue;
    }
    if (n < 0) {
      error = errno;
      return Sent::kFailed;
    }
    if (n == 0) break;  // no progress: what went out stands, the reply wait decides
    done += static_cast<size_t>(n);
  }
  return Sent::kDone;
}

bool Monitor::waitReply(std::unique_lock<std::mutex>& hold, Deadline deadline) {
  // Counting the signals keeps a spurious wake-up from passing for a reply.
  // An answer that completed while no one waited (the reader has ended with
  // it) is taken at once: nothing would signal it again. The deadline is read
  // on the monotonic clock after every wake-up.
  const uint64_t seen = signals_;
  const auto arrived = [&] { return signals_ != seen || nvStatus_ != 0; };
  while (!arrived()) {
    const auto left = deadline - p_.monotonicNow();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    replyCond_.wait_for(hold, left);
  }
  return true;
}

int Monitor::timeout(std::unique_lock<std::mutex>& hold) {
  const std::string request = requestText_;
  hold.unlock();
  stopReader();
  logLine(ANDROID_LOG_ERROR, "Timeout %s\n", request.c_str());
  cleanUp();
  return kTimeoutStatus;
}

// Runs until a stop byte, a poll or read failure, the end of input or a recognised answer. When it
// ends without an answer nothing is signalled, and the main thread finds out through its deadline.
void Monitor::reader() {
  // One buffer for the whole run, never cleared: an "OK" seen once keeps
  // waking the main thread at every later arrival.
  char buffer[1024];
  size_t used = 0;
  buffer[0] = '\0';
  for (;;) {
    const size_t room = sizeof buffer - 1 - used;
    if (room > 0) {
      pollfd fds[2] = {{modemFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        logLine(ANDROID_LOG_ERROR, "read %d err %s\n", modemFd_, strerror(errno));
        return;
      }
      if (fds[1].revents != 0) return;  // asked to stop
      if (fds[0].revents == 0) continue;
    }
    const ssize_t n = p_.readModem(modemFd_, buffer + used, room);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      logLine(ANDROID_LOG_ERROR, "read %d err %s\n", modemFd_, strerror(errno));
      return;
    }
    if (n == 0) {
      logLine(ANDROID_LOG_ERROR, "read %d zero bytes\n", modemFd_);
      return;
    }
    const char* fresh = buffer + used;
    used += static_cast<size_t>(n);
    buffer[used] = '\0';
    p_.echo(fresh);

    const std::string_view received(buffer, used);
    std::lock_guard<std::mutex> hold(replyLock_);
    if (requestText_.empty()) continue;
    if (!containsNoCase(received, "OK") && !containsNoCase(received, "ERROR")) continue;
    // Reached only once "OK" or "ERROR" is in the buffer. For "+CNVM1: 02" followed by "OK" the
    // first search fails and the second sets 2; with both answers present, 1 wins.
    if (received.find("+CNVM1: 01") != std::string_view::npos) nvStatus_ = 1;
    else if (received.find("+CNVM1: 02") != std::string_view::npos) nvStatus_ = 2;
    ++signals_;
    replyCond_.notify_one();
    if (nvStatus_ != 0) return;
  }
}

void Monitor::stopReader() {
  if (!readerRunning_) return;
  const char stop = 1;
  // The reader's poll has no timeout, so this byte is what wakes it. If the reader has already
  // ended, the byte stays in the pipe and the join returns at once.
  while (write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  pthread_join(readerThread_, nullptr);
  readerRunning_ = false;
}

void Monitor::closeModem() {
  if (modemFd_ >= 0) p_.closeModem(modemFd_);
  modemFd_ = -1;
}

void Monitor::cleanUp() {
  // The reader polls the modem and wake_[0], so it is joined before they are closed. The
  // descriptors are reset to -1, which makes a repeated call, such as the destructor's, do
  // nothing.
  stopReader();
  closeModem();
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace

void configureModem(int fd) {
  static_assert((B115200 | CS8 | CREAD | CLOCAL | CRTSCTS) == 0x800018B2);
  fcntl(fd, F_SETFL, O_NONBLOCK);
  termios settings{};
  tcgetattr(fd, &settings);
  tcflush(fd, TCIFLUSH);
  settings = termios{};
  settings.c_iflag = IGNPAR;
  settings.c_oflag = 0;
  settings.c_cflag = B115200 | CS8 | CREAD | CLOCAL | CRTSCTS;
  // With no local flags set, input comes byte by byte instead of by line, and without echo.
  // VERASE, VEOF and VEOL below act only in line mode.
  settings.c_lflag = 0;
  settings.c_line = 0;
  settings.c_cc[VERASE] = 8;
  settings.c_cc[VEOF] = 4;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VEOL] = 13;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, B115200);
  cfsetospeed(&settings, B115200);
  tcsetattr(fd, TCSANOW, &settings);
}

int run(int argc, const char* const* argv, const Platform& platform) {
  (void)argv;
  Monitor monitor(platform);
  return monitor.run(argc);
}

}  // namespace nvsentry

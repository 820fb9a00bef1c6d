// The monitor against a modem whose replies the test writes at chosen moments:
// the test holds the master side of a pseudo-terminal and answers from the
// monitor's own write and sleep calls, so no modem thread races the monitor.
#include "nvsentry.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kQuery = "AT+CNVM1=1,8001\r";

class NvSentryReplyTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
    android_log_set_sink(
        [](int prio, const char*, const char* message, void* self) {
          auto* t = static_cast<NvSentryReplyTiming*>(self);
          std::lock_guard<std::mutex> hold(t->lock_);
          t->logs_.push_back({prio, message});
        },
        this);
    p_ = nvsentry::realPlatform();
    p_.uiComponent = "com.example.test/.Ready";
    p_.timings.reply = 1s;  // real time, reached only when no reply comes
    p_.openModem = [this](const char*) {
      return open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    };
    p_.propertyGet = [](const char*, char* value, const char* def) {
      snprintf(value, 92, "%s", def);
      return static_cast<int>(strlen(value));
    };
    p_.propertySet = [this](const char* key, const char* value) {
      std::lock_guard<std::mutex> hold(lock_);
      props_[key] = value;
      return 0;
    };
    p_.startActivity = [this](const std::string&) { ++activities_; };
    p_.stopRequested = [this] { return activities_ >= 2; };
    p_.monotonicSeconds = [this] { return clockMs_ / 1000; };
    p_.sleep = [this](std::chrono::milliseconds d) {
      clockMs_ += d.count();
      if (onSleep_) onSleep_(d);
    };
    p_.echo = [this](const std::string& text) {
      std::lock_guard<std::mutex> hold(lock_);
      out_ += text;
    };
    // The modem answers each command as soon as it has been written.
    p_.writeModem = [this](int fd, const void* data, size_t size) -> ssize_t {
      const ssize_t n = write(fd, data, size);
      const std::string command(static_cast<const char*>(data), size);
      ++sent_[command];
      auto it = replies_.find(command);
      if (it != replies_.end() && !it->second.empty()) {
        modemSays(it->second.front());
        it->second.erase(it->second.begin());
      }
      return n;
    };
  }
  void TearDown() override {
    android_log_set_sink(nullptr, nullptr);
    close(master_);
  }

  void modemSays(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Waits (real time) until the monitor has echoed text from the modem.
  void waitEchoed(const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (out_.find(text) != std::string::npos) return;
      }
      std::this_thread::sleep_for(1ms);
    }
    FAIL() << "never echoed: " << text;
  }
  bool logged(const std::string& text, int prio = ANDROID_LOG_ERROR) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [p, t] : logs_) {
      if (p == prio && t == text) return true;
    }
    return false;
  }
  std::string stopped() {
    std::lock_guard<std::mutex> hold(lock_);
    return props_.count("ctl.stop") ? props_["ctl.stop"] : "";
  }
  int run() {
    const char* argv[] = {"nvsentry", nullptr};
    return nvsentry::run(1, argv, p_);
  }

  int master_ = -1;
  std::string slave_;
  nvsentry::Platform p_;
  std::mutex lock_;
  std::vector<std::pair<int, std::string>> logs_;
  std::map<std::string, std::string> props_;
  std::map<std::string, std::vector<std::string>> replies_;
  std::map<std::string, int> sent_;
  std::string out_;
  std::function<void(std::chrono::milliseconds)> onSleep_;
  int activities_ = 0;
  std::atomic<int64_t> clockMs_{0};
};

// A reply that arrives in pieces: the first piece wakes the monitor (the
// greeting's "OK" is still in the buffer), the answer completes while it
// pauses before the next query. The answer must not be lost to a timeout.
TEST_F(NvSentryReplyTiming, AnswerCompletedBetweenQueriesIsTaken) {
  struct Case {
    const char* answer;
    const char* verdict;
    int status;
    std::string stop;
  };
  const Case cases[] = {
      {"+CNVM1: 02\r\n\r\nOK\r\n", "QCN IS READY before", 0, "nvsentry-svc"},
      {"+CNVM1: 01\r\n\r\nOK\r\n", "QCN IS READY and show UI", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    replies_ = {{"AT\r", {"\r\nOK\r\n"}}, {kQuery, {"\r\n"}}};
    sent_.clear();
    props_.clear();
    logs_.clear();
    out_.clear();
    activities_ = 0;
    const std::string answer = c.answer;
    bool delivered = false;
    onSleep_ = [&](std::chrono::milliseconds d) {
      if (d != p_.timings.queryPause || delivered) return;
      delivered = true;
      modemSays(answer);
      waitEchoed(answer);
      std::this_thread::sleep_for(100ms);  // let the reader take it in
    };
    EXPECT_EQ(run(), c.status);
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(logged(c.verdict));
    EXPECT_FALSE(logged(std::string("Timeout ") + kQuery));
    EXPECT_EQ(sent_[kQuery], 2);  // the next query still goes out
    EXPECT_EQ(stopped(), c.stop);
  }
}

// A channel that accepts no bytes must not hang the monitor: nothing
// reaches the modem, so the reply wait ends it.
TEST_F(NvSentryReplyTiming, WriteWithoutProgressEndsInTheReplyTimeout) {
  p_.timings.reply = 100ms;
  int writes = 0;
  p_.writeModem = [&](int, const void*, size_t) -> ssize_t {
    ++writes;
    return 0;
  };
  EXPECT_EQ(run(), nvsentry::kTimeoutStatus);
  EXPECT_EQ(writes, 1);
  EXPECT_TRUE(logged(std::string("Timeout ") + kQuery));
}

// A channel that takes no bytes, its output queue full as when the modem
// holds flow control: the write waits no longer than the reply deadline.
TEST_F(NvSentryReplyTiming, ChannelThatTakesNoBytesEndsInTheReplyTimeout) {
  p_.timings.reply = 100ms;
  const int filler = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  // Raw output as the monitor sets it, which the terminal queues its own
  // way; it moves queued bytes on in the background: fill it until it stays
  // full.
  termios raw{};
  ASSERT_EQ(tcgetattr(filler, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(filler, TCSANOW, &raw), 0);
  const std::string block(4096, 'x');
  for (bool tookSome = true; tookSome;) {
    tookSome = false;
    while (write(filler, block.data(), block.size()) > 0) tookSome = true;
    ASSERT_EQ(errno, EAGAIN);
    std::this_thread::sleep_for(20ms);
  }
  p_.writeModem = [](int fd, const void* data, size_t size) { return write(fd, data, size); };
  EXPECT_EQ(run(), nvsentry::kTimeoutStatus);
  EXPECT_TRUE(logged(std::string("Timeout ") + kQuery));
  close(filler);
}

}  // namespace

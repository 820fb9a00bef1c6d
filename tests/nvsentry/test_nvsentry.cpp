/*
 * Runs nvsentry::run() inside the test process against a scripted modem on a pseudo-terminal, then
 * checks its status, log lines, commands, pauses and properties. The fixture starts from the real
 * platform and swaps in hooks, which a test may replace again before it calls run(). Commands
 * travel through the slave side to the modem's thread, which records them, asks the script for a
 * reply and writes it back. The fake clock moves only when the monitor sleeps, while reply
 * deadlines use real time unless a test replaces monotonicNow.
 */
#include "nvsentry.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inheritable_fds.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A modem on the master side of a pseudo-terminal: it collects the commands
// (up to each carriage return) and answers them from a script.
class FakeModem {
 public:
  using Script = std::function<std::string(const std::string& command, int index)>;

  // The thread starts in the constructor body because loop() uses stop_, lock_ and commands_,
  // which are declared after thread_: started from an initialiser, it could touch members that do
  // not exist yet.
  FakeModem() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) abort();
    slave_ = ptsname(master_);
    probe_ = open(slave_.c_str(), O_RDWR | O_NOCTTY);  // keeps the line up, reads settings
    thread_ = std::thread([this] { loop(); });
  }
  // Joins before closing, so loop() cannot poll or read a descriptor that is already closed. An
  // idle loop() looks at stop_ again within about 5 ms.
  ~FakeModem() {
    stop_ = true;
    thread_.join();
    close(probe_);
    close(master_);
  }
  // The script runs on the modem's thread with lock_ held, so it must not call script() or
  // commands() on the same modem: the mutex is not recursive.
  void script(Script s) {
    std::lock_guard<std::mutex> hold(lock_);
    script_ = std::move(s);
  }
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
  }
  const std::string& slave() const { return slave_; }
  // Descriptors open on the same terminal share its settings, so probe_ sees what the monitor set
  // through its own descriptor, even after the monitor has closed that one.
  termios settings() const {
    termios t{};
    tcgetattr(probe_, &t);
    return t;
  }

 private:
  void loop() {
    std::string pending;
    while (!stop_) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 5) <= 0 || !(fd.revents & POLLIN)) continue;
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      pending.append(buf, static_cast<size_t>(n));
      size_t cr;
      // One read may bring several commands or only part of one. "AT\rAT+C" yields "AT" and leaves
      // "AT+C" in pending until the next read completes it.
      while ((cr = pending.find('\r')) != std::string::npos) {
        const std::string command = pending.substr(0, cr);
        pending.erase(0, cr + 1);
        std::string reply;
        {
          std::lock_guard<std::mutex> hold(lock_);
          commands_.push_back(command);
          int index = 0;
          // Counts the equal commands so far, the one just added included, so the script gets a
          // zero-based repeat number: the third identical query counts 3 and is passed index 2.
          for (const auto& c : commands_) index += c == command;
          if (script_) reply = script_(command, index - 1);
        }
        // An empty reply stands for silence. The command was recorded before this write, so a test
        // that has seen the effect of a reply also finds its command in commands().
        if (!reply.empty() && write(master_, reply.data(), reply.size()) < 0) abort();
      }
    }
  }

  int master_ = -1;
  int probe_ = -1;
  std::string slave_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  Script script_;
  std::vector<std::string> commands_;
};

struct LogLine {
  int prio;
  std::string text;
};

// The monitor's platform around a fake modem, a fake clock that sleeps
// advance at once, and an in-memory property service.
class NvSentryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures nothing, so that it can serve as a plain callback; the fixture reaches
    // it through the last argument instead.
    android_log_set_sink(
        [](int prio, const char* tag, const char* message, void* self) {
          auto* t = static_cast<NvSentryTest*>(self);
          std::lock_guard<std::mutex> hold(t->lock_);
          EXPECT_STREQ(tag, "nvsentry");
          t->logs_.push_back({prio, message});
        },
        this);
    // Hooks not replaced below, such as writeModem, createThread and monotonicNow, keep their real
    // versions.
    p_ = nvsentry::realPlatform();
    p_.uiComponent = "com.example.test/.Ready";
    p_.timings.reply = 5s;  // real time, only reached when the modem stays silent
    p_.openModem = [this](const char* path) {
      EXPECT_STREQ(path, "/dev/smd7");
      openTimes_.push_back(clockMs_ / 1000);
      // Plays a device that is not there yet: with failOpens_ at 3, the first three attempts fail
      // with ENOENT and the fourth opens the terminal.
      if (failOpens_ > 0) {
        --failOpens_;
        errno = ENOENT;
        return -1;
      }
      return open(modem_.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    };
    p_.closeModem = [this](int fd) {
      modemClosed_ = true;
      return close(fd);
    };
    p_.propertyGet = [this](const char* key, char* value, const char* def) {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = props_.find(key);
      snprintf(value, 92, "%s", it != props_.end() ? it->second.c_str() : def);
      return static_cast<int>(strlen(value));
    };
    p_.propertySet = [this](const char* key, const char* value) {
      std::lock_guard<std::mutex> hold(lock_);
      props_[key] = value;
      return 0;
    };
    p_.startActivity = [this](const std::string& component) {
      // The channel has to be closed before the activity is started.
      EXPECT_TRUE(modemClosed_);
      activities_.push_back(component);
    };
    // Ends the otherwise endless loop after three recorded starts. A test that replaces
    // startActivity must still add to activities_, or the loop would not stop.
    p_.stopRequested = [this] { return activities_.size() >= 3; };
    p_.monotonicSeconds = [this] { return static_cast<int64_t>(clockMs_ / 1000); };
    p_.sleep = [this](std::chrono::milliseconds d) {
      sleeps_.push_back(d.count());
      clockMs_ += d.count();
    };
    p_.echo = [this](const std::string& text) {
      std::lock_guard<std::mutex> hold(lock_);
      out_ += text;
    };
  }
  // The sink holds a pointer to this fixture, so it is removed before the fixture goes away.
  void TearDown() override { android_log_set_sink(nullptr, nullptr); }

  // Puts the program name in front, so argc is one more than the arguments given: run({"extra"})
  // passes 2.
  int run(std::vector<const char*> args = {}) {
    args.insert(args.begin(), "nvsentry");
    return nvsentry::run(static_cast<int>(args.size()), args.data(), p_);
  }

  // Answers "AT" with OK and the query with the given replies in turn
  // (silence once they run out).
  void answers(std::vector<std::string> replies, std::string greeting = "\r\nOK\r\n") {
    // Captures by value because the script outlives this call. With two replies, indexes 0 and 1
    // are answered and a third query meets silence.
    modem_.script([=](const std::string& command, int index) -> std::string {
      if (command == "AT") return greeting;
      if (command == "AT+CNVM1=1,8001" && index < static_cast<int>(replies.size()))
        return replies[static_cast<size_t>(index)];
      return "";
    });
  }
  void answerAlways(std::string reply) {
    modem_.script([=](const std::string& command, int) -> std::string {
      return command == "AT" ? "\r\nOK\r\n" : reply;
    });
  }

  std::vector<std::string> logTexts(int prio = -1) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> v;
    for (const auto& l : logs_) {
      if (prio < 0 || l.prio == prio) v.push_back(l.text);
    }
    return v;
  }
  // Compares whole lines, not parts of them. It takes lock_ through logTexts(), so a test must not
  // hold lock_ when it calls this; the same goes for stopped().
  bool logged(const std::string& text, int prio = ANDROID_LOG_ERROR) {
    for (const auto& t : logTexts(prio)) {
      if (t == text) return true;
    }
    return false;
  }
  int queries() {
    int n = 0;
    for (const auto& c : modem_.commands()) n += c == "AT+CNVM1=1,8001";
    return n;
  }
  // Gives an empty string when ctl.stop was not set, which is how tests check that the service was
  // left alone.
  std::string stopped() {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = props_.find("ctl.stop");
    return it == props_.end() ? "" : it->second;
  }

  FakeModem modem_;
  nvsentry::Platform p_;
  // Guards logs_, props_ and out_, which the log, property and echo hooks may touch from a thread
  // other than the test's.
  std::mutex lock_;
  std::vector<LogLine> logs_;
  std::map<std::string, std::string> props_;
  std::string out_;
  std::vector<std::string> activities_;
  std::vector<int64_t> sleeps_;
  std::vector<int64_t> openTimes_;
  std::atomic<int64_t> clockMs_{0};
  int failOpens_ = 0;
  std::atomic<bool> modemClosed_{false};
};

TEST_F(NvSentryTest, ReadyBeforeStopsTheService) {
  answers({"\r\n+CNVM1: 02\r\n\r\nOK\r\n"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(stopped(), "nvsentry-svc");
  EXPECT_EQ(modem_.commands(), (std::vector<std::string>{"AT", "AT+CNVM1=1,8001"}));
  EXPECT_EQ(logTexts(ANDROID_LOG_ERROR),
            (std::vector<std::string>{"Device : /dev/smd7", "S: AT+CNVM1=1,8001\r",
                                      "QCN IS READY before"}));
  // No priority filter here: a total of three, equal to the error lines above, means nothing was
  // logged at another priority.
  EXPECT_EQ(logTexts().size(), 3u);
  EXPECT_EQ(sleeps_, (std::vector<int64_t>{5000}));
  // The traffic is echoed in order: what was sent, then what came back.
  const std::vector<std::string> echoes = {"Device : /dev/smd7\n", "S: AT\r\n", "\r\nOK\r\n",
                                           "S: AT+CNVM1=1,8001\r\n", "+CNVM1: 02"};
  size_t at = 0;
  for (const auto& e : echoes) {
    // Each search starts where the previous text was found, so a text that appears only earlier in
    // the output fails the check.
    at = out_.find(e, at);
    ASSERT_NE(at, std::string::npos) << e << " in " << out_;
  }
  EXPECT_TRUE(modemClosed_);
}

TEST_F(NvSentryTest, ChannelGetsItsSerialSettings) {
  answers({"+CNVM1: 02\r\nOK\r\n"});
  ASSERT_EQ(run(), 0);
  // Read after the monitor has closed its descriptor; the modem's probe_ has kept the terminal
  // open, so the settings are still there.
  const termios t = modem_.settings();
  EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNPAR));
  EXPECT_EQ(t.c_oflag, 0u);
  EXPECT_EQ(t.c_lflag, 0u);
  EXPECT_EQ(t.c_cflag, 0x800018B2u);
  EXPECT_EQ(t.c_line, 0);
  for (int i = 0; i < NCCS; ++i) {
    const int expected = i == VERASE ? 8 : i == VEOF ? 4 : i == VMIN ? 1 : i == VEOL ? 13 : 0;
    EXPECT_EQ(t.c_cc[i], expected) << "control character " << i;
  }
}

TEST_F(NvSentryTest, ReadyNowKeepsStartingTheActivity) {
  answers({"+CNVM1: 01\r\nOK\r\n"});
  EXPECT_EQ(run(), 0);  // only because the test asked the endless loop to end
  EXPECT_TRUE(logged("QCN IS READY and show UI"));
  EXPECT_EQ(activities_, std::vector<std::string>(3, "com.example.test/.Ready"));
  // One pause of 5 s before the query, then 2 s for each of the three starts.
  EXPECT_EQ(sleeps_, (std::vector<int64_t>{5000, 2000, 2000, 2000}));
  EXPECT_EQ(stopped(), "");  // this path leaves the service running
  EXPECT_EQ(queries(), 1);
}

TEST_F(NvSentryTest, AnswersMatchExactlyResultsInAnyCase) {
  struct Case {
    std::vector<std::string> replies;
    int queries;
    const char* verdict;
  };
  // An answer needs the exact code with its space, while a result word in any case ends the wait.
  // "+CNVM1:01" lacks the space, so the second case sends a second query; in the last case ERROR
  // ends the wait and the code still counts.
  const std::vector<Case> cases = {
      // lower-case code: no answer, but "ok" ends the wait and the query repeats
      {{"+cnvm1: 01\r\nok\r\n", "+CNVM1: 02\r\nOK\r\n"}, 2, "QCN IS READY before"},
      {{"+CNVM1:01\r\nOK\r\n", "+CNVM1: 01\r\nError\r\n"}, 2, "QCN IS READY and show UI"},
      {{"+CNVM1: 02\r\nERROR\r\n"}, 1, "QCN IS READY before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replies[0]);
    // Each run needs a fresh modem buffer and thus a fresh fixture state.
    FakeModem modem;
    p_.openModem = [&](const char*) {
      return open(modem.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    };
    const auto replies = c.replies;
    modem.script([&](const std::string& command, int index) -> std::string {
      if (command == "AT") return "\r\nok\r\n";
      return index < static_cast<int>(replies.size()) ? replies[static_cast<size_t>(index)] : "";
    });
    // Starts left over from an earlier case would make stopRequested true from the outset.
    activities_.clear();
    modemClosed_ = true;
    EXPECT_EQ(run(), 0);
    int n = 0;
    for (const auto& cmd : modem.commands()) n += cmd == "AT+CNVM1=1,8001";
    EXPECT_EQ(n, c.queries);
    EXPECT_TRUE(logged(c.verdict));
    // Taken only after logged(), which locks the same mutex. Clearing matters because the first
    // and last cases expect the same verdict, and an old line would satisfy the later check.
    std::lock_guard<std::mutex> hold(lock_);
    logs_.clear();
  }
}

// A zero byte from the modem ends nothing: the result and the answer after
// it are still found.
TEST_F(NvSentryTest, ZeroBytesInRepliesAreSearchedPast) {
  p_.timings.reply = 500ms;
  struct Case {
    std::string greeting;
    std::string reply;
  };
  // The s suffix keeps the bytes behind a zero; a plain literal would be cut at the first one when
  // it becomes a std::string.
  const Case cases[] = {
      {"\0\r\nOK\r\n"s, "+CNVM1: 02\r\nOK\r\n"},
      {"\r\nOK\r\n", "\r\n\0+CNVM1: 02\r\n\0\r\nOK\r\n"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeModem modem;
    p_.openModem = [&](const char*) {
      return open(modem.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    };
    modem.script([&](const std::string& command, int) { return command == "AT" ? c.greeting : c.reply; });
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(logged("QCN IS READY before"));
    std::lock_guard<std::mutex> hold(lock_);
    logs_.clear();
  }
}

// The reply deadline is read on the platform's monotonic clock, whatever the
// wall clock does: while that clock stands still a late answer is still
// taken, and once it passes the deadline a silent modem times out.
TEST_F(NvSentryTest, ReplyDeadlineFollowsTheMonotonicClock) {
  p_.timings.reply = 100ms;
  const auto origin = std::chrono::steady_clock::now();
  std::atomic<int64_t> advancedMs{0};
  // Only the clock for reply deadlines is replaced; monotonicSeconds still follows the fake
  // sleeps.
  p_.monotonicNow = [&] { return origin + std::chrono::milliseconds(advancedMs.load()); };

  modem_.script([](const std::string& command, int) -> std::string {
    if (command == "AT") return "\r\nOK\r\n";
    // The clock stands at origin throughout, so the 100 ms deadline does not pass although 300 ms
    // of real time do.
    std::this_thread::sleep_for(300ms);  // real time, three deadlines' worth
    return "+CNVM1: 02\r\nOK\r\n";
  });
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(logged("QCN IS READY before"));

  FakeModem silent;
  p_.openModem = [&](const char*) { return open(silent.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); };
  silent.script([](const std::string& command, int) -> std::string {
    return command == "AT" ? "\r\nOK\r\n" : "";
  });
  advancedMs = 0;
  // Moves the clock only once the modem has received both the greeting and the query. An earlier
  // jump could make the greeting time out instead, and the log line would not show the difference.
  std::thread clock([&] {
    while (silent.commands().size() < 2) std::this_thread::sleep_for(1ms);
    advancedMs = 1000;
  });
  EXPECT_EQ(run(), nvsentry::kTimeoutStatus);
  clock.join();
  EXPECT_TRUE(logged("Timeout AT+CNVM1=1,8001\r"));
}

// Nothing the monitor holds open reaches the activity manager it starts.
TEST_F(NvSentryTest, NoDescriptorReachesTheActivityManager) {
  answers({"+CNVM1: 01\r\nOK\r\n"});
  // The baseline is needed because the fixture's modem opened its own descriptors without
  // O_CLOEXEC, so they may appear in every snapshot.
  const std::set<int> before = ovrixtest::InheritableDescriptors();
  std::vector<std::set<int>> inherited;
  p_.startActivity = [&](const std::string& component) {
    // Taken inside the hook, at the moment the activity would be started, while whatever the
    // monitor still holds is open.
    inherited.push_back(ovrixtest::InheritableDescriptors());
    activities_.push_back(component);
  };
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(inherited.size(), 3u);
  for (const std::set<int>& fds : inherited) EXPECT_EQ(fds, before);
}

TEST_F(NvSentryTest, NoCodeRepeatsWithinTheTimeBudget) {
  answerAlways("\r\n+CNVM1: 00\r\nOK\r\n");
  EXPECT_EQ(run(), 0);
  // Queries at 5, 15, ..., 195 s; at 205 s the budget is spent.
  EXPECT_EQ(queries(), 20);
  EXPECT_TRUE(logged("current 205 start 0", ANDROID_LOG_INFO));
  EXPECT_EQ(stopped(), "nvsentry-svc");
}

TEST_F(NvSentryTest, NoCodeRepeatsAtMostTwentyFiveTimes) {
  answerAlways("\r\nOK\r\n");
  // With 1 s pauses the 25th query goes out at about 29 s, far below the time budget, so the count
  // ends the loop and the budget's info line is not logged.
  p_.timings.queryPause = 1s;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(queries(), 25);
  EXPECT_TRUE(logTexts(ANDROID_LOG_INFO).empty());
  EXPECT_EQ(stopped(), "nvsentry-svc");
}

TEST_F(NvSentryTest, SilenceTimesOut) {
  p_.timings.reply = 100ms;
  struct Case {
    std::vector<std::string> replies;
    std::string greeting;
    size_t commands;
  };
  const std::vector<Case> cases = {
      {{}, "", 1},                   // no answer to "AT"
      {{}, "\r\nOK\r\n", 2},         // no answer to the query
      {{"partial"}, "\r\nOK\r\n", 3},  // a fragment wakes, the next query goes unanswered
  };
  for (const auto& c : cases) {
    FakeModem modem;
    p_.openModem = [&](const char*) {
      return open(modem.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    };
    const Case cc = c;
    modem.script([&](const std::string& command, int index) -> std::string {
      if (command == "AT") return cc.greeting;
      return index < static_cast<int>(cc.replies.size()) ? cc.replies[static_cast<size_t>(index)]
                                                         : "";
    });
    EXPECT_EQ(run(), 110);
    // The command count tells the cases apart, because the timeout line names the query even when
    // "AT" itself went unanswered: 1 is the greeting alone, 2 adds one query, 3 a repeated one.
    EXPECT_EQ(modem.commands().size(), c.commands);
    EXPECT_TRUE(logged("Timeout AT+CNVM1=1,8001\r"));
    EXPECT_EQ(stopped(), "");
    std::lock_guard<std::mutex> hold(lock_);
    logs_.clear();
  }
}

TEST_F(NvSentryTest, FullBufferEndsTheReader) {
  p_.timings.reply = 100ms;
  // The greeting carries its OK, so the monitor goes on to the query, but the 1100 bytes behind it
  // fill the reader's buffer and the valid answer is no longer taken in.
  answers({"+CNVM1: 02\r\nOK\r\n"}, "\r\nOK\r\n" + std::string(1100, 'x'));
  EXPECT_EQ(run(), 110);
  bool zeroRead = false;
  // rfind with position 0 can match only at the start, so this asks for a line that begins with
  // "read " and mentions zero bytes.
  for (const auto& t : logTexts()) zeroRead |= t.rfind("read ", 0) == 0 && t.find(" zero bytes") != std::string::npos;
  EXPECT_TRUE(zeroRead);
  EXPECT_TRUE(logged("Timeout AT+CNVM1=1,8001\r"));
}

TEST_F(NvSentryTest, DeviceOpenedAtTheFourthAttempt) {
  failOpens_ = 3;
  answers({"+CNVM1: 02\r\nOK\r\n"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(openTimes_, (std::vector<int64_t>{0, 10, 20, 30}));
  int failures = 0;
  for (const auto& t : logTexts()) failures += t == "opening /dev/smd7 error No such file or directory";
  EXPECT_EQ(failures, 3);
}

TEST_F(NvSentryTest, DeviceNeverOpened) {
  // More failures than the monitor makes attempts: one every 10 s from 0 to 200 s gives 200 / 10 +
  // 1 = 21.
  failOpens_ = 1000;
  EXPECT_EQ(run(), -1);
  ASSERT_EQ(openTimes_.size(), 21u);  // at 0, 10, ..., 200 s
  EXPECT_EQ(openTimes_.back(), 200);
  EXPECT_EQ(stopped(), "nvsentry-svc");
  EXPECT_TRUE(modem_.commands().empty());
}

TEST_F(NvSentryTest, StartChecks) {
  props_["qcn.empty"] = "0";
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(stopped(), "nvsentry-svc");
  EXPECT_TRUE(openTimes_.empty());
  EXPECT_TRUE(logTexts().empty());

  // Also removes the ctl.stop left by the first run, so the next check proves that the second run
  // set it again.
  props_.clear();
  EXPECT_EQ(run({"extra"}), -1);
  EXPECT_EQ(stopped(), "nvsentry-svc");
  EXPECT_EQ(logTexts(), std::vector<std::string>{"Error number argc 2"});
  EXPECT_TRUE(openTimes_.empty());

  props_["qcn.empty"] = "1";
  answers({"+CNVM1: 02\r\nOK\r\n"});
  EXPECT_EQ(run(), 0);
  // openTimes_ is not cleared between the runs, so one entry in total belongs to this run.
  EXPECT_EQ(openTimes_.size(), 1u);
}

TEST_F(NvSentryTest, GreetingWriteRetriedTwentyTimes) {
  int writes = 0;
  p_.writeModem = [&](int, const void*, size_t) -> ssize_t {
    ++writes;
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(writes, 20);
  std::vector<int64_t> expected{5000};
  // Twenty attempts have 19 pauses of 100 ms between them; there is none after the last failure.
  expected.insert(expected.end(), 19, 100);
  EXPECT_EQ(sleeps_, expected);
  EXPECT_TRUE(logged("cannot send data errno 5:Input/output error"));
  EXPECT_EQ(stopped(), "");
}

TEST_F(NvSentryTest, GreetingWriteRecovers) {
  answers({"+CNVM1: 02\r\nOK\r\n"});
  int failures = 3;
  p_.writeModem = [&](int fd, const void* data, size_t size) -> ssize_t {
    // The counter is tested before it drops, so 3, 2 and 1 fail and the fourth write goes through
    // to the terminal.
    if (failures-- > 0) {
      errno = EIO;
      return -1;
    }
    return write(fd, data, size);
  };
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(sleeps_, (std::vector<int64_t>{5000, 100, 100, 100}));
}

TEST_F(NvSentryTest, QueryWriteFailureEnds) {
  answers({});
  p_.writeModem = [&](int fd, const void* data, size_t size) -> ssize_t {
    // Tells the two commands apart by length: "AT\r" has 3 bytes and passes, the query has 16 and
    // fails.
    if (size > 3) {
      errno = EIO;
      return -1;
    }
    return write(fd, data, size);
  };
  EXPECT_EQ(run(), -1);
  EXPECT_TRUE(logged("cannot send data 5:Input/output error"));
  EXPECT_EQ(stopped(), "");
}

TEST_F(NvSentryTest, ReaderThatCannotStart) {
  // Returns the error code directly, as pthread_create does, instead of setting errno.
  p_.createThread = [](pthread_t*, void* (*)(void*), void*) { return EAGAIN; };
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(logged("pthread_create fail"));
  EXPECT_TRUE(modemClosed_);
  // No greeting was sent, so the reader has to be running before the monitor writes.
  EXPECT_TRUE(modem_.commands().empty());
}

}  // namespace

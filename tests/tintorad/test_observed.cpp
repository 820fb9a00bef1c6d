// Orders, timings and file contents seen from outside the service.
#include <errno.h>
#include <fcntl.h>

#include <deque>
#include <map>

#include "tintorad_fixture.h"

namespace tintorad::testing {
namespace {

using Strings = std::vector<std::string>;

// The simulated platform, recording the order of what the service asks of it,
// with scripted clock readings and a backlight that can refuse writes.
class Recording : public SimPlatform {
 public:
  using SimPlatform::SimPlatform;

  Strings events;
  std::deque<long> clock;  // microsecond fields handed out in turn
  bool failBacklightWrites = false;

  int DiagInit() override {
    events.push_back("diag init");
    return SimPlatform::DiagInit();
  }
  void DiagRegister(const diagpkt_user_table_type* table) override {
    events.push_back("register table");
    SimPlatform::DiagRegister(table);
  }
  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = SimPlatform::Open(path, flags, mode);
    const std::string name = Name(path);
    events.push_back("open " + name);
    if (fd >= 0) names_[fd] = name;
    return fd;
  }
  int ConnectLocal(const char* name) override {
    const int fd = SimPlatform::ConnectLocal(name);
    events.push_back(std::string("connect ") + name);
    if (fd >= 0) names_[fd] = name;
    return fd;
  }
  int Close(int fd) override {
    auto it = names_.find(fd);
    if (it != names_.end()) {
      events.push_back("close " + it->second);
      names_.erase(it);
    }
    return SimPlatform::Close(fd);
  }
  ssize_t Write(int fd, const void* buf, size_t count) override {
    auto it = names_.find(fd);
    if (failBacklightWrites && it != names_.end() && it->second == "lcd-backlight/brightness") {
      errno = EIO;
      return -1;
    }
    return SimPlatform::Write(fd, buf, count);
  }
  void PrepareSignals() override { events.push_back("prepare signals"); }
  void WaitForTerminate() override { events.push_back("wait"); }
  void TimeOfDay(timeval* tv) override {
    if (clock.empty()) return SimPlatform::TimeOfDay(tv);
    tv->tv_sec = 1000;
    tv->tv_usec = clock.front();
    clock.pop_front();
  }

 private:
  std::string Name(const std::string& path) const {
    return path.rfind(dir() + "/", 0) == 0 ? path.substr(dir().size() + 1) : path;
  }
  std::map<int, std::string> names_;
};

using Observed = BasicTintoradTest<Recording>;

TEST_F(Observed, StartUpAndShutdownRunInTheirOrder) {
  WriteFile(dir_ + "/reg.data", std::string(8, '\0'));
  pps_ = std::make_unique<pps::FakePpsDaemon>(sim_.ppsPath());
  Tintorad service(sim_, sim_.paths());
  EXPECT_EQ(service.Run(), 0);
  const Strings expected = {
      "diag init",
      "open fb0",
      "open ion",
      "open lcd-backlight/brightness",
      "open lcd-backlight/max_brightness",
      "connect pps",
      "register table",
      "open reg.data",
      "close reg.data",
      "prepare signals",
      "wait",
      // Shutdown: framebuffer, backlight, maximum, ION, then the socket.
      "close fb0",
      "close lcd-backlight/brightness",
      "close lcd-backlight/max_brightness",
      "close ion",
      "close pps",
  };
  EXPECT_EQ(sim_.events, expected);
  EXPECT_EQ(sim_.panel().log().writeLengths, std::vector<uint32_t>{8});
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "SIGTERM received, stopping Tintora"));
}

// The microsecond field of the end minus that of the start, wrapped into
// the next second when it is negative.
TEST_F(Observed, TimingsAreMicrosecondFieldDifferences) {
  StartService();
  sim_.clock = {999000, 500};
  ASSERT_EQ(Status(BuildRequest(kEnterTuningMode)), 1);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Enter Tuning: 1500 us"));
  sim_.clock = {200, 950};
  ASSERT_EQ(Status(BuildRequest(kExitTuningMode)), 1);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Exit Tuning: 750 us"));
  sim_.clock = {10, 20};
  ASSERT_EQ(Status(BuildRequest(kUpdateRegister, 1, 0, RegisterEntries({{4, 4}}))), 1);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Write register: 10 us"));
  sim_.clock = {999999, 0};
  ASSERT_EQ(Status(BuildRequest(kUpdateRegister, 0, 0, RegisterEntries({{4, 0}}))), 1);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Read register: 1 us"));
  sim_.clock = {400000, 300000};
  ASSERT_EQ(Status(BuildRequest(kEnterDcm)), 1);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Enter DCM: success 900000 us"));
  sim_.clock = {5, 5};
  ASSERT_EQ(Status(BuildRequest(kExitDcm)), 1);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Exit DCM: 0 us"));
}

// The brightness file holds the last level written, as its sysfs attribute
// does, also when it is shorter than the one before.
TEST_F(Observed, BacklightFileHoldsOnlyTheLastLevel) {
  StartService();
  ASSERT_EQ(Status(BuildRequest(kEnterDcm)), 1);
  EXPECT_EQ(ReadFile(sim_.paths().backlight), "650\n");
  ASSERT_EQ(Status(BuildRequest(kBacklightLevel, 1, 10)), 1);
  EXPECT_EQ(ReadFile(sim_.paths().backlight), "25\n");
  ASSERT_EQ(Status(BuildRequest(kBacklightLevel, 1, 0)), 1);
  EXPECT_EQ(ReadFile(sim_.paths().backlight), "0\n");
  const auto read = sim_.Request(BuildRequest(kBacklightLevel, 0, 0xFFFFFFFF));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)[kStatusOffset], 1);
  EXPECT_EQ(client::Get32(*read, kValueOffset), 0u);
}

TEST_F(Observed, RefusedBacklightWriteAnswersZero) {
  StartService();
  sim_.failBacklightWrites = true;
  EXPECT_EQ(Status(BuildRequest(kBacklightLevel, 1, 50)), 0);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "BackLight write failed"));
  EXPECT_FALSE(log_.Has(ANDROID_LOG_DEBUG, "Write BackLight Success"));
  EXPECT_EQ(ReadFile(sim_.paths().backlight), "102\n");
}

// The overlay played in front is the one the driver created, showing the
// mapped ION buffer from its start.
TEST_F(Observed, DcmPlaysTheCreatedOverlayWithTheBufferDescriptor) {
  StartService();
  ASSERT_EQ(Status(BuildRequest(kEnterDcm)), 1);
  const display::SimPanel::Log seen = sim_.panel().log();
  EXPECT_EQ(seen.lastOverlay.src_rect.w, 720u);
  EXPECT_EQ(seen.lastOverlay.src_rect.h, 1280u);
  EXPECT_EQ(seen.lastOverlay.dst_rect.h, 1280u);
  EXPECT_EQ(seen.lastOverlay.id, MSMFB_NEW_REQUEST);
  EXPECT_EQ(seen.lastPlay.offset, 0u);
  EXPECT_EQ(seen.lastPlay.flags, 0u);
  EXPECT_GE(seen.lastPlay.memory_id, 0);
  EXPECT_NE(fcntl(seen.lastPlay.memory_id, F_GETFD), -1);  // open while in DCM
  const std::vector<uint32_t>& requests = seen.requests;
  // Overlay set, ION allocation and mapping, play, then the pan that commits it.
  const std::vector<uint32_t> tail(requests.end() - 6, requests.end());
  EXPECT_EQ(tail, (std::vector<uint32_t>{MSMFB_OVERLAY_SET, ION_IOC_ALLOC, ION_IOC_MAP, MSMFB_OVERLAY_PLAY,
                                         FBIOPAN_DISPLAY, MSMFB_MDP_PP}));
  const int bufferFd = seen.lastPlay.memory_id;
  ASSERT_EQ(Status(BuildRequest(kExitDcm)), 1);
  EXPECT_EQ(fcntl(bufferFd, F_GETFD), -1);  // closed on the way out
}

}  // namespace
}  // namespace tintorad::testing

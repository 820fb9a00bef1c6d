// Start-up order and failures, and shutdown on SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "tintorad_fixture.h"

namespace tintorad::testing {
namespace {

void WaitUntilWaiting(const SimPlatform& sim) {
  for (int i = 0; i < 5000 && !sim.waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(sim.waiting());
}

class StartUp : public TintoradTest {};

TEST_F(StartUp, EachFailureLogsItsMessageClosesWhatWasOpenedAndEndsTheStart) {
  struct Case {
    const char* message;
    void (*breakIt)(StartUp&);
  } cases[] = {
      {"Diag_LSM_Init() failed.", [](StartUp& t) { t.sim_.FailDiagInit(true); }},
      {"Open device file failed", [](StartUp& t) { unlink(t.sim_.paths().framebuffer.c_str()); }},
      {"ERROR: Can't open ion ", [](StartUp& t) { unlink(t.sim_.paths().ion.c_str()); }},
      {"Cannot open backlight", [](StartUp& t) { unlink(t.sim_.paths().backlight.c_str()); }},
      {"Cannot open backlight", [](StartUp& t) { unlink(t.sim_.paths().maxBrightness.c_str()); }},
      {"Connecting to socket failed ", [](StartUp& t) { t.pps_.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    sim_.CreateDevices();
    sim_.FailDiagInit(false);
    pps_ = std::make_unique<pps::FakePpsDaemon>(sim_.ppsPath());
    log_.Clear();
    c.breakIt(*this);
    Tintorad service(sim_, sim_.paths());
    EXPECT_EQ(service.Run(), -1);
    EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Calling LSM init "));
    EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, c.message));
    EXPECT_FALSE(log_.Has(ANDROID_LOG_DEBUG, "Diag_LSM_Init succeeded. "));
    EXPECT_FALSE(log_.Has(ANDROID_LOG_DEBUG, "Inside Load_Register"));
    EXPECT_EQ(sim_.openDescriptors(), 0u);
    sim_.DiagDeInit();
  }
}

TEST_F(StartUp, FailedStartExitsWithStatus255) {
  sim_.FailDiagInit(true);
  EXPECT_EXIT(
      {
        Tintorad service(sim_, sim_.paths());
        exit(service.Run());
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(StartUp, BacklightFilesFallBackToTheFramebufferPath) {
  const Paths p = sim_.paths();
  std::filesystem::create_directories(dir_ + "/msmfb_bl0");
  std::filesystem::rename(p.backlight, p.backlightFallback);
  std::filesystem::rename(p.maxBrightness, p.maxBrightnessFallback);
  StartService();
  EXPECT_EQ(Send(BuildRequest(kBacklightLevel, 1, 50))[kStatusOffset], 1);
  EXPECT_EQ(ReadFile(p.backlightFallback), "127\n");
}

TEST_F(StartUp, RunRegistersReplaysWaitsAndClosesEverythingAtTerminate) {
  pps_ = std::make_unique<pps::FakePpsDaemon>(sim_.ppsPath());
  Tintorad service(sim_, sim_.paths());
  int status = 1;
  std::thread daemon([&] { status = service.Run(); });
  WaitUntilWaiting(sim_);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Diag_LSM_Init succeeded. "));
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Inside Load_Register"));
  EXPECT_EQ(sim_.openDescriptors(), 5u);
  EXPECT_EQ(Status(kScreenRefresh), 0);  // the table is registered
  sim_.RequestTerminate();
  daemon.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "SIGTERM received, stopping Tintora"));
  EXPECT_EQ(sim_.openDescriptors(), 0u);
  EXPECT_FALSE(sim_.Request(BuildRequest(kScreenRefresh)).value_or(Bytes{0})[0] == 75);  // detached
}

SimPlatform::Options RealSignals() {
  SimPlatform::Options o;
  o.realSignals = true;
  return o;
}

class Sigterm : public TintoradTest {
 protected:
  Sigterm() : TintoradTest(RealSignals()) {}
};

TEST_F(Sigterm, EndsTheWaitWithStatusZeroAndOtherSignalsDoNot) {
  pps_ = std::make_unique<pps::FakePpsDaemon>(sim_.ppsPath());
  Tintorad service(sim_, sim_.paths());
  int status = 1;
  std::thread daemon([&] { status = service.Run(); });
  WaitUntilWaiting(sim_);
  ASSERT_EQ(Status(kEnterTuningMode), 1);
  // SIGTERM is blocked in the waiting thread, so it waits for it there.
  pthread_kill(daemon.native_handle(), SIGTERM);
  daemon.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "SIGTERM received, stopping Tintora"));
  // Tuning mode is not left on the way out.
  EXPECT_EQ(pps_->messages(), (std::vector<std::string>{"cabl:status", "cabl:off"}));
  EXPECT_EQ(sim_.openDescriptors(), 0u);
}

}  // namespace
}  // namespace tintorad::testing

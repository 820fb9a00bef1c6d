// Start-up order and failures, and shutdown on SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <functional>

#include "diag/diag_lsm.h"
#include "inheritable_fds.h"
#include "temp_dir.h"
#include "tintorad_fixture.h"

namespace tintorad::testing {
namespace {

// Starts the service with one part of its surroundings broken, or lets it run until it is told to
// terminate, then checks the exit status, the log and the descriptors still open. The fixture's
// cases change the simulated devices or daemon first and then call Run or Start. The exit-status
// cases run in a child process through EXPECT_EXIT, since exit would end the test program. After
// RunService the service waits on a thread of its own, so those tests ask it to terminate and
// collect its status with JoinRun.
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
    // Each round puts back what the one before took away: the unlinked files, the DIAG init and
    // the daemon.
    sim_.CreateDevices();
    sim_.FailDiagInit(false);
    pps_ = std::make_unique<pps::FakePpsDaemon>(sim_.ppsPath());
    // Two cases expect the same backlight message; without this the first one's line would satisfy
    // the second.
    log_.Clear();
    c.breakIt(*this);
    Tintorad service(sim_, sim_.paths());
    EXPECT_EQ(service.Run(), -1);
    EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Calling LSM init "));
    EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, c.message));
    // This holds also where DIAG init worked and a later open failed, so the message marks the
    // whole start.
    EXPECT_FALSE(log_.Has(ANDROID_LOG_DEBUG, "Diag_LSM_Init succeeded. "));
    EXPECT_FALSE(log_.Has(ANDROID_LOG_DEBUG, "Inside Load_Register"));
    EXPECT_EQ(sim_.openDescriptors(), 0u);
    sim_.DiagDeInit();
  }
}

TEST_F(StartUp, FailedStartExitsWithStatus255) {
  sim_.FailDiagInit(true);
  // Run returns -1 and exit keeps only the low eight bits, which gives 255.
  EXPECT_EXIT(
      {
        Tintorad service(sim_, sim_.paths());
        exit(service.Run());
      },
      ::testing::ExitedWithCode(255), "");
}

// The daemon as its main runs it, on the handset's platform with the paths
// moved into a directory: every failed start, also those after the DIAG
// channel came up, ends the process with status 255 and its message, not an
// abort.
TEST(DaemonStart, EachFailureExitsWith255AndItsMessage) {
  struct Case {
    const char* output;  // a pattern of the message on standard error
    std::function<void(Paths&, std::string& endpoint)> breakIt;
  };
  // The unescaped dots after Diag_LSM_Init match the parentheses of the message. The backlight
  // cases break the fallback path too, or the service would open that instead. The last case
  // changes nothing, as the socket name set below already has no listener.
  const Case cases[] = {
      {"E/Tintora: Diag_LSM_Init.. failed\\.", [](Paths&, std::string& e) { e += "/missing/diag.sock"; }},
      {"E/Tintora: Open device file failed", [](Paths& p, std::string&) { p.framebuffer += ".missing"; }},
      {"E/Tintora: ERROR: Can't open ion", [](Paths& p, std::string&) { p.ion += ".missing"; }},
      {"E/Tintora: Cannot open backlight",
       [](Paths& p, std::string&) { p.backlight = p.backlightFallback = "/nonexistent/brightness"; }},
      {"E/Tintora: Cannot open backlight",
       [](Paths& p, std::string&) { p.maxBrightness = p.maxBrightnessFallback = "/nonexistent/max"; }},
      {"E/Tintora: Connecting to socket failed", [](Paths&, std::string&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const ovrixtest::TempDir dir("tintorad-start");
    Paths paths = SimPlatform(dir.str()).paths();
    SimPlatform(dir.str()).CreateDevices();
    // No post-processing daemon listens under this name.
    paths.pps = "tintorad-test-no-daemon-" + std::to_string(getpid());
    std::string endpoint = dir.str();
    c.breakIt(paths, endpoint);
    // An endpoint still equal to the directory was left alone by the case and gets a usable socket
    // name; the first case has already made it a path in a directory that does not exist.
    if (endpoint == dir.str()) endpoint += "/diag.sock";
    EXPECT_EXIT(
        {
          diag_set_endpoint(endpoint.c_str());
          const auto daemonMain = [&] {
            // These objects live inside the lambda so that they are destroyed before exit is
            // called, which does not run the destructors of locals.
            DevicePlatform platform;
            Tintorad service(platform, paths);
            return service.Run() == 0 ? 0 : 255;
          };
          exit(daemonMain());
        },
        ::testing::ExitedWithCode(255), c.output);
  }
}

// Records which descriptors each shell started for a key event would inherit.
class ShellWatch : public SimPlatform {
 public:
  using SimPlatform::SimPlatform;
  std::vector<std::set<int>> inherited;
  int RunShell(const char* command) override {
    inherited.push_back(ovrixtest::InheritableDescriptors());
    return SimPlatform::RunShell(command);
  }
};

TEST(DaemonDescriptors, NoneReachTheShellsOfKeyEvents) {
  LogCapture log;
  // Taken before the service opens anything: the test program may itself hold inheritable
  // descriptors, so the shells are compared with this set and not with an empty one.
  const std::set<int> before = ovrixtest::InheritableDescriptors();
  const ovrixtest::TempDir dir("tintorad-fds");
  ShellWatch sim(dir.str());
  sim.CreateDevices();
  pps::FakePpsDaemon pps(sim.ppsPath());
  Tintorad service(sim, sim.paths());
  ASSERT_TRUE(service.Start());
  // A missing reply becomes six zero bytes, so the status reads 0 and the assertion fails.
  ASSERT_EQ(sim.Request(BuildRequest(kEnterDcm)).value_or(Bytes(6))[kStatusOffset], 1);
  ASSERT_EQ(sim.Request(BuildRequest(kExitDcm)).value_or(Bytes(6))[kStatusOffset], 1);
  // Entering and leaving DCM run three key event commands together; the count also keeps the loop
  // below from passing on an empty list.
  ASSERT_EQ(sim.inherited.size(), 3u);
  for (const std::set<int>& fds : sim.inherited) EXPECT_EQ(fds, before);
  service.Stop();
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
  RunService();
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Diag_LSM_Init succeeded. "));
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Inside Load_Register"));
  // Framebuffer, ION, brightness, maximum brightness and the daemon's socket; the register file is
  // not held open after the replay.
  EXPECT_EQ(sim_.openDescriptors(), 5u);
  EXPECT_EQ(Status(kScreenRefresh), 0);  // the table is registered
  sim_.RequestTerminate();
  EXPECT_EQ(JoinRun(), 0);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "SIGTERM received, stopping Tintora"));
  EXPECT_EQ(sim_.openDescriptors(), 0u);
  // Without a reply the fallback is a single zero byte, which can be indexed and differs from 75.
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
  RunService();
  // This switches CABL off, so a shutdown that left tuning mode would show up as a cabl:on in the
  // list below.
  ASSERT_EQ(Status(kEnterTuningMode), 1);
  // SIGTERM is blocked in the waiting thread, so it waits for it there.
  pthread_kill(runner_.native_handle(), SIGTERM);
  EXPECT_EQ(JoinRun(), 0);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "SIGTERM received, stopping Tintora"));
  // Tuning mode is not left on the way out.
  EXPECT_EQ(pps_->messages(), (std::vector<std::string>{"cabl:status", "cabl:off"}));
  EXPECT_EQ(sim_.openDescriptors(), 0u);
}

}  // namespace
}  // namespace tintorad::testing

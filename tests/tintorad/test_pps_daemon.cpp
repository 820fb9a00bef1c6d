// The post-processing daemon misbehaving: silent, hanging up, restarting,
// answering in pieces. The service keeps answering and keeps its state.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "tintorad_fixture.h"

namespace tintorad::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class PpsDaemon : public TintoradTest {
 protected:
  void SetUp() override { StartService(); }
};

TEST_F(PpsDaemon, SilentDaemonFailsTuningEntryAndTheServiceGoesOn) {
  pps_->SetSilent(true);
  EXPECT_EQ(Status(kEnterTuningMode), 0);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Connection timed out: Failed to send data over socket pps"));
  EXPECT_EQ(service_->tuningState(), kTuningOut);
  EXPECT_EQ(pps_->messages(), Strings{"cabl:status"});
  EXPECT_EQ(Status(kScreenRefresh), 0);  // answered, not stuck behind the daemon
  EXPECT_EQ(Send(BuildRequest(kBacklightLevel, 0))[kStatusOffset], 1);

  // Once it answers again, tuning is entered over a new connection; the
  // late reply to the unanswered query cannot pass for the new one.
  pps_->SetSilent(false);
  pps_->SetStatusReply("stopped");
  EXPECT_EQ(Status(kEnterTuningMode), 1);
  EXPECT_FALSE(service_->cablRunning());
  EXPECT_EQ(pps_->messages(), (Strings{"cabl:status", "cabl:status", "cabl:off"}));
}

TEST_F(PpsDaemon, SilentDaemonOnLeavingStillLeavesTuningMode) {
  ASSERT_EQ(Status(kEnterTuningMode), 1);
  pps_->SetSilent(true);
  EXPECT_EQ(Status(kExitTuningMode), 1);
  EXPECT_EQ(service_->tuningState(), kTuningOut);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Connection timed out: Failed to send data over socket pps"));
}

// A daemon that restarted, or dropped the connection in the middle of an
// exchange, is reached again on the next message.
TEST_F(PpsDaemon, HungUpDaemonIsConnectedAgain) {
  pps_.reset();
  pps_ = std::make_unique<pps::FakePpsDaemon>(sim_.ppsPath());
  ASSERT_TRUE(pps_->ok());
  EXPECT_EQ(Status(kEnterTuningMode), 1);
  EXPECT_TRUE(service_->cablRunning());
  EXPECT_EQ(pps_->messages(), (Strings{"cabl:status", "cabl:off"}));
  ASSERT_EQ(Status(kExitTuningMode), 1);
  EXPECT_TRUE(pps_->cablOn());

  // Hung up on the status query: no reply, so CABL counts as not running,
  // and the switch-off goes out over a new connection.
  pps_->HangUpNextMessage();
  EXPECT_EQ(Status(kEnterTuningMode), 1);
  EXPECT_FALSE(service_->cablRunning());
  EXPECT_EQ(pps_->messages(), (Strings{"cabl:status", "cabl:off", "cabl:on", "cabl:status", "cabl:off"}));
  EXPECT_FALSE(pps_->cablOn());
}

// Each reply arrives in two pieces: the first piece alone is not the reply,
// and the second is not the answer to the next message.
TEST_F(PpsDaemon, ReplyInTwoPiecesIsReadWhole) {
  for (size_t at : {1, 3, 6}) {
    SCOPED_TRACE(at);
    pps_->SplitReplies(at, 5ms);
    ASSERT_EQ(Status(kEnterTuningMode), 1);
    EXPECT_TRUE(service_->cablRunning());
    ASSERT_EQ(Status(kExitTuningMode), 1);
    EXPECT_TRUE(pps_->cablOn());
  }
  EXPECT_EQ(pps_->messages().size(), 9u);

  pps_->SetStatusReply("running since boot");
  pps_->SplitReplies(4, 5ms);
  ASSERT_EQ(Status(kEnterTuningMode), 1);
  EXPECT_TRUE(service_->cablRunning());
  ASSERT_EQ(Status(kExitTuningMode), 1);
  EXPECT_EQ(pps_->messages().back(), "cabl:on");
}

SimPlatform::Options Daemonised() {
  SimPlatform::Options o;
  o.transport = true;
  o.realSignals = true;
  return o;
}

class PpsDaemonShutdown : public TintoradTest {
 protected:
  PpsDaemonShutdown() : TintoradTest(Daemonised()) {}
};

// SIGTERM while a handler waits on a silent daemon: the wait ends at once
// instead of at its bound, and the service shuts down.
TEST_F(PpsDaemonShutdown, SigtermEndsAWaitOnASilentDaemon) {
  RunService();
  pps_->SetSilent(true);

  client::Connection client;
  ASSERT_TRUE(client.Connect(sim_.diagEndpoint()));
  std::optional<Bytes> reply;
  std::thread tool([&] { reply = client.Transact(BuildRequest(kEnterTuningMode)); });
  WaitUntil([&] { return !pps_->messages().empty(); });
  ASSERT_EQ(pps_->messages(), Strings{"cabl:status"});

  pthread_kill(runner_.native_handle(), SIGTERM);
  EXPECT_EQ(JoinRun(), 0);
  tool.join();
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Operation canceled: Failed to send data over socket pps"));
  EXPECT_FALSE(log_.Has(ANDROID_LOG_ERROR, "Connection timed out: Failed to send data over socket pps"));
  ASSERT_TRUE(reply.has_value());  // the tool still gets its answer
  EXPECT_EQ((*reply)[kStatusOffset], 0);
  EXPECT_EQ(sim_.openDescriptors(), 0u);
}

}  // namespace
}  // namespace tintorad::testing

// Calibration mode (DCM) and tuning mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <wakelock/wakelock.h>

#include "tintorad_fixture.h"

namespace tintorad::testing {
namespace {

using Strings = std::vector<std::string>;

// Every test gets a running service with both modes off. Status sends a bare command and returns
// its status byte, while sim_, pps_ and log_ show what the command did to the panel, the daemon
// and the log.
class Modes : public TintoradTest {
 protected:
  void SetUp() override { StartService(); }
};

// Follows one full round trip, with each command sent twice. A repeated command still answers 1
// but must leave the panel alone, so the counters and lists are compared again after it.
TEST_F(Modes, DcmEntrySetsUpABlankOverlayAndLeavingUndoesIt) {
  EXPECT_EQ(Status(kEnterDcm), 1);
  // 0x3FE has bits 1 to 9 set; a complete entry leaves all of them on, and leaving brings the
  // value back to 0.
  EXPECT_EQ(service_->dcmFlags(), 0x3FE);
  EXPECT_EQ(sim_.shellCommands(), Strings{"input keyevent 6"});
  EXPECT_EQ(Backlight(), "650\n");  // 255 % of a maximum of 255
  // This is a copy of the log taken after entry, so the checks below are not affected by what
  // later commands add.
  const display::SimPanel::Log seen = sim_.panel().log();
  EXPECT_EQ(seen.calibStates, (std::vector<uint32_t>{MDP_CALIB_UNBLANK, MDP_CALIB_ENTER}));
  EXPECT_EQ(seen.notifyValues, std::vector<uint32_t>{2});
  EXPECT_EQ(seen.panCount, 1u);
  EXPECT_EQ(seen.lastOverlay.src.width, 720u);
  EXPECT_EQ(seen.lastOverlay.src.height, 1280u);
  EXPECT_EQ(seen.lastOverlay.src.format, 4u);
  EXPECT_EQ(seen.lastOverlay.dst_rect.w, 720u);
  EXPECT_EQ(seen.lastOverlay.is_fg, 0u);  // 32 bits per pixel
  EXPECT_EQ(seen.lastOverlay.alpha, 255u);
  EXPECT_EQ(seen.lastOverlay.transp_mask, 0xFFFFFFFFu);
  // The length is width times height times bits per pixel: 720 * 1280 * 32 = 29491200.
  EXPECT_EQ(seen.lastAlloc.len, 29491200u);
  EXPECT_EQ(seen.lastAlloc.heap_mask, 0x03010100u);
  EXPECT_EQ(seen.lastAlloc.align, static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(service_->bufferLength(), 29491200u);
  EXPECT_EQ(sim_.panel().liveAllocations(), 1u);
  EXPECT_EQ(sim_.panel().liveOverlays(), 1u);
  EXPECT_TRUE(log_.HasPrefix(ANDROID_LOG_DEBUG, "Enter DCM: success "));

  EXPECT_EQ(Status(kEnterDcm), 1);  // again: already there, nothing done
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "ENTER_DCM: Already in DCM state"));
  EXPECT_EQ(sim_.panel().log().calibStates.size(), 2u);

  EXPECT_EQ(Status(kExitDcm), 1);
  EXPECT_EQ(service_->dcmFlags(), 0);
  EXPECT_EQ(sim_.shellCommands(), (Strings{"input keyevent 6", "input keyevent 26", "input keyevent 82"}));
  // Leaving mirrors entry: calibration ends before the panel is blanked, the reverse of unblank
  // and then enter. The list keeps growing, so the first two states are those of the entry.
  EXPECT_EQ(sim_.panel().log().calibStates,
            (std::vector<uint32_t>{MDP_CALIB_UNBLANK, MDP_CALIB_ENTER, MDP_CALIB_EXIT, MDP_CALIB_BLANK}));
  // The second commit belongs to leaving, which has to make the removal of the overlay take
  // effect.
  EXPECT_EQ(sim_.panel().log().panCount, 2u);
  EXPECT_EQ(sim_.panel().liveAllocations(), 0u);
  EXPECT_EQ(sim_.panel().liveOverlays(), 0u);
  EXPECT_TRUE(log_.HasPrefix(ANDROID_LOG_DEBUG, "Exit DCM: "));

  EXPECT_EQ(Status(kExitDcm), 1);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Already not in Display Calibration Mode state"));
}

// Each failing step ends the entry with status 0, undoes what was done and
// leaves dcmFlags at 0; key events 26 and 82 follow whenever 6 was sent.
TEST_F(Modes, FailedDcmEntryRunsTheLeaveSequence) {
  // The keysSent flag separates a failure before key event 6 from one after it. Only the screen
  // info query comes that early, so it alone skips the leave sequence.
  struct Case {
    const char* message;
    void (*inject)(display::SimPanel&);
    bool keysSent;
  } cases[] = {
      {"ENTER_DCM: Screen Info IOCTL failed", [](display::SimPanel& p) { p.FailRequest(FBIOGET_VSCREENINFO, 1); }, false},
      {"ENTER_DCM: unblank IOCTL failed", [](display::SimPanel& p) { p.FailCalibState(MDP_CALIB_UNBLANK, 1); }, true},
      {"Setting overlay failed", [](display::SimPanel& p) { p.FailRequest(MSMFB_OVERLAY_SET, 1); }, true},
      {"ENTER_DCM: ION Allocation failed", [](display::SimPanel& p) { p.FailRequest(ION_IOC_ALLOC, 1); }, true},
      {"ENTER_DCM: Memory mapping failed", [](display::SimPanel& p) { p.FailRequest(ION_IOC_MAP, 1); }, true},
      {"ENTER_DCM: Overlay play failed", [](display::SimPanel& p) { p.FailRequest(MSMFB_OVERLAY_PLAY, 1); }, true},
      {"ENTER_DCM: Overlay commit failed", [](display::SimPanel& p) { p.FailRequest(FBIOPAN_DISPLAY, 1); }, true},
      {"ENTER_DCM: unblank IOCTL failed", [](display::SimPanel& p) { p.FailCalibState(MDP_CALIB_ENTER, 1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    log_.Clear();
    // Shell commands pile up over the cases, so only those after this mark belong to the current
    // one.
    const size_t keysBefore = sim_.shellCommands().size();
    // Mode 2 saves one register list as a probe: the leave sequence empties it, so its presence
    // afterwards tells whether that sequence ran.
    ASSERT_EQ(Send(BuildRequest(kUpdateRegister, 2, 0, RegisterEntries({{1, 2}})))[kStatusOffset], 1);
    c.inject(sim_.panel());
    EXPECT_EQ(Status(kEnterDcm), 0);
    EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, c.message));
    EXPECT_EQ(service_->dcmFlags(), 0);
    EXPECT_EQ(sim_.panel().liveAllocations(), 0u);
    EXPECT_EQ(sim_.panel().liveOverlays(), 0u);
    const Strings keys = sim_.shellCommands();
    if (c.keysSent) {
      EXPECT_EQ(Strings(keys.begin() + static_cast<std::ptrdiff_t>(keysBefore), keys.end()),
                (Strings{"input keyevent 6", "input keyevent 26", "input keyevent 82"}));
      EXPECT_TRUE(service_->registerListSizes().empty());
    } else {
      EXPECT_EQ(keys.size(), keysBefore);
      EXPECT_EQ(service_->registerListSizes().size(), 1u);
      // No leave sequence ran here, so the probe is removed by hand; otherwise it would be carried
      // into the next case.
      service_->EmptyRegisterList();
    }
    // An injected failure that was not used up would otherwise hit the wrong step in the next
    // case.
    sim_.panel().ClearFailures();
  }
  // After all that the panel still enters and leaves cleanly.
  EXPECT_EQ(Status(kEnterDcm), 1);
  EXPECT_EQ(Status(kExitDcm), 1);
}

// The panel log records a calibration state even when the request fails, so the single entry is
// the failed attempt itself. Leaving undoes only the steps that succeeded.
TEST_F(Modes, UnblankFailureStillBlanksNothingItDidNotUnblank) {
  sim_.panel().FailCalibState(MDP_CALIB_UNBLANK, 1);
  EXPECT_EQ(Status(kEnterDcm), 0);
  // Only the failed unblank reached the driver: no exit, no blank.
  EXPECT_EQ(sim_.panel().log().calibStates, std::vector<uint32_t>{MDP_CALIB_UNBLANK});
}

// The notify request is the one step whose failure does not end the entry; it is logged at debug
// level and the status stays 1.
TEST_F(Modes, NotifyFailureIsOnlyLogged) {
  sim_.panel().FailRequest(MSMFB_NOTIFY_UPDATE, 1);
  EXPECT_EQ(Status(kEnterDcm), 1);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "ENTER_DCM: NOTIFY IOCTL timeout or failed"));
}

TEST_F(Modes, LeaveSequenceFailuresAreLoggedAndItGoesOn) {
  ASSERT_EQ(Status(kEnterDcm), 1);
  // The failures are injected after entry has succeeded. Set earlier, the FBIOPAN_DISPLAY one
  // would hit the commit of the entry instead of that of the leave sequence.
  sim_.panel().FailCalibState(MDP_CALIB_EXIT, 1);
  sim_.panel().FailRequest(MSMFB_OVERLAY_UNSET, 1);
  sim_.panel().FailRequest(FBIOPAN_DISPLAY, 1);
  sim_.panel().FailCalibState(MDP_CALIB_BLANK, 1);
  EXPECT_EQ(Status(kExitDcm), 1);
  for (const char* m : {"EXIT_DCM: DCM EXIT IOCTL failed", "Unsetting overlay failed",
                        "Exit_DCM: Overlay commit failed", "EXIT_DCM: DCM blank IOCTL failed"}) {
    EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, m)) << m;
  }
  EXPECT_EQ(service_->dcmFlags(), 0);
  // The buffer is released even though the steps before it failed, so a bad exit does not leak
  // memory.
  EXPECT_EQ(sim_.panel().liveAllocations(), 0u);
}

// The geometry is width, height and bits per pixel. It is built in a free function because the
// base class needs it in its constructor, before SetUp runs.
SimPlatform::Options SixteenBitOptions() {
  SimPlatform::Options options;
  options.geometry = {480, 800, 16};
  return options;
}

class SixteenBitPanel : public TintoradTest {
 protected:
  SixteenBitPanel() : TintoradTest(SixteenBitOptions()) {}
  void SetUp() override { StartService(); }
};

// At 16 bits per pixel is_fg is 1, where the 32-bit panel of the other tests gets 0. The buffer
// length follows the same product: 480 * 800 * 16 = 6144000.
TEST_F(SixteenBitPanel, AsksForAForegroundOverlay) {
  ASSERT_EQ(Status(kEnterDcm), 1);
  EXPECT_EQ(sim_.panel().log().lastOverlay.is_fg, 1u);
  EXPECT_EQ(service_->bufferLength(), 480u * 800u * 16u);
}

TEST_F(Modes, TuningSwitchesCablOffHoldsTheWakeLockAndRestores) {
  EXPECT_EQ(Status(kEnterTuningMode), 1);
  // kTuningOut stays set in tuning mode, so the idle state is that flag alone and not zero. With
  // the other two flags the value is 7, the number in the refusal logged below.
  EXPECT_EQ(service_->tuningState(), kTuningOut | kTuningCablOff | kTuningWakeLock);
  EXPECT_TRUE(service_->cablRunning());
  // The status is asked before switching off, since the answer decides whether leaving switches
  // cabl on again.
  EXPECT_EQ(pps_->messages(), (Strings{"cabl:status", "cabl:off"}));
  EXPECT_FALSE(pps_->cablOn());
  EXPECT_EQ(ReadFile(Path("wake_lock")), WAKELOCK_NAME);
  EXPECT_TRUE(log_.HasPrefix(ANDROID_LOG_DEBUG, "Enter Tuning: "));

  EXPECT_EQ(Status(kEnterTuningMode), 1);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Already in tuning mode"));
  // Still two messages: the repeated entry returned before it contacted the daemon.
  EXPECT_EQ(pps_->messages().size(), 2u);

  EXPECT_EQ(Status(kEnterDcm), 0);  // the modes exclude each other
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "ENTER_DCM: Tuning state: 7"));

  EXPECT_EQ(Status(kExitTuningMode), 1);
  EXPECT_EQ(service_->tuningState(), kTuningOut);
  EXPECT_EQ(pps_->messages(), (Strings{"cabl:status", "cabl:off", "cabl:on"}));
  EXPECT_TRUE(pps_->cablOn());
  EXPECT_EQ(ReadFile(Path("wake_unlock")), WAKELOCK_NAME);
  EXPECT_TRUE(log_.HasPrefix(ANDROID_LOG_DEBUG, "Exit Tuning: "));

  EXPECT_EQ(Status(kExitTuningMode), 1);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Already out from Tuning mode"));
}

// The off message is sent whatever the status reply says. Only the on message depends on it, so a
// cabl that was stopped beforehand stays off afterwards.
TEST_F(Modes, CablNotRunningIsNotSwitchedOnWhenLeaving) {
  pps_->SetStatusReply("stopped");
  EXPECT_EQ(Status(kEnterTuningMode), 1);
  EXPECT_FALSE(service_->cablRunning());
  EXPECT_EQ(Status(kExitTuningMode), 1);
  EXPECT_EQ(pps_->messages(), (Strings{"cabl:status", "cabl:off"}));
}

TEST_F(Modes, StatusReplyIsMatchedOnItsFirstSevenCharacters) {
  pps_->SetStatusReply("running since boot");
  EXPECT_EQ(Status(kEnterTuningMode), 1);
  EXPECT_TRUE(service_->cablRunning());
  // Tuning has to be left first, because a second entry would return early and never ask for the
  // new status.
  ASSERT_EQ(Status(kExitTuningMode), 1);
  // Six characters, one short of "running", so the comparison fails and cabl counts as not
  // running.
  pps_->SetStatusReply("runnin");
  EXPECT_EQ(Status(kEnterTuningMode), 1);
  EXPECT_FALSE(service_->cablRunning());
}

TEST_F(Modes, TuningIsRefusedInDcm) {
  ASSERT_EQ(Status(kEnterDcm), 1);
  EXPECT_EQ(Status(kEnterTuningMode), 0);
  // 1022 is 0x3FE in decimal, the flags of a complete DCM entry. The check comes before any
  // message to the daemon.
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "ENTER_Tuning: DCM state:1022"));
  EXPECT_TRUE(pps_->messages().empty());
}

TEST_F(Modes, WakeLockRefusedRestoresCablAndStaysOut) {
  // The service does not create the file, so removing it makes taking the lock fail. By then cabl
  // is already off, and the entry has to switch it on again before it returns 0.
  unlink(Path("wake_lock").c_str());
  EXPECT_EQ(Status(kEnterTuningMode), 0);
  EXPECT_EQ(service_->tuningState(), kTuningOut);
  EXPECT_EQ(pps_->messages(), (Strings{"cabl:status", "cabl:off", "cabl:on"}));
  EXPECT_FALSE(service_->cablRunning());
}

TEST_F(Modes, WakeLockReleaseFailureIsLogged) {
  ASSERT_EQ(Status(kEnterTuningMode), 1);
  unlink(Path("wake_unlock").c_str());
  // Leaving cannot be refused: a lock that fails to release is logged, but the status is 1 and the
  // state returns to kTuningOut.
  EXPECT_EQ(Status(kExitTuningMode), 1);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Failed to release the wake_lock"));
  EXPECT_EQ(service_->tuningState(), kTuningOut);
}

// Unlike the wake lock case there is nothing to roll back, since the first message already fails.
// The service tries to connect again, and the missing socket gives the error text in the log.
TEST_F(Modes, DaemonGoneMakesTuningEntryFailWithoutChangingState) {
  pps_.reset();  // the daemon closes its end and is gone
  EXPECT_EQ(Status(kEnterTuningMode), 0);
  // Its hang-up is seen first; connecting again finds no daemon.
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "No such file or directory: Failed to send data over socket pps"));
  EXPECT_EQ(service_->tuningState(), kTuningOut);
}

}  // namespace
}  // namespace tintorad::testing

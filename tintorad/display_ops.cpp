// Calibration mode (DCM), tuning mode, registers and backlight.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "display/msm_display.h"
#include "tintorad/log.h"
#include "tintorad/service.h"

namespace tintorad {

namespace {

constexpr uint32_t kOverlayFormat = 4;
constexpr uint32_t kIonHeapMask = 0x03010100;
// This name appears in log lines alone; the address that is connected to comes from paths_.pps.
constexpr const char* kPpsName = "pps";
using Clock = std::chrono::steady_clock;
// How often a wait on the daemon looks whether the service is stopping.
constexpr std::chrono::milliseconds kStopCheck{100};
// Quiet time after which a reply that is not plainly whole counts as ended.
constexpr std::chrono::milliseconds kReplySettle{30};

// A reply ends with a zero byte or a newline, or is one of the daemon's
// plain words; anything else may still be on its way.
bool WholeReply(const char* reply, size_t length) {
  // The length must be at least 1, which the caller ensures by asking after a read that returned
  // data. A reply split as "run" and "ning" is not whole after the first piece and is whole after
  // the second.
  const char last = reply[length - 1];
  if (last == '\0' || last == '\n') return true;
  const std::string_view text(reply, length);
  return text == "running" || text == "ok";
}

// The leading decimal number of a sysfs text, as atoi reads it, but never
// beyond the bytes that were read.
int32_t ParseLevel(const char* text, size_t length) {
  // Every index is checked against length before the byte is read, because the text carries no
  // terminating zero when a read fills the buffer. "128\n" gives 128, and text without leading
  // digits gives 0.
  size_t i = 0;
  while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Holding the value at 2147483648, one above INT32_MAX, stops long digit strings from
    // overflowing the 64-bit sum and still leaves room for INT32_MIN. "-99999999999" thus ends as
    // -2147483648, while the same digits without the sign are cut to 2147483647 below.
    if (value > INT32_MAX) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace

long Tintorad::Elapsed(const timeval& start) {
  timeval end{};
  platform_.TimeOfDay(&end);
  long us = static_cast<long>(end.tv_usec) - static_cast<long>(start.tv_usec);
  if (us < 0) us += 1000000;
  return us;
}

int Tintorad::CalibState(uint32_t state) {
  msmfb_mdp_pp pp{};
  pp.op = MDP_PP_CALIB_STATE;
  pp.data.calib_state.ops = 0;
  pp.data.calib_state.state = state;
  return platform_.Ioctl(fbFd_, MSMFB_MDP_PP, &pp);
}

// The driver learns the extent of data from size alone, so data must really hold count entries of
// kRegisterEntrySize bytes; 3 entries make 24 bytes.
int Tintorad::CalibBuffer(uint32_t direction, void* data, uint32_t count) {
  msmfb_mdp_pp pp{};
  pp.op = MDP_PP_CALIB_BUFFER;
  pp.data.calib_buffer.ops = direction;
  pp.data.calib_buffer.size = count * kRegisterEntrySize;
  pp.data.calib_buffer.buffer = static_cast<uint32_t*>(data);
  return platform_.Ioctl(fbFd_, MSMFB_MDP_PP, &pp);
}

// Each step that succeeds sets its bit in dcmFlags_, and a later failure calls LeaveDcm, which
// undoes just the steps whose bits are set. If the ION allocation fails, for example, the flags
// are 0x016 (notified, unblanked, overlay set), so the overlay is unset, the panel is blanked and
// the key events are sent. A full entry ends with 0x3FE.
int Tintorad::EnterDcm() {
  if (dcmFlags_ != 0) {
    LogE("ENTER_DCM: Already in DCM state");
    return 1;
  }
  // DCM and tuning mode exclude each other; EnterTuning makes the matching check on dcmFlags_.
  if (tuningState_ != kTuningOut) {
    LogE("ENTER_DCM: Tuning state: %d", tuningState_);
    return 0;
  }
  timeval start{};
  platform_.TimeOfDay(&start);
  // Nothing has been changed yet, so a failure here can return without LeaveDcm. The screen info
  // read here sizes the overlay and its buffer, and is passed again to the pan calls that commit
  // the overlay.
  if (platform_.Ioctl(fbFd_, FBIOGET_VSCREENINFO, &screenInfo_) < 0) {
    LogE("ENTER_DCM: Screen Info IOCTL failed");
    return 0;
  }
  // Register writes still pending from before are dropped, so a later save holds what was written
  // after this point.
  EmptyRegisterList();
  platform_.RunShell("input keyevent 6");
  uint32_t notify = 2;
  if (platform_.Ioctl(fbFd_, MSMFB_NOTIFY_UPDATE, &notify) != 0) {
    LogD("ENTER_DCM: NOTIFY IOCTL timeout or failed");
  }
  // Set even when the notify call failed, because the key event has been sent by now and LeaveDcm
  // must send its counterparts.
  dcmFlags_ |= kDcmNotified;
  if (CalibState(MDP_CALIB_UNBLANK) != 0) {
    LogE("ENTER_DCM: unblank IOCTL failed");
    LeaveDcm();
    return 0;
  }
  dcmFlags_ |= kDcmUnblanked;
  WriteBacklight(255);
  if (!SetUpDcmBuffer()) {
    LeaveDcm();
    return 0;
  }
  if (CalibState(MDP_CALIB_ENTER) != 0) {
    LogE("ENTER_DCM: unblank IOCTL failed");
    LeaveDcm();
    return 0;
  }
  dcmFlags_ |= kDcmEntered;
  const long us = Elapsed(start);
  dcmFlags_ |= kDcmComplete;
  LogD("Enter DCM: success %ld us", us);
  return 1;
}

// Shows a zeroed full-screen buffer through a new overlay. On failure it returns with the finished
// steps still in place and marked in dcmFlags_; the caller must then run LeaveDcm to release them.
bool Tintorad::SetUpDcmBuffer() {
  mdp_overlay overlay{};
  overlay.src.width = screenInfo_.xres;
  overlay.src.height = screenInfo_.yres;
  overlay.src.format = kOverlayFormat;
  overlay.src_rect.w = screenInfo_.xres;
  overlay.src_rect.h = screenInfo_.yres;
  overlay.dst_rect.w = screenInfo_.xres;
  overlay.dst_rect.h = screenInfo_.yres;
  if (screenInfo_.bits_per_pixel != 32) overlay.is_fg = 1;
  overlay.alpha = 255;
  overlay.transp_mask = 0xFFFFFFFFu;
  // The request asks for a new overlay, and the driver writes the id it assigned back into the
  // same struct. That id is kept for the play call and for unsetting the overlay.
  overlay.id = MSMFB_NEW_REQUEST;
  if (platform_.Ioctl(fbFd_, MSMFB_OVERLAY_SET, &overlay) < 0) {
    LogE("Setting overlay failed");
    return false;
  }
  dcmFlags_ |= kDcmOverlaySet;
  overlayId_ = overlay.id;

  bool mapped = false;
  bufferLength_ = screenInfo_.xres * screenInfo_.yres * screenInfo_.bits_per_pixel;
  ion_allocation_data alloc{};
  alloc.len = bufferLength_;
  alloc.align = static_cast<uint32_t>(platform_.PageSize());
  alloc.heap_mask = kIonHeapMask;
  alloc.flags = 0;
  if (platform_.Ioctl(ionFd_, ION_IOC_ALLOC, &alloc) != 0) {
    LogE("ENTER_DCM: ION Allocation failed");
  } else {
    ionHandle_ = alloc.handle;
    dcmFlags_ |= kDcmIonAllocated;
    ion_fd_data share{};
    share.handle = ionHandle_;
    if (platform_.Ioctl(ionFd_, ION_IOC_MAP, &share) != 0) {
      LogE("ENTER_DCM: Memory mapping failed");
    } else {
      // From here the buffer is held three ways, by the ION handle, this descriptor and the
      // mapping made next. Each has its own flag and its own release in LeaveDcm.
      bufferFd_ = share.fd;
      dcmFlags_ |= kDcmIonMapped;
      void* map = platform_.MapShared(bufferLength_, bufferFd_);
      if (map == MAP_FAILED) {
        LogE("ENTER_DCM: memory mapping failed to get userspace address");
      } else {
        bufferMap_ = map;
        dcmFlags_ |= kDcmBufferMapped;
        // Cleared before the overlay is played, so that the panel does not show whatever the
        // memory held before.
        memset(bufferMap_, 0, bufferLength_);
        mapped = true;
      }
    }
  }
  if (!mapped) {
    LogE("Memory allocation failed");
    return false;
  }

  msmfb_overlay_data play{};
  play.id = overlayId_;
  play.offset = 0;
  play.memory_id = bufferFd_;
  play.flags = 0;
  if (platform_.Ioctl(fbFd_, MSMFB_OVERLAY_PLAY, &play) != 0) {
    LogE("ENTER_DCM: Overlay play failed");
    return false;
  }
  // The pan call commits the overlay queued by the play call. Its flag tells LeaveDcm to commit
  // once more after the overlay is unset.
  if (platform_.Ioctl(fbFd_, FBIOPAN_DISPLAY, &screenInfo_) < 0) {
    LogE("ENTER_DCM: Overlay commit failed");
    return false;
  }
  dcmFlags_ |= kDcmPanned;
  return true;
}

// Serves both a normal exit and a failed entry, going by the flags alone. A failing ioctl does not
// stop the steps after it, so one error does not keep the rest of the resources held.
void Tintorad::LeaveDcm() {
  const int flags = dcmFlags_;
  if ((flags & kDcmEntered) && CalibState(MDP_CALIB_EXIT) < 0) LogE("EXIT_DCM: DCM EXIT IOCTL failed");
  // The overlay is unset, and that change committed by the pan call, before the buffer behind it
  // is unmapped, closed and freed. Releasing the memory first would take it away while the display
  // may still be reading it.
  if (flags & kDcmOverlaySet) {
    uint32_t id = overlayId_;
    if (platform_.Ioctl(fbFd_, MSMFB_OVERLAY_UNSET, &id) < 0) LogE("Unsetting overlay failed");
  }
  if ((flags & kDcmPanned) && platform_.Ioctl(fbFd_, FBIOPAN_DISPLAY, &screenInfo_) < 0) {
    LogE("Exit_DCM: Overlay commit failed");
  }
  if (flags & kDcmBufferMapped) {
    platform_.Unmap(bufferMap_, bufferLength_);
    bufferMap_ = nullptr;
  }
  if (flags & kDcmIonMapped) {
    platform_.Close(bufferFd_);
    bufferFd_ = -1;
  }
  if (flags & kDcmIonAllocated) {
    ion_handle_data handle{};
    handle.handle = ionHandle_;
    platform_.Ioctl(ionFd_, ION_IOC_FREE, &handle);
  }
  if ((flags & kDcmUnblanked) && CalibState(MDP_CALIB_BLANK) < 0) LogE("EXIT_DCM: DCM blank IOCTL failed");
  if (flags & kDcmNotified) {
    EmptyRegisterList();
    platform_.RunShell("input keyevent 26");
    platform_.RunShell("input keyevent 82");
  }
  // Cleared whatever the ioctls returned, so a second call releases nothing twice and DCM or
  // tuning mode can be entered again.
  dcmFlags_ = 0;
}

int Tintorad::ExitDcm() {
  if (dcmFlags_ == 0) {
    LogE("Already not in Display Calibration Mode state");
    return 1;
  }
  timeval start{};
  platform_.TimeOfDay(&start);
  LeaveDcm();
  LogD("Exit DCM: %ld us", Elapsed(start));
  return 1;
}

// Polls in slices of at most kStopCheck so that stopping_ is noticed during a long wait: with 250
// ms left the slices are 100, 100 and about 50 ms. A positive result may hold just POLLHUP or
// POLLERR, so the caller learns of a hang-up from the read or write that follows.
int Tintorad::WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    if (stopping_) {
      errno = ECANCELED;
      return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline already passed gives a slice of 0, so events that are ready now are still
    // reported once before the wait gives up.
    const int slice = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kStopCheck.count()));
    pollfd p{fd, events, 0};
    const int n = platform_.Poll(&p, 1, slice);
    // An interrupted poll starts over with the remaining time worked out afresh, so signals do not
    // stretch the deadline.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n > 0) return p.revents;
    // The slice just waited covered all the time that was left, so the deadline has been reached.
    if (left <= kStopCheck) return 0;
  }
}

// Can be called without a connection. Resetting the descriptor to -1 is what makes PpsConnected
// connect again.
void Tintorad::DropPps() {
  if (ppsSocket_ >= 0) platform_.Close(ppsSocket_);
  ppsSocket_ = -1;
}

bool Tintorad::PpsConnected() {
  // What waits unread is the late end of an earlier reply, or the daemon's
  // hang-up: the one is dropped, the other ends the connection.
  for (int chunk = 0; ppsSocket_ >= 0 && chunk < 16; ++chunk) {
    pollfd p{ppsSocket_, POLLIN, 0};
    // A timeout of 0 makes this a mere look: nothing waiting means that the connection is taken as
    // it is. The limit of 16 chunks, 64 KiB in all, keeps a daemon that never stops sending from
    // holding the loop.
    if (platform_.Poll(&p, 1, 0) <= 0) break;
    if (p.revents & POLLIN) {
      char stale[4096];
      const ssize_t n = platform_.Read(ppsSocket_, stale, sizeof(stale));
      if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN))) continue;
    }
    LogD("Socket %s closed by the daemon, connecting again", kPpsName);
    DropPps();
  }
  if (ppsSocket_ < 0) ppsSocket_ = platform_.ConnectLocal(paths_.pps.c_str());
  return ppsSocket_ >= 0;
}

// Sends one command and reads its reply. Status records in cablRunning_ whether CABL was running,
// and restore turns it on again only in that case. A false result means that the exchange failed
// and the connection was dropped.
bool Tintorad::CablExchange(Cabl what) {
  const char* message = nullptr;
  switch (what) {
    case Cabl::kStatus:
      message = "cabl:status";
      // The answer below decides afresh whether CABL is to be restored.
      cablRunning_ = false;
      break;
    case Cabl::kOff:
      message = "cabl:off";
      break;
    case Cabl::kRestore:
      // CABL was not running when tuning began, so there is nothing to restore and the daemon is
      // not contacted. Clearing the flag before sending makes a repeated restore do nothing.
      if (!cablRunning_) return true;
      cablRunning_ = false;
      message = "cabl:on";
      break;
  }
  // The whole exchange has one bound: a daemon that takes no message or
  // sends no reply in time fails it as a failed send does, and the
  // connection is dropped so that a late reply cannot pass for the next one.
  const Clock::time_point deadline = Clock::now() + kPpsExchangeTimeout;
  // The error is passed as a value because the calls made here may overwrite errno.
  const auto failed = [this](int error) {
    LogE("%s: Failed to send data over socket %s\n", strerror(error), kPpsName);
    DropPps();
    return false;
  };
  int error = 0;
  if (!PpsConnected()) {
    error = errno;
  } else {
    const int ready = WaitFor(ppsSocket_, POLLOUT, deadline);
    if (ready == 0) {
      error = ETIMEDOUT;
    } else if (ready < 0 || platform_.Write(ppsSocket_, message, strlen(message)) < 0) {
      error = errno;
    }
  }
  if (error != 0) return failed(error);

  // The reply is short text, possibly in more than one piece: read until it
  // is whole or the line stays quiet.
  char reply[4096];
  size_t got = 0;
  for (;;) {
    // The first piece may take until the deadline; after it, 30 ms of silence ends the reply,
    // though never later than the deadline.
    const Clock::time_point until = got == 0 ? deadline : std::min(deadline, Clock::now() + kReplySettle);
    const int ready = WaitFor(ppsSocket_, POLLIN, until);
    // Silence is an error only when nothing has arrived. With some bytes in hand it marks the end
    // of the reply, and they are used as they are.
    if (ready == 0 && got == 0) error = ETIMEDOUT;
    if (ready <= 0) {
      if (ready < 0) error = errno;
      break;
    }
    const ssize_t n = platform_.Read(ppsSocket_, reply + got, sizeof(reply) - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // The message has already gone out, so a failed read drops the connection but does not fail
    // the exchange. For a status request cablRunning_ then stays false, and a later restore sends
    // nothing.
    if (n < 0) {
      error = errno;
      LogE("%s: Failed to read data over socket %s\n", strerror(error), kPpsName);
      DropPps();
      return true;
    }
    if (n == 0) {
      DropPps();  // hung up; the next exchange connects again
      break;
    }
    got += static_cast<size_t>(n);
    // A full buffer must end the loop: the next read would ask for 0 bytes, and its result of 0
    // would be taken for a hang-up.
    if (got == sizeof(reply) || WholeReply(reply, got)) break;
  }
  if (error != 0) return failed(error);
  // Just the first 7 bytes are compared, so "running\n" and "running" followed by a zero byte
  // count as well.
  if (what == Cabl::kStatus && got >= 7 && memcmp(reply, "running", 7) == 0) cablRunning_ = true;
  return true;
}

// On success tuningState_ goes from 1 to 3 to 7, as the CABL and wake-lock bits are added to
// kTuningOut; any value above kTuningOut therefore means that tuning is active.
int Tintorad::EnterTuning() {
  if (tuningState_ > kTuningOut) {
    LogE("Already in tuning mode");
    return 1;
  }
  if (dcmFlags_ != 0) {
    LogE("ENTER_Tuning: DCM state:%d", dcmFlags_);
    return 0;
  }
  timeval start{};
  platform_.TimeOfDay(&start);
  // Status has to come before off, since asking afterwards would record CABL as stopped and
  // ExitTuning would not turn it on again.
  if (!CablExchange(Cabl::kStatus) || !CablExchange(Cabl::kOff)) return 0;
  tuningState_ |= kTuningCablOff;
  // Here 0 means failure. CABL is already off at this point, so it is restored before the mode is
  // given up.
  if (platform_.AcquireWakeLock() == 0) {
    CablExchange(Cabl::kRestore);
    tuningState_ = kTuningOut;
    return 0;
  }
  tuningState_ |= kTuningWakeLock;
  LogD("Enter Tuning: %ld us", Elapsed(start));
  return 1;
}

// Leaving succeeds even if the daemon or the wake lock fails; the state is reset regardless, so
// tuning can be entered again.
int Tintorad::ExitTuning() {
  if (tuningState_ == kTuningOut) {
    LogE("Already out from Tuning mode");
    return 1;
  }
  timeval start{};
  platform_.TimeOfDay(&start);
  CablExchange(Cabl::kRestore);
  if ((tuningState_ & kTuningWakeLock) && platform_.ReleaseWakeLock() == 0) {
    LogE("Failed to release the wake_lock\n");
  }
  const long us = Elapsed(start);
  tuningState_ = kTuningOut;
  LogD("Exit Tuning: %ld us", us);
  return 1;
}

// Returns 1 or 0, the reverse of the ioctl's convention, where 0 is success. The values read are
// placed in the caller's own buffer.
int Tintorad::ReadRegisters(void* data, uint32_t count) {
  timeval start{};
  platform_.TimeOfDay(&start);
  int result = 1;
  if (CalibBuffer(MDP_PP_CALIB_READ, data, count) != 0) {
    LogE("Read register failed");
    result = 0;
  }
  LogD("Read register: %ld us", Elapsed(start));
  return result;
}

int Tintorad::WriteRegisters(void* data, uint32_t count) {
  timeval start{};
  platform_.TimeOfDay(&start);
  int result = 1;
  if (CalibBuffer(MDP_PP_CALIB_WRITE, data, count) != 0) {
    LogE("Write failed ");
    result = 0;
  }
  LogD("Write register: %ld us", Elapsed(start));
  return result;
}

// On failure *level is left untouched, so the caller must check the result before using it.
int Tintorad::ReadBacklight(int32_t* level) {
  char text[12] = {};
  // A write before left the file offset behind the value.
  platform_.Seek(backlightFd_, 0, SEEK_SET);
  const ssize_t n = platform_.Read(backlightFd_, text, sizeof(text));
  if (n <= 0) {
    LogE("Failed to read backlight !");
    return 0;
  }
  platform_.Seek(backlightFd_, 0, SEEK_SET);
  *level = ParseLevel(text, static_cast<size_t>(n));
  LogD("BackLight value: %d\n", *level);
  return 1;
}

int Tintorad::WriteBacklight(uint32_t percent) {
  // Stands in as the maximum when the max_brightness file cannot be read or is empty.
  uint32_t maximum = 255;
  char text[12] = {};
  platform_.Seek(maxBrightnessFd_, 0, SEEK_SET);
  const ssize_t n = platform_.Read(maxBrightnessFd_, text, sizeof(text));
  if (n > 0) {
    platform_.Seek(maxBrightnessFd_, 0, SEEK_SET);
    maximum = static_cast<uint32_t>(ParseLevel(text, static_cast<size_t>(n)));
  }
  // Scales the percentage to the driver's range, rounding down: 50 with a maximum of 255 gives
  // 12750 / 100 = 127.
  const uint32_t level = percent * maximum / 100u;
  // Twelve bytes just hold the longest output: ten digits of a 32-bit number, the newline and the
  // terminating zero.
  char out[12];
  const int length = snprintf(out, sizeof(out), "%u\n", static_cast<unsigned>(level));
  // sysfs takes the value at offset 0; a file kept open would append.
  platform_.Seek(backlightFd_, 0, SEEK_SET);
  if (platform_.Write(backlightFd_, out, static_cast<size_t>(length)) == -1) {
    LogD("BackLight write failed\n");
    return 0;
  }
  LogD("Write BackLight Success\n");
  return 1;
}

int Tintorad::ScreenRefresh() {
  LogE("ScreenRefresh: API not implemented");
  return 0;
}

}  // namespace tintorad

#pragma once
// The display calibration service: DIAG command handlers, calibration (DCM)
// and tuning modes, and the register store replayed at start.

#include <linux/fb.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "tintorad/platform.h"

namespace tintorad {

constexpr uint16_t kSubsystemId = 98;
constexpr uint16_t kCommandCount = 8;

enum Command : uint16_t {
  kEnterDcm = 0,
  kExitDcm = 1,
  kUpdateRegister = 2,
  kBacklightLevel = 3,
  kScreenRefresh = 4,
  kSaveCalibrationConfig = 5,
  kEnterTuningMode = 6,
  kExitTuningMode = 7,
};

// Request and response layout.
constexpr size_t kOpModeOffset = 4;
constexpr size_t kStatusOffset = 5;
constexpr size_t kValueOffset = 8;
constexpr size_t kRegisterLengthOffset = 14;
constexpr size_t kRegisterDataOffset = 16;
constexpr size_t kRegisterEntrySize = 8;

// How long one exchange with the post-processing daemon may take, message
// and reply together; a daemon silent for longer fails the exchange.
constexpr std::chrono::milliseconds kPpsExchangeTimeout{3000};
// Most register data the mode-2 writes may hold for the next save, far beyond
// any panel's register set; a write that would go past it is refused.
constexpr uint32_t kMaxPendingRegisterBytes = 8u << 20;

// Bits of dcmFlags.
enum DcmFlag : int {
  kDcmNotified = 0x002,
  kDcmUnblanked = 0x004,
  kDcmEntered = 0x008,
  kDcmOverlaySet = 0x010,
  kDcmIonAllocated = 0x020,
  kDcmIonMapped = 0x040,
  kDcmBufferMapped = 0x080,
  kDcmPanned = 0x100,
  kDcmComplete = 0x200,
};

// Values of tuningState.
enum TuningFlag : int {
  kTuningOut = 0x1,
  kTuningCablOff = 0x2,
  kTuningWakeLock = 0x4,
};

class Tintorad {
 public:
  Tintorad(Platform& platform, Paths paths);
  ~Tintorad();
  Tintorad(const Tintorad&) = delete;
  Tintorad& operator=(const Tintorad&) = delete;

  // The whole life of the daemon: start-up, waiting for SIGTERM, shutdown.
  // 0 after SIGTERM, -1 when the start failed.
  int Run();
  // Start-up up to and including the replay of saved registers; false after
  // a failure, with everything opened before closed again.
  bool Start();
  // Closes the descriptors and detaches from DIAG.
  void Stop();

  // One request as the DIAG library hands it over; the response (from
  // Platform::DiagAlloc) or null.
  void* Handle(uint16_t code, void* request, uint16_t length);

  // Operations; 1 for success, 0 for failure.
  int EnterDcm();
  int ExitDcm();
  int EnterTuning();
  int ExitTuning();
  int ReadRegisters(void* data, uint32_t count);
  int WriteRegisters(void* data, uint32_t count);
  int ReadBacklight(int32_t* level);
  int WriteBacklight(uint32_t percent);
  int ScreenRefresh();
  int SaveRegisters(const void* data, uint32_t size);
  int SaveConfiguration();
  int LoadRegister();
  void EmptyRegisterList();

  int dcmFlags() const { return dcmFlags_; }
  int tuningState() const { return tuningState_; }
  bool cablRunning() const { return cablRunning_; }
  uint32_t bufferLength() const { return bufferLength_; }
  // Sizes of the saved-register entries, in list order.
  std::vector<uint32_t> registerListSizes() const;

  // The command table as registered.
  static const diagpkt_user_table_type& Table();

 private:
  enum class Cabl { kStatus, kOff, kRestore };
  bool CablExchange(Cabl what);
  // The daemon's connection, made again when the daemon hung up; false when
  // it cannot be made (errno set).
  bool PpsConnected();
  void DropPps();
  // Waits for events on fd until the deadline: the events seen, 0 when the
  // deadline passed, -1 with errno (ECANCELED once the service stops).
  int WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline);
  bool SetUpDcmBuffer();
  void LeaveDcm();
  int CalibState(uint32_t state);
  int CalibBuffer(uint32_t direction, void* data, uint32_t count);
  long Elapsed(const timeval& start);
  int OpenFirst(const std::string& first, const std::string& second);
  void CloseDevices();
  void FreeRegisterList();

  Platform& platform_;
  const Paths paths_;
  int fbFd_ = -1;
  int ionFd_ = -1;
  int backlightFd_ = -1;
  int maxBrightnessFd_ = -1;
  int ppsSocket_ = -1;
  bool diagAttached_ = false;
  // Set by Stop(): a handler still waiting on the daemon gives up.
  std::atomic<bool> stopping_{false};

  int dcmFlags_ = 0;
  int tuningState_ = kTuningOut;
  bool cablRunning_ = false;
  fb_var_screeninfo screenInfo_{};
  int32_t ionHandle_ = 0;
  uint32_t overlayId_ = 0;
  uint32_t bufferLength_ = 0;
  int bufferFd_ = -1;
  void* bufferMap_ = nullptr;

  struct Entry {
    uint32_t size;
    uint8_t* data;
    Entry* next;
  };
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  uint32_t pendingBytes_ = 0;
};

}  // namespace tintorad

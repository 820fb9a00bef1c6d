#pragma once
// A simulated panel answering the framebuffer, MSM display and ION requests:
// screen information, overlay ids, ION allocations backed by real shared
// memory, and a register bank of 8-byte entries (a 32-bit register offset and
// its 32-bit value) that keeps what is written and returns it on read.
// Every request can be made to fail.

#include <stdint.h>

#include <map>
#include <mutex>
#include <vector>

#include "display/msm_display.h"

namespace display {

class SimPanel {
 public:
  struct Geometry {
    uint32_t xres = 720;
    uint32_t yres = 1280;
    uint32_t bitsPerPixel = 32;
  };

  SimPanel();
  explicit SimPanel(const Geometry& geometry);
  ~SimPanel();
  SimPanel(const SimPanel&) = delete;
  SimPanel& operator=(const SimPanel&) = delete;

  // Driver entry points: 0 (or the request's result) on success, a negative
  // value on failure.
  int FramebufferRequest(uint32_t request, void* arg);
  int IonRequest(uint32_t request, void* arg);

  // The next `times` requests with this number answer `result`; times < 0
  // fails them all until cleared.
  void FailRequest(uint32_t request, int times = -1, int result = -1);
  // Fails the calibration-state request for one state (MDP_CALIB_*).
  void FailCalibState(uint32_t state, int times = -1, int result = -1);
  // Fails calibration-buffer reads or writes (MDP_PP_CALIB_READ / _WRITE).
  void FailCalibBuffer(uint32_t direction, int times = -1, int result = -1);
  void ClearFailures();

  // What the driver saw.
  struct Log {
    std::vector<uint32_t> requests;     // every request number, in order
    std::vector<uint32_t> calibStates;  // calibration states, in order
    std::vector<uint32_t> notifyValues;
    uint32_t panCount = 0;
    uint32_t registerWrites = 0;           // calibration-buffer writes that succeeded
    std::vector<uint32_t> writeLengths;    // their lengths in bytes
    mdp_overlay lastOverlay{};
    msmfb_overlay_data lastPlay{};
    ion_allocation_data lastAlloc{};
  };
  Log log() const;
  // Register value, 0 when never written.
  uint32_t Register(uint32_t offset) const;
  void SetRegister(uint32_t offset, uint32_t value);
  size_t liveAllocations() const;
  size_t liveOverlays() const;

 private:
  struct Failure {
    int times;
    int result;
  };
  bool Failing(std::map<uint32_t, Failure>& table, uint32_t key, int* result);

  Geometry geometry_;
  mutable std::mutex lock_;
  Log log_;
  std::map<uint32_t, uint32_t> registers_;
  std::map<uint32_t, Failure> failRequests_;
  std::map<uint32_t, Failure> failStates_;
  std::map<uint32_t, Failure> failBuffers_;
  std::map<int32_t, uint32_t> allocations_;  // handle -> length
  std::vector<uint32_t> overlays_;
  int32_t nextHandle_ = 1;
  uint32_t nextOverlay_ = 0;
};

}  // namespace display

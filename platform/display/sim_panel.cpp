/*
 * Answers display and memory requests in-process, with errno and return values in the style of an
 * ioctl. Both entry points log the request number, then look for an injected failure, then reject
 * a null argument, and only after that act on the request. Unknown or malformed requests leave the
 * switch with break and share the EINVAL ending. Callers inspect the outcome through the log, the
 * registers and the live counts. A single mutex guards this state, so requests and inspection can
 * come from different threads.
 */
#include "display/sim_panel.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace display {

SimPanel::SimPanel() : SimPanel(Geometry{}) {}

SimPanel::SimPanel(const Geometry& geometry) : geometry_(geometry) {}

SimPanel::~SimPanel() = default;

// Looks up an injected failure and uses up one of its turns; the caller must hold lock_. With
// times at 2, the first match lowers it to 1, the second to 0 and removes the entry, and the third
// finds nothing. A negative count is not lowered, so it stays until cleared.
bool SimPanel::Failing(std::map<uint32_t, Failure>& table, uint32_t key, int* result) {
  auto it = table.find(key);
  if (it == table.end()) return false;
  *result = it->second.result;
  if (it->second.times > 0 && --it->second.times == 0) table.erase(it);
  return true;
}

int SimPanel::FramebufferRequest(uint32_t request, void* arg) {
  std::lock_guard<std::mutex> hold(lock_);
  log_.requests.push_back(request);
  int failed = 0;
  if (Failing(failRequests_, request, &failed)) {
    errno = EIO;
    return failed;
  }
  if (!arg) {
    errno = EFAULT;
    return -1;
  }
  switch (request) {
    case FBIOGET_VSCREENINFO: {
      fb_var_screeninfo info{};
      info.xres = info.xres_virtual = geometry_.xres;
      info.yres = info.yres_virtual = geometry_.yres;
      info.bits_per_pixel = geometry_.bitsPerPixel;
      memcpy(arg, &info, sizeof(info));
      return 0;
    }
    case FBIOPAN_DISPLAY:
      ++log_.panCount;
      return 0;
    case MSMFB_NOTIFY_UPDATE: {
      uint32_t value;
      memcpy(&value, arg, sizeof(value));
      log_.notifyValues.push_back(value);
      return 0;
    }
    case MSMFB_OVERLAY_SET: {
      auto* overlay = static_cast<mdp_overlay*>(arg);
      // Logged before the id is assigned, so for a new overlay lastOverlay still shows
      // MSMFB_NEW_REQUEST.
      log_.lastOverlay = *overlay;
      if (overlay->id == MSMFB_NEW_REQUEST) {
        overlay->id = nextOverlay_++;
        overlays_.push_back(overlay->id);
      }
      return 0;
    }
    case MSMFB_OVERLAY_UNSET: {
      uint32_t id;
      memcpy(&id, arg, sizeof(id));
      for (auto it = overlays_.begin(); it != overlays_.end(); ++it) {
        if (*it == id) {
          overlays_.erase(it);
          return 0;
        }
      }
      errno = EINVAL;
      return -1;
    }
    case MSMFB_OVERLAY_PLAY: {
      const auto* play = static_cast<const msmfb_overlay_data*>(arg);
      // Recorded before the id is checked, so a play that fails with EINVAL still shows in the
      // log.
      log_.lastPlay = *play;
      for (uint32_t id : overlays_) {
        if (id == play->id) return 0;
      }
      errno = EINVAL;
      return -1;
    }
    case MSMFB_MDP_PP: {
      const auto* pp = static_cast<const msmfb_mdp_pp*>(arg);
      if (pp->op == MDP_PP_CALIB_STATE) {
        const uint32_t state = pp->data.calib_state.state;
        // The state is logged even when an injected failure follows, so the log shows attempts,
        // not successes.
        log_.calibStates.push_back(state);
        if (Failing(failStates_, state, &failed)) {
          errno = EIO;
          return failed;
        }
        return 0;
      }
      if (pp->op == MDP_PP_CALIB_BUFFER) {
        const mdp_calib_buffer& b = pp->data.calib_buffer;
        if (b.ops != MDP_PP_CALIB_READ && b.ops != MDP_PP_CALIB_WRITE) break;
        if (Failing(failBuffers_, b.ops, &failed)) {
          errno = EIO;
          return failed;
        }
        // Checked before the loop so that a rejected buffer changes no register. A size of 12
        // fails, while a size of 0 passes even with a null buffer.
        if (b.size % 8 != 0 || (b.size > 0 && !b.buffer)) break;
        auto* bytes = reinterpret_cast<uint8_t*>(b.buffer);
        for (uint32_t at = 0; at < b.size; at += 8) {
          uint32_t offset;
          memcpy(&offset, bytes + at, 4);
          if (b.ops == MDP_PP_CALIB_WRITE) {
            uint32_t value;
            memcpy(&value, bytes + at + 4, 4);
            registers_[offset] = value;
          } else {
            // Unlike operator[], find adds no entry for a register that was never written.
            auto it = registers_.find(offset);
            const uint32_t value = it == registers_.end() ? 0 : it->second;
            memcpy(bytes + at + 4, &value, 4);
          }
        }
        if (b.ops == MDP_PP_CALIB_WRITE) {
          ++log_.registerWrites;
          log_.writeLengths.push_back(b.size);
        }
        return 0;
      }
      break;
    }
    default:
      break;
  }
  errno = EINVAL;
  return -1;
}

int SimPanel::IonRequest(uint32_t request, void* arg) {
  std::lock_guard<std::mutex> hold(lock_);
  log_.requests.push_back(request);
  int failed = 0;
  if (Failing(failRequests_, request, &failed)) {
    errno = ENOMEM;
    return failed;
  }
  if (!arg) {
    errno = EFAULT;
    return -1;
  }
  switch (request) {
    case ION_IOC_ALLOC: {
      auto* alloc = static_cast<ion_allocation_data*>(arg);
      log_.lastAlloc = *alloc;
      if (alloc->len == 0) break;
      // Handles count up and are not reused, so a freed one stays unknown to later map and free
      // requests.
      alloc->handle = nextHandle_++;
      allocations_[alloc->handle] = alloc->len;
      return 0;
    }
    case ION_IOC_MAP: {
      auto* map = static_cast<ion_fd_data*>(arg);
      auto it = allocations_.find(map->handle);
      if (it == allocations_.end()) break;
      // Each map creates a fresh zero-filled memory file of the allocation's length. The
      // descriptor passes to the caller, who must close it; freeing the handle leaves it open.
      const int fd = memfd_create("ion", MFD_CLOEXEC);
      if (fd < 0) return -1;
      if (ftruncate(fd, static_cast<off_t>(it->second)) != 0) {
        close(fd);
        return -1;
      }
      map->fd = fd;
      return 0;
    }
    case ION_IOC_FREE: {
      const auto* handle = static_cast<const ion_handle_data*>(arg);
      // Erasing nothing means an unknown or already freed handle, which ends in EINVAL.
      if (allocations_.erase(handle->handle) == 0) break;
      return 0;
    }
    default:
      break;
  }
  errno = EINVAL;
  return -1;
}

void SimPanel::FailRequest(uint32_t request, int times, int result) {
  std::lock_guard<std::mutex> hold(lock_);
  failRequests_[request] = {times, result};
}

void SimPanel::FailCalibState(uint32_t state, int times, int result) {
  std::lock_guard<std::mutex> hold(lock_);
  failStates_[state] = {times, result};
}

void SimPanel::FailCalibBuffer(uint32_t direction, int times, int result) {
  std::lock_guard<std::mutex> hold(lock_);
  failBuffers_[direction] = {times, result};
}

void SimPanel::ClearFailures() {
  std::lock_guard<std::mutex> hold(lock_);
  failRequests_.clear();
  failStates_.clear();
  failBuffers_.clear();
}

SimPanel::Log SimPanel::log() const {
  std::lock_guard<std::mutex> hold(lock_);
  // Returned by value, so the caller can read it without the lock while requests go on.
  return log_;
}

uint32_t SimPanel::Register(uint32_t offset) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = registers_.find(offset);
  return it == registers_.end() ? 0 : it->second;
}

void SimPanel::SetRegister(uint32_t offset, uint32_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  registers_[offset] = value;
}

size_t SimPanel::liveAllocations() const {
  std::lock_guard<std::mutex> hold(lock_);
  return allocations_.size();
}

size_t SimPanel::liveOverlays() const {
  std::lock_guard<std::mutex> hold(lock_);
  return overlays_.size();
}

}  // namespace display

#pragma once
// Everything the display calibration service asks of its platform, behind
// one interface, so the service runs on the handset's drivers and libraries
// or against simulated ones.

#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#include <string>

#include "diag/diag_lsm.h"

namespace tintorad {

// The files and sockets the service opens.
struct Paths {
  std::string registerFile = "/data/reg.data";
  std::string framebuffer = "/dev/graphics/fb0";
  std::string ion = "/dev/ion";
  std::string backlight = "/sys/class/leds/lcd-backlight/brightness";
  std::string backlightFallback = "/sys/devices/virtual/graphics/fb0/msmfb_bl0/brightness";
  std::string maxBrightness = "/sys/class/leds/lcd-backlight/max_brightness";
  std::string maxBrightnessFallback = "/sys/devices/virtual/graphics/fb0/msmfb_bl0/max_brightness";
  // Local socket of the display post-processing daemon, reserved namespace.
  std::string pps = "pps";
};

class Platform {
 public:
  virtual ~Platform() = default;

  // DIAG channel.
  virtual int DiagInit() = 0;
  virtual void DiagDeInit() = 0;
  virtual void DiagRegister(const diagpkt_user_table_type* table) = 0;
  virtual void* DiagAlloc(uint16_t subsys, uint16_t code, unsigned int length) = 0;

  // Files and devices, with the C library's conventions (-1 and errno).
  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  virtual int Close(int fd) = 0;
  virtual ssize_t Read(int fd, void* buf, size_t count) = 0;
  virtual ssize_t Write(int fd, const void* buf, size_t count) = 0;
  virtual off_t Seek(int fd, off_t offset, int whence) = 0;
  virtual int Sync(int fd) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  virtual int Unlink(const char* path) = 0;
  virtual int Ioctl(int fd, uint32_t request, void* arg) = 0;
  // poll(2): waits at most timeoutMs for the events asked for.
  virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
  // MAP_FAILED on failure.
  virtual void* MapShared(size_t length, int fd) = 0;
  virtual int Unmap(void* addr, size_t length) = 0;
  virtual long PageSize() = 0;

  // Connected stream socket to a local socket of the reserved namespace,
  // close-on-exec.
  virtual int ConnectLocal(const char* name) = 0;
  virtual int AcquireWakeLock() = 0;
  virtual int ReleaseWakeLock() = 0;
  // Runs a fixed shell command line ("input keyevent 6").
  virtual int RunShell(const char* command) = 0;
  virtual void TimeOfDay(timeval* tv) = 0;

  // Blocks SIGTERM, installs an empty handler for it, ignores SIGPIPE.
  virtual void PrepareSignals() = 0;
  // Waits for signals until SIGTERM arrives.
  virtual void WaitForTerminate() = 0;
};

// Files through the C library; the other services are left to subclasses.
class PosixFiles : public Platform {
 public:
  int Open(const char* path, int flags, mode_t mode) override;
  int Close(int fd) override;
  ssize_t Read(int fd, void* buf, size_t count) override;
  ssize_t Write(int fd, const void* buf, size_t count) override;
  off_t Seek(int fd, off_t offset, int whence) override;
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;
  int Sync(int fd) override;
  int Rename(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  void* MapShared(size_t length, int fd) override;
  int Unmap(void* addr, size_t length) override;
  long PageSize() override;
  void TimeOfDay(timeval* tv) override;
};

// The handset: the DIAG library, the real drivers, the C utilities' socket
// client, the wake-lock library, the shell, and signals.
class DevicePlatform : public PosixFiles {
 public:
  int DiagInit() override;
  void DiagDeInit() override;
  void DiagRegister(const diagpkt_user_table_type* table) override;
  void* DiagAlloc(uint16_t subsys, uint16_t code, unsigned int length) override;
  int Ioctl(int fd, uint32_t request, void* arg) override;
  int ConnectLocal(const char* name) override;
  int AcquireWakeLock() override;
  int ReleaseWakeLock() override;
  int RunShell(const char* command) override;
  void PrepareSignals() override;
  void WaitForTerminate() override;
};

}  // namespace tintorad

/*
 * Backs the service's platform interface with ordinary files in one directory. Open and
 * ConnectLocal record each descriptor, and that record decides what later calls do: Ioctl sends
 * framebuffer and ION requests to the simulated panel, and Write treats backlight files specially.
 * CreateDevices has to run before the service starts, since the service opens those files. One
 * mutex guards the descriptor records, the shell log and the termination flags.
 */
#include "sim_platform.h"

#include <cutils/sockets.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wakelock/wakelock.h>

#include <fstream>

#include "tintorad/signals.h"

namespace tintorad {

SimPlatform::SimPlatform(std::string dir, Options options)
    : dir_(std::move(dir)), options_(options), panel_(options.geometry) {
  // A peer that hangs up must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // This setting belongs to the wake-lock library, not to this object, so the destructor resets
  // it.
  wakelock_set_power_dir(dir_.c_str());
}

SimPlatform::~SimPlatform() {
  // Needed only when DiagDeInit has not already detached the channel, which attached_ tells.
  if (attached_) Diag_LSM_DeInit();
  wakelock_set_power_dir(nullptr);
}

Paths SimPlatform::paths() const {
  Paths p;
  p.registerFile = dir_ + "/reg.data";
  p.framebuffer = dir_ + "/fb0";
  p.ion = dir_ + "/ion";
  p.backlight = dir_ + "/lcd-backlight/brightness";
  // CreateDevices makes no msmfb_bl0 directory, so the fallback paths fail to open unless
  // something else creates them.
  p.backlightFallback = dir_ + "/msmfb_bl0/brightness";
  p.maxBrightness = dir_ + "/lcd-backlight/max_brightness";
  p.maxBrightnessFallback = dir_ + "/msmfb_bl0/max_brightness";
  // A bare name, unlike the other paths: ConnectLocal puts the directory in front, which gives the
  // same path as ppsPath().
  p.pps = "pps";
  return p;
}

void SimPlatform::CreateDevices(const std::string& brightness, const std::string& maxBrightness) {
  const Paths p = paths();
  mkdir((dir_ + "/lcd-backlight").c_str(), 0755);
  auto put = [](const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file when put
    // returns. Truncating resets files left from an earlier run.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  put(p.framebuffer, "");
  put(p.ion, "");
  put(p.backlight, brightness);
  put(p.maxBrightness, maxBrightness);
  put(dir_ + "/wake_lock", "");
  put(dir_ + "/wake_unlock", "");
}

std::optional<std::vector<uint8_t>> SimPlatform::Request(const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> response;
  if (!diag::DispatchPacket(packet.data(), packet.size(), &response)) return std::nullopt;
  return response;
}

std::vector<std::string> SimPlatform::shellCommands() const {
  std::lock_guard<std::mutex> hold(lock_);
  return shell_;
}

size_t SimPlatform::openDescriptors() const {
  std::lock_guard<std::mutex> hold(lock_);
  return open_.size();
}

int SimPlatform::DiagInit() {
  if (failDiagInit_) return 0;
  const std::string endpoint = diagEndpoint();
  // Has to come before Diag_LSM_Init, which brings the channel up. A null endpoint keeps it
  // in-process.
  diag_set_endpoint(options_.transport ? endpoint.c_str() : nullptr);
  const int ok = Diag_LSM_Init(nullptr);
  attached_ = ok != 0;
  return ok;
}

void SimPlatform::DiagDeInit() {
  if (attached_) Diag_LSM_DeInit();
  attached_ = false;
}

void SimPlatform::DiagRegister(const diagpkt_user_table_type* table) { diagpkt_tbl_reg(table); }

void* SimPlatform::DiagAlloc(uint16_t subsys, uint16_t code, unsigned int length) {
  return diagpkt_subsys_alloc(subsys, code, length);
}

int SimPlatform::Open(const char* path, int flags, mode_t mode) {
  const int fd = PosixFiles::Open(path, flags, mode);
  if (fd < 0) return fd;
  std::lock_guard<std::mutex> hold(lock_);
  const Paths p = paths();
  if (path == p.framebuffer) fbFd_ = fd;
  if (path == p.ion) ionFd_ = fd;
  for (const std::string* attribute :
       {&p.backlight, &p.backlightFallback, &p.maxBrightness, &p.maxBrightnessFallback}) {
    // Remembered by descriptor, because Write is given no path.
    if (path == *attribute) attributes_.insert(fd);
  }
  open_[fd] = path;
  return fd;
}

int SimPlatform::Close(int fd) {
  {
    // The records go before the descriptor is closed. Once closed, its number can be handed to an
    // Open on another thread, and erasing afterwards would delete that new entry.
    std::lock_guard<std::mutex> hold(lock_);
    open_.erase(fd);
    attributes_.erase(fd);
    if (fd == fbFd_) fbFd_ = -1;
    if (fd == ionFd_) ionFd_ = -1;
  }
  return PosixFiles::Close(fd);
}

ssize_t SimPlatform::Write(int fd, const void* buf, size_t count) {
  bool attribute;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Looked up under the lock but used after it is released, so file writes do not hold up other
    // calls.
    attribute = attributes_.count(fd) != 0;
  }
  if (!attribute) return PosixFiles::Write(fd, buf, count);
  // The new value takes the old one's place whole; a shorter one leaves no
  // tail of the old text behind.
  if (ftruncate(fd, 0) != 0) return -1;
  const ssize_t n = pwrite(fd, buf, count, 0);
  // pwrite leaves the file offset alone; this moves it to where a plain write from the start would
  // have left it.
  if (n > 0) lseek(fd, n, SEEK_SET);
  return n;
}

int SimPlatform::Ioctl(int fd, uint32_t request, void* arg) {
  int fb, ion;
  {
    std::lock_guard<std::mutex> hold(lock_);
    fb = fbFd_;
    ion = ionFd_;
  }
  // A closed device is stored as -1, so without the fd >= 0 test a request on descriptor -1 would
  // match it. The lock is already released when the panel runs.
  if (fd >= 0 && fd == fb) return panel_.FramebufferRequest(request, arg);
  if (fd >= 0 && fd == ion) return panel_.IonRequest(request, arg);
  // The error Linux gives for an ioctl that a descriptor does not support.
  errno = ENOTTY;
  return -1;
}

int SimPlatform::ConnectLocal(const char* name) {
  const std::string path = dir_ + "/" + name;
  const int fd = socket_local_client(path.c_str(), ANDROID_SOCKET_NAMESPACE_FILESYSTEM, SOCK_STREAM);
  if (fd >= 0) {
    std::lock_guard<std::mutex> hold(lock_);
    // Recorded so that openDescriptors counts the socket too; Close removes it like a file.
    open_[fd] = path;
  }
  return fd;
}

int SimPlatform::AcquireWakeLock() { return Acquire_WakeLock(); }

int SimPlatform::ReleaseWakeLock() { return Release_WakeLock(); }

int SimPlatform::RunShell(const char* command) {
  // The command is only recorded, not run, and success is always reported. Holding the lock over
  // both steps keeps the list and the log file in the same order.
  std::lock_guard<std::mutex> hold(lock_);
  shell_.push_back(command);
  std::ofstream(dir_ + "/keyevents.log", std::ios::app) << command << '\n';
  return 0;
}

void SimPlatform::PrepareSignals() {
  if (options_.realSignals) PrepareTerminationSignals();
}

void SimPlatform::WaitForTerminate() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    waiting_ = true;
  }
  wake_.notify_all();
  if (options_.realSignals) {
    WaitForSigterm();
    return;
  }
  std::unique_lock<std::mutex> hold(lock_);
  // The predicate covers a RequestTerminate that came before this wait. terminate_ is never reset,
  // so later waits return at once.
  wake_.wait(hold, [this] { return terminate_; });
}

// Has no effect on a wait under realSignals, which ends through WaitForSigterm instead.
void SimPlatform::RequestTerminate() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    terminate_ = true;
  }
  wake_.notify_all();
}

bool SimPlatform::waiting() const {
  std::lock_guard<std::mutex> hold(lock_);
  return waiting_;
}

}  // namespace tintorad

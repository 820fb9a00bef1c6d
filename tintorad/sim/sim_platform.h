#pragma once
// The service's platform simulated in one directory: the framebuffer and ION
// devices answered by a simulated panel, backlight files, the post-processing
// daemon's socket, the wake-lock files, a DIAG channel (in-process, or a
// socket a client can reach) and a recorded shell.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "display/sim_panel.h"
#include "tintorad/platform.h"

namespace tintorad {

class SimPlatform : public PosixFiles {
 public:
  struct Options {
    // Serve the DIAG channel on "<dir>/diag.sock".
    bool transport = false;
    // Wait for a real SIGTERM instead of RequestTerminate().
    bool realSignals = false;
    display::SimPanel::Geometry geometry;
  };

  SimPlatform(std::string dir, Options options);
  explicit SimPlatform(std::string dir) : SimPlatform(std::move(dir), Options{}) {}
  ~SimPlatform() override;

  // The service's paths inside the directory.
  Paths paths() const;
  std::string diagEndpoint() const { return dir_ + "/diag.sock"; }
  std::string ppsPath() const { return dir_ + "/pps"; }
  const std::string& dir() const { return dir_; }

  // Creates the device files, the backlight files with the given texts and
  // the wake-lock files.
  void CreateDevices(const std::string& brightness = "102\n", const std::string& maxBrightness = "255\n");

  display::SimPanel& panel() { return panel_; }

  // One request through the registered command table; nullopt when the
  // handler sent nothing.
  std::optional<std::vector<uint8_t>> Request(const std::vector<uint8_t>& packet);

  // Shell command lines run, in order (also appended to "<dir>/keyevents.log").
  std::vector<std::string> shellCommands() const;
  // Descriptors opened through Open and not yet closed.
  size_t openDescriptors() const;

  void FailDiagInit(bool fail) { failDiagInit_ = fail; }
  void RequestTerminate();
  // True once WaitForTerminate has been entered.
  bool waiting() const;

  int DiagInit() override;
  void DiagDeInit() override;
  void DiagRegister(const diagpkt_user_table_type* table) override;
  void* DiagAlloc(uint16_t subsys, uint16_t code, unsigned int length) override;
  int Open(const char* path, int flags, mode_t mode) override;
  int Close(int fd) override;
  // The backlight files behave as sysfs attributes: a write replaces the value.
  ssize_t Write(int fd, const void* buf, size_t count) override;
  int Ioctl(int fd, uint32_t request, void* arg) override;
  int ConnectLocal(const char* name) override;
  int AcquireWakeLock() override;
  int ReleaseWakeLock() override;
  int RunShell(const char* command) override;
  void PrepareSignals() override;
  void WaitForTerminate() override;

 private:
  const std::string dir_;
  const Options options_;
  display::SimPanel panel_;
  bool failDiagInit_ = false;
  bool attached_ = false;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool terminate_ = false;
  bool waiting_ = false;
  int fbFd_ = -1;
  int ionFd_ = -1;
  std::map<int, std::string> open_;
  std::set<int> attributes_;
  std::vector<std::string> shell_;
};

}  // namespace tintorad

// Feeds arbitrary bytes to the DIAG channel's frame decoder and every decoded
// packet, and the bytes themselves as one packet, to the service's handlers
// running against the simulated platform. Each input gets a fresh service on
// a fresh simulated panel in its own directory, removed afterwards, so that
// inputs do not pile up state (the saved-register list, files) between them.
#include <android/log.h>
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "diag/diag_frame.h"
#include "pps/fake_pps.h"
#include "sim_platform.h"
#include "tintorad/service.h"

namespace {

void Quiet(int, const char*, const char*, void*) {}

// One directory for the run; each input works in a subdirectory of it.
struct RunDir {
  std::string path;
  RunDir() {
    android_log_set_sink(Quiet, nullptr);
    // In memory where there is a tmpfs: every input creates and removes files.
    std::error_code ec;
    std::string pattern =
        std::string(std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp") +
        "/tintorad-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    path = pattern;
  }
  ~RunDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct Harness {
  std::string dir;
  std::unique_ptr<tintorad::SimPlatform> sim;
  std::unique_ptr<pps::FakePpsDaemon> pps;
  std::unique_ptr<tintorad::Tintorad> service;

  explicit Harness(const std::string& runDir) : dir(runDir + "/input") {
    std::filesystem::create_directory(dir);
    tintorad::SimPlatform::Options options;
    options.geometry = {64, 32, 32};  // small DCM buffers keep runs fast
    sim = std::make_unique<tintorad::SimPlatform>(dir, options);
    sim->CreateDevices();
    pps = std::make_unique<pps::FakePpsDaemon>(sim->ppsPath());
    service = std::make_unique<tintorad::Tintorad>(*sim, sim->paths());
    if (!service->Start()) abort();
  }
  ~Harness() {
    // The daemon keeps its modes (and their display buffers) until it exits;
    // this process goes on, so leave them as the PC tool would.
    if (service->dcmFlags() != 0) service->ExitDcm();
    if (service->tuningState() != tintorad::kTuningOut) service->ExitTuning();
    service->Stop();
    service.reset();
    pps.reset();
    sim.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void Dispatch(tintorad::SimPlatform& sim, const std::vector<uint8_t>& packet) {
  if (packet.empty()) return;
  (void)sim.Request(packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RunDir runDir;
  Harness harness(runDir.path);
  std::vector<uint8_t> packet(data, data + size);
  // Aim most inputs at the service: a subsystem-98 header in front.
  if (size >= 1 && (data[0] & 1)) {
    packet[0] = DIAG_SUBSYS_CMD_F;
    if (size >= 2) packet[1] = 98;
    if (size >= 3) packet[2] = static_cast<uint8_t>(packet[2] & 7);
    if (size >= 4) packet[3] = 0;
  }
  if (packet.size() <= 0xFFFF) Dispatch(*harness.sim, packet);
  diag::FrameDecoder decoder;
  for (size_t i = 0; i < size; ++i) {
    if (decoder.Feed(data[i])) Dispatch(*harness.sim, decoder.packet());
  }
  return 0;
}

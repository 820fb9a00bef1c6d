// Feeds arbitrary bytes to the DIAG channel's frame decoder and every decoded
// packet, and the bytes themselves as one packet, to the service's handlers
// running against the simulated platform.
#include <android/log.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "diag/diag_frame.h"
#include "pps/fake_pps.h"
#include "sim_platform.h"
#include "tintorad/service.h"

namespace {

void Quiet(int, const char*, const char*, void*) {}

struct Harness {
  std::string dir;
  tintorad::SimPlatform* sim = nullptr;
  pps::FakePpsDaemon* pps = nullptr;
  tintorad::Tintorad* service = nullptr;

  Harness() {
    android_log_set_sink(Quiet, nullptr);
    char pattern[] = "/tmp/tintorad-fuzz-XXXXXX";
    dir = mkdtemp(pattern);
    tintorad::SimPlatform::Options options;
    options.geometry = {64, 32, 32};  // small DCM buffers keep runs fast
    sim = new tintorad::SimPlatform(dir, options);
    sim->CreateDevices();
    pps = new pps::FakePpsDaemon(sim->ppsPath());
    service = new tintorad::Tintorad(*sim, sim->paths());
    if (!service->Start()) abort();
  }
};

void Dispatch(tintorad::SimPlatform& sim, const std::vector<uint8_t>& packet) {
  if (packet.empty()) return;
  (void)sim.Request(packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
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

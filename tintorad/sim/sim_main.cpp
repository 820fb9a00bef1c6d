// tintorad-sim: the calibration service against a simulated panel, backlight
// files, wake-lock files and post-processing daemon, all in one directory, so
// the client can be tried on a desktop. Ends on SIGTERM.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "pps/fake_pps.h"
#include "sim_platform.h"
#include "tintorad/service.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tintorad-sim DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  tintorad::SimPlatform::Options options;
  options.transport = true;
  options.realSignals = true;
  tintorad::SimPlatform platform(dir, options);
  platform.CreateDevices();
  pps::FakePpsDaemon pps(platform.ppsPath());
  if (!pps.ok()) {
    fprintf(stderr, "cannot listen on %s\n", platform.ppsPath().c_str());
    return 1;
  }
  fprintf(stderr, "DIAG channel: %s\n", platform.diagEndpoint().c_str());
  tintorad::Tintorad service(platform, platform.paths());
  return service.Run() == 0 ? 0 : 255;
}

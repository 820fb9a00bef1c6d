// tintorad: serves the PC display calibration tool over the DIAG channel.
#include "tintorad/platform.h"
#include "tintorad/service.h"

int main() {
  tintorad::DevicePlatform platform;
  // The device paths are fixed; nothing on the command line or in the
  // environment moves them.
  tintorad::Tintorad service(platform, tintorad::Paths{});
  return service.Run() == 0 ? 0 : 255;
}

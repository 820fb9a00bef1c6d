// The handset's platform behind the service's interface.
#include <cutils/sockets.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <wakelock/wakelock.h>

#include "tintorad/platform.h"
#include "tintorad/signals.h"

namespace tintorad {

int DevicePlatform::DiagInit() { return Diag_LSM_Init(nullptr); }
void DevicePlatform::DiagDeInit() { Diag_LSM_DeInit(); }
void DevicePlatform::DiagRegister(const diagpkt_user_table_type* table) { diagpkt_tbl_reg(table); }
// The packet comes from the DIAG library's allocator, so it must not be released with free or
// delete.
void* DevicePlatform::DiagAlloc(uint16_t subsys, uint16_t code, unsigned int length) {
  return diagpkt_subsys_alloc(subsys, code, length);
}
int DevicePlatform::Ioctl(int fd, uint32_t request, void* arg) { return ::ioctl(fd, request, arg); }
// The name is looked up in Android's reserved namespace, under /dev/socket. The caller owns the
// returned descriptor; a negative one means the connection failed and is passed on unchanged.
int DevicePlatform::ConnectLocal(const char* name) {
  const int fd = socket_local_client(name, ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM);
  // The shells started for key events have no use for the daemon's socket.
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}
int DevicePlatform::AcquireWakeLock() { return Acquire_WakeLock(); }
int DevicePlatform::ReleaseWakeLock() { return Release_WakeLock(); }
// Blocks until the command ends. The result is a wait status, not a plain exit code: a command
// that exits with 1 gives 256.
int DevicePlatform::RunShell(const char* command) { return ::system(command); }
void DevicePlatform::PrepareSignals() { PrepareTerminationSignals(); }
void DevicePlatform::WaitForTerminate() { WaitForSigterm(); }

}  // namespace tintorad

/*
 * Builds the address for one of three namespaces, then connects a close-on-exec socket to it; on
 * failure no descriptor is left open.
 */
#include "cutils/sockets.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

extern "C" int socket_local_client(const char* name, int namespaceId, int type) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socklen_t len;
  std::string path;
  switch (namespaceId) {
    case ANDROID_SOCKET_NAMESPACE_ABSTRACT: {
      const size_t n = strlen(name);
      if (n + 1 > sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
      }
      memcpy(addr.sun_path + 1, name, n);
      // An abstract name starts with a zero byte and has no terminator, so the length must end
      // exactly at the name: "pps" counts 1 + 3 bytes of sun_path.
      len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
      break;
    }
    case ANDROID_SOCKET_NAMESPACE_RESERVED:
      path = std::string(ANDROID_RESERVED_SOCKET_PREFIX) + name;
      [[fallthrough]];
    case ANDROID_SOCKET_NAMESPACE_FILESYSTEM:
      // Not empty when the reserved case fell through with its prefix, as in "/dev/socket/pps".
      if (path.empty()) path = name;
      if (path.size() + 1 > sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
      }
      memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      len = static_cast<socklen_t>(sizeof(addr));
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    // The close below may overwrite the errno that connect set.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

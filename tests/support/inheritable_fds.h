// The descriptors of this process that a child started now would inherit:
// those open without close-on-exec.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>

#include <set>

namespace ovrixtest {

inline std::set<int> InheritableDescriptors() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    if (fd == own) continue;
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

}  // namespace ovrixtest

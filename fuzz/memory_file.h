#pragma once
// Bytes as a file a path names, for readers that take a path: one in-memory
// file per process, rewritten for each input.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

inline std::string memoryFile(const void* data, size_t size) {
  static const int fd = memfd_create("fuzz-input", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 ||
      pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    abort();
  return "/proc/self/fd/" + std::to_string(fd);
}

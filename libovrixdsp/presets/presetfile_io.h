#pragma once
// The system calls through which the preset file is saved. Tests replace them
// to inject a failing write, flush or rename.

#include <stddef.h>
#include <sys/types.h>

namespace ovrix_presets {

struct PresetFileOps {
  ssize_t (*write)(int fd, const void* data, size_t bytes);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};

// The operations in use; the defaults are the C library's.
PresetFileOps& presetFileOps();

}  // namespace ovrix_presets

// Saved registers: a list filled by mode-2 writes, saved to the register
// file and replayed from it at start.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "tintorad/log.h"
#include "tintorad/service.h"

namespace tintorad {

// Appends a copy of the data, so the caller keeps its own buffer. If either allocation fails, the
// list stays as it was and 0 is returned.
int Tintorad::SaveRegisters(const void* data, uint32_t size) {
  auto* entry = new (std::nothrow) Entry{size, nullptr, nullptr};
  if (!entry) {
    LogE("Memory allocation failed for new Node \n");
  } else {
    entry->data = new (std::nothrow) uint8_t[size > 0 ? size : 1];
    if (!entry->data) {
      LogE("Memory allocation failed for payload \n");
      delete entry;
      entry = nullptr;
    }
  }
  if (!entry) {
    LogD("Node Createion failed to save calib data");
    return 0;
  }
  if (size > 0) memcpy(entry->data, data, size);
  // head_ and tail_ are either both null or both set; FreeRegisterList resets them together to
  // keep it so.
  if (!head_ && !tail_) {
    head_ = entry;
  } else {
    tail_->next = entry;
  }
  tail_ = entry;
  // Kept equal to the sum of the sizes in the list, and back to 0 when the list is freed.
  pendingBytes_ += size;
  LogD("Inside Save_Registers");
  return 1;
}

void Tintorad::FreeRegisterList() {
  for (Entry* e = head_; e;) {
    Entry* next = e->next;
    delete[] e->data;
    delete e;
    e = next;
  }
  head_ = tail_ = nullptr;
  pendingBytes_ = 0;
}

void Tintorad::EmptyRegisterList() {
  if (!head_ && !tail_) {
    LogD("Global List is Empty\n");
    return;
  }
  FreeRegisterList();
}

std::vector<uint32_t> Tintorad::registerListSizes() const {
  std::vector<uint32_t> sizes;
  for (const Entry* e = head_; e; e = e->next) sizes.push_back(e->size);
  return sizes;
}

namespace {

// A write may take fewer bytes than asked: if 60 of 100 are taken, the next round sends the
// remaining 40. A result of 0 counts as failure, since repeating it might never end.
bool WriteAll(Platform& platform, int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = platform.Write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The list is emptied only after the rename succeeded, so after a failure the same registers can
// be saved again. An empty list gives an empty file.
int Tintorad::SaveConfiguration() {
  LogD("Inside Save_Configuration");
  const char* path = paths_.registerFile.c_str();
  // The file is replaced whole: written beside it, then renamed over it, so
  // a failed save leaves the old registers in place.
  const std::string temp = paths_.registerFile + ".tmp";
  // Removes what an interrupted save may have left; O_EXCL would otherwise make the open fail.
  platform_.Unlink(temp.c_str());
  const int fd = platform_.Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    LogE("Can't open [%s] ", path);
    return 0;
  }
  bool ok = true;
  for (const Entry* e = head_; e && ok; e = e->next) ok = WriteAll(platform_, fd, e->data, e->size);
  // The data must reach storage before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (ok && platform_.Sync(fd) != 0) ok = false;
  // Closed even after an earlier error, so that the descriptor does not leak.
  if (platform_.Close(fd) != 0) ok = false;
  if (ok && platform_.Rename(temp.c_str(), path) != 0) ok = false;
  if (!ok) {
    LogE("Can't write [%s] ", path);
    platform_.Unlink(temp.c_str());
    return 0;
  }
  LogD("Delete the global LinkList\n");
  EmptyRegisterList();
  return 1;
}

int Tintorad::LoadRegister() {
  LogD("Inside Load_Register");
  const char* path = paths_.registerFile.c_str();
  const int fd = platform_.Open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    LogE("Can't open [%s] ", path);
    return 0;
  }
  const off_t end = platform_.Seek(fd, 0, SEEK_END);
  platform_.Seek(fd, 0, SEEK_SET);
  uint8_t* buffer = nullptr;
  // The driver takes the length in 32 bits.
  if (end >= 0 && static_cast<uint64_t>(end) <= UINT32_MAX && static_cast<uint64_t>(end) < SIZE_MAX) {
    // An empty file still gets one byte, and a failed seek leaves buffer null and ends in the
    // failure path below.
    buffer = new (std::nothrow) uint8_t[end > 0 ? static_cast<size_t>(end) : 1];
  }
  if (!buffer) {
    LogE("Allocation failed");
    platform_.Close(fd);
    return 0;
  }
  size_t got = 0;
  const size_t length = static_cast<size_t>(end);
  while (got < length) {
    const ssize_t n = platform_.Read(fd, buffer + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Only whole entries are replayed: 20 bytes give 2 entries and the last 4 are ignored. Counting
  // from got covers a read that ended early.
  const uint32_t count = static_cast<uint32_t>(got / kRegisterEntrySize);
  if (!WriteRegisters(buffer, count)) {
    LogE("Write Register API failed");
    platform_.Close(fd);
    delete[] buffer;
    return 0;
  }
  delete[] buffer;
  platform_.Close(fd);
  return 1;
}

}  // namespace tintorad

// The binary preset file (format 2): the record form of one preset, the
// sections of the whole set as the writer lays them out, and the file itself.
// The sections are read in presets/presetread.cpp.

// Large-file interfaces: stat must not fail on 32-bit targets.
#define _FILE_OFFSET_BITS 64

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "OvrixAudioPreset.h"
#include "presets/bytes.h"
#include "presets/presetfile_io.h"
#include "presets/presetread.h"

using ovrix_presets::ByteReader;
using ovrix_presets::ByteWriter;

namespace {

constexpr uint32_t kItemParam = 0;
constexpr uint32_t kItemChunk = 3;
constexpr uint32_t kMaxU16 = 0xFFFFu;

// Bytes of one record after its length field, as the writer lays it out.
uint64_t recordBodySize(const COvrixAudioPreset& p) {
  uint64_t n = 14 + (p.text1.size() & 0xFFu) + (p.text2.size() & 0xFFu) + 13 * p.params.size();
  for (const auto& c : p.chunks) n += 5 + c.second.size();
  return n;
}

// A record whose counts or lengths exceed their 16-bit fields cannot be
// written without corrupting the file.
bool recordFits(const COvrixAudioPreset& p) {
  if (p.params.size() + p.chunks.size() > kMaxU16) return false;
  for (const auto& c : p.chunks)
    if (c.second.size() > kMaxU16) return false;
  return recordBodySize(p) <= kMaxU16;
}

// Closes a descriptor on every path.
struct FdGuard {
  int fd;
  explicit FdGuard(int f) : fd(f) {}
  ~FdGuard() {
    if (fd >= 0) close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

}  // namespace

namespace ovrix_presets {

PresetFileOps& presetFileOps() {
  static PresetFileOps ops{::write, ::fsync, ::rename};
  return ops;
}

}  // namespace ovrix_presets

// ---- preset record -------------------------------------------------------

bool COvrixAudioPreset::SaveBinaryFormat2File(unsigned char*& cursor, const unsigned char* end) {
  if (!recordFits(*this)) return false;
  unsigned char* lengthField = cursor;
  ByteWriter w(cursor, end);
  w.u16(0);
  w.u8(static_cast<uint32_t>(first) & 0xFFu);
  w.u8(static_cast<uint32_t>(second) & 0xFFu);
  w.u32(tagMask);
  w.u16(static_cast<uint32_t>(params.size() + chunks.size()));
  w.u16(0);
  w.u16(flags);
  w.text(text1);
  w.text(text2);
  for (const auto& [id, value] : params) {
    w.u16(id & 0xFFFFu);
    w.u8(kItemParam);
    w.u16(8);
    w.f64(value);
  }
  for (const auto& [id, data] : chunks) {
    w.u16(id & 0xFFFFu);
    w.u8(kItemChunk);
    w.u16(static_cast<uint32_t>(data.size()));
    w.bytes(data.data(), data.size());
  }
  if (!w.ok()) return false;
  ByteWriter::patch(lengthField, static_cast<uint32_t>(cursor - lengthField - 2), 2);
  return true;
}

bool COvrixAudioPreset::LoadBinaryFormat2File(const unsigned char*& cursor, unsigned int available,
                                              bool clearFirst) {
  if (clearFirst) Clear();
  ByteReader r(cursor, cursor + available);
  uint32_t recordLength, f, s, mask, count, reserved, fl;
  // The record length is not used: the record ends where its items end.
  if (!r.u16(recordLength) || !r.u8(f) || !r.u8(s) || !r.u32(mask) || !r.u16(count) ||
      !r.u16(reserved) || !r.u16(fl))
    return false;
  first = static_cast<int16_t>(f);
  second = static_cast<int16_t>(s);
  tagMask = mask;
  flags = static_cast<uint16_t>(fl);
  if (!r.text(text1) || !r.text(text2)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id, type, length;
    if (!r.u16(id) || !r.u8(type) || !r.u16(length)) return false;
    if (type == kItemParam) {
      // A parameter's value is 8 bytes whatever its length field says.
      double value;
      if (!r.f64(value)) return false;
      params[id] = value;
    } else if (type == kItemChunk) {
      std::vector<unsigned char> data;
      if (!r.bytes(data, length)) return false;
      chunks[id] = std::move(data);
    } else if (!r.skip(length)) {
      return false;
    }
  }
  return true;
}

// ---- preset set ----------------------------------------------------------

int COvrixAudioPresetSet::CalcBinaryFile2Size() {
  uint64_t size = 46;
  const size_t names = tableCodes.size();
  for (size_t i = 0; i < names; ++i) size += 2 + (i < tableNames.size() ? tableNames[i].size() : 0);
  auto record = [](const COvrixAudioPreset& p) {
    uint64_t n = 16 + 13 * static_cast<uint64_t>(p.params.size()) + (p.text1.size() + 1) +
                 (p.text2.size() + 1);
    for (const auto& c : p.chunks) n += 5 + c.second.size();
    return n;
  };
  for (const auto& d : defaults) size += record(*d.second);
  for (const auto& u : userMods) size += record(*u.second);
  size += 4 * static_cast<uint64_t>(mediaTypes.size() + tags.size()) + 20;
  // Beyond what a size can state the writer then fails for lack of room.
  return size > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

bool COvrixAudioPresetSet::SaveBinaryFormat2(unsigned char*& cursor, unsigned int size) {
  // Counts the file cannot state make the save fail before anything is written.
  if (tableCodes.size() > 0xFFu || mediaTypes.size() > 0xFFu || defaults.size() > kMaxU16 ||
      tags.size() > kMaxU16 || userMods.size() > kMaxU16)
    return false;

  const unsigned char* end = cursor + size;
  ByteWriter w(cursor, end);
  w.bytes(ovrix_presets::kPresetMagic, sizeof ovrix_presets::kPresetMagic);
  w.u32(size - 8u);

  unsigned char* lengthField = nullptr;
  auto beginSection = [&](uint32_t type) {
    lengthField = cursor;
    w.u32(0);
    w.u8(type);
  };
  auto endSection = [&] {
    if (w.ok()) ByteWriter::patch(lengthField, static_cast<uint32_t>(cursor - lengthField - 4), 4);
  };
  auto writeRecord = [&](COvrixAudioPreset& p) {
    if (w.ok() && !p.SaveBinaryFormat2File(cursor, end)) w.fail();
  };

  beginSection(1);
  w.u32(headerValue);
  w.bytes(headerBytes, 4);
  w.u32(0);
  w.u32(0);
  w.u32(0);
  endSection();

  beginSection(2);
  w.u8(static_cast<uint32_t>(tableCodes.size()));
  for (size_t i = 0; i < tableCodes.size(); ++i) {
    w.u8(tableCodes[i]);
    w.text(i < tableNames.size() ? tableNames[i] : std::string());
  }
  endSection();

  beginSection(4);
  w.u16(static_cast<uint32_t>(defaults.size()));
  for (auto& d : defaults) writeRecord(*d.second);
  endSection();

  beginSection(5);
  w.u8(bypass ? 1 : 0);
  w.u8(static_cast<uint32_t>(mediaTypes.size()));
  for (const auto& [key, value] : mediaTypes) {
    w.u16(static_cast<uint32_t>(key) & 0xFFFFu);
    w.u16(static_cast<uint32_t>(value) & 0xFFFFu);
  }
  w.u16(static_cast<uint32_t>(tags.size()));
  for (const auto& [key, tag] : tags) {
    w.u8((key >> 16) & 0xFFu);
    w.u8(key & 0xFFu);
    w.u16(tag & 0xFFFFu);
  }
  w.u16(static_cast<uint32_t>(userMods.size()));
  for (auto& u : userMods) writeRecord(*u.second);
  endSection();

  return w.ok();
}

bool COvrixAudioPresetSet::LoadBinaryFormat2(const unsigned char* data, unsigned int size,
                                             bool clearFirst) {
  return ovrix_presets::readPresetFile(data, size, clearFirst, *this);
}

bool COvrixAudioPresetSet::LoadFile(const char* path, bool clearFirst) {
  if (!path || !*path) return false;
  FdGuard file(open(path, O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return false;
  const off_t length = lseek(file.fd, 0, SEEK_END);
  if (length <= 0 || lseek(file.fd, 0, SEEK_SET) != 0) return false;
  if (static_cast<uint64_t>(length) > UINT_MAX) return false;
  const size_t n = static_cast<size_t>(length);
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[n]);
  if (!buffer) return false;
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(file.fd, buffer.get() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;  // short read
    got += static_cast<size_t>(r);
  }
  return LoadBinaryFormat2(buffer.get(), static_cast<unsigned int>(n), clearFirst);
}

namespace {

// The directory part of a path, "." when there is none.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A descriptor's own name, as /dev/stdout leads to: opened, never replaced.
bool descriptorPath(const std::string& p) {
  return p.rfind("/proc/", 0) == 0 || p.rfind("/dev/fd/", 0) == 0;
}

// The path a write reaches: symbolic links followed (a dangling one to where
// its target would be), so a saved link keeps pointing at the new file.
std::string followLinks(const char* path) {
  std::string p = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (descriptorPath(p) || lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char buf[PATH_MAX + 1];
    const ssize_t n = readlink(p.c_str(), buf, PATH_MAX);
    if (n <= 0) return p;
    const std::string link(buf, static_cast<size_t>(n));
    p = link.front() == '/' ? link : directoryOf(p) + "/" + link;
  }
  return p;
}

bool writeAll(int fd, const unsigned char* data, size_t size) {
  const ovrix_presets::PresetFileOps& ops = ovrix_presets::presetFileOps();
  size_t done = 0;
  while (done < size) {
    const ssize_t w = ops.write(fd, data + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// A FIFO, a device or a descriptor's name takes the bytes as they are;
// renaming a file over it would destroy it. A FIFO without a reader fails at once instead of waiting.
bool writeStraight(const std::string& path, const unsigned char* data, size_t size) {
  FdGuard file(open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return false;
  const int flags = fcntl(file.fd, F_GETFL);
  if (flags < 0 || fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  const bool ok = writeAll(file.fd, data, size);
  return close(file.release()) == 0 && ok;
}

// Writes the file whole into a temporary file beside it, flushed and then
// renamed over it: the old file stays as it was until the new one is
// complete. The temporary file has no name until it is complete, so a crash
// leaves nothing behind; where the file system has no unnamed files, a named
// one is removed on failure.
bool replaceFileAtomically(const char* requested, const unsigned char* data, size_t size) {
  static std::atomic<unsigned> counter{0};
  const ovrix_presets::PresetFileOps& ops = ovrix_presets::presetFileOps();
  const std::string path = followLinks(requested);
  struct stat old;
  const bool exists = stat(path.c_str(), &old) == 0;
  if (exists && (S_ISFIFO(old.st_mode) || S_ISCHR(old.st_mode) || descriptorPath(path)))
    return writeStraight(path, data, size);
  if (exists && !S_ISREG(old.st_mode)) return false;

  const std::string dir = directoryOf(path);
  auto freshName = [&] {
    return path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
  };
  std::string temp;  // empty while the file has no name
  // An unnamed file gets its name through /proc when it is complete.
  int fd = access("/proc/self/fd", F_OK) == 0 ? open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)
                                              : (errno = EOPNOTSUPP, -1);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temp = freshName();
      fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) return false;
  FdGuard file(fd);

  // The new file keeps the permissions of the one it replaces.
  if (exists) (void)fchmod(fd, old.st_mode & 07777);

  bool ok = writeAll(fd, data, size) && ops.fsync(fd) == 0;
  if (ok && temp.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    ok = false;
    for (int attempt = 0; attempt < 100 && !ok; ++attempt) {
      temp = freshName();
      int rc = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW);
      if (rc != 0 && errno == ENOENT) rc = linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH);
      ok = rc == 0;
      if (!ok && errno != EEXIST) break;
    }
    if (!ok) temp.clear();
  }
  if (close(file.release()) != 0) ok = false;
  if (ok && ops.rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    if (!temp.empty()) unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; the new content is complete either way.
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)fsync(dirFd);
    close(dirFd);
  }
  return true;
}

}  // namespace

bool COvrixAudioPresetSet::SaveFile(const char* path) {
  const int size = CalcBinaryFile2Size();
  if (size <= 0) return false;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]());
  if (!buffer) return false;
  unsigned char* cursor = buffer.get();
  if (!SaveBinaryFormat2(cursor, static_cast<unsigned int>(size))) return false;
  if (!path || !*path) return false;
  return replaceFileAtomically(path, buffer.get(), static_cast<size_t>(size));
}

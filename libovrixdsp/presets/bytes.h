#pragma once
// Little-endian packing, and a byte writer and reader with bounds: a write that does not fit
// before the end writes nothing and fails every later write; a read past the
// end of the input fails and leaves its output untouched. Bytes are assembled
// one at a time, so no unaligned or host-order access is made.

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace ovrix_presets {

// The `size` (at most 8) low bytes of v at `at`, least significant first.
inline void packLittleEndian(unsigned char* at, uint64_t v, int size) {
  for (int i = 0; i < size; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The value of `size` (at most sizeof(T)) bytes at `at`, least significant first.
template <typename T>
T unpackLittleEndian(const unsigned char* at, int size) {
  T acc = 0;
  for (int i = 0; i < size; ++i) acc |= static_cast<T>(static_cast<T>(at[i]) << (8 * i));
  return acc;
}

class ByteWriter {
 public:
  ByteWriter(unsigned char*& cursor, const unsigned char* end) : cur_(cursor), end_(end) {}

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  unsigned char* position() const { return cur_; }

  void u8(uint32_t v) { uN(v, 1); }
  void u16(uint32_t v) { uN(v, 2); }
  void u32(uint32_t v) { uN(v, 4); }
  void u64(uint64_t v) { uN(v, 8); }
  void f64(double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    u64(bits);
  }
  void bytes(const unsigned char* data, size_t n) {
    if (!room(n)) return;
    if (n) memcpy(cur_, data, n);
    cur_ += n;
  }
  // Length byte (the length modulo 256) and that many leading bytes.
  void text(const std::string& s) {
    const size_t n = s.size() & 0xFFu;
    u8(static_cast<uint32_t>(n));
    bytes(reinterpret_cast<const unsigned char*>(s.data()), n);
  }
  // Overwrites a 16- or 32-bit field written earlier at `at`.
  static void patch(unsigned char* at, uint32_t v, int size) { packLittleEndian(at, v, size); }

 private:
  bool room(size_t n) {
    if (!ok_ || static_cast<size_t>(end_ - cur_) < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  void uN(uint64_t v, int size) {
    if (!room(static_cast<size_t>(size))) return;
    packLittleEndian(cur_, v, size);
    cur_ += size;
  }

  unsigned char*& cur_;
  const unsigned char* end_;
  bool ok_ = true;
};

class ByteReader {
 public:
  ByteReader(const unsigned char*& cursor, const unsigned char* end) : cur_(cursor), end_(end) {}

  size_t remaining() const { return static_cast<size_t>(end_ - cur_); }
  const unsigned char* position() const { return cur_; }

  bool u8(uint32_t& v) { return uN(v, 1); }
  bool u16(uint32_t& v) { return uN(v, 2); }
  bool u32(uint32_t& v) { return uN(v, 4); }
  bool f64(double& v) {
    uint64_t bits;
    if (!uN(bits, 8)) return false;
    memcpy(&v, &bits, sizeof v);
    return true;
  }
  bool skip(size_t n) {
    if (remaining() < n) return false;
    cur_ += n;
    return true;
  }
  bool bytes(std::vector<unsigned char>& out, size_t n) {
    if (remaining() < n) return false;
    out.assign(cur_, cur_ + n);
    cur_ += n;
    return true;
  }
  bool text(std::string& out) {
    uint32_t n;
    if (!u8(n)) return false;
    if (remaining() < n) return false;
    out.assign(reinterpret_cast<const char*>(cur_), n);
    cur_ += n;
    return true;
  }

 private:
  template <typename T>
  bool uN(T& v, int size) {
    if (remaining() < static_cast<size_t>(size)) return false;
    v = unpackLittleEndian<T>(cur_, size);
    cur_ += size;
    return true;
  }

  const unsigned char*& cur_;
  const unsigned char* end_;
};

}  // namespace ovrix_presets

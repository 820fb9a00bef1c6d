/*
 * Turns packets into escaped, checksummed frames, recovers them byte by byte, and builds the
 * socket address of a channel endpoint. EncodeFrame computes the checksum over the plain packet
 * and then escapes; FrameDecoder removes the escapes first and checks afterwards, so both sides
 * cover the same bytes. The decoder keeps its state between calls, so input may be split anywhere.
 */
#include "diag/diag_frame.h"

#include <string.h>

namespace diag {

uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>(crc ^ data[i]);
    for (int bit = 0; bit < 8; ++bit) {
      // 0x8408 is the polynomial 0x1021 with its bits reversed, because the lowest bit of each
      // byte is taken first.
      crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408u) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return static_cast<uint16_t>(~crc);
}

namespace {
void PutEscaped(uint8_t byte, std::vector<uint8_t>* out) {
  // 0x7E goes out as 7D 5E and 0x7D as 7D 5D, so a bare 0x7E can only be the end of a frame.
  if (byte == kFrameFlag || byte == kFrameEscape) {
    out->push_back(kFrameEscape);
    out->push_back(static_cast<uint8_t>(byte ^ kEscapeXor));
  } else {
    out->push_back(byte);
  }
}
}  // namespace

void EncodeFrame(const uint8_t* packet, size_t length, std::vector<uint8_t>* out) {
  for (size_t i = 0; i < length; ++i) PutEscaped(packet[i], out);
  const uint16_t crc = Crc16(packet, length);
  PutEscaped(static_cast<uint8_t>(crc & 0xFF), out);
  PutEscaped(static_cast<uint8_t>(crc >> 8), out);
  out->push_back(kFrameFlag);
}

bool FrameDecoder::Feed(uint8_t byte) {
  if (byte == kFrameFlag) {
    // A flag with nothing before it is no error, so repeated flags are not counted as dropped
    // frames.
    const bool empty = buffer_.empty() && !escaped_ && !overflow_;
    // At least the two checksum bytes are needed: 00 00 7E yields an empty packet, as the checksum
    // of no bytes is 0.
    bool ok = !empty && !escaped_ && !overflow_ && buffer_.size() >= 2;
    if (ok) {
      const size_t n = buffer_.size() - 2;
      const uint16_t got = static_cast<uint16_t>(buffer_[n] | (buffer_[n + 1] << 8));
      ok = got == Crc16(buffer_.data(), n);
      if (ok) packet_.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (!ok && !empty) ++dropped_;
    buffer_.clear();
    escaped_ = false;
    overflow_ = false;
    return ok;
  }
  if (overflow_) return false;
  if (escaped_) {
    byte = static_cast<uint8_t>(byte ^ kEscapeXor);
    escaped_ = false;
  } else if (byte == kFrameEscape) {
    escaped_ = true;
    return false;
  }
  // Leaves room for the two checksum bytes: 8194 bytes fit, and one more discards the frame up to
  // its flag.
  if (buffer_.size() >= kMaxPacket + 2) {
    overflow_ = true;
    buffer_.clear();
    return false;
  }
  buffer_.push_back(byte);
  return false;
}

bool EndpointAddress(const std::string& endpoint, sockaddr_un* addr, socklen_t* len) {
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  // The strict bound leaves room for a path's terminating zero.
  if (endpoint.empty() || endpoint.size() >= sizeof(addr->sun_path)) return false;
  if (endpoint[0] == '@') {
    // Abstract namespace: a leading zero byte, no terminating one.
    memcpy(addr->sun_path + 1, endpoint.data() + 1, endpoint.size() - 1);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + endpoint.size());
  } else {
    memcpy(addr->sun_path, endpoint.c_str(), endpoint.size() + 1);
    *len = static_cast<socklen_t>(sizeof *addr);
  }
  return true;
}

}  // namespace diag

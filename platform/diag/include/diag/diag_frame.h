#pragma once
// Asynchronous HDLC-like framing of DIAG packets: the packet, then its
// CRC-16 (CCITT polynomial, reflected, initial and final value 0xFFFF, low
// byte first), with 0x7E and 0x7D escaped as 0x7D and the byte XOR 0x20, and
// a 0x7E flag that ends the frame.

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <vector>

namespace diag {

constexpr uint8_t kFrameFlag = 0x7E;
constexpr uint8_t kFrameEscape = 0x7D;
constexpr uint8_t kEscapeXor = 0x20;
// Longest packet the decoder accepts; longer frames are dropped.
constexpr size_t kMaxPacket = 8192;

uint16_t Crc16(const uint8_t* data, size_t length);

// Appends the frame of one packet to `out`.
void EncodeFrame(const uint8_t* packet, size_t length, std::vector<uint8_t>* out);

// Collects bytes into packets. Frames with a bad CRC, fewer than two bytes,
// a dangling escape or more than kMaxPacket bytes are counted and dropped.
class FrameDecoder {
 public:
  // Feeds one byte; true when it completed a valid packet, now in packet().
  bool Feed(uint8_t byte);
  const std::vector<uint8_t>& packet() const { return packet_; }
  size_t dropped() const { return dropped_; }

 private:
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> packet_;
  bool escaped_ = false;
  bool overflow_ = false;
  size_t dropped_ = 0;
};

// The local socket address of a channel endpoint: "@name" lies in the
// abstract namespace, anything else is a filesystem path. False when the
// endpoint is empty or does not fit.
bool EndpointAddress(const std::string& endpoint, sockaddr_un* addr, socklen_t* len);

}  // namespace diag

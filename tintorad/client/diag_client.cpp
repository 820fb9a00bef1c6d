/*
 * Builds little-endian request packets and exchanges them as frames over a Unix stream socket.
 * Connect has to succeed before Transact, which encodes the packet, sends all of it and waits in
 * Receive for the next complete frame. A read can return more than one frame, so bytes beyond the
 * first are kept in pending_ for the next Receive. Connecting anew drops them.
 */
#include "diag_client.h"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "diag/diag_frame.h"
#include "diag/diag_lsm.h"

namespace tintorad::client {

namespace {
void Put16(std::vector<uint8_t>& p, size_t at, uint16_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Shifting keeps the order independent of the host: 0x12345678 is stored as 78 56 34 12.
void Put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

std::vector<uint8_t> BuildRequest(uint16_t code, uint8_t mode, uint32_t value, const std::vector<uint8_t>& registers) {
  std::vector<uint8_t> p(16 + registers.size(), 0);
  p[0] = DIAG_SUBSYS_CMD_F;
  p[1] = 98;
  Put16(p, 2, code);
  p[4] = mode;
  Put32(p, 8, value);
  // The length counts bytes, not entries: two registers give 16. The field has 16 bits, so the
  // data must stay below 65536 bytes.
  Put16(p, 14, static_cast<uint16_t>(registers.size()));
  for (size_t i = 0; i < registers.size(); ++i) p[16 + i] = registers[i];
  return p;
}

std::vector<uint8_t> RegisterEntries(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  std::vector<uint8_t> out(entries.size() * 8);
  for (size_t i = 0; i < entries.size(); ++i) {
    Put32(out, i * 8, entries[i].first);
    Put32(out, i * 8 + 4, entries[i].second);
  }
  return out;
}

uint32_t Get32(const std::vector<uint8_t>& packet, size_t offset) {
  uint32_t v = 0;
  // Bytes beyond the end of the packet count as zero, so a short response cannot cause a read
  // outside it.
  for (size_t i = 0; i < 4 && offset + i < packet.size(); ++i) v |= static_cast<uint32_t>(packet[offset + i]) << (8 * i);
  return v;
}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

bool Connection::Connect(const std::string& endpoint) {
  sockaddr_un addr;
  socklen_t len;
  if (!diag::EndpointAddress(endpoint, &addr, &len)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    close(fd);
    return false;
  }
  // The old socket is given up only now, so a failed attempt leaves the existing connection
  // usable.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  pending_.clear();
  return true;
}

bool Connection::SendRaw(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
    // process. send may take part of the data, hence the loop.
    const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::vector<uint8_t>> Connection::Receive(int timeoutMs) {
  diag::FrameDecoder decoder;
  std::vector<uint8_t> bytes;
  // Leftover bytes are decoded before polling, since poll would not report data that has already
  // been read.
  bytes.swap(pending_);
  for (;;) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (decoder.Feed(bytes[i])) {
        pending_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(i + 1), bytes.end());
        return decoder.packet();
      }
    }
    bytes.clear();
    pollfd pfd{fd_, POLLIN, 0};
    // The timeout applies to each wait, so it starts again whenever more bytes arrive.
    const int ready = poll(&pfd, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    uint8_t chunk[1024];
    const ssize_t n = read(fd_, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    bytes.assign(chunk, chunk + n);
  }
}

std::optional<std::vector<uint8_t>> Connection::Transact(const std::vector<uint8_t>& packet, int timeoutMs) {
  if (fd_ < 0) return std::nullopt;
  std::vector<uint8_t> frame;
  diag::EncodeFrame(packet.data(), packet.size(), &frame);
  if (!SendRaw(frame)) return std::nullopt;
  return Receive(timeoutMs);
}

}  // namespace tintorad::client

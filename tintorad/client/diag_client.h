#pragma once
// PC side of the DIAG channel: builds the calibration service's requests and
// exchanges framed packets with the channel's socket.

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace tintorad::client {

// A request of subsystem 98: header, operation mode, value at offset 8,
// register data length at offset 14 and the register data from offset 16.
std::vector<uint8_t> BuildRequest(uint16_t code, uint8_t mode = 0, uint32_t value = 0,
                                  const std::vector<uint8_t>& registers = {});
// Register entries (offset, value), 8 bytes each, little-endian.
std::vector<uint8_t> RegisterEntries(const std::vector<std::pair<uint32_t, uint32_t>>& entries);

uint32_t Get32(const std::vector<uint8_t>& packet, size_t offset);

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A filesystem socket path, or "@name" for the abstract namespace.
  bool Connect(const std::string& endpoint);
  // Sends one framed packet; the next valid response frame, or nullopt on
  // timeout or hang-up.
  std::optional<std::vector<uint8_t>> Transact(const std::vector<uint8_t>& packet, int timeoutMs = 5000);
  // Sends raw bytes as they are.
  bool SendRaw(const std::vector<uint8_t>& bytes);
  std::optional<std::vector<uint8_t>> Receive(int timeoutMs = 5000);

 private:
  int fd_ = -1;
  std::vector<uint8_t> pending_;
};

}  // namespace tintorad::client

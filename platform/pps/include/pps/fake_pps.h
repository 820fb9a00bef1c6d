#pragma once
// A post-processing daemon that answers its control socket: "cabl:status"
// gets the configured status reply ("running" by default), "cabl:on" and
// "cabl:off" switch its CABL feature and get "ok". It records every message.
// It can also misbehave as a real daemon may: hang up, fall silent, or send a
// reply in two pieces.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pps {

class FakePpsDaemon {
 public:
  // Listens on the filesystem socket `path`; ok() tells whether it does.
  explicit FakePpsDaemon(std::string path, std::string statusReply = "running");
  ~FakePpsDaemon();
  FakePpsDaemon(const FakePpsDaemon&) = delete;
  FakePpsDaemon& operator=(const FakePpsDaemon&) = delete;

  bool ok() const { return listenFd_ >= 0; }
  void SetStatusReply(const std::string& reply);
  // Drops the connected peers and closes the socket without replying.
  void HangUpNextMessage();
  // Takes and records messages but answers none while silent.
  void SetSilent(bool silent);
  // Sends each reply in two writes, the first piece ending after `at` bytes,
  // with `gap` between them; at 0 sends replies whole.
  void SplitReplies(size_t at, std::chrono::milliseconds gap);
  std::vector<std::string> messages() const;
  bool cablOn() const;

 private:
  void Run();

  std::string path_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex lock_;
  std::string statusReply_;
  bool hangUp_ = false;
  bool silent_ = false;
  size_t splitAt_ = 0;
  std::chrono::milliseconds splitGap_{0};
  bool cablOn_ = true;
  std::vector<std::string> messages_;
  std::thread thread_;
};

}  // namespace pps

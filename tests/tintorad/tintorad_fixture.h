#pragma once
// A service started against the simulated platform in a temporary directory,
// with a fake post-processing daemon and the log captured.

#include <android/log.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diag_client.h"
#include "pps/fake_pps.h"
#include "sim_platform.h"
#include "temp_dir.h"
#include "tintorad/service.h"

namespace tintorad::testing {

using Bytes = std::vector<uint8_t>;
using client::BuildRequest;
using client::RegisterEntries;

class LogCapture {
 public:
  LogCapture() { android_log_set_sink(&LogCapture::Sink, this); }
  ~LogCapture() { android_log_set_sink(nullptr, nullptr); }
  // True when a line of this priority and text was logged.
  bool Has(int prio, const std::string& text) const {
    std::lock_guard<std::mutex> hold(lock_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const auto& l) { return l.first == prio && l.second == text; });
  }
  bool HasPrefix(int prio, const std::string& text) const {
    std::lock_guard<std::mutex> hold(lock_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const auto& l) { return l.first == prio && l.second.rfind(text, 0) == 0; });
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
  }

 private:
  static void Sink(int prio, const char* tag, const char* message, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> hold(self->lock_);
    EXPECT_STREQ(tag, "Tintora");
    self->lines_.emplace_back(prio, message);
  }
  mutable std::mutex lock_;
  std::vector<std::pair<int, std::string>> lines_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Polls until done() holds, for five seconds at most; whether it came to hold.
template <typename Done>
bool WaitUntil(Done done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// A service run on its own thread has reached its wait for SIGTERM.
inline void WaitUntilWaiting(const SimPlatform& sim) {
  ASSERT_TRUE(WaitUntil([&] { return sim.waiting(); }));
}

// Platform is SimPlatform or a test's own kind of it.
template <typename Platform>
class BasicTintoradTest : public ::testing::Test {
 public:
  explicit BasicTintoradTest(SimPlatform::Options options = {})
      : sim_(dir_, options) {
    sim_.CreateDevices();
  }
  ~BasicTintoradTest() override {
    service_.reset();
    pps_.reset();
  }

  // Starts the fake daemon and the service (start-up up to the replay).
  void StartService(const std::string& statusReply = "running") {
    pps_ = std::make_unique<pps::FakePpsDaemon>(sim_.ppsPath(), statusReply);
    ASSERT_TRUE(pps_->ok());
    service_ = std::make_unique<Tintorad>(sim_, sim_.paths());
    ASSERT_TRUE(service_->Start());
  }
  // Runs the service as its main does, on a thread of its own, until it
  // waits for SIGTERM; JoinRun() gives the status it ends with.
  void RunService() {
    pps_ = std::make_unique<pps::FakePpsDaemon>(sim_.ppsPath());
    ASSERT_TRUE(pps_->ok());
    service_ = std::make_unique<Tintorad>(sim_, sim_.paths());
    runner_ = std::thread([this] { runStatus_ = service_->Run(); });
    WaitUntilWaiting(sim_);
  }
  int JoinRun() {
    runner_.join();
    return runStatus_;
  }
  void TearDown() override { Stop(); }
  // Stops a started service and forgets it.
  void Stop() {
    if (service_) service_->Stop();
    service_.reset();
  }

  Bytes Send(const Bytes& request) {
    auto response = sim_.Request(request);
    EXPECT_TRUE(response.has_value());
    return response.value_or(Bytes{});
  }
  uint8_t Status(const Bytes& request) {
    const Bytes r = Send(request);
    return r.size() > kStatusOffset ? r[kStatusOffset] : 0xEE;
  }
  uint8_t Status(uint16_t code) { return Status(BuildRequest(code)); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Backlight() const { return ReadFile(sim_.paths().backlight); }

  LogCapture log_;
  ovrixtest::TempDir tmp_{"tintorad"};
  std::string dir_ = tmp_.str();
  Platform sim_;
  std::unique_ptr<pps::FakePpsDaemon> pps_;
  std::unique_ptr<Tintorad> service_;
  std::thread runner_;  // the service's Run(), from RunService()
  int runStatus_ = 1;
};

using TintoradTest = BasicTintoradTest<SimPlatform>;

}  // namespace tintorad::testing

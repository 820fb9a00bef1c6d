// Engine instances are independent: N instances on N threads, each on its own
// stream, produce exactly what each produces alone, and allocate nothing while
// processing. (Run under TSan to see that they share no written state;
// per-instance throughput is measured in bench/, not here.)

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../../bench/configs.h"
#include "OvrixAudio.h"
#include "alloc_counter.h"

namespace {

constexpr int32_t kFrames = 12000;
constexpr int32_t kBlock = 480;

// Stream k: the test signal, shifted in time and scaled, so no two are alike.
std::vector<int16_t> streamFor(int k, int channels) {
  std::vector<int16_t> s = ovrixbench::testSignal(kFrames + 997 * k, channels);
  s.erase(s.begin(), s.begin() + 997 * k * channels);
  for (int16_t& v : s) v = static_cast<int16_t>(v * (8 - k % 4) / 8);
  return s;
}

std::vector<int16_t> runStream(const std::vector<int16_t>& in, int channels, int64_t* allocs) {
  OvrixAudioEngine* e = OvrixAudio_Init(channels, 48000.0);
  ovrixbench::applyAllOn(e);
  std::vector<int16_t> out(in.size());
  perf::AllocationScope scope;
  for (int32_t at = 0; at < kFrames; at += kBlock) {
    const size_t off = static_cast<size_t>(at * channels);
    if (channels == 1)
      OvrixAudio_ProcessMono(e, in.data() + off, out.data() + off, kBlock);
    else
      OvrixAudio_ProcessStereo(e, in.data() + off, out.data() + off, 2 * kBlock);
  }
  *allocs = scope.count();
  OvrixAudio_Release(e);
  return out;
}

TEST(InstanceScaling, ThreadsMatchSingleInstanceRuns) {
  for (int channels : {1, 2}) {
    std::vector<std::vector<int16_t>> inputs, expected;
    for (int k = 0; k < 8; ++k) {
      inputs.push_back(streamFor(k, channels));
      int64_t allocs = 0;
      expected.push_back(runStream(inputs.back(), channels, &allocs));
    }
    for (int n : {1, 2, 4, 8}) {
      SCOPED_TRACE(testing::Message() << channels << " ch, " << n << " threads");
      std::vector<std::vector<int16_t>> outputs(static_cast<size_t>(n));
      std::vector<int64_t> allocs(static_cast<size_t>(n), -1);
      std::vector<std::thread> threads;
      for (int k = 0; k < n; ++k) {
        threads.emplace_back([&, k] {
          const size_t i = static_cast<size_t>(k);
          outputs[i] = runStream(inputs[i], channels, &allocs[i]);
        });
      }
      for (std::thread& t : threads) t.join();
      for (int k = 0; k < n; ++k) {
        const size_t i = static_cast<size_t>(k);
        EXPECT_EQ(allocs[i], 0) << "thread " << k;
        EXPECT_TRUE(outputs[i] == expected[i]) << "stream " << k << " differs";
      }
    }
  }
}

}  // namespace

// Whole-chain throughput: ns per frame and x real time at 48 kHz for the mono
// and the stereo chain, at the Setup defaults, with every module on, and with
// each module on alone.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "OvrixAudio.h"
#include "configs.h"

namespace {

using namespace ovrixbench;

// The engines run at this rate and x_realtime divides by it, so both uses must keep the same value
// for the ratio to mean seconds of audio per second.
constexpr double kRate = 48000.0;
constexpr int32_t kSignalFrames = 48000;  // one second, cycled
constexpr int32_t kBlockFrames = 1024;    // frames per process call

enum class Config { Defaults, AllOn, Module };

struct ChainCase {
  int channels;
  Config config;
  // Points into kModules, which has static storage, so it stays valid when the benchmark runs long
  // after registration; null for the other configurations.
  const Module* module;  // for Config::Module
};

// Defaults matches neither test and leaves the engine as OvrixAudio_Init set it up.
void configure(OvrixAudioEngine* e, const ChainCase& c) {
  if (c.config == Config::AllOn) applyAllOn(e);
  if (c.config == Config::Module) apply(e, c.module->settings);
}

// Reports ns per frame and how many seconds of 48 kHz audio one CPU second runs.
void reportFrames(benchmark::State& state, int64_t frames) {
  state.SetItemsProcessed(frames);
  // The library divides the value by the elapsed seconds and then inverts it. For 48,000,000
  // frames in 2 s, 0.048 / 2 = 0.024 inverts to about 41.7 ns per frame, and x_realtime is 1000 /
  // 2 = 500.
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(frames) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

void BM_Chain(benchmark::State& state, ChainCase c) {
  // Set-up and the test signal stay outside the loop, since only the loop is timed. The engine's
  // state carries over from block to block, as in continuous playback.
  OvrixAudioEngine* e = OvrixAudio_Init(c.channels, kRate);
  configure(e, c);
  const std::vector<int16_t> in = testSignal(kSignalFrames, c.channels);
  std::vector<int16_t> out(in.size());
  int32_t pos = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    // Frames become samples here: frame 1024 of a stereo signal starts at sample 2048.
    const size_t at = static_cast<size_t>(pos) * static_cast<size_t>(c.channels);
    // The stereo call counts samples of both channels, hence 2 * kBlockFrames, while the mono
    // count equals the frames.
    if (c.channels == 1)
      OvrixAudio_ProcessMono(e, in.data() + at, out.data() + at, kBlockFrames);
    else
      OvrixAudio_ProcessStereo(e, in.data() + at, out.data() + at, 2 * kBlockFrames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    pos += kBlockFrames;
    // Wraps before a block would run past the buffers. 46 whole blocks fit, so pos returns to 0
    // after frame 47104 and the last 896 frames go unused.
    if (pos + kBlockFrames > kSignalFrames) pos = 0;
    frames += kBlockFrames;
  }
  reportFrames(state, frames);
  OvrixAudio_Release(e);
}

// N instances on N threads, each with its own engine and stream: the
// per-instance throughput (average over the threads, wall clock).
void BM_Instances(benchmark::State& state, int channels) {
  OvrixAudioEngine* e = OvrixAudio_Init(channels, kRate);
  applyAllOn(e);
  const std::vector<int16_t> in = testSignal(kSignalFrames, channels);
  std::vector<int16_t> out(in.size());
  int32_t pos = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const size_t at = static_cast<size_t>(pos) * static_cast<size_t>(channels);
    if (channels == 1)
      OvrixAudio_ProcessMono(e, in.data() + at, out.data() + at, kBlockFrames);
    else
      OvrixAudio_ProcessStereo(e, in.data() + at, out.data() + at, 2 * kBlockFrames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    pos += kBlockFrames;
    if (pos + kBlockFrames > kSignalFrames) pos = 0;
    frames += kBlockFrames;
  }
  // Counters are summed over the threads, so kAvgThreads divides by their number before the
  // inversion; without it four threads would seem to take a quarter of the time per frame.
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(frames) * 1e-9, benchmark::Counter::kIsRate |
                                                                 benchmark::Counter::kInvert |
                                                                 benchmark::Counter::kAvgThreads);
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(frames) / kRate,
      benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
  OvrixAudio_Release(e);
}

int registerChains() {
  for (int channels : {1, 2}) {
    const std::string prefix = channels == 1 ? "mono/" : "stereo/";
    benchmark::RegisterBenchmark((prefix + "defaults").c_str(), BM_Chain,
                                 ChainCase{channels, Config::Defaults, nullptr});
    benchmark::RegisterBenchmark((prefix + "all_on").c_str(), BM_Chain,
                                 ChainCase{channels, Config::AllOn, nullptr});
    for (const Module& m : kModules) {
      // Mono thus gets five single-module runs and stereo all eight.
      if (m.stereoOnly && channels == 1) continue;
      benchmark::RegisterBenchmark((prefix + "only_" + std::string(m.name)).c_str(), BM_Chain,
                                   ChainCase{channels, Config::Module, &m});
    }
  }
  for (int channels : {1, 2}) {
    benchmark::RegisterBenchmark(channels == 1 ? "instances/mono/all_on" : "instances/stereo/all_on",
                                 BM_Instances, channels)
        ->Threads(1)
        ->Threads(2)
        ->Threads(4)
        ->Threads(8)
        ->UseRealTime();
  }
  return 0;
}

// Initialising this constant registers the benchmarks before main runs; the value itself carries
// nothing.
const int registered = registerChains();

}  // namespace

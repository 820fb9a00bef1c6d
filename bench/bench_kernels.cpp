// The per-sample kernels alone, on an engine configured with every module on:
// the bass harmonics kernel, the dynamics gain kernel (stage off and on), the
// two stereo equaliser cascades and the exact split. ns per call.

#include <benchmark/benchmark.h>

#include <vector>

#include "configs.h"
#include "engine/engine.h"
#include "modules/bass.h"
#include "modules/bass_kernel.h"
#include "modules/crossover_kernel.h"
#include "modules/eq_kernel.h"
#include "modules/volume.h"

namespace {

using namespace ovrixbench;

constexpr int32_t kWords = 4096;

// Sample words (16-bit samples shifted left by 12) of the mono test signal.
std::vector<int32_t> words() {
  const std::vector<int16_t> s = testSignal(kWords, 1);
  std::vector<int32_t> w(s.size());
  for (size_t i = 0; i < s.size(); ++i) w[i] = int32_t{s[i]} * 4096;
  return w;
}

OvrixAudioEngine* allOnEngine() {
  OvrixAudioEngine* e = OvrixAudio_Init(2, 48000.0);
  applyAllOn(e);
  return e;
}

void perCall(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWords);
  state.counters["ns_per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kWords * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Harmonics(benchmark::State& state) {
  OvrixAudioEngine* e = allOnEngine();
  const std::vector<int32_t> w = words();
  for (auto _ : state) {
    int32_t acc = 0;
    for (int32_t x : w) acc ^= OvrixBass_Harmonics(&e->bass, x >> 1);
    benchmark::DoNotOptimize(acc);
  }
  perCall(state);
  OvrixAudio_Release(e);
}
BENCHMARK(BM_Harmonics);

void BM_DynamicsGain(benchmark::State& state) {
  OvrixAudioEngine* e = allOnEngine();
  OvrixVolume_SetActive(&e->volume, static_cast<double>(state.range(0)));
  std::vector<int32_t> w = words();
  for (int32_t& x : w) x = ovrix::absSat(x) << 2;  // equalised magnitudes, roughly
  for (auto _ : state) {
    int32_t acc = 0;
    for (int32_t p : w) acc ^= OvrixVolume_DynamicsGain(&e->volume, p);
    benchmark::DoNotOptimize(acc);
  }
  perCall(state);
  OvrixAudio_Release(e);
}
BENCHMARK(BM_DynamicsGain)->ArgName("active")->Arg(0)->Arg(1);

template <int Set>
void BM_EqProcess(benchmark::State& state) {
  OvrixAudioEngine* e = allOnEngine();
  const std::vector<int32_t> w = words();
  OvrixEq& eq = e->eq;
  for (auto _ : state) {
    for (int32_t x : w) {
      int32_t frame[2] = {x >> 2, -(x >> 2)};
      if constexpr (Set == 0)
        OvrixEqProcess1(frame, eq.stereoState0, eq.stereoCoefs[0]);
      else
        OvrixEqProcess2(frame, eq.stereoState1, eq.stereoCoefs[1]);
      benchmark::DoNotOptimize(frame);
    }
  }
  perCall(state);
  OvrixAudio_Release(e);
}
BENCHMARK(BM_EqProcess<0>)->Name("BM_OvrixEqProcess1");
BENCHMARK(BM_EqProcess<1>)->Name("BM_OvrixEqProcess2");

// The exact split at the bass frequency (first-order plus exact second-order
// allpass), as the mono chain and the harmonics kernel run it.
void BM_ExactSplit(benchmark::State& state) {
  OvrixAudioEngine* e = allOnEngine();
  const std::vector<int32_t> w = words();
  OvrixBass& b = e->bass;
  std::vector<int32_t> halved(w.size()), low(w.size()), high(w.size());
  for (size_t i = 0; i < w.size(); ++i) halved[i] = w[i] >> 1;
  for (auto _ : state) {
    for (size_t i = 0; i < w.size(); i += ovrix::kBlockFrames)
      ovrix::monoBassSplit(b, &halved[i], &low[i], &high[i], ovrix::kBlockFrames);
    benchmark::DoNotOptimize(low.data());
    benchmark::DoNotOptimize(high.data());
  }
  perCall(state);
  OvrixAudio_Release(e);
}
BENCHMARK(BM_ExactSplit);

// The stereo band-split network in each form this processor runs, the
// high-pass on, over blocks of the stereo test signal (ns per frame).
void BM_SplitNetwork(benchmark::State& state) {
  const ovrix::SplitKernels& form = *ovrix::splitKernelsAvailable()[state.range(0)];
  state.SetLabel(form.name);
  OvrixAudioEngine* e = allOnEngine();
  const std::vector<int16_t> s = testSignal(kWords, 2);
  std::vector<ovrix::Frame> in(kWords), f(kWords), bassHigh(kWords), upperLow(kWords),
      upperHigh(kWords);
  for (int32_t i = 0; i < kWords; ++i) in[i] = {{int32_t{s[2 * i]} * 4096, int32_t{s[2 * i + 1]} * 4096}};
  for (auto _ : state) {
    f = in;
    for (int32_t i = 0; i < kWords; i += ovrix::kBlockFrames)
      form.network(e->crossover, e->bass, e->stereo, &f[i],
                   {&bassHigh[i], &upperLow[i], &upperHigh[i]}, ovrix::kBlockFrames);
    benchmark::DoNotOptimize(f.data());
    benchmark::DoNotOptimize(upperHigh.data());
  }
  perCall(state);
  OvrixAudio_Release(e);
}
BENCHMARK(BM_SplitNetwork)->DenseRange(0, static_cast<int>(ovrix::splitKernelsAvailable().size()) - 1);

}  // namespace

BENCHMARK_MAIN();

// The kernels alone, on an engine configured with every module on. The
// one-sample entries (the bass harmonics kernel, the dynamics gain kernel with
// the stage off and on, the two stereo equaliser cascades): ns per call. Each
// stage's block kernel as the stereo chain runs it, over blocks of
// kBlockFrames on the stereo test signal: ns per frame (stage/...).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "configs.h"
#include "engine/engine.h"
#include "engine/silence.h"
#include "modules/bass.h"
#include "modules/bass_kernel.h"
#include "modules/crossover_kernel.h"
#include "modules/dialog_kernel.h"
#include "modules/eq_kernel.h"
#include "modules/frame_kernel.h"
#include "modules/stereo_kernel.h"
#include "modules/treble_kernel.h"
#include "modules/volume.h"
#include "modules/volume_kernel.h"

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

// Stereo frames of the test signal as the chain's stages see them, roughly.
std::vector<ovrix::Frame> frames() {
  const std::vector<int16_t> s = testSignal(kWords, 2);
  std::vector<ovrix::Frame> f(kWords);
  for (int32_t i = 0; i < kWords; ++i)
    f[i] = {{int32_t{s[2 * i]} * 2048, int32_t{s[2 * i + 1]} * 2048}};
  return f;
}

// Runs stage(engine, frames of one block, scratch of one block, n) over the
// signal block by block; the input is restored before each pass.
template <class Stage>
void runStage(benchmark::State& state, Stage stage) {
  OvrixAudioEngine* e = allOnEngine();
  const std::vector<ovrix::Frame> in = frames();
  std::vector<ovrix::Frame> f(in.size());
  std::vector<ovrix::Frame> scratch(3 * ovrix::kBlockFrames);
  for (auto _ : state) {
    f = in;
    for (int32_t at = 0; at < kWords; at += ovrix::kBlockFrames)
      stage(*e, &f[at], scratch.data(), ovrix::kBlockFrames);
    benchmark::DoNotOptimize(f.data());
  }
  perCall(state);
  OvrixAudio_Release(e);
}

// Mid words of a block, for the stages that follow one signal.
void mids(const ovrix::Frame* f, int32_t* m, int32_t n) {
  for (int32_t i = 0; i < n; ++i) m[i] = ovrix::midOf(f[i]);
}

void BM_StageSplitNetwork(benchmark::State& state) {
  runStage(state, [](OvrixAudioEngine& e, ovrix::Frame* f, ovrix::Frame* s, int32_t n) {
    // the form the engine chose for this processor
    e.splitKernels->network(e.crossover, e.bass, e.stereo, f,
                            {s, s + ovrix::kBlockFrames, s + 2 * ovrix::kBlockFrames}, n);
  });
}
BENCHMARK(BM_StageSplitNetwork)->Name("stage/split_network");

void BM_StageHarmonics(benchmark::State& state) {
  runStage(state, [](OvrixAudioEngine& e, ovrix::Frame* f, ovrix::Frame*, int32_t n) {
    int32_t m[ovrix::kBlockFrames], h[ovrix::kBlockFrames];
    mids(f, m, n);
    e.bassKernels->harmonics(e.bass, m, h, n);
    e.frameKernels->bassMix(f, e.bass.originalBassGain, h, n);
  });
}
BENCHMARK(BM_StageHarmonics)->Name("stage/harmonics");

void BM_StageWidener(benchmark::State& state) {
  runStage(state, [](OvrixAudioEngine& e, ovrix::Frame* f, ovrix::Frame*, int32_t n) {
    int16_t r[ovrix::kBlockFrames];
    e.stereoKernels->widen(e.stereo, f, r, n);  // the form the engine chose
  });
}
BENCHMARK(BM_StageWidener)->Name("stage/widener");

void BM_StageCentre(benchmark::State& state) {
  runStage(state, [](OvrixAudioEngine& e, ovrix::Frame* f, ovrix::Frame*, int32_t n) {
    int16_t r[ovrix::kBlockFrames];
    for (int32_t i = 0; i < n; ++i) r[i] = static_cast<int16_t>(i * 200);
    e.dialogKernels->centre(e.dialog, f, r, n);  // the form the engine chose
  });
}
BENCHMARK(BM_StageCentre)->Name("stage/centre");

void BM_StageTreble(benchmark::State& state) {
  runStage(state, [](OvrixAudioEngine& e, ovrix::Frame* f, ovrix::Frame*, int32_t n) {
    e.trebleKernels->stereo(e.treble, f, n);  // the form the engine chose
  });
}
BENCHMARK(BM_StageTreble)->Name("stage/treble");

// The mono chain's treble on the mid words of each block.
void BM_StageTrebleMono(benchmark::State& state) {
  runStage(state, [](OvrixAudioEngine& e, ovrix::Frame* f, ovrix::Frame*, int32_t n) {
    int32_t m[ovrix::kBlockFrames];
    mids(f, m, n);
    e.trebleKernels->mono(e.treble, m, n);  // the form the engine chose
    benchmark::DoNotOptimize(m);
  });
}
BENCHMARK(BM_StageTrebleMono)->Name("stage/treble_mono");

template <int Set>
void BM_StageEq(benchmark::State& state) {
  runStage(state, [](OvrixAudioEngine& e, ovrix::Frame* f, ovrix::Frame*, int32_t n) {
    if constexpr (Set == 0)
      e.eqKernels->stereo10(f, n, e.eq.stereoState0, e.eq.stereoCoefs[0]);
    else
      e.eqKernels->stereo5(f, n, e.eq.stereoState1, e.eq.stereoCoefs[1]);
  });
}
BENCHMARK(BM_StageEq<0>)->Name("stage/eq0");
BENCHMARK(BM_StageEq<1>)->Name("stage/eq1");

// Both sets through every form this processor runs, stereo and mono (the
// mono sets on the left channel's words, as the mono chain's memories), side
// by side in one run: eq/<set>/<form>.
void BM_EqForm(benchmark::State& state, const ovrix::EqKernels* k, int set, bool mono) {
  runStage(state, [k, set, mono](OvrixAudioEngine& e, ovrix::Frame* f, ovrix::Frame*, int32_t n) {
    if (mono) {
      int32_t w[ovrix::kBlockFrames];
      for (int32_t i = 0; i < n; ++i) w[i] = f[i].v[0];
      if (set == 0)
        k->mono10(w, n, e.eq.monoCoefs0, e.eq.monoState0);
      else
        k->mono5(w, n, e.eq.monoCoefs1, e.eq.monoState1);
      for (int32_t i = 0; i < n; ++i) f[i].v[0] = w[i];
    } else if (set == 0) {
      k->stereo10(f, n, e.eq.stereoState0, e.eq.stereoCoefs[0]);
    } else {
      k->stereo5(f, n, e.eq.stereoState1, e.eq.stereoCoefs[1]);
    }
  });
}

int registerEqForms() {
  for (const ovrix::EqKernels* k : ovrix::eqKernelsAvailable())
    for (bool mono : {false, true})
      for (int set : {0, 1})
        benchmark::RegisterBenchmark(
            (std::string("eq/") + (mono ? "mono" : "stereo") + std::to_string(set) + "/" + k->name)
                .c_str(),
            BM_EqForm, k, set, mono);
  return 0;
}
const int eqFormsRegistered = registerEqForms();

void BM_StageDynamics(benchmark::State& state) {
  runStage(state, [](OvrixAudioEngine& e, ovrix::Frame* f, ovrix::Frame*, int32_t n) {
    int32_t p[ovrix::kBlockFrames], G[ovrix::kBlockFrames];
    for (int32_t i = 0; i < n; ++i) p[i] = std::max(ovrix::absSat(f[i].v[0]), ovrix::absSat(f[i].v[1]));
    e.outputKernels->dynamicsGain(e.volume, p, G, n);
    mids(f, p, n);
    e.outputKernels->leveler(e.volume, p, G, n);
    ovrix::outputStereo(e.volume, *e.outputKernels, f, G, n);
  });
}
BENCHMARK(BM_StageDynamics)->Name("stage/dynamics_leveler_output");

// The gain computer alone and the leveler alone, in the forms the engine chose.
void BM_StageDynamicsGain(benchmark::State& state) {
  runStage(state, [](OvrixAudioEngine& e, ovrix::Frame* f, ovrix::Frame*, int32_t n) {
    int32_t p[ovrix::kBlockFrames], G[ovrix::kBlockFrames];
    for (int32_t i = 0; i < n; ++i) p[i] = std::max(ovrix::absSat(f[i].v[0]), ovrix::absSat(f[i].v[1]));
    e.outputKernels->dynamicsGain(e.volume, p, G, n);
    f[0].v[0] = G[n - 1];
  });
}
BENCHMARK(BM_StageDynamicsGain)->Name("stage/dynamics_gain");

// The silence detector on the input levels of the stereo test signal (the
// gate stays open, as it does for music).
void BM_StageSilence(benchmark::State& state) {
  runStage(state, [](OvrixAudioEngine& e, ovrix::Frame* f, ovrix::Frame*, int32_t n) {
    int32_t a[ovrix::kBlockFrames], gate[ovrix::kBlockFrames];
    e.frameKernels->inputLevel(f, a, n);
    ovrix::detectSilenceOrOpen(e, a, gate, n);
    benchmark::DoNotOptimize(gate);
  });
}
BENCHMARK(BM_StageSilence)->Name("stage/silence");

void BM_StageLeveler(benchmark::State& state) {
  runStage(state, [](OvrixAudioEngine& e, ovrix::Frame* f, ovrix::Frame*, int32_t n) {
    int32_t m[ovrix::kBlockFrames], G[ovrix::kBlockFrames];
    mids(f, m, n);
    std::fill(G, G + n, ovrix::kMax);
    e.outputKernels->leveler(e.volume, m, G, n);
    f[0].v[0] = G[n - 1];
  });
}
BENCHMARK(BM_StageLeveler)->Name("stage/leveler");
// The stereo chain's per-frame steps as an all-on block runs them: reading the
// interleaved samples, the input level, trim, the bass band's mid and mix, the
// bands put back together, the equaliser's gain and shifts, the dynamics'
// peak and the leveler's mid, the gate, writing.
void BM_StageFrameSteps(benchmark::State& state) {
  const std::vector<int16_t> in = testSignal(ovrix::kBlockFrames, 2);
  std::vector<int16_t> out(in.size());
  runStage(state, [&](OvrixAudioEngine& e, ovrix::Frame* f, ovrix::Frame* s, int32_t n) {
    const ovrix::FrameKernels& k = *e.frameKernels;
    int32_t a[ovrix::kBlockFrames], g[ovrix::kBlockFrames];
    k.read(in.data(), f, n);
    k.inputLevel(f, a, n);
    k.trim(f, e.trimInput, n);
    k.mid(f, a, n);
    k.bassMix(f, e.bass.originalBassGain, a, n);
    k.recombine(f, s, s + ovrix::kBlockFrames, n);
    k.addBands(f, s + ovrix::kBlockFrames, n);
    k.scale(f, ovrix::q31OfQ15(e.eq.inputGain), n);
    k.shift(f, e.eq.totalShift[0], n);
    k.shift(f, e.eq.totalShift[1] + 4, n);
    k.peak(f, a, n);
    k.mid(f, g, n);
    for (int32_t i = 0; i < n; ++i) g[i] = a[i] | 0x40000000;
    k.gate(f, g, n);
    k.write(f, out.data(), n);
  });
}
BENCHMARK(BM_StageFrameSteps)->Name("stage/frame_steps");

}  // namespace

BENCHMARK_MAIN();

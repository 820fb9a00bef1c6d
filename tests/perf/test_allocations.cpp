// No process call allocates: every engine entry point and every process
// operation of the effect object, in normal, bypass and mute operation, at
// the defaults and with every module on. The one exception is the effect
// object's call in which a ramped change of selection reaches its switch
// point and applies the new preset.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../bench/configs.h"
#include "OvrixAudio.h"
#include "VelqorFX_OvrixAudio.h"
#include "alloc_counter.h"

namespace {

using perf::countAllocations;

constexpr int32_t kFrames = 4096;
constexpr int32_t kBlock = 256;

struct EngineEntry {
  const char* name;
  int channels;
  // Processes n frames of in (interleaved for stereo) into out, or in place
  // in the channel buffers left and right.
  std::function<void(OvrixAudioEngine*, const int16_t*, int16_t*, int16_t*, int16_t*, int32_t)>
      run;
};

const EngineEntry kEngineEntries[] = {
    {"ProcessMono", 1,
     [](OvrixAudioEngine* e, const int16_t* in, int16_t* out, int16_t*, int16_t*, int32_t n) {
       OvrixAudio_ProcessMono(e, in, out, n);
     }},
    {"ProcessMonoInplace", 1,
     [](OvrixAudioEngine* e, const int16_t*, int16_t* out, int16_t*, int16_t*, int32_t n) {
       OvrixAudio_ProcessMonoInplace(e, out, n);
     }},
    {"ProcessStereo", 2,
     [](OvrixAudioEngine* e, const int16_t* in, int16_t* out, int16_t*, int16_t*, int32_t n) {
       OvrixAudio_ProcessStereo(e, in, out, 2 * n);
     }},
    {"ProcessStereoInplace", 2,
     [](OvrixAudioEngine* e, const int16_t*, int16_t* out, int16_t*, int16_t*, int32_t n) {
       OvrixAudio_ProcessStereoInplace(e, out, 2 * n);
     }},
    {"ProcessStereoInplaceNonInterleaved", 2,
     [](OvrixAudioEngine* e, const int16_t*, int16_t*, int16_t* left, int16_t* right, int32_t n) {
       OvrixAudio_ProcessStereoInplaceNonInterleaved(e, left, right, n);
     }},
};

enum class Mode { Normal, Bypass, Mute };
const char* modeName(Mode m) {
  return m == Mode::Normal ? "normal" : m == Mode::Bypass ? "bypass" : "mute";
}

void setParam(OvrixAudioEngine* e, int32_t id, double v) {
  OvrixAudioParam p{id, v};
  OvrixAudio_SetParameter(e, &p);
}

TEST(NoAllocation, EngineEntryPoints) {
  for (const EngineEntry& entry : kEngineEntries) {
    for (bool allOn : {false, true}) {
      for (Mode mode : {Mode::Normal, Mode::Bypass, Mode::Mute}) {
        SCOPED_TRACE(std::string(entry.name) + (allOn ? " all on " : " defaults ") +
                     modeName(mode));
        OvrixAudioEngine* e = OvrixAudio_Init(entry.channels, 48000.0);
        ASSERT_NE(e, nullptr);
        if (allOn) ovrixbench::applyAllOn(e);
        if (mode == Mode::Bypass) setParam(e, 1, 1);
        if (mode == Mode::Mute) setParam(e, 2, 1);
        const std::vector<int16_t> in = ovrixbench::testSignal(kFrames, entry.channels);
        std::vector<int16_t> out = in;
        std::vector<int16_t> left(kFrames), right(kFrames);
        for (int32_t i = 0; i < kFrames; ++i) {
          left[static_cast<size_t>(i)] = in[static_cast<size_t>(i * entry.channels)];
          right[static_cast<size_t>(i)] =
              in[static_cast<size_t>(i * entry.channels + entry.channels - 1)];
        }
        for (int32_t at = 0; at < kFrames; at += kBlock) {
          const size_t off = static_cast<size_t>(at * entry.channels);
          const int64_t n = countAllocations([&] {
            entry.run(e, in.data() + off, out.data() + off, left.data() + at, right.data() + at,
                      kBlock);
          });
          ASSERT_EQ(n, 0) << "block at frame " << at;
        }
        OvrixAudio_Release(e);
      }
    }
  }
}

TEST(NoAllocation, ParameterReadsAndZeroCounts) {
  OvrixAudioEngine* e = OvrixAudio_Init(2, 44100.0);
  ovrixbench::applyAllOn(e);
  int16_t buffer[4] = {1, 2, 3, 4};
  const int64_t n = countAllocations([&] {
    OvrixAudio_ProcessMono(e, buffer, buffer, 0);
    OvrixAudio_ProcessStereo(e, buffer, buffer, 0);
    OvrixAudio_ProcessStereoInplace(e, buffer, -2);
    for (int32_t id = 0; id < 164; ++id) {
      OvrixAudioParam p{id, 0.0};
      OvrixAudio_GetParameter(e, &p);
    }
  });
  EXPECT_EQ(n, 0);
  OvrixAudio_Release(e);
}

// The effect object's four process operations; a call is `frames` frames.
struct EffectEntry {
  const char* name;
  int channels;
  std::function<void(VelqorFX_OvrixAudioCoretexA9&, short*, short*, int)> run;
};

const EffectEntry kEffectEntries[] = {
    {"ProcessMonoInplace", 1,
     [](VelqorFX_OvrixAudioCoretexA9& fx, short*, short* out, int n) {
       fx.ProcessMonoInplace(out, n);
     }},
    {"ProcessMono", 1,
     [](VelqorFX_OvrixAudioCoretexA9& fx, short* in, short* out, int n) {
       fx.ProcessMono(in, out, n);
     }},
    {"ProcessStereoInplace", 2,
     [](VelqorFX_OvrixAudioCoretexA9& fx, short*, short* out, int n) {
       fx.ProcessStereoInplace(out, 2 * n);
     }},
    {"ProcessStereo", 2,
     [](VelqorFX_OvrixAudioCoretexA9& fx, short* in, short* out, int n) {
       fx.ProcessStereo(in, out, 2 * n);
     }},
};

TEST(NoAllocation, EffectObjectProcessing) {
  for (const EffectEntry& entry : kEffectEntries) {
    for (bool allOn : {false, true}) {
      SCOPED_TRACE(std::string(entry.name) + (allOn ? " all on" : " defaults"));
      VelqorFX_OvrixAudioCoretexA9 fx;
      fx.Init(entry.channels, 48000.0);
      if (allOn) {
        for (const ovrixbench::Module& m : ovrixbench::kModules)
          for (const ovrixbench::Setting& s : m.settings) fx.SetParameter(s.id, s.value);
      }
      std::vector<int16_t> in = ovrixbench::testSignal(kFrames, entry.channels);
      std::vector<int16_t> out = in;
      for (int32_t at = 0; at < kFrames; at += kBlock) {
        const size_t off = static_cast<size_t>(at * entry.channels);
        const int64_t n = countAllocations(
            [&] { entry.run(fx, in.data() + off, out.data() + off, kBlock); });
        ASSERT_EQ(n, 0) << "block at frame " << at;
      }
    }
  }
}

// A ramped change of selection: the fade down, the switch and the fade up run
// inside process calls. Only the call that reaches the switch point may
// allocate (it builds and applies the new preset).
TEST(NoAllocation, EffectObjectRampedActivation) {
  for (const EffectEntry& entry : kEffectEntries) {
    SCOPED_TRACE(entry.name);
    VelqorFX_OvrixAudioCoretexA9 fx;
    fx.Init(entry.channels, 48000.0);
    ASSERT_TRUE(fx.muteSwitch);
    std::vector<int16_t> in = ovrixbench::testSignal(kBlock, entry.channels);
    std::vector<int16_t> out(in.size());

    fx.SetActive(2, 1);
    ASSERT_EQ(fx.muteSwitch->state, CSetActiveThoughMute::kFadingDown);
    int switchCalls = 0;
    int calls = 0;
    while (fx.muteSwitch->state != CSetActiveThoughMute::kIdle && calls < 10000) {
      const int before = fx.muteSwitch->state;
      const int64_t n =
          countAllocations([&] { entry.run(fx, in.data(), out.data(), kBlock); });
      const bool switched =
          before == CSetActiveThoughMute::kFadingDown && fx.muteSwitch->state != before;
      ++calls;
      if (switched) {
        ++switchCalls;
      } else {
        ASSERT_EQ(n, 0) << "call " << calls << " in state " << before;
      }
    }
    EXPECT_EQ(fx.muteSwitch->state, CSetActiveThoughMute::kIdle);
    EXPECT_EQ(switchCalls, 1);
    EXPECT_GT(calls, 2);
  }
}

// The counter itself sees the allocations it is meant to see.
int* volatile keep = nullptr;  // so the compiler cannot elide the allocation

TEST(NoAllocation, CounterSeesAllocations) {
  if (perf::kCountsOperatorNew) {
    EXPECT_EQ(countAllocations([] { keep = new int(3); }), 1);
    delete keep;
    EXPECT_GE(countAllocations([] { std::vector<int> v(100); }), 1);
  }
  EXPECT_EQ(countAllocations([] {
              OvrixAudioEngine* e = OvrixAudio_Init(1, 48000.0);
              OvrixAudio_Release(e);
            }),
            1);  // the engine instance is one heap block
}

}  // namespace

#pragma once
// What the engine tests share: an owning engine pointer, parameter access,
// signals, and a record comparison that ignores the record's own pointers.

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace testing_engine {

struct EngineDeleter {
  void operator()(OvrixAudioEngine* e) const { OvrixAudio_Release(e); }
};
using EnginePtr = std::unique_ptr<OvrixAudioEngine, EngineDeleter>;
using Samples = std::vector<int16_t>;

inline EnginePtr makeEngine(int32_t channels, double rate) {
  return EnginePtr(OvrixAudio_Init(channels, rate));
}

inline void set(OvrixAudioEngine* e, int32_t id, double value) {
  OvrixAudioParam p{id, value};
  OvrixAudio_SetParameter(e, &p);
}

inline constexpr double kSentinel = -123456.789;

// The value read for id, or kSentinel where the read leaves it untouched.
inline double get(OvrixAudioEngine* e, int32_t id) {
  OvrixAudioParam p{id, kSentinel};
  OvrixAudio_GetParameter(e, &p);
  return p.value;
}

// n samples of uniform noise in [-amp, amp].
inline Samples noise(size_t n, int amp, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amp, amp);
  Samples v(n);
  for (auto& s : v) s = static_cast<int16_t>(d(rng));
  return v;
}

// Records hold cross-pointers into themselves; compare them with those cleared.
inline bool sameRecord(const OvrixAudioEngine* a, const OvrixAudioEngine* b) {
  std::vector<unsigned char> ra(sizeof *a), rb(sizeof *b);
  for (auto [rec, buf] : {std::pair{a, &ra}, std::pair{b, &rb}}) {
    std::memcpy(buf->data(), rec, sizeof *rec);
    auto* copy = reinterpret_cast<OvrixAudioEngine*>(buf->data());
    copy->crossover.bass = nullptr;
    copy->crossover.stereo = nullptr;
    copy->dialog.stereo = nullptr;
  }
  return ra == rb;
}

}  // namespace testing_engine

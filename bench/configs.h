#pragma once
// Settings and test signals shared by the benchmarks, the instruction counter
// and the performance tests: the Setup defaults, an "all on" configuration
// with every module at realistic settings, each module on alone, and a
// deterministic music-like input.

#include <stdint.h>

#include <span>
#include <string_view>
#include <vector>

#include "OvrixAudio.h"

namespace ovrixbench {

struct Setting {
  int32_t id;
  double value;
};

// Equaliser block: band b of set 0 at 40 + 10b + field, of set 1 at 45 + 10b + field;
// fields: 0 type, 1 frequency, 2 gain, 3 Q, 4 active.
constexpr int32_t eqId(int set, int band, int field) { return 40 + 10 * band + 5 * set + field; }

#define OVRIX_EQ_BAND(set, band, type, hz, db, q)                                  \
  Setting{eqId(set, band, 0), type}, Setting{eqId(set, band, 1), hz},              \
      Setting{eqId(set, band, 2), db}, Setting{eqId(set, band, 3), q},             \
      Setting {                                                                    \
    eqId(set, band, 4), 1                                                          \
  }

inline constexpr Setting kHighPass[] = {{29, 60}, {28, 1}};
inline constexpr Setting kBass[] = {{5, 120}, {4, 60}, {6, 1}};
inline constexpr Setting kWidener[] = {{10, 50}, {11, 1}, {12, 4}, {13, 1}};
inline constexpr Setting kCentre[] = {{151, 60}, {152, 50}, {150, 1}};
inline constexpr Setting kTreble[] = {{8, 5000}, {7, 50}, {9, 1}};
inline constexpr Setting kEqSet0[] = {
    OVRIX_EQ_BAND(0, 0, 0, 31, 4, 1.4),    OVRIX_EQ_BAND(0, 1, 0, 63, 3, 1.4),
    OVRIX_EQ_BAND(0, 2, 0, 125, -2, 1.4),  OVRIX_EQ_BAND(0, 3, 0, 250, -3, 1.4),
    OVRIX_EQ_BAND(0, 4, 0, 500, 1.5, 1.4), OVRIX_EQ_BAND(0, 5, 0, 1000, -1, 1.4),
    OVRIX_EQ_BAND(0, 6, 0, 2000, 2, 1.4),  OVRIX_EQ_BAND(0, 7, 0, 4000, 3, 1.4),
    OVRIX_EQ_BAND(0, 8, 0, 8000, 4, 1.4),  OVRIX_EQ_BAND(0, 9, 0, 16000, 2, 1.4),
    Setting{21, 1}};
inline constexpr Setting kEqSet1[] = {
    OVRIX_EQ_BAND(1, 0, 1, 80, 3, 0.7),   OVRIX_EQ_BAND(1, 1, 0, 300, -2, 1.0),
    OVRIX_EQ_BAND(1, 2, 0, 1500, 2, 1.0), OVRIX_EQ_BAND(1, 3, 0, 6000, -1.5, 1.0),
    OVRIX_EQ_BAND(1, 4, 2, 10000, 2, 0.7), Setting{39, 1}};
inline constexpr Setting kVolume[] = {{17, -70}, {156, 2}, {153, 1}, {20, 1}};

#undef OVRIX_EQ_BAND

struct Module {
  std::string_view name;
  std::span<const Setting> settings;
  bool stereoOnly;
};

// Every module in chain order; the all-on configuration is all of them.
inline constexpr Module kModules[] = {
    {"highpass", kHighPass, true}, {"bass", kBass, false},    {"widener", kWidener, true},
    {"centre", kCentre, true},     {"treble", kTreble, false}, {"eq0", kEqSet0, false},
    {"eq1", kEqSet1, false},       {"volume", kVolume, false},
};

inline void apply(OvrixAudioEngine* e, std::span<const Setting> settings) {
  for (const Setting& s : settings) {
    OvrixAudioParam p{s.id, s.value};
    OvrixAudio_SetParameter(e, &p);
  }
}

inline void applyAllOn(OvrixAudioEngine* e) {
  for (const Module& m : kModules) apply(e, m.settings);
}

// Frames of a deterministic music-like signal: a few partials with a slow
// amplitude swell, a decaying click every 250 ms and low-passed noise, around
// -12 dBFS, with left and right differing. Interleaved when channels is 2.
inline std::vector<int16_t> testSignal(int32_t frames, int channels) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  uint32_t seed = 12345;
  int32_t noise[2] = {0, 0};
  // Partials as phase increments of a 32-bit accumulator at 48 kHz.
  constexpr uint32_t kInc[4] = {4026531u * 55, 4026531u * 220, 4026531u * 660, 4026531u * 3300};
  uint32_t phase[4] = {0, 0, 0, 0};
  for (int32_t n = 0; n < frames; ++n) {
    // triangle partials: cheap and exact in integers
    int32_t sum = 0;
    for (int k = 0; k < 4; ++k) {
      phase[k] += kInc[k];
      const int32_t tri = static_cast<int32_t>(phase[k] >> 16) - 32768;
      sum += (tri < 0 ? -tri : tri) - 16384;
    }
    const int32_t swell = 4096 + static_cast<int32_t>((static_cast<uint32_t>(n) * 3u) & 4095u);
    const int32_t click = (n % 12000) < 240 ? (240 - n % 12000) * 40 : 0;
    for (int ch = 0; ch < channels; ++ch) {
      seed = seed * 1664525u + 1013904223u;
      const int32_t white = static_cast<int32_t>(seed >> 20) - 2048;
      noise[ch] += (white - noise[ch]) / 4;
      int32_t v = (sum / 3) * swell / 8192 + noise[ch] * 2 + (ch ? -click : click);
      v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
      out[static_cast<size_t>(n) * static_cast<size_t>(channels) + static_cast<size_t>(ch)] =
          static_cast<int16_t>(v);
    }
  }
  return out;
}

}  // namespace ovrixbench

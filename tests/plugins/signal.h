#pragma once
// Test material for the plugin tests: a deterministic signal on the 16-bit
// grid (so that the plugin's conversion loses nothing), and the output of one
// effect object set up as a host sets it up, to compare with.

#include <math.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "VelqorFX_OvrixAudio.h"

namespace lv2test {

// Bass, a mid tone moving between the channels, a little noise; interleaved.
inline std::vector<float> testSignal(double rate, size_t frames, size_t channels) {
  std::vector<float> s(frames * channels);
  uint32_t noise = 12345;
  for (size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / rate;
    noise = noise * 1664525u + 1013904223u;
    const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.02;
    const double pan = 0.5 + 0.5 * sin(2 * M_PI * 0.7 * t);
    const double bass = 0.35 * sin(2 * M_PI * 70 * t);
    const double mid = 0.25 * sin(2 * M_PI * 880 * t);
    for (size_t c = 0; c < channels; ++c) {
      const double g = channels == 1 ? 0.5 : c == 0 ? pan : 1.0 - pan;
      s[f * channels + c] = static_cast<float>(lrint((bass + mid * g + n) * 32767.0) / 32768.0);
    }
  }
  return s;
}

inline std::vector<int16_t> toPcm(const std::vector<float>& v) {
  std::vector<int16_t> r(v.size());
  for (size_t i = 0; i < v.size(); ++i) r[i] = static_cast<int16_t>(lrintf(v[i] * 32768.0f));
  return r;
}

struct HostSetup {
  const unsigned char* presetBytes = nullptr;  // or presetPath
  size_t presetSize = 0;
  const char* presetPath = nullptr;
  int first = -1, second = -1, mediaType = -1;
  std::vector<std::pair<int, double>> writes;  // the host's parameter writes
};

// One effect object: presets loaded, the host's writes, then the selection in
// force at once (the writes merge into it as the user's changes do).
inline std::vector<int16_t> effectOutput(const HostSetup& h, double rate, size_t channels,
                                         const std::vector<float>& in, size_t block = 512) {
  VelqorFX_OvrixAudioCoretexA9 fx;
  fx.Init(static_cast<int>(channels), rate);
  if (h.presetPath) fx.LoadPresets(h.presetPath, true);
  if (h.presetBytes) fx.presetSet->LoadBinaryFormat2(h.presetBytes, static_cast<unsigned>(h.presetSize), true);
  if (h.mediaType >= 0) fx.presetSet->SetMediaType(h.mediaType);
  for (const auto& [id, v] : h.writes) fx.SetPresetParameter(id, v);
  fx.VelqorFX_OvrixAudioGeneric::SetActive(h.first, h.second);
  std::vector<int16_t> pcm = toPcm(in), out(pcm.size());
  for (size_t i = 0; i < pcm.size(); i += block * channels) {
    const size_t n = std::min(block * channels, pcm.size() - i);
    if (channels == 2)
      fx.ProcessStereo(pcm.data() + i, out.data() + i, static_cast<int>(n));
    else
      fx.ProcessMono(pcm.data() + i, out.data() + i, static_cast<int>(n));
  }
  return out;
}

}  // namespace lv2test

#pragma once
// The engine's own stages: the silence detector on the raw input (a peak
// follower and the gate gain behind it) and the silence gate on the output.

#include <stdint.h>

#include "engine/engine.h"
#include "modules/fixedpoint.h"
#include "modules/sections.h"

namespace ovrix {

// Follows the input magnitudes a over a block; gate[i] receives the gate gain
// of frame i. The envelope jumps to a larger magnitude at once and otherwise
// decays toward it; the gate closes while the envelope is under the threshold.
inline void detectSilence(OvrixAudioEngine& e, const int32_t* a, int32_t* gate, int32_t n) {
  const int32_t release = e.peakRelease, threshold = e.silenceThreshold;
  const int32_t fall = e.gateFall, rise = e.gateRise;
  int32_t peak = e.peakLevel, g = e.gateGain;
  for (int32_t i = 0; i < n; ++i) {
    // the follower with coefficient 0 is the magnitude itself
    const int32_t x = a[i];
    peak = x > peak ? x : moveToward(peak, x, release);
    const int32_t target = threshold > peak ? 0 : kMax;
    g = moveToward(g, target, g >= target ? fall : rise);
    gate[i] = g;
  }
  e.peakLevel = peak;
  e.gateGain = g;
}

}  // namespace ovrix

#pragma once
// Chain steps the mono and stereo chains share, inline so that each chain
// runs as one pass per sample.

#include <stdint.h>

#include <algorithm>

#include "engine/df1.h"
#include "engine/engine.h"
#include "modules/fixedpoint.h"

namespace chain {

using namespace ovrix;

// Peak follower of the raw input magnitude a, and the silence gate behind it.
[[gnu::always_inline]] inline void silenceDetector(OvrixAudioEngine& e, int32_t a) {
  const int32_t c = a > e.peakLevel ? 0 : e.peakRelease;
  e.peakLevel = satDAdd(a, mulHigh(satSub(e.peakLevel, a), c));
  const int32_t target = e.silenceThreshold > e.peakLevel ? 0 : kMax;
  const int32_t g = e.gateGain >= target ? e.gateFall : e.gateRise;
  e.gateGain = satDAdd(target, mulHigh(satSub(e.gateGain, target), g));
}

// The treble gain follower on the high band's magnitude p: the target is
// gainScale / (threshold + p * (1 - threshold)), reached with the attack
// coefficient while falling and the release coefficient while rising.
[[gnu::always_inline]] inline void trebleEnvelope(OvrixTreble& t, int32_t p) {
  const int32_t den =
      satAdd(t.threshold, satDSub(p, mulW16(p, static_cast<int16_t>(t.threshold >> 16))));
  const int32_t g = divQ31(t.gainScale, den);
  const int16_t c = t.envelope >= g ? t.attackCoef : t.releaseCoef;
  t.envelope = satDAdd(g, mulW16(satSub(t.envelope, g), c));
}

// The mono treble stage on y: the high half scaled by 4 x envelope.
[[gnu::always_inline]] inline int32_t trebleMono(OvrixTreble& t, int32_t y) {
  const int16_t k = t.splitCoef;
  const int32_t s = satDAdd(t.splitStateX, mulW16(y, k));
  t.splitStateX = y;
  const int32_t ap = satDSub(s, mulW16(t.splitStateY, k));
  t.splitStateY = ap;
  const int32_t low = addHalves(y, ap);
  const int32_t high = subHalves(y, ap);
  trebleEnvelope(t, absSat(high));
  // doubled twice with saturation: once saturated it stays there, so 4 b clamped once
  const int32_t b = shlSat(shl(mulHigh(high, t.envelope), 1), 2);
  return satAdd(low, b);
}

// The leveler on the signal y: weights it, follows its level, and returns
// min(G, leveler gain).
[[gnu::always_inline]] inline int32_t levelerGain(OvrixVolume& v, int32_t y, int32_t G) {
  // K-style weighting, sections stored in quarters.
  const int32_t w = df1Pair(y, v.curveCoefs[0], v.curveCoefs[1], v.curveX1, v.curveX2,
                            v.curveY1[0], v.curveY2[0], v.curveY1[1], v.curveY2[1], 3);

  const int32_t a = absSat(w);
  const int32_t c = a <= v.levelerLevelState ? v.levelReleaseCoef : v.levelAttackCoef;
  v.levelerLevelState = satDAdd(a, mulHigh(satSub(v.levelerLevelState, a), c));
  const int32_t g = divQ31(v.levelerCeiling, std::max(v.levelerLevelState, v.levelerCeiling));
  const int32_t s = v.levelerGainState >= g ? v.levelerFallCoef : v.levelerRiseCoef;
  v.levelerGainState = satDAdd(g, mulHigh(satSub(v.levelerGainState, g), s));
  const int32_t L = shl(shl(mulW16(v.levelerGainState, v.levelerGain), 1), v.levelerShift);
  return std::min(G, L);
}

}  // namespace chain

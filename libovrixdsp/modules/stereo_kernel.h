#pragma once
// The stereo widener's sample path, on the band between the widener's low
// limit and its high split: mid and side level followers, the smoothed
// squared side-to-mid ratio (handed on per frame to the centre stage), side
// shaping, the crosstalk (dipole) delays and the ratio-weighted mid.

#include <stdint.h>

#include <algorithm>

#include "modules/fixedpoint.h"
#include "modules/sections.h"
#include "modules/stereo.h"

namespace ovrix {

// Widens the frames f in place; ratio16[i] receives the sideRatio16 of frame i.
inline void widen(OvrixStereo& w, Frame* f, int16_t* ratio16, int32_t n) {
  const OvrixStereo& c = w;
  int32_t envMid = w.envMid, envSide = w.envSide, sideRatio = w.sideRatio;
  int32_t m[6];
  for (int k = 0; k < 6; ++k) m[k] = w.sideShapeState[k];
  int32_t index = w.delayIndex;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t M = midOf(f[i]);
    const int32_t S = sideOf(f[i]);

    const int32_t aM = absSat(M), aS = absNotMin(S);
    envMid = moveToward16(envMid, aM, aM <= envMid ? c.levelReleaseCoef : c.levelAttackCoef);
    envSide = moveToward16(envSide, aS, aS <= envSide ? c.levelReleaseCoef : c.levelAttackCoef);

    const int32_t ratio = divQ31(satAdd(envSide, c.levelFloor),
                                 satAdd(std::max(envMid, envSide), c.levelFloor));
    const int32_t sq = shl(mulHigh(ratio, ratio), 1);
    sideRatio = moveToward16(sideRatio, sq, sq <= sideRatio ? c.ratioFallCoef : c.ratioRiseCoef);
    const int16_t r16 = upperQ15(sideRatio);
    ratio16[i] = r16;

    // Side shaping: section A, then section B, whose inputs are A's outputs.
    const int32_t b =
        df1Pair(S, c.sideShapeA, c.sideShapeB, m[0], m[1], m[2], m[3], m[4], m[5], 2);
    const int32_t w0 = satDAdd(b, shl(mulW16(b, c.effect16), 1));

    // Crosstalk: both rings share one write index.
    index = (index + 1) & 15;
    const int32_t ws = satDAdd(w0, mulHigh(w.delayC[index], c.dipoleGain));
    const int32_t vm = satDAdd(M, mulHigh(w.delayB[index], c.dipoleGain));
    const int32_t p = addWrap(index, c.dipoleDelay) & 15;
    const int32_t r = addWrap(p, c.dipoleDelay2Neg) & 15;
    w.delayC[p] = ws;
    w.delayB[p] = vm;
    const int32_t S2 = satDSub(ws, mulHigh(w.delayC[r], c.dipoleCoef));
    const int32_t u = satDAdd(vm, mulHigh(w.delayB[r], c.dipoleCoef));

    const int32_t M2 = satDAdd(M, mulW16(satSub(u, M), r16));
    f[i] = {{satAdd(M2, S2), satSub(M2, S2)}};
  }
  w.envMid = envMid;
  w.envSide = envSide;
  w.sideRatio = sideRatio;
  if (n > 0) w.sideRatio16 = ratio16[n - 1];
  for (int k = 0; k < 6; ++k) w.sideShapeState[k] = m[k];
  w.delayIndex = index;
}

}  // namespace ovrix

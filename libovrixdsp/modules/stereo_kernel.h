#pragma once
// The stereo widener's sample path, on the band between the widener's low
// limit and its high split: mid and side level followers, the smoothed
// squared side-to-mid ratio (handed on per frame to the centre stage), side
// shaping, the crosstalk (dipole) delays and the ratio-weighted mid.

#include <stdint.h>

#include <algorithm>
#include <vector>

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
    index = addWrap(index, 1) & 15;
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

// One form of widen.
using Widen = void (*)(OvrixStereo& w, Frame* f, int16_t* ratio16, int32_t n);
struct StereoKernels {
  const char* name;
  Widen widen;
};
// The portable form, the reference for the vector forms.
extern const StereoKernels kStereoPortable;
// The form this processor runs best, chosen once.
const StereoKernels& stereoKernelsForThisProcessor();
// Every form this processor can run, the portable one first (for tests).
std::vector<const StereoKernels*> stereoKernelsAvailable();

// The pieces the lane forms build widen from. They split it into passes over
// the block: the recursions alone in their loops, everything else in lanes.
namespace widen_passes {

// How many frames back each read of the crosstalk rings reaches: the first
// read (before the frame's write) 1 to 16, the second (after it) 0 to 15.
// Frames closer together than the first lag do not depend on each other.
struct Lags {
  int32_t first;
  int32_t second;
};
inline Lags crosstalkLags(const OvrixStereo& w) {
  return {(subWrap(w.dipoleDelay, 1) & 15) + 1, subWrap(0, w.dipoleDelay2Neg) & 15};
}

// The ring slot frame t of the block (t from -16) writes.
inline int32_t ringSlot(const OvrixStereo& w, int32_t t) {
  return addWrap(addWrap(w.delayIndex, 1), addWrap(t, w.dipoleDelay)) & 15;
}
// The rings laid out straight: b[16 + t] and c[16 + t] are the words frame t
// writes, so frame i reads b[16 + i - lag]; the 16 words before the block
// come from the rings.
inline void unrollRings(const OvrixStereo& w, int32_t* b, int32_t* c) {
  for (int32_t t = -16; t < 0; ++t) {
    const int32_t s = ringSlot(w, t);
    b[16 + t] = w.delayB[s];
    c[16 + t] = w.delayC[s];
  }
}
// The last 16 words back into the rings, and the write index after n frames.
inline void rollRings(OvrixStereo& w, const int32_t* b, const int32_t* c, int32_t n) {
  if (n <= 0) return;
  for (int32_t t = n - 16; t < n; ++t) {
    const int32_t s = ringSlot(w, t);
    w.delayB[s] = b[16 + t];
    w.delayC[s] = c[16 + t];
  }
  w.delayIndex = addWrap(w.delayIndex, n) & 15;
}

// One step of the side ratio's follower on the squared ratio sq.
[[gnu::always_inline]] inline int32_t followRatioStep(int32_t sideRatio, int32_t sq, int16_t fall,
                                                      int16_t rise) {
  return moveToward16(sideRatio, sq, sq <= sideRatio ? fall : rise);
}
// The side ratio's follower on the squared ratios sq of n frames.
inline void followRatio(OvrixStereo& w, const int32_t* sq, int16_t* ratio16, int32_t n) {
  int32_t sideRatio = w.sideRatio;
  const int16_t fall = w.ratioFallCoef, rise = w.ratioRiseCoef;
  for (int32_t i = 0; i < n; ++i) {
    sideRatio = followRatioStep(sideRatio, sq[i], fall, rise);
    ratio16[i] = upperQ15(sideRatio);
  }
  w.sideRatio = sideRatio;
  if (n > 0) w.sideRatio16 = ratio16[n - 1];
}

}  // namespace widen_passes

}  // namespace ovrix

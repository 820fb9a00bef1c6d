#pragma once
// The dynamics gain kernel as an inline routine, so that each chain runs it
// inside its one per-sample pass. OvrixVolume_DynamicsGain (engine/dynamics.h)
// is the exported entry to the same code.

#include <stdint.h>

#include "modules/fixedpoint.h"
#include "modules/volume.h"

namespace volumedsp {

using namespace ovrix;

inline constexpr int32_t kStageOffScale = 0x20c49c;  // 0.001 in Q31
inline constexpr int32_t kStageOffFloor = 0x101d3f2e;  // -18 dB in Q31
inline constexpr int16_t kStageOffNorm = 16384;

// Index into the release tables: (mulW16(v, norm) << 1) >> shift, within 0..255.
inline int32_t releaseIndex(int32_t v, int16_t norm, int32_t shift) {
  const int32_t i = sra(shl(mulW16(v, norm), 1), shift);
  return i < 0 ? 0 : i > kVolumeReleaseTableSize - 1 ? kVolumeReleaseTableSize - 1 : i;
}

// One moving-average stage: adds x / len to the running sum over the ring.
[[gnu::always_inline]] inline int32_t movingAverage(int32_t x, int16_t scale, int32_t len, int32_t* ring,
                             int32_t* index, int32_t* sum) {
  const int32_t s = satSub(*sum, ring[(*index - len) & kVolumeRingMask]);
  const int32_t v = mulW16(x, scale);
  ring[*index] = v;
  *sum = satAdd(s, v);
  *index = (*index + 1) & kVolumeRingMask;
  return *sum;
}

// The dynamics gain kernel, inlined into the chains
// (OvrixVolume_DynamicsGain calls it).
[[gnu::always_inline]] inline int32_t dynamicsGain(OvrixVolume* m, int32_t p) {
  // 1. static gain
  const OvrixVolumeLimiter* lim = m->levelerActive ? &m->limB : &m->limA;
  int32_t g0;
  if (m->active == 0) {
    const int32_t a = p > kStageOffFloor ? p : kStageOffFloor;
    g0 = divQ31(kStageOffScale, a);
  } else {
    const int32_t a = p > lim->floor ? p : lim->floor;
    // kneeLevel + a x (1 - kneeLevel)
    const int32_t den = satAdd(lim->kneeLevel,
                               satDSub(a, mulW16(a, static_cast<int16_t>(lim->kneeLevel >> 16))));
    const int32_t g1 = divQ31(lim->level, den);
    const int32_t den2 =
        satAdd(m->lowLevelB, satDSub(p, mulW16(p, static_cast<int16_t>(m->lowLevelB >> 16))));
    const int32_t g2 = divQ31(m->lowLevelA, den2);
    g0 = satAdd(g1, g2);
  }

  // 2. look-ahead minimum; the write position moves back one word per call
  int32_t j = m->minIndex;
  m->delay3[j] = g0;
  int32_t g = g0;
#pragma GCC unroll 5
  for (int32_t step = 1; step <= 16; step <<= 1) {
    j = (j + step) & kVolumeRingMask;
    if (m->delay3[j] < g) g = m->delay3[j];
    m->delay3[j] = g;
  }
  j = (j + 32) & kVolumeRingMask;
  if (m->delay3[j] < g) g = m->delay3[j];
  m->minIndex = j;

  // 3. attack and hold
  const int16_t c = g >= m->gainStateA ? m->limiterReleaseCoef : m->limiterAttackCoef;
  m->gainStateA = satDAdd(g, mulW16(satSub(m->gainStateA, g), c));
  int32_t t = m->gainStateA < g ? m->gainStateA : g;

  // 4. program-dependent release: a rising gain is slowed, a falling one passes
  if (t >= m->gainStateB)
    t = satDAdd(t, mulW16(satSub(m->gainStateB, t), static_cast<int16_t>(m->releaseState >> 16)));
  m->gainStateB = t;

  // 5. release coefficient for the next call
  const int16_t n = m->active != 0 ? lim->norm : kStageOffNorm;
  const int32_t i1 = releaseIndex(m->gainStateA, n, m->releaseIndexShift);
  const int32_t i2 = releaseIndex(satDAdd(subWrap(0, t), m->gainStateA), n, m->releaseIndexShift);
  m->releaseState = shl(mulW16(m->releaseCoefTable[i2], m->releaseGainTable[i1]), 3);

  // 6. noise gate: below its level the gain falls with the envelope
  if (m->active != 0) {
    const int32_t cp = p > m->peakState ? 0 : m->peakReleaseCoef;
    m->peakState = satDAdd(p, mulHigh(satSub(m->peakState, p), cp));
    int32_t q = fracMul(m->peakState, m->gateLevel);
    if (q > m->gateCap) q = m->gateCap;
    t = fracMul(t, q);
    t = shlSym(t, m->gateShift);
  }

  // 7., 8. two moving averages; 9. the second sum is the gain
  const int32_t a1 = movingAverage(t, m->avgScaleA, m->avgLenA, m->delay4, &m->avgIndexA,
                                   &m->avgSumA);
  return movingAverage(a1, m->avgScaleB, m->avgLenB, m->delay5, &m->avgIndexB, &m->avgSumB);
}

}  // namespace volumedsp

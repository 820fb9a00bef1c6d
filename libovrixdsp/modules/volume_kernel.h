#pragma once
// The volume stage's sample path: the dynamics gain computer (static limiter
// and low-level compressor curve, 64-sample look-ahead minimum, attack and
// program-dependent release, noise gate, two moving averages), the leveler
// (weighting, level follower, gain follower), and the output: the signal
// delayed by 64 samples, with balance and ceiling in stereo, times the gain.

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "modules/arch/arm/neon.h"
#include "modules/fixedpoint.h"
#include "modules/sections.h"
#include "modules/volume.h"

namespace ovrix {

inline constexpr int32_t kStageOffScale = 0x20c49c;    // 0.001 in Q31
inline constexpr int32_t kStageOffFloor = 0x101d3f2e;  // -18 dB in Q31
inline constexpr int16_t kStageOffNorm = 16384;

// Index into the release tables: (mulW16(v, norm) << 1) >> shift, within 0..255.
inline int32_t releaseIndex(int32_t v, int16_t norm, int32_t shift) {
  const int32_t i = sra(shl(mulW16(v, norm), 1), shift);
  return i < 0 ? 0 : i > kVolumeReleaseTableSize - 1 ? kVolumeReleaseTableSize - 1 : i;
}

// One moving-average stage: adds x / len to the running sum over the ring.
[[gnu::always_inline]] inline int32_t movingAverage(int32_t x, int16_t scale, int32_t len,
                                                    int32_t* ring, int32_t& index, int32_t& sum) {
  const int32_t s = satSub(sum, ring[(index - len) & kVolumeRingMask]);
  const int32_t v = mulW16(x, scale);
  ring[index] = v;
  sum = satAdd(s, v);
  index = (index + 1) & kVolumeRingMask;
  return sum;
}

// The gain computer's scalar memories, kept in locals over a block.
struct DynamicsMemory {
  int32_t minIndex;
  int32_t gainStateA;
  int32_t gainStateB;
  int32_t releaseState;
  int32_t peakState;
  int32_t avgIndexA;
  int32_t avgSumA;
  int32_t avgIndexB;
  int32_t avgSumB;
};

inline DynamicsMemory loadDynamics(const OvrixVolume& m) {
  return {m.minIndex,  m.gainStateA, m.gainStateB, m.releaseState, m.peakState,
          m.avgIndexA, m.avgSumA,    m.avgIndexB,  m.avgSumB};
}
inline void storeDynamics(OvrixVolume& m, const DynamicsMemory& d) {
  m.minIndex = d.minIndex;
  m.gainStateA = d.gainStateA;
  m.gainStateB = d.gainStateB;
  m.releaseState = d.releaseState;
  m.peakState = d.peakState;
  m.avgIndexA = d.avgIndexA;
  m.avgSumA = d.avgSumA;
  m.avgIndexB = d.avgIndexB;
  m.avgSumB = d.avgSumB;
}

// The static curve for the non-negative level word p: the limiter (the
// leveler's set while it runs) plus the low-level compressor; with the stage
// off, 0.001 / max(p, -18 dB). It keeps no memory, so a block's curve can be
// computed before its gains.
[[gnu::always_inline]] inline int32_t staticCurve(const OvrixVolume& m, int32_t p) {
  if (m.active == 0) return divQ31(kStageOffScale, std::max(p, kStageOffFloor));
  const OvrixVolumeLimiter& lim = m.levelerActive ? m.limB : m.limA;
  const int32_t a = std::max(p, lim.floor);
  // kneeLevel + a x (1 - kneeLevel)
  const int32_t den = satAdd(lim.kneeLevel, satDSub(a, mulW16(a, upperQ15(lim.kneeLevel))));
  const int32_t g1 = divQ31(lim.level, den);
  const int32_t den2 = satAdd(m.lowLevelB, satDSub(p, mulW16(p, upperQ15(m.lowLevelB))));
  const int32_t g2 = divQ31(m.lowLevelA, den2);
  return satAdd(g1, g2);
}

// The static curve of a block of levels p into g0.
inline void staticCurves(const OvrixVolume& m, const int32_t* p, int32_t* g0, int32_t n) {
  for (int32_t i = 0; i < n; ++i) g0[i] = staticCurve(m, p[i]);
}

// Attack, hold and program-dependent release on the look-ahead minimum g:
// the held gain, with the attack state A, the held state B and the release
// coefficient rs for the next call.
[[gnu::always_inline]] inline int32_t holdStep(const OvrixVolume& m, int16_t norm, int32_t& A,
                                               int32_t& B, int32_t& rs, int32_t g) {
  // Attack and hold.
  A = moveToward16(A, g, g >= A ? m.limiterReleaseCoef : m.limiterAttackCoef);
  int32_t t = std::min(A, g);

  // Program-dependent release: a rising gain is slowed, a falling one passes.
  if (t >= B) t = moveToward16(B, t, upperQ15(rs));
  B = t;

  // The release coefficient for the next call, from the gain and its headroom.
  const int32_t i1 = releaseIndex(A, norm, m.releaseIndexShift);
  const int32_t i2 = releaseIndex(satDAdd(subWrap(0, t), A), norm, m.releaseIndexShift);
  rs = shl(mulW16(m.releaseCoefTable[i2], m.releaseGainTable[i1]), 3);
  return t;
}

// The gain (Q31) for the non-negative level word p, whose static curve is g0.
[[gnu::always_inline]] inline int32_t dynamicsGainStep(OvrixVolume& m, DynamicsMemory& d,
                                                       int32_t p, int32_t g0) {
  const OvrixVolumeLimiter& lim = m.levelerActive ? m.limB : m.limA;
  // Look-ahead minimum; the write position moves back one word per call and
  // refreshes the running minima 1, 3, 7, 15 and 31 words ahead of it.
  int32_t j = d.minIndex;
  m.delay3[j] = g0;
  int32_t g = g0;
#pragma GCC unroll 5
  for (int32_t step = 1; step <= 16; step <<= 1) {
    j = (j + step) & kVolumeRingMask;
    if (m.delay3[j] < g) g = m.delay3[j];
    m.delay3[j] = g;
  }
  j = (j + 32) & kVolumeRingMask;
  if (m.delay3[j] < g) g = m.delay3[j];
  d.minIndex = j;

  int32_t t = holdStep(m, m.active != 0 ? lim.norm : kStageOffNorm, d.gainStateA, d.gainStateB,
                       d.releaseState, g);

  // Noise gate: below its level the gain falls with the envelope.
  if (m.active != 0) {
    d.peakState = moveToward(d.peakState, p, p > d.peakState ? 0 : m.peakReleaseCoef);
    const int32_t q = std::min(fracMul(d.peakState, m.gateLevel), m.gateCap);
    t = shlSym(fracMul(t, q), m.gateShift);
  }

  // Two moving averages smooth every change over 63 calls; the second sum is the gain.
  const int32_t a1 = movingAverage(t, m.avgScaleA, m.avgLenA, m.delay4, d.avgIndexA, d.avgSumA);
  return movingAverage(a1, m.avgScaleB, m.avgLenB, m.delay5, d.avgIndexB, d.avgSumB);
}

// The gain computer over a block: levels p in, gains G out; the static curve
// in the form curve.
using StaticCurves = void (*)(const OvrixVolume& m, const int32_t* p, int32_t* g0, int32_t n);
inline void dynamicsGain(OvrixVolume& m, const int32_t* p, int32_t* G, int32_t n,
                         StaticCurves curve = staticCurves) {
  curve(m, p, G, n);
  DynamicsMemory d = loadDynamics(m);
  for (int32_t i = 0; i < n; ++i) G[i] = dynamicsGainStep(m, d, p[i], G[i]);
  storeDynamics(m, d);
}

// A ring of 64 words laid out straight into line from the word at j (the
// oldest, the next one a writer at j overwrites), and back: roll puts line[0]
// at k and the rest after it, wrapping. On ARM the words go through the ring
// twice over in a line, 64 at a time (lanes::copy64).
inline void unrollRing(const int32_t* ring, int32_t j, int32_t* line) {
#if defined(__ARM_NEON)
  int32_t twice[2 * kVolumeRingLength];
  lanes::copy64(twice, ring);
  lanes::copy64(twice + kVolumeRingLength, ring);
  lanes::copy64(line, twice + j);
#else
  memcpy(line, ring + j, sizeof(int32_t) * static_cast<size_t>(kVolumeRingLength - j));
  memcpy(line + kVolumeRingLength - j, ring, sizeof(int32_t) * static_cast<size_t>(j));
#endif
}
inline void rollRing(const int32_t* line, int32_t k, int32_t* ring) {
#if defined(__ARM_NEON)
  int32_t twice[2 * kVolumeRingLength];
  lanes::copy64(twice, line);
  lanes::copy64(twice + kVolumeRingLength, line);
  lanes::copy64(ring, twice + kVolumeRingLength - k);
#else
  memcpy(ring + k, line, sizeof(int32_t) * static_cast<size_t>(kVolumeRingLength - k));
  memcpy(ring, line + kVolumeRingLength - k, sizeof(int32_t) * static_cast<size_t>(k));
#endif
}

// Whether a look-ahead ring can be laid out straight: the full length, and a
// position inside it.
inline bool straightRing(int32_t index, int32_t length) {
  return length == kVolumeRingLength && index >= 0 && index < kVolumeRingLength;
}

// ---- The gain computer as passes over a block --------------------------------
//
// Only the attack, hold and release followers feed back on themselves; the
// look-ahead minimum depends on the static curve alone, the gate's envelope on
// the levels alone, and the moving averages on what comes before them, so a
// form may run each over the whole block on its own, in lanes where nothing
// recurs. The rings end as the frame order leaves them.

inline constexpr int32_t kMinimaPad = 32;  // words a level reads before the block's first
// The look-ahead minimum's six levels over a block, each from kMinimaPad.
using MinimaLevels = int32_t[6][kMinimaPad + kBlockFrames];

// Whether a block can run as passes: ring positions inside their rings, the
// averages no longer than their rings and a gate shift below 32.
inline bool passesApply(const OvrixVolume& m) {
  const auto inRing = [](int32_t i) { return i >= 0 && i <= kVolumeRingMask; };
  return inRing(m.minIndex) && inRing(m.avgIndexA) && inRing(m.avgIndexB) && m.avgLenA >= 1 &&
         m.avgLenA <= kVolumeRingLength && m.avgLenB >= 1 && m.avgLenB <= kVolumeRingLength &&
         m.gateShift >= 0 && m.gateShift < 32;
}

// The minimum the frame order leaves at ring offset 2d - 1 is that of offset
// d - 1 and the one written there d calls before, or the ring's word for the
// block's first d calls: level k (d = 2^(k-1)) is the minimum of level k - 1
// and its copy d frames back. R[0] holds the static curve. This puts the
// ring's words before each level, newest first.
inline void minimaPrefixes(const OvrixVolume& m, MinimaLevels& R) {
  const int32_t* const ring = m.delay3;
  const int32_t j = m.minIndex;
  for (int k = 1; k <= 6; ++k) {
    const int32_t d = 1 << (k - 1);
    int32_t* const in = R[k - 1] + kMinimaPad;
    for (int32_t s = 0; s < d; ++s) in[s - d] = ring[(j + 2 * d - 1 - s) & kVolumeRingMask];
  }
}

// The ring as the frame order leaves it: the word u + 1 places after the new
// write position was last written by level k (offset 2^k - 1, the largest at
// most u) n - 1 - u + 2^k - 1 calls into the block, if that call is inside it.
inline void minimaRing(OvrixVolume& m, const MinimaLevels& R, int32_t n) {
  int32_t* const ring = m.delay3;
  const int32_t jn = (m.minIndex - n) & kVolumeRingMask;
  for (int k = 0; k < 6; ++k) {
    const int32_t o = (1 << k) - 1;
    const int32_t last = std::min(k < 5 ? 2 * o : kVolumeRingMask, o + n - 1);
    const int32_t* const src = R[k] + kMinimaPad + n - 1;
    for (int32_t u = o; u <= last; ++u) ring[(jn + u + 1) & kVolumeRingMask] = src[o - u];
  }
  m.minIndex = jn;
}

// The gate's envelope of the levels p into e. A level above the envelope
// pulls a follower with a coefficient of 0 or more below it, so the larger of
// the two is the envelope's jump.
inline void gateEnvelope(OvrixVolume& m, const int32_t* p, int32_t* e, int32_t n) {
  int32_t peak = m.peakState;
  const int32_t c = m.peakReleaseCoef;
  if (c >= 0) {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t x = p[i];
      peak = std::max(x, moveToward(peak, x, c));
      e[i] = peak;
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t x = p[i];
      peak = x > peak ? x : moveToward(peak, x, c);
      e[i] = peak;
    }
  }
  m.peakState = peak;
}

// The moving averages' rings laid out straight, each with room for a block's
// words after it (from vA, vB); end() rolls them back and sets the sums and
// positions a block of n words leaves.
struct AverageLines {
  int32_t a[kVolumeRingLength + kBlockFrames], b[kVolumeRingLength + kBlockFrames];
  int32_t* const vA = a + kVolumeRingLength;
  int32_t* const vB = b + kVolumeRingLength;
  explicit AverageLines(const OvrixVolume& m) {
    unrollRing(m.delay4, m.avgIndexA, a);
    unrollRing(m.delay5, m.avgIndexB, b);
  }
  AverageLines(const AverageLines&) = delete;
  AverageLines& operator=(const AverageLines&) = delete;
  void end(OvrixVolume& m, int32_t sA, int32_t sB, int32_t n) const {
    m.avgSumA = sA;
    m.avgSumB = sB;
    m.avgIndexA = (m.avgIndexA + n) & kVolumeRingMask;
    m.avgIndexB = (m.avgIndexB + n) & kVolumeRingMask;
    rollRing(a + n, m.avgIndexA, m.delay4);
    rollRing(b + n, m.avgIndexB, m.delay5);
  }
};

// Both moving averages over a block, the gains t in, the second sums out in
// G; scale(t, h, v, n) puts mulW16(t[i], h) into v. With the rings laid out
// straight, each sum reads the word len places back without an index that wraps.
template <typename Scale>
inline void averages(OvrixVolume& m, const int32_t* t, int32_t* G, int32_t n, Scale scale) {
  AverageLines lines(m);
  int32_t* const vA = lines.vA;
  int32_t* const vB = lines.vB;
  scale(t, m.avgScaleA, vA, n);
  const int32_t* const oldA = vA - m.avgLenA;
  const int32_t* const oldB = vB - m.avgLenB;
  const int16_t scaleB = m.avgScaleB;
  int32_t sA = m.avgSumA, sB = m.avgSumB;
  for (int32_t i = 0; i < n; ++i) {
    sA = satAdd(satSub(sA, oldA[i]), vA[i]);
    const int32_t v = mulW16(sA, scaleB);
    vB[i] = v;
    sB = satAdd(satSub(sB, oldB[i]), v);
    G[i] = sB;
  }
  lines.end(m, sA, sB, n);
}

// The leveler over a block on the signal y: weights it, follows its level,
// and lowers each gain G to the leveler's gain where that is smaller.
inline void leveler(OvrixVolume& v, const int32_t* y, int32_t* G, int32_t n) {
  const OvrixVolume& c = v;
  int32_t x1 = v.curveX1, x2 = v.curveX2;
  int32_t a1 = v.curveY1[0], a2 = v.curveY2[0], b1 = v.curveY1[1], b2 = v.curveY2[1];
  int32_t level = v.levelerLevelState, gain = v.levelerGainState;
  for (int32_t i = 0; i < n; ++i) {
    // K-style weighting, sections stored in quarters.
    const int32_t w = df1Pair(y[i], c.curveCoefs[0], c.curveCoefs[1], x1, x2, a1, a2, b1, b2, 3);
    const int32_t a = absSat(w);
    level = moveToward(level, a, a <= level ? c.levelReleaseCoef : c.levelAttackCoef);
    const int32_t g = divQ31(c.levelerCeiling, std::max(level, c.levelerCeiling));
    gain = moveToward(gain, g, gain >= g ? c.levelerFallCoef : c.levelerRiseCoef);
    const int32_t L = shl(shl(mulW16(gain, c.levelerGain), 1), c.levelerShift);
    G[i] = std::min(G[i], L);
  }
  v.curveX1 = x1;
  v.curveX2 = x2;
  v.curveY1[0] = a1;
  v.curveY2[0] = a2;
  v.curveY1[1] = b1;
  v.curveY2[1] = b2;
  v.levelerLevelState = level;
  v.levelerGainState = gain;
}

// The look-ahead delay: y[i] goes into the ring, the word 64 samples older
// comes out in d[i].
inline void lookAhead(int32_t* ring, int32_t& index, int32_t length, const int32_t* y,
                      int32_t* d, int32_t n) {
  int32_t j = index;
  for (int32_t i = 0; i < n; ++i) {
    d[i] = ring[j];
    ring[j] = y[i];
    if (++j >= length) j = 0;
  }
  index = j;
}

// The mono output, before the silence gate: the delayed word times the upper
// half of its gain, shifted by 8. y is replaced by the output words.

// The stereo output's arithmetic on the delayed channels dl, dr: the ceiling
// on the gain, each channel at its balance, times the gain and shifted by 10,
// into the frames f.
inline void scaleStereo(const OvrixVolume& v, const int32_t* dl, const int32_t* dr,
                        const int32_t* G, Frame* f, int32_t n) {
  const int32_t* const d[2] = {dl, dr};
  const int16_t balance[2] = {v.balanceLeft, v.balanceRight};
  for (int32_t i = 0; i < n; ++i) {
    const int32_t Gc = clampSym(int64_t{mulW16(G[i], v.ceiling)} * 2);
    for (int ch = 0; ch < 2; ++ch) {
      const int32_t o = clampSym(int64_t{mulW16(d[ch][i], balance[ch])} * 2);
      f[i].v[ch] = shlSat(fracMul(o, Gc), 10);
    }
  }
}

// The mono output's arithmetic on the delayed signal d: times the gain's
// upper half, shifted by 8, into y.
inline void scaleMono(const int32_t* d, const int32_t* G, int32_t* y, int32_t n) {
  for (int32_t i = 0; i < n; ++i) y[i] = shlSym(mulW16(d[i], upperQ15(G[i])), 8);
}

// One form of scaleStereo, scaleMono, staticCurves, the gain computer over a
// block (dynamicsGain with its static curve) and the leveler.
struct OutputKernels {
  const char* name;
  void (*scaleStereo)(const OvrixVolume& v, const int32_t* dl, const int32_t* dr,
                      const int32_t* G, Frame* f, int32_t n);
  StaticCurves staticCurves;
  void (*scaleMono)(const int32_t* d, const int32_t* G, int32_t* y, int32_t n);
  void (*dynamicsGain)(OvrixVolume& m, const int32_t* p, int32_t* G, int32_t n);
  void (*leveler)(OvrixVolume& v, const int32_t* y, int32_t* G, int32_t n);
  // the frames' left and right words into l and r
  void (*split)(const Frame* f, int32_t* l, int32_t* r, int32_t n);
};

// The frames' channels apart.
inline void splitFrames(const Frame* f, int32_t* l, int32_t* r, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    l[i] = f[i].v[0];
    r[i] = f[i].v[1];
  }
}

// The portable form (scaleStereo, staticCurves), the reference for the vector forms.
extern const OutputKernels kOutputPortable;
// The form this processor runs best, chosen once.
const OutputKernels& outputKernelsForThisProcessor();
// Every form this processor can run, the portable one first (for tests).
std::vector<const OutputKernels*> outputKernelsAvailable();

// The mono output, before the silence gate: the signal through its look-ahead
// delay, then scaled (scaleMono, in the form k).
// With the ring laid out straight before the block's words, the delayed word
// of frame i is line[i], and the ring ends holding the line's last 64 words.
inline void outputMono(OvrixVolume& v, const OutputKernels& k, int32_t* y, const int32_t* G,
                       int32_t n) {
  if (!straightRing(v.delay1Index, v.delay1Length)) {
    int32_t d[kBlockFrames];
    lookAhead(v.delay1, v.delay1Index, v.delay1Length, y, d, n);
    k.scaleMono(d, G, y, n);
    return;
  }
  int32_t line[kVolumeRingLength + kBlockFrames];
  unrollRing(v.delay1, v.delay1Index, line);
  std::copy_n(y, n, line + kVolumeRingLength);
  k.scaleMono(line, G, y, n);
  v.delay1Index = (v.delay1Index + n) & kVolumeRingMask;
  rollRing(line + n, v.delay1Index, v.delay1);
}

// The stereo output, before the silence gate: both channels through their
// look-ahead delays, then scaled (scaleStereo, in the form k).
inline void outputStereo(OvrixVolume& v, const OutputKernels& k, Frame* f, const int32_t* G,
                         int32_t n) {
  if (straightRing(v.delay1Index, v.delay1Length) && straightRing(v.delay2Index, v.delay2Length)) {
    int32_t line[2][kVolumeRingLength + kBlockFrames];
    unrollRing(v.delay1, v.delay1Index, line[0]);
    unrollRing(v.delay2, v.delay2Index, line[1]);
    k.split(f, line[0] + kVolumeRingLength, line[1] + kVolumeRingLength, n);
    k.scaleStereo(v, line[0], line[1], G, f, n);
    v.delay1Index = (v.delay1Index + n) & kVolumeRingMask;
    v.delay2Index = (v.delay2Index + n) & kVolumeRingMask;
    rollRing(line[0] + n, v.delay1Index, v.delay1);
    rollRing(line[1] + n, v.delay2Index, v.delay2);
    return;
  }
  int32_t y[kBlockFrames];
  int32_t d[2][kBlockFrames];
  int32_t* const rings[2] = {v.delay1, v.delay2};
  int32_t* const indexes[2] = {&v.delay1Index, &v.delay2Index};
  const int32_t lengths[2] = {v.delay1Length, v.delay2Length};
  for (int ch = 0; ch < 2; ++ch) {
    for (int32_t i = 0; i < n; ++i) y[i] = f[i].v[ch];
    lookAhead(rings[ch], *indexes[ch], lengths[ch], y, d[ch], n);
  }
  k.scaleStereo(v, d[0], d[1], G, f, n);
}

}  // namespace ovrix

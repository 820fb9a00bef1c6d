// The volume stage's ARM forms: the output scaling, the static curve, and the
// gain computer and the leveler as passes over the block.
//
// The output scaling runs four frames at a time in NEON lanes, each step the
// scalar one exactly: the 16-bit-factor product is the doubling high multiply
// by the factor times 2^15 (lanes::w16), the high word the upper half of the
// lane product; their doubles are the saturating double with -2^31 raised to
// -(2^31 - 1) (clampSym), and the final shift by 10 is the saturating lane
// shift (shlSat); the mono output's by 8 is that shift with -2^31 raised
// (shlSym). The dynamics' static curve runs four levels at a time through the
// lane division (lanes::div). The recursions run as ARM assembly with their
// registers planned, everything else in lanes between them.

#if defined(__ARM_NEON)
#include <arm_acle.h>
#include <arm_neon.h>
#include <string.h>

#include <algorithm>
#include <tuple>

#include "modules/arch/arm/neon.h"
#include "modules/dspmath.h"
#include "modules/volume_kernel.h"

namespace ovrix {
namespace {

using lanes::copy64;
using lanes::div;
using lanes::Dividend;
using lanes::dividend;
using lanes::divPositive;
using lanes::w16;

// the saturating double with -2^31 raised (clampSym(2 w))
[[gnu::always_inline]] inline int32x4_t doubledSym(int32x4_t w) {
  return vmaxq_s32(vqaddq_s32(w, w), vdupq_n_s32(-kMax));
}
// clampSym(2 mulW16(a, h))
[[gnu::always_inline]] inline int32x4_t doubledW16(int32x4_t a, int16_t h) {
  return doubledSym(w16(a, h));
}
// fracMul(a, b): the high words of the four products, gathered by one
// unzip of the two product pairs
[[gnu::always_inline]] inline int32x4_t frac(int32x4_t a, int32x4_t b) {
  const int32x4_t low = vreinterpretq_s32_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)));
  const int32x4_t high = vreinterpretq_s32_s64(vmull_s32(vget_high_s32(a), vget_high_s32(b)));
  return doubledSym(vuzpq_s32(low, high).val[1]);
}

void scaleNeon(const OvrixVolume& v, const int32_t* dl, const int32_t* dr, const int32_t* G,
               Frame* f, int32_t n) {
  const int16_t ceiling = v.ceiling, left = v.balanceLeft, right = v.balanceRight;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4_t gc = doubledW16(vld1q_s32(G + i), ceiling);
    int32x4x2_t out;
    out.val[0] = vqshlq_n_s32(frac(doubledW16(vld1q_s32(dl + i), left), gc), 10);
    out.val[1] = vqshlq_n_s32(frac(doubledW16(vld1q_s32(dr + i), right), gc), 10);
    vst2q_s32(f[i].v, out);  // left and right interleaved as frames
  }
  if (i < n) scaleStereo(v, dl + i, dr + i, G + i, f + i, n - i);
}

// kneeLevel + x (1 - kneeLevel), each step saturating
[[gnu::always_inline]] inline int32x4_t knee(int32_t kneeLevel, int32x4_t x) {
  const int32x4_t b = w16(x, upperQ15(kneeLevel));
  return vqaddq_s32(vdupq_n_s32(kneeLevel), vqsubq_s32(x, vqaddq_s32(b, b)));
}

// The stage on's curve over four levels; with positive, every denominator
// is known to be above 0.
template <bool positive>
[[gnu::always_inline]] inline int32x4_t stageCurve(const Dividend& level, const Dividend& lowA,
                                                   int32_t kneeLevel, int32_t lowB, int32x4_t floor,
                                                   int32x4_t x) {
  const int32x4_t d1 = knee(kneeLevel, vmaxq_s32(x, floor)), d2 = knee(lowB, x);
  if (positive) return vqaddq_s32(divPositive(level, d1), divPositive(lowA, d2));
  return vqaddq_s32(div(level, d1), div(lowA, d2));
}

// The stage off's denominator is never below its floor. With the stage on,
// for levels of 0 or more, a knee level of 0 or more and a compressor level
// above 0, both denominators are at least their knee level plus 0 (the level
// less twice its product with the upper half of the knee level never falls
// below 0), and the first above 0 if its knee level or floor is: then the
// divisions skip their case of 0, and a block with a level below 0 runs
// again with it.
void curvesNeon(const OvrixVolume& m, const int32_t* p, int32_t* g0, int32_t n) {
  int32_t i = 0;
  if (m.active == 0) {
    const int32x4_t floor = vdupq_n_s32(kStageOffFloor);
    const Dividend scale = dividend(kStageOffScale);
    for (; i + 4 <= n; i += 4)
      vst1q_s32(g0 + i, divPositive(scale, vmaxq_s32(vld1q_s32(p + i), floor)));
  } else {
    const OvrixVolumeLimiter& lim = m.levelerActive ? m.limB : m.limA;
    const int32x4_t floor = vdupq_n_s32(lim.floor);
    // settings in locals, so the stores into g0 leave them (and what the
    // lanes make of them) in registers
    const Dividend level = dividend(lim.level), lowA = dividend(m.lowLevelA);
    const int32_t kneeLevel = lim.kneeLevel, lowB = m.lowLevelB;
    bool general = kneeLevel < 0 || (kneeLevel == 0 && lim.floor <= 0) || lowB <= 0;
    if (!general) {
      // the levels' sign bits; a level below 0 counts as 0 meanwhile, so no
      // denominator reaches 0 (a table index outside the table)
      const int32x4_t zero = vdupq_n_s32(0);
      int32x4_t any = zero;
      for (; i + 4 <= n; i += 4) {
        const int32x4_t x = vld1q_s32(p + i);
        any = vorrq_s32(any, x);
        vst1q_s32(g0 + i, stageCurve<true>(level, lowA, kneeLevel, lowB, floor, vmaxq_s32(x, zero)));
      }
      const int32x2_t half = vorr_s32(vget_low_s32(any), vget_high_s32(any));
      general = (vget_lane_s32(half, 0) | vget_lane_s32(half, 1)) < 0;
      if (general) i = 0;
    }
    if (general)
      for (; i + 4 <= n; i += 4)
        vst1q_s32(g0 + i, stageCurve<false>(level, lowA, kneeLevel, lowB, floor, vld1q_s32(p + i)));
  }
  if (i < n) staticCurves(m, p + i, g0 + i, n - i);
}

void scaleMonoNeon(const int32_t* d, const int32_t* G, int32_t* y, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // the upper halves times 2^15, for the doubling high multiply (as lanes::w16)
    const int32x4_t g = vshlq_n_s32(vshrq_n_s32(vld1q_s32(G + i), 16), 15);
    const int32x4_t p = vqdmulhq_s32(vld1q_s32(d + i), g);
    vst1q_s32(y + i, vmaxq_s32(vqshlq_n_s32(p, 8), vdupq_n_s32(-kMax)));
  }
  if (i < n) scaleMono(d + i, G + i, y + i, n - i);
}

// The serial loops in ARM code, defined at the end of the file.
void holdAndRelease(OvrixVolume& m, int16_t norm, int32_t* g, int32_t n);
void firstSection(const int32_t* y, int32_t* w, int32_t n, const int32_t k[5], int32_t& s1,
                  int32_t& s2);
void envelope(OvrixVolume& m, const int32_t* p, int32_t* e, int32_t n);
void secondSectionAndLevel(int32_t* w, int32_t n, const int32_t k[5], int32_t& s1, int32_t& s2,
                           int32_t& level, int32_t attack, int32_t release);
void follow(int32_t* g, int32_t n, int32_t& state, int32_t fall, int32_t rise);
void serialAverages(const int32_t* vA, int32_t* vB, int32_t* G, int32_t n, int32_t lenA,
                    int32_t lenB, int16_t scaleB, int32_t& sumA, int32_t& sumB);

// ---- The gain computer as passes over the block ---------------------------

// The look-ahead minimum's six levels over a block, one row each from
// kRowPad words before the block's first frame; row 0 holds the static curve.
// Read backwards from the word before its write position, the ring is the
// levels' words before the block, each in frame order: 32 of level 5, 16 of
// level 4 and so on to 1 of level 0, then a 33rd of level 5 (the word the
// next call overwrites). After a block it is the same words of the block's
// end, from the rows.
constexpr int32_t kRowPad = 36;
struct MinimaRows {
  alignas(16) int32_t r[6][kRowPad + kBlockFrames];
};

// Levels 1 to 5 and the minimum G of eight frames a step: level k of frame i
// is the minimum of level k - 1 at i and at i - 2^(k-1). Levels 0 to 2 reach
// back less than a step, so the registers of the step before hold their
// earlier words (a lane shift joins them); levels 3 to 5 go to their rows and
// come back from there 2, 4 and 8 steps of four later. The last four frames
// of levels 1 and 2 are left in l1, l2.
void minimaSteps(int32_t* const row[6], int32_t* G, int32_t n, int32x4_t& l1, int32x4_t& l2) {
  const int32_t* g0 = row[0];
  const int32_t* const end = g0 + n;
  int32_t *p3 = row[3], *p4 = row[4], *p5 = row[5];
  const int32_t *q3 = p3 - 8, *q4 = p4 - 16, *q5 = p5 - 32;
  int32x4_t a0 = vld1q_s32(g0 - 4), a1 = vld1q_s32(row[1] - 4), a2 = vld1q_s32(row[2] - 4);
  int32x4_t b0, b1, b2, t, u;
  // P: the four frames before, C: these
#define OVRIX_MINIMA_STEP(P0, P1, P2, C0, C1, C2)        \
  "vld1.32 {" C0 "}, [%[g0]]!\n\t"                      \
  "vext.32 %q[t], " P0 ", " C0 ", #3\n\t"               \
  "vmin.s32 " C1 ", " C0 ", %q[t]\n\t"                  \
  "vext.32 %q[t], " P1 ", " C1 ", #2\n\t"               \
  "vmin.s32 " C2 ", " C1 ", %q[t]\n\t"                  \
  "vmin.s32 %q[t], " C2 ", " P2 "\n\t"                  \
  "vst1.32 {%q[t]}, [%[p3]]!\n\t"                       \
  "vld1.32 {%q[u]}, [%[q3]]!\n\t"                       \
  "vmin.s32 %q[t], %q[t], %q[u]\n\t"                    \
  "vst1.32 {%q[t]}, [%[p4]]!\n\t"                       \
  "vld1.32 {%q[u]}, [%[q4]]!\n\t"                       \
  "vmin.s32 %q[t], %q[t], %q[u]\n\t"                    \
  "vst1.32 {%q[t]}, [%[p5]]!\n\t"                       \
  "vld1.32 {%q[u]}, [%[q5]]!\n\t"                       \
  "vmin.s32 %q[t], %q[t], %q[u]\n\t"                    \
  "vst1.32 {%q[t]}, [%[G]]!\n\t"
  asm volatile("1:\n\t"
               OVRIX_MINIMA_STEP("%q[a0]", "%q[a1]", "%q[a2]", "%q[b0]", "%q[b1]", "%q[b2]")
               OVRIX_MINIMA_STEP("%q[b0]", "%q[b1]", "%q[b2]", "%q[a0]", "%q[a1]", "%q[a2]")
               "cmp %[g0], %[end]\n\t"
               "bne 1b"
               : [g0] "+r"(g0), [p3] "+r"(p3), [p4] "+r"(p4), [p5] "+r"(p5), [q3] "+r"(q3),
                 [q4] "+r"(q4), [q5] "+r"(q5), [G] "+r"(G), [a0] "+w"(a0), [a1] "+w"(a1),
                 [a2] "+w"(a2), [b0] "=&w"(b0), [b1] "=&w"(b1), [b2] "=&w"(b2), [t] "=&w"(t),
                 [u] "=&w"(u)
               : [end] "r"(end)
               : "cc", "memory");
#undef OVRIX_MINIMA_STEP
  l1 = a1;
  l2 = a2;
}

[[gnu::noinline]] void lookAheadMinima(OvrixVolume& m, MinimaRows& R, int32_t* G, int32_t n) {
  int32_t* const row[6] = {R.r[0] + kRowPad, R.r[1] + kRowPad, R.r[2] + kRowPad,
                           R.r[3] + kRowPad, R.r[4] + kRowPad, R.r[5] + kRowPad};
  // The ring twice over, so its words from the write position on lie in a line.
  alignas(16) int32_t twice[2 * kVolumeRingLength];
  copy64(twice, m.delay3);
  copy64(twice + kVolumeRingLength, m.delay3);
  const int32_t* const line = twice + m.minIndex;
  row[5][-33] = line[0];
  row[0][-1] = line[1];
  row[1][-1] = line[2];
  row[1][-2] = line[3];
  {
    // the line's words 4 to 63: levels 2 to 5, newest first, into their
    // rows, last first
    const int32_t* src = line + 4;
    int32_t *d2 = row[2] - 4, *d3 = row[3] - 4, *d4 = row[4] - 4, *d5 = row[5] - 4;
    const int32_t back = -16;
#define OVRIX_GROUP_IN(D)                     \
  "vld1.32 {q8}, [%[src]]!\n\t"               \
  "vrev64.32 q8, q8\n\t"                      \
  "vswp d16, d17\n\t"                         \
  "vst1.32 {q8}, [" D "], %[back]\n\t"
    asm volatile(OVRIX_GROUP_IN("%[d2]") OVRIX_GROUP_IN("%[d3]") OVRIX_GROUP_IN("%[d3]")
                 OVRIX_GROUP_IN("%[d4]") OVRIX_GROUP_IN("%[d4]") OVRIX_GROUP_IN("%[d4]")
                 OVRIX_GROUP_IN("%[d4]") OVRIX_GROUP_IN("%[d5]") OVRIX_GROUP_IN("%[d5]")
                 OVRIX_GROUP_IN("%[d5]") OVRIX_GROUP_IN("%[d5]") OVRIX_GROUP_IN("%[d5]")
                 OVRIX_GROUP_IN("%[d5]") OVRIX_GROUP_IN("%[d5]") OVRIX_GROUP_IN("%[d5]")
                 : [src] "+r"(src), [d2] "+r"(d2), [d3] "+r"(d3), [d4] "+r"(d4), [d5] "+r"(d5)
                 : [back] "r"(back)
                 : "d16", "d17", "memory");
#undef OVRIX_GROUP_IN
  }
  // the lanes the first step loads but does not use
  row[0][-4] = row[0][-3] = row[0][-2] = 0;
  row[1][-4] = row[1][-3] = 0;

  const int32_t steps = n & ~7;
  if (steps > 0) {
    int32x4_t l1, l2;
    minimaSteps(row, G, steps, l1, l2);
    vst1q_s32(row[1] + steps - 4, l1);
    vst1q_s32(row[2] + steps - 4, l2);
  }
  for (int32_t i = steps; i < n; ++i) {
    for (int k = 1; k < 6; ++k) row[k][i] = std::min(row[k - 1][i], row[k - 1][i - (1 << (k - 1))]);
    G[i] = std::min(row[5][i], row[5][i - 32]);
  }

  // The new line twice over, so the ring's words from its start lie in it.
  int32_t* const out = twice;
  out[0] = row[5][n - 33];
  out[1] = row[0][n - 1];
  out[2] = row[1][n - 1];
  out[3] = row[1][n - 2];
  {
    // levels 2 to 5 from the block's end back, into the line's words 4 to 63
    int32_t* dst = out + 4;
    const int32_t *s2 = row[2] + n - 4, *s3 = row[3] + n - 4, *s4 = row[4] + n - 4,
                  *s5 = row[5] + n - 4;
    const int32_t back = -16;
#define OVRIX_GROUP_OUT(S)                    \
  "vld1.32 {q8}, [" S "], %[back]\n\t"        \
  "vrev64.32 q8, q8\n\t"                      \
  "vswp d16, d17\n\t"                         \
  "vst1.32 {q8}, [%[dst]]!\n\t"
    asm volatile(OVRIX_GROUP_OUT("%[s2]") OVRIX_GROUP_OUT("%[s3]") OVRIX_GROUP_OUT("%[s3]")
                 OVRIX_GROUP_OUT("%[s4]") OVRIX_GROUP_OUT("%[s4]") OVRIX_GROUP_OUT("%[s4]")
                 OVRIX_GROUP_OUT("%[s4]") OVRIX_GROUP_OUT("%[s5]") OVRIX_GROUP_OUT("%[s5]")
                 OVRIX_GROUP_OUT("%[s5]") OVRIX_GROUP_OUT("%[s5]") OVRIX_GROUP_OUT("%[s5]")
                 OVRIX_GROUP_OUT("%[s5]") OVRIX_GROUP_OUT("%[s5]") OVRIX_GROUP_OUT("%[s5]")
                 : [dst] "+r"(dst), [s2] "+r"(s2), [s3] "+r"(s3), [s4] "+r"(s4), [s5] "+r"(s5)
                 : [back] "r"(back)
                 : "d16", "d17", "memory");
#undef OVRIX_GROUP_OUT
  }
  copy64(twice + kVolumeRingLength, twice);
  m.minIndex = (m.minIndex - n) & kVolumeRingMask;
  copy64(m.delay3, twice + kVolumeRingLength - m.minIndex);
}

// The noise gate on the held gains t and the first moving average's scaling,
// in lanes, into v: below the gate's level each gain falls with the
// envelope of the levels p (times the capped envelope and shifted).
[[gnu::noinline]] void gateAndScale(OvrixVolume& m, const int32_t* p, const int32_t* t, int32_t* v,
                                    int32_t n) {
  const int16_t scale = m.avgScaleA;
  int32_t i = 0;
  if (m.active == 0) {
    for (; i + 4 <= n; i += 4) vst1q_s32(v + i, w16(vld1q_s32(t + i), scale));
    for (; i < n; ++i) v[i] = mulW16(t[i], scale);
    return;
  }
  int32_t e[kBlockFrames];
  envelope(m, p, e, n);
  const int32x4_t level = vdupq_n_s32(m.gateLevel);
  const int32x4_t cap = vdupq_n_s32(m.gateCap);
  const int32x4_t shift = vdupq_n_s32(m.gateShift);
  for (; i + 4 <= n; i += 4) {
    const int32x4_t q = vminq_s32(frac(vld1q_s32(e + i), level), cap);
    const int32x4_t r = vmaxq_s32(vqshlq_s32(frac(vld1q_s32(t + i), q), shift), vdupq_n_s32(-kMax));
    vst1q_s32(v + i, w16(r, scale));
  }
  for (; i < n; ++i)
    v[i] = mulW16(shlSym(fracMul(t[i], std::min(fracMul(e[i], m.gateLevel), m.gateCap)), m.gateShift),
                  scale);
}

// Both moving averages over a block, the held gains t in (gated, if the
// stage is on), the second sums out in G (t may be G). Each ring lies twice
// over in a line, the block's words after it, so a sum reads the word len
// places back without an index; the ring afterwards is the line's last 64
// words, turned to the new position the same way.
void averagesNeon(OvrixVolume& m, const int32_t* p, const int32_t* t, int32_t* G, int32_t n) {
  alignas(16) int32_t lineA[4 * kVolumeRingLength], lineB[4 * kVolumeRingLength];
  copy64(lineA, m.delay4);
  copy64(lineA + kVolumeRingLength, m.delay4);
  copy64(lineB, m.delay5);
  copy64(lineB + kVolumeRingLength, m.delay5);
  int32_t* const vA = lineA + m.avgIndexA + kVolumeRingLength;
  int32_t* const vB = lineB + m.avgIndexB + kVolumeRingLength;
  gateAndScale(m, p, t, vA, n);
  serialAverages(vA, vB, G, n, m.avgLenA, m.avgLenB, m.avgScaleB, m.avgSumA, m.avgSumB);
  m.avgIndexA = (m.avgIndexA + n) & kVolumeRingMask;
  m.avgIndexB = (m.avgIndexB + n) & kVolumeRingMask;
  for (auto [line, ring, k] : {std::tuple{vA + n - kVolumeRingLength, m.delay4, m.avgIndexA},
                               std::tuple{vB + n - kVolumeRingLength, m.delay5, m.avgIndexB}}) {
    alignas(16) int32_t twice[2 * kVolumeRingLength];
    copy64(twice, line);
    copy64(twice + kVolumeRingLength, line);
    copy64(ring, twice + kVolumeRingLength - k);
  }
}

void gainsNeon(OvrixVolume& m, const int32_t* p, int32_t* G, int32_t n) {
  const OvrixVolumeLimiter& lim = m.levelerActive ? m.limB : m.limA;
  const int16_t norm = m.active != 0 ? lim.norm : kStageOffNorm;
  if (m.releaseIndexShift != 15 || norm == -32768 || !passesApply(m)) {
    dynamicsGain(m, p, G, n, curvesNeon);
    return;
  }
  MinimaRows R;
  curvesNeon(m, p, R.r[0] + kRowPad, n);
  lookAheadMinima(m, R, G, n);
  holdAndRelease(m, norm, G, n);
  averagesNeon(m, p, G, G, n);
}

// ---- The leveler as passes over the block ----------------------------------
//
// The weighting's sections run transposed: when a frame's input arrives, its
// products go at once into the sums of this frame and of the next two (P1,
// P2), and so do the output's. The high words add modulo 2^32, so the order
// of the sums leaves them unchanged, and only two words carry a section from
// one frame to the next. The sections hand on their outputs negated: the
// symmetric shift by 3 is then two saturating doublings and one doubling
// subtraction from 0, -shlSym(acc, 3) exactly, and the products that take a
// negated word take the negated coefficient (the same 64-bit product; no
// coefficient may then be -2^31). The serial loops are inline assembly with
// their registers planned.

// A section's two sums for the next frames from its previous inputs u1, u2
// and outputs o1, o2 (not negated).
[[gnu::always_inline]] inline void transposedSums(const int32_t c[5], int32_t u1, int32_t u2,
                                                  int32_t o1, int32_t o2, int32_t& s1,
                                                  int32_t& s2) {
  s1 = mulHighAdd(mulHighAdd(mulHighAdd(mulHigh(u1, c[1]), u2, c[2]), o1, c[3]), o2, c[4]);
  s2 = mulHighAdd(mulHigh(u1, c[2]), o1, c[4]);
}

// One frame of a transposed section on the input u, k the coefficients as the
// input and output words take them: the negated output.
[[gnu::always_inline]] inline int32_t transposedStep(const int32_t k[5], int32_t u, int32_t& s1,
                                                     int32_t& s2) {
  const int32_t acc = mulHighAdd(s1, u, k[0]);
  s1 = mulHighAdd(s2, u, k[1]);
  s2 = mulHigh(u, k[2]);
  const int32_t w = subWrap(0, shlSym(acc, 3));
  s1 = mulHighAdd(s1, w, k[3]);
  s2 = mulHighAdd(s2, w, k[4]);
  return w;
}

void levelerNeon(OvrixVolume& v, const int32_t* y, int32_t* G, int32_t n) {
  const int32_t shift = v.levelerShift;
  const int32_t* const c1 = v.curveCoefs[0];
  const int32_t* const c2 = v.curveCoefs[1];
  const auto negatable = [](const int32_t* c, int from) {
    for (int j = from; j < 5; ++j)
      if (c[j] == kMin) return false;
    return true;
  };
  if (shift < 0 || shift > 31 || n < 1 || !negatable(c1, 3) || !negatable(c2, 0)) {
    leveler(v, y, G, n);
    return;
  }
  // the first section takes its input as it is and its output negated, the
  // second both negated
  const int32_t k1[5] = {c1[0], c1[1], c1[2], -c1[3], -c1[4]};
  const int32_t k2[5] = {-c2[0], -c2[1], -c2[2], -c2[3], -c2[4]};
  int32_t p1, p2, q1, q2;
  transposedSums(c1, v.curveX1, v.curveX2, v.curveY1[0], v.curveY2[0], p1, p2);
  transposedSums(c2, v.curveY1[0], v.curveY2[0], v.curveY1[1], v.curveY2[1], q1, q2);

  int32_t g[kBlockFrames];  // the first section's outputs negated, the levels, then the gains
  firstSection(y, g, n, k1, p1, p2);
  v.curveX2 = n > 1 ? y[n - 2] : v.curveX1;
  v.curveX1 = y[n - 1];
  v.curveY2[0] = n > 1 ? subWrap(0, g[n - 2]) : v.curveY1[0];
  v.curveY1[0] = subWrap(0, g[n - 1]);

  // The last two frames (at least) one at a time, for the outputs the record keeps.
  const int32_t fast = n >= 2 ? (n - 2) / 3 * 3 : 0;
  int32_t level = v.levelerLevelState;
  const int32_t attack = v.levelAttackCoef, release = v.levelReleaseCoef;
  secondSectionAndLevel(g, fast, k2, q1, q2, level, attack, release);
  int32_t b1 = v.curveY1[1], b2 = v.curveY2[1];
  for (int32_t i = fast; i < n; ++i) {
    b2 = b1;
    b1 = subWrap(0, transposedStep(k2, g[i], q1, q2));
    const int32_t a = absNotMin(b1);
    level = moveToward(level, a, a <= level ? release : attack);
    g[i] = level;
  }
  v.curveY1[1] = b1;
  v.curveY2[1] = b2;
  v.levelerLevelState = level;

  // The gain the level allows, in lanes.
  const int32_t ceiling = v.levelerCeiling;
  const Dividend allowed = dividend(ceiling);
  int32_t i = 0;
  if (ceiling > 0)
    for (; i + 4 <= n; i += 4)
      vst1q_s32(g + i, divPositive(allowed, vmaxq_s32(vld1q_s32(g + i), vdupq_n_s32(ceiling))));
  else
    for (; i + 4 <= n; i += 4)
      vst1q_s32(g + i, div(allowed, vmaxq_s32(vld1q_s32(g + i), vdupq_n_s32(ceiling))));
  for (; i < n; ++i) g[i] = divQ31(ceiling, std::max(g[i], ceiling));

  // The gain follower, then each gain lowered to the leveler's where that is
  // smaller: the two plain shifts in a row are one.
  follow(g, n, v.levelerGainState, v.levelerFallCoef, v.levelerRiseCoef);
  const int16_t h = v.levelerGain;
  const int32x4_t up = vdupq_n_s32(shift + 1);
  for (i = 0; i + 4 <= n; i += 4)
    vst1q_s32(G + i, vminq_s32(vld1q_s32(G + i), vshlq_s32(w16(vld1q_s32(g + i), h), up)));
  for (; i < n; ++i) G[i] = std::min(G[i], shl(mulW16(g[i], v.levelerGain), shift + 1));
}

// The frames' channels apart, four frames a step.
void splitNeon(const Frame* f, int32_t* l, int32_t* r, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4x2_t lr = vld2q_s32(f[i].v);
    vst1q_s32(l + i, lr.val[0]);
    vst1q_s32(r + i, lr.val[1]);
  }
  splitFrames(f + i, l + i, r + i, n - i);
}

// ---- The serial loops in ARM code ------------------------------------------
//
// The loops that carry a word from frame to frame run as ARM code, where an
// instruction's condition needs no IT before it. (They come last: the
// compiler stumbles over code that follows an ARM function and uses the lane
// types or templates.)

// Runs FRAME, assembly that moves the pointer operand P on by one frame, four
// frames a step until P reaches the operand end (P + (n & ~3) frames), then
// once for each of the n & 3 frames left; OPERANDS lists every operand, each
// read and written.
#define OVRIX_FOUR_A_STEP(P, FRAME, OPERANDS, n)                                      \
  do {                                                                                \
    if (P != end)                                                                     \
      asm volatile("1:\n\t" FRAME FRAME FRAME FRAME "cmp %[" #P "], %[end]\n\t"        \
                   "bne 1b"                                                           \
                   : OPERANDS                                                         \
                   :                                                                  \
                   : "cc", "memory");                                                 \
    for (int32_t left = (n) & 3; left > 0; --left)                                    \
      asm volatile(FRAME : OPERANDS : : "cc", "memory");                              \
  } while (0)

// The attack, hold and program-dependent release over the gains g, in place:
// each becomes its held gain. The release coefficient is kept as the word
// the tables give (its upper half is the factor: smulwt); the release index
// shift is 15 and the norm is never -2^15, so (mulW16(v, norm) << 1) >> 15
// is mulW16(v, norm) >> 14 (the product's top two bits agree) and its clamp
// to 0..255 is usat. The attack or release factor is chosen by the
// multiply's condition.
[[gnu::noinline, gnu::target("arm")]] void holdAndRelease(OvrixVolume& m, int16_t norm,
                                                         int32_t* g, int32_t n) {
  int32_t A = m.gainStateA, B = m.gainStateB, rs = m.releaseState;
  int32_t attack = m.limiterAttackCoef, release = m.limiterReleaseCoef, h = norm;
  const int16_t* shape = m.releaseGainTable;
  const int32_t* coef = m.releaseCoefTable;
  const int32_t* end = g + (n & ~3);
  int32_t x = 0, d = 0, e = 0;
#define OVRIX_HOLD_FRAME                          \
  "ldr %[x], [%[g]]\n\t"                          \
  "cmp %[x], %[A]\n\t"                            \
  "qsub %[d], %[A], %[x]\n\t"                     \
  "smulwblt %[d], %[d], %[att]\n\t"               \
  "smulwbge %[d], %[d], %[rel]\n\t"               \
  "qdadd %[A], %[x], %[d]\n\t"                    \
  "cmp %[x], %[A]\n\t"                            \
  "movge %[x], %[A]\n\t"                          \
  "qsub %[e], %[B], %[x]\n\t"                     \
  "smulwt %[e], %[e], %[rs]\n\t"                  \
  "qdadd %[e], %[x], %[e]\n\t"                    \
  "cmp %[x], %[B]\n\t"                            \
  "movge %[B], %[e]\n\t"                          \
  "movlt %[B], %[x]\n\t"                          \
  "str %[B], [%[g]], #4\n\t"                      \
  "smulwb %[d], %[A], %[norm]\n\t"                \
  "usat %[d], #8, %[d], asr #14\n\t"              \
  "lsl %[d], %[d], #1\n\t"                        \
  "ldrsh %[d], [%[shape], %[d]]\n\t"              \
  "rsb %[e], %[B], #0\n\t"                        \
  "qdadd %[e], %[e], %[A]\n\t"                    \
  "smulwb %[e], %[e], %[norm]\n\t"                \
  "usat %[e], #8, %[e], asr #14\n\t"              \
  "ldr %[e], [%[coef], %[e], lsl #2]\n\t"         \
  "smulwb %[rs], %[e], %[d]\n\t"                  \
  "lsl %[rs], %[rs], #3\n\t"
#define OVRIX_HOLD_OPERANDS                                                                 \
  [g] "+r"(g), [A] "+r"(A), [B] "+r"(B), [rs] "+r"(rs), [x] "+r"(x), [d] "+r"(d),           \
      [e] "+r"(e), [att] "+r"(attack), [rel] "+r"(release), [norm] "+r"(h), [shape] "+r"(shape), \
      [coef] "+r"(coef), [end] "+r"(end)
  OVRIX_FOUR_A_STEP(g, OVRIX_HOLD_FRAME, OVRIX_HOLD_OPERANDS, n);
#undef OVRIX_HOLD_OPERANDS
#undef OVRIX_HOLD_FRAME
  m.gainStateA = A;
  m.gainStateB = B;
  m.releaseState = rs;
}

// The gate's envelope of the levels p into e: a level above it is the new
// envelope, one at or below it is followed, which is moveToward with the
// coefficient 0 or the release coefficient. Four frames a step, the rest one
// at a time.
[[gnu::noinline, gnu::target("arm")]] void envelope(OvrixVolume& m, const int32_t* p, int32_t* e,
                                                   int32_t n) {
  const int32_t* end = p + (n & ~3);
  int32_t peak = m.peakState, c = m.peakReleaseCoef, x = 0, d = 0;
#define OVRIX_ENVELOPE_FRAME                  \
  "ldr %[x], [%[p]], #4\n\t"                  \
  "cmp %[x], %[peak]\n\t"                     \
  "qsub %[d], %[peak], %[x]\n\t"              \
  "smmul %[d], %[d], %[c]\n\t"                \
  "qdadd %[peak], %[x], %[d]\n\t"             \
  "movgt %[peak], %[x]\n\t"                   \
  "str %[peak], [%[e]], #4\n\t"
#define OVRIX_ENVELOPE_OPERANDS                                                             \
  [p] "+r"(p), [e] "+r"(e), [peak] "+r"(peak), [x] "+r"(x), [d] "+r"(d), [c] "+r"(c),      \
      [end] "+r"(end)
  OVRIX_FOUR_A_STEP(p, OVRIX_ENVELOPE_FRAME, OVRIX_ENVELOPE_OPERANDS, n);
#undef OVRIX_ENVELOPE_OPERANDS
#undef OVRIX_ENVELOPE_FRAME
  m.peakState = peak;
}

// The leveler's gain follower over the gains the levels allow, in place; four
// frames a step.
[[gnu::noinline, gnu::target("arm")]] void follow(int32_t* g, int32_t n, int32_t& state,
                                                 int32_t fall, int32_t rise) {
  const int32_t* end = g + (n & ~3);
  int32_t gain = state, x = 0, d = 0;
#define OVRIX_FOLLOW_FRAME                    \
  "ldr %[x], [%[g]]\n\t"                      \
  "cmp %[gain], %[x]\n\t"                     \
  "qsub %[d], %[gain], %[x]\n\t"              \
  "smmulge %[d], %[d], %[fall]\n\t"           \
  "smmullt %[d], %[d], %[rise]\n\t"           \
  "qdadd %[gain], %[x], %[d]\n\t"             \
  "str %[gain], [%[g]], #4\n\t"
#define OVRIX_FOLLOW_OPERANDS                                                               \
  [g] "+r"(g), [gain] "+r"(gain), [x] "+r"(x), [d] "+r"(d), [fall] "+r"(fall),             \
      [rise] "+r"(rise), [end] "+r"(end)
  OVRIX_FOUR_A_STEP(g, OVRIX_FOLLOW_FRAME, OVRIX_FOLLOW_OPERANDS, n);
#undef OVRIX_FOLLOW_OPERANDS
#undef OVRIX_FOLLOW_FRAME
  state = gain;
}

// The first section over y[0..n) into w (negated), four frames a step, the
// rest one at a time.
[[gnu::noinline, gnu::target("arm")]] void firstSection(const int32_t* y, int32_t* w, int32_t n,
                                                       const int32_t k[5], int32_t& s1,
                                                       int32_t& s2) {
  // every operand read and written, so each has a register of its own
  int32_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], zero = 0, u = 0, t = 0;
  const int32_t* end = y + (n & ~3);
#define OVRIX_SECTION_FRAME                     \
  "ldr %[u], [%[y]], #4\n\t"                    \
  "smmla %[t], %[u], %[k0], %[s1]\n\t"          \
  "smmla %[s1], %[u], %[k1], %[s2]\n\t"         \
  "smmul %[s2], %[u], %[k2]\n\t"                \
  "qadd %[t], %[t], %[t]\n\t"                   \
  "qadd %[t], %[t], %[t]\n\t"                   \
  "qdsub %[t], %[zero], %[t]\n\t"               \
  "smmla %[s1], %[t], %[k3], %[s1]\n\t"         \
  "smmla %[s2], %[t], %[k4], %[s2]\n\t"         \
  "str %[t], [%[w]], #4\n\t"
#define OVRIX_SECTION_OPERANDS                                                              \
  [y] "+r"(y), [w] "+r"(w), [s1] "+r"(s1), [s2] "+r"(s2), [u] "+r"(u), [t] "+r"(t),         \
      [end] "+r"(end), [k0] "+r"(k0), [k1] "+r"(k1), [k2] "+r"(k2), [k3] "+r"(k3),          \
      [k4] "+r"(k4), [zero] "+r"(zero)
  OVRIX_FOUR_A_STEP(y, OVRIX_SECTION_FRAME, OVRIX_SECTION_OPERANDS, n);
#undef OVRIX_SECTION_OPERANDS
#undef OVRIX_SECTION_FRAME
}


// The second section with the level follower on its magnitudes, over the
// negated first outputs w[0..n), n a multiple of 3, each replaced by its
// level. Three frames a step: the word that ends a frame as the output's
// magnitude takes the next frame's input, so the two sums and the input turn
// through three registers.
[[gnu::noinline, gnu::target("arm")]] void secondSectionAndLevel(int32_t* w, int32_t n,
                                                                const int32_t k[5], int32_t& s1,
                                                                int32_t& s2, int32_t& level,
                                                                int32_t attack, int32_t release) {
  if (n <= 0) return;
  // every operand read and written, so each has a register of its own
  const int32_t* end = w + n;
  int32_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], zero = 0;
  int32_t r0 = s1, r1 = s2, r2 = 0;
  // S1, S2: the sums; U: the input, after it the next frame's second sum
#define OVRIX_LEVEL_FRAME(S1, S2, U)             \
  "ldr " U ", [%[w]]\n\t"                        \
  "smmla " S1 ", " U ", %[k0], " S1 "\n\t"       \
  "smmla " S2 ", " U ", %[k1], " S2 "\n\t"       \
  "smmul " U ", " U ", %[k2]\n\t"                \
  "qadd " S1 ", " S1 ", " S1 "\n\t"              \
  "qadd " S1 ", " S1 ", " S1 "\n\t"              \
  "qdsub " S1 ", %[zero], " S1 "\n\t"            \
  "smmla " S2 ", " S1 ", %[k3], " S2 "\n\t"      \
  "smmla " U ", " S1 ", %[k4], " U "\n\t"        \
  "cmp " S1 ", #0\n\t"                           \
  "rsblt " S1 ", " S1 ", #0\n\t"                 \
  "cmp " S1 ", %[l]\n\t"                         \
  "qsub %[l], %[l], " S1 "\n\t"                  \
  "smmulle %[l], %[l], %[rel]\n\t"               \
  "smmulgt %[l], %[l], %[att]\n\t"               \
  "qdadd %[l], " S1 ", %[l]\n\t"                 \
  "str %[l], [%[w]], #4\n\t"
  asm volatile("1:\n\t"
               OVRIX_LEVEL_FRAME("%[r0]", "%[r1]", "%[r2]")
               OVRIX_LEVEL_FRAME("%[r1]", "%[r2]", "%[r0]")
               OVRIX_LEVEL_FRAME("%[r2]", "%[r0]", "%[r1]")
               "cmp %[w], %[end]\n\t"
               "bne 1b"
               : [w] "+r"(w), [r0] "+r"(r0), [r1] "+r"(r1), [r2] "+r"(r2), [l] "+r"(level),
                 [end] "+r"(end), [k0] "+r"(k0), [k1] "+r"(k1), [k2] "+r"(k2), [k3] "+r"(k3),
                 [k4] "+r"(k4), [zero] "+r"(zero), [att] "+r"(attack), [rel] "+r"(release)
               :
               : "cc", "memory");
#undef OVRIX_LEVEL_FRAME
  s1 = r0;
  s2 = r1;
}

// The moving averages' sums: vA holds the first scaled words from vA[0],
// the ring's before them; the second's go to vB, the sums to G.
[[gnu::noinline, gnu::target("arm")]] void serialAverages(const int32_t* vA, int32_t* vB,
                                                         int32_t* G, int32_t n, int32_t lenA,
                                                         int32_t lenB, int16_t scaleB,
                                                         int32_t& sumA, int32_t& sumB) {
  const int32_t* oldA = vA - lenA;
  const int32_t* oldB = vB - lenB;
  const int32_t* end = G + (n & ~3);
  int32_t sA = sumA, sB = sumB, h = scaleB, o = 0, v = 0;
#define OVRIX_AVERAGES_FRAME                   \
  "ldr %[o], [%[oa]], #4\n\t"                  \
  "ldr %[v], [%[va]], #4\n\t"                  \
  "qsub %[sA], %[sA], %[o]\n\t"                \
  "qadd %[sA], %[sA], %[v]\n\t"                \
  "smulwb %[v], %[sA], %[h]\n\t"               \
  "str %[v], [%[vb]], #4\n\t"                  \
  "ldr %[o], [%[ob]], #4\n\t"                  \
  "qsub %[sB], %[sB], %[o]\n\t"                \
  "qadd %[sB], %[sB], %[v]\n\t"                \
  "str %[sB], [%[G]], #4\n\t"
#define OVRIX_AVERAGES_OPERANDS                                                          \
  [oa] "+r"(oldA), [va] "+r"(vA), [vb] "+r"(vB), [ob] "+r"(oldB), [G] "+r"(G),            \
      [sA] "+r"(sA), [sB] "+r"(sB), [h] "+r"(h), [o] "+r"(o), [v] "+r"(v), [end] "+r"(end)
  OVRIX_FOUR_A_STEP(G, OVRIX_AVERAGES_FRAME, OVRIX_AVERAGES_OPERANDS, n);
#undef OVRIX_AVERAGES_OPERANDS
#undef OVRIX_AVERAGES_FRAME
  sumA = sA;
  sumB = sB;
}

#undef OVRIX_FOUR_A_STEP

}  // namespace

extern const OutputKernels kOutputNeon;
const OutputKernels kOutputNeon = {"neon", scaleNeon, curvesNeon, scaleMonoNeon, gainsNeon,
                                   levelerNeon, splitNeon};

}  // namespace ovrix
#endif

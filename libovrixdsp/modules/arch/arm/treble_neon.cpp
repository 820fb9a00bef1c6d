// The treble stages on NEON as passes over the block. Only the splitting
// allpass and the gain follower carry memory from frame to frame; they run
// alone in their loops (the allpass of both stereo channels in two lanes), and
// the follower's targets and the output sums run four frames at a time in
// lanes, each step the scalar one exactly:
// - mulQ31Top is the saturating doubling high multiply (it saturates only for
//   (-2^31)(-2^31), to 2^31 - 1), mulQ31RNotMin its rounding form;
// - mulW16 by a Q15 factor h is the doubling high multiply by h 2^15, which
//   never saturates;
// - shl(mulHigh(a, e), 1) for a word a that is never -2^31 is the doubling
//   high multiply with its lowest bit cleared (no saturation, no wrap);
// - satAdd and satSub are the saturating lane sums, the halves the lane
//   shifts, the wrapping doubling the plain lane shift and two saturating
//   doublings one saturating shift by 2;
// - divQ31 is lanes::div.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "modules/arch/arm/neon.h"
#include "modules/treble_kernel.h"

namespace ovrix {
namespace {

// The follower's targets of four magnitudes p.
struct Targets {
  int32x4_t threshold;
  int32x4_t slope15;  // upperQ15(threshold) 2^15
  lanes::Dividend scale;
  explicit Targets(const OvrixTreble& t)
      : threshold(vdupq_n_s32(t.threshold)),
        slope15(vdupq_n_s32(int32_t{upperQ15(t.threshold)} * (1 << 15))),
        scale(lanes::dividend(t.gainScale)) {}
  [[gnu::always_inline]] int32x4_t of(int32x4_t p) const {
    const int32x4_t m = vqdmulhq_s32(p, slope15);
    const int32x4_t den = vqaddq_s32(threshold, vqsubq_s32(p, vqaddq_s32(m, m)));
    return lanes::div(scale, den);
  }
};

// The scalar target, for the frames after the last group of four.
[[gnu::always_inline]] inline int32_t target(const OvrixTreble& t, int32_t p) {
  const int32_t den =
      satAdd(t.threshold, satDSub(p, mulW16(p, upperQ15(t.threshold))));
  return divQ31(t.gainScale, den);
}

// The gain follower over n targets, in place: g[i] becomes frame i's envelope.
// satSub(envelope, g) has the sign of envelope - g, so its sign chooses the
// coefficient: the attack, or the attack with the bits it differs from the
// release flipped. Four frames a turn, their targets loaded and their
// envelopes stored with one instruction each.
[[gnu::always_inline]] inline int32_t follow(const OvrixTreble& t, int32_t envelope, int32_t* g,
                                             int32_t n) {
  const int32_t attack = t.attackCoef, flip = attack ^ t.releaseCoef;
  int32_t i = 0;
#if defined(OVRIX_ARM_DSP)
  if (n >= 4) {
    register int32_t e asm("r9") = envelope;
    int32_t* p = g;
    int32_t turns = n >> 2;
    int32_t d, c;
    asm volatile(
        "1:\n\t"
        "ldmia %[p], {r4, r5, r6, r8}\n\t"
        "qsub %[d], %[e], r4\n\t"
        "and %[c], %[flip], %[d], asr #31\n\t"
        "eor %[c], %[c], %[attack]\n\t"
        "smulwb %[d], %[d], %[c]\n\t"
        "qdadd r4, r4, %[d]\n\t"
        "qsub %[d], r4, r5\n\t"
        "and %[c], %[flip], %[d], asr #31\n\t"
        "eor %[c], %[c], %[attack]\n\t"
        "smulwb %[d], %[d], %[c]\n\t"
        "qdadd r5, r5, %[d]\n\t"
        "qsub %[d], r5, r6\n\t"
        "and %[c], %[flip], %[d], asr #31\n\t"
        "eor %[c], %[c], %[attack]\n\t"
        "smulwb %[d], %[d], %[c]\n\t"
        "qdadd r6, r6, %[d]\n\t"
        "qsub %[d], r6, r8\n\t"
        "and %[c], %[flip], %[d], asr #31\n\t"
        "eor %[c], %[c], %[attack]\n\t"
        "smulwb %[d], %[d], %[c]\n\t"
        "qdadd %[e], r8, %[d]\n\t"
        "stmia %[p]!, {r4, r5, r6, %[e]}\n\t"
        "subs %[turns], %[turns], #1\n\t"
        "bne 1b"
        : [e] "+r"(e), [p] "+r"(p), [turns] "+r"(turns), [d] "=&r"(d), [c] "=&r"(c)
        : [flip] "r"(flip), [attack] "r"(attack)
        : "r4", "r5", "r6", "r8", "cc", "memory");
    envelope = e;
    i = n & ~3;
  }
#endif
  for (; i < n; ++i) {
    const int32_t target = g[i];
    const int32_t d = satSub(envelope, target);
    const int32_t c = attack ^ ((d >> 31) & flip);
    envelope = satDAdd(target, mulW16(d, static_cast<int16_t>(c)));
    g[i] = envelope;
  }
  return envelope;
}

// The mono allpass over n frames into ap. Four frames a turn, loaded and
// stored with one instruction each; each frame's output takes the register
// of the input before it, which is dead by then.
[[gnu::always_inline]] inline void monoAllpass(OvrixTreble& t, const int32_t* y, int32_t* ap,
                                               int32_t n) {
  const int16_t k = t.splitCoef;
  int32_t x1 = t.splitStateX, y1 = t.splitStateY;
  int32_t i = 0;
#if defined(OVRIX_ARM_DSP)
  if (n >= 4) {
    register int32_t x asm("r4") = x1;
    register int32_t w asm("r10") = y1;
    const int32_t* in = y;
    int32_t* out = ap;
    int32_t turns = n >> 2;
    const int32_t kw = k;
    int32_t a, b;
    asm volatile(
        "1:\n\t"
        "ldmia %[in]!, {r5, r6, r8, r9}\n\t"
        "smulwb %[a], r5, %[k]\n\t"
        "smulwb %[b], %[w], %[k]\n\t"
        "qdadd %[x], %[x], %[a]\n\t"
        "smulwb %[a], r6, %[k]\n\t"
        "qdsub %[x], %[x], %[b]\n\t"
        "qdadd r5, r5, %[a]\n\t"
        "smulwb %[b], %[x], %[k]\n\t"
        "smulwb %[a], r8, %[k]\n\t"
        "qdsub r5, r5, %[b]\n\t"
        "qdadd r6, r6, %[a]\n\t"
        "smulwb %[b], r5, %[k]\n\t"
        "smulwb %[a], r9, %[k]\n\t"
        "qdsub r6, r6, %[b]\n\t"
        "qdadd r8, r8, %[a]\n\t"
        "smulwb %[b], r6, %[k]\n\t"
        "qdsub %[w], r8, %[b]\n\t"
        "stmia %[out]!, {%[x], r5, r6, %[w]}\n\t"
        "mov %[x], r9\n\t"
        "subs %[turns], %[turns], #1\n\t"
        "bne 1b"
        : [x] "+r"(x), [w] "+r"(w), [in] "+r"(in), [out] "+r"(out), [turns] "+r"(turns),
          [a] "=&r"(a), [b] "=&r"(b)
        : [k] "r"(kw)
        : "r5", "r6", "r8", "r9", "cc", "memory");
    x1 = x;
    y1 = w;
    i = n & ~3;
  }
#endif
  for (; i < n; ++i) ap[i] = allpass1W16(y[i], k, x1, y1);
  t.splitStateX = x1;
  t.splitStateY = y1;
}

// Up to kBlockFrames frames of the mono stage.
[[gnu::always_inline]] inline void monoPart(OvrixTreble& t, int32_t* y, int32_t n) {
  int32_t ap[kBlockFrames];
  int32_t g[kBlockFrames];
  monoAllpass(t, y, ap, n);

  const Targets targets(t);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4_t high = vsubq_s32(vshrq_n_s32(vld1q_s32(y + i), 1), vshrq_n_s32(vld1q_s32(ap + i), 1));
    vst1q_s32(g + i, targets.of(vabsq_s32(high)));
  }
  for (; i < n; ++i) g[i] = target(t, absNotMin(subHalves(y[i], ap[i])));

  t.envelope = follow(t, t.envelope, g, n);

  for (i = 0; i + 4 <= n; i += 4) {
    const int32x4_t v = vshrq_n_s32(vld1q_s32(y + i), 1), a = vshrq_n_s32(vld1q_s32(ap + i), 1);
    const int32x4_t b = vqshlq_n_s32(vbicq_s32(vqdmulhq_s32(vsubq_s32(v, a), vld1q_s32(g + i)), vdupq_n_s32(1)), 2);
    vst1q_s32(y + i, vqaddq_s32(vaddq_s32(v, a), b));
  }
  for (; i < n; ++i) {
    const int32_t b2 = shl(mulHigh(subHalves(y[i], ap[i]), g[i]), 1);
    const int32_t b4 = satAdd(b2, b2);
    y[i] = satAdd(addHalves(y[i], ap[i]), satAdd(b4, b4));
  }
}

void trebleMonoNeon(OvrixTreble& t, int32_t* y, int32_t n) {
  for (int32_t at = 0; at < n; at += kBlockFrames) monoPart(t, y + at, std::min(kBlockFrames, n - at));
}

// Up to kBlockFrames frames of the stereo stage.
[[gnu::always_inline]] inline void stereoPart(OvrixTreble& t, Frame* f, int32_t n) {
  Frame ap[kBlockFrames];
  int32_t g[kBlockFrames];
  // Two frames a turn: the products of the inputs and the sums with the
  // previous inputs in four lanes, then the two frames' recursion.
  const int32x2_t k = vdup_n_s32(q31OfQ15(t.splitCoef));
  const int32x4_t kq = vcombine_s32(k, k);
  int32x2_t y1 = vld1_s32(t.stereoSplitY);
  int32x4_t xp = vcombine_s32(vld1_s32(t.stereoSplitX), vld1_s32(t.stereoSplitX));
  int32_t i = 0;
#pragma GCC unroll 2
  for (; i + 2 <= n; i += 2) {
    const int32x4_t xn = vld1q_s32(f[i].v);
    const int32x4_t pre = vqaddq_s32(vqdmulhq_s32(xn, kq), vextq_s32(xp, xn, 2));
    const int32x2_t y0 = vqsub_s32(vget_low_s32(pre), vqdmulh_s32(y1, k));
    y1 = vqsub_s32(vget_high_s32(pre), vqdmulh_s32(y0, k));
    vst1q_s32(ap[i].v, vcombine_s32(y0, y1));
    xp = xn;
  }
  int32x2_t x1 = vget_high_s32(xp);
  for (; i < n; ++i) {
    const int32x2_t xi = vld1_s32(f[i].v);
    y1 = vqsub_s32(vqadd_s32(vqdmulh_s32(xi, k), x1), vqdmulh_s32(y1, k));
    x1 = xi;
    vst1_s32(ap[i].v, y1);
  }
  vst1_s32(t.stereoSplitX, x1);
  vst1_s32(t.stereoSplitY, y1);

  // a difference of halves is never -2^31: the plain magnitude
  const Targets targets(t);
  for (i = 0; i + 4 <= n; i += 4) {
    const int32x4x2_t x = vld2q_s32(f[i].v), a = vld2q_s32(ap[i].v);
    const int32x4_t hl = vsubq_s32(vshrq_n_s32(x.val[0], 1), vshrq_n_s32(a.val[0], 1));
    const int32x4_t hr = vsubq_s32(vshrq_n_s32(x.val[1], 1), vshrq_n_s32(a.val[1], 1));
    vst1q_s32(g + i, targets.of(vmaxq_s32(vabsq_s32(hl), vabsq_s32(hr))));
  }
  for (; i < n; ++i)
    g[i] = target(t, std::max(absNotMin(subHalves(f[i].v[0], ap[i].v[0])),
                              absNotMin(subHalves(f[i].v[1], ap[i].v[1]))));

  t.envelope = follow(t, t.envelope, g, n);

  for (i = 0; i + 4 <= n; i += 4) {
    const int32x4x2_t x = vld2q_s32(f[i].v), a = vld2q_s32(ap[i].v);
    const int32x4_t e = vld1q_s32(g + i);
    int32x4x2_t out;
    for (int ch = 0; ch < 2; ++ch) {
      const int32x4_t v = vshrq_n_s32(x.val[ch], 1), h = vshrq_n_s32(a.val[ch], 1);
      const int32x4_t b = vqshlq_n_s32(vshlq_n_s32(vqrdmulhq_s32(vsubq_s32(v, h), e), 1), 2);
      out.val[ch] = vqaddq_s32(vaddq_s32(v, h), b);
    }
    vst2q_s32(f[i].v, out);
  }
  for (; i < n; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      const int32_t b2 = shl(mulQ31RNotMin(subHalves(f[i].v[ch], ap[i].v[ch]), g[i]), 1);
      const int32_t b4 = satAdd(b2, b2);
      f[i].v[ch] = satAdd(addHalves(f[i].v[ch], ap[i].v[ch]), satAdd(b4, b4));
    }
  }
}

void trebleStereoNeon(OvrixTreble& t, Frame* f, int32_t n) {
  for (int32_t at = 0; at < n; at += kBlockFrames) stereoPart(t, f + at, std::min(kBlockFrames, n - at));
}

}  // namespace

extern const TrebleKernels kTrebleNeon;
const TrebleKernels kTrebleNeon = {"neon", trebleMonoNeon, trebleStereoNeon};

}  // namespace ovrix
#endif

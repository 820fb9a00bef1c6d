// The stereo output scaling two frames at a time in NEON lanes, each step the
// scalar one exactly: the 16-bit-factor product is bits 16..47 of the lane
// product, the high word bits 32..63; their doubles are the saturating double
// with -2^31 raised to -(2^31 - 1) (clampSym), and the final shift by 10 is the
// saturating lane shift (shlSat); the mono output's by 8 is that shift with
// -2^31 raised (shlSym). The dynamics' static curve runs four levels
// at a time: the lane count of leading zeros, shift and table look-up of the
// division, its 16-bit-factor product and saturating shift and double.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "modules/dspmath.h"
#include "modules/volume_kernel.h"

namespace ovrix {
namespace {

[[gnu::always_inline]] inline int32x2_t doubledSym(int32x2_t w) {
  return vmax_s32(vqadd_s32(w, w), vdup_n_s32(-kMax));
}
// clampSym(2 mulW16(a, h)) for h a 16-bit factor held in a word
[[gnu::always_inline]] inline int32x2_t doubledW16(int32x2_t a, int32x2_t h) {
  return doubledSym(vshrn_n_s64(vmull_s32(a, h), 16));
}
// fracMul(a, b)
[[gnu::always_inline]] inline int32x2_t frac(int32x2_t a, int32x2_t b) {
  return doubledSym(vshrn_n_s64(vmull_s32(a, b), 32));
}

void scaleNeon(const OvrixVolume& v, const int32_t* dl, const int32_t* dr, const int32_t* G,
               Frame* f, int32_t n) {
  const int32x2_t ceiling = vdup_n_s32(v.ceiling);
  const int32x2_t left = vdup_n_s32(v.balanceLeft), right = vdup_n_s32(v.balanceRight);
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const int32x2_t gc = doubledW16(vld1_s32(G + i), ceiling);
    int32x2x2_t out;
    out.val[0] = vqshl_n_s32(frac(doubledW16(vld1_s32(dl + i), left), gc), 10);
    out.val[1] = vqshl_n_s32(frac(doubledW16(vld1_s32(dr + i), right), gc), 10);
    vst2_s32(f[i].v, out);  // left and right interleaved as frames
  }
  if (i < n) scaleStereo(v, dl + i, dr + i, G + i, f + i, n - i);
}

// mulW16(a, h) lane by lane, h a 16-bit factor held in a word
[[gnu::always_inline]] inline int32x4_t w16(int32x4_t a, int32x2_t h) {
  return vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(a), h), 16),
                      vshrn_n_s64(vmull_s32(vget_high_s32(a), h), 16));
}

// divQ31(n, d) lane by lane. A lane with d <= 0 takes the scalar quotient by
// 0 and divides by 1 meanwhile, so its table index stays inside the table.
[[gnu::always_inline]] inline int32x4_t div(int32_t n, int32x4_t d) {
  const uint32x4_t none = vcleq_s32(d, vdupq_n_s32(0));
  d = vbslq_s32(none, vdupq_n_s32(1), d);
  const int32x4_t s = vreinterpretq_s32_u32(vclzq_u32(vreinterpretq_u32_s32(d)));
  const int32x4_t m = vshlq_s32(d, vsubq_s32(s, vdupq_n_s32(1)));  // 2^30 <= m < 2^31
  const int32x4_t i = vshrq_n_s32(vaddq_s32(m, vdupq_n_s32(static_cast<int32_t>(0xc0200000u))), 22);
  int32x4_t inv = vdupq_n_s32(InvertTable[vgetq_lane_s32(i, 0)]);
  inv = vsetq_lane_s32(InvertTable[vgetq_lane_s32(i, 1)], inv, 1);
  inv = vsetq_lane_s32(InvertTable[vgetq_lane_s32(i, 2)], inv, 2);
  inv = vsetq_lane_s32(InvertTable[vgetq_lane_s32(i, 3)], inv, 3);
  const int32x2_t nn = vdup_n_s32(n);
  const int32x4_t p = vcombine_s32(vshrn_n_s64(vmull_s32(nn, vget_low_s32(inv)), 16),
                                   vshrn_n_s64(vmull_s32(nn, vget_high_s32(inv)), 16));
  const int32x4_t q = vqshlq_s32(p, s);
  return vbslq_s32(none, vdupq_n_s32(divQ31(n, 0)), vqaddq_s32(q, q));
}

// kneeLevel + x (1 - kneeLevel), each step saturating
[[gnu::always_inline]] inline int32x4_t knee(int32_t kneeLevel, int32x4_t x) {
  const int32x4_t b = w16(x, vdup_n_s32(upperQ15(kneeLevel)));
  return vqaddq_s32(vdupq_n_s32(kneeLevel), vqsubq_s32(x, vqaddq_s32(b, b)));
}

void curvesNeon(const OvrixVolume& m, const int32_t* p, int32_t* g0, int32_t n) {
  int32_t i = 0;
  if (m.active == 0) {
    const int32x4_t floor = vdupq_n_s32(kStageOffFloor);
    for (; i + 4 <= n; i += 4) vst1q_s32(g0 + i, div(kStageOffScale, vmaxq_s32(vld1q_s32(p + i), floor)));
  } else {
    const OvrixVolumeLimiter& lim = m.levelerActive ? m.limB : m.limA;
    const int32x4_t floor = vdupq_n_s32(lim.floor);
    for (; i + 4 <= n; i += 4) {
      const int32x4_t x = vld1q_s32(p + i);
      const int32x4_t g1 = div(lim.level, knee(lim.kneeLevel, vmaxq_s32(x, floor)));
      const int32x4_t g2 = div(m.lowLevelA, knee(m.lowLevelB, x));
      vst1q_s32(g0 + i, vqaddq_s32(g1, g2));
    }
  }
  if (i < n) staticCurves(m, p + i, g0 + i, n - i);
}

void scaleMonoNeon(const int32_t* d, const int32_t* G, int32_t* y, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4_t g = vshrq_n_s32(vld1q_s32(G + i), 16);  // the upper halves, as words
    const int32x4_t x = vld1q_s32(d + i);
    const int32x4_t p = vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(x), vget_low_s32(g)), 16),
                                     vshrn_n_s64(vmull_s32(vget_high_s32(x), vget_high_s32(g)), 16));
    vst1q_s32(y + i, vmaxq_s32(vqshlq_n_s32(p, 8), vdupq_n_s32(-kMax)));
  }
  if (i < n) scaleMono(d + i, G + i, y + i, n - i);
}

}  // namespace

extern const OutputKernels kOutputNeon;
const OutputKernels kOutputNeon = {"neon", scaleNeon, curvesNeon, scaleMonoNeon};

}  // namespace ovrix
#endif

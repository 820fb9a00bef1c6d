// The harmonics' envelope gains four levels at a time in NEON lanes, each step
// the scalar one exactly: the saturated magnitude plus the floor, the
// logarithm from the lane count of leading zeros and a table look-up per lane,
// its scaling as the high word of the unsigned lane product, doubled, and the
// power from a second look-up, shifted up with saturation; or, with the
// record's table ready, one look-up at the logarithm's shift and index.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "modules/bass_kernel.h"

namespace ovrix {
namespace {

// four words of table t at the lanes of i
[[gnu::always_inline]] inline int32x4_t lookUp(const int32_t* t, int32x4_t i) {
  int32x4_t r = vdupq_n_s32(t[vgetq_lane_s32(i, 0)]);
  r = vsetq_lane_s32(t[vgetq_lane_s32(i, 1)], r, 1);
  r = vsetq_lane_s32(t[vgetq_lane_s32(i, 2)], r, 2);
  return vsetq_lane_s32(t[vgetq_lane_s32(i, 3)], r, 3);
}

// powGain lane by lane
[[gnu::always_inline]] inline int32x4_t powGains(int32x4_t a, uint32x2_t e) {
  a = vmaxq_s32(a, vdupq_n_s32(1));
  const int32x4_t n = vsubq_s32(vreinterpretq_s32_u32(vclzq_u32(vreinterpretq_u32_s32(a))),
                                vdupq_n_s32(1));
  const int32x4_t mant = vshlq_s32(a, n);
  const int32x4_t i = vshrq_n_s32(vsubq_s32(vqaddq_s32(mant, vdupq_n_s32(1)), vdupq_n_s32(1 << 30)), 22);
  const uint32x4_t L = vsubq_u32(vshlq_n_u32(vreinterpretq_u32_s32(n), 28),
                                 vreinterpretq_u32_s32(lookUp(Log2Tab, i)));
  const uint32x4_t P = vshlq_n_u32(vcombine_u32(vshrn_n_u64(vmull_u32(vget_low_u32(L), e), 32),
                                                vshrn_n_u64(vmull_u32(vget_high_u32(L), e), 32)),
                                   1);
  const int32x4_t f = vreinterpretq_s32_u32(vandq_u32(P, vdupq_n_u32((1u << 28) - 1)));
  const int32x4_t k = vreinterpretq_s32_u32(vshrq_n_u32(P, 28));
  const uint32x4_t whole = vceqq_s32(f, vdupq_n_s32(0));
  // a whole power looks up entry 0 meanwhile and takes 2^27 instead
  const int32x4_t base = vbslq_s32(whole, vdupq_n_s32(1 << 27),
                                   lookUp(Exp2Tab, vshrq_n_s32(vshlq_n_s32(f, 3), 23)));
  return vmaxq_s32(vqshlq_s32(base, k), vdupq_n_s32(-kMax));
}

// the words of a ready table at the shifts and indices of the levels a > 0
[[gnu::always_inline]] inline int32x4_t tabledGains(int32x4_t a, const int32_t* gains) {
  const int32x4_t n = vsubq_s32(vreinterpretq_s32_u32(vclzq_u32(vreinterpretq_u32_s32(a))),
                                vdupq_n_s32(1));
  const int32x4_t mant = vshlq_s32(a, n);
  const int32x4_t i = vsubq_s32(vqaddq_s32(mant, vdupq_n_s32(1)), vdupq_n_s32(1 << 30));
  return lookUp(gains, vsraq_n_s32(vshlq_n_s32(n, 8), i, 22));  // (n << 8) | i
}

void envelopeGainsNeon(const OvrixBass& m, const int32_t* x, int32_t* g1, int32_t n) {
  const int32x4_t floor = vdupq_n_s32(m.envFloor);
  int32_t i = 0;
  if (envGainsReady(m)) {
    const int32_t* gains = envGainTable();
    for (; i + 4 <= n; i += 4)
      vst1q_s32(g1 + i, tabledGains(vqaddq_s32(vqabsq_s32(vld1q_s32(x + i)), floor), gains));
  } else {
    const uint32x2_t e = vdup_n_u32(static_cast<uint32_t>(q31OfQ15(m.envExponent)));
    for (; i + 4 <= n; i += 4)
      vst1q_s32(g1 + i, powGains(vqaddq_s32(vqabsq_s32(vld1q_s32(x + i)), floor), e));
  }
  if (i < n) envelopeGains(m, x + i, g1 + i, n - i);
}

}  // namespace

extern const BassKernels kBassNeon;
const BassKernels kBassNeon = {"neon", envelopeGainsNeon};

}  // namespace ovrix
#endif

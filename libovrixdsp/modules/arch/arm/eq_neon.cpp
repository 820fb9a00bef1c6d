// The stereo equaliser cascades with both channels in one NEON vector: the
// processor's saturating doubling multiply-accumulate into 64-bit lanes is
// the section's sum exactly, step by step in the written order, and the
// narrowing shift keeps bits 31..62. Every ARMv7 target of the library has
// NEON; the mono cascades stay portable there.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "modules/eq_kernel.h"
#include "modules/sections.h"

namespace ovrix {
namespace {

template <int N>
inline void cascade(int32_t frame[2], OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) {
  // A memory pair of lags (1, 2) and a record's four duplicated coefficient
  // pairs each load as 128-bit vectors; the low half is lag 1 (b1s, na1).
  const int32x2_t x0 = vld1_s32(frame);
  int32x4_t xHist = vld1q_s32(&state[0].left);
  vst1q_s32(&state[0].left, vcombine_s32(x0, vget_low_s32(xHist)));
  int32x2_t x = x0;
#pragma GCC unroll 10
  for (int k = 0; k < N; ++k) {
    const OvrixEqStereoCoefs& c = coefs[k];
    int32_t* yp = &state[2 * k + 2].left;
    const int32x4_t yHist = vld1q_s32(yp);
    const int32x4_t bs = vld1q_s32(c.b1s);  // b1s pair, b2s pair
    const int32x4_t as = vld1q_s32(c.na1);  // na1 pair, na2 pair
    int64x2_t acc = vqdmull_s32(x, vdup_n_s32(c.b0s));
    acc = vqdmlal_s32(acc, vget_low_s32(xHist), vget_low_s32(bs));
    acc = vqdmlal_s32(acc, vget_high_s32(xHist), vget_high_s32(bs));
    acc = vqdmlal_s32(acc, vget_low_s32(yHist), vget_low_s32(as));
    acc = vqdmlal_s32(acc, vget_high_s32(yHist), vget_high_s32(as));
    const int32x2_t y = vshrn_n_s64(acc, 31);
    vst1q_s32(yp, vcombine_s32(y, vget_low_s32(yHist)));
    xHist = yHist;
    x = y;
  }
  vst1_s32(frame, x);
}

template <int N>
void stereoBlock(Frame* f, int32_t n, OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) {
  for (int32_t i = 0; i < n; ++i) cascade<N>(f[i].v, state, coefs);
}

}  // namespace

extern const EqKernels kEqNeon;
const EqKernels kEqNeon = {"neon", stereoBlock<10>, stereoBlock<5>, eqMono10Portable,
                           eqMono5Portable};

}  // namespace ovrix
#endif

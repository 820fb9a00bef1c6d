// The stereo treble stage with both channels in two NEON lanes, each step the
// scalar one exactly: mulQ31Top is the saturating doubling high multiply (it
// saturates only for (-2^31)(-2^31), to 2^31 - 1), mulQ31RNotMin its rounding
// form, satAdd and satSub the saturating lane sums, the halves the lane
// shifts, the wrapping doubling the plain lane shift and shlSat the saturating
// one. The gain follower on the louder channel stays scalar.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "modules/treble_kernel.h"

namespace ovrix {
namespace {

void trebleStereoNeon(OvrixTreble& t, Frame* f, int32_t n) {
  const OvrixTreble& c = t;
  const int32x2_t k = vdup_n_s32(q31OfQ15(t.splitCoef));
  int32x2_t x1 = vld1_s32(t.stereoSplitX);
  int32x2_t y1 = vld1_s32(t.stereoSplitY);
  int32_t envelope = t.envelope;
  for (int32_t i = 0; i < n; ++i) {
    const int32x2_t x = vld1_s32(f[i].v);
    const int32x2_t ap = vqsub_s32(vqadd_s32(vqdmulh_s32(x, k), x1), vqdmulh_s32(y1, k));
    x1 = x;
    y1 = ap;
    const int32x2_t xh = vshr_n_s32(x, 1), aph = vshr_n_s32(ap, 1);
    const int32x2_t high = vsub_s32(xh, aph);
    const int32x2_t low = vadd_s32(xh, aph);
    // a difference of halves is never -2^31: the plain magnitude
    const int32x2_t mag = vabs_s32(high);
    envelope = trebleEnvelope(c, envelope, vget_lane_s32(vpmax_s32(mag, mag), 0));
    const int32x2_t b =
        vqshl_n_s32(vshl_n_s32(vqrdmulh_s32(high, vdup_n_s32(envelope)), 1), 2);
    vst1_s32(f[i].v, vqadd_s32(low, b));
  }
  vst1_s32(t.stereoSplitX, x1);
  vst1_s32(t.stereoSplitY, y1);
  t.envelope = envelope;
}

}  // namespace

extern const TrebleKernels kTrebleNeon;
const TrebleKernels kTrebleNeon = {"neon", trebleStereoNeon};

}  // namespace ovrix
#endif

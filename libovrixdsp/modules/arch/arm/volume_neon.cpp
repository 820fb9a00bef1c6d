// The stereo output scaling two frames at a time in NEON lanes, each step the
// scalar one exactly: the 16-bit-factor product is bits 16..47 of the lane
// product, the high word bits 32..63; their doubles are the saturating double
// with -2^31 raised to -(2^31 - 1) (clampSym), and the final shift by 10 is the
// saturating lane shift (shlSat).

#if defined(__ARM_NEON)
#include <arm_neon.h>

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

}  // namespace

extern const OutputKernels kOutputNeon;
const OutputKernels kOutputNeon = {"neon", scaleNeon};

}  // namespace ovrix
#endif

// The centre emphasis four frames at a time in NEON lanes, each step the
// scalar one exactly: mulW16 by a 16-bit factor k is the saturating doubling
// high multiply by k 2^15 (which never saturates: k 2^15 is never -2^31), the
// wrapping doubling the plain lane shift, satAdd and satSub the saturating
// lane sums and satDAdd two of them.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "modules/dialog_kernel.h"

namespace ovrix {
namespace {

// shl(mulW16(a, k), 1) lane by lane, k already times 2^15
[[gnu::always_inline]] inline int32x4_t scaled(int32x4_t a, int32x4_t k15) {
  return vshlq_n_s32(vqdmulhq_s32(a, k15), 1);
}

void centreNeon(const OvrixDialog& dlg, Frame* f, const int16_t* ratio16, int32_t n) {
  const int32x4_t centre15 = vdupq_n_s32(int32_t{dlg.centreGain} * (1 << 15));
  const int32x4_t side15 = vdupq_n_s32(int32_t{dlg.sideGain} * (1 << 15));
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4x2_t lr = vld2q_s32(f[i].v);
    const int32x4_t k15 = vshlq_n_s32(vmovl_s16(vld1_s16(ratio16 + i)), 15);
    const int32x4_t l = vshrq_n_s32(lr.val[0], 1), r = vshrq_n_s32(lr.val[1], 1);
    const int32x4_t M = vaddq_s32(l, r);
    const int32x4_t S = vsubq_s32(l, r);
    const int32x4_t Mr = scaled(M, k15);
    int32x4_t C2 = scaled(vqsubq_s32(M, Mr), centre15);
    C2 = vqaddq_s32(C2, C2);
    const int32x4_t sl = scaled(vqaddq_s32(Mr, S), side15);
    const int32x4_t sr = scaled(vqsubq_s32(Mr, S), side15);
    const int32x4_t Lc = vqaddq_s32(C2, vqaddq_s32(sl, sl));
    const int32x4_t Rc = vqaddq_s32(C2, vqaddq_s32(sr, sr));
    int32x4x2_t out;
    out.val[0] = vqaddq_s32(Lc, Lc);
    out.val[1] = vqaddq_s32(Rc, Rc);
    vst2q_s32(f[i].v, out);
  }
  if (i < n) centre(dlg, f + i, ratio16 + i, n - i);
}

}  // namespace

extern const DialogKernels kDialogNeon;
const DialogKernels kDialogNeon = {"neon", centreNeon};

}  // namespace ovrix
#endif

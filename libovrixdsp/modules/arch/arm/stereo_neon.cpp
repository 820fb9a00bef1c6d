// The widener in passes over the block, in NEON lanes where no recursion
// runs: the mid and side words and their magnitudes, the ratio of the levels
// and its square, the side's effect gain, the crosstalk and the
// recombination, four frames at a time. The mid and side level followers
// step together in two lanes; the ratio's follower and the side shaping stay
// scalar. The crosstalk reads words four or more frames back, so four frames
// of it run at once. Each step is the scalar one exactly: mulW16 by a 16-bit
// factor k is the saturating doubling high multiply by k 2^15 (never
// saturating: k 2^15 is never -2^31); mulHigh by a factor g is that multiply
// by g halved, exact while g is not -2^31 (a block with such a factor runs
// the portable form).
//
// The side shaping runs its sections one after the other, each as a lane
// pass of its three input products and a scalar recursion on two products.
// The recursions carry their outputs negated: shlSym(v, 2) is -qdsub(0,
// qadd(v, v)) (the saturated double of the double, with -2^31 moved up by
// one), so the negated output is two instructions, and a product with a
// negated output is the product with the negated coefficient.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "modules/arch/arm/neon.h"
#include "modules/stereo_kernel.h"

namespace ovrix {
namespace {

// mulHigh(a, g) lane by lane, g never -2^31
[[gnu::always_inline]] inline int32x4_t mulHighBy(int32x4_t a, int32x4_t g) {
  return vshrq_n_s32(vqdmulhq_s32(a, g), 1);
}
// satDAdd and satDSub lane by lane
[[gnu::always_inline]] inline int32x4_t dAdd(int32x4_t a, int32x4_t b) {
  return vqaddq_s32(a, vqaddq_s32(b, b));
}
[[gnu::always_inline]] inline int32x4_t dSub(int32x4_t a, int32x4_t b) {
  return vqsubq_s32(a, vqaddq_s32(b, b));
}

// Mid, side and their magnitudes of four frames.
[[gnu::always_inline]] inline void midSide(const Frame* f, int32_t* mid, int32_t* side,
                                           int32_t* levels) {
  const int32x4x2_t lr = vld2q_s32(f[0].v);
  const int32x4_t l = vshrq_n_s32(lr.val[0], 1), r = vshrq_n_s32(lr.val[1], 1);
  const int32x4_t M = vaddq_s32(l, r), S = vsubq_s32(l, r);
  vst1q_s32(mid, M);
  vst1q_s32(side, S);
  int32x4x2_t a;
  a.val[0] = vqabsq_s32(M);  // absSat
  a.val[1] = vabsq_s32(S);   // a difference of halves is never -2^31
  vst2q_s32(levels, a);
}

// The sum of the three input products of a section for four frames: x at
// frame i, x1 one frame back, x2 two; mulHigh as the halved doubling
// multiply, exact as no coefficient is -2^31.
[[gnu::always_inline]] inline int32x4_t inputProducts(const int32_t* x, const int32x4_t c[3]) {
  int32x4_t acc = vshrq_n_s32(vqdmulhq_s32(vld1q_s32(x), c[0]), 1);
  acc = vsraq_n_s32(acc, vqdmulhq_s32(vld1q_s32(x - 1), c[1]), 1);
  return vsraq_n_s32(acc, vqdmulhq_s32(vld1q_s32(x - 2), c[2]), 1);
}

// -shlSym(ff + mulHigh(y1, -c1) + mulHigh(y2, -c2), 2) for the negated
// outputs y1, y2 and the negated coefficients c1, c2: the next negated output.
[[gnu::always_inline]] inline int32_t negatedStep(int32_t ff, int32_t y1, int32_t y2, int32_t c1,
                                                  int32_t c2) {
  const int32_t acc = mulHighAdd(mulHighAdd(ff, y1, c1), y2, c2);
  return satDSub(0, satAdd(acc, acc));
}

// A section's recursion over n frames, outputs negated: y[i] from ff[i] and
// the two outputs before it (y1 the last, y2 the one before), which it
// leaves at the block's last two.
void negatedRecursion(const int32_t* ff, int32_t* y, int32_t n, int32_t c1, int32_t c2,
                      int32_t& y1, int32_t& y2) {
  int32_t p = y1, q = y2;
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    q = negatedStep(ff[i], p, q, c1, c2);
    y[i] = q;
    p = negatedStep(ff[i + 1], q, p, c1, c2);
    y[i + 1] = p;
  }
  if (i < n) {
    q = negatedStep(ff[i], p, q, c1, c2);
    y[i] = q;
    y1 = q;
    y2 = p;
  } else {
    y1 = p;
    y2 = q;
  }
}

// Whether the side shaping's lane form holds for these coefficients and
// memories: none of them is -2^31, so every one can be negated.
bool shapingNegates(const OvrixStereo& w) {
  for (int k = 0; k < 5; ++k)
    if (w.sideShapeA[k] == kMin || w.sideShapeB[k] == kMin) return false;
  for (int k = 2; k < 6; ++k)
    if (w.sideShapeState[k] == kMin) return false;
  return true;
}

struct Crosstalk {
  int32x4_t coef;
  int32_t second;  // the second lag
};

// The crosstalk's second reads and the recombination of four frames.
[[gnu::always_inline]] inline void recombine(const Crosstalk& x, const int32_t* b,
                                             const int32_t* c, const int32_t* mid,
                                             const int16_t* r16, Frame* f) {
  const int32x4_t S2 = dSub(vld1q_s32(c), mulHighBy(vld1q_s32(c - x.second), x.coef));
  const int32x4_t u = dAdd(vld1q_s32(b), mulHighBy(vld1q_s32(b - x.second), x.coef));
  const int32x4_t M = vld1q_s32(mid);
  const int32x4_t k15 = vshll_n_s16(vld1_s16(r16), 15);
  const int32x4_t M2 = dAdd(M, vqdmulhq_s32(vqsubq_s32(u, M), k15));
  int32x4x2_t out;
  out.val[0] = vqaddq_s32(M2, S2);
  out.val[1] = vqsubq_s32(M2, S2);
  vst2q_s32(f[0].v, out);
}

void widenNeon(OvrixStereo& w, Frame* f, int16_t* ratio16, int32_t n) {
  const widen_passes::Lags lag = widen_passes::crosstalkLags(w);
  if (lag.first < 4 || w.dipoleGain == kMin || w.dipoleCoef == kMin || !shapingNegates(w))
    return widen(w, f, ratio16, n);
  if (n <= 0) return;
  // The lane passes run over whole quads; the words past the block's end
  // are zeros that reach no output.
  const int32_t quads = (n + 3) / 4 * 4;
  // side and shaped hold the two frames before the block first
  alignas(16) int32_t mid[kBlockFrames], side[2 + kBlockFrames], shaped[2 + kBlockFrames];
  alignas(16) int32_t ff[kBlockFrames];
  alignas(16) int32_t levels[2 * kBlockFrames];  // magnitudes, then followers: mid, side pairs
  alignas(16) int32_t sq[kBlockFrames];
  alignas(16) int32_t ringB[16 + kBlockFrames], ringC[16 + kBlockFrames];

  const int32_t whole = n / 4 * 4;
  for (int32_t i = 0; i < whole; i += 4) midSide(f + i, mid + i, side + 2 + i, levels + 2 * i);
  if (whole < n) {
    Frame t[4] = {};
    for (int32_t i = whole; i < n; ++i) t[i - whole] = f[i];
    midSide(t, mid + whole, side + 2 + whole, levels + 2 * whole);
  }

  // Both followers in two lanes: mid in the first, side in the second.
  {
    int32x2_t e = vset_lane_s32(w.envSide, vdup_n_s32(w.envMid), 1);
    const int32x2_t attack = vdup_n_s32(int32_t{w.levelAttackCoef} * (1 << 15));
    const int32x2_t release = vdup_n_s32(int32_t{w.levelReleaseCoef} * (1 << 15));
    const auto step = [&](int32_t* p) {
      const int32x2_t a = vld1_s32(p);
      const int32x2_t c = vbsl_s32(vcle_s32(a, e), release, attack);
      const int32x2_t y = vqdmulh_s32(vqsub_s32(e, a), c);
      e = vqadd_s32(a, vqadd_s32(y, y));
      vst1_s32(p, e);
    };
    int32_t* p = levels;
    int32_t* const end = levels + 2 * n;
    for (; p + 4 <= end; p += 4) {
      step(p);
      step(p + 2);
    }
    if (p < end) step(p);
    w.envMid = vget_lane_s32(e, 0);
    w.envSide = vget_lane_s32(e, 1);
    for (int32_t i = 2 * n; i < 2 * quads; ++i) levels[i] = 0;
  }

  const int32x4_t floor = vdupq_n_s32(w.levelFloor);
  for (int32_t i = 0; i < quads; i += 4) {
    const int32x4x2_t e = vld2q_s32(levels + 2 * i);
    const int32x4_t ratio = lanes::div(vqaddq_s32(e.val[1], floor),
                                       vqaddq_s32(vmaxq_s32(e.val[0], e.val[1]), floor));
    const int32x4_t hi =
        vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(ratio), vget_low_s32(ratio)), 32),
                     vshrn_n_s64(vmull_s32(vget_high_s32(ratio), vget_high_s32(ratio)), 32));
    vst1q_s32(sq + i, vshlq_n_s32(hi, 1));
  }
  widen_passes::followRatio(w, sq, ratio16, n);

  // The side shaping: section A on the side, B on A's outputs, both
  // negated; B's go to ringC.
  {
    int32_t* m = w.sideShapeState;
    side[0] = m[1];
    side[1] = m[0];
    const int32_t* A = w.sideShapeA;
    const int32_t* B = w.sideShapeB;
    const int32x4_t cA[3] = {vdupq_n_s32(A[0]), vdupq_n_s32(A[1]), vdupq_n_s32(A[2])};
    const int32x4_t cB[3] = {vdupq_n_s32(-B[0]), vdupq_n_s32(-B[1]), vdupq_n_s32(-B[2])};
    for (int32_t i = 0; i < quads; i += 4) vst1q_s32(ff + i, inputProducts(side + 2 + i, cA));
    int32_t y1 = -m[2], y2 = -m[3];
    shaped[0] = y2;
    shaped[1] = y1;
    negatedRecursion(ff, shaped + 2, n, -A[3], -A[4], y1, y2);
    for (int32_t i = n; i < quads; ++i) shaped[2 + i] = 0;
    for (int32_t i = 0; i < quads; i += 4) vst1q_s32(ff + i, inputProducts(shaped + 2 + i, cB));
    int32_t z1 = -m[4], z2 = -m[5];
    negatedRecursion(ff, ringC + 16, n, -B[3], -B[4], z1, z2);
    m[0] = side[1 + n];
    m[1] = side[n];
    m[2] = -y1;
    m[3] = -y2;
    m[4] = -z1;
    m[5] = -z2;
    for (int32_t i = n; i < quads; ++i) ringC[16 + i] = 0;
  }

  // The crosstalk recursions, four frames at a time.
  widen_passes::unrollRings(w, ringB, ringC);
  const int32x4_t effect15 = vdupq_n_s32(int32_t{w.effect16} * (1 << 15));
  const int32x4_t gain = vdupq_n_s32(w.dipoleGain);
  for (int32_t i = 0; i < quads; i += 4) {
    int32_t* c = ringC + 16 + i;
    int32_t* b = ringB + 16 + i;
    const int32x4_t s = vnegq_s32(vld1q_s32(c));  // B's outputs, negated back
    const int32x4_t w0 = dAdd(s, vshlq_n_s32(vqdmulhq_s32(s, effect15), 1));
    vst1q_s32(c, dAdd(w0, mulHighBy(vld1q_s32(c - lag.first), gain)));
    vst1q_s32(b, dAdd(vld1q_s32(mid + i), mulHighBy(vld1q_s32(b - lag.first), gain)));
  }

  const Crosstalk x = {vdupq_n_s32(w.dipoleCoef), lag.second};
  for (int32_t i = 0; i < whole; i += 4)
    recombine(x, ringB + 16 + i, ringC + 16 + i, mid + i, ratio16 + i, f + i);
  if (whole < n) {
    Frame t[4];
    int16_t r16[4] = {};
    for (int32_t i = whole; i < n; ++i) r16[i - whole] = ratio16[i];
    recombine(x, ringB + 16 + whole, ringC + 16 + whole, mid + whole, r16, t);
    for (int32_t i = whole; i < n; ++i) f[i] = t[i - whole];
  }
  widen_passes::rollRings(w, ringB, ringC, n);
}

}  // namespace

extern const StereoKernels kStereoNeon;
const StereoKernels kStereoNeon = {"neon", widenNeon};

}  // namespace ovrix
#endif

// The band-split network in NEON lanes: left and right side by side, and the
// last two splits (bass band and upper band, which do not depend on each other)
// four lanes wide, all in one pass over the block with every memory in a
// register. The lane operations are the scalar primitives exactly: the
// saturating doubling high multiply is floor(a b / 2^31) with only
// (-2^31)(-2^31) clamped, to the top, as mulQ31Top (and mulQ31OfHalf, which
// cannot clamp); doubling it with a saturating add is mulQ31Twice; the
// saturating adds and subtracts are satAdd and satSub. Every ARMv7 target of
// the library has NEON.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "modules/crossover_kernel.h"

namespace ovrix {
namespace {

[[gnu::always_inline]] inline int32x2_t mul(int32x2_t a, int32x2_t b) { return vqdmulh_s32(a, b); }
[[gnu::always_inline]] inline int32x4_t mul(int32x4_t a, int32x4_t b) { return vqdmulhq_s32(a, b); }
[[gnu::always_inline]] inline int32x2_t sadd(int32x2_t a, int32x2_t b) { return vqadd_s32(a, b); }
[[gnu::always_inline]] inline int32x4_t sadd(int32x4_t a, int32x4_t b) { return vqaddq_s32(a, b); }
[[gnu::always_inline]] inline int32x2_t ssub(int32x2_t a, int32x2_t b) { return vqsub_s32(a, b); }
[[gnu::always_inline]] inline int32x4_t ssub(int32x4_t a, int32x4_t b) { return vqsubq_s32(a, b); }
[[gnu::always_inline]] inline int32x2_t add(int32x2_t a, int32x2_t b) { return vadd_s32(a, b); }
[[gnu::always_inline]] inline int32x4_t add(int32x4_t a, int32x4_t b) { return vaddq_s32(a, b); }
[[gnu::always_inline]] inline int32x2_t halfOf(int32x2_t v) { return vshr_n_s32(v, 1); }
[[gnu::always_inline]] inline int32x4_t halfOf(int32x4_t v) { return vshrq_n_s32(v, 1); }

template <class V>
[[gnu::always_inline]] inline V twice(V m) {
  return sadd(m, m);
}

// The second-order allpass (allpass2Q31, either form: on lanes they are the same).
template <class V>
[[gnu::always_inline]] inline V allpass2(V x, V d, V c, V& x1, V& x2, V& y1, V& y2) {
  V y = sadd(mul(x, c), twice(mul(x1, d)));
  y = sadd(y, x2);
  y = ssub(y, twice(mul(y1, d)));
  y = ssub(y, mul(y2, c));
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

// Memory rows of one split ([word][channel]) as a pair, or two splits' rows as a quad.
struct Rows2 {
  int32_t (*s)[2];
  int32x2_t load(int j) const { return vld1_s32(s[j]); }
  void store(int j, int32x2_t v) const { vst1_s32(s[j], v); }
};
struct Rows4 {
  int32_t (*lo)[2];
  int32_t (*hi)[2];
  int32x4_t load(int j) const { return vcombine_s32(vld1_s32(lo[j]), vld1_s32(hi[j])); }
  void store(int j, int32x4_t v) const {
    vst1_s32(lo[j], vget_low_s32(v));
    vst1_s32(hi[j], vget_high_s32(v));
  }
};

// A split's allpass pair on the halved input (allpass1Q31OfHalf and
// allpass2Q31<true>); the half-sum is the low band, the half-difference the high.
template <class V, class Rows>
struct Split {
  V a, d, c;
  V px, py, x1, x2, y1, y2;
  Rows rows;
  Split(V a_, V d_, V c_, Rows r) : a(a_), d(d_), c(c_), rows(r) {
    px = rows.load(0);
    py = rows.load(1);
    x1 = rows.load(2);
    x2 = rows.load(3);
    y1 = rows.load(4);
    y2 = rows.load(5);
  }
  void save() const {
    rows.store(0, px);
    rows.store(1, py);
    rows.store(2, x1);
    rows.store(3, x2);
    rows.store(4, y1);
    rows.store(5, y2);
  }
  [[gnu::always_inline]] void step(V v, V& low, V& high) {
    const V x = halfOf(v);
    const V p = ssub(add(mul(x, a), px), mul(py, a));
    px = x;
    py = p;
    const V q = allpass2(x, d, c, x1, x2, y1, y2);
    low = sadd(q, p);
    high = ssub(q, p);
  }
};

using Split2 = Split<int32x2_t, Rows2>;
using Split4 = Split<int32x4_t, Rows4>;

int32x2_t dup2(int32_t v) { return vdup_n_s32(v); }
int32x4_t dup4(int32_t lo, int32_t hi) { return vcombine_s32(vdup_n_s32(lo), vdup_n_s32(hi)); }

template <bool HighPass>
[[gnu::always_inline]] inline void run(Crossover& x, const OvrixBass& bass, const OvrixStereo& w,
                                       Frame* f, const SplitOutputs& out, int32_t n) {
  Split2 hp(dup2(x.hpAp1Coef), dup2(x.hpAp2CoefD), dup2(x.hpAp2CoefC), Rows2{x.hpState});
  Split2 low(dup2(w.lowAp1Coef), dup2(w.lowAp2CoefD), dup2(w.lowAp2CoefC),
             Rows2{x.lowSplitState});
  Split4 last(dup4(bass.splitAp1Coef, w.highAp1Coef), dup4(bass.splitAp2CoefD, w.highAp2CoefD),
              dup4(bass.splitAp2CoefC, w.highAp2CoefC),
              Rows4{x.bassSplitState, x.highSplitState});
  // the phase matches: allpass2Q31<false> on the upper band, allpass1Q31 on the lower
  const int32x2_t pd = dup2(bass.splitAp2CoefD), pc = dup2(bass.splitAp2CoefC);
  const int32x2_t pk = dup2(q31OfQ15(w.highAp1Coef16));
  int32_t (&b)[4][2] = x.bassPhaseState;
  int32x2_t bx1 = vld1_s32(b[0]), bx2 = vld1_s32(b[1]), by1 = vld1_s32(b[2]), by2 = vld1_s32(b[3]);
  int32x2_t hx = vld1_s32(x.highPhaseState[0]), hy = vld1_s32(x.highPhaseState[1]);

  for (int32_t i = 0; i < n; ++i) {
    int32x2_t v = vld1_s32(f[i].v);
    int32x2_t unused;
    if constexpr (HighPass) hp.step(v, unused, v);
    int32x2_t lower, upper;
    low.step(v, lower, upper);

    const int32x2_t u = allpass2(upper, pd, pc, bx1, bx2, by1, by2);

    const int32x2_t l = ssub(sadd(mul(lower, pk), hx), mul(hy, pk));
    hx = lower;
    hy = l;

    int32x4_t bandLow, bandHigh;
    last.step(vcombine_s32(l, u), bandLow, bandHigh);
    vst1_s32(f[i].v, vget_low_s32(bandLow));
    vst1_s32(out.bassHigh[i].v, vget_low_s32(bandHigh));
    vst1_s32(out.upperLow[i].v, vget_high_s32(bandLow));
    vst1_s32(out.upperHigh[i].v, vget_high_s32(bandHigh));
  }

  if constexpr (HighPass) hp.save();
  low.save();
  last.save();
  vst1_s32(b[0], bx1);
  vst1_s32(b[1], bx2);
  vst1_s32(b[2], by1);
  vst1_s32(b[3], by2);
  vst1_s32(x.highPhaseState[0], hx);
  vst1_s32(x.highPhaseState[1], hy);
}

void networkNeon(Crossover& x, const OvrixBass& bass, const OvrixStereo& w, Frame* f,
                 const SplitOutputs& out, int32_t n) {
  if (x.hpBypass == 0) {
    run<true>(x, bass, w, f, out, n);
  } else {
    run<false>(x, bass, w, f, out, n);
  }
}

}  // namespace

extern const SplitKernels kSplitNeon;
const SplitKernels kSplitNeon = {"neon", networkNeon};

}  // namespace ovrix
#endif

// The band-split network in NEON lanes, in two passes over the block so that
// each keeps its memories in registers: first the high-pass and the low split
// four lanes wide (the high-pass one frame ahead, both channels), then the
// phase matches and the last two splits (bass band and upper band, which do
// not depend on each other, four lanes wide). The lane operations are the
// scalar primitives exactly: the saturating doubling high multiply is
// floor(a b / 2^31) with only (-2^31)(-2^31) clamped, to the top, as
// mulQ31Top (and mulQ31OfHalf, which cannot clamp); doubling it with a
// saturating add is mulQ31Twice; the saturating adds and subtracts are satAdd
// and satSub. Every ARMv7 target of the library has NEON.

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

// The bands after the low split: the low band into f, the high band into upper.
// With the high-pass, its split (lanes 0, 1) runs one frame ahead of the low
// split (lanes 2, 3) in the same four lanes; the first and the last step of a
// block keep the memories of the lanes without a frame.
void highPassAndLowSplit(Crossover& x, const OvrixStereo& w, Frame* f, Frame* upper, int32_t n) {
  if (x.hpBypass != 0) {
    Split2 low(dup2(w.lowAp1Coef), dup2(w.lowAp2CoefD), dup2(w.lowAp2CoefC),
               Rows2{x.lowSplitState});
#pragma GCC unroll 2
    for (int32_t i = 0; i < n; ++i) {
      int32x2_t lower, high;
      low.step(vld1_s32(f[i].v), lower, high);
      vst1_s32(f[i].v, lower);
      vst1_s32(upper[i].v, high);
    }
    low.save();
    return;
  }
  Split4 both(dup4(x.hpAp1Coef, w.lowAp1Coef), dup4(x.hpAp2CoefD, w.lowAp2CoefD),
              dup4(x.hpAp2CoefC, w.lowAp2CoefC), Rows4{x.hpState, x.lowSplitState});
  // the lanes of the first and of the last step that have a frame
  const uint32x4_t first = vcombine_u32(vdup_n_u32(~0u), vdup_n_u32(0));
  const uint32x4_t last = vmvnq_u32(first);
  int32x2_t passed = vdup_n_s32(0);  // the high-pass output of the step before
  const auto step = [&](int32_t t, int32x2_t in) {
    int32x4_t lows, highs;
    both.step(vcombine_s32(in, passed), lows, highs);
    passed = vget_low_s32(highs);
    if (t > 0) {
      vst1_s32(f[t - 1].v, vget_high_s32(lows));
      vst1_s32(upper[t - 1].v, vget_high_s32(highs));
    }
  };
  const auto edge = [&](int32_t t, int32x2_t in, uint32x4_t k) {
    const Split4 kept = both;
    step(t, in);
    both.px = vbslq_s32(k, both.px, kept.px);
    both.py = vbslq_s32(k, both.py, kept.py);
    both.x1 = vbslq_s32(k, both.x1, kept.x1);
    both.x2 = vbslq_s32(k, both.x2, kept.x2);
    both.y1 = vbslq_s32(k, both.y1, kept.y1);
    both.y2 = vbslq_s32(k, both.y2, kept.y2);
  };
  edge(0, vld1_s32(f[0].v), first);
#pragma GCC unroll 2
  for (int32_t t = 1; t < n; ++t) step(t, vld1_s32(f[t].v));
  edge(n, vdup_n_s32(0), last);
  both.save();
}

void networkNeon(Crossover& x, const OvrixBass& bass, const OvrixStereo& w, Frame* f,
                 const SplitOutputs& out, int32_t n) {
  if (n <= 0) return;
  // the upper band waits in upperLow, which the high split's low band replaces
  highPassAndLowSplit(x, w, f, out.upperLow, n);

  Split4 last(dup4(bass.splitAp1Coef, w.highAp1Coef), dup4(bass.splitAp2CoefD, w.highAp2CoefD),
              dup4(bass.splitAp2CoefC, w.highAp2CoefC),
              Rows4{x.bassSplitState, x.highSplitState});
  // the phase matches: allpass2Q31<false> on the upper band with the bass
  // split's coefficients (lanes 0, 1 of the last splits), allpass1Q31 on the lower
  const int32x2_t pk = dup2(q31OfQ15(w.highAp1Coef16));
  int32_t (&b)[4][2] = x.bassPhaseState;
  int32x2_t bx1 = vld1_s32(b[0]), bx2 = vld1_s32(b[1]), by1 = vld1_s32(b[2]), by2 = vld1_s32(b[3]);
  int32x2_t hx = vld1_s32(x.highPhaseState[0]), hy = vld1_s32(x.highPhaseState[1]);

  Frame* const bassHigh = out.bassHigh;
  Frame* const upperLow = out.upperLow;
  Frame* const upperHigh = out.upperHigh;
#pragma GCC unroll 2
  for (int32_t i = 0; i < n; ++i) {
    const int32x2_t lower = vld1_s32(f[i].v);
    const int32x2_t u =
        allpass2(vld1_s32(upperLow[i].v), vget_low_s32(last.d), vget_low_s32(last.c), bx1, bx2,
                 by1, by2);
    const int32x2_t l = ssub(sadd(mul(lower, pk), hx), mul(hy, pk));
    hx = lower;
    hy = l;

    int32x4_t bandLow, bandHigh;
    last.step(vcombine_s32(l, u), bandLow, bandHigh);
    vst1_s32(f[i].v, vget_low_s32(bandLow));
    vst1_s32(bassHigh[i].v, vget_low_s32(bandHigh));
    vst1_s32(upperLow[i].v, vget_high_s32(bandLow));
    vst1_s32(upperHigh[i].v, vget_high_s32(bandHigh));
  }

  last.save();
  vst1_s32(b[0], bx1);
  vst1_s32(b[1], bx2);
  vst1_s32(b[2], by1);
  vst1_s32(b[3], by2);
  vst1_s32(x.highPhaseState[0], hx);
  vst1_s32(x.highPhaseState[1], hy);
}

}  // namespace

extern const SplitKernels kSplitNeon;
const SplitKernels kSplitNeon = {"neon", networkNeon};

}  // namespace ovrix
#endif

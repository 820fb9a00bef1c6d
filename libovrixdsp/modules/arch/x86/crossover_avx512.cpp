// The band-split network in AVX-512 lanes, every word sign-extended into a
// 64-bit lane: the products are exact (signed 32 x 32 -> 64), and a saturating
// sum is the plain 64-bit sum clamped to the 32-bit range, so every lane step
// is the scalar primitive exactly.
//
// The stages run as a wavefront, stage s on frame i - s, so that one step
// holds every allpass of the low split, the phase matches, the bass split and
// the high split for both channels: eight second-order allpasses in one vector
// and the eight first-order ones beside them, lane for lane:
//   lanes 0, 1  low split          (left, right)
//   lanes 2, 3  phase matches      (second order on the upper band, first order on the lower)
//   lanes 4, 5  bass split
//   lanes 6, 7  high split
// The high-pass, where it runs, is one step ahead in two-lane vectors.
// The forms with a precondition (a halved operand) skip clamps their operands
// cannot reach; the lanes clamp alike, which gives the same words. A block
// whose words all stay below 2^28 in magnitude runs without any clamp, as no
// partial sum can then reach the 32-bit limits; a block that meets a larger
// word runs again from its start with every clamp.
// Compiled for every x86-64; run only where the processor has AVX-512 F, VL, BW and DQ.

#if defined(__x86_64__)
#include <algorithm>

#include "modules/arch/x86/avx512.h"
#include "modules/crossover_kernel.h"

namespace ovrix {
namespace {

using V8 = __m512i;
using V2 = __m128i;
// lane vectors by lane count (vector types themselves make poor template arguments)
template <int Lanes>
struct VecOf;
template <>
struct VecOf<8> {
  using type = V8;
};
template <>
struct VecOf<2> {
  using type = V2;
};

template <class V>
[[OVRIX_AVX512_INLINE]] inline V splat(int64_t v);
template <>
[[OVRIX_AVX512_INLINE]] inline V8 splat<V8>(int64_t v) {
  return _mm512_set1_epi64(v);
}
template <>
[[OVRIX_AVX512_INLINE]] inline V2 splat<V2>(int64_t v) {
  return _mm_set1_epi64x(v);
}

[[OVRIX_AVX512_INLINE]] inline V8 add(V8 a, V8 b) { return _mm512_add_epi64(a, b); }
[[OVRIX_AVX512_INLINE]] inline V2 add(V2 a, V2 b) { return _mm_add_epi64(a, b); }
[[OVRIX_AVX512_INLINE]] inline V8 sub(V8 a, V8 b) { return _mm512_sub_epi64(a, b); }
[[OVRIX_AVX512_INLINE]] inline V2 sub(V2 a, V2 b) { return _mm_sub_epi64(a, b); }
[[OVRIX_AVX512_INLINE]] inline V8 min(V8 a, V8 b) { return _mm512_min_epi64(a, b); }
[[OVRIX_AVX512_INLINE]] inline V2 min(V2 a, V2 b) { return _mm_min_epi64(a, b); }
[[OVRIX_AVX512_INLINE]] inline V8 max(V8 a, V8 b) { return _mm512_max_epi64(a, b); }
[[OVRIX_AVX512_INLINE]] inline V2 max(V2 a, V2 b) { return _mm_max_epi64(a, b); }
// the exact product of the low words (sign-extended lanes: the words themselves)
[[OVRIX_AVX512_INLINE]] inline V8 mul(V8 a, V8 b) { return _mm512_mul_epi32(a, b); }
[[OVRIX_AVX512_INLINE]] inline V2 mul(V2 a, V2 b) { return _mm_mul_epi32(a, b); }
template <int N>
[[OVRIX_AVX512_INLINE]] inline V8 sra(V8 a) {
  return _mm512_srai_epi64(a, N);
}
template <int N>
[[OVRIX_AVX512_INLINE]] inline V2 sra(V2 a) {
  return _mm_srai_epi64(a, N);
}
[[OVRIX_AVX512_INLINE]] inline V8 keepWhere(V8 old, __mmask8 k, V8 v) {
  return _mm512_mask_mov_epi64(old, k, v);
}

// Every step comes in two forms: Exact clamps as the scalar primitives do; the
// other leaves the 64-bit lanes unclamped, which gives the same words while
// every operand is below kSmall in magnitude (see Network::run).

// v clamped to the 32-bit range: with the plain sum, satAdd and satSub
template <bool Exact, class V>
[[OVRIX_AVX512_INLINE]] inline V sat(V v) {
  if constexpr (Exact) return min(max(v, splat<V>(kMin)), splat<V>(kMax));
  return v;
}
// mulQ31Top: floor(a b / 2^31), clamped at the top
template <bool Exact, class V>
[[OVRIX_AVX512_INLINE]] inline V mulTop(V a, V b) {
  const V q = sra<31>(mul(a, b));
  if constexpr (Exact) return min(q, splat<V>(kMax));
  return q;
}
// mulQ31Twice: 2 floor(a b / 2^31), clamped
template <bool Exact, class V>
[[OVRIX_AVX512_INLINE]] inline V mulTwice(V a, V b) {
  const V q = sra<31>(mul(a, b));
  return sat<Exact>(add(q, q));
}

// The memory words of one lane vector: each lane's word lives in a (left,
// right) row of a record; lanes 2j and 2j + 1 are row j.
template <int Rows>
struct LaneRows {
  int32_t* row[Rows];
};

template <class V>
[[OVRIX_AVX512_INLINE]] inline V lanesOf(const LaneRows<1>& r) {
  return _mm_cvtepi32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.row[0])));
}
template <class V>
[[OVRIX_AVX512_INLINE]] inline V lanesOf(const LaneRows<4>& r) {
  alignas(32) int32_t w[8];
  for (int j = 0; j < 4; ++j) {
    w[2 * j] = r.row[j][0];
    w[2 * j + 1] = r.row[j][1];
  }
  return _mm512_cvtepi32_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(w)));
}
[[OVRIX_AVX512_INLINE]] inline void storeLanes(const LaneRows<1>& r, V2 v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(r.row[0]), _mm_cvtepi64_epi32(v));
}
[[OVRIX_AVX512_INLINE]] inline void storeLanes(const LaneRows<4>& r, V8 v) {
  alignas(32) int32_t w[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(w), _mm512_cvtepi64_epi32(v));
  for (int j = 0; j < 4; ++j) {
    r.row[j][0] = w[2 * j];
    r.row[j][1] = w[2 * j + 1];
  }
}

// Second-order allpasses, one per lane (allpass2Q31 in either form).
template <int Lanes>
struct Second {
  using V = typename VecOf<Lanes>::type;
  static constexpr int Rows = Lanes / 2;
  V c, d, x1, x2, y1, y2;
  LaneRows<Rows> rx1, rx2, ry1, ry2;
  [[OVRIX_AVX512_INLINE]] void load() {
    x1 = lanesOf<V>(rx1);
    x2 = lanesOf<V>(rx2);
    y1 = lanesOf<V>(ry1);
    y2 = lanesOf<V>(ry2);
  }
  [[OVRIX_AVX512_INLINE]] void save() const {
    storeLanes(rx1, x1);
    storeLanes(rx2, x2);
    storeLanes(ry1, y1);
    storeLanes(ry2, y2);
  }
  template <bool Exact>
  [[OVRIX_AVX512_INLINE]] V out(V x) const {
    V y = sat<Exact>(add(mulTop<Exact>(x, c), mulTwice<Exact>(x1, d)));
    y = sat<Exact>(add(y, x2));
    y = sat<Exact>(sub(y, mulTwice<Exact>(y1, d)));
    return sat<Exact>(sub(y, mulTop<Exact>(y2, c)));
  }
  [[OVRIX_AVX512_INLINE]] void keep(V x, V y) {
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
  }
  [[OVRIX_AVX512_INLINE]] void keep(V x, V y, __mmask8 k) {
    x2 = keepWhere(x2, k, x1);
    x1 = keepWhere(x1, k, x);
    y2 = keepWhere(y2, k, y1);
    y1 = keepWhere(y1, k, y);
  }
};

// First-order allpasses, one per lane (allpass1Q31 and its form on halved words).
template <int Lanes>
struct First {
  using V = typename VecOf<Lanes>::type;
  static constexpr int Rows = Lanes / 2;
  V a, x1, y1;
  LaneRows<Rows> rx1, ry1;
  [[OVRIX_AVX512_INLINE]] void load() {
    x1 = lanesOf<V>(rx1);
    y1 = lanesOf<V>(ry1);
  }
  [[OVRIX_AVX512_INLINE]] void save() const {
    storeLanes(rx1, x1);
    storeLanes(ry1, y1);
  }
  template <bool Exact>
  [[OVRIX_AVX512_INLINE]] V out(V x) const {
    return sat<Exact>(sub(sat<Exact>(add(mulTop<Exact>(x, a), x1)), mulTop<Exact>(y1, a)));
  }
  [[OVRIX_AVX512_INLINE]] void keep(V x, V y) {
    x1 = x;
    y1 = y;
  }
  [[OVRIX_AVX512_INLINE]] void keep(V x, V y, __mmask8 k) {
    x1 = keepWhere(x1, k, x);
    y1 = keepWhere(y1, k, y);
  }
};

[[OVRIX_AVX512_INLINE]] inline V8 coefs(int32_t l, int32_t p, int32_t b, int32_t h) {
  return _mm512_set_epi64(h, h, b, b, p, p, l, l);
}

// Lane pairs: the low split, the phase matches, the last two splits.
constexpr __mmask8 kLowLanes = 0x03, kPhaseLanes = 0x0c, kLastLanes = 0xf0, kNotPhase = 0xf3;

// Operands below this in magnitude keep every partial sum of an allpass
// (at most 7 operands' worth) and every half-sum of a split inside the 32-bit
// range: then no clamp of the scalar form can act.
constexpr int64_t kSmall = int64_t{1} << 28;

// Folds the lanes of a and b into the magnitude record m: a lane stays below
// 2 kSmall there while every value offered in it lay in [-kSmall, kSmall).
[[OVRIX_AVX512_INLINE]] inline V8 record(V8 m, __mmask8 k, V8 a, V8 b) {
  const V8 off = splat<V8>(kSmall);
  return _mm512_mask_ternarylogic_epi64(m, k, add(a, off), add(b, off), 0xfe);
}
[[OVRIX_AVX512_INLINE]] inline V2 record(V2 m, V2 a, V2 b) {
  const V2 off = splat<V2>(kSmall);
  return _mm_ternarylogic_epi64(m, add(a, off), add(b, off), 0xfe);
}

template <bool HighPass, bool Exact>
struct Network {
  // Steps between a frame entering the low split and leaving the last splits,
  // counted from the frame's first step.
  static constexpr int32_t kLowStep = HighPass ? 1 : 0;
  static constexpr int32_t kLastStep = kLowStep + 2;

  Second<8> q;
  First<8> p;
  Second<2> hq;
  First<2> hp;
  // the inputs of the next step; lanes 0 and 1 take the next frame's word
  V8 x2 = _mm512_setzero_si512(), x1 = _mm512_setzero_si512();
  V2 next = _mm_setzero_si128();  // halved word for the low split's next step
  // magnitudes seen (unclamped form only)
  V8 seen = _mm512_setzero_si512();
  V2 seenHp = _mm_setzero_si128();
  Frame* f;
  Frame* bassHigh;
  Frame* upperLow;
  Frame* upperHigh;
  int32_t n;

  [[OVRIX_AVX512_INLINE]] Network(Crossover& x, const OvrixBass& bass, const OvrixStereo& w,
                                  Frame* frames, const SplitOutputs& o, int32_t count)
      : f(frames), bassHigh(o.bassHigh), upperLow(o.upperLow), upperHigh(o.upperHigh), n(count) {
    auto& ls = x.lowSplitState;
    auto& bs = x.bassSplitState;
    auto& hs = x.highSplitState;
    auto& ph = x.bassPhaseState;
    auto& pl = x.highPhaseState;
    q.c = coefs(w.lowAp2CoefC, bass.splitAp2CoefC, bass.splitAp2CoefC, w.highAp2CoefC);
    q.d = coefs(w.lowAp2CoefD, bass.splitAp2CoefD, bass.splitAp2CoefD, w.highAp2CoefD);
    q.rx1 = {{ls[2], ph[0], bs[2], hs[2]}};
    q.rx2 = {{ls[3], ph[1], bs[3], hs[3]}};
    q.ry1 = {{ls[4], ph[2], bs[4], hs[4]}};
    q.ry2 = {{ls[5], ph[3], bs[5], hs[5]}};
    q.load();
    p.a = coefs(w.lowAp1Coef, q31OfQ15(w.highAp1Coef16), bass.splitAp1Coef, w.highAp1Coef);
    p.rx1 = {{ls[0], pl[0], bs[0], hs[0]}};
    p.ry1 = {{ls[1], pl[1], bs[1], hs[1]}};
    p.load();
    if constexpr (!Exact) {
      seen = record(seen, 0xff, q.x1, q.x2);
      seen = record(seen, 0xff, q.y1, q.y2);
      seen = record(seen, 0xff, p.x1, p.y1);
    }
    if constexpr (HighPass) {
      hq.c = splat<V2>(x.hpAp2CoefC);
      hq.d = splat<V2>(x.hpAp2CoefD);
      hq.rx1 = {{x.hpState[2]}};
      hq.rx2 = {{x.hpState[3]}};
      hq.ry1 = {{x.hpState[4]}};
      hq.ry2 = {{x.hpState[5]}};
      hq.load();
      hp.a = splat<V2>(x.hpAp1Coef);
      hp.rx1 = {{x.hpState[0]}};
      hp.ry1 = {{x.hpState[1]}};
      hp.load();
      if constexpr (!Exact) {
        seenHp = record(seenHp, hq.x1, hq.x2);
        seenHp = record(seenHp, hq.y1, hq.y2);
        seenHp = record(seenHp, hp.x1, hp.y1);
      }
    }
  }

  [[OVRIX_AVX512_INLINE]] void save() const {
    q.save();
    p.save();
    if constexpr (HighPass) {
      hq.save();
      hp.save();
    }
  }

  // whether every value the unclamped form met lay below kSmall
  [[OVRIX_AVX512_INLINE]] bool allSmall() const {
    const V8 big = splat<V8>(~(2 * kSmall - 1));
    return _mm512_test_epi64_mask(seen, big) == 0 &&
           _mm_test_epi64_mask(seenHp, _mm512_castsi512_si128(big)) == 0;
  }

  // the halved frame t (t < n)
  [[OVRIX_AVX512_INLINE]] V2 halvedFrame(int32_t t) const {
    return sra<1>(_mm_cvtepi32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f[t].v))));
  }

  // One step: the high-pass on frame t, the low split on frame t - kLowStep and
  // so on. Masked steps (the first and last of a block) leave the memories of
  // the stages without a frame as they are.
  template <bool Masked>
  [[OVRIX_AVX512_INLINE]] void step(int32_t t) {
    const auto active = [this](int32_t i) { return i >= 0 && i < n; };
    __mmask8 k = 0xff;
    if constexpr (Masked) {
      k = static_cast<__mmask8>((active(t - kLowStep) ? kLowLanes : 0) |
                                (active(t - kLowStep - 1) ? kPhaseLanes : 0) |
                                (active(t - kLastStep) ? kLastLanes : 0));
    }
    V2 in = next;
    if constexpr (HighPass) {
      if (!Masked || t < n) {
        const V2 v = halvedFrame(t);
        const V2 yq = hq.template out<Exact>(v), yp = hp.template out<Exact>(v);
        hq.keep(v, yq);
        hp.keep(v, yp);
        if constexpr (!Exact) {
          seenHp = record(seenHp, v, yq);
          seenHp = record(seenHp, yp, yp);
        }
        next = sra<1>(sat<Exact>(sub(yq, yp)));
      }
    } else {
      in = !Masked || t < n ? halvedFrame(t) : _mm_setzero_si128();
    }
    const V8 wide = _mm512_zextsi128_si512(in);
    const V8 u2 = _mm512_mask_blend_epi64(kLowLanes, x2, wide);
    const V8 u1 = _mm512_mask_blend_epi64(kLowLanes, x1, wide);
    const V8 yq = q.template out<Exact>(u2), yp = p.template out<Exact>(u1);
    if constexpr (Masked) {
      q.keep(u2, yq, k);
      p.keep(u1, yp, k);
    } else {
      q.keep(u2, yq);
      p.keep(u1, yp);
    }
    if constexpr (!Exact) {
      // the outputs of these allpasses are the later ones' inputs: the
      // inputs and outputs of every step cover every operand
      seen = record(seen, k, u2, u1);
      seen = record(seen, k, yq, yp);
    }
    // Half-sums and half-differences of the splits; in the phase lanes the
    // allpass outputs themselves, halved for the last splits: the half-sum
    // vector carries the upper band there, the half-difference the lower.
    const V8 sum = sat<Exact>(_mm512_mask_add_epi64(sra<1>(yq), kNotPhase, yq, yp));
    const V8 dif = sat<Exact>(_mm512_mask_sub_epi64(sra<1>(yp), kNotPhase, yq, yp));
    // low split: low band into the lower phase match, high band into the upper;
    // phase matches: lower band into the bass split, upper into the high split
    x2 = _mm512_permutex2var_epi64(dif, _mm512_set_epi64(11, 10, 3, 2, 1, 0, 0, 0), sum);
    x1 = _mm512_permutex2var_epi64(sum, _mm512_set_epi64(3, 2, 11, 10, 1, 0, 0, 0), dif);
    const int32_t j = t - kLastStep;
    if (!Masked || active(j)) {
      // [sum 4, sum 5, dif 4, dif 5, sum 6, sum 7, dif 6, dif 7] as words
      const __m256i o = _mm512_cvtepi64_epi32(
          _mm512_permutex2var_epi64(sum, _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4), dif));
      const __m128i lo = _mm256_castsi256_si128(o), hi = _mm256_extracti128_si256(o, 1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(f[j].v), lo);
      _mm_storeh_pd(reinterpret_cast<double*>(bassHigh[j].v), _mm_castsi128_pd(lo));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(upperLow[j].v), hi);
      _mm_storeh_pd(reinterpret_cast<double*>(upperHigh[j].v), _mm_castsi128_pd(hi));
    }
  }

  // Runs the block; the unclamped form keeps its memories only where it met
  // small words alone and reports whether it did.
  [[OVRIX_AVX512_INLINE]] bool run() {
    const int32_t steps = n + kLastStep;
    int32_t t = 0;
    for (; t < std::min(kLastStep, steps); ++t) step<true>(t);
    for (; t < n; ++t) step<false>(t);
    for (; t < steps; ++t) step<true>(t);
    if (!Exact && !allSmall()) return false;
    save();
    return true;
  }
};

// Every block first runs unclamped on a copy of its input; where it met a
// word of kSmall or more, the input comes back and the exact form runs.
template <bool HighPass>
[[OVRIX_AVX512]] void runBlock(Crossover& x, const OvrixBass& bass, const OvrixStereo& w, Frame* f,
                               const SplitOutputs& out, int32_t n) {
  Frame input[kBlockFrames];
  std::copy(f, f + n, input);
  if (Network<HighPass, false>(x, bass, w, f, out, n).run()) return;
  std::copy(input, input + n, f);
  Network<HighPass, true>(x, bass, w, f, out, n).run();
}

[[OVRIX_AVX512]] void networkAvx512(Crossover& x, const OvrixBass& bass, const OvrixStereo& w,
                                    Frame* f, const SplitOutputs& out, int32_t n) {
  for (int32_t at = 0; at < n; at += kBlockFrames) {
    const int32_t m = std::min(n - at, kBlockFrames);
    const SplitOutputs o{out.bassHigh + at, out.upperLow + at, out.upperHigh + at};
    if (x.hpBypass == 0) {
      runBlock<true>(x, bass, w, f + at, o, m);
    } else {
      runBlock<false>(x, bass, w, f + at, o, m);
    }
  }
}

}  // namespace

extern const SplitKernels kSplitAvx512;
const SplitKernels kSplitAvx512 = {"avx512", networkAvx512};

}  // namespace ovrix
#endif

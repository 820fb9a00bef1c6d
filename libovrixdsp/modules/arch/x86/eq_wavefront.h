#pragma once
// The stereo equaliser cascade as a wavefront across vector lanes, shared by
// the AVX2 and the AVX-512 forms. The includer defines OVRIX_EQ_TARGET (the
// function attributes of its instruction set) and a lane type Ops with 64-bit
// lanes (see eq_avx2.cpp); each includer gets its own copy.
//
// The N sections split into Q segments of S consecutive sections; lanes 2q
// and 2q + 1 carry the left and right channel of segment q, which runs on
// frame t - q while segment 0 takes frame t. One step runs section qS + j of
// every segment at once; a segment's input is the output its predecessor
// produced one iteration earlier. The last segment may have idle steps (zero
// coefficients) at its end, and lanes beyond 2Q idle throughout.
//
// The sums are the plain ones of the portable form: exact while every word is
// below 2^28 in magnitude (eq_cascade.h). The block is checked before it
// starts; every sum is checked before its iteration counts. When one is too
// large the iteration is dropped, the frames in flight are finished with the
// checked sequence in frame order, and the rest of the block takes the
// per-frame form, so output and memories are those of the frame-by-frame order.
//
// The mono cascade (MonoWavefront) runs the same way with one lane per
// segment. Its arithmetic wraps and clamps the same in every lane, so it
// needs no checks: the high words of the five 64-bit products summed modulo
// 2^32 in 32-bit lanes (no carry crosses into the next word), then the
// saturating shift by 2 with -2^31 moved up by one (Ops::shlSym2).

#include <stdint.h>

#include "modules/eq.h"
#include "modules/eq_cascade.h"
#include "modules/sections.h"

namespace ovrix {
namespace {

// The lanes of both wavefronts: C words per segment (two channels, or one),
// segment q's at lanes Cq..Cq + C - 1; S steps, the last segment running R
// sections and idle (zero coefficients) after them.
template <class Ops, int N, int Q, int C>
struct Segments {
  using V = typename Ops::V;
  using Mask = typename Ops::Mask;
  static constexpr int kLanes = Ops::kLanes;
  static constexpr int S = (N + Q - 1) / Q;  // steps: sections per segment
  static constexpr int R = N - (Q - 1) * S;  // sections of the last segment
  static_assert(R >= 1 && R <= S && C * Q <= kLanes);
  // shorter blocks cost more to set up than they gain
  static constexpr int32_t kShortBlock = 8;

  // c[j][i]: coefficient i (b0s, b1s, b2s, na1, na2) of each lane's section at step j
  alignas(64) int64_t c[S][5][kLanes];
  // h[j]: the lags (1, 2) of the input history of step j, h[j + 1] its output history
  V h[S + 1][2];

  // word(k, lag, ch): the memory word of lag 1 or 2 of the input history of
  // section k (k = N: the last section's output history); coef(k, i, ch)
  template <class Word, class Coef>
  [[OVRIX_EQ_TARGET]] inline void load(Word word, Coef coef) {
    alignas(64) int64_t w[S + 1][2][kLanes] = {};
    for (int q = 0; q < Q; ++q)
      for (int j = 0; j <= S && q * S + j <= N; ++j)
        for (int lag = 0; lag < 2; ++lag)
          for (int ch = 0; ch < C; ++ch) w[j][lag][C * q + ch] = word(q * S + j, lag, ch);
    for (int j = 0; j <= S; ++j) {
      h[j][0] = Ops::load(w[j][0]);
      h[j][1] = Ops::load(w[j][1]);
    }
    __builtin_memset(c, 0, sizeof c);
    for (int q = 0; q < Q; ++q)
      for (int j = 0; j < S && q * S + j < N; ++j)
        for (int i = 0; i < 5; ++i)
          for (int ch = 0; ch < C; ++ch) c[j][i][C * q + ch] = coef(q * S + j, i, ch);
  }

  // set(k, lag, ch, word) for every memory word; a segment's input history is
  // the output history of the one before, which the latter writes.
  template <class Set>
  [[OVRIX_EQ_TARGET]] inline void store(Set set) const {
    for (int j = 0; j <= S; ++j) {
      for (int lag = 0; lag < 2; ++lag) {
        alignas(64) int64_t w[kLanes];
        Ops::store(w, h[j][lag]);
        for (int q = 0; q < Q; ++q) {
          const int k = q * S + j;
          if ((j == 0 && q > 0) || k > N) continue;
          for (int ch = 0; ch < C; ++ch) set(k, lag, ch, static_cast<int32_t>(w[C * q + ch]));
        }
      }
    }
  }

  // The sum of step j on input x, the 64-bit products added with add (the
  // plain stereo sum) or add32 (the mono high words modulo 2^32).
  template <bool Wrap>
  [[OVRIX_EQ_TARGET, gnu::always_inline]] static inline V plus(V a, V b) {
    if constexpr (Wrap)
      return Ops::add32(a, b);
    else
      return Ops::add(a, b);
  }
  template <bool Wrap>
  [[OVRIX_EQ_TARGET, gnu::always_inline]] inline V sum(int j, V x) const {
    const V mem = plus<Wrap>(
        plus<Wrap>(Ops::mul(h[j][0], Ops::load(c[j][1])), Ops::mul(h[j][1], Ops::load(c[j][2]))),
        plus<Wrap>(Ops::mul(h[j + 1][0], Ops::load(c[j][3])),
                   Ops::mul(h[j + 1][1], Ops::load(c[j][4]))));
    return plus<Wrap>(mem, Ops::mul(x, Ops::load(c[j][0])));
  }

  // the new lags, where Edge only in the lanes of valid segments
  template <bool Edge>
  [[OVRIX_EQ_TARGET, gnu::always_inline]] inline void commit(const V (&nh)[S + 1][2], Mask valid) {
#pragma GCC unroll 10
    for (int j = 0; j <= S; ++j) {
      h[j][0] = Edge ? Ops::select(valid, nh[j][0], h[j][0]) : nh[j][0];
      h[j][1] = Edge ? Ops::select(valid, nh[j][1], h[j][1]) : nh[j][1];
    }
  }

  // the lanes of the segments that have a frame in iteration t of n frames
  [[OVRIX_EQ_TARGET, gnu::always_inline]] static inline Mask running(int32_t n, int32_t t) {
    unsigned bits = 0;
    for (int q = 0; q < Q; ++q)
      if (t - q >= 0 && t - q < n) bits |= ((1u << C) - 1) << (C * q);
    return Ops::lanes(bits);
  }
};

template <class Ops, int N, int Q>
struct Wavefront : Segments<Ops, N, Q, 2> {
  using B = Segments<Ops, N, Q, 2>;
  using typename B::V;
  using typename B::Mask;
  using B::S;
  using B::R;
  using B::h;
  using B::kLanes;

  [[OVRIX_EQ_TARGET]] inline void load(const OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) {
    B::load([state](int k, int lag, int ch) {
              const OvrixEqPair& p = state[2 * k + lag];
              return ch ? p.right : p.left;
            },
            [coefs](int k, int i, int ch) {
              const OvrixEqStereoCoefs& r = coefs[k];
              const int32_t w[5] = {r.b0s, r.b1s[ch], r.b2s[ch], r.na1[ch], r.na2[ch]};
              return w[i];
            });
  }

  [[OVRIX_EQ_TARGET]] inline void store(OvrixEqPair* state) const {
    B::store([state](int k, int lag, int ch, int32_t w) {
      (ch ? state[2 * k + lag].right : state[2 * k + lag].left) = w;
    });
  }

  // Iteration t: segment q on frame t - q. Edge iterations (the first Q - 1
  // and the last Q - 1 of a block) leave the lanes of segments without a
  // frame as they were. False, with nothing changed, when a sum is too large.
  template <bool Edge>
  [[OVRIX_EQ_TARGET, gnu::always_inline]] inline bool iterate(Frame* f, int32_t n, int32_t t) {
    const Mask valid = Edge ? B::running(n, t) : Ops::allLanes();
    V x = Edge && t >= n ? Ops::inputZero(h[S][0]) : Ops::input(f[t].v, h[S][0]);
    V nh[S + 1][2];
    V flags = Ops::zero();
    const V bias = Ops::set1(int64_t{1} << 58);
    V out = x;
#pragma GCC unroll 10
    for (int j = 0; j < S; ++j) {
      const V sum = B::template sum<false>(j, x);
      flags = Ops::bor(flags, Ops::add(sum, bias));
      nh[j][0] = x;
      nh[j][1] = h[j][0];
      x = Ops::srl30(sum);  // the low word of each lane is the output
      if (j == R - 1) out = x;
    }
    nh[S][0] = x;
    nh[S][1] = h[S][0];
    // a sum in [-2^58, 2^58) gives an output below 2^28 in magnitude
    const V outside = Ops::set1(-(int64_t{1} << 59));
    if (__builtin_expect(Ops::anyOutside(flags, outside, valid), 0)) return false;
    B::template commit<Edge>(nh, valid);
    const int32_t done = t - (Q - 1);
    if (!Edge || (done >= 0 && done < n)) Ops::template output<Q - 1>(f[done].v, out);
    return true;
  }

  // Iteration t was dropped: finishes the frames in flight in frame order with
  // the checked sequence (segment q has run frames up to t - 1 - q), writes the
  // memories back, then the frames from t on through the per-frame form.
  [[OVRIX_EQ_TARGET]] void drain(Frame* f, int32_t n, int32_t t, OvrixEqPair* state,
                                 const OvrixEqStereoCoefs* coefs,
                                 void (*perFrame)(Frame*, int32_t, OvrixEqPair*,
                                                  const OvrixEqStereoCoefs*)) const {
    store(state);
    alignas(64) int64_t in1[kLanes];
    alignas(64) int64_t in2[kLanes];
    Ops::store(in1, h[0][0]);
    Ops::store(in2, h[0][1]);
    for (int32_t fr = t - Q + 1 > 0 ? t - Q + 1 : 0; fr < t && fr < n; ++fr) {
      const int q = t - fr;
      const int k0 = q * S;
      const OvrixEqPair x1{static_cast<int32_t>(in1[2 * q]), static_cast<int32_t>(in1[2 * q + 1])};
      const OvrixEqPair x2{static_cast<int32_t>(in2[2 * q]), static_cast<int32_t>(in2[2 * q + 1])};
      eqCascadeChecked(k0, N, f[fr].v, state[2 * k0], x1, x2, state, coefs);
    }
    if (t < n) perFrame(f + t, n - t, state, coefs);
  }

  [[OVRIX_EQ_TARGET]] void run(Frame* f, int32_t n, OvrixEqPair* state,
                               const OvrixEqStereoCoefs* coefs,
                               void (*perFrame)(Frame*, int32_t, OvrixEqPair*,
                                                const OvrixEqStereoCoefs*)) {
    // every input word and memory word of the block small (see edge)
    uint32_t any = 0;
    for (int32_t i = 0; i < n; ++i) any |= edge(f[i].v[0]) | edge(f[i].v[1]);
    for (int i = 0; i < 2 + 2 * N; ++i) any |= edge(state[i].left) | edge(state[i].right);
    if (__builtin_expect(any >= kSmallLimit, 0) || n < B::kShortBlock)
      return perFrame(f, n, state, coefs);
    load(state, coefs);
    int32_t t = 0;
    for (; t < Q - 1; ++t)
      if (!iterate<true>(f, n, t)) return drain(f, n, t, state, coefs, perFrame);
    for (; t < n; ++t)
      if (!iterate<false>(f, n, t)) return drain(f, n, t, state, coefs, perFrame);
    for (; t < n + Q - 1; ++t)
      if (!iterate<true>(f, n, t)) return drain(f, n, t, state, coefs, perFrame);
    store(state);
  }
};


template <class Ops, int N, int Q>
struct MonoWavefront : Segments<Ops, N, Q, 1> {
  using B = Segments<Ops, N, Q, 1>;
  using typename B::V;
  using B::S;
  using B::R;
  using B::h;

  // the memory words 2k + lag of section k's input history
  [[OVRIX_EQ_TARGET]] inline void load(const int32_t (*coefs)[5], const int32_t* m) {
    B::load([m](int k, int lag, int) { return m[2 * k + lag]; },
            [coefs](int k, int i, int) { return coefs[k][i]; });
  }

  [[OVRIX_EQ_TARGET]] inline void store(int32_t* m) const {
    B::store([m](int k, int lag, int, int32_t w) { m[2 * k + lag] = w; });
  }

  template <bool Edge>
  [[OVRIX_EQ_TARGET, gnu::always_inline]] inline void iterate(int32_t* u, int32_t n, int32_t t) {
    V x = Edge && t >= n ? Ops::shiftInZero(h[S][0]) : Ops::shiftIn(u + t, h[S][0]);
    V nh[S + 1][2];
    V out = x;
#pragma GCC unroll 10
    for (int j = 0; j < S; ++j) {
      const V sum = B::template sum<true>(j, x);
      nh[j][0] = x;
      nh[j][1] = h[j][0];
      x = Ops::shlSym2(sum);
      if (j == R - 1) out = x;
    }
    nh[S][0] = x;
    nh[S][1] = h[S][0];
    B::template commit<Edge>(nh, Edge ? B::running(n, t) : Ops::allLanes());
    const int32_t done = t - (Q - 1);
    if (!Edge || (done >= 0 && done < n)) u[done] = Ops::template word<Q - 1>(out);
  }

  [[OVRIX_EQ_TARGET]] void run(int32_t* u, int32_t n, const int32_t (*coefs)[5], int32_t* m,
                               void (*perFrame)(int32_t*, int32_t, const int32_t (*)[5], int32_t*)) {
    if (n < B::kShortBlock) return perFrame(u, n, coefs, m);
    load(coefs, m);
    int32_t t = 0;
    for (; t < Q - 1; ++t) iterate<true>(u, n, t);
    for (; t < n; ++t) iterate<false>(u, n, t);
    for (; t < n + Q - 1; ++t) iterate<true>(u, n, t);
    store(m);
  }
};

}  // namespace
}  // namespace ovrix

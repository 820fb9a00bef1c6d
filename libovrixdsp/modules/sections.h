#pragma once
// Filter sections built from the fixed-point primitives: the first-order
// allpasses (named by their arithmetic), the second-order allpasses, the
// direct-form-I sections and the block a kernel runs over. A section takes
// its memories by reference; the kernels keep them in locals for a block.

#include <stdint.h>

#include <vector>

#include "modules/fixedpoint.h"

namespace ovrix {

// Frames a kernel processes per call at most: the chains run every stage over
// a block of this many frames before the next stage.
inline constexpr int32_t kBlockFrames = 128;

// The forms of a kernel a test can run: the portable one, then the one chosen
// for this processor where that is another.
template <class Forms>
std::vector<const Forms*> formsAvailable(const Forms& portable, const Forms& chosen) {
  std::vector<const Forms*> forms{&portable};
  if (&chosen != &portable) forms.push_back(&chosen);
  return forms;
}

#if defined(__x86_64__)
// Whether this processor runs the x86 AVX-512 lane forms (F, VL, BW and DQ).
inline bool processorHasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
}
// The same, and the lane count of leading zeros (CD), which the lane division takes.
inline bool processorHasAvx512Cd() {
  return processorHasAvx512() && __builtin_cpu_supports("avx512cd");
}
#endif

// A (left, right) pair of sample words.
struct Frame {
  int32_t v[2];
};

// Mid and side of a frame: half-sum and half-difference.
constexpr int32_t midOf(const Frame& f) { return addHalves(f.v[0], f.v[1]); }
constexpr int32_t sideOf(const Frame& f) { return subHalves(f.v[0], f.v[1]); }

// ---- First-order allpasses --------------------------------------------------

// High-word form (bass splits): y = x1 + 2 hi(v a) - 2 hi(y1 a), each step saturating.
[[gnu::always_inline]] inline int32_t allpass1High(int32_t v, int32_t a, int32_t& x1,
                                                   int32_t& y1) {
  const int32_t y = satDSub(satDAdd(x1, mulHigh(v, a)), mulHigh(y1, a));
  x1 = v;
  y1 = y;
  return y;
}

// Q15 form (mono treble): y = x1 + 2 mulW16(v, k) - 2 mulW16(y1, k), saturating.
[[gnu::always_inline]] inline int32_t allpass1W16(int32_t v, int16_t k, int32_t& x1,
                                                  int32_t& y1) {
  const int32_t y = satDSub(satDAdd(x1, mulW16(v, k)), mulW16(y1, k));
  x1 = v;
  y1 = y;
  return y;
}

// Q31 form (stereo treble, phase match): y = mulQ31(k, x) + x1 - mulQ31(k, y1), saturating.
[[gnu::always_inline]] inline int32_t allpass1Q31(int32_t x, int32_t k, int32_t& x1, int32_t& y1) {
  const int32_t y = satSub(satAdd(mulQ31Top(x, k), x1), mulQ31Top(y1, k));
  x1 = x;
  y1 = y;
  return y;
}

// The Q31 form on halved input words (the splits): k x and x1, the previous
// halved input, both lie in [-2^30, 2^30], so their sum is the plain one.
[[gnu::always_inline]] inline int32_t allpass1Q31OfHalf(int32_t x, int32_t k, int32_t& x1,
                                                        int32_t& y1) {
  const int32_t y = satSub(addExact(mulQ31OfHalf(x, k), x1), mulQ31Top(y1, k));
  x1 = x;
  y1 = y;
  return y;
}

// ---- Second-order allpasses -------------------------------------------------

// Q31 form: y = c x + 2 d x1 + x2 - 2 d y1 - c y2 with d halved, saturating
// throughout. With Halved, x and so x1 and x2 are halved words, whose
// products need less clamping; the saturating sums are the same.
template <bool Halved>
[[gnu::always_inline]] inline int32_t allpass2Q31(int32_t x, int32_t d, int32_t c, int32_t& x1,
                                                  int32_t& x2, int32_t& y1, int32_t& y2) {
  int32_t y;
  if constexpr (Halved) {
    y = satAdd(mulQ31OfHalf(x, c), mulQ31TwiceOfHalf(x1, d));
  } else {
    y = satAdd(mulQ31Top(x, c), mulQ31Twice(x1, d));
  }
  y = satAdd(y, x2);
  y = satSub(y, mulQ31Twice(y1, d));
  y = satSub(y, mulQ31Top(y2, c));
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

// Exact form (bass splits): acc = x2 2^31 + rem + c v + 2 (d x1 - d y1) - c y2
// in a wrapping 64-bit accumulator; the output is floor(acc / 2^31) as a plain
// 32-bit word and rem (0 .. 2^31 - 1) carries what the truncation dropped.
[[gnu::always_inline]] inline int32_t allpass2Exact(int32_t v, int32_t d, int32_t c, int32_t& x1,
                                                    int32_t& x2, int32_t& y1, int32_t& y2,
                                                    int32_t& rem) {
  const auto u = [](int64_t p) { return static_cast<uint64_t>(p); };
  const uint64_t mid = u(int64_t{d} * x1) - u(int64_t{d} * y1);
  const uint64_t acc = u(int64_t{x2} * (int64_t{1} << 31)) + u(rem) + u(int64_t{c} * v) +
                       (mid << 1) - u(int64_t{c} * y2);
  const int32_t q = low32(static_cast<int64_t>(acc) >> 31);
  rem = static_cast<int32_t>(acc & 0x7fffffffu);
  x2 = x1;
  x1 = v;
  y2 = y1;
  y1 = q;
  return q;
}

// ---- Direct-form-I sections -------------------------------------------------

// shlSym(hi(u c0) + hi(in1 c1) + hi(in2 c2) + hi(out1 c3) + hi(out2 c4), shift), sum wrapping.
// The wrapping sum is the same in any order: the four memory products are added
// first, so that in a cascade only one product and one addition wait for the
// previous section's output.
[[gnu::always_inline]] inline int32_t df1Section(int32_t u, const int32_t c[5], int32_t in1,
                                                 int32_t in2, int32_t out1, int32_t out2,
                                                 int shift) {
  int32_t acc = mulHighAdd(mulHigh(in1, c[1]), in2, c[2]);
  acc = addWrap(acc, mulHighAdd(mulHigh(out1, c[3]), out2, c[4]));
  acc = mulHighAdd(acc, u, c[0]);
  return shlSym(acc, shift);
}

// Two sections in cascade, the second fed by the first: x1, x2 are the first
// section's previous inputs, a1, a2 its previous outputs (the second's
// previous inputs), b1, b2 the second's previous outputs.
[[gnu::always_inline]] inline int32_t df1Pair(int32_t u, const int32_t cA[5], const int32_t cB[5],
                                              int32_t& x1, int32_t& x2, int32_t& a1, int32_t& a2,
                                              int32_t& b1, int32_t& b2, int shift) {
  const int32_t a = df1Section(u, cA, x1, x2, a1, a2, shift);
  const int32_t b = df1Section(a, cB, a1, a2, b1, b2, shift);
  x2 = x1;
  x1 = u;
  a2 = a1;
  a1 = a;
  b2 = b1;
  b1 = b;
  return b;
}

// A cascade of the N sections c[0..N-1] on the memory block m[2 + 2N]: m[0], m[1] are the
// previous two inputs of the first section, m[2 + 2b], m[3 + 2b] the previous
// two outputs of section b, which are also the previous inputs of section b + 1.
template <int N>
inline int32_t df1Cascade(int32_t u, const int32_t (*c)[5], int32_t* m, int shift) {
  // Each memory word is read once and written once: a section's previous
  // inputs are the previous section's previous outputs, carried in registers.
  int32_t in1 = m[0];
  int32_t in2 = m[1];
  m[1] = in1;
  m[0] = u;
#pragma GCC unroll 10
  for (int b = 0; b < N; ++b) {
    int32_t* out = m + 2 + 2 * b;
    const int32_t out1 = out[0];
    const int32_t out2 = out[1];
    const int32_t r = df1Section(u, c[b], in1, in2, out1, out2, shift);
    out[1] = out1;
    out[0] = r;
    in1 = out1;
    in2 = out2;
    u = r;
  }
  return u;
}

}  // namespace ovrix

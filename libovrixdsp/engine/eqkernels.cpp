#include "engine/eqkernels.h"

#include "engine/df1.h"
#include "modules/fixedpoint.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using namespace ovrix;

// One section on one channel: bits 31..62 of the saturated accumulator of
// 2(x b0 + x1 b1 + x2 b2 + y1 na1 + y2 na2), summed in this order.
[[gnu::noinline, gnu::cold]] int32_t sectionOutSaturating(int32_t x, int32_t x1, int32_t x2,
                                                          int32_t y1, int32_t y2, int32_t b0,
                                                          int32_t b1, int32_t b2, int32_t na1,
                                                          int32_t na2) {
  int64_t acc = satDoubleMac(0, x, b0);
  acc = satDoubleMac(acc, x1, b1);
  acc = satDoubleMac(acc, x2, b2);
  acc = satDoubleMac(acc, y1, na1);
  acc = satDoubleMac(acc, y2, na2);
  return ovrix::low32(acc >> 31);
}

// acc + 2ab in plain 64-bit arithmetic; false when the doubling or the
// addition leaves the 64-bit range, that is when the saturating form clamps.
[[gnu::always_inline]] inline bool plainDoubleMac(int64_t& acc, int32_t a, int32_t b) {
  const int64_t p = int64_t{a} * b;
  int64_t d;
  if (__builtin_add_overflow(p, p, &d)) return false;
  return !__builtin_add_overflow(acc, d, &acc);
}

// The same section. As long as no step of the sum leaves the 64-bit range the
// saturating sum is the plain one; only when a step would clamp (rare: near
// full-scale words on both sides of a product) is the section recomputed with
// the clamping sequence.
[[gnu::always_inline]] inline int32_t sectionOut(int32_t x, int32_t x1, int32_t x2, int32_t y1,
                                                 int32_t y2, int32_t b0, int32_t b1, int32_t b2,
                                                 int32_t na1, int32_t na2) {
  int64_t acc = 0;
  if (__builtin_expect(plainDoubleMac(acc, x, b0) && plainDoubleMac(acc, x1, b1) &&
                           plainDoubleMac(acc, x2, b2) && plainDoubleMac(acc, y1, na1) &&
                           plainDoubleMac(acc, y2, na2),
                       1))
    return ovrix::low32(acc >> 31);
  return sectionOutSaturating(x, x1, x2, y1, y2, b0, b1, b2, na1, na2);
}

// Words of magnitude at most 2^28 keep the whole sum far from the 64-bit edge:
// each doubled product is at most 2 * 2^28 * 2^31 = 2^60 in magnitude, so no
// doubling clamps and every partial sum of the five stays below 5 * 2^60 < 2^63.
// edge(w) < 2^29 exactly when -2^28 <= w < 2^28, and an OR of such values stays
// below 2^29 only if each of them does, so one comparison covers many words.
constexpr uint32_t kSmallLimit = uint32_t{1} << 29;
[[gnu::always_inline]] inline uint32_t edge(int32_t w) {
  return static_cast<uint32_t>(w) + (uint32_t{1} << 28);
}

// The section on words known to be small: no step can clamp, so the sum is
// exact in any order (the memory terms first: in a cascade only the last
// product and addition wait for the previous section). Bits 31..62 of 2 * sum
// are bits 30..61 of sum: the output is the low word of the value returned.
[[gnu::always_inline]] inline int64_t sectionSumSmall(int64_t x, int32_t x1, int32_t x2,
                                                      int32_t y1, int32_t y2, int32_t b0,
                                                      int32_t b1, int32_t b2, int32_t na1,
                                                      int32_t na2) {
  const int64_t memory =
      int64_t{x1} * b1 + int64_t{x2} * b2 + (int64_t{y1} * na1 + int64_t{y2} * na2);
  return (memory + x * b0) >> 30;
}

// A section's value small enough to feed the next one; it then equals its low word.
[[gnu::always_inline]] inline bool bothSmall(int64_t l, int64_t r) {
  const uint64_t bias = uint64_t{1} << 28;
  return ((static_cast<uint64_t>(l) + bias) | (static_cast<uint64_t>(r) + bias)) < kSmallLimit;
}

// The input frame and every memory word of the block small (see edge).
template <int Pairs>
[[gnu::always_inline]] inline bool wordsSmall(const int32_t frame[2], const OvrixEqPair* state) {
  uint32_t any = edge(frame[0]) | edge(frame[1]);
  for (int i = 0; i < Pairs; ++i) any |= edge(state[i].left) | edge(state[i].right);
  return any < kSmallLimit;
}

// Sections k0..n-1 in the checked form; x is the input of section k0, x1 and
// x2 its previous inputs (the output history of section k0 - 1 before this
// frame; for k0 = 0 the caller has already moved the input history on).
[[gnu::noinline]] void cascadeChecked(int k0, int n, int32_t frame[2], OvrixEqPair x, OvrixEqPair x1,
                                      OvrixEqPair x2, OvrixEqPair* state,
                                      const OvrixEqStereoCoefs* coefs) {
  for (int k = k0; k < n; ++k) {
    const OvrixEqStereoCoefs& c = coefs[k];
    OvrixEqPair& y1 = state[2 * k + 2];
    OvrixEqPair& y2 = state[2 * k + 3];
    const int32_t yl = sectionOut(x.left, x1.left, x2.left, y1.left, y2.left, c.b0s, c.b1s[0],
                                  c.b2s[0], c.na1[0], c.na2[0]);
    const int32_t yr = sectionOut(x.right, x1.right, x2.right, y1.right, y2.right, c.b0s,
                                  c.b1s[1], c.b2s[1], c.na1[1], c.na2[1]);
    x1 = y1;
    x2 = y2;
    y2 = y1;
    y1 = OvrixEqPair{yl, yr};
    x = OvrixEqPair{yl, yr};
  }
  frame[0] = x.left;
  frame[1] = x.right;
}

template <int N>
inline void runCascade(int32_t frame[2], OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) {
  const bool small = wordsSmall<2 + 2 * N>(frame, state);
  OvrixEqPair x{frame[0], frame[1]};
  // The input history of a section is the output history of the one before.
  OvrixEqPair x1 = state[0];
  OvrixEqPair x2 = state[1];
  state[1] = state[0];
  state[0] = x;
  if (__builtin_expect(!small, 0)) return cascadeChecked(0, N, frame, x, x1, x2, state, coefs);
  // Normal programme material keeps every word small, and then each section is
  // five products and a plain sum. Once a section's output grows beyond the
  // bound, the rest of the frame takes the checked form.
  // The inputs travel as 64-bit values: a small one is its own low word, so
  // the next product needs no sign extension.
  int64_t xl = x.left;
  int64_t xr = x.right;
#pragma GCC unroll 10
  for (int k = 0; k < N; ++k) {
    const OvrixEqStereoCoefs& c = coefs[k];
    OvrixEqPair& y1 = state[2 * k + 2];
    OvrixEqPair& y2 = state[2 * k + 3];
    const int64_t yl = sectionSumSmall(xl, x1.left, x2.left, y1.left, y2.left, c.b0s, c.b1s[0],
                                       c.b2s[0], c.na1[0], c.na2[0]);
    const int64_t yr = sectionSumSmall(xr, x1.right, x2.right, y1.right, y2.right, c.b0s,
                                       c.b1s[1], c.b2s[1], c.na1[1], c.na2[1]);
    x1 = y1;
    x2 = y2;
    y2 = y1;
    y1 = OvrixEqPair{ovrix::low32(yl), ovrix::low32(yr)};
    if (k + 1 < N && __builtin_expect(!bothSmall(yl, yr), 0))
      return cascadeChecked(k + 1, N, frame, OvrixEqPair{ovrix::low32(yl), ovrix::low32(yr)}, x1, x2,
                            state, coefs);
    xl = yl;
    xr = yr;
  }
  frame[0] = ovrix::low32(xl);
  frame[1] = ovrix::low32(xr);
}

#if defined(__ARM_NEON)
// Both channels in one vector: the processor's saturating doubling
// multiply-accumulate into 64-bit lanes is the section's sum exactly, step by
// step in the written order, and the narrowing shift keeps bits 31..62.
template <int N>
inline void runCascadeNeon(int32_t frame[2], OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) {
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
#elif defined(__x86_64__)
// The same plain sums as runCascade with both channels in one vector, for
// processors with the signed 32 x 32 -> 64-bit lane multiply (SSE4.1): lanes 0
// and 2 carry left and right, each as the low word of a 64-bit lane.
#define OVRIX_SSE41 gnu::target("sse4.1"), gnu::always_inline
[[OVRIX_SSE41]] inline __m128i load64(const void* p) {
  return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}
// a pair of words into lanes 0 and 2
[[OVRIX_SSE41]] inline __m128i spread(const void* p) { return _mm_cvtepu32_epi64(load64(p)); }
// lanes 0 and 2 back into a pair
[[OVRIX_SSE41]] inline __m128i pack(__m128i v) {
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 2, 0));
}
[[OVRIX_SSE41]] inline OvrixEqPair pairOf(__m128i packed) {
  return OvrixEqPair{_mm_cvtsi128_si32(packed), _mm_extract_epi32(packed, 1)};
}
[[OVRIX_SSE41]] inline void store64(void* p, __m128i v) {
  _mm_storel_epi64(static_cast<__m128i*>(p), v);
}
#undef OVRIX_SSE41

template <int N>
[[gnu::target("sse4.1")]] void runCascadeSse41(int32_t frame[2], OvrixEqPair* state,
                                               const OvrixEqStereoCoefs* coefs) {
  // every word of the frame and of the memory block small (see edge)
  const __m128i bias = _mm_set1_epi32(1 << 28);
  const __m128i frameWords = load64(frame);
  __m128i any = _mm_add_epi32(frameWords, bias);
  for (int i = 0; i < 2 + 2 * N; i += 2)
    any = _mm_or_si128(
        any, _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[i])), bias));
  const OvrixEqPair in{frame[0], frame[1]};
  const OvrixEqPair in1 = state[0];
  const OvrixEqPair in2 = state[1];
  state[1] = in1;
  state[0] = in;
  if (__builtin_expect(!_mm_testz_si128(any, _mm_set1_epi32(-static_cast<int32_t>(kSmallLimit))), 0))
    return cascadeChecked(0, N, frame, in, in1, in2, state, coefs);
  // A sum in [-2^58, 2^58) gives an output in [-2^28, 2^28): small enough to feed the next section.
  const __m128i sumBias = _mm_set1_epi64x(int64_t{1} << 58);
  const __m128i sumOutside = _mm_set1_epi64x(-(int64_t{1} << 59));
  __m128i x = _mm_cvtepu32_epi64(frameWords);
  __m128i x1 = _mm_cvtepu32_epi64(load64(&in1));
  __m128i x2 = _mm_cvtepu32_epi64(load64(&in2));
#pragma GCC unroll 10
  for (int k = 0; k < N; ++k) {
    const OvrixEqStereoCoefs& c = coefs[k];
    const __m128i y1Words = load64(&state[2 * k + 2]);
    const __m128i y1 = _mm_cvtepu32_epi64(y1Words);
    const __m128i y2 = spread(&state[2 * k + 3]);
    const __m128i memory =
        _mm_add_epi64(_mm_add_epi64(_mm_mul_epi32(x1, spread(c.b1s)), _mm_mul_epi32(x2, spread(c.b2s))),
                      _mm_add_epi64(_mm_mul_epi32(y1, spread(c.na1)), _mm_mul_epi32(y2, spread(c.na2))));
    const __m128i sum = _mm_add_epi64(memory, _mm_mul_epi32(x, _mm_set1_epi32(c.b0s)));
    const __m128i y = _mm_srli_epi64(sum, 30);  // the low word of each lane is the output
    store64(&state[2 * k + 3], y1Words);
    store64(&state[2 * k + 2], pack(y));
    if (k + 1 < N &&
        __builtin_expect(!_mm_testz_si128(_mm_add_epi64(sum, sumBias), sumOutside), 0))
      return cascadeChecked(k + 1, N, frame, pairOf(pack(y)), pairOf(y1Words), pairOf(pack(y2)),
                            state, coefs);
    x = y;
    x1 = y1;
    x2 = y2;
  }
  store64(frame, pack(x));
}

// The mono cascade: per band, the two input-memory products and the two
// output-memory products in two vector multiplies (each pair of memory words and
// of coefficients lies side by side); the high words of the four are summed
// modulo 2^32 lane by lane, then with the product of the band's input.
template <int N, int Shift>
[[gnu::target("sse4.1")]] int32_t df1CascadeSse41(int32_t u, const int32_t (&c)[N][5], int32_t* m) {
  __m128i in = spread(m);  // previous inputs of band 1, in lanes 0 and 2
  const int32_t in1 = m[0];
  m[1] = in1;
  m[0] = u;
#pragma GCC unroll 10
  for (int b = 0; b < N; ++b) {
    int32_t* out = m + 2 + 2 * b;
    const int32_t out1 = out[0];
    const __m128i outs = spread(out);
    const __m128i highs = _mm_add_epi32(_mm_mul_epi32(in, spread(&c[b][1])),
                                        _mm_mul_epi32(outs, spread(&c[b][3])));
    const int32_t memory = ovrix::addWrap(_mm_extract_epi32(highs, 1), _mm_extract_epi32(highs, 3));
    const int32_t r = ovrix::shlSym(ovrix::addWrap(memory, ovrix::mulHigh(u, c[b][0])), Shift);
    out[1] = out1;
    out[0] = r;
    in = outs;
    u = r;
  }
  return u;
}
#endif

}  // namespace

void OvrixEqProcess1Portable(int32_t frame[2], OvrixEqPair state[22],
                             const OvrixEqStereoCoefs coefs[10]) {
  runCascade<10>(frame, state, coefs);
}

void OvrixEqProcess2Portable(int32_t frame[2], OvrixEqPair state[12],
                             const OvrixEqStereoCoefs coefs[5]) {
  runCascade<5>(frame, state, coefs);
}

#if defined(__ARM_NEON)
void OvrixEqProcess1(int32_t frame[2], OvrixEqPair state[22], const OvrixEqStereoCoefs coefs[10]) {
  runCascadeNeon<10>(frame, state, coefs);
}

void OvrixEqProcess2(int32_t frame[2], OvrixEqPair state[12], const OvrixEqStereoCoefs coefs[5]) {
  runCascadeNeon<5>(frame, state, coefs);
}
#elif defined(__x86_64__)
void OvrixEqProcess1(int32_t frame[2], OvrixEqPair state[22], const OvrixEqStereoCoefs coefs[10]) {
  if (__builtin_cpu_supports("sse4.1")) return runCascadeSse41<10>(frame, state, coefs);
  runCascade<10>(frame, state, coefs);
}

void OvrixEqProcess2(int32_t frame[2], OvrixEqPair state[12], const OvrixEqStereoCoefs coefs[5]) {
  if (__builtin_cpu_supports("sse4.1")) return runCascadeSse41<5>(frame, state, coefs);
  runCascade<5>(frame, state, coefs);
}
#else
void OvrixEqProcess1(int32_t frame[2], OvrixEqPair state[22], const OvrixEqStereoCoefs coefs[10]) {
  runCascade<10>(frame, state, coefs);
}

void OvrixEqProcess2(int32_t frame[2], OvrixEqPair state[12], const OvrixEqStereoCoefs coefs[5]) {
  runCascade<5>(frame, state, coefs);
}
#endif

#if defined(__x86_64__)
namespace chain {

int32_t df1Cascade10Shift2Sse41(int32_t u, const int32_t (&c)[10][5], int32_t* m) {
  return df1CascadeSse41<10, 2>(u, c, m);
}

int32_t df1Cascade5Shift2Sse41(int32_t u, const int32_t (&c)[5][5], int32_t* m) {
  return df1CascadeSse41<5, 2>(u, c, m);
}

}  // namespace chain
#endif

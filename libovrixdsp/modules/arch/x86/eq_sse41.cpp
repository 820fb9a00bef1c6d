// The equaliser cascades with both channels (stereo) or the memory products
// two at a time (mono) in SSE4.1 vectors: the same plain sums as the portable
// forms, for processors with the signed 32 x 32 -> 64-bit lane multiply.
// Compiled for every x86-64; run only where the processor has SSE4.1.

#if defined(__x86_64__)
#include <immintrin.h>

#include "modules/eq_cascade.h"
#include "modules/eq_kernel.h"
#include "modules/fixedpoint.h"

namespace ovrix {
namespace {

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

// Lanes 0 and 2 carry left and right, each as the low word of a 64-bit lane.
template <int N>
[[OVRIX_SSE41]] inline void cascade(int32_t frame[2], OvrixEqPair* state,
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
    return eqCascadeChecked(0, N, frame, in, in1, in2, state, coefs);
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
      return eqCascadeChecked(k + 1, N, frame, pairOf(pack(y)), pairOf(y1Words), pairOf(pack(y2)),
                              state, coefs);
    x = y;
    x1 = y1;
    x2 = y2;
  }
  store64(frame, pack(x));
}

template <int N>
[[gnu::target("sse4.1")]] void stereoBlock(Frame* f, int32_t n, OvrixEqPair* state,
                                           const OvrixEqStereoCoefs* coefs) {
  for (int32_t i = 0; i < n; ++i) cascade<N>(f[i].v, state, coefs);
}

// The mono cascade: per band, the two input-memory products and the two
// output-memory products in two vector multiplies (each pair of memory words and
// of coefficients lies side by side); the high words of the four are summed
// modulo 2^32 lane by lane, then with the product of the band's input.
template <int N>
[[OVRIX_SSE41]] inline int32_t monoCascade(int32_t u, const int32_t (*c)[5], int32_t* m) {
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
    const int32_t memory = addWrap(_mm_extract_epi32(highs, 1), _mm_extract_epi32(highs, 3));
    const int32_t r = shlSym(addWrap(memory, mulHigh(u, c[b][0])), 2);
    out[1] = out1;
    out[0] = r;
    in = outs;
    u = r;
  }
  return u;
}
#undef OVRIX_SSE41

template <int N>
[[gnu::target("sse4.1")]] void monoBlock(int32_t* u, int32_t n, const int32_t (*coefs)[5],
                                         int32_t* m) {
  for (int32_t i = 0; i < n; ++i) u[i] = monoCascade<N>(u[i], coefs, m);
}

}  // namespace

extern const EqKernels kEqSse41;
const EqKernels kEqSse41 = {"sse4.1",      stereoBlock<10>, stereoBlock<5>,     monoBlock<10>,
                            monoBlock<5>,  eqMonoGainPortable, eqMonoShiftPortable};

}  // namespace ovrix
#endif

// The equaliser cascades as wavefronts in AVX2 vectors of four 64-bit lanes
// (eq_wavefront.h): stereo, the two channels of the first half of the sections
// on one frame and of the second half on the frame before; mono, four
// segments (ten sections) or three (five) one frame apart. Compiled for every
// x86-64; run only where the processor has AVX2.

#if defined(__x86_64__)
#include <immintrin.h>

#define OVRIX_EQ_TARGET gnu::target("avx2")
#define OVRIX_AVX2 gnu::target("avx2"), gnu::always_inline

#include "modules/arch/x86/eq_wavefront.h"
#include "modules/eq_kernel.h"

namespace ovrix {

extern const EqKernels kEqSse41;

namespace {

struct Avx2Lanes {
  using V = __m256i;
  using Mask = __m256i;
  static constexpr int kLanes = 4;
  [[OVRIX_AVX2]] static V zero() { return _mm256_setzero_si256(); }
  [[OVRIX_AVX2]] static V set1(int64_t v) { return _mm256_set1_epi64x(v); }
  [[OVRIX_AVX2]] static V load(const int64_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  }
  [[OVRIX_AVX2]] static void store(int64_t* p, V v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
  }
  // the signed product of the low words of each lane
  [[OVRIX_AVX2]] static V mul(V a, V b) { return _mm256_mul_epi32(a, b); }
  [[OVRIX_AVX2]] static V add(V a, V b) { return _mm256_add_epi64(a, b); }
  [[OVRIX_AVX2]] static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
  [[OVRIX_AVX2]] static V bor(V a, V b) { return _mm256_or_si256(a, b); }
  [[OVRIX_AVX2]] static V srl30(V a) { return _mm256_srli_epi64(a, 30); }
  [[OVRIX_AVX2]] static Mask allLanes() { return _mm256_set1_epi64x(-1); }
  [[OVRIX_AVX2]] static Mask lanes(unsigned bits) {
    return _mm256_set_epi64x(-int64_t((bits >> 3) & 1), -int64_t((bits >> 2) & 1),
                             -int64_t((bits >> 1) & 1), -int64_t(bits & 1));
  }
  [[OVRIX_AVX2]] static V select(Mask m, V a, V b) { return _mm256_blendv_epi8(b, a, m); }
  [[OVRIX_AVX2]] static bool anyOutside(V flags, V outside, Mask m) {
    return !_mm256_testz_si256(flags, _mm256_and_si256(outside, m));
  }
  // the frame's pair into lanes 0 and 1, lanes 0 and 1 of last above it
  [[OVRIX_AVX2]] static V input(const int32_t* frame, V last) {
    const __m128i in = _mm_cvtepi32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame)));
    return _mm256_permute2x128_si256(_mm256_castsi128_si256(in), last, 0x20);
  }
  [[OVRIX_AVX2]] static V inputZero(V last) { return _mm256_permute2x128_si256(last, last, 0x08); }
  // lanes 2 Seg and 2 Seg + 1 (Seg 0 or 1) into the frame
  template <int Seg>
  [[OVRIX_AVX2]] static void output(int32_t* frame, V y) {
    const __m128i half = _mm256_extracti128_si256(y, Seg);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(frame),
                     _mm_shuffle_epi32(half, _MM_SHUFFLE(3, 3, 2, 0)));
  }
  // shlSym(high word, 2) into the low word, on 32-bit lanes: the shifted
  // word where shifting back returns it, else the clamp of its sign
  [[OVRIX_AVX2]] static V shlSym2(V sum) {
    const V shifted = _mm256_slli_epi32(sum, 2);
    const V fits = _mm256_cmpeq_epi32(_mm256_srai_epi32(shifted, 2), sum);
    const V clamp = _mm256_xor_si256(_mm256_srai_epi32(sum, 31), _mm256_set1_epi32(kMax));
    const V r = _mm256_max_epi32(_mm256_blendv_epi8(clamp, shifted, fits), _mm256_set1_epi32(-kMax));
    return _mm256_srli_epi64(r, 32);
  }
  // the word at p into lane 0, lanes 0..2 of last one lane up
  [[OVRIX_AVX2]] static V shiftIn(const int32_t* p, V last) {
    return _mm256_blend_epi32(_mm256_permute4x64_epi64(last, _MM_SHUFFLE(2, 1, 0, 3)),
                              _mm256_set1_epi32(*p), 0x03);
  }
  [[OVRIX_AVX2]] static V shiftInZero(V last) {
    return _mm256_blend_epi32(_mm256_permute4x64_epi64(last, _MM_SHUFFLE(2, 1, 0, 3)),
                              _mm256_setzero_si256(), 0x03);
  }
  template <int Lane>
  [[OVRIX_AVX2]] static int32_t word(V y) {
    return _mm256_extract_epi32(y, 2 * Lane);
  }
};

template <int N>
[[OVRIX_EQ_TARGET]] void stereoBlock(Frame* f, int32_t n, OvrixEqPair* state,
                                     const OvrixEqStereoCoefs* coefs) {
  if (n <= 0) return;
  Wavefront<Avx2Lanes, N, 2> w;
  w.run(f, n, state, coefs, N == 10 ? kEqSse41.stereo10 : kEqSse41.stereo5);
}

template <int N>
[[OVRIX_EQ_TARGET]] void monoBlock(int32_t* u, int32_t n, const int32_t (*coefs)[5], int32_t* m) {
  MonoWavefront<Avx2Lanes, N, N == 10 ? 4 : 3> w;
  w.run(u, n, coefs, m, N == 10 ? kEqSse41.mono10 : kEqSse41.mono5);
}

}  // namespace

extern const EqKernels kEqAvx2;
const EqKernels kEqAvx2 = {"avx2",        stereoBlock<10>, stereoBlock<5>,     monoBlock<10>,
                           monoBlock<5>,  eqMonoGainPortable, eqMonoShiftPortable};

}  // namespace ovrix
#endif

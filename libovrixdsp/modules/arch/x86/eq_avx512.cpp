// The equaliser cascades as wavefronts in AVX-512 vectors of eight 64-bit
// lanes (eq_wavefront.h): stereo, the two channels of four segments of the
// ten sections, each one frame behind the one before; mono, five segments. Compiled for every x86-64;
// run only where the processor has AVX-512 F, DQ, BW and VL.

#if defined(__x86_64__)
// GCC 12 sees the undefined pass-through operand of its own AVX-512
// intrinsics as (maybe) uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#define OVRIX_EQ_TARGET gnu::target("avx512f,avx512dq,avx512bw,avx512vl")
#define OVRIX_AVX512 gnu::target("avx512f,avx512dq,avx512bw,avx512vl"), gnu::always_inline

#include "modules/arch/x86/eq_wavefront.h"
#include "modules/eq_kernel.h"

namespace ovrix {

extern const EqKernels kEqSse41;
extern const EqKernels kEqAvx2;

namespace {

struct Avx512Lanes {
  using V = __m512i;
  using Mask = __mmask8;
  static constexpr int kLanes = 8;
  [[OVRIX_AVX512]] static V zero() { return _mm512_setzero_si512(); }
  [[OVRIX_AVX512]] static V set1(int64_t v) { return _mm512_set1_epi64(v); }
  [[OVRIX_AVX512]] static V load(const int64_t* p) { return _mm512_load_si512(p); }
  [[OVRIX_AVX512]] static void store(int64_t* p, V v) { _mm512_store_si512(p, v); }
  // the signed product of the low words of each lane
  [[OVRIX_AVX512]] static V mul(V a, V b) { return _mm512_mul_epi32(a, b); }
  [[OVRIX_AVX512]] static V add(V a, V b) { return _mm512_add_epi64(a, b); }
  [[OVRIX_AVX512]] static V add32(V a, V b) { return _mm512_add_epi32(a, b); }
  [[OVRIX_AVX512]] static V bor(V a, V b) { return _mm512_or_si512(a, b); }
  [[OVRIX_AVX512]] static V srl30(V a) { return _mm512_srli_epi64(a, 30); }
  [[OVRIX_AVX512]] static Mask allLanes() { return 0xff; }
  [[OVRIX_AVX512]] static Mask lanes(unsigned bits) { return static_cast<Mask>(bits); }
  [[OVRIX_AVX512]] static V select(Mask m, V a, V b) { return _mm512_mask_mov_epi64(b, m, a); }
  [[OVRIX_AVX512]] static bool anyOutside(V flags, V outside, Mask m) {
    return _mm512_mask_test_epi64_mask(m, flags, outside) != 0;
  }
  // the frame's pair into lanes 0 and 1, lanes 0..5 of last above it
  [[OVRIX_AVX512]] static V input(const int32_t* frame, V last) {
    const __m128i in = _mm_cvtepi32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame)));
    return _mm512_permutex2var_epi64(_mm512_castsi128_si512(in),
                                     _mm512_set_epi64(13, 12, 11, 10, 9, 8, 1, 0), last);
  }
  [[OVRIX_AVX512]] static V inputZero(V last) {
    return _mm512_maskz_permutexvar_epi64(0xfc, _mm512_set_epi64(5, 4, 3, 2, 1, 0, 0, 0), last);
  }
  // lanes 2 Seg and 2 Seg + 1 into the frame
  template <int Seg>
  [[OVRIX_AVX512]] static void output(int32_t* frame, V y) {
    const __m128i quarter = _mm512_extracti32x4_epi32(y, Seg);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(frame),
                     _mm_shuffle_epi32(quarter, _MM_SHUFFLE(3, 3, 2, 0)));
  }
  // shlSym(high word, 2), exact in 64 bits, then clamped
  [[OVRIX_AVX512]] static V shlSym2(V sum) {
    const V scaled = _mm512_slli_epi64(_mm512_srai_epi64(sum, 32), 2);
    return _mm512_min_epi64(_mm512_max_epi64(scaled, _mm512_set1_epi64(-kMax)),
                            _mm512_set1_epi64(kMax));
  }
  // the word at p into lane 0, lanes 0..6 of last one lane up
  [[OVRIX_AVX512]] static V shiftIn(const int32_t* p, V last) {
    return _mm512_mask_set1_epi64(_mm512_alignr_epi64(last, last, 7), 1, *p);
  }
  [[OVRIX_AVX512]] static V shiftInZero(V last) {
    return _mm512_maskz_alignr_epi64(0xfe, last, last, 7);
  }
  template <int Lane>
  [[OVRIX_AVX512]] static int32_t word(V y) {
    return _mm_extract_epi32(_mm512_extracti32x4_epi32(y, Lane / 2), 2 * (Lane % 2));
  }
};

// ten sections in four segments of three (the last with two idle steps)
[[OVRIX_EQ_TARGET]] void stereoBlock10(Frame* f, int32_t n, OvrixEqPair* state,
                                       const OvrixEqStereoCoefs* coefs) {
  if (n <= 0) return;
  Wavefront<Avx512Lanes, 10, 4> w;
  w.run(f, n, state, coefs, kEqSse41.stereo10);
}

// Five sections in three segments of two leave two lanes and a step idle:
// measured slower than the AVX2 form's two segments of three (bench eq/),
// which runs instead.
void stereoBlock5(Frame* f, int32_t n, OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) {
  kEqAvx2.stereo5(f, n, state, coefs);
}

// mono: five segments of two sections, or of one
template <int N>
[[OVRIX_EQ_TARGET]] void monoBlock(int32_t* u, int32_t n, const int32_t (*coefs)[5], int32_t* m) {
  MonoWavefront<Avx512Lanes, N, 5> w;
  w.run(u, n, coefs, m, N == 10 ? kEqSse41.mono10 : kEqSse41.mono5);
}

}  // namespace

extern const EqKernels kEqAvx512;
const EqKernels kEqAvx512 = {"avx512",      stereoBlock10,      stereoBlock5,
                             monoBlock<10>, monoBlock<5>,       eqMonoGainPortable,
                             eqMonoShiftPortable};

}  // namespace ovrix
#endif

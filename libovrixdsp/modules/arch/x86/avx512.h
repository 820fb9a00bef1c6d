#pragma once
// The AVX-512 intrinsics for the x86 lane forms.

// GCC 12 takes the placeholder operand of the unmasked AVX-512 intrinsics for
// an uninitialised value.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#include <stddef.h>

#include <array>

#include "modules/fixedpoint.h"

// The lane forms' functions, and the helpers inlined into them.
#define OVRIX_AVX512 gnu::target("avx512f,avx512vl,avx512bw,avx512dq")
#define OVRIX_AVX512_INLINE OVRIX_AVX512, gnu::always_inline
// The lane forms that count leading zeros as well.
#define OVRIX_AVX512CD gnu::target("avx512f,avx512vl,avx512bw,avx512dq,avx512cd")

namespace ovrix::lanes {

using V = __m512i;

// Sixteen words at a time, the last ones of a block under a mask.
[[OVRIX_AVX512_INLINE]] inline __mmask16 wordsLeft(int32_t left) {
  return left >= 16 ? __mmask16{0xffff} : static_cast<__mmask16>((1u << left) - 1);
}
[[OVRIX_AVX512_INLINE]] inline V load(const void* p, __mmask16 k) {
  return _mm512_maskz_loadu_epi32(k, p);
}
[[OVRIX_AVX512_INLINE]] inline void store(void* p, __mmask16 k, V v) {
  _mm512_mask_storeu_epi32(p, k, v);
}
// satAdd and satSub: the wrapped sum, and where both operands share a sign the
// result lacks (for a - b: a and b differ in sign and the result differs from
// a), the clamp by the sign the result lacks
[[OVRIX_AVX512_INLINE]] inline V fixOverflow(V r, V signs) {
  return _mm512_mask_xor_epi32(r, _mm512_movepi32_mask(signs), _mm512_srai_epi32(r, 31),
                               _mm512_set1_epi32(kMin));
}
[[OVRIX_AVX512_INLINE]] inline V satAdd(V a, V b) {
  const V s = _mm512_add_epi32(a, b);
  return fixOverflow(s, _mm512_ternarylogic_epi32(a, b, s, 0x42));  // (a ^ s) & (b ^ s)
}
[[OVRIX_AVX512_INLINE]] inline V satSub(V a, V b) {
  const V d = _mm512_sub_epi32(a, b);
  return fixOverflow(d, _mm512_ternarylogic_epi32(a, b, d, 0x18));  // (a ^ b) & (a ^ d)
}

// mulHigh(a, b) of each pair of words: the high words of the even lanes'
// products and of the odd ones'
[[OVRIX_AVX512_INLINE]] inline V mulHigh(V a, V b) {
  const V even = _mm512_srli_epi64(_mm512_mul_epi32(a, b), 32);
  const V odd = _mm512_mul_epi32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(b, 32));
  return _mm512_mask_blend_epi32(0xaaaa, even, odd);
}
// clampSym(2 h) of words h within [-2^30, 2^30], of which only the two ends
// leave the range when doubled; fracMul(a, b) = clampSym(2 mulHigh(a, b)), and
// a 16-bit-factor product lies there too
[[OVRIX_AVX512_INLINE]] inline V doubledSym(V h) {
  const V d = _mm512_mask_mov_epi32(_mm512_add_epi32(h, h),
                                    _mm512_cmpeq_epi32_mask(h, _mm512_set1_epi32(1 << 30)),
                                    _mm512_set1_epi32(kMax));
  return _mm512_max_epi32(d, _mm512_set1_epi32(-kMax));
}
[[OVRIX_AVX512_INLINE]] inline V frac(V a, V b) { return doubledSym(mulHigh(a, b)); }
// shlSym(v, s) of each word v by its count s (0 to 31): the plain shift where
// shifting back gives the word again, else the clamp by its sign; -2^31 raised
[[OVRIX_AVX512_INLINE]] inline V shlSym(V v, V s) {
  const V r = _mm512_sllv_epi32(v, s);
  const __mmask16 exact = _mm512_cmpeq_epi32_mask(_mm512_srav_epi32(r, s), v);
  const V clamp = _mm512_xor_si512(_mm512_srai_epi32(v, 31), _mm512_set1_epi32(kMax));
  return _mm512_max_epi32(_mm512_mask_blend_epi32(exact, clamp, r), _mm512_set1_epi32(-kMax));
}

// InvertTable's entries as words, for the lane gather: min(32767,
// floor(2^23 / (256 + i))).
constexpr std::array<int32_t, 257> makeInvertWords() {
  std::array<int32_t, 257> t{};
  for (size_t i = 0; i < t.size(); ++i) {
    const int32_t v = (int32_t{1} << 23) / static_cast<int32_t>(256 + i);
    t[i] = v > 32767 ? 32767 : v;
  }
  return t;
}
inline constexpr std::array<int32_t, 257> kInvertWords = makeInvertWords();
static_assert(kInvertWords[0] == 32767 && kInvertWords[1] == 32640 &&
              kInvertWords[128] == 21845 && kInvertWords[255] == 16416 &&
              kInvertWords[256] == 16384);

// mulW16(a, h) of each word a, h a 16-bit factor in every word: bits 16..47
// of the lane products of the even words and of the odd ones.
[[OVRIX_AVX512_INLINE]] inline V w16(V a, V h) {
  const V even = _mm512_srli_epi64(_mm512_mul_epi32(a, h), 16);
  const V odd = _mm512_slli_epi64(_mm512_mul_epi32(_mm512_srli_epi64(a, 32), h), 16);
  return _mm512_mask_blend_epi32(0xaaaa, even, odd);
}

// mulW16(a, h) of each word a by the 16-bit factor h in the same word.
[[OVRIX_AVX512_INLINE]] inline V w16Each(V a, V h) {
  const V even = _mm512_srli_epi64(_mm512_mul_epi32(a, h), 16);
  const V odd = _mm512_slli_epi64(
      _mm512_mul_epi32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(h, 32)), 16);
  return _mm512_mask_blend_epi32(0xaaaa, even, odd);
}

// A numerator of the division, with its quotient by 0, made once per block.
struct Dividend {
  V n;
  V byZero;
};
[[OVRIX_AVX512_INLINE]] inline Dividend dividend(int32_t n) {
  return {_mm512_set1_epi32(n), _mm512_set1_epi32(divQ31(n, 0))};
}

// The divisor's side of divQ31 for each word d of the words k: the table
// entry, the shift and the words d <= 0, which take the quotient by 0 and
// divide by 1 meanwhile, so their table index stays inside the table.
struct Divisor {
  V inv;
  V shift;
  __mmask16 none;
};
[[OVRIX_AVX512CD, gnu::always_inline]] inline Divisor divisor(V d, __mmask16 k) {
  const V one = _mm512_set1_epi32(1);
  const __mmask16 none = _mm512_cmple_epi32_mask(d, _mm512_setzero_si512());
  d = _mm512_mask_mov_epi32(d, none, one);
  const V s = _mm512_lzcnt_epi32(d);
  const V m = _mm512_sllv_epi32(d, _mm512_sub_epi32(s, one));  // 2^30 <= m < 2^31
  const V i = _mm512_srai_epi32(
      _mm512_add_epi32(m, _mm512_set1_epi32(static_cast<int32_t>(0xc0200000u))), 22);
  return {_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), k, i, kInvertWords.data(), 4),
          _mm512_add_epi32(s, one), none};
}
// The quotient from the product p = mulW16(n, inv). The saturating shift by s
// and the saturating double after it are one saturating shift by s + 1 (up
// to 32): the plain shift where shifting back gives the word again, else the
// clamp by its sign.
[[OVRIX_AVX512_INLINE]] inline V quotient(V p, const Divisor& q, V byZero) {
  const V r = _mm512_sllv_epi32(p, q.shift);
  const __mmask16 exact = _mm512_cmpeq_epi32_mask(_mm512_srav_epi32(r, q.shift), p);
  const V clamp = _mm512_xor_si512(_mm512_srai_epi32(p, 31), _mm512_set1_epi32(kMax));
  return _mm512_mask_mov_epi32(_mm512_mask_blend_epi32(exact, clamp, r), q.none, byZero);
}

// divQ31(n, d) of each word d of the words k.
[[OVRIX_AVX512CD, gnu::always_inline]] inline V div(const Dividend& n, V d, __mmask16 k) {
  const Divisor q = divisor(d, k);
  return quotient(w16(q.inv, n.n), q, n.byZero);
}
// divQ31(n, d) of each pair of words n and d of the words k.
[[OVRIX_AVX512CD, gnu::always_inline]] inline V div(V n, V d, __mmask16 k) {
  const Divisor q = divisor(d, k);
  // divQ31(n, 0): 0, or the full scale of n's sign
  const V byZero = _mm512_maskz_xor_epi32(_mm512_test_epi32_mask(n, n), _mm512_srai_epi32(n, 31),
                                          _mm512_set1_epi32(kMax));
  return quotient(w16Each(n, q.inv), q, byZero);
}

}  // namespace ovrix::lanes

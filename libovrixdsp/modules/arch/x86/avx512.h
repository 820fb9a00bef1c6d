#pragma once
// The AVX-512 intrinsics for the x86 lane forms.

// GCC 12 takes the placeholder operand of the unmasked AVX-512 intrinsics for
// an uninitialised value.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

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

}  // namespace ovrix::lanes

#pragma once
// The AVX-512 intrinsics for the x86 lane forms.

// GCC 12 takes the placeholder operand of the unmasked AVX-512 intrinsics for
// an uninitialised value.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

// The lane forms' functions, and the helpers inlined into them.
#define OVRIX_AVX512 gnu::target("avx512f,avx512vl,avx512bw,avx512dq")
#define OVRIX_AVX512_INLINE OVRIX_AVX512, gnu::always_inline

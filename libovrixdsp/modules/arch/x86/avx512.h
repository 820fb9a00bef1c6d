#pragma once
// The AVX-512 intrinsics for the x86 lane forms.

// GCC 12 takes the placeholder operand of the unmasked AVX-512 intrinsics for
// an uninitialised value.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

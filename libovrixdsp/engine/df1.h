#pragma once
// Direct-form-I sections as the chains run them: five high-word products
// summed in 32 bits without saturation, then a saturating left shift.

#include <stdint.h>

#include "modules/fixedpoint.h"

namespace chain {

// shlSym(hi(u*c0) + hi(in1*c1) + hi(in2*c2) + hi(out1*c3) + hi(out2*c4), shift), sum wrapping.
// The wrapping sum is the same in any order: the four memory products are added
// first, so that in a cascade only one product and one addition wait for the
// previous section's output.
inline int32_t df1Section(int32_t u, const int32_t c[5], int32_t in1, int32_t in2, int32_t out1,
                          int32_t out2, int shift) {
  int32_t acc = ovrix::addWrap(ovrix::mulHigh(in1, c[1]), ovrix::mulHigh(in2, c[2]));
  acc = ovrix::addWrap(acc, ovrix::addWrap(ovrix::mulHigh(out1, c[3]), ovrix::mulHigh(out2, c[4])));
  acc = ovrix::addWrap(acc, ovrix::mulHigh(u, c[0]));
  return ovrix::shlSym(acc, shift);
}

// Two sections in cascade, the second fed by the first: x1, x2 are the first
// section's previous inputs, a1, a2 its previous outputs (the second's
// previous inputs), b1, b2 the second's previous outputs.
inline int32_t df1Pair(int32_t u, const int32_t cA[5], const int32_t cB[5], int32_t& x1,
                       int32_t& x2, int32_t& a1, int32_t& a2, int32_t& b1, int32_t& b2,
                       int shift) {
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

// A cascade of N sections on the memory block m[2 + 2N]: m[0], m[1] are the
// previous two inputs of the first section, m[2 + 2b], m[3 + 2b] the previous
// two outputs of section b, which are also the previous inputs of section b + 1.
template <int N>
inline int32_t df1CascadePortable(int32_t u, const int32_t (&c)[N][5], int32_t* m, int shift) {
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

#if defined(__x86_64__)
// The ten- and five-band cascades at the equaliser's shift of 2 with the memory
// products two to a vector instruction, for processors with SSE4.1
// (engine/eqkernels.cpp); the same results as df1CascadePortable.
int32_t df1Cascade10Shift2Sse41(int32_t u, const int32_t (&c)[10][5], int32_t* m);
int32_t df1Cascade5Shift2Sse41(int32_t u, const int32_t (&c)[5][5], int32_t* m);
#endif

template <int N>
inline int32_t df1Cascade(int32_t u, const int32_t (&c)[N][5], int32_t* m, int shift) {
#if defined(__x86_64__)
  if (shift == 2 && __builtin_cpu_supports("sse4.1")) {
    if constexpr (N == 10) return df1Cascade10Shift2Sse41(u, c, m);
    if constexpr (N == 5) return df1Cascade5Shift2Sse41(u, c, m);
  }
#endif
  return df1CascadePortable(u, c, m, shift);
}

}  // namespace chain

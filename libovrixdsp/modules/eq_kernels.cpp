// The portable equaliser cascades, the reference for the vector forms, and the
// choice of forms for this processor.

#include "modules/eq_cascade.h"
#include "modules/eq_kernel.h"
#include "modules/fixedpoint.h"
#include "modules/sections.h"

namespace ovrix {

// The vector forms of modules/arch/, where this build has them.
#if defined(__x86_64__)
extern const EqKernels kEqSse41;
extern const EqKernels kEqAvx2;
extern const EqKernels kEqAvx512;
#endif
#if defined(__ARM_NEON)
extern const EqKernels kEqNeon;
#endif

namespace {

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
  return low32(acc >> 31);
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
    return low32(acc >> 31);
  return sectionOutSaturating(x, x1, x2, y1, y2, b0, b1, b2, na1, na2);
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

template <int N>
[[gnu::always_inline]] inline void runCascade(int32_t frame[2], OvrixEqPair* state,
                                              const OvrixEqStereoCoefs* coefs) {
  const bool small = wordsSmall<2 + 2 * N>(frame, state);
  OvrixEqPair x{frame[0], frame[1]};
  // The input history of a section is the output history of the one before.
  OvrixEqPair x1 = state[0];
  OvrixEqPair x2 = state[1];
  state[1] = state[0];
  state[0] = x;
  if (__builtin_expect(!small, 0)) return eqCascadeChecked(0, N, frame, x, x1, x2, state, coefs);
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
    y1 = OvrixEqPair{low32(yl), low32(yr)};
    if (k + 1 < N && __builtin_expect(!bothSmall(yl, yr), 0))
      return eqCascadeChecked(k + 1, N, frame, OvrixEqPair{low32(yl), low32(yr)}, x1, x2, state,
                              coefs);
    xl = yl;
    xr = yr;
  }
  frame[0] = low32(xl);
  frame[1] = low32(xr);
}

template <int N>
void stereoBlock(Frame* f, int32_t n, OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) {
  for (int32_t i = 0; i < n; ++i) runCascade<N>(f[i].v, state, coefs);
}

template <int N>
inline void monoBlock(int32_t* u, int32_t n, const int32_t (*coefs)[5], int32_t* m) {
  for (int32_t i = 0; i < n; ++i) u[i] = df1Cascade<N>(u[i], coefs, m, 2);
}

}  // namespace

void eqCascadeChecked(int k0, int n, int32_t frame[2], OvrixEqPair x, OvrixEqPair x1,
                      OvrixEqPair x2, OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) {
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

void eqMono10Portable(int32_t* u, int32_t n, const int32_t (*coefs)[5], int32_t* m) {
  monoBlock<10>(u, n, coefs, m);
}

void eqMono5Portable(int32_t* u, int32_t n, const int32_t (*coefs)[5], int32_t* m) {
  monoBlock<5>(u, n, coefs, m);
}

void eqMonoGainPortable(int32_t* u, int16_t g, int32_t n) {
  for (int32_t i = 0; i < n; ++i) u[i] = mulW16(u[i], g);
}

void eqMonoShiftPortable(int32_t* u, int32_t s, int32_t n) {
  for (int32_t i = 0; i < n; ++i) u[i] = shlSym(u[i], s);
}

const EqKernels kEqPortable = {"portable",         stereoBlock<10>,    stereoBlock<5>,
                               eqMono10Portable,   eqMono5Portable,    eqMonoGainPortable,
                               eqMonoShiftPortable};

const EqKernels& eqKernelsForThisProcessor() {
#if defined(__ARM_NEON)
  return kEqNeon;
#elif defined(__x86_64__)
  static const EqKernels& chosen = processorHasAvx512()               ? kEqAvx512
                                   : __builtin_cpu_supports("avx2")   ? kEqAvx2
                                   : __builtin_cpu_supports("sse4.1") ? kEqSse41
                                                                      : kEqPortable;
  return chosen;
#else
  return kEqPortable;
#endif
}

std::vector<const EqKernels*> eqKernelsAvailable() {
#if defined(__x86_64__)
  // every form this processor runs, so each is tested against the portable one
  std::vector<const EqKernels*> forms{&kEqPortable};
  if (__builtin_cpu_supports("sse4.1")) forms.push_back(&kEqSse41);
  if (__builtin_cpu_supports("avx2")) forms.push_back(&kEqAvx2);
  if (processorHasAvx512()) forms.push_back(&kEqAvx512);
  return forms;
#else
  return formsAvailable(kEqPortable, eqKernelsForThisProcessor());
#endif
}

}  // namespace ovrix

namespace {

// One frame through a block kernel.
void oneFrame(void (*block)(ovrix::Frame*, int32_t, OvrixEqPair*, const OvrixEqStereoCoefs*),
              int32_t frame[2], OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) {
  ovrix::Frame f{{frame[0], frame[1]}};
  block(&f, 1, state, coefs);
  frame[0] = f.v[0];
  frame[1] = f.v[1];
}

}  // namespace

void OvrixEqProcess1Portable(int32_t frame[2], OvrixEqPair state[22],
                             const OvrixEqStereoCoefs coefs[10]) {
  oneFrame(ovrix::kEqPortable.stereo10, frame, state, coefs);
}

void OvrixEqProcess2Portable(int32_t frame[2], OvrixEqPair state[12],
                             const OvrixEqStereoCoefs coefs[5]) {
  oneFrame(ovrix::kEqPortable.stereo5, frame, state, coefs);
}

void OvrixEqProcess1(int32_t frame[2], OvrixEqPair state[22], const OvrixEqStereoCoefs coefs[10]) {
  oneFrame(ovrix::eqKernelsForThisProcessor().stereo10, frame, state, coefs);
}

void OvrixEqProcess2(int32_t frame[2], OvrixEqPair state[12], const OvrixEqStereoCoefs coefs[5]) {
  oneFrame(ovrix::eqKernelsForThisProcessor().stereo5, frame, state, coefs);
}

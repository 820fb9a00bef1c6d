// The per-frame steps with the AVX-512 lanes enabled: the portable loops,
// which the compiler spreads over 16-word lanes (the exact 64-bit products
// as lane multiplies, the clamps as lane minima and maxima), and the steps
// whose portable form it leaves scalar, written so that it does not. Compiled
// for every x86-64; run only where the processor has AVX-512 F, VL, BW and DQ.

#if defined(__x86_64__)
#include "modules/frame_kernel.h"
#include "modules/frame_steps.h"

#include <algorithm>

namespace ovrix {
namespace {

#define OVRIX_AVX512 gnu::target("avx512f,avx512vl,avx512bw,avx512dq")

[[OVRIX_AVX512]] void read(const int16_t* in, Frame* f, int32_t n) { frame_steps::read(in, f, n); }
[[OVRIX_AVX512]] void write(const Frame* f, int16_t* out, int32_t n) {
  frame_steps::write(f, out, n);
}
// The saturating sums as 64-bit sums clamped: the same words, in a form the
// compiler gives lanes (minima and maxima of 64-bit lanes).
[[gnu::always_inline]] inline int32_t clamped(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, kMin), kMax));
}
[[OVRIX_AVX512]] void inputLevel(const Frame* f, int32_t* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    a[i] = clamped(int64_t{absNotMin(half(f[i].v[0]))} + absNotMin(half(f[i].v[1])));
}
[[OVRIX_AVX512]] void trim(Frame* f, int32_t g, int32_t n) { frame_steps::trim(f, g, n); }
[[OVRIX_AVX512]] void recombine(const Frame* bassHigh, const Frame* upperHigh, Frame* upperLow,
                                int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int ch = 0; ch < 2; ++ch)
      upperLow[i].v[ch] = clamped(
          int64_t{clamped(int64_t{bassHigh[i].v[ch]} - upperHigh[i].v[ch])} + upperLow[i].v[ch]);
}
[[OVRIX_AVX512]] void addBands(Frame* f, const Frame* bands, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int ch = 0; ch < 2; ++ch) f[i].v[ch] = clamped(int64_t{f[i].v[ch]} + bands[i].v[ch]);
}
[[OVRIX_AVX512]] void bassMix(Frame* f, int32_t g, const int32_t* h, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t& v : f[i].v) v = clamped(int64_t{fracMul(v, g)} - h[i]);
}
[[OVRIX_AVX512]] void scale(Frame* f, int32_t g, int32_t n) { frame_steps::scale(f, g, n); }
// shlSat in 32-bit lanes: the plain shift where shifting back gives the word
// again, else the clamp by the sign
[[OVRIX_AVX512]] void shift(Frame* f, int32_t s, int32_t n) {
  if (s >= 32) return frame_steps::shift(f, s, n);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t& v : f[i].v) {
      const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(v) << s);
      v = (r >> s) == v ? r : (v >> 31) ^ kMax;
    }
}
[[OVRIX_AVX512]] void peak(const Frame* f, int32_t* a, int32_t n) { frame_steps::peak(f, a, n); }
[[OVRIX_AVX512]] void mid(const Frame* f, int32_t* a, int32_t n) { frame_steps::mid(f, a, n); }
[[OVRIX_AVX512]] void gate(Frame* f, const int32_t* g, int32_t n) { frame_steps::gate(f, g, n); }
[[OVRIX_AVX512]] void magnitudes(const int32_t* y, int32_t* a, int32_t n) {
  frame_steps::magnitudes(y, a, n);
}
[[OVRIX_AVX512]] void monoTrim(int32_t* y, int32_t g, int32_t n) {
  frame_steps::monoTrim(y, g, n);
}
[[OVRIX_AVX512]] void monoGate(int32_t* y, const int32_t* g, int32_t n) {
  frame_steps::monoGate(y, g, n);
}

}  // namespace

extern const FrameKernels kFrameAvx512;
const FrameKernels kFrameAvx512 = {"avx512", read,  write, inputLevel, trim, recombine,
                                   addBands, bassMix, scale, shift,      peak, mid, gate,
                                   magnitudes, monoTrim, monoGate};

}  // namespace ovrix
#endif

// The per-frame steps with the AVX-512 lanes enabled: the portable loops,
// which the compiler spreads over 16-word lanes (the exact 64-bit products
// as lane multiplies, the clamps as lane minima and maxima), and the steps
// whose portable form it leaves scalar, written so that it does not. Compiled
// for every x86-64; run only where the processor has AVX-512 F, VL, BW and DQ.

#if defined(__x86_64__)
#include <algorithm>

#include "modules/arch/x86/avx512.h"
#include "modules/frame_kernel.h"
#include "modules/frame_steps.h"

namespace ovrix {
namespace {

using lanes::load;
using lanes::satAdd;
using lanes::satSub;
using lanes::store;
using lanes::V;
using lanes::wordsLeft;

// A gain per frame, eight frames: each gain in the low word of a 64-bit lane
// (the word the lane multiply reads, for both words of its frame).
// words are left: the frames' gains of these words
[[OVRIX_AVX512_INLINE]] inline V framesGains(const int32_t* g, int32_t words) {
  const __mmask8 k = words >= 16 ? __mmask8{0xff} : static_cast<__mmask8>((1u << (words / 2)) - 1);
  return _mm512_cvtepu32_epi64(_mm256_maskz_loadu_epi32(k, g));
}

// fracMul of each word by the gain in the low word of its 64-bit lane:
// twice the high word of the product, which lies in [-2^30, 2^30]; only
// (-2^31)(-2^31) gives 2^30, whose double clamps to kMax, and -2^30's double
// moves up to -kMax.
[[OVRIX_AVX512_INLINE]] inline V fracMul(V v, V g) {
  const V even = _mm512_srli_epi64(_mm512_mul_epi32(v, g), 32);
  const V odd = _mm512_mul_epi32(_mm512_srli_epi64(v, 32), g);
  const V h = _mm512_mask_blend_epi32(0xaaaa, even, odd);
  const V r = _mm512_max_epi32(_mm512_add_epi32(h, h), _mm512_set1_epi32(-kMax));
  return _mm512_mask_mov_epi32(r, _mm512_cmpeq_epi32_mask(h, _mm512_set1_epi32(1 << 30)),
                               _mm512_set1_epi32(kMax));
}

// floor((v g + 2^30) / 2^31) for each word v, the gain g in the low word of
// each 64-bit lane, kept to the low 32 bits: mulQ31R without its clamp, which
// only (-2^31)(-2^31) would need.
[[OVRIX_AVX512_INLINE]] inline V mulQ31RLow(V v, V g) {
  const V round = _mm512_set1_epi64(int64_t{1} << 30);
  const V even = _mm512_srli_epi64(_mm512_add_epi64(_mm512_mul_epi32(v, g), round), 31);
  const V odd =
      _mm512_slli_epi64(_mm512_add_epi64(_mm512_mul_epi32(_mm512_srli_epi64(v, 32), g), round), 1);
  return _mm512_mask_blend_epi32(0xaaaa, even, odd);
}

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
[[OVRIX_AVX512]] void trim(Frame* f, int32_t g, int32_t n) {
  const V gain = _mm512_set1_epi32(g), headroom = _mm512_set1_epi32(0x7fff0000);
  for (int32_t i = 0; i < 2 * n; i += 16) {
    const __mmask16 k = wordsLeft(2 * n - i);
    int32_t* w = &f[0].v[0] + i;
    store(w, k, mulQ31RLow(fracMul(load(w, k), gain), headroom));
  }
}
[[OVRIX_AVX512]] void recombine(const Frame* bassHigh, const Frame* upperHigh, Frame* upperLow,
                                int32_t n) {
  for (int32_t i = 0; i < 2 * n; i += 16) {
    const __mmask16 k = wordsLeft(2 * n - i);
    int32_t* l = &upperLow[0].v[0] + i;
    store(l, k,
          satAdd(satSub(load(&bassHigh[0].v[0] + i, k), load(&upperHigh[0].v[0] + i, k)),
                 load(l, k)));
  }
}
[[OVRIX_AVX512]] void addBands(Frame* f, const Frame* bands, int32_t n) {
  for (int32_t i = 0; i < 2 * n; i += 16) {
    const __mmask16 k = wordsLeft(2 * n - i);
    int32_t* w = &f[0].v[0] + i;
    store(w, k, satAdd(load(w, k), load(&bands[0].v[0] + i, k)));
  }
}
[[OVRIX_AVX512]] void bassMix(Frame* f, int32_t g, const int32_t* h, int32_t n) {
  const V gain = _mm512_set1_epi32(g);
  for (int32_t i = 0; i < 2 * n; i += 16) {
    const __mmask16 k = wordsLeft(2 * n - i);
    int32_t* w = &f[0].v[0] + i;
    const V hl = framesGains(h + i / 2, 2 * n - i);
    // each frame's word h in both words of its frame
    const V both = _mm512_or_si512(hl, _mm512_slli_epi64(hl, 32));
    store(w, k, satSub(fracMul(load(w, k), gain), both));
  }
}
[[OVRIX_AVX512]] void scale(Frame* f, int32_t g, int32_t n) {
  const V gain = _mm512_set1_epi32(g), min = _mm512_set1_epi32(kMin);
  for (int32_t i = 0; i < 2 * n; i += 16) {
    const __mmask16 k = wordsLeft(2 * n - i);
    int32_t* w = &f[0].v[0] + i;
    const V v = load(w, k);
    const V r = mulQ31RLow(v, gain);
    // (-2^31)(-2^31) rounds to 2^31: the clamp
    store(w, k,
          g == kMin
              ? _mm512_mask_mov_epi32(r, _mm512_cmpeq_epi32_mask(v, min), _mm512_set1_epi32(kMax))
              : r);
  }
}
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
[[OVRIX_AVX512]] void gate(Frame* f, const int32_t* g, int32_t n) {
  for (int32_t i = 0; i < 2 * n; i += 16) {
    const __mmask16 k = wordsLeft(2 * n - i);
    int32_t* w = &f[0].v[0] + i;
    store(w, k, fracMul(load(w, k), framesGains(g + i / 2, 2 * n - i)));
  }
}
[[OVRIX_AVX512]] void gateGain(Frame* f, int32_t g, int32_t n) {
  const V gain = _mm512_set1_epi32(g);
  for (int32_t i = 0; i < 2 * n; i += 16) {
    const __mmask16 k = wordsLeft(2 * n - i);
    int32_t* w = &f[0].v[0] + i;
    store(w, k, fracMul(load(w, k), gain));
  }
}
[[OVRIX_AVX512]] void magnitudes(const int32_t* y, int32_t* a, int32_t n) {
  frame_steps::magnitudes(y, a, n);
}
// shlSym in lanes for s < 32: the plain shift where shifting back gives the
// word again, else the clamp by the sign, then -2^31 moved up by one. Its
// words are never -2^31: their magnitudes are the plain lane magnitudes.
[[OVRIX_AVX512]] void shiftMagnitudes(int32_t* y, int32_t s, int32_t* a, int32_t n) {
  if (s >= 32) return frame_steps::shiftMagnitudes(y, s, a, n);
  const V by = _mm512_set1_epi32(s), max = _mm512_set1_epi32(kMax), negMax = _mm512_set1_epi32(-kMax);
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 k = wordsLeft(n - i);
    const V v = load(y + i, k);
    const V r = _mm512_sllv_epi32(v, by);
    const V clamp = _mm512_xor_si512(_mm512_srai_epi32(v, 31), max);
    const __mmask16 exact = _mm512_cmpeq_epi32_mask(_mm512_srav_epi32(r, by), v);
    const V w = _mm512_max_epi32(_mm512_mask_mov_epi32(clamp, exact, r), negMax);
    store(y + i, k, w);
    store(a + i, k, _mm512_abs_epi32(w));
  }
}
[[OVRIX_AVX512]] void monoRead(const int16_t* in, int32_t* y, int32_t* a, int32_t g, int32_t n) {
  frame_steps::monoRead(in, y, a, g, n);
}
[[OVRIX_AVX512]] void monoWrite(const int32_t* y, const int32_t* g, int16_t* out, int32_t n) {
  frame_steps::monoWrite(y, g, out, n);
}
[[OVRIX_AVX512]] void monoWriteGain(const int32_t* y, int32_t g, int16_t* out, int32_t n) {
  frame_steps::monoWriteGain(y, g, out, n);
}

}  // namespace

extern const FrameKernels kFrameAvx512;
const FrameKernels kFrameAvx512 = {"avx512", read,       write,    inputLevel, trim, recombine,
                                   addBands, bassMix,    scale,    shift,      peak, mid,
                                   gate,     gateGain, magnitudes, shiftMagnitudes, monoRead, monoWrite,
                                   monoWriteGain};

}  // namespace ovrix
#endif

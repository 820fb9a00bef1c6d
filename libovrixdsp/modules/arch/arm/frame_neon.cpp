// The chains' per-frame steps in NEON lanes, two stereo frames or four mono
// words at a time, each step the scalar one exactly: samples widen and narrow with
// the lane shifts; the saturating lane add and
// subtract are satAdd and satSub; the lane magnitude of a halved word is
// absNotMin; fracMul is the high word of the lane product, doubled with
// saturation and -2^31 raised to -(2^31 - 1), or, by gains other than -2^31,
// lanes::fracMulByGain; the headroom factor is the
// rounding doubling high multiply by 0x7fff0000, and mulQ31R that multiply
// itself (both saturate only for (-2^31)(-2^31), to 2^31 - 1); shlSat is the
// saturating lane shift; absSat the saturating lane magnitude.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "modules/arch/arm/neon.h"
#include "modules/frame_kernel.h"

namespace ovrix {
namespace {

void readNeon(const int16_t* in, Frame* f, int32_t n) {
  int32_t i = 0;
#pragma GCC unroll 2
  for (; i + 4 <= n; i += 4) {
    const int16x8_t s = vld1q_s16(in + 2 * i);
    vst1q_s32(f[i].v, vshll_n_s16(vget_low_s16(s), 12));
    vst1q_s32(f[i + 2].v, vshll_n_s16(vget_high_s16(s), 12));
  }
  if (i < n) kFramePortable.read(in + 2 * i, f + i, n - i);
}

// sampleOfWord is the high half of each word: the odd halves, unzipped.
void writeNeon(const Frame* f, int16_t* out, int32_t n) {
  int32_t i = 0;
#pragma GCC unroll 2
  for (; i + 4 <= n; i += 4)
    vst1q_s16(out + 2 * i, vuzpq_s16(vreinterpretq_s16_s32(vld1q_s32(f[i].v)),
                                     vreinterpretq_s16_s32(vld1q_s32(f[i + 2].v)))
                               .val[1]);
  if (i < n) kFramePortable.write(f + i, out + 2 * i, n - i);
}

void inputLevelNeon(const Frame* f, int32_t* a, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4x2_t lr = vld2q_s32(f[i].v);  // left words, right words
    vst1q_s32(a + i, vqaddq_s32(vabsq_s32(vshrq_n_s32(lr.val[0], 1)),
                                vabsq_s32(vshrq_n_s32(lr.val[1], 1))));
  }
  if (i < n) kFramePortable.inputLevel(f + i, a + i, n - i);
}

void trimNeon(Frame* f, int32_t g, int32_t n) {
  if (g == kMin) return kFramePortable.trim(f, g, n);
  const int32x4_t gain = vdupq_n_s32(g), headroom = vdupq_n_s32(0x7fff0000);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4_t v0 = vld1q_s32(f[i].v), v1 = vld1q_s32(f[i + 2].v);
    vst1q_s32(f[i].v, vqrdmulhq_s32(lanes::fracMulByGain(v0, gain), headroom));
    vst1q_s32(f[i + 2].v, vqrdmulhq_s32(lanes::fracMulByGain(v1, gain), headroom));
  }
  if (i < n) kFramePortable.trim(f + i, g, n - i);
}

void recombineNeon(const Frame* bassHigh, const Frame* upperHigh, Frame* upperLow, int32_t n) {
  int32_t i = 0;
#pragma GCC unroll 2
  for (; i + 2 <= n; i += 2) {
    const int32x4_t d = vqsubq_s32(vld1q_s32(bassHigh[i].v), vld1q_s32(upperHigh[i].v));
    vst1q_s32(upperLow[i].v, vqaddq_s32(d, vld1q_s32(upperLow[i].v)));
  }
  if (i < n) kFramePortable.recombine(bassHigh + i, upperHigh + i, upperLow + i, n - i);
}

void addBandsNeon(Frame* f, const Frame* bands, int32_t n) {
  int32_t i = 0;
#pragma GCC unroll 2
  for (; i + 2 <= n; i += 2)
    vst1q_s32(f[i].v, vqaddq_s32(vld1q_s32(f[i].v), vld1q_s32(bands[i].v)));
  if (i < n) kFramePortable.addBands(f + i, bands + i, n - i);
}

void bassMixNeon(Frame* f, int32_t g, const int32_t* h, int32_t n) {
  if (g == kMin) return kFramePortable.bassMix(f, g, h, n);
  const int32x4_t gain = vdupq_n_s32(g);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4x2_t hh = vzipq_s32(vld1q_s32(h + i), vld1q_s32(h + i));  // h0 h0 h1 h1, h2 h2 h3 h3
    const int32x4_t v0 = lanes::fracMulByGain(vld1q_s32(f[i].v), gain);
    const int32x4_t v1 = lanes::fracMulByGain(vld1q_s32(f[i + 2].v), gain);
    vst1q_s32(f[i].v, vqsubq_s32(v0, hh.val[0]));
    vst1q_s32(f[i + 2].v, vqsubq_s32(v1, hh.val[1]));
  }
  if (i < n) kFramePortable.bassMix(f + i, g, h + i, n - i);
}

void scaleNeon(Frame* f, int32_t g, int32_t n) {
  const int32x4_t gain = vdupq_n_s32(g);
  int32_t i = 0;
#pragma GCC unroll 2
  for (; i + 2 <= n; i += 2) vst1q_s32(f[i].v, vqrdmulhq_s32(vld1q_s32(f[i].v), gain));
  if (i < n) kFramePortable.scale(f + i, g, n - i);
}

void shiftNeon(Frame* f, int32_t s, int32_t n) {
  if (s >= 32) return kFramePortable.shift(f, s, n);
  const int32x4_t by = vdupq_n_s32(s);
  int32_t i = 0;
#pragma GCC unroll 2
  for (; i + 2 <= n; i += 2) vst1q_s32(f[i].v, vqshlq_s32(vld1q_s32(f[i].v), by));
  if (i < n) kFramePortable.shift(f + i, s, n - i);
}

void peakNeon(const Frame* f, int32_t* a, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4x2_t lr = vld2q_s32(f[i].v);
    vst1q_s32(a + i, vmaxq_s32(vqabsq_s32(lr.val[0]), vqabsq_s32(lr.val[1])));
  }
  if (i < n) kFramePortable.peak(f + i, a + i, n - i);
}

void midNeon(const Frame* f, int32_t* a, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4x2_t lr = vld2q_s32(f[i].v);
    vst1q_s32(a + i, vsraq_n_s32(vshrq_n_s32(lr.val[0], 1), lr.val[1], 1));
  }
  if (i < n) kFramePortable.mid(f + i, a + i, n - i);
}

// With no gain -2^31 in the block (the gate's gains never are), each
// frame's gain in both its lanes through fracMulByGain; else the portable step.
void gateNeon(Frame* f, const int32_t* g, int32_t n) {
  int32_t i = 0;
  int32x4_t least = vdupq_n_s32(kMax);
  for (; i + 4 <= n; i += 4) least = vminq_s32(least, vld1q_s32(g + i));
  const int32x2_t halves = vpmin_s32(vget_low_s32(least), vget_high_s32(least));
  const bool anyMin = vget_lane_s32(vpmin_s32(halves, halves), 0) == kMin;
  if (anyMin) return kFramePortable.gate(f, g, n);
  for (i = 0; i + 4 <= n; i += 4) {
    const int32x4_t gains = vld1q_s32(g + i);
    const int32x4x2_t both = vzipq_s32(gains, gains);  // g0 g0 g1 g1, g2 g2 g3 g3
    vst1q_s32(f[i].v, lanes::fracMulByGain(vld1q_s32(f[i].v), both.val[0]));
    vst1q_s32(f[i + 2].v, lanes::fracMulByGain(vld1q_s32(f[i + 2].v), both.val[1]));
  }
  if (i < n) kFramePortable.gate(f + i, g + i, n - i);
}

void gateGainNeon(Frame* f, int32_t g, int32_t n) {
  if (g == kMin) return kFramePortable.gateGain(f, g, n);
  const int32x4_t gain = vdupq_n_s32(g);
  int32_t i = 0;
#pragma GCC unroll 2
  for (; i + 2 <= n; i += 2) vst1q_s32(f[i].v, lanes::fracMulByGain(vld1q_s32(f[i].v), gain));
  if (i < n) kFramePortable.gateGain(f + i, g, n - i);
}

void magnitudesNeon(const int32_t* y, int32_t* a, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) vst1q_s32(a + i, vqabsq_s32(vld1q_s32(y + i)));
  if (i < n) kFramePortable.magnitudes(y + i, a + i, n - i);
}

// shlSym: the saturating lane shift, -2^31 moved up by one; for s >= 32 the
// shift by 32 saturates every nonzero word as well. Its words are never
// -2^31, so their magnitudes are the plain lane magnitudes.
void shiftMagnitudesNeon(int32_t* y, int32_t s, int32_t* a, int32_t n) {
  const int32x4_t by = vdupq_n_s32(s < 32 ? s : 32), negMax = vdupq_n_s32(-kMax);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4_t v = vmaxq_s32(vqshlq_s32(vld1q_s32(y + i), by), negMax);
    vst1q_s32(y + i, v);
    vst1q_s32(a + i, vabsq_s32(v));
  }
  if (i < n) kFramePortable.shiftMagnitudes(y + i, s, a + i, n - i);
}

// The mono samples widen to words of at most 2^27 in magnitude, so the trim's
// high product h = floor(w g / 2^32) lies within 2^26: it is the doubling high
// multiply (floor(w g / 2^31), which saturates only for (-2^31)(-2^31))
// halved, fracMul is 2h exactly, and its factor 32767 / 65536 is the doubling
// high multiply of h by 32767 2^16.
// Eight frames a turn in assembly: the compiler spends an address step on
// each store and puts no two stores in one. The portable steps are its
// reference.
void monoReadNeon(const int16_t* in, int32_t* y, int32_t* a, int32_t g, int32_t n) {
  int32_t turns = n >> 3;
  if (turns > 0) {
    asm volatile(
        "vdup.32 q12, %[g]\n\t"
        "vdup.32 q13, %[headroom]\n"
        "1:\n\t"
        "vld1.16 {d0-d1}, [%[in]]!\n\t"
        "vshll.s16 q1, d0, #12\n\t"
        "vshll.s16 q2, d1, #12\n\t"
        "vqdmulh.s32 q10, q1, q12\n\t"
        "vqdmulh.s32 q11, q2, q12\n\t"
        "vabs.s32 q8, q1\n\t"
        "vabs.s32 q9, q2\n\t"
        "vshr.s32 q10, q10, #1\n\t"
        "vshr.s32 q11, q11, #1\n\t"
        "vst1.32 {d16-d19}, [%[a]]!\n\t"
        "vqdmulh.s32 q10, q10, q13\n\t"
        "vqdmulh.s32 q11, q11, q13\n\t"
        "vst1.32 {d20-d23}, [%[y]]!\n\t"
        "subs %[turns], %[turns], #1\n\t"
        "bne 1b"
        : [in] "+r"(in), [y] "+r"(y), [a] "+r"(a), [turns] "+r"(turns)
        : [g] "r"(g), [headroom] "r"(0x7fff0000)
        : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d16", "d17", "d18", "d19", "d20",
          "d21", "d22", "d23", "d24", "d25", "d26", "d27");
  }
  if (n & 7) kFramePortable.monoRead(in, y, a, g, n & 7);
}

// sampleOfWord(fracMul(y, g)) is floor(y g / 2^47), which lies within 16
// bits: the high half of the doubling high multiply (floor(y g / 2^31),
// saturating only where fracMul clamps), eight words at once the odd halves
// of the two products unzipped.
[[gnu::always_inline]] inline int16x8_t gated(int32x4_t y0, int32x4_t g0, int32x4_t y1,
                                              int32x4_t g1) {
  return vuzpq_s16(vreinterpretq_s16_s32(vqdmulhq_s32(y0, g0)),
                   vreinterpretq_s16_s32(vqdmulhq_s32(y1, g1)))
      .val[1];
}

void monoWriteNeon(const int32_t* y, const int32_t* g, int16_t* out, int32_t n) {
  const int32_t whole = n & ~7;
  for (const int32_t* end = y + whole; y != end; y += 8, g += 8, out += 8)
    vst1q_s16(out, gated(vld1q_s32(y), vld1q_s32(g), vld1q_s32(y + 4), vld1q_s32(g + 4)));
  if (whole < n) kFramePortable.monoWrite(y, g, out, n - whole);
}

void monoWriteGainNeon(const int32_t* y, int32_t g, int16_t* out, int32_t n) {
  const int32x4_t gain = vdupq_n_s32(g);
  const int32_t whole = n & ~7;
  for (const int32_t* end = y + whole; y != end; y += 8, out += 8)
    vst1q_s16(out, gated(vld1q_s32(y), gain, vld1q_s32(y + 4), gain));
  if (whole < n) kFramePortable.monoWriteGain(y, g, out, n - whole);
}

}  // namespace

extern const FrameKernels kFrameNeon;
const FrameKernels kFrameNeon = {"neon",      readNeon,    writeNeon, inputLevelNeon, trimNeon,
                                 recombineNeon, addBandsNeon, bassMixNeon, scaleNeon, shiftNeon,
                                 peakNeon,    midNeon,     gateNeon,  gateGainNeon, magnitudesNeon, shiftMagnitudesNeon, monoReadNeon,
                                 monoWriteNeon, monoWriteGainNeon};

}  // namespace ovrix
#endif

#pragma once
// The engine's own stages: the silence detector on the raw input (a peak
// follower and the gate gain behind it) and the silence gate on the output.

#include <stdint.h>

#include <algorithm>

#include "engine/engine.h"
#include "modules/fixedpoint.h"
#include "modules/sections.h"

namespace ovrix {

// Whether the envelope stays at or above the silence threshold for every frame
// of a block, whatever the block's magnitudes (each >= 0). Where the envelope
// does not jump it moves to x + 2 floor((peak - x) release / 2^32) >= peak
// release / 2^31 - 2, so after i frames it is at least peak (release / 2^31)^i
// - 2i; release^kBlockFrames is bounded from below by squaring, each square
// rounded down.
inline bool envelopeStaysAbove(int32_t peak, int32_t release, int32_t threshold) {
  static_assert((kBlockFrames & (kBlockFrames - 1)) == 0, "the block is a power of two frames");
  if (peak < 0 || release < 0) return false;
  int32_t decay = release;
  for (int32_t k = 1; k < kBlockFrames; k *= 2) decay = 2 * mulHigh(decay, decay);
  return 2 * mulHigh(peak, decay) - 2 * kBlockFrames >= threshold;
}

// The envelope over a block that cannot close the gate. With the envelope
// and the magnitudes >= 0 and release >= 0, the decayed envelope is at least
// x where x <= peak and below x where x > peak: the larger of the two is the
// follower's choice.
inline int32_t followEnvelope(const int32_t* a, int32_t n, int32_t peak, int32_t release) {
  int32_t i = 0;
#if defined(OVRIX_ARM_DSP)
  // Four frames a turn, the magnitudes loaded at once: the difference sets
  // the flags (nothing below saturates), a jump is the rare branch taken, the
  // decay a high-word product and a sum in line. The compiler spends a
  // compare, a select and a loop count more on each frame.
  if (int32_t turns = n >> 2; turns > 0) {
    register int32_t x0 asm("r4");
    register int32_t x1 asm("r5");
    register int32_t x2 asm("r6");
    register int32_t x3 asm("r8");
    int32_t d;
    const int32_t* at = a;
    asm("1:\n\t"
        "ldmia %[at]!, {%[x0], %[x1], %[x2], %[x3]}\n\t"
#define OVRIX_FOLLOW(x, k)                   \
        "subs %[d], %[p], " x "\n\t"         \
        "blt 1" k "f\n\t"                    \
        "smmul %[d], %[d], %[r]\n\t"         \
        "add %[p], " x ", %[d], lsl #1\n"     \
        "2" k ":\n\t"
        OVRIX_FOLLOW("%[x0]", "0") OVRIX_FOLLOW("%[x1]", "1")
        OVRIX_FOLLOW("%[x2]", "2") OVRIX_FOLLOW("%[x3]", "3")
#undef OVRIX_FOLLOW
        "subs %[turns], %[turns], #1\n\t"
        "bne 1b\n\t"
        "b 3f\n"
        "10:\n\tmov %[p], %[x0]\n\tb 20b\n"
        "11:\n\tmov %[p], %[x1]\n\tb 21b\n"
        "12:\n\tmov %[p], %[x2]\n\tb 22b\n"
        "13:\n\tmov %[p], %[x3]\n\tb 23b\n"
        "3:"
        : [p] "+r"(peak), [at] "+r"(at), [turns] "+r"(turns), [d] "=&r"(d), [x0] "=&r"(x0),
          [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3)
        : [r] "r"(release)
        : "cc", "memory");
    i = n & ~3;
  }
#endif
  // Nothing here saturates: peak - x lies within +-kMax, twice its product
  // with release within [-2^31, peak - x], and x plus that within [-2^31, peak].
#pragma GCC unroll 4
  for (; i < n; ++i) peak = std::max(a[i], a[i] + 2 * mulHigh(peak - a[i], release));
  return peak;
}

// Follows the input magnitudes a (each >= 0) over a block. Returns true when
// the gate stayed fully open for the whole block (gate untouched: every
// frame's gain is kMax); otherwise gate[i] receives the gate gain of frame i.
// The envelope jumps to a larger magnitude at once and otherwise decays toward
// it; the gate closes while the envelope is under the threshold.
inline bool detectSilenceOrOpen(OvrixAudioEngine& e, const int32_t* a, int32_t* gate, int32_t n) {
  const int32_t release = e.peakRelease, threshold = e.silenceThreshold;
  int32_t peak = e.peakLevel;
  if (e.gateGain == kMax && envelopeStaysAbove(peak, release, threshold)) {
    // The target stays kMax, and a gain at its target stays there.
    e.peakLevel = followEnvelope(a, n, peak, release);
    return true;
  }
  const int32_t fall = e.gateFall, rise = e.gateRise;
  int32_t g = e.gateGain;
  for (int32_t i = 0; i < n; ++i) {
    // the follower with coefficient 0 is the magnitude itself
    const int32_t x = a[i];
    peak = x > peak ? x : moveToward(peak, x, release);
    const int32_t target = threshold > peak ? 0 : kMax;
    g = moveToward(g, target, g >= target ? fall : rise);
    gate[i] = g;
  }
  e.peakLevel = peak;
  e.gateGain = g;
  return false;
}

}  // namespace ovrix

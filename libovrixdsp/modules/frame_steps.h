/*
 * Applies the fixed-point primitives to n stereo frames or n mono words, each iteration
 * independent of the others. Samples become words in read or monoRead, are mostly changed in place
 * by the steps between, and leave through write, monoWrite or monoWriteGain. Nothing is kept
 * between calls, so cutting a block differently gives the same words. Forced inlining compiles
 * each loop with its caller's processor options.
 */
#pragma once
// The per-frame steps' loops, written once: the portable form instantiates
// them as they are, the x86 vector forms with the processor's lanes enabled
// (the compiler gives the loops those lanes; the words are the same).

#include <stdint.h>

#include <algorithm>

#include "modules/fixedpoint.h"
#include "modules/sections.h"

namespace ovrix::frame_steps {

[[gnu::always_inline]] inline void read(const int16_t* in, Frame* f, int32_t n) {
  for (int32_t i = 0; i < n; ++i) f[i] = {{wordOfSample(in[2 * i]), wordOfSample(in[2 * i + 1])}};
}

// The shift down is 16 against 12 up in read, so an untouched word leaves at a sixteenth: 16000
// becomes 65536000 and is written as 1000.
[[gnu::always_inline]] inline void write(const Frame* f, int16_t* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    out[2 * i] = sampleOfWord(f[i].v[0]);
    out[2 * i + 1] = sampleOfWord(f[i].v[1]);
  }
}

// Halving first keeps -2^31 away from absNotMin. Two channels at -2^31 give 2^30 + 2^30, which
// satAdd clamps to 2^31 - 1.
[[gnu::always_inline]] inline void inputLevel(const Frame* f, int32_t* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    a[i] = satAdd(absNotMin(half(f[i].v[0])), absNotMin(half(f[i].v[1])));
}

[[gnu::always_inline]] inline void trim(Frame* f, int32_t g, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t& v : f[i].v) v = mulQ31OfHeadroom(fracMul(v, g));
}

// The difference is clamped before the sum, so the order matters: 2^31 - 1, less -1, plus -1 gives
// 2^31 - 2, not 2^31 - 1.
[[gnu::always_inline]] inline void recombine(const Frame* bassHigh, const Frame* upperHigh,
                                             Frame* upperLow, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int ch = 0; ch < 2; ++ch)
      upperLow[i].v[ch] =
          satAdd(satSub(bassHigh[i].v[ch], upperHigh[i].v[ch]), upperLow[i].v[ch]);
}

[[gnu::always_inline]] inline void addBands(Frame* f, const Frame* bands, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int ch = 0; ch < 2; ++ch) f[i].v[ch] = satAdd(f[i].v[ch], bands[i].v[ch]);
}

[[gnu::always_inline]] inline void bassMix(Frame* f, int32_t g, const int32_t* h, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t& v : f[i].v) v = satSub(fracMul(v, g), h[i]);
}

[[gnu::always_inline]] inline void scale(Frame* f, int32_t g, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t& v : f[i].v) v = mulQ31R(v, g);
}

[[gnu::always_inline]] inline void shift(Frame* f, int32_t s, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t& v : f[i].v) v = shlSat(v, s);
}

// absSat is needed because shift can leave -2^31 in a word.
[[gnu::always_inline]] inline void peak(const Frame* f, int32_t* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) a[i] = std::max(absSat(f[i].v[0]), absSat(f[i].v[1]));
}

[[gnu::always_inline]] inline void mid(const Frame* f, int32_t* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) a[i] = midOf(f[i]);
}

// Even the largest gain, 2^31 - 1, is not transparent, since fracMul floors and clears the lowest
// bit: 1000 becomes 998.
[[gnu::always_inline]] inline void gate(Frame* f, const int32_t* g, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t& v : f[i].v) v = fracMul(v, g[i]);
}

[[gnu::always_inline]] inline void gateGain(Frame* f, int32_t g, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t& v : f[i].v) v = fracMul(v, g);
}

[[gnu::always_inline]] inline void magnitudes(const int32_t* y, int32_t* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) a[i] = absSat(y[i]);
}

[[gnu::always_inline]] inline void shiftMagnitudes(int32_t* y, int32_t s, int32_t* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    // Shift before measuring: a[i] is the magnitude of the shifted word, which shlSym keeps off
    // -2^31.
    y[i] = shlSym(y[i], s);
    a[i] = absSat(y[i]);
  }
}

[[gnu::always_inline]] inline void monoRead(const int16_t* in, int32_t* y, int32_t* a, int32_t g,
                                            int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t w = wordOfSample(in[i]);
    // Taken before the gain, so a[i] does not depend on g. For sample -32768 and g = 2^30, a[i] is
    // 2^27 while y[i] is -33553408.
    a[i] = absSat(w);
    y[i] = mulW16(fracMul(w, g), 32767);
  }
}

[[gnu::always_inline]] inline void monoWrite(const int32_t* y, const int32_t* g, int16_t* out,
                                             int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = sampleOfWord(fracMul(y[i], g[i]));
}

[[gnu::always_inline]] inline void monoWriteGain(const int32_t* y, int32_t g, int16_t* out,
                                                 int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = sampleOfWord(fracMul(y[i], g));
}

}  // namespace ovrix::frame_steps

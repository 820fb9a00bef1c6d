// The portable per-frame steps of the chains, the reference for the
// vector forms, and the choice of form for this processor.

#include "modules/frame_kernel.h"

#include <algorithm>

namespace ovrix {

#if defined(__ARM_NEON)
extern const FrameKernels kFrameNeon;
#endif

namespace {

void read(const int16_t* in, Frame* f, int32_t n) {
  for (int32_t i = 0; i < n; ++i) f[i] = {{wordOfSample(in[2 * i]), wordOfSample(in[2 * i + 1])}};
}

void write(const Frame* f, int16_t* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    out[2 * i] = sampleOfWord(f[i].v[0]);
    out[2 * i + 1] = sampleOfWord(f[i].v[1]);
  }
}

void inputLevel(const Frame* f, int32_t* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    a[i] = satAdd(absNotMin(half(f[i].v[0])), absNotMin(half(f[i].v[1])));
}

void trim(Frame* f, int32_t g, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t& v : f[i].v) v = mulQ31OfHeadroom(fracMul(v, g));
}

void recombine(const Frame* bassHigh, const Frame* upperHigh, Frame* upperLow, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int ch = 0; ch < 2; ++ch)
      upperLow[i].v[ch] =
          satAdd(satSub(bassHigh[i].v[ch], upperHigh[i].v[ch]), upperLow[i].v[ch]);
}

void addBands(Frame* f, const Frame* bands, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int ch = 0; ch < 2; ++ch) f[i].v[ch] = satAdd(f[i].v[ch], bands[i].v[ch]);
}

void bassMix(Frame* f, int32_t g, const int32_t* h, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t& v : f[i].v) v = satSub(fracMul(v, g), h[i]);
}

void scale(Frame* f, int32_t g, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t& v : f[i].v) v = mulQ31R(v, g);
}

void shift(Frame* f, int32_t s, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t& v : f[i].v) v = shlSat(v, s);
}

void peak(const Frame* f, int32_t* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) a[i] = std::max(absSat(f[i].v[0]), absSat(f[i].v[1]));
}

void mid(const Frame* f, int32_t* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) a[i] = midOf(f[i]);
}

void gate(Frame* f, const int32_t* g, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t& v : f[i].v) v = fracMul(v, g[i]);
}

void magnitudes(const int32_t* y, int32_t* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) a[i] = absSat(y[i]);
}

void monoTrim(int32_t* y, int32_t g, int32_t n) {
  for (int32_t i = 0; i < n; ++i) y[i] = mulW16(fracMul(y[i], g), 32767);
}

void monoGate(int32_t* y, const int32_t* g, int32_t n) {
  for (int32_t i = 0; i < n; ++i) y[i] = fracMul(y[i], g[i]);
}

}  // namespace

const FrameKernels kFramePortable = {"portable", read,  write, inputLevel, trim, recombine,
                                     addBands,   bassMix, scale, shift,      peak, mid, gate,
                                     magnitudes, monoTrim, monoGate};

const FrameKernels& frameKernelsForThisProcessor() {
#if defined(__ARM_NEON)
  return kFrameNeon;
#else
  return kFramePortable;
#endif
}

std::vector<const FrameKernels*> frameKernelsAvailable() {
  return formsAvailable(kFramePortable, frameKernelsForThisProcessor());
}

}  // namespace ovrix

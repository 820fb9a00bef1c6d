#pragma once
// The chains' per-frame steps that carry no memory from one frame to
// the next (reading and writing interleaved samples, input level, trim, the bass mix, putting the bands back together, the
// equaliser's input gain and shifts, the level the dynamics follow, the
// leveler's mid signal, the silence gate), written once portably and, where a processor has lanes for them, as
// vector forms that give the same words. The form is chosen once per engine.

#include <stdint.h>

#include <vector>

#include "modules/fixedpoint.h"
#include "modules/sections.h"

namespace ovrix {

// One form of the per-frame steps.
struct FrameKernels {
  const char* name;
  // frames from interleaved (left, right) samples, and back
  void (*read)(const int16_t* in, Frame* f, int32_t n);
  void (*write)(const Frame* f, int16_t* out, int32_t n);
  // a[i]: the sum of the halved channels' magnitudes, saturated
  void (*inputLevel)(const Frame* f, int32_t* a, int32_t n);
  // each word through the gain g, then the headroom factor 32767 / 32768
  void (*trim)(Frame* f, int32_t g, int32_t n);
  // upperLow = (bassHigh - upperHigh) + upperLow, each step saturating
  void (*recombine)(const Frame* bassHigh, const Frame* upperHigh, Frame* upperLow, int32_t n);
  // f = f + bands, saturating
  void (*addBands)(Frame* f, const Frame* bands, int32_t n);
  // each word of frame i through the gain g (fracMul), less h[i], saturating
  void (*bassMix)(Frame* f, int32_t g, const int32_t* h, int32_t n);
  // each word through the Q31 gain g, rounded (mulQ31R)
  void (*scale)(Frame* f, int32_t g, int32_t n);
  // each word shifted up by s >= 0, saturating (shlSat)
  void (*shift)(Frame* f, int32_t s, int32_t n);
  // a[i]: the larger saturated magnitude of frame i's words
  void (*peak)(const Frame* f, int32_t* a, int32_t n);
  // a[i]: frame i's mid signal, the sum of its halved words
  void (*mid)(const Frame* f, int32_t* a, int32_t n);
  // both words of frame i through the gate gain g[i]
  void (*gate)(Frame* f, const int32_t* g, int32_t n);
  // every word through the one gate gain g
  void (*gateGain)(Frame* f, int32_t g, int32_t n);

  // The mono chain's: a[i] = absSat(y[i]);
  void (*magnitudes)(const int32_t* y, int32_t* a, int32_t n);
  // each word shifted up by s >= 0 (shlSym), then a[i] its magnitude;
  // the words of the samples in: a[i] their magnitudes, y[i] each through the
  // trim gain g, then the headroom factor 32767 / 65536;
  void (*shiftMagnitudes)(int32_t* y, int32_t s, int32_t* a, int32_t n);
  void (*monoRead)(const int16_t* in, int32_t* y, int32_t* a, int32_t g, int32_t n);
  // the samples of the words y, each through its gate gain g[i], or all
  // through the one gain g
  void (*monoWrite)(const int32_t* y, const int32_t* g, int16_t* out, int32_t n);
  void (*monoWriteGain)(const int32_t* y, int32_t g, int16_t* out, int32_t n);
};

// The portable form, the reference for the vector forms.
extern const FrameKernels kFramePortable;
// The form this processor runs best, chosen once.
const FrameKernels& frameKernelsForThisProcessor();
// Every form this processor can run, the portable one first (for tests).
std::vector<const FrameKernels*> frameKernelsAvailable();

}  // namespace ovrix

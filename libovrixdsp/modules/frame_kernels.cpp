// The portable per-frame steps of the chains, the reference for the
// vector forms, and the choice of form for this processor.

#include "modules/frame_kernel.h"

#include "modules/frame_steps.h"

namespace ovrix {

#if defined(__ARM_NEON)
// A const at namespace scope is local to its file by default, so extern is needed here to name a
// table defined elsewhere.
extern const FrameKernels kFrameNeon;
#elif defined(__x86_64__)
extern const FrameKernels kFrameAvx512;
#endif

namespace {

// These wrappers give the force-inlined loops ordinary functions whose addresses the table can
// hold. The unnamed namespace keeps their short names local to this file.
void read(const int16_t* in, Frame* f, int32_t n) { frame_steps::read(in, f, n); }
void write(const Frame* f, int16_t* out, int32_t n) { frame_steps::write(f, out, n); }
void inputLevel(const Frame* f, int32_t* a, int32_t n) { frame_steps::inputLevel(f, a, n); }
void trim(Frame* f, int32_t g, int32_t n) { frame_steps::trim(f, g, n); }
void recombine(const Frame* bassHigh, const Frame* upperHigh, Frame* upperLow, int32_t n) {
  frame_steps::recombine(bassHigh, upperHigh, upperLow, n);
}
void addBands(Frame* f, const Frame* bands, int32_t n) { frame_steps::addBands(f, bands, n); }
void bassMix(Frame* f, int32_t g, const int32_t* h, int32_t n) { frame_steps::bassMix(f, g, h, n); }
void scale(Frame* f, int32_t g, int32_t n) { frame_steps::scale(f, g, n); }
void shift(Frame* f, int32_t s, int32_t n) { frame_steps::shift(f, s, n); }
void peak(const Frame* f, int32_t* a, int32_t n) { frame_steps::peak(f, a, n); }
void mid(const Frame* f, int32_t* a, int32_t n) { frame_steps::mid(f, a, n); }
void gate(Frame* f, const int32_t* g, int32_t n) { frame_steps::gate(f, g, n); }
void gateGain(Frame* f, int32_t g, int32_t n) { frame_steps::gateGain(f, g, n); }
void magnitudes(const int32_t* y, int32_t* a, int32_t n) { frame_steps::magnitudes(y, a, n); }
void shiftMagnitudes(int32_t* y, int32_t s, int32_t* a, int32_t n) {
  frame_steps::shiftMagnitudes(y, s, a, n);
}
void monoRead(const int16_t* in, int32_t* y, int32_t* a, int32_t g, int32_t n) {
  frame_steps::monoRead(in, y, a, g, n);
}
void monoWrite(const int32_t* y, const int32_t* g, int16_t* out, int32_t n) {
  frame_steps::monoWrite(y, g, out, n);
}
void monoWriteGain(const int32_t* y, int32_t g, int16_t* out, int32_t n) {
  frame_steps::monoWriteGain(y, g, out, n);
}

}  // namespace

// Filled by position, so the order must follow the fields of FrameKernels. trim, scale, shift and
// gateGain share one signature, as do inputLevel, peak and mid: swapping two of them would still
// compile and run the wrong step.
const FrameKernels kFramePortable = {"portable", read,  write, inputLevel, trim, recombine,
                                     addBands,   bassMix, scale, shift,      peak, mid, gate,
                                     gateGain,   magnitudes, shiftMagnitudes, monoRead, monoWrite,
                                     monoWriteGain};

// NEON is settled when compiling, while an x86-64 build asks the processor at run time and falls
// back to the portable loops.
const FrameKernels& frameKernelsForThisProcessor() {
#if defined(__ARM_NEON)
  return kFrameNeon;
#elif defined(__x86_64__)
  // Both arms name existing tables, so the reference binds to the table itself and not to a copy;
  // formsAvailable compares addresses and relies on that. The static runs the processor test on
  // the first call only.
  static const FrameKernels& chosen =
      processorHasAvx512() ? kFrameAvx512
          : kFramePortable;
  return chosen;
#else
  return kFramePortable;
#endif
}

// Where the portable form is also the chosen one, the list has a single entry.
std::vector<const FrameKernels*> frameKernelsAvailable() {
  return formsAvailable(kFramePortable, frameKernelsForThisProcessor());
}

}  // namespace ovrix

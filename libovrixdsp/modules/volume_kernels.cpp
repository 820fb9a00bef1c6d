// The portable output steps, the reference for the vector forms, and
// the choice of form for this processor.

#include "modules/volume_kernel.h"

namespace ovrix {

#if defined(__ARM_NEON)
extern const OutputKernels kOutputNeon;
#elif defined(__x86_64__)
extern const OutputKernels kOutputAvx512;
#endif

namespace {
void scalePortable(const OvrixVolume& v, const int32_t* dl, const int32_t* dr, const int32_t* G,
                   Frame* f, int32_t n) {
  scaleStereo(v, dl, dr, G, f, n);
}
// The table needs this wrapper because dynamicsGain takes a fifth, defaulted argument, and a
// function pointer type does not carry defaults.
void gainsPortable(OvrixVolume& m, const int32_t* p, int32_t* G, int32_t n) {
  dynamicsGain(m, p, G, n);
}
void levelerPortable(OvrixVolume& v, const int32_t* y, int32_t* G, int32_t n) {
  leveler(v, y, G, n);
}
}  // namespace

// Entries are matched by position; gainsPortable and levelerPortable have the same signature, so
// swapping them would still compile.
const OutputKernels kOutputPortable = {"portable", scalePortable, staticCurves, scaleMono,
                                       gainsPortable, levelerPortable, splitFrames};

const OutputKernels& outputKernelsForThisProcessor() {
#if defined(__ARM_NEON)
  return kOutputNeon;
#elif defined(__x86_64__)
  // The processor is tested on the first call only; the static reference then keeps that choice
  // for later calls.
  static const OutputKernels& chosen =
      processorHasAvx512Cd() ? kOutputAvx512 : kOutputPortable;
  return chosen;
#else
  return kOutputPortable;
#endif
}

std::vector<const OutputKernels*> outputKernelsAvailable() {
  // Where the portable form is the one chosen, both arguments refer to the same object.
  return formsAvailable(kOutputPortable, outputKernelsForThisProcessor());
}

}  // namespace ovrix

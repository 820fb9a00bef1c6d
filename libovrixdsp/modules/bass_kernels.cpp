// The portable envelope gains of the harmonics, the reference for the vector
// forms, and the choice of form for this processor.

#include "modules/bass_kernel.h"

namespace ovrix {

#if defined(__ARM_NEON)
extern const BassKernels kBassNeon;
#endif

const BassKernels kBassPortable = {"portable", envelopeGains};

const BassKernels& bassKernelsForThisProcessor() {
#if defined(__ARM_NEON)
  return kBassNeon;
#else
  return kBassPortable;
#endif
}

std::vector<const BassKernels*> bassKernelsAvailable() {
  return formsAvailable(kBassPortable, bassKernelsForThisProcessor());
}

}  // namespace ovrix

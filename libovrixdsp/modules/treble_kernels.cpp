// The portable treble stages, the reference for the vector forms, and
// the choice of form for this processor.

#include "modules/treble_kernel.h"

namespace ovrix {

#if defined(__ARM_NEON)
extern const TrebleKernels kTrebleNeon;
#elif defined(__x86_64__)
extern const TrebleKernels kTrebleAvx512;
#endif

const TrebleKernels kTreblePortable = {"portable", trebleMono, trebleStereo};

const TrebleKernels& trebleKernelsForThisProcessor() {
#if defined(__ARM_NEON)
  return kTrebleNeon;
#elif defined(__x86_64__)
  static const TrebleKernels& chosen =
      processorHasAvx512Cd() ? kTrebleAvx512 : kTreblePortable;
  return chosen;
#else
  return kTreblePortable;
#endif
}

std::vector<const TrebleKernels*> trebleKernelsAvailable() {
  return formsAvailable(kTreblePortable, trebleKernelsForThisProcessor());
}

}  // namespace ovrix

// The portable treble stages, the reference for the vector forms, and
// the choice of form for this processor.

#include "modules/treble_kernel.h"

namespace ovrix {

#if defined(__ARM_NEON)
extern const TrebleKernels kTrebleNeon;
#endif

const TrebleKernels kTreblePortable = {"portable", trebleMono, trebleStereo};

const TrebleKernels& trebleKernelsForThisProcessor() {
#if defined(__ARM_NEON)
  return kTrebleNeon;
#else
  return kTreblePortable;
#endif
}

std::vector<const TrebleKernels*> trebleKernelsAvailable() {
  return formsAvailable(kTreblePortable, trebleKernelsForThisProcessor());
}

}  // namespace ovrix

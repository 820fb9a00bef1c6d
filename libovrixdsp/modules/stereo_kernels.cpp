// The portable widener, the reference for the vector forms, and the choice of
// form for this processor.

#include "modules/stereo_kernel.h"

namespace ovrix {

#if defined(__ARM_NEON)
extern const StereoKernels kStereoNeon;
#elif defined(__x86_64__)
extern const StereoKernels kStereoAvx512;
#endif

const StereoKernels kStereoPortable = {"portable", widen};

const StereoKernels& stereoKernelsForThisProcessor() {
#if defined(__ARM_NEON)
  return kStereoNeon;
#elif defined(__x86_64__)
  return processorHasAvx512Cd() ? kStereoAvx512 : kStereoPortable;
#else
  return kStereoPortable;
#endif
}

std::vector<const StereoKernels*> stereoKernelsAvailable() {
  return formsAvailable(kStereoPortable, stereoKernelsForThisProcessor());
}

}  // namespace ovrix

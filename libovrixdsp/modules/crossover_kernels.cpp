// The portable band-split network, the reference for the vector forms, and the
// choice of form for this processor.

#include "modules/crossover_kernel.h"

namespace ovrix {

#if defined(__ARM_NEON)
extern const SplitKernels kSplitNeon;
#elif defined(__x86_64__)
extern const SplitKernels kSplitAvx512;
#endif

namespace {
void networkPortable(Crossover& x, const OvrixBass& bass, const OvrixStereo& w, Frame* f,
                     const SplitOutputs& out, int32_t n) {
  splitNetwork(x, bass, w, f, out, n);
}
}  // namespace

const SplitKernels kSplitPortable = {"portable", networkPortable};

const SplitKernels& splitKernelsForThisProcessor() {
#if defined(__ARM_NEON)
  return kSplitNeon;
#elif defined(__x86_64__)
  static const SplitKernels& chosen =
      processorHasAvx512() ? kSplitAvx512
          : kSplitPortable;
  return chosen;
#else
  return kSplitPortable;
#endif
}

std::vector<const SplitKernels*> splitKernelsAvailable() {
  return formsAvailable(kSplitPortable, splitKernelsForThisProcessor());
}

}  // namespace ovrix

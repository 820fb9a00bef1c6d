// The portable centre emphasis, the reference for the vector forms, and the
// choice of form for this processor.

#include "modules/dialog_kernel.h"

namespace ovrix {

#if defined(__ARM_NEON)
extern const DialogKernels kDialogNeon;
#elif defined(__x86_64__)
extern const DialogKernels kDialogAvx512;
#endif

const DialogKernels kDialogPortable = {"portable", centre};

const DialogKernels& dialogKernelsForThisProcessor() {
#if defined(__ARM_NEON)
  return kDialogNeon;
#elif defined(__x86_64__)
  static const DialogKernels& chosen = processorHasAvx512() ? kDialogAvx512 : kDialogPortable;
  return chosen;
#else
  return kDialogPortable;
#endif
}

std::vector<const DialogKernels*> dialogKernelsAvailable() {
  return formsAvailable(kDialogPortable, dialogKernelsForThisProcessor());
}

}  // namespace ovrix

// The portable envelope gains of the harmonics, the reference for the vector
// forms, the first stage's gain table, and the choice of form for this processor.

#include "modules/bass_kernel.h"

#include <array>

namespace ovrix {

#if defined(__ARM_NEON)
extern const BassKernels kBassNeon;
#endif

namespace {
void harmonicsPortable(OvrixBass& m, const int32_t* x, int32_t* h, int32_t n) {
  harmonics(m, x, h, n, envelopeGains);
}
}  // namespace

const BassKernels kBassPortable = {"portable", envelopeGains, harmonicsPortable, monoBassSplit,
                                   mixMono};

const int32_t* envGainTable() {
  static const std::array<int32_t, kEnvGainRows * 256> gains = [] {
    std::array<int32_t, kEnvGainRows * 256> g{};
    int32_t key = 0;
    makePowGains(key, g.data(), kEnvGainRows, kEnvExponent);
    return g;
  }();
  return gains.data();
}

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

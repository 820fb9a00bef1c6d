#pragma once
// Bass high-pass and the stereo chain's band-split memories.

#include <stdint.h>

#include "modules/bass.h"
#include "modules/stereo.h"
#include "ovrix_export.h"

struct Crossover {
  int32_t configArg;
  double fs;
  int32_t hpBypass;
  OvrixBass* bass;
  OvrixStereo* stereo;
};

OVRIX_BEGIN_C
OVRIX_API void Crossover_Init(Crossover* m, OvrixBass* bass, OvrixStereo* stereo, int32_t configArg,
                              double fs);
OVRIX_API void Crossover_Close(Crossover* m);
OVRIX_END_C

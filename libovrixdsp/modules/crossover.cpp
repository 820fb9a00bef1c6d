#include "modules/crossover.h"

#include <string.h>

void Crossover_Init(Crossover* m, OvrixBass* bass, OvrixStereo* stereo, int32_t configArg, double fs) {
  memset(m, 0, sizeof *m);
  m->fs = fs;
  m->hpBypass = 1;
  m->configArg = configArg;
  m->bass = bass;
  m->stereo = stereo;
}

void Crossover_Close(Crossover*) {}

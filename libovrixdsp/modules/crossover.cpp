/*
 * Setters turn control values into the bypass flag and Q31 coefficients that splitNetwork reads;
 * only Init clears the filter memories, so a new corner carries on from the old state.
 */
#include "modules/crossover.h"

#include <string.h>

#include "OvrixAudio.h"
#include "modules/filterdesign.h"
#include "modules/fixedpoint.h"

void Crossover_Init(Crossover* m, OvrixBass* bass, OvrixStereo* stereo, int32_t configArg, double fs) {
  memset(m, 0, sizeof *m);
  m->fs = fs;
  m->hpBypass = 1;
  m->configArg = configArg;
  m->bass = bass;
  m->stereo = stereo;
}

void Crossover_Close(Crossover*) {}

void Crossover_SetOvrixBassHPActive(Crossover* m, double value) {
  m->hpBypass = ovrix::truncToInt32(value);
}

void Crossover_GetOvrixBassHPActive(Crossover* m, double* result) { *result = m->hpBypass; }

void Crossover_SetOvrixBassHPFreq(Crossover* m, double frequency) {
  double f = frequency;
  if (!(f <= 650.0)) f = 650.0;  // a NaN lands here too
  if (f < 20.0) f = 20.0;
  m->hpFreq = f;

  // Third-order power-complementary pair; the chain keeps the high-pass half.
  const double fn = f / m->fs;
  // Init must have stored fs first: at 48000 Hz, corners of 20 to 650 Hz give fn of about 0.0004
  // to 0.0135. d can approach magnitude 2, so it is halved to fit Q31.
  const double a = Allpass_O1_C(fn);
  double d = 0.0;
  double c = 0.0;
  Allpass_O2_C(fn, &d, &c);
  m->hpAp1Coef = ConvertFracDouble(a);
  m->hpAp2CoefD = ConvertFracDouble(d * 0.5);
  m->hpAp2CoefC = ConvertFracDouble(c);
}

void Crossover_GetOvrixBassHPFreq(Crossover* m, double* result) { *result = m->hpFreq; }

/*
 * Converts the treble enhancer's settings into the fixed-point words its chains read. Each setter
 * writes just its own field, so they are independent once Init has zeroed the struct and stored
 * the rate.
 */
#include "modules/treble.h"

#include <string.h>

#include "OvrixAudio.h"
#include "modules/dspmath.h"
#include "modules/filterdesign.h"
#include "modules/fixedpoint.h"

void OvrixTreble_SetThreshold(OvrixTreble* m, double effect) {
  m->threshold = ConvertFracDouble(dbToGain(effect * -0.12));
}

// The factor is 1 / -0.12, undoing SetThreshold: effect 100 means -12 dB, t = 0.251, and reads
// back as about 100.
void OvrixTreble_GetThreshold(const OvrixTreble* m, double* result) {
  *result = GainToDb(ConvertBackDouble(m->threshold)) * -8.333333333333332;
}

void OvrixTreble_SetFreq(OvrixTreble* m, double hz) {
  m->splitCoef = ConvertFracSingle(Allpass_O1_C(hz / m->fs));
}

void OvrixTreble_SetActive(OvrixTreble* m, double value) { m->active = ovrix::truncToInt32(value); }

void OvrixTreble_GetActive(const OvrixTreble* m, double* result) { *result = m->active; }

void OvrixTreble_SetGateThreshold(OvrixTreble* m, double dB) {
  m->gateThreshold = ConvertFracDouble(dbToGain(dB));
}

void OvrixTreble_SetGateAtten(OvrixTreble* m, double dB) {
  m->gateAtten = ConvertFracDouble(dbToGain(dB));
}

void OvrixTreble_Init(OvrixTreble* m, int32_t configArg, double fs) {
  memset(m, 0, sizeof *m);
  m->configArg = configArg;
  m->fs = fs;
  OvrixTreble_SetActive(m, 0);
  // Divides by fs, so it has to follow the memset and the assignment of fs.
  OvrixTreble_SetFreq(m, 5000.0);
  OvrixTreble_SetThreshold(m, 0);
  // Fixed per-sample coefficients, not derived from fs: the gain follower's times in seconds
  // shrink as the rate rises.
  m->attackCoef = 31430;
  m->releaseCoef = 32699;
  m->envelope = 0;
  m->gainScale = ConvertFracDouble(0.25);
  m->gateEnvelope = 0;
  m->gateCoef = ConvertFracSingle(msToDspCoef(240.0, fs));
  OvrixTreble_SetGateThreshold(m, -100.0);
  OvrixTreble_SetGateAtten(m, 0.0);
}

void OvrixTreble_Close(OvrixTreble*) {}

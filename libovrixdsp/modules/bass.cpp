/*
 * Sets up and controls the bass enhancer's record and runs its harmonics kernel on single samples.
 * Init must come first: SetFrequency divides by the stored sample rate, and the gain table's key
 * has to be cleared before it is compared. SetFrequency derives the allpass words of two splits,
 * while SetIntensity stores a level from which ComputeMixAndComp derives the mix gain and the
 * second stage's dynamics.
 */
#include "modules/bass.h"

#include <math.h>
#include <string.h>

#include "OvrixAudio.h"
#include "modules/bass_kernel.h"
#include "modules/dspmath.h"
#include "modules/filterdesign.h"
#include "modules/fixedpoint.h"

namespace {

// The three allpass words of a complementary split at fn = f / fs.
void designSplit(double fn, int32_t* ap1, int32_t* ap2d, int32_t* ap2c) {
  const double a = Allpass_O1_C(fn);
  double d = 0.0;
  double c = 0.0;
  Allpass_O2_C(fn, &d, &c);
  *ap1 = ConvertFracDouble(a);
  *ap2d = ConvertFracDouble(d * 0.5);
  *ap2c = ConvertFracDouble(c);
}

}  // namespace

void OvrixBass_Init(OvrixBass* m, int32_t configArg, double fs) {
  m->configArg = configArg;
  m->fs = fs;
  m->intensity = 0.0;
  m->originalBass = 0;
  m->active = 0;
  m->spare = 0;

  m->envExponent = ConvertFracSingle(0.5);
  // 2^23 is 2^-8 in Q31, what OffsetFromRatio gives for exponent 0.5 and the least floor the
  // eight-row gain table accepts.
  m->envFloor = 0x00800000;
  m->feedbackMax = 0x20000000;
  m->feedbackMin = static_cast<int32_t>(0xE0000000u);

  m->envSmoothCoef = ConvertFracSingle(1.0 - msToDspCoef(5, fs));
  // A real key has bit 16 set, so 0 makes the first ComputeMixAndComp fill the table whatever the
  // memory held.
  m->compGainsKey = 0;
  ovrix::envGainTable();  // made here, not in the first block

  OvrixBass_SetFrequency(m, 350.0);

  ComputeMixAndComp(m);
  m->envState = 0;
  m->compState = 0;
  m->feedbackState = 0;

  OvrixBass_SetIntensity(m, 100.0);

  memset(&m->splitState, 0, sizeof m->splitState);
  memset(&m->harmonicsState, 0, sizeof m->harmonicsState);

  OvrixBass_SetActive(m, 0.0);
  // originalBassGain is left as it is: a re-initialisation keeps the last mix gain.
}

void OvrixBass_Close(OvrixBass*) {}

void OvrixBass_SetIntensity(OvrixBass* m, double percent) {
  if (!(percent <= 100.0)) percent = 100.0;  // NaN too
  if (percent < 0.0) percent = 0.0;
  m->intensity = percent * 1.27;
  ComputeMixAndComp(m);
}

void OvrixBass_GetIntensity(OvrixBass* m, double* result) {
  *result = m->intensity * 0.7874015748031495;
}

void OvrixBass_SetFrequency(OvrixBass* m, double hz) {
  if (!(hz <= 650.0)) hz = 650.0;  // NaN too
  if (hz < 20.0) hz = 20.0;
  m->frequency = hz;

  const double fn = hz / m->fs;
  designSplit(fn, &m->splitAp1Coef, &m->splitAp2CoefD, &m->splitAp2CoefC);

  // Below 80 Hz a quarter would fall under 20 Hz and is held there: 60 Hz gives 20, not 15.
  double fs2 = fn * 0.25;
  if (fs2 < 20.0 / m->fs) fs2 = 20.0 / m->fs;
  designSplit(fs2, &m->subAp1Coef, &m->subAp2CoefD, &m->subAp2CoefC);
}

void OvrixBass_GetFrequency(OvrixBass* m, double* result) { *result = m->frequency; }

void OvrixBass_SetMix(OvrixBass* m, double value) {
  m->originalBass = ovrix::truncToInt32(value);
  m->originalBassGain = m->originalBass != 0 ? ConvertFracDouble(1.0) : 0;
}

void OvrixBass_GetMix(OvrixBass* m, double* result) { *result = m->originalBass; }

void OvrixBass_SetActive(OvrixBass* m, double value) { m->active = ovrix::truncToInt32(value); }

void OvrixBass_GetActive(OvrixBass* m, double* result) { *result = m->active; }

void ComputeMixAndComp(OvrixBass* m) {
  const double level = m->intensity;
  double ratio;
  double mix;
  if (level < 31.0) {
    // the processed bass fades in at the lowest ratio
    ratio = 0.25;
    // The factor is 1/31, so mix reaches 1 where the other branch begins and nothing jumps at 31.
    mix = level * 0.03225806451612903;
  } else {
    // then the ratio rises linearly to 0.75 at 127
    ratio = 0.25 + (level - 31.0) * 0.005208333333333333;
    mix = 1.0;
  }
  m->harmonicsGain = ConvertFracSingle(mix);
  m->compRatio = ConvertFracSingle(ratio);
  m->compFloor = ConvertFracDouble(OffsetFromRatio(ratio));
  // Must follow the compRatio update; levels below 31 share one exponent, so moving among them
  // keeps the table.
  ovrix::makePowGains(m->compGainsKey, m->compGains, ovrix::kCompGainRows, m->compRatio);
}

// For silence the level is the floor alone: its log2, -4 / ratio, times -ratio gives 4, which the
// -4 in exp2Q28 cancels. Ratio 0.25 gives 2^-16.
double OffsetFromRatio(double ratio) { return pow(2.0, -4.0 / ratio); }

// Both gains come from powGain directly, so compGains is not read here.
int32_t OvrixBass_Harmonics(OvrixBass* m, int32_t x) {
  ovrix::HarmonicsMemory h = ovrix::loadHarmonics(*m);
  const int32_t r = ovrix::harmonicsStep(*m, h, x, ovrix::envelopeGain(*m, x));
  ovrix::storeHarmonics(*m, h);
  return r;
}

/*
 * Turns the widener's settings (effect, span, tolerance, bypass) and the sample rate into the
 * fixed-point words the stereo chain reads. Each setter stores its value and reruns
 * UpdateCoefficients, which rebuilds the setting-dependent words from the whole stored set, so
 * after Init the setters may come in any order. Clamping happens when a table is indexed, so the
 * getters return span and tolerance as they were set. Init must run first: it stores the rate,
 * clears the chain's memories and leaves the widener bypassed.
 */
#include "modules/stereo.h"

#include <string.h>

#include "OvrixAudio.h"
#include "modules/dspmath.h"
#include "modules/fixedpoint.h"

namespace {

// Truncated toward zero (NaN counts as 0), then held inside [0, hi], so no
// setting can index past a table.
int32_t clampedIndex(double value, int32_t hi) {
  const int32_t i = ovrix::truncToInt32(value);
  return i < 0 ? 0 : i > hi ? hi : i;
}

// A side-shaping section blended by w between the identity and the tabled
// row; stored as a plain pass-through when the blend is the identity.
void blendSection(int32_t out[5], const double row[5], double w) {
  const double h0 = row[0], h1 = row[1], h2 = row[2], g1 = row[3], g2 = row[4];
  out[0] = ConvertFracDouble((1 - w) / 2 + w * h0);
  out[1] = ConvertFracDouble(w * h1 + (1 - w) * g1);
  out[2] = ConvertFracDouble(w * h2 + (1 - w) * g2);
  out[3] = ConvertFracDouble(-g1);
  out[4] = ConvertFracDouble(-g2);
  // With w = 0 the numerator equals the denominator and the section cancels to the identity. The
  // test uses the converted words and adds in 64 bits, because two int32_t values could overflow.
  // The 0.5 stored is a half, which the section's factor 2 turns into 1.
  if (int64_t{out[1]} + out[3] == 0 && int64_t{out[2]} + out[4] == 0) {
    out[0] = ConvertFracDouble(0.5);
    out[1] = out[2] = out[3] = out[4] = 0;
  }
}

}  // namespace

int32_t OvrixStereoSpanIndex(const OvrixStereo* m) {
  return m->bypass != 0 ? 0 : clampedIndex(m->span, 2);
}

int32_t OvrixStereoToleranceRow(const OvrixStereo* m) {
  // Each span owns 11 consecutive rows: tolerance 4.7 with span 2 gives 4 + 22 = row 26.
  return m->bypass != 0 ? 0 : clampedIndex(m->tolerance, 10) + 11 * OvrixStereoSpanIndex(m);
}

void UpdateCoefficients(OvrixStereo* m) {
  const int32_t s = OvrixStereoSpanIndex(m);
  const int32_t r = OvrixStereoToleranceRow(m);

  const bool rate48 = m->fs == 48000.0;
  const double(*T)[5] = rate48 ? BiquadTab48 : BiquadTab44;
  const DipoleTabEntry& P = (rate48 ? DipoleTab48 : DipoleTab44)[s];

  double mix = 0.0;
  double e = 0.0;
  if (m->bypass == 0) {
    // The mix saturates before the effect does: effect 0.5 gives u = 0.75 and mix = 0.5625, and
    // from 2/3 upwards mix stays 1 while effect16 still follows the plain fraction.
    double u = 1.5 * m->effect;
    if (u > 1.0) u = 1.0;
    mix = u * u;
    e = m->effect;
  }
  const double w = mix * P.gain;

  blendSection(m->sideShapeA, T[s], w);
  blendSection(m->sideShapeB, T[s + 3], w);
  m->effect16 = ConvertFracSingle(e);

  m->dipoleGain = ConvertFracDouble(w);
  m->dipoleCoef = ConvertFracDouble(mix * P.coef);
  m->dipoleDelay = P.delay;
  m->dipoleDelay2Neg = -P.delay2;

  m->lowAp1Coef = ConvertFracDouble(TabAP1[r][0]);
  m->lowAp2CoefD = ConvertFracDouble(TabAP1[r][2]);
  m->lowAp2CoefC = ConvertFracDouble(TabAP1[r][1]);

  m->highAp1Coef16 = ConvertFracSingle(TabAP2[s][0]);
  m->highAp1Coef = ConvertFracDouble(TabAP2[s][0]);
  m->highAp2CoefD = ConvertFracDouble(TabAP2[s][2]);
  m->highAp2CoefC = ConvertFracDouble(TabAP2[s][1]);
}

void OvrixStereo_Init(OvrixStereo* m, int32_t configArg, double fs) {
  m->fs = fs;
  m->configArg = configArg;
  // Bypass goes on before the other settings exist: the update it triggers then reads fs but not
  // effect, span or tolerance, which are assigned further down.
  OvrixStereo_SetBypass(m, 1.0);

  // One-pole followers of 0.6 ms, 10 ms and 200 ms at this rate; the ratio
  // follows a falling value at once.
  m->levelAttackCoef = ConvertFracSingle(msToDspCoef(0.6, fs));
  m->levelReleaseCoef = ConvertFracSingle(msToDspCoef(10, fs));
  m->ratioFallCoef = 0;
  m->ratioRiseCoef = ConvertFracSingle(msToDspCoef(200, fs));

  // About 0.0316 x 0.5 = 0.0158. Added to both levels, it keeps the divisor of the side-to-mid
  // ratio above zero in silence.
  m->levelFloor = ConvertFracDouble(dbToGain(-30) * 0.5);
  m->effect = 0.0;
  m->span = 0.0;
  m->tolerance = 0.0;

  memset(m->delayB, 0, sizeof m->delayB);
  memset(m->delayC, 0, sizeof m->delayC);
  m->delayIndex = 0;
  memset(m->sideShapeState, 0, sizeof m->sideShapeState);
  m->envMid = 0;
  m->envSide = 0;
  m->sideRatio = 0;
  m->sideRatio16 = 0;

  UpdateCoefficients(m);
}

void OvrixStereo_Close(OvrixStereo*) {}

void OvrixStereo_SetEffect(OvrixStereo* m, double percent) {
  m->effect = percent * 0.01;
  UpdateCoefficients(m);
}

void OvrixStereo_GetEffect(OvrixStereo* m, double* result) { *result = m->effect * 100; }

void OvrixStereo_SetSpan(OvrixStereo* m, double value) {
  m->span = value;
  UpdateCoefficients(m);
}

void OvrixStereo_GetSpan(OvrixStereo* m, double* result) { *result = m->span; }

void OvrixStereo_SetTolerance(OvrixStereo* m, double value) {
  m->tolerance = value;
  UpdateCoefficients(m);
}

void OvrixStereo_GetTolerance(OvrixStereo* m, double* result) { *result = m->tolerance; }

void OvrixStereo_SetBypass(OvrixStereo* m, double value) {
  m->bypass = ovrix::truncToInt32(value);
  UpdateCoefficients(m);
}

void OvrixStereo_GetBypass(OvrixStereo* m, double* result) { *result = m->bypass; }

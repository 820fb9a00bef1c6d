/*
 * Designs the coefficients of a volume stage with gain, leveler, gate, low-level compressor and
 * limiter, working in dB and storing fixed-point words. Setters store a value and rerun the design
 * steps that read it, while balance and ceiling are converted directly. The steps share the
 * OvrixVolume fields, and SetLevelerCoefficients has to run before SetLimiter, which reads the
 * leveler offset. Init comes first, since the designs divide by the gainScale it sets; the
 * weighting curve must be chosen separately. OvrixVolume_DynamicsGain then advances the gain
 * computer one step at a time.
 */
#include "modules/volume.h"

#include <math.h>

#include "OvrixAudio.h"
#include "modules/dspmath.h"
#include "modules/fixedpoint.h"
#include "modules/volume_kernel.h"

namespace {

constexpr double kCompensation = 18.0;  // headroom of the stage, dB
// Bounds the halving loop in SetLevelerCoefficients, which an infinite gain would otherwise never
// leave.
constexpr int kMaxLevelerHalvings = 31;

// Halves of (b0, b1, b2, a1, a2) of the two leveler weighting sections, per curve.
constexpr double kCurveHalves[3][2][5] = {
    // 0: pass-through
    {{0.5, 0.0, 0.0, 0.0, 0.0}, {0.5, 0.0, 0.0, 0.0, 0.0}},
    // 1: the stage's own loudness weighting
    {{0.4930124, -0.97836632, 0.48538363, -0.97826302, 0.47849929},
     {0.3109096, -0.18652378, 0.027975271, -0.44798353, 0.10034462}},
    // 2: K-weighting at 48 kHz: pre-filter, then high-pass
    {{0.76756245, -1.3458481, 0.59919643, -0.84532964, 0.36624038},
     {0.5, -1.0, 0.5, -0.99502373, 0.49503613}},
};

// Weighting sections are stored in quarters, (b0, b1, b2, -a1, -a2) / 4, so
// that every coefficient of the K-weighting fits a Q31 word.
void loadCurve(OvrixVolume* m, int curve) {
  for (int s = 0; s < 2; ++s) {
    // The table already holds halves, so another 0.5 gives quarters: a K-weighting b1 of about
    // -2.69 is tabled as -1.346, outside Q31, and stored as -0.673. The feedback terms change sign
    // so that the filter can add them. The values do not depend on fs.
    const double* h = kCurveHalves[curve][s];
    m->curveCoefs[s][0] = ConvertFracDouble(h[0] * 0.5);
    m->curveCoefs[s][1] = ConvertFracDouble(h[1] * 0.5);
    m->curveCoefs[s][2] = ConvertFracDouble(h[2] * 0.5);
    m->curveCoefs[s][3] = ConvertFracDouble(-h[3] * 0.5);
    m->curveCoefs[s][4] = ConvertFracDouble(-h[4] * 0.5);
  }
}

// 1 / (g(lowLevelGain) + g(gain)), limited to [0, 1]
double limiterNorm(const OvrixVolume* m) {
  // Both gains at 0 dB give 1 / (1 + 1) = 0.5. Both at -12 dB would give 1.99, which is held at 1.
  double n = 1.0 / (dbToGain(m->lowLevelGain) + dbToGain(m->gain));
  if (n > 1.0) n = 1.0;
  if (n < 0.0) n = 0.0;
  return n;
}

void designLimiter(OvrixVolumeLimiter* lim, double lvl, double t, int32_t k, double S, double n) {
  const double scaled = lvl / S;
  lim->level = ConvertFracDouble(scaled);
  // The knee setting picks which word carries the threshold: 0 fills floor with the larger of
  // threshold and scaled level, 1 fills kneeLevel, and other values leave both at zero. At the
  // defaults the scaled level is 0.001 and t is 0.126, so floor takes t.
  lim->floor = k == 0 ? ConvertFracDouble(scaled > t ? scaled : t) : 0;
  lim->kneeLevel = k == 1 ? ConvertFracDouble(t) : 0;
  lim->norm = ConvertFracSingle(n);
}

// The ring must hold at least kVolumeRingLength words.
void clearRing(int32_t* ring, int32_t* index, int32_t* length, int32_t* mask) {
  for (int32_t i = 0; i < kVolumeRingLength; ++i) ring[i] = 0;
  *index = 0;
  *length = kVolumeRingLength;
  *mask = kVolumeRingMask;
}

}  // namespace

double OvrixAudioCompensation(void) { return kCompensation; }

void SetLevelerCoefficients(OvrixVolume* m) {
  const double C = kCompensation;
  const double S = m->gainScale;
  const double G = m->gain;
  const double T = m->levelerTarget;
  const double R = m->levelerRange;

  // The lower of range and target wins, so a range above the target has no effect on the ceiling.
  const double lim = R > T ? T : R;
  m->levelerCeiling = ConvertFracDouble(dbToGain(lim - C));

  // The offset is held between lim and 0. With target -6, range -20 and gain 4 it is -20 + 6 - 4 =
  // -18, inside that span; a gain of 10 would give -24, which is raised to -20.
  double o = lim - T + (G >= 0 ? -G : 0.0);
  if (o < lim) o = lim;
  if (o > 0) o = 0;
  m->levelerOffsetDb = o;
  m->levelerOffsetNegDb = -o;

  const double v = C + (G < 0 ? G : 0.0) - o;
  double q = dbToGain(v);
  m->levelerShift = 0;
  // Halving brings q / S down to 1 or less for the Q15 word, and levelerShift records how often. A
  // v of 66 dB is 1995, halved once to 998 and stored as 0.998 with shift 1. The limit 1000
  // matches gainScale, so the two have to change together.
  while (q > 1000.0 && m->levelerShift < kMaxLevelerHalvings) {
    q = q * 0.5;
    m->levelerShift += 1;
  }
  m->levelerGain = ConvertFracSingle(q / S);
}

void SetLimiter(OvrixVolume* m) {
  const double C = kCompensation;
  const double S = m->gainScale;
  const double G = m->gain;
  const int32_t k = m->knee;
  const double n = limiterNorm(m);

  // Leveler off: the threshold sits 18 dB below full scale, lowered further by a
  // positive gain.
  const double d = (G >= 0 ? -G : 0.0) - C;
  // C cancels against d. A gain of 6 gives d = -24, hence level 1.0 and threshold 0.063; a gain of
  // -6 leaves d at -18, hence level 0.5 and threshold 0.126.
  designLimiter(&m->limA, dbToGain(C + G + d), dbToGain(d), k, S, n);

  // Leveler on: the threshold follows the leveler offset; the level is 1.0.
  const double X = m->levelerOffsetDb;
  designLimiter(&m->limB, dbToGain((C + m->levelerOffsetNegDb) + (X - C)), dbToGain(X - C), k, S,
                n);
}

void SetGateCoefficients(OvrixVolume* m) {
  double t = m->gateThreshold - kCompensation;
  // Keeps the exponent below at or under 0 dB, so gateLevel cannot exceed 1. A threshold of -60
  // becomes -78 and gives g(-18) = 0.126; the default -96 becomes -114, is raised to -96 and gives
  // 1.
  if (t < -96.0) t = -96.0;
  m->gateLevel = ConvertFracDouble(dbToGain(-96.0 - t));
}

void SetLowlevelCompressor(OvrixVolume* m) {
  const double Lc = m->lowLevelGain + kCompensation;
  const double r = dbToGain(m->dynamicRange - Lc);
  // The two gains multiply to g(dynamicRange), so lowLevelGain cancels here and shifts lowLevelB
  // alone. At the defaults this is 0.0001 / 1000, a very small word.
  m->lowLevelA = ConvertFracDouble(dbToGain(Lc) / m->gainScale * r);
  m->lowLevelB = ConvertFracDouble(r);
}

void OvrixVolume_SetGain(OvrixVolume* m, double dB) {
  m->gain = dB;
  // Refreshes the leveler offset, which SetLimiter uses for limB; swapping the calls would design
  // limB from the previous offset.
  SetLevelerCoefficients(m);
  SetLimiter(m);
}

void OvrixVolume_SetDynamicRange(OvrixVolume* m, double dB) {
  // The sign of the argument is ignored: 80 and -80 both store -80, which is also what the getter
  // returns.
  m->dynamicRange = -fabs(dB);
  SetLowlevelCompressor(m);
}

void OvrixVolume_SetLowlevelGain(OvrixVolume* m, double dB) {
  m->lowLevelGain = dB;
  SetLowlevelCompressor(m);
  // The limiter's norm depends on the low-level gain too.
  SetLimiter(m);
}

void OvrixVolume_SetGateThreshold(OvrixVolume* m, double dB) {
  m->gateThreshold = dB;
  SetGateCoefficients(m);
}

void OvrixVolume_SetKnee(OvrixVolume* m, double value) {
  m->knee = ovrix::truncToInt32(value);
  SetLimiter(m);
}

void OvrixVolume_SetLevelerTarget(OvrixVolume* m, double dB) {
  // The stored target lies 6 dB below the argument, and the designs work with the stored value.
  m->levelerTarget = dB - 6.0;
  SetLevelerCoefficients(m);
  SetLimiter(m);
}

void OvrixVolume_SetLevelerRange(OvrixVolume* m, double dB) {
  m->levelerRange = dB;
  SetLevelerCoefficients(m);
  SetLimiter(m);
}

void OvrixVolume_SetLevelerActive(OvrixVolume* m, double value) {
  // No redesign is needed, as SetLimiter fills both limA and limB whatever this flag says.
  m->levelerActive = ovrix::truncToInt32(value);
}

void OvrixVolume_SetLevelerCurve(OvrixVolume* m, double value) {
  const int32_t c = ovrix::truncToInt32(value);
  m->levelerCurve = c;
  if (c >= 0 && c <= 2) loadCurve(m, c);  // any other curve keeps the weighting in place
}

void OvrixVolume_SetActive(OvrixVolume* m, double value) { m->active = ovrix::truncToInt32(value); }

void OvrixVolume_SetBalance(OvrixVolume* m, double balance) {
  double b = balance;
  if (!(b <= 100.0)) b = 100.0;  // NaN too
  if (b < -100.0) b = -100.0;
  // r runs from 0 to 2 and the two sides sum to 2 before conversion: 0 gives 1.0 each, 50 gives
  // 0.5 left and 1.5 right.
  const double r = (b + 100.0) * 0.01;
  m->balanceLeft = ConvertFracSingle(2.0 - r);
  m->balanceRight = ConvertFracSingle(r);
}

void OvrixVolume_SetCeiling(OvrixVolume* m, double dB) {
  double d = dB;
  if (!(d <= -0.2)) d = -0.2;  // NaN too
  m->ceiling = ConvertFracSingle(dbToGain(d));
}

void OvrixVolume_GetGain(const OvrixVolume* m, double* result) { *result = m->gain; }
void OvrixVolume_GetDynamicRange(const OvrixVolume* m, double* result) {
  *result = m->dynamicRange;
}
void OvrixVolume_GetLowlevelGain(const OvrixVolume* m, double* result) {
  *result = m->lowLevelGain;
}
void OvrixVolume_GetGateThreshold(const OvrixVolume* m, double* result) {
  *result = m->gateThreshold;
}
void OvrixVolume_GetLevelerTarget(const OvrixVolume* m, double* result) {
  *result = m->levelerTarget;
}
void OvrixVolume_GetLevelerRange(const OvrixVolume* m, double* result) {
  *result = m->levelerRange;
}
void OvrixVolume_GetActive(const OvrixVolume* m, double* result) { *result = m->active; }
void OvrixVolume_GetKnee(const OvrixVolume* m, double* result) { *result = m->knee; }
void OvrixVolume_GetLevelerActive(const OvrixVolume* m, double* result) {
  *result = m->levelerActive;
}
void OvrixVolume_GetLevelerCurve(const OvrixVolume* m, double* result) {
  *result = m->levelerCurve;
}
// Computed back from the Q15 word, so the result carries its rounding.
void OvrixVolume_GetCeiling(const OvrixVolume* m, double* result) {
  *result = GainToDb(m->ceiling / 32768.0);
}

void OvrixVolume_Init(OvrixVolume* m, int32_t configArg, double fs) {
  // User parameters at their defaults.
  m->dynamicRange = -80.0;
  m->gateThreshold = -96.0;
  m->releaseIndexShift = 15;
  m->configArg = configArg;
  m->gain = 0.0;
  m->lowLevelGain = 0.0;
  m->levelerRange = 0.0;
  m->fs = fs;
  m->levelerTarget = -6.0;  // a target of 0 dB as set
  m->active = 0;
  // Divisor that brings gains of up to 60 dB into fractional range; it must be set before the
  // design calls below.
  m->gainScale = 1000.0;
  m->knee = 0;
  m->levelerActive = 0;
  m->levelerShift = 0;

  // The designs that follow from them.
  SetGateCoefficients(m);
  SetLevelerCoefficients(m);
  SetLimiter(m);
  SetLowlevelCompressor(m);

  // Output ceiling and volume gain through their setters.
  OvrixVolume_SetCeiling(m, -0.2);
  OvrixVolume_SetGain(m, 0.0);

  // Gate constants.
  m->gateCap = 32767;
  m->gateShift = 16;

  // Time constants.
  m->peakReleaseCoef = ConvertFracDouble(msToDspCoef(120.0, fs));
  m->limiterAttackCoef = ConvertFracSingle(msToDspCoef(50.0, fs));
  m->limiterReleaseCoef = ConvertFracSingle(msToDspCoef(1807.0, fs));
  m->levelAttackCoef = ConvertFracDouble(msToDspCoef(76.0, fs));
  m->levelReleaseCoef = ConvertFracDouble(msToDspCoef(875.0, fs));
  m->levelerFallCoef = ConvertFracDouble(msToDspCoef(12.0, fs));
  m->levelerRiseCoef = ConvertFracDouble(msToDspCoef(2580.0, fs));

  // The leveler starts on.
  OvrixVolume_SetLevelerActive(m, 1.0);

  // Rings and moving averages.
  clearRing(m->delay1, &m->delay1Index, &m->delay1Length, &m->delay1Mask);
  clearRing(m->delay2, &m->delay2Index, &m->delay2Length, &m->delay2Mask);
  clearRing(m->delay3, &m->minIndex, &m->delay3Length, &m->delay3Mask);
  clearRing(m->delay4, &m->avgIndexA, &m->delay4Length, &m->delay4Mask);
  clearRing(m->delay5, &m->avgIndexB, &m->delay5Length, &m->delay5Mask);
  m->avgLenA = 37;
  m->avgLenB = 27;
  m->avgSumA = 0;
  m->avgSumB = 0;
  // The scales are 2/37 and 2/27, so a change to avgLenA or avgLenB needs a matching change here.
  m->avgScaleA = ConvertFracSingle(0.05405405405405406);
  m->avgScaleB = ConvertFracSingle(0.07407407407407407);

  // Program-dependent release tables.
  double shape[kVolumeReleaseTableSize];
  double coef[kVolumeReleaseTableSize];
  ComputePdrTables(shape, coef, kVolumeReleaseTableSize, fs);
  for (int i = 0; i < kVolumeReleaseTableSize; ++i) {
    // Halving lets table values of magnitude below 2 fit the fractional words.
    m->releaseGainTable[i] = ConvertFracSingle(shape[i] * 0.5);
    m->releaseCoefTable[i] = ConvertFracDouble(coef[i] * 0.5);
  }

  // Filter and gain-computer memories; releaseState carries over.
  m->curveX1 = 0;
  m->curveX2 = 0;
  m->curveY1[0] = m->curveY1[1] = 0;
  m->curveY2[0] = m->curveY2[1] = 0;
  m->gainStateA = ConvertFracDouble(0.08);
  m->gainStateB = ConvertFracDouble(0.08);
  m->peakState = 0;
  m->levelerLevelState = 0;
  m->levelerGainState = 0;

  // Balance centred.
  m->balanceLeft = 32767;
  m->balanceRight = 32767;
  // levelerCurve and curveCoefs keep their contents: the weighting is loaded
  // only by OvrixVolume_SetLevelerCurve.
}

void OvrixVolume_Close(OvrixVolume*) {}

// Takes the gain memories out of m, advances them one step for p and writes them back, so calls
// must follow sample order and an extra call alters later gains.
int32_t OvrixVolume_DynamicsGain(OvrixVolume* m, int32_t p) {
  ovrix::DynamicsMemory d = ovrix::loadDynamics(*m);
  const int32_t g = ovrix::dynamicsGainStep(*m, d, p, ovrix::staticCurve(*m, p));
  ovrix::storeDynamics(*m, d);
  return g;
}

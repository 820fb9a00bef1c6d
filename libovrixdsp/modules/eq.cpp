/*
 * Turns band settings into the coefficient words that the equaliser's sample path runs on. A band
 * setter checks its index, stores the value and, unless the band is bypassed and only a kept value
 * changed, redesigns the band: BiquadCalc builds the section, set_bq_fix quantises it, and the
 * set's total shift is summed again. Each record keeps the user's type and gain apart from the
 * active pair, so bypass can be lifted without losing them. OvrixEq_Init must come first, since
 * the setters depend on its band counts and sample rate.
 */
#include "modules/eq.h"

#include <math.h>
#include <string.h>

#include "OvrixAudio.h"

namespace {

constexpr int32_t kMaxBands = 10;

bool validSet(int32_t set) { return set == 0 || set == 1; }

// The set is tested first because it indexes bandCount. In set 1, band 4 passes and band 5 is
// refused.
bool validBand(const OvrixEq* m, int32_t band, int32_t set) {
  return validSet(set) && band >= 0 && band < m->bandCount[set] && band < kMaxBands;
}

// Redesigns one band and publishes it in both layouts.
void recompute(OvrixEq* m, int32_t band, int32_t set) {
  int32_t words[5];
  BiquadCalc(&m->bands[set][band], nullptr, words, &m->stereoCoefs[set][band],
             &m->bandShift[set][band], m->fs);
  DispatchBand(m, band, set, words);
  ComputeShifts(m, set);
}

}  // namespace

void set_bq_fix(const BiquadCoefs* c, int16_t* out16, int32_t* out32, int32_t* shift) {
  // Halving lets numerator values just under 2 fit a Q31 fraction. The stereo kernels shift their
  // product sum down by 30 rather than 31, which gives the factor of two back.
  const double h0 = c->b0 * 0.5;
  const double h1 = c->b1 * 0.5;
  const double h2 = c->b2 * 0.5;
  double m = fabs(h0);
  if (fabs(h1) > m) m = fabs(h1);
  if (fabs(h2) > m) m = fabs(h2);

  int32_t s = 0;
  double scale = 1.0;
  // A design that is not finite keeps shift 0; the conversions then clamp.
  if (!(m < 1.0) && isfinite(m)) {
    // frexp returns a fraction from 0.5 to just below 1, so its exponent is the smallest
    // sufficient shift. For b0 = 5 the half is 2.5 = 0.625 * 2^2: s is 2 and the scaled value
    // 0.625.
    int e = 0;
    frexp(m, &e);
    s = e;
    scale = ldexp(1.0, -s);
  }
  *shift = s;

  if (out16) {
    out16[0] = ConvertFracSingle(scale * h0);
    out16[3] = ConvertFracSingle(scale * h1);
    out16[2] = ConvertFracSingle(scale * h2);
    out16[5] = ConvertFracSingle(-0.5 * c->a1);
    out16[4] = ConvertFracSingle(-0.5 * c->a2);
  } else if (out32) {
    out32[0] = ConvertFracDouble(scale * h0);
    out32[1] = ConvertFracDouble(scale * h1);
    out32[2] = ConvertFracDouble(scale * h2);
    // Feedback is negated so that the section only adds. It is not scaled by s: that would move
    // the poles, while scaling the numerator only lowers the level.
    out32[3] = ConvertFracDouble(-0.5 * c->a1);
    out32[4] = ConvertFracDouble(-0.5 * c->a2);
  }
}

void BiquadCalc(const OvrixEqBand* band, int16_t* out16, int32_t* out32,
                OvrixEqStereoCoefs* stereo, int32_t* shift, double fs) {
  BiquadCoefs c{1.0, 0.0, 0.0, 0.0, 0.0};  // unknown types stay neutral
  // The design follows activeType, not type, so a bypassed band arrives as a bell at 0 dB and
  // becomes the identity.
  switch (band->activeType) {
    case kOvrixEqBell:
      set_bell_coefs(band->frequency, band->activeGain, band->q, &c, fs);
      break;
    case kOvrixEqLowShelf:
      set_shelv_coefs(0, band->frequency, band->activeGain, band->q, &c, fs);
      break;
    case kOvrixEqHighShelf:
      set_shelv_coefs(1, band->frequency, band->activeGain, band->q, &c, fs);
      break;
    case kOvrixEqLowPass:
      set_lhp_coefs(0, band->frequency, &c, fs);
      break;
    case kOvrixEqHighPass:
      set_lhp_coefs(1, band->frequency, &c, fs);
      break;
    default:
      break;
  }
  set_bq_fix(&c, out16, out32, shift);
  if (out32 && stereo) {
    stereo->b1s[0] = stereo->b1s[1] = out32[1];
    stereo->b2s[0] = stereo->b2s[1] = out32[2];
    stereo->na1[0] = stereo->na1[1] = out32[3];
    stereo->na2[0] = stereo->na2[1] = out32[4];
    stereo->b0s = out32[0];
    stereo->pad = 0;
  }
}

void DispatchBand(OvrixEq* m, int32_t band, int32_t set, const int32_t* words) {
  int32_t* dst = nullptr;
  if (set == 0 && band >= 0 && band < 10) dst = m->monoCoefs0[band];
  if (set == 1 && band >= 0 && band < 5) dst = m->monoCoefs1[band];
  if (dst) memcpy(dst, words, 5 * sizeof(int32_t));
}

void ComputeShifts(OvrixEq* m, int32_t set) {
  if (!validSet(set)) return;
  // The sections run in series, so their scale factors multiply and the shifts add: shifts of 1
  // and 2 lower the level by 8, a total of 3.
  int32_t sum = 0;
  for (int32_t b = 0; b < kMaxBands; ++b) sum += m->bandShift[set][b];
  m->totalShift[set] = sum;
}

void OvrixEq_SetType(OvrixEq* m, int32_t band, int32_t type, int32_t set) {
  if (!validBand(m, band, set)) return;
  OvrixEqBand& b = m->bands[set][band];
  // While bypassed, only the kept type changes; it reaches the design when the bypass is lifted.
  if (b.bandBypass) {
    b.type = type;
    ComputeShifts(m, set);
    return;
  }
  b.type = type;
  b.activeType = type;
  recompute(m, band, set);
}

void OvrixEq_SetFrq(OvrixEq* m, int32_t band, double hz, int32_t set) {
  if (!validBand(m, band, set)) return;
  // The cap is 23520 Hz at 48 kHz. Staying below half the rate keeps tan(pi * f / fs) in the
  // designs finite and positive.
  if (hz > 0.49 * m->fs) hz = 0.49 * m->fs;
  if (hz < 16) hz = 16;
  m->bands[set][band].frequency = hz;
  recompute(m, band, set);
}

void OvrixEq_SetGain(OvrixEq* m, int32_t band, double dB, int32_t set) {
  if (!validBand(m, band, set)) return;
  if (dB > 18) dB = 18;
  if (dB < -18) dB = -18;
  OvrixEqBand& b = m->bands[set][band];
  if (b.bandBypass) {
    b.gain = dB;
    ComputeShifts(m, set);
    return;
  }
  b.gain = dB;
  b.activeGain = dB;
  recompute(m, band, set);
}

void OvrixEq_SetdQ(OvrixEq* m, int32_t band, double q, int32_t set) {
  if (!validBand(m, band, set)) return;
  if (q > 6) q = 6;
  if (q < 0.4) q = 0.4;
  m->bands[set][band].q = q;
  recompute(m, band, set);
}

void OvrixEq_SetBandBypass(OvrixEq* m, int32_t band, int32_t flag, int32_t set) {
  if (!validBand(m, band, set)) return;
  OvrixEqBand& b = m->bands[set][band];
  // Any non-zero flag means bypassed; a second "on" must not overwrite the
  // kept gain and type with the neutral ones.
  const int32_t on = flag != 0 ? 1 : 0;
  if (on == (b.bandBypass != 0 ? 1 : 0)) return;
  b.bandBypass = on;
  if (on) {
    // The active pair is saved before it is made neutral. Frequency and Q need no second copy,
    // because a bell at 0 dB ignores them.
    b.gain = b.activeGain;
    b.type = b.activeType;
    b.activeType = 0;
    b.activeGain = 0.0;
  } else {
    b.activeGain = b.gain;
    b.activeType = b.type;
  }
  recompute(m, band, set);
}

void OvrixEq_SetBandParams(OvrixEq* m, int32_t band, double hz, double dB, double q, int32_t type,
                           int32_t flag, int32_t set) {
  // Bypass goes first, so the type and gain setters already see the new flag and choose between
  // the kept and active fields by it.
  OvrixEq_SetBandBypass(m, band, flag, set);
  OvrixEq_SetType(m, band, type, set);
  OvrixEq_SetFrq(m, band, hz, set);
  OvrixEq_SetGain(m, band, dB, set);
  OvrixEq_SetdQ(m, band, q, set);
}

void OvrixEq_SetBypass(OvrixEq* m, int32_t flag, int32_t set) {
  if (!validSet(set)) return;
  m->setBypass[set] = flag;
}

void OvrixEq_GetType(const OvrixEq* m, int32_t band, double* result, int32_t set) {
  if (validBand(m, band, set)) *result = m->bands[set][band].type;
}

void OvrixEq_GetFrq(const OvrixEq* m, int32_t band, double* result, int32_t set) {
  if (validBand(m, band, set)) *result = m->bands[set][band].frequency;
}

void OvrixEq_GetGain(const OvrixEq* m, int32_t band, double* result, int32_t set) {
  // This is the kept gain, so a bypassed band still reports the user's value rather than the
  // active 0 dB.
  if (validBand(m, band, set)) *result = m->bands[set][band].gain;
}

void OvrixEq_GetdQ(const OvrixEq* m, int32_t band, double* result, int32_t set) {
  if (validBand(m, band, set)) *result = m->bands[set][band].q;
}

void OvrixEq_GetBandBypass(const OvrixEq* m, int32_t band, double* result, int32_t set) {
  if (validBand(m, band, set)) *result = m->bands[set][band].bandBypass;
}

void OvrixEq_GetBypass(const OvrixEq* m, double* result, int32_t set) {
  if (validSet(set)) *result = m->setBypass[set];
}

// The band records are not cleared: the setters below bring every band to a
// bypassed neutral bell.
void OvrixEq_Init(OvrixEq* m, int32_t configArg, double fs) {
  m->configArg = configArg;
  m->fs = fs;
  m->setBypass[0] = 1;
  m->setBypass[1] = 1;
  m->inputGain = ConvertFracSingle(0.25);

  memset(m->monoState0, 0, sizeof m->monoState0);
  memset(m->monoState1, 0, sizeof m->monoState1);
  memset(m->stereoState0, 0, sizeof m->stereoState0);
  memset(m->stereoState1, 0, sizeof m->stereoState1);

  // The counts must be set before the loop, because validBand checks each band against them.
  m->bandCount[0] = 10;
  m->bandCount[1] = 5;

  for (int32_t set = 0; set < 2; ++set) {
    for (int32_t band = 0; band < m->bandCount[set]; ++band) {
      // The Q of 10 is clamped to 6 by its setter.
      OvrixEq_SetBandParams(m, band, 500.0, 0.0, 10.0, kOvrixEqBell, 1, set);
    }
  }
}

void OvrixEq_Close(OvrixEq*) {}

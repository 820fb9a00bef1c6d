/*
 * Designs equaliser sections and all-pass coefficients in double precision. The pass, bell and
 * shelf designs form an analogue numerator and denominator, with the frequency warped by tan(pi *
 * f / fs), and set_biquad maps both to a digital section by the bilinear transform. The all-pass
 * functions compute their coefficients directly; Allpass_Set_C chooses among them by order and Q.
 */
#include "modules/filterdesign.h"

#include <math.h>

#include "modules/dspmath.h"

// Every formula is evaluated left to right as written, with t^2 formed once as
// t * t; the library builds without contraction, so each step rounds alike on
// every target and the quantised coefficients come out identical.

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;

}  // namespace

void set_biquad(const BiquadPrototype* num, const BiquadPrototype* den, BiquadCoefs* out) {
  // Dividing by D makes the leading denominator coefficient 1, so it is not stored. Gain is num p0
  // / den p0 at 0 Hz and num p2 / den p2 at half the rate.
  const double D = den->p0 + den->p1 + den->p2;
  out->b0 = (num->p0 + num->p1 + num->p2) / D;
  out->b1 = 2.0 * (num->p0 - num->p2) / D;
  out->b2 = (num->p0 + num->p2 - num->p1) / D;
  out->a1 = 2.0 * (den->p0 - den->p2) / D;
  out->a2 = (den->p0 + den->p2 - den->p1) / D;
}

void set_lhp_coefs(int kind, double f, BiquadCoefs* out, double fs) {
  double r = f / fs;
  if (r > 0.5) r = 0.5;
  const double t = tan(kPi * r);
  const double k = 0.7071067690849304;  // sqrt(1/2) in single precision
  const BiquadPrototype den = {k * (t * t), t, k};
  const BiquadPrototype num =
      kind == 1 ? BiquadPrototype{0.0, 0.0, k} : BiquadPrototype{k * (t * t), 0.0, 0.0};
  set_biquad(&num, &den, out);
}

void set_bell_coefs(double f, double dB, double Q, BiquadCoefs* out, double fs) {
  if (dB == 0.0) {
    *out = BiquadCoefs{1.0, 0.0, 0.0, 0.0, 0.0};
    return;
  }
  const double g = dbToGain(dB);
  const double A = sqrt(g);
  const double t = tan(kPi * f / fs);
  // At f the gain is the ratio of the middle terms, A / (1 / A) = g; the equal outer terms leave
  // both ends at unity.
  const BiquadPrototype num = {Q * (t * t), A * t, Q};
  const BiquadPrototype den = {Q * (t * t), t / A, Q};
  set_biquad(&num, &den, out);
}

void set_shelv_coefs(int kind, double f, double dB, double Q, BiquadCoefs* out, double fs) {
  const double g = dbToGain(dB);
  const double t = tan(kPi * f / fs);
  const double A = sqrt(g);
  const double r = pow(g, 0.25);
  BiquadPrototype num;
  BiquadPrototype den;
  if (kind == 0) {
    // The gain is A / (1 / A) = g at 0 Hz and 1 at half the rate; the high shelf swaps the ends.
    // At f it is A, half the dB value.
    num = {Q * A * (t * t), r * t, Q};
    den = {Q * (t * t) / A, t / r, Q};
  } else {
    num = {Q * (t * t), r * t, A * Q};
    den = {Q * (t * t), t / r, Q / A};
  }
  set_biquad(&num, &den, out);
}

double Allpass_O1_C(double fn) {
  const double w = kTwoPi * fn;
  const double co = cos(w);
  if (co == 0.0) return 0.0;
  return (sin(w) - 1.0) / co;
}

void Allpass_O2_C(double fn, double* d, double* c) {
  *c = (1.0 + tan(-kPi * fn)) / (1.0 + tan(kPi * fn));
  *d = -cos(kTwoPi * fn) * (1.0 + *c);
}

void Allpass_O2_Q_C(double fn, double* d, double* c, double Q) {
  *c = (1.0 + tan(-kPi * fn / Q)) / (1.0 + tan(kPi * fn / Q));
  *d = -cos(kTwoPi * fn) * (1.0 + *c);
}

void Allpass_O2_Bilinear_C(double fn, double* d, double* c, double Q) {
  const double w = kTwoPi * fn;
  const double s = sin(w);
  const double co = cos(w);
  double a = (s - 1.0) / co;
  // The two candidates are reciprocals, so this picks the one inside the unit circle.
  if (fabs(a) > 1.0) a = (-1.0 - s) / co;
  const double tb = tan(0.4636476090008061 / Q);  // arctan(1/2) / Q
  const double k = (1.0 - tb) / (1.0 + tb);
  const double D = 1.0 + a * a * k;
  *d = 2.0 * a * (1.0 + k) / D;
  *c = (a * a + k) / D;
}

void Allpass_TwoO1_C(double* first, double* second) {
  // Both inputs are copied because the outputs overwrite them: 0.5 and 0.25 become 0.125 and 0.75.
  const double a = *first;
  const double b = *second;
  *first = a * b;
  *second = a + b;
}

void Allpass_Set_C(float f, float rate, int order, double Q, double* coefs) {
  double fn = static_cast<double>(f / rate);
  if (fn < 0.00011337869) fn = 0.00011337869;  // about 5 Hz at 44.1 kHz
  if (order == 1) {
    coefs[0] = Allpass_O1_C(fn);
  } else if (order == 2) {
    if (Q > 1.0) {
      Allpass_O2_Bilinear_C(fn, &coefs[0], &coefs[1], Q);
    } else {
      Allpass_O2_C(fn, &coefs[0], &coefs[1]);
    }
  } else {
    // Any order other than 1 or 2 lands here and fills three slots: the first-order coefficient,
    // then d and c. A Q of 1 or less is ignored.
    coefs[0] = Allpass_O1_C(fn);
    if (Q > 1.0) {
      Allpass_O2_Bilinear_C(fn, &coefs[1], &coefs[2], Q);
    } else {
      Allpass_O2_C(fn, &coefs[1], &coefs[2]);
    }
  }
}

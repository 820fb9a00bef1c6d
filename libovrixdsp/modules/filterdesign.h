#pragma once
// Filter design in double precision: biquads from analog prototypes through the
// pre-warped bilinear transform, and allpass sections for the crossovers.

#include "ovrix_export.h"

// An analog prototype: p0 = (s^0 coefficient) * t^2, p1 = (s^1 coefficient) * t,
// p2 = s^2 coefficient, with t = tan(pi f / fs).
struct BiquadPrototype {
  double p0;
  double p1;
  double p2;
};

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2)
struct BiquadCoefs {
  double b0;
  double b1;
  double b2;
  double a1;
  double a2;
};

OVRIX_BEGIN_C
OVRIX_API void set_biquad(const BiquadPrototype* num, const BiquadPrototype* den, BiquadCoefs* out);
// kind 1: high-pass, any other: low-pass (second-order Butterworth).
OVRIX_API void set_lhp_coefs(int kind, double f, BiquadCoefs* out, double fs);
OVRIX_API void set_bell_coefs(double f, double dB, double Q, BiquadCoefs* out, double fs);
// kind 0: low shelf, other: high shelf.
OVRIX_API void set_shelv_coefs(int kind, double f, double dB, double Q, BiquadCoefs* out, double fs);

// First-order allpass (a + z^-1) / (1 + a z^-1) whose phase passes -90 degrees at fn = f / fs.
OVRIX_API double Allpass_O1_C(double fn);
// Second-order allpass (c + d z^-1 + z^-2) / (1 + d z^-1 + c z^-2) centred at fn, bandwidth fn.
OVRIX_API void Allpass_O2_C(double fn, double* d, double* c);
OVRIX_API void Allpass_O2_Q_C(double fn, double* d, double* c, double Q);
OVRIX_API void Allpass_O2_Bilinear_C(double fn, double* d, double* c, double Q);
OVRIX_API void Allpass_TwoO1_C(double* first, double* second);
OVRIX_API void Allpass_Set_C(float f, float rate, int order, double Q, double* coefs);
OVRIX_END_C

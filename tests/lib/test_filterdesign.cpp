/*
 * Drives the filter designers with known settings and judges the coefficients they return, mostly
 * by evaluating the resulting transfer functions on the unit circle. Helpers turn a frequency,
 * given as a fraction of the sample rate, into a point z and then into a complex response, so each
 * test can compare gain and phase with what filter theory demands. Biquads go through response(),
 * while the all-pass designs, which yield bare numbers, go through allpass1() and allpass2().
 * Identities, clamps and selection rules are compared exactly, without a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "modules/filterdesign.h"

// The designers are checked by their responses on the unit circle, not by
// restating their formulas.

namespace {

using cplx = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// fn is cycles per sample: 0 gives z = 1 (DC), 0.25 gives z = j and 0.5 gives z = -1 (Nyquist).
cplx zAt(double fn) { return std::polar(1.0, 2 * kPi * fn); }

// Horner form in z^-1. The leading denominator coefficient is fixed at 1 and a1, a2 are added, so
// a designer with the opposite feedback sign would fail here.
cplx response(const BiquadCoefs& c, double fn) {
  const cplx zi = 1.0 / zAt(fn);
  return (c.b0 + zi * (c.b1 + zi * c.b2)) / (1.0 + zi * (c.a1 + zi * c.a2));
}
// A response of exactly zero gives minus infinity, which still satisfies an upper bound but not a
// lower one.
double gainDb(const BiquadCoefs& c, double fn) {
  return 20 * std::log10(std::abs(response(c, fn)));
}

// (a + z^-1) / (1 + a z^-1)
cplx allpass1(double a, double fn) {
  const cplx zi = 1.0 / zAt(fn);
  return (a + zi) / (1.0 + a * zi);
}
// (c + d z^-1 + z^-2) / (1 + d z^-1 + c z^-2)
cplx allpass2(double d, double c, double fn) {
  const cplx zi = 1.0 / zAt(fn);
  return (c + zi * (d + zi)) / (1.0 + zi * (d + zi * c));
}

// Both poles inside the unit circle.
bool stable(const BiquadCoefs& c) { return std::fabs(c.a2) < 1 && std::fabs(c.a1) < 1 + c.a2; }

// 201 points spaced 0.0025 apart, both ends included: k = 0 is DC, k = 100 is 0.25 and k = 200 is
// Nyquist.
std::vector<double> grid() {
  std::vector<double> g;
  for (int k = 0; k <= 200; ++k) g.push_back(0.5 * k / 200);
  return g;
}

TEST(Bell, ZeroGainIsExactIdentity) {
  for (double f : {20.0, 1000.0, 23999.0}) {
    for (double Q : {0.1, 1.0, 12.0}) {
      // Nines are not valid results here, so a field the designer left unwritten would show up.
      BiquadCoefs c{9, 9, 9, 9, 9};
      set_bell_coefs(f, 0.0, Q, &c, 48000);
      EXPECT_EQ(c.b0, 1.0);
      EXPECT_EQ(c.b1, 0.0);
      EXPECT_EQ(c.b2, 0.0);
      EXPECT_EQ(c.a1, 0.0);
      EXPECT_EQ(c.a2, 0.0);
    }
  }
}

TEST(Bell, GainAtCentreAndUnityAtTheEdges) {
  struct Case {
    double f, dB, Q, fs;
  };
  const Case cases[] = {{1000, 12, 1, 48000}, {1000, -12, 1, 48000}, {60, 6, 0.5, 44100},
                        {8000, -3, 4, 44100}, {15000, 15, 2, 48000}, {250, -24, 8, 48000}};
  for (const auto& k : cases) {
    BiquadCoefs c;
    set_bell_coefs(k.f, k.dB, k.Q, &c, k.fs);
    const double fn = k.f / k.fs;
    EXPECT_TRUE(stable(c)) << k.f;
    // The gain is an amplitude ratio: 12 dB means 10^(12/20), about 3.98, at the centre.
    EXPECT_NEAR(std::abs(response(c, fn)), std::pow(10.0, k.dB / 20), 1e-9) << k.f;
    // At z = 1 the response is (b0 + b1 + b2) / (1 + a1 + a2), so equal sums mean unity gain at
    // DC, checked here on the coefficients themselves.
    EXPECT_NEAR(c.b0 + c.b1 + c.b2, 1 + c.a1 + c.a2, 1e-12) << k.f;
    EXPECT_NEAR(std::abs(response(c, 0.0)), 1.0, 1e-9) << k.f;
    EXPECT_NEAR(std::abs(response(c, 0.5)), 1.0, 1e-9) << k.f;
    // The centre is the extremum.
    for (double x : grid()) {
      if (k.dB > 0) {
        EXPECT_LE(gainDb(c, x), k.dB + 1e-9) << k.f << ' ' << x;
      }
      if (k.dB < 0) {
        EXPECT_GE(gainDb(c, x), k.dB - 1e-9) << k.f << ' ' << x;
      }
    }
  }
}

TEST(Shelf, GainAtItsEndAndHalfwayAtTheCorner) {
  struct Case {
    int kind;
    double f, dB, Q, fs;
  };
  // Kind 0 lifts or cuts the low end and kind 1 the high end. Kind 5 takes the else branch below,
  // so it must behave like kind 1.
  const Case cases[] = {{0, 200, 6, 0.7071, 48000}, {0, 200, -6, 0.7071, 48000},
                        {0, 80, 12, 1.0, 44100},    {1, 4000, 6, 0.7071, 48000},
                        {1, 4000, -9, 0.5, 44100},  {1, 10000, 12, 1.0, 48000},
                        {5, 3000, 6, 0.7071, 48000}};
  for (const auto& k : cases) {
    BiquadCoefs c;
    set_shelv_coefs(k.kind, k.f, k.dB, k.Q, &c, k.fs);
    const double g = std::pow(10.0, k.dB / 20);
    const double dc = std::abs(response(c, 0.0));
    const double nyq = std::abs(response(c, 0.5));
    EXPECT_TRUE(stable(c));
    if (k.kind == 0) {
      EXPECT_NEAR(dc, g, 1e-9) << k.f;
      EXPECT_NEAR(nyq, 1.0, 1e-9) << k.f;
    } else {
      EXPECT_NEAR(dc, 1.0, 1e-9) << k.f;
      EXPECT_NEAR(nyq, g, 1e-9) << k.f;
    }
    // The corner sits at half the gain in decibels: a 6 dB shelf at 200 Hz must show 3 dB at 200
    // Hz.
    EXPECT_NEAR(gainDb(c, k.f / k.fs), k.dB / 2, 1e-9) << k.f;
  }
}

TEST(Shelf, ZeroGainCancelsToIdentity) {
  for (int kind : {0, 1}) {
    BiquadCoefs c;
    set_shelv_coefs(kind, 1000, 0.0, 0.7071, &c, 48000);
    // Unlike the bell, the shelf may keep its poles at 0 dB. Numerator and denominator only have
    // to match, so that they cancel.
    EXPECT_NEAR(c.b0, 1.0, 1e-15);
    EXPECT_NEAR(c.b1, c.a1, 1e-15);
    EXPECT_NEAR(c.b2, c.a2, 1e-15);
  }
}

TEST(LowHighPass, ButterworthResponses) {
  for (double fs : {44100.0, 48000.0}) {
    for (double f : {30.0, 500.0, 5000.0, 18000.0}) {
      BiquadCoefs lp, hp;
      set_lhp_coefs(0, f, &lp, fs);
      set_lhp_coefs(1, f, &hp, fs);
      EXPECT_TRUE(stable(lp));
      EXPECT_TRUE(stable(hp));
      EXPECT_NEAR(std::abs(response(lp, 0.0)), 1.0, 1e-9);
      EXPECT_NEAR(std::abs(response(lp, 0.5)), 0.0, 1e-9);
      EXPECT_NEAR(std::abs(response(hp, 0.0)), 0.0, 1e-9);
      EXPECT_NEAR(std::abs(response(hp, 0.5)), 1.0, 1e-9);
      // -3 dB at the corner, with Q the single-precision sqrt(1/2).
      EXPECT_NEAR(std::abs(response(lp, f / fs)), std::sqrt(0.5), 2e-8) << f;
      EXPECT_NEAR(std::abs(response(hp, f / fs)), std::sqrt(0.5), 2e-8) << f;
      // Maximally flat: the two halves are power complementary.
      for (double x : grid()) {
        // std::norm is the squared magnitude, so this adds powers. At the corner each half
        // contributes about 0.5.
        const double sum = std::norm(response(lp, x)) + std::norm(response(hp, x));
        EXPECT_NEAR(sum, 1.0, 1e-6) << f << ' ' << x;
      }
    }
  }
  // Any kind other than 1 is a low-pass.
  BiquadCoefs lp, other;
  set_lhp_coefs(0, 1000, &lp, 48000);
  set_lhp_coefs(7, 1000, &other, 48000);
  EXPECT_EQ(lp.b0, other.b0);
  EXPECT_EQ(lp.a1, other.a1);
}

TEST(LowHighPass, CornerLimitedToHalfTheRate) {
  for (int kind : {0, 1}) {
    BiquadCoefs atHalf, atRate, beyond;
    set_lhp_coefs(kind, 24000, &atHalf, 48000);
    set_lhp_coefs(kind, 48000, &atRate, 48000);
    set_lhp_coefs(kind, 1e9, &beyond, 48000);
    for (const BiquadCoefs* c : {&atRate, &beyond}) {
      // Exact equality: a corner above half the rate must produce the same coefficients as one at
      // 24000 Hz, not merely similar ones.
      EXPECT_EQ(c->b0, atHalf.b0);
      EXPECT_EQ(c->b1, atHalf.b1);
      EXPECT_EQ(c->b2, atHalf.b2);
      EXPECT_EQ(c->a1, atHalf.a1);
      EXPECT_EQ(c->a2, atHalf.a2);
    }
    for (double v : {atHalf.b0, atHalf.b1, atHalf.b2, atHalf.a1, atHalf.a2})
      EXPECT_TRUE(std::isfinite(v)) << kind;
  }
  // Degenerates to a pass (low-pass) or to almost nothing (high-pass).
  BiquadCoefs lp, hp;
  set_lhp_coefs(0, 48000, &lp, 48000);
  set_lhp_coefs(1, 48000, &hp, 48000);
  EXPECT_NEAR(lp.b0, 1.0, 1e-12);
  EXPECT_NEAR(hp.b0, 0.0, 1e-12);
}

TEST(Allpass, FirstOrder) {
  // A quarter of the rate gives tan(pi / 4) = 1, so (t - 1) / (t + 1) vanishes. The result must be
  // exactly zero.
  EXPECT_EQ(Allpass_O1_C(0.25), 0.0);
  EXPECT_NEAR(Allpass_O1_C(0.015625), -0.906347169, 5e-10);
  for (double fn : {0.0005, 0.002, 0.01, 0.1, 0.2, 0.3, 0.45}) {
    const double a = Allpass_O1_C(fn);
    const double t = std::tan(kPi * fn);
    EXPECT_NEAR(a, (t - 1) / (t + 1), 1e-12) << fn;
    // Phase -90 degrees at fn, unity magnitude everywhere.
    EXPECT_NEAR(std::arg(allpass1(a, fn)), -kPi / 2, 1e-9) << fn;
    // For real a, numerator and denominator are mirror images on the unit circle and have equal
    // magnitude.
    for (double x : grid()) EXPECT_NEAR(std::abs(allpass1(a, x)), 1.0, 1e-12);
  }
}

TEST(Allpass, PairFormsPowerComplementaryCrossover) {
  for (double fn : {0.0005, 0.002, 0.01, 0.05, 0.1, 0.2}) {
    const double a = Allpass_O1_C(fn);
    double d = 0, c = 0;
    Allpass_O2_C(fn, &d, &c);
    // Half the sum is the low-pass and half the difference the high-pass. At DC both sections
    // equal 1, giving 1 and 0; at Nyquist the second order is 1 and the first order -1, giving 0
    // and 1.
    const auto low = [&](double x) { return (allpass2(d, c, x) + allpass1(a, x)) / 2.0; };
    const auto high = [&](double x) { return (allpass2(d, c, x) - allpass1(a, x)) / 2.0; };
    EXPECT_NEAR(std::abs(low(0.0)), 1.0, 1e-12) << fn;
    EXPECT_NEAR(std::abs(low(0.5)), 0.0, 1e-12) << fn;
    EXPECT_NEAR(std::abs(high(0.5)), 1.0, 1e-12) << fn;
    EXPECT_NEAR(std::abs(high(0.0)), 0.0, 1e-12) << fn;
    // At fn the second-order section is -1 and the first-order one -j, so both halves have
    // magnitude sqrt(2) / 2, or -3.01 dB.
    EXPECT_NEAR(20 * std::log10(std::abs(low(fn))), -3.0103, 1e-3) << fn;
    EXPECT_NEAR(20 * std::log10(std::abs(high(fn))), -3.0103, 1e-3) << fn;
    for (double x : grid()) {
      EXPECT_NEAR(std::abs(allpass2(d, c, x)), 1.0, 1e-12);
      // Follows from both sections having unit magnitude: the cross terms of sum and difference
      // cancel.
      EXPECT_NEAR(std::norm(low(x)) + std::norm(high(x)), 1.0, 1e-12) << fn << ' ' << x;
    }
    // Third-order slopes where warping is small: a decade beyond the split
    // each side is down by over 45 dB, well past what a second order gives.
    if (fn <= 0.05) {
      // The limit on fn also keeps fn * 10 within Nyquist: 0.05 lands on 0.5.
      EXPECT_LT(20 * std::log10(std::abs(low(fn * 10))), -45.0) << fn;
    }
    if (fn >= 0.01 && fn <= 0.05) {
      EXPECT_LT(20 * std::log10(std::abs(high(fn / 10))), -45.0) << fn;
    }
  }
}

TEST(Allpass, SecondOrderCentredAtFn) {
  for (double fn : {0.001, 0.01, 0.05, 0.1, 0.2}) {
    for (double Q : {0.5, 1.0, 2.0, 8.0}) {
      double d = 0, c = 0;
      Allpass_O2_Q_C(fn, &d, &c, Q);
      // c is the product of the two poles, so a magnitude of 1 or more would put a pole on or
      // outside the unit circle.
      EXPECT_LT(std::fabs(c), 1.0);
      const cplx h = allpass2(d, c, fn);
      EXPECT_NEAR(h.real(), -1.0, 1e-9) << fn << ' ' << Q;
      // Looser than the real part because near -1 a small phase error enters the imaginary part
      // directly but the real part only as its square.
      EXPECT_NEAR(h.imag(), 0.0, 1e-7) << fn << ' ' << Q;
      double db = 0, cb = 0;
      Allpass_O2_Bilinear_C(fn, &db, &cb, Q);
      EXPECT_LT(std::fabs(cb), 1.0);
      const cplx hb = allpass2(db, cb, fn);
      EXPECT_NEAR(hb.real(), -1.0, 1e-9) << fn << ' ' << Q;
      EXPECT_NEAR(hb.imag(), 0.0, 1e-7) << fn << ' ' << Q;
      for (double x : grid()) {
        EXPECT_NEAR(std::abs(allpass2(d, c, x)), 1.0, 1e-12);
        EXPECT_NEAR(std::abs(allpass2(db, cb, x)), 1.0, 1e-12);
      }
    }
    // Q = 1 is the plain design; a higher Q narrows the phase transition,
    // which moves the poles towards the unit circle.
    double d1 = 0, c1 = 0, dq = 0, cq = 0, d4 = 0, c4 = 0;
    Allpass_O2_C(fn, &d1, &c1);
    Allpass_O2_Q_C(fn, &dq, &cq, 1.0);
    Allpass_O2_Q_C(fn, &d4, &c4, 4.0);
    EXPECT_EQ(c1, cq);
    EXPECT_EQ(d1, dq);
    // For a complex pole pair c is the squared radius, so a larger c means poles nearer the
    // circle.
    EXPECT_GT(c4, c1);
  }
}

TEST(Allpass, TwoFirstOrdersMergeIntoTheirCascade) {
  const double pairs[][2] = {{-0.9, -0.5}, {0.3, -0.7}, {0.0, 0.8}, {-0.99, 0.99}};
  for (const auto& p : pairs) {
    double first = p[0], second = p[1];
    // Works in place, and the outputs change meaning: first becomes the product (c) and second the
    // sum (d). For -0.9 and -0.5 that is 0.45 and -1.4, from expanding (a + z^-1)(b + z^-1).
    Allpass_TwoO1_C(&first, &second);
    EXPECT_DOUBLE_EQ(first, p[0] * p[1]);
    EXPECT_DOUBLE_EQ(second, p[0] + p[1]);
    for (double x : grid()) {
      const cplx cascade = allpass1(p[0], x) * allpass1(p[1], x);
      // allpass2 takes d before c, hence second before first.
      EXPECT_NEAR(std::abs(allpass2(second, first, x) - cascade), 0.0, 1e-12) << x;
    }
  }
}

TEST(Allpass, SetByOrderAndQ) {
  const double guard = 1234.5;
  struct Case {
    float f, rate;
    int order;
    double Q;
  };
  const Case cases[] = {{1000, 48000, 1, 1.0}, {1000, 48000, 2, 1.0}, {1000, 48000, 2, 3.0},
                        {150, 44100, 3, 0.7},  {150, 44100, 3, 2.0},  {0, 44100, 1, 1.0},
                        {0, 48000, 3, 1.0}};
  for (const auto& k : cases) {
    // The slot after the last expected coefficient must keep the guard value, which catches a
    // write past what the order needs: one value for order 1, two for order 2, three for order 3.
    double coefs[4] = {guard, guard, guard, guard};
    Allpass_Set_C(k.f, k.rate, k.order, k.Q, coefs);
    // Divided in float and then widened, since the comparisons below are exact and a division in
    // double could differ in the last digits.
    double fn = static_cast<double>(k.f / k.rate);
    if (k.f == 0) fn = 0.00011337869;  // the floor, about 5 Hz at 44.1 kHz
    double d = 0, c = 0;
    // Only a Q above 1 reaches the bilinear design. At 1 or below Q has no effect, so the case
    // with 0.7 expects the plain second-order result.
    if (k.Q > 1) {
      Allpass_O2_Bilinear_C(fn, &d, &c, k.Q);
    } else {
      Allpass_O2_C(fn, &d, &c);
    }
    if (k.order == 1) {
      EXPECT_EQ(coefs[0], Allpass_O1_C(fn));
      EXPECT_EQ(coefs[1], guard);
    } else if (k.order == 2) {
      EXPECT_EQ(coefs[0], d);
      EXPECT_EQ(coefs[1], c);
      EXPECT_EQ(coefs[2], guard);
    } else {
      // Order 3 stores the first-order coefficient, then d and c of the second-order section, all
      // designed for the same fn.
      EXPECT_EQ(coefs[0], Allpass_O1_C(fn));
      EXPECT_EQ(coefs[1], d);
      EXPECT_EQ(coefs[2], c);
      EXPECT_EQ(coefs[3], guard);
    }
  }
  // Frequencies under the floor are raised to it; above it they are kept.
  double low[1], floorCoef[1], above[1];
  Allpass_Set_C(1.0f, 44100.0f, 1, 1.0, low);
  Allpass_Set_C(5.0f, 44100.0f, 1, 1.0, floorCoef);
  Allpass_Set_C(6.0f, 44100.0f, 1, 1.0, above);
  EXPECT_EQ(low[0], Allpass_O1_C(0.00011337869));
  EXPECT_EQ(above[0], Allpass_O1_C(static_cast<double>(6.0f / 44100.0f)));
  // 5 / 44100 in float may fall on either side of the floor, so no exact value is demanded. The
  // coefficient grows with frequency, so it cannot be below the floor's own.
  EXPECT_GE(floorCoef[0], low[0]);
}

}  // namespace

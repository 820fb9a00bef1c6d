#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OvrixAudio.h"
#include "modules/eq.h"
#include "modules/eq_kernel.h"
#include "modules/filterdesign.h"
#include "modules/fixedpoint.h"

namespace {

constexpr double kFs = 48000.0;

// A zeroed record, as the engine hands it over, then initialised.
std::unique_ptr<OvrixEq> makeEq(double fs = kFs) {
  auto m = std::make_unique<OvrixEq>();
  std::memset(m.get(), 0, sizeof(OvrixEq));
  OvrixEq_Init(m.get(), 2, fs);
  return m;
}

// Enables band `band` of `set` with the given design.
void setBand(OvrixEq* m, int band, int set, int type, double f, double dB, double q) {
  OvrixEq_SetBandParams(m, band, f, dB, q, type, 0, set);
}

const int32_t kIdentity[5] = {1073741824, 0, 0, 0, 0};

void expectMono(const OvrixEq* m, int band, int set, const int32_t* words) {
  const int32_t* got = set == 0 ? m->monoCoefs0[band] : m->monoCoefs1[band];
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], words[i]) << "band " << band << " word " << i;
}

// The stereo record must mirror the mono words: pairs of 1..4, then 0.
void expectStereoMatchesMono(const OvrixEq* m, int band, int set) {
  const int32_t* w = set == 0 ? m->monoCoefs0[band] : m->monoCoefs1[band];
  const OvrixEqStereoCoefs& s = m->stereoCoefs[set][band];
  EXPECT_EQ(s.b1s[0], w[1]);
  EXPECT_EQ(s.b1s[1], w[1]);
  EXPECT_EQ(s.b2s[0], w[2]);
  EXPECT_EQ(s.b2s[1], w[2]);
  EXPECT_EQ(s.na1[0], w[3]);
  EXPECT_EQ(s.na1[1], w[3]);
  EXPECT_EQ(s.na2[0], w[4]);
  EXPECT_EQ(s.na2[1], w[4]);
  EXPECT_EQ(s.b0s, w[0]);
}

// |H| in dB of the quantised band at frequency f, shift undone.
double quantisedGainDb(const int32_t* w, int32_t shift, double f, double fs) {
  const double k = std::ldexp(1.0, -30);  // words are halves in Q31
  const double b0 = w[0] * k * std::ldexp(1.0, shift);
  const double b1 = w[1] * k * std::ldexp(1.0, shift);
  const double b2 = w[2] * k * std::ldexp(1.0, shift);
  const double a1 = -w[3] * k;
  const double a2 = -w[4] * k;
  const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / fs);
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> h = (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
  return 20.0 * std::log10(std::abs(h));
}

double designGainDb(const BiquadCoefs& c, double f, double fs) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / fs);
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
  return 20.0 * std::log10(std::abs(h));
}

BiquadCoefs design(int type, double f, double dB, double q, double fs) {
  BiquadCoefs c{};
  switch (type) {
    case 0: set_bell_coefs(f, dB, q, &c, fs); break;
    case 1: set_shelv_coefs(0, f, dB, q, &c, fs); break;
    case 2: set_shelv_coefs(1, f, dB, q, &c, fs); break;
    case 3: set_lhp_coefs(0, f, &c, fs); break;
    case 4: set_lhp_coefs(1, f, &c, fs); break;
  }
  return c;
}

TEST(Eq, InitDefaults) {
  auto m = makeEq();
  EXPECT_EQ(m->configArg, 2);
  EXPECT_EQ(m->fs, kFs);
  EXPECT_EQ(m->bandCount[0], 10);
  EXPECT_EQ(m->bandCount[1], 5);
  EXPECT_EQ(m->inputGain, 8192);
  EXPECT_EQ(m->setBypass[0], 1);
  EXPECT_EQ(m->setBypass[1], 1);
  EXPECT_EQ(m->totalShift[0], 0);
  EXPECT_EQ(m->totalShift[1], 0);
  for (int set = 0; set < 2; ++set) {
    for (int band = 0; band < m->bandCount[set]; ++band) {
      const OvrixEqBand& b = m->bands[set][band];
      EXPECT_EQ(b.bandBypass, 1);
      EXPECT_EQ(b.activeType, 0);
      EXPECT_EQ(b.type, 0);
      EXPECT_EQ(b.frequency, 500.0);
      EXPECT_EQ(b.gain, 0.0);
      EXPECT_EQ(b.activeGain, 0.0);
      EXPECT_EQ(b.q, 6.0);
      EXPECT_EQ(m->bandShift[set][band], 0);
      expectMono(m.get(), band, set, kIdentity);
      expectStereoMatchesMono(m.get(), band, set);
    }
  }
}

TEST(Eq, ReInitBypassesEveryBandAndClearsMemories) {
  auto m = makeEq();
  setBand(m.get(), 2, 0, 1, 200, 6, 1);  // active low shelf
  OvrixEq_SetBandBypass(m.get(), 3, 1, 0);
  OvrixEq_SetGain(m.get(), 3, 9, 0);  // bypassed, gain kept
  OvrixEq_SetBypass(m.get(), 0, 0);
  m->stereoState0[5].left = 77;
  m->monoState1[17] = 5;
  OvrixEq_Init(m.get(), 1, 44100.0);
  EXPECT_EQ(m->setBypass[0], 1);
  EXPECT_EQ(m->stereoState0[5].left, 0);
  EXPECT_EQ(m->monoState1[17], 0);
  for (int band : {2, 3}) {
    const OvrixEqBand& b = m->bands[0][band];
    EXPECT_EQ(b.bandBypass, 1);
    EXPECT_EQ(b.type, 0);
    EXPECT_EQ(b.gain, 0.0);
    expectMono(m.get(), band, 0, kIdentity);
  }
  EXPECT_EQ(m->totalShift[0], 0);
}

struct ShiftCase {
  int type;
  double f, dB, q;
  int32_t shift;
};

TEST(Eq, HeadroomShiftOfBoosts) {
  const ShiftCase cases[] = {
      {0, 1000, 18, 1, 0},   // bell: b0 ~ 1.157, b1 ~ -1.938, halves below 1
      {2, 5000, 18, 0.7, 2},  // high shelf: b1 ~ -7.124, largest half ~ 3.56
      {0, 10000, 18, 0.4, 1},
      {0, 1000, -18, 1, 0},
      {1, 100, 18, 0.7, 0},
  };
  for (const auto& c : cases) {
    auto m = makeEq();
    setBand(m.get(), 4, 0, c.type, c.f, c.dB, c.q);
    EXPECT_EQ(m->bandShift[0][4], c.shift) << c.type << " " << c.f;
    EXPECT_EQ(m->totalShift[0], c.shift);
    const BiquadCoefs d = design(c.type, c.f, c.dB, c.q, kFs);
    const double scale = std::ldexp(1.0, -c.shift);
    const int32_t expect[5] = {ConvertFracDouble(scale * (d.b0 * 0.5)),
                               ConvertFracDouble(scale * (d.b1 * 0.5)),
                               ConvertFracDouble(scale * (d.b2 * 0.5)),
                               ConvertFracDouble(-0.5 * d.a1), ConvertFracDouble(-0.5 * d.a2)};
    expectMono(m.get(), 4, 0, expect);
    expectStereoMatchesMono(m.get(), 4, 0);
  }
}

TEST(Eq, HighShelfBoostNumbers) {
  const BiquadCoefs d = design(2, 5000, 18, 0.7, kFs);
  EXPECT_NEAR(d.b1, -7.124, 1e-3);
  auto m = makeEq();
  setBand(m.get(), 0, 1, 2, 5000, 18, 0.7);
  EXPECT_EQ(m->monoCoefs1[0][1], ConvertFracDouble(d.b1 * 0.5 / 4));
  EXPECT_EQ(m->totalShift[1], 2);
}

TEST(Eq, TotalShiftFollowsEveryBandOfTheSet) {
  auto m = makeEq();
  setBand(m.get(), 0, 0, 2, 5000, 18, 0.7);  // 2
  setBand(m.get(), 9, 0, 0, 10000, 18, 0.4);  // 1
  EXPECT_EQ(m->totalShift[0], 3);
  EXPECT_EQ(m->totalShift[1], 0);
  OvrixEq_SetBandBypass(m.get(), 0, 1, 0);
  EXPECT_EQ(m->bandShift[0][0], 0);
  EXPECT_EQ(m->totalShift[0], 1);
  OvrixEq_SetGain(m.get(), 9, 0, 0);
  EXPECT_EQ(m->totalShift[0], 0);
}

TEST(Eq, QuantisedResponseMatchesDesign) {
  struct Case {
    int type;
    double f, dB, q, at, expectDb;
  };
  const double m3 = 20 * std::log10(std::sqrt(0.5));
  const Case cases[] = {
      {0, 1000, 12, 1, 1000, 12},     {0, 1000, 18, 1, 1000, 18},
      {0, 10000, 18, 0.4, 10000, 18}, {0, 250, -18, 6, 250, -18},
      {1, 100, 6, 0.7, 0.0, 6},       {2, 5000, 18, 0.7, 24000, 18},
      {2, 5000, -9, 0.7, 24000, -9},  {3, 2000, 0, 1, 2000, m3},
      {4, 80, 0, 1, 80, m3},          {0, 16, 18, 6, 16, 18},
  };
  for (const auto& c : cases) {
    auto m = makeEq();
    setBand(m.get(), 1, 0, c.type, c.f, c.dB, c.q);
    const BiquadCoefs d = design(c.type, c.f, c.dB, c.q, kFs);
    const double g = quantisedGainDb(m->monoCoefs0[1], m->bandShift[0][1], c.at, kFs);
    EXPECT_NEAR(designGainDb(d, c.at, kFs), c.expectDb, 1e-6) << c.type << " " << c.f;
    // a 16 Hz bell at Q 6 sits very close to the unit circle; allow more there
    const double tol = c.f < 20 ? 0.05 : 2e-3;
    EXPECT_NEAR(g, c.expectDb, tol) << c.type << " " << c.f;
  }
}

TEST(Eq, BandTypeOutsideRangeIsNeutral) {
  for (int type : {5, 7, -1, 1000}) {
    auto m = makeEq();
    setBand(m.get(), 3, 0, 2, 5000, 18, 0.7);
    ASSERT_EQ(m->totalShift[0], 2);
    OvrixEq_SetType(m.get(), 3, type, 0);
    EXPECT_EQ(m->bands[0][3].activeType, type);
    EXPECT_EQ(m->bandShift[0][3], 0);
    EXPECT_EQ(m->totalShift[0], 0);
    expectMono(m.get(), 3, 0, kIdentity);
    expectStereoMatchesMono(m.get(), 3, 0);
    double r = 0;
    OvrixEq_GetType(m.get(), 3, &r, 0);
    EXPECT_EQ(r, type);
  }
}

TEST(Eq, Clamps) {
  struct Case {
    void (*set)(OvrixEq*, int32_t, double, int32_t);
    void (*get)(const OvrixEq*, int32_t, double*, int32_t);
    double in, stored;
  };
  const Case cases[] = {
      {OvrixEq_SetFrq, OvrixEq_GetFrq, 30000, 23520},  {OvrixEq_SetFrq, OvrixEq_GetFrq, 5, 16},
      {OvrixEq_SetFrq, OvrixEq_GetFrq, 23520, 23520},  {OvrixEq_SetFrq, OvrixEq_GetFrq, 1234, 1234},
      {OvrixEq_SetdQ, OvrixEq_GetdQ, 10, 6},            {OvrixEq_SetdQ, OvrixEq_GetdQ, 0.1, 0.4},
      {OvrixEq_SetdQ, OvrixEq_GetdQ, 2.5, 2.5},         {OvrixEq_SetGain, OvrixEq_GetGain, 30, 18},
      {OvrixEq_SetGain, OvrixEq_GetGain, -30, -18},    {OvrixEq_SetGain, OvrixEq_GetGain, 4.5, 4.5},
  };
  for (const auto& c : cases) {
    for (int32_t bypass : {0, 1}) {
      auto m = makeEq();
      OvrixEq_SetBandBypass(m.get(), 2, bypass, 1);
      c.set(m.get(), 2, c.in, 1);
      double r = -1;
      c.get(m.get(), 2, &r, 1);
      EXPECT_EQ(r, c.stored) << c.in << " bypass " << bypass;
    }
  }
}

TEST(Eq, FrequencyClampFollowsSampleRate) {
  auto m = makeEq(44100.0);
  OvrixEq_SetFrq(m.get(), 0, 30000, 0);
  EXPECT_EQ(m->bands[0][0].frequency, 0.49 * 44100.0);
}

TEST(Eq, BandsOutsideTheSetAreIgnored) {
  struct Case {
    int32_t band, set;
  };
  const Case cases[] = {{7, 1}, {5, 1}, {10, 0}, {-1, 0}, {-1, 1}, {3, 2}, {0, -1}};
  for (const auto& c : cases) {
    auto m = makeEq();
    auto before = std::make_unique<OvrixEq>();
    std::memcpy(before.get(), m.get(), sizeof(OvrixEq));
    OvrixEq_SetBandParams(m.get(), c.band, 1000, 6, 1, 2, 0, c.set);
    OvrixEq_SetType(m.get(), c.band, 1, c.set);
    OvrixEq_SetFrq(m.get(), c.band, 2000, c.set);
    OvrixEq_SetGain(m.get(), c.band, 3, c.set);
    OvrixEq_SetdQ(m.get(), c.band, 2, c.set);
    OvrixEq_SetBandBypass(m.get(), c.band, 0, c.set);
    EXPECT_EQ(std::memcmp(before.get(), m.get(), sizeof(OvrixEq)), 0) << c.band << "/" << c.set;
    using Getter = void (*)(const OvrixEq*, int32_t, double*, int32_t);
    for (Getter get : {Getter{OvrixEq_GetType}, Getter{OvrixEq_GetFrq}, Getter{OvrixEq_GetGain},
                       Getter{OvrixEq_GetdQ}, Getter{OvrixEq_GetBandBypass}}) {
      double r = -123.0;
      get(m.get(), c.band, &r, c.set);
      EXPECT_EQ(r, -123.0);
    }
  }
}

TEST(Eq, SetSwitches) {
  auto m = makeEq();
  double r = -1;
  OvrixEq_SetBypass(m.get(), 0, 1);
  OvrixEq_GetBypass(m.get(), &r, 1);
  EXPECT_EQ(r, 0.0);
  EXPECT_EQ(m->setBypass[0], 1);
  OvrixEq_SetBypass(m.get(), 1, 1);
  OvrixEq_GetBypass(m.get(), &r, 1);
  EXPECT_EQ(r, 1.0);
  r = -1;
  OvrixEq_GetBypass(m.get(), &r, 2);
  EXPECT_EQ(r, -1.0);
}

TEST(Eq, BypassKeepsAndRestoresTheUserSettings) {
  auto m = makeEq();
  setBand(m.get(), 1, 0, 1, 150, 6, 0.7);
  int32_t designed[5];
  std::memcpy(designed, m->monoCoefs0[1], sizeof designed);

  OvrixEq_SetBandBypass(m.get(), 1, 1, 0);
  expectMono(m.get(), 1, 0, kIdentity);
  double r = 0;
  OvrixEq_GetGain(m.get(), 1, &r, 0);
  EXPECT_EQ(r, 6.0);
  OvrixEq_GetType(m.get(), 1, &r, 0);
  EXPECT_EQ(r, 1.0);
  OvrixEq_GetBandBypass(m.get(), 1, &r, 0);
  EXPECT_EQ(r, 1.0);

  // a second "bypass on", with any non-zero flag, keeps the stored settings
  OvrixEq_SetBandBypass(m.get(), 1, 2, 0);
  OvrixEq_GetGain(m.get(), 1, &r, 0);
  EXPECT_EQ(r, 6.0);

  OvrixEq_SetBandBypass(m.get(), 1, 0, 0);
  expectMono(m.get(), 1, 0, designed);

  // written while bypassed, applied on un-bypass
  OvrixEq_SetBandBypass(m.get(), 1, 1, 0);
  OvrixEq_SetGain(m.get(), 1, 3, 0);
  OvrixEq_SetType(m.get(), 1, 0, 0);
  expectMono(m.get(), 1, 0, kIdentity);
  OvrixEq_SetBandBypass(m.get(), 1, 0, 0);
  auto ref = makeEq();
  setBand(ref.get(), 1, 0, 0, 150, 3, 0.7);
  expectMono(m.get(), 1, 0, ref->monoCoefs0[1]);
}

TEST(Eq, SameBypassFlagTwiceDoesNotRedesign) {
  auto m = makeEq();
  setBand(m.get(), 0, 1, 0, 1000, 6, 1);
  m->monoCoefs1[0][2] = 42;
  m->stereoCoefs[1][0].b0s = 43;
  OvrixEq_SetBandBypass(m.get(), 0, 0, 1);
  EXPECT_EQ(m->monoCoefs1[0][2], 42);
  EXPECT_EQ(m->stereoCoefs[1][0].b0s, 43);
}

TEST(Eq, FrequencyOfBypassedBandIsStored) {
  auto m = makeEq();
  OvrixEq_SetFrq(m.get(), 4, 3000, 0);
  EXPECT_EQ(m->bands[0][4].frequency, 3000.0);
  expectMono(m.get(), 4, 0, kIdentity);
  OvrixEq_SetGain(m.get(), 4, 6, 0);
  OvrixEq_SetBandBypass(m.get(), 4, 0, 0);
  auto ref = makeEq();
  setBand(ref.get(), 4, 0, 0, 3000, 6, 6);
  expectMono(m.get(), 4, 0, ref->monoCoefs0[4]);
}

TEST(Eq, SetBqFixOutputForms) {
  const BiquadCoefs c{2.5, -3.0, 1.0, -1.5, 0.6};  // largest half 1.5: shift 1
  int32_t shift = -1;
  int16_t w16[6] = {111, 222, 333, 444, 555, 666};
  int32_t w32[5] = {7, 7, 7, 7, 7};
  set_bq_fix(&c, w16, w32, &shift);
  EXPECT_EQ(shift, 1);
  EXPECT_EQ(w16[0], ConvertFracSingle(0.625));
  EXPECT_EQ(w16[1], 222);
  EXPECT_EQ(w16[2], ConvertFracSingle(0.25));
  EXPECT_EQ(w16[3], ConvertFracSingle(-0.75));
  EXPECT_EQ(w16[4], ConvertFracSingle(-0.3));
  EXPECT_EQ(w16[5], ConvertFracSingle(0.75));
  for (int32_t w : w32) EXPECT_EQ(w, 7);  // the 16-bit form wins

  set_bq_fix(&c, nullptr, w32, &shift);
  const int32_t expect[5] = {ConvertFracDouble(0.625), ConvertFracDouble(-0.75),
                             ConvertFracDouble(0.25), ConvertFracDouble(0.75),
                             ConvertFracDouble(-0.3)};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(w32[i], expect[i]) << i;

  // exactly 1.0 as the largest half takes shift 1; just below stays at 0
  const BiquadCoefs one{2.0, 0, 0, 0, 0};
  set_bq_fix(&one, nullptr, nullptr, &shift);
  EXPECT_EQ(shift, 1);
  const BiquadCoefs below{1.9999999, 0, 0, 0, 0};
  set_bq_fix(&below, nullptr, w32, &shift);
  EXPECT_EQ(shift, 0);
  const BiquadCoefs nan{std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0};
  set_bq_fix(&nan, nullptr, w32, &shift);
  EXPECT_EQ(shift, 0);
}

TEST(Eq, BiquadCalcWithoutStereoRecord) {
  OvrixEqBand band{};
  band.activeType = 0;
  band.frequency = 1000;
  band.activeGain = 6;
  band.q = 1;
  int32_t w32[5];
  int32_t shift = -1;
  BiquadCalc(&band, nullptr, w32, nullptr, &shift, kFs);
  EXPECT_EQ(shift, 0);
  const BiquadCoefs d = design(0, 1000, 6, 1, kFs);
  EXPECT_EQ(w32[0], ConvertFracDouble(d.b0 * 0.5));
  EXPECT_EQ(w32[4], ConvertFracDouble(-0.5 * d.a2));
}

// ---- stereo kernels ----------------------------------------------------

// Exact 128-bit integer (hi * 2^64 + lo) for the reference model.
struct Wide {
  int64_t hi;
  uint64_t lo;
};

Wide wide(int64_t v) { return {v < 0 ? -1 : 0, static_cast<uint64_t>(v)}; }

Wide add(Wide a, Wide b) {
  const uint64_t lo = a.lo + b.lo;
  return {a.hi + b.hi + (lo < a.lo ? 1 : 0), lo};
}

struct Clamp64 {
  int64_t value;
  bool saturated;
};

Clamp64 clamp64(Wide v) {
  const uint64_t top = uint64_t{1} << 63;
  if (v.hi < -1 || (v.hi == -1 && v.lo < top)) return {std::numeric_limits<int64_t>::min(), true};
  if (v.hi > 0 || (v.hi == 0 && v.lo >= top)) return {std::numeric_limits<int64_t>::max(), true};
  return {static_cast<int64_t>(v.lo), false};
}

// Straightforward model of a cascade: per section and channel its own input
// and output history, sums formed exactly and clamped after each step.
struct Model {
  int n;
  std::vector<OvrixEqStereoCoefs> coefs;
  // hist[k][0..1]: previous two inputs of section k (k = 0..n-1), then
  // hist[n][..] the last section's previous outputs; per channel.
  std::vector<std::array<std::array<int32_t, 2>, 2>> in;   // [k][lag][ch]
  std::vector<std::array<std::array<int32_t, 2>, 2>> out;  // [k][lag][ch]
  int saturations = 0;

  int64_t mac(int64_t acc, int32_t a, int32_t b) {
    const int64_t p = int64_t{a} * b;
    const Clamp64 d = clamp64(add(wide(p), wide(p)));
    const Clamp64 s = clamp64(add(wide(acc), wide(d.value)));
    saturations += d.saturated + s.saturated;
    return s.value;
  }

  void run(int32_t frame[2]) {
    for (int ch = 0; ch < 2; ++ch) {
      int32_t x = frame[ch];
      for (int k = 0; k < n; ++k) {
        const OvrixEqStereoCoefs& c = coefs[k];
        int64_t acc = mac(0, x, c.b0s);
        acc = mac(acc, in[k][0][ch], c.b1s[0]);
        acc = mac(acc, in[k][1][ch], c.b2s[0]);
        acc = mac(acc, out[k][0][ch], c.na1[0]);
        acc = mac(acc, out[k][1][ch], c.na2[0]);
        const int32_t y =
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(acc) >> 31));
        in[k][1][ch] = in[k][0][ch];
        in[k][0][ch] = x;
        out[k][1][ch] = out[k][0][ch];
        out[k][0][ch] = y;
        x = y;
      }
      frame[ch] = x;
    }
  }
};

int32_t randomWord(std::mt19937& rng) {
  static const int32_t extremes[] = {std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max(),
                                     std::numeric_limits<int32_t>::min() + 1,
                                     -1,
                                     0,
                                     1,
                                     1 << 30,
                                     -(1 << 30)};
  std::uniform_int_distribution<uint32_t> u;
  const uint32_t r = u(rng);
  if (r % 4 == 0) return extremes[(r >> 8) % 8];
  if (r % 4 == 1) return static_cast<int32_t>(u(rng)) >> (r >> 27);  // small magnitudes too
  return static_cast<int32_t>(u(rng));
}

template <int N, int Pairs>
void compareWithModel(const ovrix::EqKernels& forms, uint32_t seed) {
  const auto block = N == 10 ? forms.stereo10 : forms.stereo5;
  std::mt19937 rng(seed);
  alignas(8) OvrixEqStereoCoefs coefs[N];
  alignas(8) OvrixEqPair state[Pairs];
  static_assert(Pairs == 2 + 2 * N);
  Model model{N, {}, {}, {}, 0};
  model.in.resize(N);
  model.out.resize(N);
  for (auto& c : coefs) {
    const int32_t w[5] = {randomWord(rng), randomWord(rng), randomWord(rng), randomWord(rng),
                          randomWord(rng)};
    c = OvrixEqStereoCoefs{{w[1], w[1]}, {w[2], w[2]}, {w[3], w[3]}, {w[4], w[4]}, w[0], 0};
    model.coefs.push_back(c);
  }
  for (auto& p : state) p = OvrixEqPair{randomWord(rng), randomWord(rng)};
  // the model's view of the same memories
  auto pairAt = [&](int i, int ch) { return ch == 0 ? state[i].left : state[i].right; };
  for (int ch = 0; ch < 2; ++ch) {
    for (int lag = 0; lag < 2; ++lag) {
      model.in[0][lag][ch] = pairAt(lag, ch);
      for (int k = 0; k < N; ++k) {
        model.out[k][lag][ch] = pairAt(2 * k + 2 + lag, ch);
        if (k + 1 < N) model.in[k + 1][lag][ch] = pairAt(2 * k + 2 + lag, ch);
      }
    }
  }
  // blocks of every length up to a full one
  for (int32_t len = 1, frame = 0; frame < 3000; frame += len, len = len % ovrix::kBlockFrames + 1) {
    ovrix::Frame f[ovrix::kBlockFrames];
    for (int32_t i = 0; i < len; ++i) f[i] = {{randomWord(rng), randomWord(rng)}};
    ovrix::Frame ref[ovrix::kBlockFrames];
    std::copy(f, f + len, ref);
    block(f, len, state, coefs);
    for (int32_t i = 0; i < len; ++i) {
      model.run(ref[i].v);
      ASSERT_EQ(f[i].v[0], ref[i].v[0]) << "frame " << frame + i;
      ASSERT_EQ(f[i].v[1], ref[i].v[1]) << "frame " << frame + i;
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    for (int lag = 0; lag < 2; ++lag) {
      EXPECT_EQ(pairAt(lag, ch), model.in[0][lag][ch]);
      for (int k = 0; k < N; ++k) EXPECT_EQ(pairAt(2 * k + 2 + lag, ch), model.out[k][lag][ch]);
    }
  }
  EXPECT_GT(model.saturations, 1000);  // the data exercises both saturations
}

// The mono cascade (every form this processor runs) against a
// plain model of it: per band its own copies of the
// previous inputs and outputs, high words summed modulo 2^32, then shlSym.
// Random full-range words make the sums wrap and the shift clamp. Blocks of
// every length up to a full one, so a form that runs the frames of a block
// out of order must still leave the memories of the frame-by-frame order.
template <int kBands>
void compareMonoCascadeWithModel(uint32_t seed) {
  std::mt19937 rng(seed);
  int32_t coefs[kBands][5];
  for (auto& band : coefs)
    for (int32_t& w : band) w = randomWord(rng);
  int32_t memory[2 + 2 * kBands];
  for (int32_t& w : memory) w = randomWord(rng);
  // every form on its own copy
  const std::vector<const ovrix::EqKernels*> forms = ovrix::eqKernelsAvailable();
  std::vector<std::vector<int32_t>> memories(forms.size(), std::vector<int32_t>(std::begin(memory), std::end(memory)));
  int32_t in[kBands][2], out[kBands][2];
  for (int b = 0; b < kBands; ++b) {
    in[b][0] = memory[2 * b];
    in[b][1] = memory[2 * b + 1];
    out[b][0] = memory[2 * b + 2];
    out[b][1] = memory[2 * b + 3];
  }
  int clamps = 0;
  for (int32_t len = 1, n = 0; n < 20000; n += len, len = len % ovrix::kBlockFrames + 1) {
    int32_t x[ovrix::kBlockFrames], want[ovrix::kBlockFrames];
    for (int32_t i = 0; i < len; ++i) {
      x[i] = (n + i) % 7 == 0 ? randomWord(rng) : static_cast<int32_t>(rng() % 65536) - 32768;
      int32_t u = x[i];
      for (int b = 0; b < kBands; ++b) {
        uint32_t acc = 0;
        const int32_t words[5] = {u, in[b][0], in[b][1], out[b][0], out[b][1]};
        for (int w = 0; w < 5; ++w)
          acc += static_cast<uint32_t>(static_cast<int32_t>((int64_t{words[w]} * coefs[b][w]) >> 32));
        const int64_t scaled = int64_t{static_cast<int32_t>(acc)} * 4;
        clamps += scaled > ovrix::kMax || scaled < -ovrix::kMax;
        const int32_t r = ovrix::shlSym(static_cast<int32_t>(acc), 2);
        in[b][1] = in[b][0];
        in[b][0] = u;
        out[b][1] = out[b][0];
        out[b][0] = r;
        u = r;
      }
      want[i] = u;
    }
    for (size_t f = 0; f < forms.size(); ++f) {
      int32_t y[ovrix::kBlockFrames];
      std::copy(x, x + len, y);
      (kBands == 10 ? forms[f]->mono10 : forms[f]->mono5)(y, len, coefs, memories[f].data());
      for (int32_t i = 0; i < len; ++i) ASSERT_EQ(y[i], want[i]) << forms[f]->name << " " << n + i;
      ASSERT_EQ(memories[f], memories[0]) << forms[f]->name << " after frame " << n + len - 1;
    }
  }
  std::copy(memories[0].begin(), memories[0].end(), memory);
  for (int b = 0; b < kBands; ++b) {
    EXPECT_EQ(memory[2 * b], in[b][0]);
    EXPECT_EQ(memory[2 * b + 1], in[b][1]);
    EXPECT_EQ(memory[2 * b + 2], out[b][0]);
    EXPECT_EQ(memory[2 * b + 3], out[b][1]);
  }
  EXPECT_GT(clamps, 100);
}

TEST(MonoCascade, MatchesModelWithWrappingSums) {
  compareMonoCascadeWithModel<10>(21);
  compareMonoCascadeWithModel<5>(22);
}

// The steps around the mono sets in every form: extreme words through the
// input gain and through the shifts, up to and beyond the word's width, on
// block lengths that leave a tail beside the vector lanes.
TEST(MonoCascade, GainAndShiftMatchTheirDefinitions) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  std::mt19937 rng(41);
  std::vector<int32_t> words = {kMin, kMin + 1, -(1 << 30) - 1, -1, 0, 1, (1 << 29), ovrix::kMax};
  while (words.size() < 61) words.push_back(randomWord(rng));
  for (const ovrix::EqKernels* k : ovrix::eqKernelsAvailable()) {
    SCOPED_TRACE(k->name);
    for (int16_t g : {int16_t{-32768}, int16_t{-1}, int16_t{0}, int16_t{8192}, int16_t{32767}}) {
      std::vector<int32_t> u = words;
      k->monoGain(u.data(), g, static_cast<int32_t>(u.size()));
      for (size_t i = 0; i < u.size(); ++i)
        ASSERT_EQ(u[i], static_cast<int32_t>((int64_t{words[i]} * g) >> 16)) << words[i] << " " << g;
    }
    for (int32_t s : {0, 1, 2, 3, 7, 30, 31, 32, 33, 40}) {
      std::vector<int32_t> u = words;
      k->monoShift(u.data(), s, static_cast<int32_t>(u.size()));
      for (size_t i = 0; i < u.size(); ++i) {
        const int64_t want = s >= 32 ? (words[i] > 0 ? ovrix::kMax : words[i] < 0 ? -ovrix::kMax : 0)
                                     : std::clamp<int64_t>(int64_t{words[i]} * (int64_t{1} << s),
                                                           -ovrix::kMax, ovrix::kMax);
        ASSERT_EQ(u[i], want) << words[i] << " << " << s;
      }
    }
  }
}

// Every test of the kernels runs on each form this processor runs: the
// portable form and the vector form the engine chooses where there is one.
struct KernelForms {
  const ovrix::EqKernels* forms;
  // one frame through a set's block kernel
  void set0(int32_t v[2], OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) const {
    ovrix::Frame f{{v[0], v[1]}};
    forms->stereo10(&f, 1, state, coefs);
    v[0] = f.v[0];
    v[1] = f.v[1];
  }
  void set1(int32_t v[2], OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) const {
    ovrix::Frame f{{v[0], v[1]}};
    forms->stereo5(&f, 1, state, coefs);
    v[0] = f.v[0];
    v[1] = f.v[1];
  }
};

// Frames whose inputs do not depend on earlier outputs, through a set in one
// block kernel call, checked frame by frame against the model: the vector
// forms run the frames of a block differently from single ones.
template <int N>
void expectBlockMatchesModel(const KernelForms& k, std::vector<ovrix::Frame> frames,
                             OvrixEqPair* state, const OvrixEqStereoCoefs* coefs, Model& model,
                             const char* what) {
  std::vector<ovrix::Frame> ref = frames;
  (N == 10 ? k.forms->stereo10 : k.forms->stereo5)(frames.data(),
                                                    static_cast<int32_t>(frames.size()), state, coefs);
  for (size_t i = 0; i < frames.size(); ++i) {
    model.run(ref[i].v);
    ASSERT_EQ(frames[i].v[0], ref[i].v[0]) << what << " frame " << i;
    ASSERT_EQ(frames[i].v[1], ref[i].v[1]) << what << " frame " << i;
  }
}

std::vector<KernelForms> kernelForms() {
  std::vector<KernelForms> all;
  for (const ovrix::EqKernels* k : ovrix::eqKernelsAvailable()) all.push_back({k});
  return all;
}

class EqKernels : public ::testing::TestWithParam<KernelForms> {};

INSTANTIATE_TEST_SUITE_P(Forms, EqKernels,
                         ::testing::ValuesIn(kernelForms()), [](const auto& forms) {
                           std::string name = forms.param.forms->name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST_P(EqKernels, Process1MatchesExactModel) {
  for (uint32_t seed : {1u, 2u, 3u}) compareWithModel<10, 22>(*GetParam().forms, seed);
}

TEST_P(EqKernels, Process2MatchesExactModel) {
  for (uint32_t seed : {4u, 5u, 6u}) compareWithModel<5, 12>(*GetParam().forms, seed);
}

TEST_P(EqKernels, DoubledProductOfMostNegativeWordsSaturates) {
  // 2 * (-2^31) * (-2^31) = 2^63 saturates to 2^63 - 1; the following terms
  // are zero, so the output is bits 31..62 of 2^63 - 1, that is 2^32 - 1 -> -1.
  alignas(8) OvrixEqStereoCoefs coefs[5] = {};
  for (auto& c : coefs) c.b0s = 1073741824;
  coefs[0].b0s = std::numeric_limits<int32_t>::min();
  alignas(8) OvrixEqPair state[12] = {};
  int32_t v[2] = {std::numeric_limits<int32_t>::min(), 0};
  GetParam().set1(v, state, coefs);
  EXPECT_EQ(v[0], -1);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(state[2].left, -1);
  EXPECT_EQ(state[0].left, std::numeric_limits<int32_t>::min());
}

// Sections whose plain 64-bit sum would wrap at one step and come back into
// range later: the clamped value must carry on, not the wrapped one. Only the
// middle section of the five is loaded; the others pass their input through,
// and the other channel stays quiet, so one channel's clamp meets the other's
// plain sum in the same call.
TEST_P(EqKernels, SumsThatClampMidwayMatchExactModel) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    const char* what;
    int32_t x, x1, x2, y1, y2;       // loaded channel: input, then memories
    int32_t b0, b1, b2, na1, na2;    // middle section
  };
  const Case cases[] = {
      {"rises past the top, then falls", kMax, kMax, kMax, 0, 0, kMax, kMax, kMin, 0, 0},
      {"falls past the bottom, then rises", kMin, kMax, kMax, kMax, 0, kMax, kMin, kMax, kMax, 0},
      {"doubling clamps after a negative sum", kMax, kMin, 0, 0, 0, kMin, kMin, 0, 0, 0},
      {"clamps at the feedback terms", 1 << 20, 0, 0, kMax, kMax, 1 << 30, 0, 0, kMax, kMax},
      {"clamps at the last term only", 0, 0, 0, kMin, kMin, 0, 0, 0, kMax, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(8) OvrixEqStereoCoefs coefs[5] = {};
    for (auto& k : coefs) k.b0s = 1073741824;  // identity
    coefs[2] = OvrixEqStereoCoefs{{c.b1, c.b1}, {c.b2, c.b2}, {c.na1, c.na1}, {c.na2, c.na2}, c.b0, 0};
    alignas(8) OvrixEqPair state[12] = {};
    // section 3's input history is section 2's output history (pairs 4, 5)
    state[4].left = c.x1;
    state[5].left = c.x2;
    state[6].left = c.y1;
    state[7].left = c.y2;
    state[6].right = 12345;
    Model model{5, {}, {}, {}, 0};
    model.in.assign(5, {});
    model.out.assign(5, {});
    model.coefs.assign(coefs, coefs + 5);
    model.in[2][0][0] = model.out[1][0][0] = c.x1;
    model.in[2][1][0] = model.out[1][1][0] = c.x2;
    model.out[2][0][0] = c.y1;
    model.out[2][1][0] = c.y2;
    model.out[2][0][1] = 12345;
    model.in[3][0] = {model.out[2][0][0], model.out[2][0][1]};
    model.in[3][1] = {model.out[2][1][0], model.out[2][1][1]};
    std::vector<ovrix::Frame> frames;
    for (int frame = 0; frame < 4; ++frame) frames.push_back({{frame == 0 ? c.x : 0, 1000 * frame}});
    expectBlockMatchesModel<5>(GetParam(), frames, state, coefs, model, c.what);
    EXPECT_GT(model.saturations, 0);
  }
}

// Words at and just beyond the magnitude up to which a plain 64-bit sum cannot
// clamp, with full-scale coefficients of one sign, so the five doubled products
// add up as far as the words allow; sections that grow the signal push later
// sections across the edge within one frame.
TEST_P(EqKernels, WordsAtTheEdgeOfThePlainSumMatchExactModel) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const int32_t edges[] = {(1 << 28) - 1, 1 << 28, (1 << 28) + 1, 1 << 29, (1 << 29) + 12345,
                           kMax, -(1 << 28), -(1 << 28) - 1, -(1 << 29), kMin};
  std::mt19937 rng(77);
  auto pick = [&](auto& list) { return list[rng() % std::size(list)]; };
  for (int round = 0; round < 40; ++round) {
    const int32_t coefChoices[] = {kMax, kMin, kMin + 1, 1 << 30, -(1 << 30)};
    alignas(8) OvrixEqStereoCoefs coefs[10];
    for (auto& c : coefs) {
      const int32_t w[5] = {pick(coefChoices), pick(coefChoices), pick(coefChoices),
                            pick(coefChoices), pick(coefChoices)};
      c = OvrixEqStereoCoefs{{w[1], w[1]}, {w[2], w[2]}, {w[3], w[3]}, {w[4], w[4]}, w[0], 0};
    }
    if (round % 2 == 0) {  // all terms of one sign: the largest sums
      const int32_t sgn = round % 4 == 0 ? kMax : kMin;
      for (auto& c : coefs) c = OvrixEqStereoCoefs{{sgn, sgn}, {sgn, sgn}, {sgn, sgn}, {sgn, sgn}, sgn, 0};
    }
    Model model{10, {}, {}, {}, 0};
    model.in.assign(10, {});
    model.out.assign(10, {});
    model.coefs.assign(coefs, coefs + 10);
    alignas(8) OvrixEqPair state[22] = {};
    std::vector<ovrix::Frame> frames;
    for (int frame = 0; frame < 200; ++frame) {
      // mostly small words, now and then one at the edge
      const bool atEdge = rng() % 3 == 0;
      const int32_t left = atEdge ? pick(edges) : static_cast<int32_t>(rng() % (1 << 20)) - (1 << 19);
      frames.push_back({{left, rng() % 2 ? pick(edges) : 0}});
    }
    // the first frame alone, then blocks of the lengths the chain hands over
    SCOPED_TRACE(::testing::Message() << "round " << round);
    for (size_t at = 0, len = 1; at < frames.size(); at += len, len = std::min<size_t>(len % 2 ? len * 2 : len * 2 + 1, 128)) {
      const size_t upTo = std::min(frames.size(), at + len);
      expectBlockMatchesModel<10>(GetParam(), {frames.begin() + at, frames.begin() + upTo}, state,
                                  coefs, model, "block");
    }
  }
}

// Every word of the block below the edge, but sections that double their
// input carry one loud frame across it partway down the cascade: a form that
// runs several frames at once must finish the frames it has in flight exactly
// and go on with the exact sequence. The loud frame's place in the block and
// its level (which section crosses) vary.
TEST_P(EqKernels, GrowthAcrossTheEdgeWithinABlockMatchesExactModel) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  std::mt19937 rng(31);
  for (int32_t at : {0, 1, 2, 3, 6, 64, 123, 125, 126, 127}) {
    for (int bits : {27, 25, 23, 21, 19}) {  // crosses after section 27 - bits or later
      for (int sets : {10, 5}) {
        SCOPED_TRACE(::testing::Message() << "frame " << at << ", 2^" << bits << ", " << sets);
        alignas(8) OvrixEqStereoCoefs coefs[10];
        for (auto& c : coefs) {
          const int32_t fb = static_cast<int32_t>(rng() % 2000000) - 1000000;  // a little feedback
          c = OvrixEqStereoCoefs{{0, 0}, {0, 0}, {fb, fb}, {0, 0}, kMax, 0};
        }
        Model model{sets, {}, {}, {}, 0};
        model.in.assign(sets, {});
        model.out.assign(sets, {});
        model.coefs.assign(coefs, coefs + sets);
        alignas(8) OvrixEqPair state[22] = {};
        std::vector<ovrix::Frame> frames(ovrix::kBlockFrames);
        for (auto& fr : frames)
          fr = {{static_cast<int32_t>(rng() % 2001) - 1000, static_cast<int32_t>(rng() % 2001) - 1000}};
        frames[at].v[at % 2] = (at % 3 ? 1 : -1) * (int32_t{1} << bits);
        if (sets == 10)
          expectBlockMatchesModel<10>(GetParam(), frames, state, coefs, model, "block");
        else
          expectBlockMatchesModel<5>(GetParam(), frames, state, coefs, model, "block");
        // the memories after the block, and one more block on them
        for (int ch = 0; ch < 2; ++ch) {
          auto at2 = [&](int i) { return ch == 0 ? state[i].left : state[i].right; };
          for (int lag = 0; lag < 2; ++lag) {
            EXPECT_EQ(at2(lag), model.in[0][lag][ch]);
            for (int k = 0; k < sets; ++k) EXPECT_EQ(at2(2 * k + 2 + lag), model.out[k][lag][ch]);
          }
        }
        std::vector<ovrix::Frame> next(40, ovrix::Frame{{5000, -7000}});
        if (sets == 10)
          expectBlockMatchesModel<10>(GetParam(), next, state, coefs, model, "next block");
        else
          expectBlockMatchesModel<5>(GetParam(), next, state, coefs, model, "next block");
      }
    }
  }
}

// Programme-like levels (every word far below the edge) through both sets,
// long enough that the fast sums run for thousands of frames in a row.
// Every word of one frame at the same magnitude, around the largest one for
// which the five doubled products of full-scale coefficients cannot clamp
// (2^32 / 10); beyond it the sum clamps, which a plain sum would miss.
TEST_P(EqKernels, LargestSumsWithoutClampingMatchExactModel) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const int32_t words[] = {(1 << 28) - 1, 1 << 28,    -(1 << 28),  -(1 << 28) - 1,
                           429496729,     429496730,  -429496730, -429496731,
                           (1 << 29) - 1, -(1 << 29), kMax,       kMin};
  for (int32_t w : words) {
    for (int32_t c : {kMax, kMin}) {
      for (int32_t sign : {1, -1}) {
        SCOPED_TRACE(::testing::Message() << w << " " << c << " " << sign);
        alignas(8) OvrixEqStereoCoefs coefs[5];
        for (auto& k : coefs) k = OvrixEqStereoCoefs{{c, c}, {c, c}, {c, c}, {c, c}, c, 0};
        // the right channel alternates the signs of its words
        alignas(8) OvrixEqPair state[12];
        for (int i = 0; i < 12; ++i) state[i] = OvrixEqPair{w, i % 2 ? w : ovrix::subWrap(0, w)};
        Model model{5, {}, {}, {}, 0};
        model.in.assign(5, {});
        model.out.assign(5, {});
        model.coefs.assign(coefs, coefs + 5);
        for (int ch = 0; ch < 2; ++ch)
          for (int lag = 0; lag < 2; ++lag) {
            auto at = [&](int i) { return ch == 0 ? state[i].left : state[i].right; };
            model.in[0][lag][ch] = at(lag);
            for (int k = 0; k < 5; ++k) {
              model.out[k][lag][ch] = at(2 * k + 2 + lag);
              if (k + 1 < 5) model.in[k + 1][lag][ch] = at(2 * k + 2 + lag);
            }
          }
        const ovrix::Frame f{{sign > 0 ? w : ovrix::subWrap(0, w), w}};
        expectBlockMatchesModel<5>(GetParam(), {f, f, f}, state, coefs, model, "block");
      }
    }
  }
}

TEST_P(EqKernels, ProgrammeLevelsMatchExactModel) {
  auto m = makeEq();
  const double freqs[10] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
  for (int band = 0; band < 10; ++band) setBand(m.get(), band, 0, band % 3, freqs[band], band % 2 ? 12 : -9, 1.4);
  for (int band = 0; band < 5; ++band) setBand(m.get(), band, 1, 0, 300.0 * (band + 1), 18, 0.7);
  Model set0{10, {}, {}, {}, 0}, set1{5, {}, {}, {}, 0};
  set0.in.assign(10, {});
  set0.out.assign(10, {});
  set0.coefs.assign(m->stereoCoefs[0], m->stereoCoefs[0] + 10);
  set1.in.assign(5, {});
  set1.out.assign(5, {});
  set1.coefs.assign(m->stereoCoefs[1], m->stereoCoefs[1] + 5);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> sample(-32768, 32767);
  for (int n = 0; n < 20000; ++n) {
    // 16-bit samples shifted by 12 at the input gain of 0.25, louder now and then
    const int shift = n % 5000 < 4000 ? 10 : 14;
    int32_t v[2] = {sample(rng) * (1 << shift), sample(rng) * (1 << shift)};
    int32_t ref[2] = {v[0], v[1]};
    GetParam().set0(v, m->stereoState0, m->stereoCoefs[0]);
    GetParam().set1(v, m->stereoState1, m->stereoCoefs[1]);
    set0.run(ref);
    set1.run(ref);
    ASSERT_EQ(v[0], ref[0]) << n;
    ASSERT_EQ(v[1], ref[1]) << n;
  }
}

TEST_P(EqKernels, NeutralCascadeReturnsItsInput) {
  auto m = makeEq();
  std::mt19937 rng(9);
  for (int i = 0; i < 1000; ++i) {
    const int32_t in[2] = {randomWord(rng), randomWord(rng)};
    int32_t v[2] = {in[0], in[1]};
    GetParam().set0(v, m->stereoState0, m->stereoCoefs[0]);
    ASSERT_EQ(v[0], in[0]);
    ASSERT_EQ(v[1], in[1]);
    GetParam().set1(v, m->stereoState1, m->stereoCoefs[1]);
    ASSERT_EQ(v[0], in[0]);
    ASSERT_EQ(v[1], in[1]);
  }
  EXPECT_EQ(m->stereoState0[21].left, m->stereoState0[1].left);
}

// Sine in, level out: a designed band through the kernel, shift undone as the
// chain does, agrees with its design.
TEST_P(EqKernels, MeasuredBandGainMatchesDesign) {
  struct Case {
    int type;
    double f, dB, q, at;
  };
  const Case cases[] = {
      {0, 1000, 12, 1, 1000}, {0, 3000, -12, 2, 3000}, {2, 5000, 18, 0.7, 12000},
      {1, 200, 9, 0.7, 50},   {4, 1000, 0, 1, 200},
  };
  for (const auto& c : cases) {
    auto m = makeEq();
    setBand(m.get(), 6, 0, c.type, c.f, c.dB, c.q);
    const BiquadCoefs d = design(c.type, c.f, c.dB, c.q, kFs);
    const double expectDb = designGainDb(d, c.at, kFs);
    const double amp = 0.5 * std::ldexp(1.0, 31) * std::pow(10.0, -std::max(expectDb, 0.0) / 20);
    const int total = 48000;
    double sumIn = 0, sumOut[2] = {0, 0};
    for (int n = 0; n < total; ++n) {
      const double s = amp * std::sin(2 * M_PI * c.at * n / kFs);
      int32_t v[2] = {static_cast<int32_t>(s), static_cast<int32_t>(-s)};
      GetParam().set0(v, m->stereoState0, m->stereoCoefs[0]);
      if (n < total / 2) continue;  // settle
      sumIn += s * s;
      for (int ch = 0; ch < 2; ++ch) {
        const double o = ovrix::shlSat(v[ch], m->totalShift[0]);
        sumOut[ch] += o * o;
      }
    }
    for (double so : sumOut) {
      EXPECT_NEAR(10 * std::log10(so / sumIn), expectDb, 0.01) << c.type << " " << c.f;
    }
  }
}

}  // namespace

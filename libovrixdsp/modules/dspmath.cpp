#include "modules/dspmath.h"

#include <math.h>

#include <array>
#include <cstddef>

double dbToGain(double dB) { return pow(10.0, dB * 0.05); }

double GainToDb(double g) { return 20.0 * log10(g); }

// The C++-linkage twin of this function lives in dspmath_cxx.cpp with the same body.
double msToDspCoef(double ms, double fs) { return exp(-1000.0 / (fs * ms)); }

int msToSamples(double ms, double fs) { return static_cast<int>(floor(ms * 0.001 * fs + 0.5)); }

void ComputePdrTables(double* shape, double* coef, int n, double fs) {
  // Release coefficient of every level: decays by 20 dB in y = x^4 seconds,
  // never faster than one e-fold per sample.
  const double K = 2.3025850929940455 / fs;
  for (int i = 0; i < n; ++i) {
    const double x = 1.0 - static_cast<double>(i) / n;
    double y = (x * x) * (x * x);
    if (y < K) y = K;
    coef[i] = msToDspCoef(y * 434.2944819032518, fs);
  }

  const int m = n - 1;
  const auto nearest = [](double v) { return static_cast<int>(floor(v + 0.5)); };
  const int i1 = nearest(m * 0.7071067811865476);
  const int i2 = nearest(m * 0.5);
  const int i3 = nearest(m * 0.25);

  // 20 dB in 0.5 ms, 30 ms and 150 ms.
  const double c1 = msToDspCoef(0.21714724095162588, fs);
  const double c2 = msToDspCoef(13.028834457097553, fs);
  const double c3 = msToDspCoef(65.14417228548777, fs);
  const double r1 = c1 / coef[i1];
  const double r2 = c2 / coef[i2];
  const double r3 = c3 / coef[i3];

  // Each segment runs from its top index down; the exponent e climbs from the
  // segment's bottom to 1 at its top and is held in single precision, as is
  // its step.
  const auto exponent = [](int k, float step) {
    return static_cast<double>(static_cast<float>(static_cast<double>(k) * step));
  };
  if (m >= i1) {
    const float step = 1.0f / static_cast<float>(n - i1);
    const double base = r1 / r2;
    for (int j = m; j >= i1; --j) shape[j] = r2 * pow(base, exponent(j - i1 + 1, step));
  }
  if (i1 - 1 >= i2) {
    const float step = 1.0f / static_cast<float>(i1 - i2);
    const double base = r2 / r3;
    for (int j = i1 - 1; j >= i2; --j) shape[j] = r3 * pow(base, exponent(j - i2 + 1, step));
  }
  if (i2 - 1 >= i3) {
    const float step = 1.0f / static_cast<float>(i2 - i3);
    for (int j = i2 - 1; j >= i3; --j) shape[j] = pow(r3, exponent(j - i3 + 1, step));
  }
  for (int j = i3 - 1; j >= 0; --j) shape[j] = 1.0;
}

// ---------------------------------------------------------------------------
// Lookup tables, generated at compile time from their rules. The maths below
// is plain double arithmetic (no long double, so it evaluates alike for every
// target); each function is accurate to a few units in the last place, far
// inside the distance of every table entry from its rounding boundary.
namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kPi = 3.141592653589793;
// pi/2 in two pieces: the first has 33 significant bits, so k * kPio2Hi is
// exact for the small k used here.
constexpr double kPio2Hi = 1.57079632673412561417e+00;
constexpr double kPio2Lo = 6.07710050650619224932e-11;

// Natural logarithm for x in [0.5, 1]: 2 atanh((x - 1) / (x + 1)).
constexpr double lnUnit(double x) {
  const double z = (x - 1.0) / (x + 1.0);
  const double z2 = z * z;
  double p = 0.0;
  for (int k = 40; k >= 0; --k) p = p * z2 + 1.0 / (2 * k + 1);
  return 2.0 * z * p;
}

constexpr double log2Unit(double x) { return lnUnit(x) / kLn2; }

// 2^y for y in [0, 1]: Taylor series of e^(y ln 2).
constexpr double exp2Unit(double y) {
  const double t = y * kLn2;
  double p = 1.0;
  for (int k = 30; k >= 1; --k) p = 1.0 + t * p / k;
  return p;
}

// Taylor series on |r| <= pi/4.
constexpr double sinSmall(double r) {
  const double r2 = r * r;
  double p = 1.0;
  for (int k = 14; k >= 1; --k) p = 1.0 - r2 * p / ((2.0 * k) * (2.0 * k + 1.0));
  return r * p;
}
constexpr double cosSmall(double r) {
  const double r2 = r * r;
  double p = 1.0;
  for (int k = 14; k >= 1; --k) p = 1.0 - r2 * p / ((2.0 * k - 1.0) * (2.0 * k));
  return p;
}

// cos(x) for x in [0, 2 pi]: reduced by the nearest multiple of pi/2.
constexpr double cosPeriod(double x) {
  const int k = static_cast<int>(x / (kPi / 2) + 0.5);
  const double r = (x - k * kPio2Hi) - k * kPio2Lo;
  switch (k & 3) {
    case 0:
      return cosSmall(r);
    case 1:
      return -sinSmall(r);
    case 2:
      return -cosSmall(r);
    default:
      return sinSmall(r);
  }
}

constexpr double floorc(double v) {
  // Only for |v| < 2^52, as the table rules need.
  const double t = static_cast<double>(static_cast<long long>(v));
  return t > v ? t - 1.0 : t;
}

// min(32767, floor(2^23 / (256 + i))): the Q15 value of 0.5 / m for the
// mantissa m = (256 + i) / 512, rounded down.
constexpr std::array<int16_t, 257> makeInvertTable() {
  std::array<int16_t, 257> t{};
  for (int i = 0; i <= 256; ++i) {
    const int32_t v = (int32_t{1} << 23) / (256 + i);
    t[static_cast<std::size_t>(i)] = static_cast<int16_t>(v > 32767 ? 32767 : v);
  }
  return t;
}

// floor(log2((256.5 + i) / 512) * 2^28 + 0.5); entry 256 is 0.
constexpr std::array<int32_t, 257> makeLog2Tab() {
  std::array<int32_t, 257> t{};
  for (int i = 0; i < 256; ++i) {
    const double v = log2Unit((256.5 + i) / 512) * 268435456.0;
    t[static_cast<std::size_t>(i)] = static_cast<int32_t>(floorc(v + 0.5));
  }
  t[256] = 0;
  return t;
}

// 2^27 * float(2^((i + 0.5) / 256)); entry 256 is 2^27.
constexpr std::array<int32_t, 257> makeExp2Tab() {
  std::array<int32_t, 257> t{};
  for (int i = 0; i < 256; ++i) {
    const float m = static_cast<float>(exp2Unit((i + 0.5) / 256));
    t[static_cast<std::size_t>(i)] = static_cast<int32_t>(m * 134217728.0f);
  }
  t[256] = 134217728;
  return t;
}

// float(cos(2 pi i / 1024) * 2^31) as an integer, limited to 2^31 - 1.
constexpr std::array<int32_t, 1024> makeCosTable() {
  std::array<int32_t, 1024> t{};
  for (int i = 0; i < 1024; ++i) {
    const float v = static_cast<float>(cosPeriod(2.0 * kPi * i / 1024) * 2147483648.0);
    t[static_cast<std::size_t>(i)] =
        v >= 2147483648.0f ? int32_t{2147483647} : static_cast<int32_t>(v);
  }
  return t;
}

constexpr auto kInvert = makeInvertTable();
constexpr auto kLog2 = makeLog2Tab();
constexpr auto kExp2 = makeExp2Tab();
constexpr auto kCos = makeCosTable();

static_assert(kInvert[0] == 32767 && kInvert[1] == 32640 && kInvert[128] == 21845 &&
              kInvert[256] == 16384);
static_assert(kLog2[0] == -267679806 && kLog2[128] == -110906850 && kLog2[255] == -378379 &&
              kLog2[256] == 0);
static_assert(kExp2[0] == 134399552 && kExp2[1] == 134763952 && kExp2[255] == 268072288 &&
              kExp2[256] == 134217728);
static_assert(kCos[0] == 2147483647 && kCos[1] == 2147443200 && kCos[256] == 0 &&
              kCos[512] == -2147483648);

}  // namespace

// The exported tables are plain C arrays; their initialisers spell out the
// generated entries one by one.
#define OVX_E4(t, i) t[(i)], t[(i) + 1], t[(i) + 2], t[(i) + 3]
#define OVX_E16(t, i) OVX_E4(t, i), OVX_E4(t, (i) + 4), OVX_E4(t, (i) + 8), OVX_E4(t, (i) + 12)
#define OVX_E64(t, i) \
  OVX_E16(t, i), OVX_E16(t, (i) + 16), OVX_E16(t, (i) + 32), OVX_E16(t, (i) + 48)
#define OVX_E256(t, i) \
  OVX_E64(t, i), OVX_E64(t, (i) + 64), OVX_E64(t, (i) + 128), OVX_E64(t, (i) + 192)

const int16_t InvertTable[257] = {OVX_E256(kInvert, 0), kInvert[256]};
const int32_t Log2Tab[257] = {OVX_E256(kLog2, 0), kLog2[256]};
const int32_t Exp2Tab[257] = {OVX_E256(kExp2, 0), kExp2[256]};
const int32_t CosFullTable_fixed[1024] = {OVX_E256(kCos, 0), OVX_E256(kCos, 256),
                                          OVX_E256(kCos, 512), OVX_E256(kCos, 768)};

#undef OVX_E256
#undef OVX_E64
#undef OVX_E16
#undef OVX_E4

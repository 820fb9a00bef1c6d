#include "response.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include <CLI/CLI.hpp>
#include <plstream.h>

#include "OvrixAudio.h"
#include "VelqorFX_OvrixAudio.h"
#include "common.h"
#include "modules/eq.h"

// The font and module loaders under the plotting library keep what they
// load for the life of the process; the leak check of sanitizer builds
// leaves them out. Ordinary builds never call this.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libltdl.so\n";
}
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
  return "print_suppressions=0";
}

namespace ovrixtool {

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLowHz = 20.0;
constexpr double kHighHz = 20000.0;
constexpr size_t kStepsPerRun = 8;
// A level that moves less than this over half a second has settled.
constexpr double kSettledDb = 0.003;

// ---- what is measured -----------------------------------------------------------

// One way of setting up the effect object: the primary one, or the comparison.
struct Setup {
  ProcessOptions chain;
  bool vs = false;
  std::string label;  // "selection 1,3 (media type 1)", ...
};

// The measured transfer of every output channel at every frequency, for one
// setup at one level.
struct Measurement {
  size_t setup = 0;
  size_t levelIndex = 0;
  double level = 0.0;
  std::vector<Complex> h[2];
  std::vector<char> settled;  // not vector<bool>: written from several threads
};

// A logarithmic grid through 100 Hz, 1 kHz and 10 kHz with at least
// `perOctave` points per octave, from 20 Hz to 20 kHz (or just under half the
// rate).
std::vector<double> responseFrequencies(int perOctave, double rate) {
  const double top = std::min(kHighHz, 0.45 * rate);
  const int perDecade = static_cast<int>(std::ceil(perOctave * std::log2(10.0)));
  std::vector<double> f{kLowHz};
  for (int k = static_cast<int>(std::floor(perDecade * std::log10(kLowHz / 1000.0))) + 1;; ++k) {
    const double hz = 1000.0 * std::pow(10.0, static_cast<double>(k) / perDecade);
    if (hz >= top * (1.0 - 1e-9)) break;
    f.push_back(hz);
  }
  f.push_back(top);
  return f;
}

int16_t toPcm(double v) {
  const double r = std::nearbyint(v);
  return static_cast<int16_t>(r > 32767.0 ? 32767.0 : r < -32768.0 ? -32768.0 : r);
}

// The input channels' share of the sine.
void driveGains(Drive d, int channels, double g[2]) {
  if (channels == 1) {
    g[0] = 1.0;
    g[1] = 0.0;
    return;
  }
  switch (d) {
    case Drive::Centre: g[0] = 1.0; g[1] = 1.0; break;
    case Drive::Side: g[0] = 1.0; g[1] = -1.0; break;
    case Drive::Left: g[0] = 1.0; g[1] = 0.0; break;
    case Drive::Right: g[0] = 0.0; g[1] = 1.0; break;
  }
}

struct PointResult {
  Complex h[2];
  bool settled = false;
};

// Runs the effect object on a sine at `hz` block by block until the output
// level of every channel has moved less than kSettledDb over the last half
// second, twice running (or the time is up). Each block is windowed (Hann)
// and correlated with the sine at its exact frequency; the output against
// the input at the same instants gives the transfer, and the look-ahead
// delay is taken out of its phase.
PointResult measurePoint(VelqorFX_OvrixAudioCoretexA9& fx, const ResponseOptions& o, double level, double hz) {
  const int ch = o.channels;
  double gain[2];
  driveGains(o.drive, ch, gain);
  const double amplitude = 32767.0 * std::pow(10.0, level / 20.0);
  const double w = 2.0 * kPi * hz / o.rate;
  const int block = std::max(o.rate / 10, static_cast<int>(std::ceil(10.0 * o.rate / hz)));
  // Blocks in the half second over which a settled level moves less than kSettledDb.
  const int span = std::max(1, static_cast<int>(std::lround(0.5 * o.rate / block)));
  const int64_t maxFrames = std::max<int64_t>(static_cast<int64_t>(o.settleMaxSeconds * o.rate),
                                              static_cast<int64_t>(span + 3) * block);

  std::vector<int16_t> in(static_cast<size_t>(block) * ch), out(in.size());
  std::vector<double> window(static_cast<size_t>(block));
  for (int n = 0; n < block; ++n) window[n] = 0.5 - 0.5 * std::cos(2.0 * kPi * (n + 0.5) / block);
  std::vector<Complex> kernel(static_cast<size_t>(block));
  const Complex step = std::polar(1.0, -w);
  std::vector<double> history[2];     // level of each block, dB
  std::vector<Complex> transfers[2];  // transfer of each block

  PointResult r;
  int steady = 0;
  for (int64_t t = 0; t + block <= maxFrames; t += block) {
    Complex x[2], y[2];
    // e^-jwn by rotation from an exact start in each block.
    Complex e = std::polar(1.0, -w * static_cast<double>(t));
    for (int n = 0; n < block; ++n, e *= step) {
      const double s = -e.imag();
      kernel[n] = window[n] * e;
      for (int k = 0; k < ch; ++k) {
        const int16_t v = toPcm(amplitude * gain[k] * s);
        in[static_cast<size_t>(n) * ch + k] = v;
        x[k] += kernel[n] * static_cast<double>(v);
      }
    }
    if (ch == 1)
      fx.ProcessMono(in.data(), out.data(), block);
    else
      fx.ProcessStereo(in.data(), out.data(), block * 2);
    for (int n = 0; n < block; ++n)
      for (int k = 0; k < ch; ++k) y[k] += kernel[n] * static_cast<double>(out[static_cast<size_t>(n) * ch + k]);

    bool same = true;
    for (int k = 0; k < ch; ++k) {
      // A channel that is not driven is measured against the sine itself.
      const Complex ref = std::abs(x[k]) > 0.0 ? x[k] : (std::abs(x[0]) > 0.0 ? x[0] : x[1]);
      transfers[k].push_back(y[k] / ref * std::polar(1.0, w * kLookAheadFrames));
      const double db = 20.0 * std::log10(std::abs(transfers[k].back()));
      std::vector<double>& hk = history[k];
      hk.push_back(db);
      if (hk.size() <= static_cast<size_t>(span)) {
        same = false;
        continue;
      }
      // Near the 16-bit floor the rounding of the output moves the estimate
      // by about 0.7 / sqrt(block) steps of its amplitude; three times that
      // is not the chain moving.
      const double steps = std::abs(transfers[k].back()) * amplitude;
      const double noiseDb = 8.686 * 3.0 * 0.7 / (std::sqrt(static_cast<double>(block)) * std::max(steps, 1e-9));
      const double before = hk[hk.size() - 1 - static_cast<size_t>(span)];
      if (!(std::fabs(db - before) < std::max(kSettledDb, noiseDb)) && !(std::isinf(db) && db == before))
        same = false;
    }
    steady = same ? steady + 1 : 0;
    if (steady >= 2) {
      r.settled = true;
      break;
    }
  }
  // The mean over the last half second, which also evens out a ripple that
  // kept the level from settling.
  for (int k = 0; k < ch; ++k) {
    const size_t n = std::min(transfers[k].size(), static_cast<size_t>(span) + 1);
    for (size_t i = transfers[k].size() - n; i < transfers[k].size(); ++i)
      r.h[k] += transfers[k][i] / static_cast<double>(n);
  }
  return r;
}

// Every (setup, level) curve, measured in runs spread over the processor's
// cores; the result does not depend on how many there are.
std::vector<Measurement> measureAll(const std::vector<Setup>& setups, const ResponseOptions& o,
                                    const std::vector<double>& freqs) {
  std::vector<Measurement> ms;
  for (size_t s = 0; s < setups.size(); ++s) {
    for (size_t li = 0; li < o.levels.size(); ++li) {
      Measurement m;
      m.setup = s;
      m.levelIndex = li;
      m.level = o.levels[li];
      for (auto& h : m.h) h.assign(freqs.size(), Complex());
      m.settled.assign(freqs.size(), 0);
      ms.push_back(std::move(m));
    }
  }
  // A run steps one effect object through a fixed group of neighbouring
  // frequencies, so that its dynamics start each step close to where they
  // settle; the groups do not depend on the number of cores.
  const size_t runsPerCurve = (freqs.size() + kStepsPerRun - 1) / kStepsPerRun;
  const size_t total = ms.size() * runsPerCurve;
  std::atomic<size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  auto work = [&] {
    for (;;) {
      const size_t i = next++;
      if (i >= total) return;
      Measurement& m = ms[i / runsPerCurve];
      const size_t first = (i % runsPerCurve) * kStepsPerRun;
      try {
        VelqorFX_OvrixAudioCoretexA9 fx;
        fx.Init(o.channels, static_cast<double>(o.rate));
        configureEffect(fx, setups[m.setup].chain);
        for (size_t k = first; k < std::min(freqs.size(), first + kStepsPerRun); ++k) {
          const PointResult p = measurePoint(fx, o, m.level, freqs[k]);
          m.h[0][k] = p.h[0];
          m.h[1][k] = p.h[1];
          m.settled[k] = p.settled;
        }
      } catch (...) {
        std::lock_guard<std::mutex> g(failureLock);
        if (!failure) failure = std::current_exception();
        next = total;
      }
    }
  };
  const unsigned cores = o.jobs > 0 ? static_cast<unsigned>(o.jobs) : std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>(cores, total);
  std::vector<std::thread> pool;
  for (size_t i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  return ms;
}

// ---- the equaliser's design ----------------------------------------------------------

struct Overlay {
  std::string column;  // "design_eq10_band3"
  std::string label;   // "band 3: high shelf 8000 Hz +3 dB Q 0.7"
  bool band = false;   // one band (drawn only when there are several)
  std::vector<Complex> h;
};

const char* bandTypeName(int type) {
  switch (type) {
    case kOvrixEqBell: return "bell";
    case kOvrixEqLowShelf: return "low shelf";
    case kOvrixEqHighShelf: return "high shelf";
    case kOvrixEqLowPass: return "low-pass";
    case kOvrixEqHighPass: return "high-pass";
  }
  return "neutral type";
}

double readParam(OvrixAudioEngine* engine, int id) {
  OvrixAudioParam p{id, 0.0};
  OvrixAudio_GetParameter(engine, &p);
  return p.value;
}

// A quantised section at z = e^jw: y = 2 (b0s x + b1s x1 + b2s x2 + na1 y1 +
// na2 y2) / 2^31, its numerator scaled back by 2^shift as the chain does
// after the set.
Complex sectionResponse(const int32_t words[5], int shift, double w) {
  const double q = 2.0 / 2147483648.0;
  const Complex z1 = std::polar(1.0, -w), z2 = z1 * z1;
  const Complex num = q * (static_cast<double>(words[0]) + static_cast<double>(words[1]) * z1 +
                           static_cast<double>(words[2]) * z2);
  const Complex den = 1.0 - q * (static_cast<double>(words[3]) * z1 + static_cast<double>(words[4]) * z2);
  return std::ldexp(1.0, shift) * num / den;
}

std::string numberText(double v, const char* format = "%g") {
  char buf[64];
  snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The bands the engine holds, designed again by the library's equaliser on a
// record of our own, so that the words are those the chain runs on.
std::vector<Overlay> designOverlays(VelqorFX_OvrixAudioCoretexA9& fx, const ResponseOptions& o,
                                    const std::vector<double>& freqs) {
  // Zeroed first, as the engine's own record is: Init leaves some fields.
  OvrixEq eq{};
  OvrixEq_Init(&eq, o.channels, static_cast<double>(o.rate));
  const bool setOn[2] = {readParam(fx.engine, 21) != 0.0, readParam(fx.engine, 39) != 0.0};
  std::vector<Overlay> bands, sets;
  Overlay all{"design_eq", "equaliser design (both sets)", false, {}};
  all.h.assign(freqs.size(), Complex(1.0));
  for (int set = 0; set < 2; ++set) {
    const int count = eq.bandCount[set];
    const char* setName = set == 0 ? "eq10" : "eq5";
    Overlay total{std::string("design_") + setName,
                  set == 0 ? "ten-band set" : "five-band set", false, {}};
    total.h.assign(freqs.size(), Complex(1.0));
    for (int b = 0; b < count; ++b) {
      const int id = 40 + 10 * b + 5 * set;
      const int type = static_cast<int>(readParam(fx.engine, id));
      const double hz = readParam(fx.engine, id + 1);
      const double db = readParam(fx.engine, id + 2);
      const double q = readParam(fx.engine, id + 3);
      const bool on = readParam(fx.engine, id + 4) != 0.0;
      OvrixEq_SetBandParams(&eq, b, hz, db, q, type, on ? 0 : 1, set);
      if (!setOn[set] || !on) continue;
      const int32_t* words = set == 0 ? eq.monoCoefs0[b] : eq.monoCoefs1[b];
      Overlay band;
      band.column = std::string("design_") + setName + "_band" + std::to_string(b + 1);
      band.label = std::string(setName) + " band " + std::to_string(b + 1) +
                   ": " + bandTypeName(type) + " " + numberText(eq.bands[set][b].frequency) + " Hz";
      if (type == kOvrixEqBell || type == kOvrixEqLowShelf || type == kOvrixEqHighShelf)
        band.label += " " + numberText(eq.bands[set][b].gain, "%+g") + " dB Q " +
                      numberText(eq.bands[set][b].q);
      band.band = true;
      band.h.resize(freqs.size());
      for (size_t k = 0; k < freqs.size(); ++k) {
        band.h[k] = sectionResponse(words, eq.bandShift[set][b], 2.0 * kPi * freqs[k] / o.rate);
        total.h[k] *= band.h[k];
      }
      bands.push_back(std::move(band));
    }
    if (setOn[set]) {
      for (size_t k = 0; k < freqs.size(); ++k) all.h[k] *= total.h[k];
      sets.push_back(std::move(total));
    }
  }
  std::vector<Overlay> out = std::move(bands);
  for (Overlay& s : sets) out.push_back(std::move(s));
  if (!sets.empty()) out.push_back(std::move(all));
  return out;
}

// ---- series, as written -----------------------------------------------------------

const char* channelName(int channels, int c) {
  return channels == 1 ? "mono" : c == 0 ? "left" : "right";
}

struct Series {
  std::string column;  // "left_db", "vs_right_db_at_-10dbfs"
  size_t setup = 0;
  size_t levelIndex = 0;
  int channel = 0;
  std::vector<double> db;
  std::vector<double> phaseDeg;
};

double toDb(Complex h) { return 20.0 * std::log10(std::abs(h)); }
double toDeg(Complex h) { return std::arg(h) * 180.0 / kPi; }

std::string levelText(double level) { return numberText(level) + " dBFS"; }

std::vector<Series> measuredSeries(const std::vector<Measurement>& ms, const std::vector<Setup>& setups,
                                   const ResponseOptions& o) {
  std::vector<Series> out;
  const bool family = o.levels.size() > 1;
  for (const Measurement& m : ms) {
    for (int c = 0; c < o.channels; ++c) {
      Series s;
      s.column = std::string(setups[m.setup].vs ? "vs_" : "") + channelName(o.channels, c) + "_db";
      if (family) s.column += "_at_" + numberText(m.level) + "dbfs";
      s.setup = m.setup;
      s.levelIndex = m.levelIndex;
      s.channel = c;
      for (const Complex& h : m.h[c]) {
        s.db.push_back(toDb(h));
        s.phaseDeg.push_back(toDeg(h));
      }
      out.push_back(std::move(s));
    }
  }
  return out;
}

// ---- CSV -------------------------------------------------------------------------------

std::string csvNumber(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return numberText(v, "%.4f");
}

std::string csvText(const std::vector<double>& freqs, const std::vector<Series>& measured,
                    const std::vector<Overlay>& overlays, bool phase) {
  std::string text = "frequency_hz";
  for (const Series& s : measured) text += "," + s.column;
  if (phase) {
    for (const Series& s : measured) {
      std::string c = s.column;
      c.replace(c.find("_db"), 3, "_phase_deg");
      text += "," + c;
    }
  }
  for (const Overlay& v : overlays) text += "," + v.column;
  text += "\n";
  for (size_t k = 0; k < freqs.size(); ++k) {
    text += numberText(freqs[k], "%.3f");
    for (const Series& s : measured) text += "," + csvNumber(s.db[k]);
    if (phase)
      for (const Series& s : measured) text += "," + csvNumber(s.phaseDeg[k]);
    for (const Overlay& v : overlays) text += "," + csvNumber(toDb(v.h[k]));
    text += "\n";
  }
  return text;
}

// ---- the plot ------------------------------------------------------------------------

// Colour map 0 of the plot: 0 background, 1 frame and text, 2 grid, then
// the curves.
struct Rgb {
  int r, g, b;
};
constexpr Rgb kPalette[] = {
    {255, 255, 255}, {30, 30, 30},   {215, 215, 215}, {110, 110, 110},  // bg, ink, grid, design
    {31, 119, 180},  {214, 39, 40},  {44, 160, 44},   {148, 103, 189},  // curves
    {255, 127, 14},  {23, 190, 207}, {140, 86, 75},   {188, 189, 34},
};
constexpr int kInk = 1, kGrid = 2, kDesign = 3, kFirstCurve = 4;
constexpr int kCurveColours = static_cast<int>(sizeof kPalette / sizeof kPalette[0]) - kFirstCurve;

// plplot reads '#' as the start of an escape.
std::string plotText(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

std::string hzLabel(double hz) {
  if (hz >= 1000.0) return numberText(hz / 1000.0) + "k";
  return numberText(hz);
}

// One drawn line.
struct Line {
  std::vector<double> y;  // dB or degrees; non-finite values break the line
  int colour = kInk;
  int style = 1;  // plplot line style: 1 solid, 2.. dashed
  double width = 1.0;
  std::string label;
};

void drawLine(plstream& pls, const std::vector<double>& logF, const Line& l) {
  pls.col0(l.colour);
  pls.lsty(l.style);
  pls.width(l.width);
  std::vector<PLFLT> xs, ys;
  auto flush = [&] {
    if (xs.size() >= 2) pls.line(static_cast<PLINT>(xs.size()), xs.data(), ys.data());
    xs.clear();
    ys.clear();
  };
  for (size_t k = 0; k < logF.size(); ++k) {
    if (!std::isfinite(l.y[k])) {
      flush();
      continue;
    }
    xs.push_back(logF[k]);
    ys.push_back(l.y[k]);  // plplot clips at the frame
  }
  flush();
  pls.lsty(1);
}

// Axis frame with a log frequency axis labelled 20, 50, 100, ... 20k.
void drawFrame(plstream& pls, double yLo, double yHi, double yStep, const char* yLabel, bool xLabels) {
  pls.width(0.8);
  for (double decade = 10.0; decade <= 10000.0; decade *= 10.0) {
    for (int m = 1; m <= 9; ++m) {
      const double hz = decade * m;
      if (hz <= kLowHz || hz >= kHighHz) continue;
      pls.col0(m == 1 ? kDesign : kGrid);
      pls.join(std::log10(hz), yLo, std::log10(hz), yHi);
    }
  }
  pls.col0(kGrid);
  pls.box("", 0.0, 0, "g", yStep, 0);
  pls.col0(kInk);
  pls.width(1.0);
  pls.box("bc", 0.0, 0, "bcnstv", yStep, 3);
  if (xLabels) {
    for (double hz : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
      const double pos = (std::log10(hz) - std::log10(kLowHz)) / (std::log10(kHighHz) - std::log10(kLowHz));
      pls.mtex("b", 1.6, pos, 0.5, hzLabel(hz).c_str());
    }
    pls.mtex("b", 3.2, 0.5, 0.5, "frequency (Hz)");
  }
  pls.mtex("l", 3.6, 0.5, 0.5, yLabel);
}

void dbRange(const std::vector<Line>& lines, double& lo, double& hi, double& step) {
  lo = INFINITY;
  hi = -INFINITY;
  for (const Line& l : lines) {
    for (double v : l.y) {
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (!std::isfinite(lo)) lo = hi = 0.0;
  lo = std::max(lo, hi - 60.0);
  const double mid = 0.5 * (lo + hi);
  if (hi - lo < 12.0) {
    lo = mid - 6.0;
    hi = mid + 6.0;
  }
  const double span = hi - lo + 4.0;
  step = span > 48.0 ? 12.0 : span > 24.0 ? 6.0 : 3.0;
  lo = std::floor((lo - 2.0) / step) * step;
  hi = std::ceil((hi + 2.0) / step) * step;
}

struct PlotText {
  std::string title;
  std::string subtitle;
};

// The legend in two columns, in the strip of the page below the panels; a
// label too long for its column is cut with "...".
void drawLegend(plstream& pls, const std::vector<const Line*>& lines, double left, double right,
                double stripTop, double rowChars) {
  if (lines.empty()) return;
  pls.vpor(left, right, 0.005, stripTop);
  pls.wind(0.0, 1.0, 0.0, 1.0);
  const size_t rows = (lines.size() + 1) / 2;
  const size_t maxChars = static_cast<size_t>(std::max(12.0, 0.44 * rowChars));
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = *lines[i];
    const double x = i % 2 == 0 ? 0.0 : 0.5;
    const double y = 1.0 - (static_cast<double>(i / 2) + 0.5) / static_cast<double>(rows);
    pls.col0(l.colour);
    pls.lsty(l.style);
    pls.width(l.width);
    pls.join(x, y, x + 0.05, y);
    pls.lsty(1);
    std::string label = l.label;
    if (label.size() > maxChars) label = label.substr(0, maxChars - 3) + "...";
    pls.col0(kInk);
    pls.ptex(x + 0.06, y, 1.0, 0.0, 0.0, plotText(label).c_str());
  }
}

// plplot ends the process after a fatal error; it does so here with one
// line. Nothing has been written to the output yet.
int plotExit(const char* message) {
  fflush(stdout);
  fprintf(stderr, "ovrix: the plotting library failed: %s\n", message);
  _exit(1);
}

// Without the device plplot would ask for another one on standard input.
void requireDevice(const char* device) {
  plsexit(plotExit);
  // plplot fills at most `count` entries and says how many it filled.
  std::vector<const char*> menuStore(256), nameStore(256);
  const char** menu = menuStore.data();
  const char** names = nameStore.data();
  int count = static_cast<int>(menuStore.size());
  plgFileDevs(&menu, &names, &count);
  for (int i = 0; i < count; ++i)
    if (names[i] && strcmp(names[i], device) == 0) return;
  throw Failure(std::string("the plotting library has no ") + device +
                " device (Debian package plplot-driver-cairo)");
}

// Renders the plot into memory with the cairo driver of plplot.
std::string renderPlot(const char* device, const ResponseOptions& o, const PlotText& text,
                       const std::vector<double>& freqs, const std::vector<Line>& magnitude,
                       const std::vector<Line>& phase) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* mem = open_memstream(&buffer, &length);
  if (!mem) throw Failure("out of memory for the plot");
  {
    plstream pls;
    pls.sdev(device);
    const std::string geometry = std::to_string(o.width) + "x" + std::to_string(o.height);
    pls.setopt("geometry", geometry.c_str());
    for (int i = 0; i < static_cast<int>(sizeof kPalette / sizeof kPalette[0]); ++i)
      pls.scol0(i, kPalette[i].r, kPalette[i].g, kPalette[i].b);
    pls.sfile(mem);  // plplot closes it when it ends
    pls.init();
    // plplot sizes text by the page's area; `size` is the text's size in
    // pixels against a 1000x600 page: smaller on smaller pages, slowly larger
    // on larger ones. Margins and the legend strip follow it.
    const double m = std::min(o.width / 1000.0, o.height / 600.0);
    const double size = m < 1.0 ? std::max(0.6, m) : std::min(2.0, std::sqrt(m));
    const double chr = size / std::sqrt(o.width * static_cast<double>(o.height) / 600000.0);
    const double px = 600.0 / o.height;  // one pixel of a 600-pixel page in page heights
    const double left = std::min(0.3, 80.0 * size / o.width), right = 1.0 - 25.0 * size / o.width;
    const double fitChars = (right - left) * o.width / size;  // text room, in pixels at size 1
    auto fit = [](std::string t, double chars) {
      const size_t n = static_cast<size_t>(std::max(8.0, chars));
      return t.size() > n ? t.substr(0, n - 3) + "..." : t;
    };
    pls.schr(0.0, 0.85 * chr);
    pls.adv(0);

    std::vector<double> logF;
    for (double f : freqs) logF.push_back(std::log10(f));
    const double x0 = std::log10(kLowHz), x1 = std::log10(kHighHz);
    // Measured curves first in the legend, the design after them.
    std::vector<const Line*> legend;
    for (const Line& l : magnitude)
      if (!l.label.empty()) legend.push_back(&l);
    std::stable_partition(legend.begin(), legend.end(), [](const Line* l) { return l->width > 2.0; });
    const double rowHeight = 0.036 * size * px;
    const double strip = rowHeight * static_cast<double>((legend.size() + 1) / 2) + 0.01;
    const double bottom = strip + 0.11 * size * px;
    const double top = 1.0 - 0.11 * size * px;
    const bool withPhase = !phase.empty();
    const double split = withPhase ? bottom + 0.36 * (top - bottom) : bottom;

    double lo = 0.0, hi = 0.0, step = 3.0;
    dbRange(magnitude, lo, hi, step);
    pls.vpor(left, right, withPhase ? split + 0.06 * size * px : split, top);
    pls.wind(x0, x1, lo, hi);
    drawFrame(pls, lo, hi, step, "level (dB)", !withPhase);
    for (const Line& l : magnitude) drawLine(pls, logF, l);
    pls.col0(kInk);
    pls.mtex("t", 2.4, 0.5, 0.5, plotText(fit(text.title, fitChars / 10.5)).c_str());
    pls.schr(0.0, 0.7 * chr);
    pls.mtex("t", 1.0, 0.5, 0.5, plotText(fit(text.subtitle, fitChars / 7.6)).c_str());
    pls.schr(0.0, 0.85 * chr);

    if (withPhase) {
      pls.vpor(left, right, bottom, split);
      pls.wind(x0, x1, -180.0, 180.0);
      drawFrame(pls, -180.0, 180.0, 90.0, "phase (deg)", true);
      for (const Line& l : phase) drawLine(pls, logF, l);
    }
    pls.schr(0.0, 0.75 * chr);
    drawLegend(pls, legend, left, right, strip, fitChars / 8.0);
  }
  std::string bytes(buffer ? buffer : "", buffer ? length : 0);
  free(buffer);
  if (bytes.empty()) throw Failure("the plotting library wrote nothing");
  return bytes;
}

enum class Format { Png, Svg, Csv };

Format formatOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".png") return Format::Png;
  if (ext == ".svg") return Format::Svg;
  if (ext == ".csv") return Format::Csv;
  throw Failure("output " + inQuotes(path) + " must end in .png, .svg or .csv");
}

std::string driveText(Drive d, int channels) {
  if (channels == 1) return "mono";
  switch (d) {
    case Drive::Centre: return "stereo, the sine on both channels";
    case Drive::Side: return "stereo, the sine on the left and inverted on the right";
    case Drive::Left: return "stereo, the sine on the left only";
    case Drive::Right: return "stereo, the sine on the right only";
  }
  return "";
}

// "selection 1,3 (media type 1)" of a configured effect object.
std::string selectionText(VelqorFX_OvrixAudioCoretexA9& fx, const ProcessOptions& chain) {
  if (!chain.presetPath) return "engine defaults";
  int first = 0, second = 0, media = 0;
  fx.GetActive(&first, &second, &media);
  std::string s = std::filesystem::path(*chain.presetPath).filename().string() + " selection " +
                  std::to_string(first) + "," + std::to_string(second);
  if (second == 2) s += " (media type " + std::to_string(media) + ")";
  if (chain.tag) s += " tag " + std::to_string(*chain.tag);
  return s;
}

void checkOptions(const ResponseOptions& o) {
  requirePresetFor(o.chain);
  if (o.channels != 1 && o.channels != 2) throw Failure("--channels must be 1 or 2");
  if (o.rate < 8000 || o.rate > 384000) throw Failure("--rate must be 8000 to 384000 Hz");
  for (double l : o.levels)
    if (!(l >= kMinLevel && l <= 0.0))
      throw Failure("--level " + numberText(l) + " is outside " + numberText(kMinLevel) + " to 0 dBFS");
  for (size_t i = 0; i < o.levels.size(); ++i)
    if (std::count(o.levels.begin(), o.levels.begin() + static_cast<std::ptrdiff_t>(i), o.levels[i]))
      throw Failure("--level " + numberText(o.levels[i]) + " is given twice");
  if (o.vsSelect && !o.chain.presetPath && !o.vsPresetPath) throw Failure("--vs needs --preset or --vs-preset");
  if (o.width < kMinPlotSize || o.width > kMaxPlotSize || o.height < kMinPlotSize || o.height > kMaxPlotSize)
    throw Failure("--size must be " + std::to_string(kMinPlotSize) + " to " + std::to_string(kMaxPlotSize) +
                  " pixels each way");
  if (o.pointsPerOctave < 10 || o.pointsPerOctave > 96) throw Failure("--points-per-octave must be 10 to 96");
}


PlotText plotTexts(const std::vector<Setup>& setups, const ResponseOptions& o) {
  PlotText t;
  std::string levels;
  for (size_t i = 0; i < o.levels.size(); ++i) levels += (i ? ", " : "") + numberText(o.levels[i]);
  t.title = setups[0].label + " at " + levels + " dBFS";
  t.subtitle = std::string(o.levels.size() > 1 ? "sines" : "a sine") + " at " + levels + " dBFS peak, " +
               std::to_string(o.rate) + " Hz, " + driveText(o.drive, o.channels) +
               ", measured after the dynamics settled";
  return t;
}

// Measured curves thick, a colour per level and channel (one line where
// left and right agree), the comparison dashed; design overlays thin.
void plotLines(const std::vector<Series>& measured, const std::vector<Overlay>& overlays,
               const std::vector<Setup>& setups, const ResponseOptions& o, std::vector<Line>& magnitude,
               std::vector<Line>& phase) {
  const bool family = o.levels.size() > 1;
  size_t bandLines = 0;
  for (const Overlay& v : overlays) bandLines += v.band ? 1 : 0;
  int bandStyle = 2;
  for (const Overlay& v : overlays) {
    if (v.band && bandLines < 2) continue;
    if (!v.band && v.column != "design_eq") continue;
    Line l;
    for (const Complex& h : v.h) l.y.push_back(toDb(h));
    l.colour = v.band ? kDesign : kInk;
    l.style = v.band ? bandStyle : 1;
    if (v.band) bandStyle = bandStyle == 8 ? 2 : bandStyle + 1;
    l.width = v.band ? 0.9 : 1.0;
    l.label = v.band ? v.label : "equaliser design, both sets (quantised coefficients)";
    Line p = l;
    p.y.clear();
    for (const Complex& h : v.h) p.y.push_back(toDeg(h));
    p.label.clear();
    magnitude.push_back(std::move(l));
    if (!v.band) phase.push_back(std::move(p));
  }
  for (size_t i = 0; i < measured.size(); ++i) {
    const Series& s = measured[i];
    if (s.channel == 1) continue;
    const Series* right = o.channels == 2 ? &measured[i + 1] : nullptr;
    bool alike = right != nullptr;
    for (size_t k = 0; alike && k < s.db.size(); ++k)
      alike = std::fabs(s.db[k] - right->db[k]) < 0.01 || (std::isinf(s.db[k]) && s.db[k] == right->db[k]);
    const size_t perLevel = right && !alike ? 2 : 1;
    auto add = [&](const Series& x, const std::string& channel) {
      Line m;
      m.y = x.db;
      m.colour = kFirstCurve +
                 static_cast<int>((x.levelIndex * perLevel + static_cast<size_t>(x.channel)) % kCurveColours);
      m.style = setups[x.setup].vs ? 2 : 1;
      m.width = 2.2;
      m.label = (setups[x.setup].vs ? "vs " + setups[x.setup].label + ": " : std::string("measured: ")) + channel;
      if (family) m.label += " at " + levelText(o.levels[x.levelIndex]);
      Line p = m;
      p.y = x.phaseDeg;
      p.label.clear();
      magnitude.push_back(std::move(m));
      phase.push_back(std::move(p));
    };
    if (!right)
      add(s, "mono");
    else if (alike)
      add(s, "left = right");
    else {
      add(s, "left");
      add(*right, "right");
    }
  }
}

}  // namespace

std::pair<int, int> parsePlotSize(const std::string& text) {
  const size_t x = text.find_first_of("xX");
  if (x != std::string::npos) {
    const auto w = parseInteger(text.substr(0, x));
    const auto h = parseInteger(text.substr(x + 1));
    if (w && h && *w >= kMinPlotSize && *w <= kMaxPlotSize && *h >= kMinPlotSize && *h <= kMaxPlotSize)
      return {static_cast<int>(*w), static_cast<int>(*h)};
  }
  throw Failure("malformed --size " + inQuotes(text) + ": expected WIDTHxHEIGHT in pixels, each " +
                std::to_string(kMinPlotSize) + " to " + std::to_string(kMaxPlotSize));
}

Drive parseDrive(const std::string& text) {
  if (text == "centre" || text == "center") return Drive::Centre;
  if (text == "side") return Drive::Side;
  if (text == "left") return Drive::Left;
  if (text == "right") return Drive::Right;
  throw Failure("malformed --drive " + inQuotes(text) + ": expected centre, side, left or right");
}

ResponseCommand::ResponseCommand(CLI::App& app, SelectParser parseSelect, SetParser parseSet)
    : parseSelect_(std::move(parseSelect)), parseSet_(std::move(parseSet)) {
  cmd_ = app.add_subcommand("response", "measure the response of the whole chain; plot it or write CSV");
  CLI::App& c = *cmd_;
  c.add_option("-o,--output", out_, "OUT.png, OUT.svg or OUT.csv")->required();
  c.add_option("--preset", preset_, "preset file to load");
  c.add_option("--select", select_, "selection FIRST,SECOND");
  c.add_option("--media-type", mediaType_, "media type (0 or more)")->check(CLI::NonNegativeNumber);
  c.add_option("--tag", tag_, "tag choosing sub-presets of the selection");
  c.add_option("--set", sets_, "ID_OR_NAME=VALUE written after the preset, in order")->allow_extra_args(false);
  c.add_option("--vs", vs_, "a second selection FIRST,SECOND on the same axes (without the --set writes)");
  c.add_option("--vs-preset", vsPreset_, "a second preset file on the same axes");
  c.add_option("--level", levels_, "peak level of the sine in dBFS (default -20); several give a family")
      ->allow_extra_args(false);
  c.add_option("--rate", rate_, "sample rate in Hz")->capture_default_str();
  c.add_option("--channels", channels_, "1 runs the mono chain, 2 the stereo chain")->capture_default_str();
  c.add_option("--drive", drive_, "stereo input: centre (default), side, left or right");
  c.add_flag("--phase", phase_, "add a phase panel (phase columns in CSV)");
  c.add_option("--size", size_, "plot size WIDTHxHEIGHT in pixels (default 1000x600)");
  c.add_option("--points-per-octave", pointsPerOctave_, "frequencies per octave")->capture_default_str();
  c.add_option("--jobs", jobs_, "threads to measure with (default: one per core)");
  c.add_option("--settle-max", settle_, "longest time in seconds given to the dynamics to settle")
      ->capture_default_str();
}

bool ResponseCommand::chosen() const { return cmd_->parsed(); }

void ResponseCommand::run() const {
  ResponseOptions o;
  if (cmd_->count("--preset")) o.chain.presetPath = preset_;
  if (cmd_->count("--select")) o.chain.select = parseSelect_(select_);
  if (cmd_->count("--media-type")) o.chain.mediaType = mediaType_;
  if (cmd_->count("--tag")) o.chain.tag = tag_;
  for (const std::string& s : sets_) o.chain.sets.push_back(parseSet_(s));
  if (cmd_->count("--vs")) o.vsSelect = parseSelect_(vs_);
  if (cmd_->count("--vs-preset")) o.vsPresetPath = vsPreset_;
  o.levels = levels_;
  o.rate = rate_;
  o.channels = channels_;
  if (cmd_->count("--drive")) o.drive = parseDrive(drive_);
  o.phase = phase_;
  if (cmd_->count("--size")) std::tie(o.width, o.height) = parsePlotSize(size_);
  o.pointsPerOctave = pointsPerOctave_;
  if (jobs_ < 0 || jobs_ > 1024) throw Failure("--jobs must be 1 to 1024");
  o.jobs = jobs_;
  if (!(settle_ >= 0.1 && settle_ <= 600.0)) throw Failure("--settle-max must be 0.1 to 600 seconds");
  o.settleMaxSeconds = settle_;
  writeResponse(out_, o);
}

void writeResponse(const std::string& outPath, const ResponseOptions& options) {
  ResponseOptions o = options;
  if (o.levels.empty()) o.levels.push_back(kDefaultLevel);
  checkOptions(o);
  const Format format = formatOf(outPath);
  const char* device = format == Format::Png ? "pngcairo" : "svgcairo";
  if (format != Format::Csv) requireDevice(device);
  if (o.chain.presetPath) checkPresetFile(*o.chain.presetPath);
  if (o.vsPresetPath) checkPresetFile(*o.vsPresetPath);
  // An output that cannot be written is found before the measurement.
  { AtomicOutput probe(outPath); }

  std::vector<Setup> setups(1);
  setups[0].chain = o.chain;
  setups[0].chain.bypass = false;
  if (o.vsSelect || o.vsPresetPath) {
    Setup vs;
    vs.vs = true;
    vs.chain.presetPath = o.vsPresetPath ? o.vsPresetPath : o.chain.presetPath;
    vs.chain.select = o.vsSelect ? o.vsSelect : o.chain.select;
    vs.chain.mediaType = o.chain.mediaType;
    vs.chain.tag = o.chain.tag;
    setups.push_back(std::move(vs));
  }

  // One object per setup in this thread: its notes once, its selection for
  // the labels and, for the primary one, the equaliser values in force.
  const std::vector<double> freqs = responseFrequencies(o.pointsPerOctave, o.rate);
  std::vector<Overlay> overlays;
  for (size_t s = 0; s < setups.size(); ++s) {
    VelqorFX_OvrixAudioCoretexA9 probe;
    probe.Init(o.channels, static_cast<double>(o.rate));
    configureEffect(probe, setups[s].chain);
    setups[s].label = selectionText(probe, setups[s].chain);
    if (!setups[s].chain.sets.empty())
      setups[s].label += ", " + std::to_string(setups[s].chain.sets.size()) +
                         (setups[s].chain.sets.size() == 1 ? " setting" : " settings") + " changed";
    if (s == 0) overlays = designOverlays(probe, o, freqs);
    setups[s].chain.quiet = true;
  }

  const std::vector<Measurement> ms = measureAll(setups, o, freqs);
  size_t unsettled = 0;
  for (const Measurement& m : ms) unsettled += static_cast<size_t>(std::count(m.settled.begin(), m.settled.end(), 0));
  if (unsettled && !o.chain.quiet)
    fprintf(stderr,
            "ovrix: note: at %zu of %zu points the level still moved after %g s; the curve shows their mean over the last half second\n",
            unsettled, ms.size() * freqs.size(), o.settleMaxSeconds);
  std::vector<Series> measured = measuredSeries(ms, setups, o);

  std::string bytes;
  if (format == Format::Csv) {
    bytes = csvText(freqs, measured, overlays, o.phase);
  } else {
    const PlotText text = plotTexts(setups, o);
    std::vector<Line> magnitude, phase;
    plotLines(measured, overlays, setups, o, magnitude, phase);
    bytes = renderPlot(device, o, text, freqs, magnitude, o.phase ? phase : std::vector<Line>());
  }
  AtomicOutput out(outPath);
  out.write(bytes.data(), bytes.size());
  out.commit();
}

}  // namespace ovrixtool

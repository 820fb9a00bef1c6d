/*
 * Measures how the configured effect chain changes sines over a grid of frequencies, and writes
 * the result as CSV or as a plot. ResponseCommand turns the command line into ResponseOptions, and
 * writeResponse does the rest: it checks them, opens the output, configures one effect object per
 * setup for its label and the equaliser design, and then has measureAll run the sines on several
 * threads. The complex transfers become named Series in decibels and degrees, which csvText or
 * plotLines arranges. Measurements refer to setups and levels by index, so those two lists must
 * not change once measuring has begun.
 */
#include "response.h"

#include <errno.h>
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

#include "OvrixAudio.h"
#include "OvrixParams.h"
#include "VelqorFX_OvrixAudio.h"
#include "common.h"
#include "output.h"
#include "modules/eq.h"
#include "responseplot.h"

namespace ovrixtool {

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLowHz = kResponseLowHz;
constexpr double kHighHz = kResponseHighHz;
// Frequencies measured in a row by one effect object. Changing it changes which state each
// frequency starts from, and so possibly the last digits of a curve.
constexpr size_t kStepsPerRun = 8;
// A level that moves less than this over half a second has settled.
constexpr double kSettledDb = 0.003;

// ---- what is measured -----------------------------------------------------------

// One way of setting up the effect object: the primary one, or the comparison.
struct Setup {
  ProcessOptions chain;
  bool vs = false;
  std::string label;  // "default.preset: Music / headphones (1,3)", ...
};

// The measured transfer of every output channel at every frequency, for one
// setup at one level.
struct Measurement {
  // Indices into the setup list and the level list; they later pick the label, line style and
  // colour.
  size_t setup = 0;
  size_t levelIndex = 0;
  double level = 0.0;
  // Indexed by output channel, then by frequency. In a mono run the second channel stays zero and
  // is not turned into a series.
  std::vector<Complex> h[2];
  std::vector<char> settled;  // not vector<bool>: written from several threads
};

// A logarithmic grid through 100 Hz, 1 kHz and 10 kHz with at least
// `perOctave` points per octave, from 20 Hz to 20 kHz (or just under half the
// rate).
std::vector<double> responseFrequencies(int perOctave, double rate) {
  // The share of the rate keeps the highest sine below half the rate: 8000 Hz ends the grid at
  // 3600 Hz.
  const double top = std::min(kHighHz, 0.45 * rate);
  // A decade is about 3.32 octaves, so 10 points per octave become 34 per decade after rounding
  // up. A whole number per decade is what puts 100 Hz, 1 kHz and 10 kHz exactly on the grid.
  const int perDecade = static_cast<int>(std::ceil(perOctave * std::log2(10.0)));
  std::vector<double> f{kLowHz};
  // Starts at the first grid point above the low end, which is already in the list. With 80 points
  // per decade and a 20 Hz start, k begins at -135, about 20.5 Hz.
  for (int k = static_cast<int>(std::floor(perDecade * std::log10(kLowHz / 1000.0))) + 1;; ++k) {
    const double hz = 1000.0 * std::pow(10.0, static_cast<double>(k) / perDecade);
    // The small tolerance drops a grid point that equals the top but for rounding, since the top
    // is appended after the loop and would otherwise appear twice.
    if (hz >= top * (1.0 - 1e-9)) break;
    f.push_back(hz);
  }
  f.push_back(top);
  return f;
}

// Limits before the cast, because converting a double outside the 16-bit range is undefined.
int16_t toPcm(double v) {
  const double r = std::nearbyint(v);
  return static_cast<int16_t>(r > 32767.0 ? 32767.0 : r < -32768.0 ? -32768.0 : r);
}

// The input channels' share of the sine.
void driveGains(Drive d, int channels, double g[2]) {
  // Mono has one input, so the drive setting has no effect there.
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

// The mean transfer is filled in whether or not the level settled; the flag only tells the two
// cases apart.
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
  // 0 dBFS is a peak of 32767, so the sine does not clip; -20 dBFS is a peak of 3276.7.
  const double amplitude = 32767.0 * std::pow(10.0, level / 20.0);
  const double w = 2.0 * kPi * hz / o.rate;
  // A tenth of a second or ten periods, whichever is longer, so that low sines still fill the
  // window with enough cycles. At 48000 Hz a 1 kHz sine gets 4800 frames and a 20 Hz sine 24000;
  // the span below is then 5 blocks and 1 block.
  const int block = std::max(o.rate / 10, static_cast<int>(std::ceil(10.0 * o.rate / hz)));
  // Blocks in the half second over which a settled level moves less than kSettledDb.
  const int span = std::max(1, static_cast<int>(std::lround(0.5 * o.rate / block)));
  // Two steady comparisons in a row need span + 2 blocks, so the minimum leaves one to spare even
  // when the settling time is short. At 20 Hz and 48000 Hz that is 4 blocks, or 2 seconds.
  const int64_t maxFrames = std::max<int64_t>(static_cast<int64_t>(o.settleMaxSeconds * o.rate),
                                              static_cast<int64_t>(span + 3) * block);

  std::vector<int16_t> in(static_cast<size_t>(block) * ch), out(in.size());
  std::vector<double> window(static_cast<size_t>(block));
  // Sampled at the middle of each frame, which makes the window symmetric about the block's
  // centre.
  for (int n = 0; n < block; ++n) window[n] = 0.5 - 0.5 * std::cos(2.0 * kPi * (n + 0.5) / block);
  std::vector<Complex> kernel(static_cast<size_t>(block));
  const Complex step = std::polar(1.0, -w);
  std::vector<double> history[2];     // level of each block, dB
  std::vector<Complex> transfers[2];  // transfer of each block

  PointResult r;
  int steady = 0;
  // t counts from the start of this sine, so its phase runs on without a jump between blocks, and
  // the effect object keeps its state from one to the next.
  for (int64_t t = 0; t + block <= maxFrames; t += block) {
    Complex x[2], y[2];
    // e^-jwn by rotation from an exact start in each block.
    Complex e = std::polar(1.0, -w * static_cast<double>(t));
    for (int n = 0; n < block; ++n, e *= step) {
      // The imaginary part of e^-jwt is -sin(wt), so one rotating value supplies both the test
      // sine and the correlation kernel.
      const double s = -e.imag();
      kernel[n] = window[n] * e;
      for (int k = 0; k < ch; ++k) {
        // The reference is correlated from the rounded sample, not the ideal sine, so that the
        // rounding of the input is not counted as the chain's doing.
        const int16_t v = toPcm(amplitude * gain[k] * s);
        in[static_cast<size_t>(n) * ch + k] = v;
        x[k] += kernel[n] * static_cast<double>(v);
      }
    }
    // The stereo call is given the samples of both channels together, 9600 for a block of 4800
    // frames; the mono call is given frames.
    if (ch == 1)
      fx.ProcessMono(in.data(), out.data(), block);
    else
      fx.ProcessStereo(in.data(), out.data(), block * 2);
    // Uses the same kernel as the input, so the window's gain and the block's starting phase
    // cancel in the ratio.
    for (int n = 0; n < block; ++n)
      for (int k = 0; k < ch; ++k) y[k] += kernel[n] * static_cast<double>(out[static_cast<size_t>(n) * ch + k]);

    // Stays true only if every channel held still; one moving channel is enough to go on.
    bool same = true;
    for (int k = 0; k < ch; ++k) {
      // A channel that is not driven is measured against the sine itself.
      const Complex ref = std::abs(x[k]) > 0.0 ? x[k] : (std::abs(x[0]) > 0.0 ? x[0] : x[1]);
      // Multiplying by e^+jwL undoes a delay of L frames. Without it the phase would fall steadily
      // with frequency and hide what the filters do.
      transfers[k].push_back(y[k] / ref * std::polar(1.0, w * kLookAheadFrames));
      const double db = 20.0 * std::log10(std::abs(transfers[k].back()));
      std::vector<double>& hk = history[k];
      hk.push_back(db);
      // There is no block half a second back to compare with yet.
      if (hk.size() <= static_cast<size_t>(span)) {
        same = false;
        continue;
      }
      // Near the 16-bit floor the rounding of the output moves the estimate
      // by about 0.7 / sqrt(block) steps of its amplitude; three times that
      // is not the chain moving.
      const double steps = std::abs(transfers[k].back()) * amplitude;
      // 8.686 turns a small relative error into decibels. With 4800 frames, an output of 10 steps
      // allows about 0.026 dB, well above kSettledDb, while one of 3277 steps allows under 0.0001
      // dB, so kSettledDb decides. The floor of 1e-9 avoids dividing by zero when the output is
      // silent.
      const double noiseDb = 8.686 * 3.0 * 0.7 / (std::sqrt(static_cast<double>(block)) * std::max(steps, 1e-9));
      const double before = hk[hk.size() - 1 - static_cast<size_t>(span)];
      // Two silent blocks are both minus infinity and their difference is not a number, so that
      // case is accepted by name. Writing the test as a negated "less than" makes every other such
      // result count as not settled.
      if (!(std::fabs(db - before) < std::max(kSettledDb, noiseDb)) && !(std::isinf(db) && db == before))
        same = false;
    }
    // A single block that moves starts the count again, so a level merely passing through a
    // turning point is less likely to be taken as settled.
    steady = same ? steady + 1 : 0;
    if (steady >= 2) {
      r.settled = true;
      break;
    }
  }
  // The mean over the last half second, which also evens out a ripple that
  // kept the level from settling.
  for (int k = 0; k < ch; ++k) {
    // Covers the same span + 1 blocks that the last comparison reached across, or all of them if
    // fewer exist. The complex values are averaged, so level and phase come from the same mean.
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
  // Filled completely before any thread starts, because the workers keep references into it and
  // growth would move its elements. The order is setup first, then level.
  std::vector<Measurement> ms;
  for (size_t s = 0; s < setups.size(); ++s) {
    for (size_t li = 0; li < o.levels.size(); ++li) {
      Measurement m;
      m.setup = s;
      m.levelIndex = li;
      m.level = o.levels[li];
      // Sized in advance so that each run writes its own elements and needs no lock.
      for (auto& h : m.h) h.assign(freqs.size(), Complex());
      m.settled.assign(freqs.size(), 0);
      ms.push_back(std::move(m));
    }
  }
  // A run steps one effect object through a fixed group of neighbouring
  // frequencies, so that its dynamics start each step close to where they
  // settle; the groups do not depend on the number of cores.
  const size_t runsPerCurve = (freqs.size() + kStepsPerRun - 1) / kStepsPerRun;
  // The runs per curve are rounded up: 100 frequencies make 13 runs, the last with 4 frequencies.
  const size_t total = ms.size() * runsPerCurve;
  std::atomic<size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  auto work = [&] {
    for (;;) {
      // The counter may pass the total when several threads finish at once; each of them simply
      // returns.
      const size_t i = next++;
      if (i >= total) return;
      // Work numbers run through one curve after the other. With 13 runs per curve, number 30 is
      // curve 2, run 4, starting at frequency 32.
      Measurement& m = ms[i / runsPerCurve];
      const size_t first = (i % runsPerCurve) * kStepsPerRun;
      try {
        // A fresh object for each run keeps the result independent of which thread takes it and
        // what that thread measured before.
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
        // The first exception is kept for the caller. Moving the counter to the end stops new runs
        // from being taken, while runs already under way go on to their end.
        std::lock_guard<std::mutex> g(failureLock);
        if (!failure) failure = std::current_exception();
        next = total;
      }
    }
  };
  const unsigned cores = o.jobs > 0 ? static_cast<unsigned>(o.jobs) : std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>(cores, total);
  std::vector<std::thread> pool;
  // The calling thread works too, so one fewer is created.
  for (size_t i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  // Rethrown only after the joins, since destroying a thread that has not been joined ends the
  // program.
  if (failure) std::rethrow_exception(failure);
  return ms;
}

// ---- the equaliser's design ----------------------------------------------------------

struct Overlay {
  // One drawable or writable curve of the equaliser; h holds one value per frequency, in the order
  // of the grid.
  std::string column;  // "design_eq10_band3"
  std::string label;   // "eq10 band 3: high shelf 8000 Hz +3 dB Q 0.7"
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
  // Equals 2^-30, so a word of 1073741824 stands for a coefficient of 1.0.
  const double q = 2.0 / 2147483648.0;
  const Complex z1 = std::polar(1.0, -w), z2 = z1 * z1;
  const Complex num = q * (static_cast<double>(words[0]) + static_cast<double>(words[1]) * z1 +
                           static_cast<double>(words[2]) * z2);
  // The feedback words are added in the difference equation, so they change sign when moved to the
  // denominator.
  const Complex den = 1.0 - q * (static_cast<double>(words[3]) * z1 + static_cast<double>(words[4]) * z2);
  // ldexp gives 2^shift; a shift of 1 doubles the result, about +6 dB.
  return std::ldexp(1.0, shift) * num / den;
}

// The format must take exactly one double; "%+g" keeps the sign, so 3 becomes "+3".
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
  // The switches of the two sets.
  const bool setOn[2] = {readParam(fx.engine, ovrix::idOf(ovrix::ParamId::IpeqActive)) != 0.0,
                         readParam(fx.engine, ovrix::idOf(ovrix::ParamId::EqBandSet1Active)) != 0.0};
  std::vector<Overlay> bands, sets;
  // The combined curve starts at 1, the neutral value for the products below.
  Overlay all{"design_eq", "equaliser design (both sets)", false, {}};
  all.h.assign(freqs.size(), Complex(1.0));
  for (int set = 0; set < 2; ++set) {
    const int count = eq.bandCount[set];
    const char* setName = set == 0 ? "eq10" : "eq5";
    Overlay total{std::string("design_") + setName,
                  set == 0 ? "ten-band set" : "five-band set", false, {}};
    total.h.assign(freqs.size(), Complex(1.0));
    for (int b = 0; b < count; ++b) {
      auto field = [&](ovrix::EqField f) { return readParam(fx.engine, ovrix::idOf(ovrix::eqBandParam(b, f, set))); };
      const int type = static_cast<int>(field(ovrix::EqField::Type));
      const double hz = field(ovrix::EqField::Freq);
      const double db = field(ovrix::EqField::Gain);
      const double q = field(ovrix::EqField::Q);
      const bool on = field(ovrix::EqField::Active) != 0.0;
      // The equaliser takes a flag for "off", hence the inversion. Bands that are off are passed
      // as well, before the test that skips their curves.
      OvrixEq_SetBandParams(&eq, b, hz, db, q, type, on ? 0 : 1, set);
      // Only bands that are on, in a set that is on, get a curve and count towards the totals.
      if (!setOn[set] || !on) continue;
      // These words serve for a stereo run too, so there is one design curve and not one per
      // channel. The pointer refers to the local record, so it is used up within this pass.
      const int32_t* words = set == 0 ? eq.monoCoefs0[b] : eq.monoCoefs1[b];
      Overlay band;
      band.column = std::string("design_") + setName + "_band" + std::to_string(b + 1);
      // Frequency, gain and Q are read back from the record after the call, so the label shows
      // what the equaliser holds and not merely what was asked for.
      band.label = std::string(setName) + " band " + std::to_string(b + 1) +
                   ": " + bandTypeName(type) + " " + numberText(eq.bands[set][b].frequency) + " Hz";
      if (type == kOvrixEqBell || type == kOvrixEqLowShelf || type == kOvrixEqHighShelf)
        band.label += " " + numberText(eq.bands[set][b].gain, "%+g") + " dB Q " +
                      numberText(eq.bands[set][b].q);
      band.band = true;
      band.h.resize(freqs.size());
      for (size_t k = 0; k < freqs.size(); ++k) {
        band.h[k] = sectionResponse(words, eq.bandShift[set][b], 2.0 * kPi * freqs[k] / o.rate);
        // Sections in series multiply, so their decibels add: +3 dB and +2 dB at one frequency
        // make +5 dB.
        total.h[k] *= band.h[k];
      }
      bands.push_back(std::move(band));
    }
    // A set that is switched on with no band on still gives a total, flat at 0 dB.
    if (setOn[set]) {
      for (size_t k = 0; k < freqs.size(); ++k) all.h[k] *= total.h[k];
      sets.push_back(std::move(total));
    }
  }
  // The order is bands, then set totals, then the combined curve, and the CSV columns follow it.
  // With both sets off the list is empty.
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

// A transfer of exactly zero gives minus infinity, which csvNumber and plotLines handle.
double toDb(Complex h) { return 20.0 * std::log10(std::abs(h)); }
// The angle lies between -180 and 180 degrees and is not unwrapped, so a curve may jump from one
// edge to the other.
double toDeg(Complex h) { return std::arg(h) * 180.0 / kPi; }

std::string levelText(double level) { return numberText(level) + " dBFS"; }

std::vector<Series> measuredSeries(const std::vector<Measurement>& ms, const std::vector<Setup>& setups,
                                   const ResponseOptions& o) {
  std::vector<Series> out;
  const bool family = o.levels.size() > 1;
  for (const Measurement& m : ms) {
    // The channels of one measurement are written next to each other, left before right; plotLines
    // finds the right channel by that position.
    for (int c = 0; c < o.channels; ++c) {
      Series s;
      s.column = std::string(setups[m.setup].vs ? "vs_" : "") + channelName(o.channels, c) + "_db";
      // The level joins the name only when there are several, so two levels do not share a column:
      // "left_db" becomes "left_db_at_-10dbfs".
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
  // Spelled out here because printf may write such values differently from one platform to
  // another.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return numberText(v, "%.4f");
}

std::string csvText(const std::vector<double>& freqs, const std::vector<Series>& measured,
                    const std::vector<Overlay>& overlays, bool phase) {
  // The header and the rows below go through the same lists in the same order; a column added to
  // one must be added to the other.
  std::string text = "frequency_hz";
  for (const Series& s : measured) text += "," + s.column;
  if (phase) {
    for (const Series& s : measured) {
      std::string c = s.column;
      // Replaces the first "_db" only, so "left_db_at_-10dbfs" becomes
      // "left_phase_deg_at_-10dbfs". It relies on measuredSeries putting "_db" in every name.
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
    // The design is written as level only, also when phase columns are asked for.
    for (const Overlay& v : overlays) text += "," + csvNumber(toDb(v.h[k]));
    text += "\n";
  }
  return text;
}

enum class Format { Png, Svg, Csv };

Format formatOf(const std::string& path) {
  if (path == "-") return Format::Csv;
  std::string ext = std::filesystem::path(path).extension().string();
  // Lower case makes .PNG work like .png. The parameter is an unsigned char because tolower is
  // undefined for negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".png") return Format::Png;
  if (ext == ".svg") return Format::Svg;
  if (ext == ".csv") return Format::Csv;
  throw Failure("output " + inQuotes(path) + " must end in .png, .svg or .csv (or be - for CSV on standard output)");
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

// The preset file and the selection in force of a configured effect object, in words.
std::string selectionText(VelqorFX_OvrixAudioCoretexA9& fx, const ProcessOptions& chain) {
  // Needs an object that configureEffect has already set up, since the selection in words is read
  // from its preset set.
  if (!chain.presetPath) return "engine defaults";
  return std::filesystem::path(*chain.presetPath).filename().string() + ": " +
         describeSelection(*fx.presetSet);
}

void checkOptions(const ResponseOptions& o) {
  requirePresetFor(o.chain);
  if (o.channels != 1 && o.channels != 2) throw Failure("--channels must be 1 or 2");
  if (o.rate < 8000 || o.rate > 384000) throw Failure("--rate must be 8000 to 384000 Hz");
  // Written as "not inside the range" so that a value that is not a number is refused too.
  for (double l : o.levels)
    if (!(l >= kMinLevel && l <= 0.0))
      throw Failure("--level " + numberText(l) + " is outside " + numberText(kMinLevel) + " to 0 dBFS");
  // Looks only at the levels before this one, so of -20, -10, -20 the third is reported. A
  // repeated level would give two columns the same name.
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
               const std::vector<Setup>& setups, const ResponseOptions& o, std::vector<PlotLine>& magnitude,
               std::vector<PlotLine>& phase) {
  const bool family = o.levels.size() > 1;
  size_t bandLines = 0;
  // Counts the band curves first, because a single band is not drawn: the combined curve would lie
  // exactly on it.
  for (const Overlay& v : overlays) bandLines += v.band ? 1 : 0;
  int bandStyle = 2;
  for (const Overlay& v : overlays) {
    if (v.band && bandLines < 2) continue;
    // The totals of the single sets go to the CSV alone; the plot shows the combined design.
    if (!v.band && v.column != "design_eq") continue;
    PlotLine l;
    for (const Complex& h : v.h) l.y.push_back(toDb(h));
    l.colour = v.band ? kPlotDesign : kPlotInk;
    l.style = v.band ? bandStyle : 1;
    // Band line styles run from 2 to 8 and then start over, since all bands share one colour.
    if (v.band) bandStyle = bandStyle == 8 ? 2 : bandStyle + 1;
    l.width = v.band ? 0.9 : 1.0;
    l.label = v.band ? v.label : "equaliser design, both sets (quantised coefficients)";
    PlotLine p = l;
    p.y.clear();
    for (const Complex& h : v.h) p.y.push_back(toDeg(h));
    // The label is cleared so that the curve is named once, in the magnitude panel.
    p.label.clear();
    magnitude.push_back(std::move(l));
    if (!v.band) phase.push_back(std::move(p));
  }
  for (size_t i = 0; i < measured.size(); ++i) {
    const Series& s = measured[i];
    // The right channel was already dealt with together with the left one before it.
    if (s.channel == 1) continue;
    // Safe to index because measuredSeries puts the right channel directly after its left one.
    const Series* right = o.channels == 2 ? &measured[i + 1] : nullptr;
    // False from the start in mono, where there is nothing to compare.
    bool alike = right != nullptr;
    for (size_t k = 0; alike && k < s.db.size(); ++k)
      alike = std::fabs(s.db[k] - right->db[k]) < 0.01 || (std::isinf(s.db[k]) && s.db[k] == right->db[k]);
    // Colours taken per level: with two lines per level, the right channel of level index 1 gets
    // colour 3. The remainder in the lambda below reuses colours when they run out.
    const size_t perLevel = right && !alike ? 2 : 1;
    auto add = [&](const Series& x, const std::string& channel) {
      PlotLine m;
      m.y = x.db;
      m.colour = kPlotFirstCurve +
                 static_cast<int>((x.levelIndex * perLevel + static_cast<size_t>(x.channel)) % kPlotCurveColours);
      // The setup does not enter into the colour; the dashed style is what marks the comparison.
      m.style = setups[x.setup].vs ? 2 : 1;
      m.width = 2.2;
      m.label = (setups[x.setup].vs ? "vs " + setups[x.setup].label + ": " : std::string("measured: ")) + channel;
      if (family) m.label += " at " + levelText(o.levels[x.levelIndex]);
      PlotLine p = m;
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
    // Each side is parsed separately. A missing separator, a side that is not a number and a size
    // out of range all end in the one message below.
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

// The options are bound to this object's members, so it must stay alive and in place until the
// command line has been parsed.
ResponseCommand::ResponseCommand(CLI::App& app, SetParser parseSet) : parseSet_(std::move(parseSet)) {
  cmd_ = app.add_subcommand("response", "measure the response of the whole chain; plot it or write CSV");
  CLI::App& c = *cmd_;
  c.add_option("-o,--output", out_, "OUT.png, OUT.svg or OUT.csv; - writes CSV to standard output")->required();
  c.add_option("--preset", preset_, "preset file to load");
  addSelectionOptions(c, selection_);
  // An option bound to a list would otherwise take the following arguments as further values; here
  // each value needs its own --set.
  c.add_option("--set", sets_, "ID_OR_NAME=VALUE written after the preset, in order")->allow_extra_args(false);
  c.add_option("--vs", vs_, "a second selection (as --select) on the same axes, without the --set writes");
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

// Has a meaning only after the command line has been parsed.
bool ResponseCommand::chosen() const { return cmd_->parsed(); }

void ResponseCommand::run() const {
  ResponseOptions o;
  // Set only if the option was given, as an empty path means engine defaults further on.
  if (cmd_->count("--preset")) o.chain.presetPath = preset_;
  const Selection chosen = resolveSelection(selection_, preset_);
  for (const std::string& n : chosen.notes) fprintf(stderr, "ovrix: note: %s\n", n.c_str());
  o.chain.select = chosen.select;
  o.chain.mediaType = chosen.mediaType;
  o.chain.tag = chosen.tag;
  for (const std::string& s : sets_) o.chain.sets.push_back(parseSet_(s));
  if (cmd_->count("--vs")) {
    SelectionArgs vs;
    vs.select = vs_;
    // The second selection is resolved against the second preset file if there is one, otherwise
    // against the first, so --vs alone compares two selections of one file.
    const std::string against = cmd_->count("--vs-preset") ? vsPreset_ : preset_;
    if (against.empty()) throw Failure("--vs needs --preset or --vs-preset");
    o.vsSelect = resolveSelection(vs, against).select;
  }
  if (cmd_->count("--vs-preset")) o.vsPresetPath = vsPreset_;
  // May be empty; writeResponse then puts in the default level.
  o.levels = levels_;
  o.rate = rate_;
  o.channels = channels_;
  if (cmd_->count("--drive")) o.drive = parseDrive(drive_);
  o.phase = phase_;
  if (cmd_->count("--size")) std::tie(o.width, o.height) = parsePlotSize(size_);
  o.pointsPerOctave = pointsPerOctave_;
  // Checked only when given, so that the default can keep its meaning of one thread per core.
  if (cmd_->count("--jobs") && (jobs_ < 1 || jobs_ > 1024)) throw Failure("--jobs must be 1 to 1024");
  o.jobs = jobs_;
  if (!(settle_ >= 0.1 && settle_ <= 600.0)) throw Failure("--settle-max must be 0.1 to 600 seconds");
  o.settleMaxSeconds = settle_;
  writeResponse(out_, o);
}

void writeResponse(const std::string& outPath, const ResponseOptions& options) {
  // A copy, because the default level may have to be added.
  ResponseOptions o = options;
  if (o.levels.empty()) o.levels.push_back(kDefaultLevel);
  // The cheap checks come first, so a bad option, format or preset file is reported before the
  // output is opened and long before any measuring.
  checkOptions(o);
  const Format format = formatOf(outPath);
  const char* device = format == Format::Png ? "pngcairo" : "svgcairo";
  if (format != Format::Csv) requirePlotDevice(device);
  if (o.chain.presetPath) checkPresetFile(*o.chain.presetPath);
  if (o.vsPresetPath) checkPresetFile(*o.vsPresetPath);
  // An output that cannot be written is found before the measurement.
  std::optional<OutputFile> out;
  if (outPath != "-") out.emplace(outPath);

  std::vector<Setup> setups(1);
  setups[0].chain = o.chain;
  // Bypass is switched off whatever the options say, so that the chain is what gets measured.
  setups[0].chain.bypass = false;
  if (o.vsSelect || o.vsPresetPath) {
    Setup vs;
    vs.vs = true;
    // Whichever half of the comparison is not given is taken from the primary setup. The --set
    // values are not carried over, so the second curve can show the selection without them.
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
    // Init comes before the configuration, in the same order as in measureAll, so the labels and
    // the design describe the chain that is measured.
    configureEffect(probe, setups[s].chain);
    setups[s].label = selectionText(probe, setups[s].chain);
    if (!setups[s].chain.sets.empty())
      setups[s].label += ", " + std::to_string(setups[s].chain.sets.size()) +
                         (setups[s].chain.sets.size() == 1 ? " setting" : " settings") + " changed";
    // Taken while the probe exists, because the equaliser values are read from its engine.
    if (s == 0) overlays = designOverlays(probe, o, freqs);
    // Silenced only after this first configuration, so its notes appear once and not again for
    // each run in the threads.
    setups[s].chain.quiet = true;
  }

  const std::vector<Measurement> ms = measureAll(setups, o, freqs);
  size_t unsettled = 0;
  // Every zero is one frequency of one curve that ran out of time; the total printed below counts
  // all curves.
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
    std::vector<PlotLine> magnitude, phase;
    plotLines(measured, overlays, setups, o, magnitude, phase);
    // An empty list is passed when no phase panel is asked for.
    bytes = renderResponsePlot(device, o.width, o.height, text, freqs, magnitude, o.phase ? phase : std::vector<PlotLine>());
  }
  if (outPath == "-") {
    // The flush is part of the test because a full disk or closed pipe may show only when the
    // buffered bytes are written out.
    if (fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || fflush(stdout) != 0)
      throw Failure("cannot write to standard output: " + errnoText(errno));
    return;
  }
  // The output is committed only after all its bytes have been handed over.
  out->write(bytes.data(), bytes.size());
  out->commit();
}

}  // namespace ovrixtool

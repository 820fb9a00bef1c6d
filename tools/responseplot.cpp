#include "responseplot.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <plstream.h>

#include "common.h"
#include "response.h"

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

constexpr double kLowHz = kResponseLowHz;
constexpr double kHighHz = kResponseHighHz;

std::string numberText(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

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
constexpr int kInk = kPlotInk, kGrid = 2, kDesign = kPlotDesign;
static_assert(sizeof kPalette / sizeof kPalette[0] == kPlotFirstCurve + kPlotCurveColours);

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

void drawLine(plstream& pls, const std::vector<double>& logF, const PlotLine& l) {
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

void dbRange(const std::vector<PlotLine>& lines, double& lo, double& hi, double& step) {
  lo = INFINITY;
  hi = -INFINITY;
  for (const PlotLine& l : lines) {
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

// The legend in two columns, in the strip of the page below the panels; a
// label too long for its column is cut with "...".
void drawLegend(plstream& pls, const std::vector<const PlotLine*>& lines, double left, double right,
                double stripTop, double rowChars) {
  if (lines.empty()) return;
  pls.vpor(left, right, 0.005, stripTop);
  pls.wind(0.0, 1.0, 0.0, 1.0);
  const size_t rows = (lines.size() + 1) / 2;
  const size_t maxChars = static_cast<size_t>(std::max(12.0, 0.44 * rowChars));
  for (size_t i = 0; i < lines.size(); ++i) {
    const PlotLine& l = *lines[i];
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

}  // namespace

// Without the device plplot would ask for another one on standard input.
void requirePlotDevice(const char* device) {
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
std::string renderResponsePlot(const char* device, int width, int height, const PlotText& text,
                       const std::vector<double>& freqs, const std::vector<PlotLine>& magnitude,
                       const std::vector<PlotLine>& phase) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* mem = open_memstream(&buffer, &length);
  if (!mem) throw Failure("out of memory for the plot");
  {
    plstream pls;
    pls.sdev(device);
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height);
    pls.setopt("geometry", geometry.c_str());
    for (int i = 0; i < static_cast<int>(sizeof kPalette / sizeof kPalette[0]); ++i)
      pls.scol0(i, kPalette[i].r, kPalette[i].g, kPalette[i].b);
    pls.sfile(mem);  // plplot closes it when it ends
    pls.init();
    // plplot sizes text by the page's area; `size` is the text's size in
    // pixels against a 1000x600 page: smaller on smaller pages, slowly larger
    // on larger ones. Margins and the legend strip follow it.
    const double m = std::min(width / 1000.0, height / 600.0);
    const double size = m < 1.0 ? std::max(0.6, m) : std::min(2.0, std::sqrt(m));
    const double chr = size / std::sqrt(width * static_cast<double>(height) / 600000.0);
    const double px = 600.0 / height;  // one pixel of a 600-pixel page in page heights
    const double left = std::min(0.3, 80.0 * size / width), right = 1.0 - 25.0 * size / width;
    const double fitChars = (right - left) * width / size;  // text room, in pixels at size 1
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
    std::vector<const PlotLine*> legend;
    for (const PlotLine& l : magnitude)
      if (!l.label.empty()) legend.push_back(&l);
    std::stable_partition(legend.begin(), legend.end(), [](const PlotLine* l) { return l->width > 2.0; });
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
    for (const PlotLine& l : magnitude) drawLine(pls, logF, l);
    pls.col0(kInk);
    pls.mtex("t", 2.4, 0.5, 0.5, plotText(fit(text.title, fitChars / 10.5)).c_str());
    pls.schr(0.0, 0.7 * chr);
    pls.mtex("t", 1.0, 0.5, 0.5, plotText(fit(text.subtitle, fitChars / 7.6)).c_str());
    pls.schr(0.0, 0.85 * chr);

    if (withPhase) {
      pls.vpor(left, right, bottom, split);
      pls.wind(x0, x1, -180.0, 180.0);
      drawFrame(pls, -180.0, 180.0, 90.0, "phase (deg)", true);
      for (const PlotLine& l : phase) drawLine(pls, logF, l);
    }
    pls.schr(0.0, 0.75 * chr);
    drawLegend(pls, legend, left, right, strip, fitChars / 8.0);
  }
  std::string bytes(buffer ? buffer : "", buffer ? length : 0);
  free(buffer);
  if (bytes.empty()) throw Failure("the plotting library wrote nothing");
  return bytes;
}

}  // namespace ovrixtool

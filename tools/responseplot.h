#pragma once
// The picture of `ovrix response`: curves over a logarithmic frequency axis
// from 20 Hz to 20 kHz, an optional phase panel and a legend below, drawn by
// plplot through its cairo driver into memory as PNG or SVG.

#include <string>
#include <vector>

namespace ovrixtool {

// Colours: the frame and text, the design overlays, then a cycle for curves.
inline constexpr int kPlotInk = 1;
inline constexpr int kPlotDesign = 3;
inline constexpr int kPlotFirstCurve = 4;
inline constexpr int kPlotCurveColours = 8;

// One drawn line, a value per frequency.
struct PlotLine {
  std::vector<double> y;  // dB or degrees; non-finite values break the line
  int colour = kPlotInk;
  int style = 1;  // plplot line style: 1 solid, 2.. dashed
  double width = 1.0;
  std::string label;  // empty: not in the legend
};

struct PlotText {
  std::string title;
  std::string subtitle;
};

// Throws Failure when plplot lacks the device ("pngcairo", "svgcairo"),
// which it would otherwise ask for on standard input.
void requirePlotDevice(const char* device);

// The file's bytes. `phase` empty: no phase panel.
std::string renderResponsePlot(const char* device, int width, int height, const PlotText& text,
                               const std::vector<double>& freqs, const std::vector<PlotLine>& magnitude,
                               const std::vector<PlotLine>& phase);

}  // namespace ovrixtool

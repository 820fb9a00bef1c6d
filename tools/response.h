#pragma once
// The response of the whole chain: one effect object per frequency runs a
// sine at a given level until the dynamics have settled, and the level and
// phase of every output channel against the sine give the curve. Beside it,
// the design response of the equaliser bands, from the quantised
// coefficients the library's own equaliser code makes of the values in force.
// Written as a PNG or SVG plot or as CSV.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio.h"
#include "selection.h"

namespace CLI {
class App;
}

namespace ovrixtool {

// How the sine reaches the two input channels.
enum class Drive {
  Centre,  // the same sine on both
  Side,    // the sine on the left, inverted on the right
  Left,    // the left only
  Right,   // the right only
};

struct ResponseOptions {
  ProcessOptions chain;  // preset, selection, media type, tag, --set
  // A second curve on the same axes: another selection and/or another preset
  // file, with the same media type and tag and without the --set writes.
  std::optional<std::pair<int, int>> vsSelect;
  std::optional<std::string> vsPresetPath;
  std::vector<double> levels;  // peak level of the sine in dBFS; empty: kDefaultLevel
  int rate = 48000;
  int channels = 2;
  Drive drive = Drive::Centre;
  bool phase = false;
  int width = 1000;
  int height = 600;
  int pointsPerOctave = 12;
  double settleMaxSeconds = 30.0;
  int jobs = 0;  // threads; 0: one per core
};

inline constexpr double kResponseLowHz = 20.0;
inline constexpr double kResponseHighHz = 20000.0;
inline constexpr double kDefaultLevel = -20.0;
inline constexpr double kMinLevel = -100.0;
inline constexpr int kMinPlotSize = 200;
inline constexpr int kMaxPlotSize = 8000;

// "WxH" in pixels; throws Failure when malformed or out of range.
std::pair<int, int> parsePlotSize(const std::string& text);

// "centre", "side", "left", "right"; throws Failure otherwise.
Drive parseDrive(const std::string& text);

// `ovrix response` on the command line. The selection options and the --set
// texts go through the same code as those of `ovrix process`.
class ResponseCommand {
 public:
  using SetParser = std::function<std::pair<uint32_t, double>(const std::string&)>;

  ResponseCommand(CLI::App& app, SetParser parseSet);
  bool chosen() const;
  // Turns what was parsed into options and writes the output.
  void run() const;

 private:
  CLI::App* cmd_;
  SetParser parseSet_;
  SelectionArgs selection_;
  std::string out_, preset_, vs_, vsPreset_, size_, drive_;
  std::vector<std::string> sets_;
  std::vector<double> levels_;
  int rate_ = 48000;
  int channels_ = 2;
  int pointsPerOctave_ = 12;
  double settle_ = 30.0;
  int jobs_ = 0;
  bool phase_ = false;
};

// Measures and writes OUT (.png, .svg or .csv, by its extension) in one go:
// a failure leaves no file and an old one as it was.
void writeResponse(const std::string& out, const ResponseOptions& options);

}  // namespace ovrixtool

#pragma once
// Parameter values as a person reads and copies them, and what the engine
// makes of a value: the engine itself is asked, so a printed value set back
// gives the same reading, a clamp is named with the value the engine uses,
// and a getter that reports something other than what was set shows both.
// `--set` warnings, the marks of --print-settings and the warnings of a JSON
// import all come from checkValue, so they agree for the same value.

#include <cstdint>
#include <optional>
#include <string>

struct OvrixAudioEngine;

namespace ovrixtool {

// An engine used only to try values on. Owns a fresh engine at its defaults
// (stereo at 48 kHz unless told otherwise), or borrows one (a twin of the
// engine in use) and leaves every id it tried as it was given.
class ParamProbe {
 public:
  ParamProbe();
  ParamProbe(int channels, double sampleRate);
  explicit ParamProbe(OvrixAudioEngine* borrowed);
  ~ParamProbe();
  ParamProbe(const ParamProbe&) = delete;
  ParamProbe& operator=(const ParamProbe&) = delete;

  // What the engine reads for the id; nothing where the id has no read.
  std::optional<double> read(uint32_t id);
  // What the engine reads after the id is set to `value`; the id is then set
  // back to `restore` (when given).
  std::optional<double> tryValue(uint32_t id, double value, std::optional<double> restore);

 private:
  OvrixAudioEngine* engine_;
  bool owned_;
};

// What the engine makes of one value of one id.
struct ValueCheck {
  enum class Outcome {
    Kept,       // reads back as set (to within the engine's quantisation)
    Clamped,    // the engine uses the nearest value in range instead
    Truncated,  // the engine takes whole numbers and drops the fraction
    Unusable,   // a choice the engine has not; `warning` says what it does instead
    Differs,    // the getter reports another number (a switch's 1, a folded sign, an offset)
    Unread,     // the engine takes the value but has no read for it
    Ignored,    // the engine drops the value
    NotANumber,
  };
  Outcome outcome = Outcome::Kept;
  std::optional<double> reads;  // the engine's reading
  std::string text;             // "650 (clamped from 5000)", "set -16 -> reads -22", "100"
  // What a user is warned of; empty where the engine takes the value as meant:
  // "5000 is out of range (Hz, 20 to 650); the engine uses 650".
  std::string warning;
};

// The value `set` of `id`, as the probe's engine takes it.
ValueCheck checkValue(ParamProbe& probe, uint32_t id, double set);

// The value to set that gives the reading `reads`, when one is found.
std::optional<double> valueToSet(ParamProbe& probe, uint32_t id, double reads);

// One id as it stands in the probe's engine.
struct InForce {
  std::optional<double> value;  // what to set for this reading; nothing where no value gives it
  std::optional<double> reads;  // the engine's reading; nothing where it has none
  std::string text;             // empty where there is nothing to show
};
// `written` is the value a preset or a --set gave the id, when one did;
// otherwise the id is at the engine's default, and the text is the shortest
// value that, set, gives the same reading (both where the getter reports
// another number than that value).
InForce inForce(ParamProbe& probe, uint32_t id, std::optional<double> written);

// checkValue's warning after the place it names ("--set OVRP_OVRIX_BASS_FREQUENCY",
// "presets[0].params.OVRP_MUTE"); nothing where the engine takes the value.
std::optional<std::string> rangeWarning(ParamProbe& probe, uint32_t id, double value,
                                        const std::string& what);

}  // namespace ovrixtool

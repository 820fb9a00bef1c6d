#pragma once
// Which preset applies: selections by name or number, the device (media
// type), the tag by number or by its sub-preset's name; putting them into an
// effect object in a host's order; and saying in words what is in force.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OvrixAudioPreset.h"

namespace CLI {
class App;
}
class VelqorFX_OvrixAudioCoretexA9;

namespace ovrixtool {

struct ProcessOptions;

// The selection options as typed.
struct SelectionArgs {
  std::string select;     // "FIRST,SECOND", "NAME" or "NAME,SECOND"
  std::string device;     // "speaker" or "headphones"
  std::string mediaType;  // a number
  std::string tag;        // a number or a sub-preset's name
  bool any() const { return !select.empty() || !device.empty() || !mediaType.empty() || !tag.empty(); }
};

// --select, --device, --media-type and --tag on a command.
void addSelectionOptions(CLI::App& cmd, SelectionArgs& args);

// The options resolved to the numbers the preset set takes.
struct Selection {
  std::optional<std::pair<int, int>> select;
  std::optional<int> mediaType;
  std::optional<unsigned int> tag;
  std::vector<std::string> notes;  // what the user should know (a tag that selects nothing, ...)
};

// Resolves names against the preset file at `presetPath` (empty: none, and
// then only numbers are accepted and none of the options is allowed). Throws
// Failure naming what is wrong and what to give instead.
Selection resolveSelection(const SelectionArgs& args, const std::string& presetPath);

// A host's order: load the presets, set the media type, set the selection
// and its tag, then apply the preset in force once. A tag therefore replaces
// the sub-presets that the default bits switch on instead of being written
// over them.
void applyPresets(VelqorFX_OvrixAudioCoretexA9& fx, const std::string& presetPath, const Selection& s);

// The presets, the `--set`s and the bypass of the options, as `process`
// puts them into its effect object.
void configureEffect(VelqorFX_OvrixAudioCoretexA9& fx, const ProcessOptions& o);
// Initialises `fx` at `channels` and `rate`, then configures it so.
void startEffect(VelqorFX_OvrixAudioCoretexA9& fx, int channels, double rate, const ProcessOptions& o);

// "Music / headphones (1,3) + sub-preset 'bass' (tag mask 1)": the active
// selection of a loaded set, resolved.
std::string describeSelection(COvrixAudioPresetSet& set);

// The name of a selection's first id ("Music"), from the name table or a
// base preset's text; empty when it has none.
std::string selectionName(const COvrixAudioPresetSet& set, int first);
// "speaker", "headphones", "media type 4".
std::string deviceName(int mediaType);

// Every value the options write into an effect object whose preset set is
// `set` (already configured with them), with where it came from: "preset",
// "sub-preset 'bass' (tag mask 1)", "--set", "--bypass".
struct Written {
  double value;
  std::string from;
};
std::map<uint32_t, Written> writtenValues(COvrixAudioPresetSet& set, const ProcessOptions& o);

// Everything in force after the options: the selection in words, the media
// type, the tag, every parameter value with where it came from. `channels`
// and `rate` are what the effect object runs at.
std::string settingsReport(const ProcessOptions& o, int channels, int rate);

}  // namespace ovrixtool

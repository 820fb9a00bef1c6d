#pragma once
// Preset files as the tool sees them: the whole file as the library's reader
// and writer know it, the state section (bypass, media types, tags, user
// modifications) that a host does not read back included; a versioned JSON
// form of all of it; and a readable dump.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OvrixAudioPreset.h"
#include "settings.h"

namespace ovrixtool {

inline constexpr int kPresetJsonVersion = 1;
inline constexpr const char* kPresetJsonFormat = "ovrix-preset-set";

std::vector<unsigned char> readFileBytes(const std::string& path, const char* what);

// Loads a preset file as a host does (clearing first); throws Failure when
// the file cannot be read or does not load.
void loadPresetFile(const std::string& path, COvrixAudioPresetSet& set);

// Everything a preset file holds.
struct PresetImage {
  COvrixAudioPresetSet set;      // sections 1 to 4; the state section's fields too
  bool stateReadable = true;     // false when the state section was malformed
  size_t fileSize = 0;           // size to write; 0: the size rule
  size_t fileBytes = 0;          // length of the file read
};

// Reads a file into an image; `notes` receives remarks about what a rewrite
// would not reproduce.
void readPresetImage(const std::string& path, PresetImage& image, std::vector<std::string>& notes);

// The bytes the library's writer makes of a set, in a buffer of `size`
// bytes (0: the size rule). Throws Failure when the content does not fit.
std::vector<unsigned char> encodePresetSet(COvrixAudioPresetSet& set, size_t size);

nlohmann::ordered_json presetImageToJson(PresetImage& image);

// Lines about values the engine will clamp or cannot use, one per value,
// naming the place in the JSON; the engine of `probe` says what it does.
struct ImportWarnings {
  ParamProbe probe;
  std::vector<std::string> lines;
};
// Throws Failure naming the place of the first problem.
void presetImageFromJson(const nlohmann::ordered_json& json, PresetImage& image,
                         ImportWarnings* warnings = nullptr);

// Refuses a JSON text in which an object holds a key twice (a parser would
// keep the last silently), naming the path of the second one. `text` has
// already parsed.
void refuseDuplicateKeys(const std::vector<unsigned char>& text, const std::string& path);

// One line per preset of a preset file, the ones in force by default marked.
std::string listPresetFile(const std::string& path);

std::string showPresetImage(const std::string& path, size_t bytes, PresetImage& image);

}  // namespace ovrixtool

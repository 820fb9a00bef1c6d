#pragma once
#include <string>

namespace ovrixtool {

// The bundled default preset file: next to the executable, else where the
// build put it.
std::string defaultPresetPath();

// Synthesises the demo clip, runs it through the effect object with the
// preset and prints the before/after summary on stdout.
void runDemo(const std::string& dir, const std::string& presetPath);

}  // namespace ovrixtool

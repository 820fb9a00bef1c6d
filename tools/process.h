#pragma once
// The process command: one file or several with the same settings, the
// checks of every --set against the parameter table, and the notes and the
// summary line printed for each file.

#include <string>
#include <vector>

#include "audio.h"

namespace ovrixtool {

struct ProcessRun {
  std::vector<std::string> inputs;
  std::string output;     // one input: the output path ("-" is standard output)
  std::string outputDir;  // several inputs: the directory for their outputs
  int jobs = 0;           // files at once; 0: one per core
  bool force = false;     // accept values that are not finite
  ProcessOptions options;
};

// Warnings, one per setting, where the engine clamps, truncates or ignores
// the value at this channel count and rate; throws Failure on a value that is
// not finite unless `force`.
std::vector<std::string> checkSettings(const std::vector<std::pair<uint32_t, double>>& sets,
                                       int channels, int sampleRate, bool force);

// Runs the command; returns the exit status. A failure of a single file is
// thrown as Failure; with several files each failure is reported and the
// others go on.
int runProcess(const ProcessRun& run);

}  // namespace ovrixtool

/*
 * Runs the processing command over one input or many and prints what came of it on standard error.
 * runProcess first passes the settings through checkSettings, so a refused value stops the run
 * before any file is touched. A single file then goes straight through processFile, and its
 * failure reaches the caller as an exception. Several files are shared out to worker threads by an
 * atomic index; one mutex guards both the printing and the set of warnings already shown. The
 * settings are checked again after each file, because its channel count and rate are known only
 * then.
 */
#include "process.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "common.h"
#include "settings.h"

namespace ovrixtool {

namespace {

std::string dbText(double v) {
  if (std::isinf(v)) return "-inf";
  char buf[32];
  snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// From one minute on the form is minutes and zero-padded seconds, so 125.5 gives "2:05.5"; below
// that, 9.5 gives "9.5 s".
std::string durationText(double seconds) {
  char buf[32];
  if (seconds >= 60)
    snprintf(buf, sizeof buf, "%d:%04.1f", static_cast<int>(seconds / 60),
             seconds - 60 * std::floor(seconds / 60));
  else
    snprintf(buf, sizeof buf, "%.1f s", seconds);
  return buf;
}

std::string summaryLine(const std::string& in, const std::string& out, const ProcessSummary& s) {
  // A rate of zero counts as no audio instead of dividing by zero. 480000 frames at 48000 Hz are
  // 10 s, and with 0.25 s taken the speed reads "40x real time".
  const double audio = s.sampleRate ? static_cast<double>(s.frames) / s.sampleRate : 0.0;
  char speed[48];
  snprintf(speed, sizeof speed, "%.0fx real time", s.seconds > 0 ? audio / s.seconds : 0.0);
  char taken[32];
  snprintf(taken, sizeof taken, "%.2f s", s.seconds);
  return (in == "-" ? "standard input" : in) + " -> " + (out == "-" ? "standard output" : out) +
         ": " + durationText(audio) + ", peak " + dbText(s.inPeakDbfs) + " -> " +
         dbText(s.outPeakDbfs) + " dBFS, loudness " + dbText(s.inLufs) + " -> " +
         dbText(s.outLufs) + " LUFS, clipped " + std::to_string(s.inputClipped) + " in, " +
         std::to_string(s.outputFullScale) + " out at full scale; " + taken + " (" + speed + ")";
}

// What one finished file prints after its warnings: its notes and its summary.
std::vector<std::string> report(const std::string& in, const std::string& out,
                                const ProcessSummary& s, bool quiet) {
  std::vector<std::string> lines;
  // Quiet drops notes and summary alike; the warnings of checkSettings do not pass through here
  // and are still printed.
  if (quiet) return lines;
  for (const std::string& n : s.notes) lines.push_back("ovrix: note: " + n);
  if (s.inputClipped)
    lines.push_back("ovrix: note: " + std::to_string(s.inputClipped) +
                    " input samples above full scale were clipped");
  if (s.outputFullScale)
    lines.push_back("ovrix: note: " + std::to_string(s.outputFullScale) +
                    " output samples are at full scale");
  // A dry run keeps its notes but has no summary line.
  if (!s.dryRun) lines.push_back(summaryLine(in, out, s));
  return lines;
}

// Uses standard error because standard output may be carrying the audio. Workers call this with
// the printing mutex held, so the lines of one file stay together.
void printLines(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) fprintf(stderr, "%s\n", l.c_str());
  fflush(stderr);
}

// Where each input goes in the output directory: its own name, with the
// extension of --type where one is given.
std::vector<std::string> outputsIn(const ProcessRun& run) {
  namespace fs = std::filesystem;
  std::vector<std::string> outs;
  // Catches two inputs that differ only in what is dropped: a/x.wav and b/x.wav share a name, and
  // x.wav and x.flac meet once a type replaces the extension.
  std::set<std::string> seen;
  for (const std::string& in : run.inputs) {
    if (in == "-") throw Failure("standard input cannot be one of several inputs");
    fs::path name = fs::path(in).filename();
    if (run.options.type) name.replace_extension(*run.options.type);
    const std::string out = (fs::path(run.outputDir) / name).string();
    if (!seen.insert(out).second)
      throw Failure("two inputs would both be written to " + inQuotes(out));
    outs.push_back(out);
  }
  return outs;
}

}  // namespace

std::vector<std::string> checkSettings(const std::vector<std::pair<uint32_t, double>>& sets,
                                       int channels, int sampleRate, bool force) {
  std::vector<std::string> warnings;
  // The probe is built for this channel count and rate, so the same settings can give different
  // warnings for different files.
  ParamProbe probe(channels, static_cast<double>(sampleRate));
  for (const auto& [id, value] : sets) {
    const std::string what = "--set " + paramKey(id);
    if (!std::isfinite(value)) {
      if (!force)
        throw Failure(what + "=" + numberText(value) +
                      ": the value is not a finite number (--force passes it on as it is)");
      // A forced value that is not finite gets no range warning.
      continue;
    }
    if (std::optional<std::string> w = rangeWarning(probe, id, value, what))
      warnings.push_back("ovrix: warning: " + *w);
  }
  return warnings;
}

int runProcess(const ProcessRun& run) {
  // The warnings of this first check are discarded; only its exception matters, and that depends
  // on the values alone, not on the channel count or rate passed.
  const ProcessOptions& o = run.options;
  // Values that are not finite are refused before anything is read or written.
  checkSettings(o.sets, 2, 48000, run.force);
  if (run.outputDir.empty()) {
    const ProcessSummary s = processFile(run.inputs.front(), run.output, o);
    // Passes true for force because values that are not finite were already refused or accepted
    // above; a throw here would come after the output was made.
    printLines(checkSettings(o.sets, s.channels, s.sampleRate, true));
    printLines(report(run.inputs.front(), run.output, s, o.quiet));
    return 0;
  }

  std::error_code ec;
  if (!o.dryRun) std::filesystem::create_directories(run.outputDir, ec);
  if (ec) throw Failure("cannot create directory " + inQuotes(run.outputDir) + ": " + ec.message());
  // Runs before any thread starts, so a name collision stops the whole run; outs[i] belongs to
  // inputs[i].
  const std::vector<std::string> outs = outputsIn(run);
  ProcessOptions each = o;
  each.progress = false;  // bars of files running at once would overwrite each other
  each.namedReport = true;
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // No more threads than files: 3 inputs on 8 cores make 3 jobs.
  const size_t jobs = std::min<size_t>(run.jobs > 0 ? static_cast<size_t>(run.jobs) : cores,
                                       run.inputs.size());
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  std::mutex printing;
  std::set<std::string> printedWarnings;
  auto worker = [&] {
    // The atomic increment hands each index to exactly one worker, so a slow file does not hold up
    // the rest.
    for (size_t i = next++; i < run.inputs.size(); i = next++) {
      std::vector<std::string> lines;
      try {
        const ProcessSummary s = processFile(run.inputs[i], outs[i], each);
        for (std::string& w : checkSettings(o.sets, s.channels, s.sampleRate, true)) {
          // The lock lasts for one warning only and must be released before the one below, since
          // the mutex is not recursive. A warning text seen for an earlier file is not repeated.
          std::lock_guard<std::mutex> lock(printing);
          if (printedWarnings.insert(w).second) lines.push_back(std::move(w));
        }
        const std::vector<std::string> more = report(run.inputs[i], outs[i], s, o.quiet);
        lines.insert(lines.end(), more.begin(), more.end());
      } catch (const std::exception& e) {
        // Caught inside the worker because an exception leaving a thread's function would end the
        // program. The message replaces any lines gathered for this file.
        lines = {"ovrix: " + run.inputs[i] + ": " + e.what()};
        ++failed;
      }
      std::lock_guard<std::mutex> lock(printing);
      printLines(lines);
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread is itself a worker; one job creates no thread.
  for (size_t t = 1; t < jobs; ++t) threads.emplace_back(worker);
  worker();
  // The workers use this function's locals by reference, so they must have ended before it
  // returns, and the failure count is final only now.
  for (std::thread& t : threads) t.join();
  if (failed && run.inputs.size() > 1)
    fprintf(stderr, "ovrix: %d of %zu files failed\n", failed.load(), run.inputs.size());
  return failed ? 1 : 0;
}

}  // namespace ovrixtool

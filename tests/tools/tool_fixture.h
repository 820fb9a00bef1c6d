// The ovrix binary run as a user runs it, in a private directory: its exit
// status and what it printed, audio files written and read back, a test signal.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "temp_dir.h"

namespace ovrixtest {

inline const std::string kTool = OVRIX_TOOL;
inline const std::string kDefaultPreset = OVRIX_DEFAULT_PRESET_FILE;

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct Audio {
  std::vector<int16_t> samples;
  int channels = 0;
  int rate = 0;
  int format = 0;
  int64_t frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

inline Audio readAudio(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  Audio a;
  if (!f) return a;
  a.channels = info.channels;
  a.rate = info.samplerate;
  a.format = info.format;
  a.samples.resize(static_cast<size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_short(f, a.samples.data(), info.frames), info.frames);
  sf_close(f);
  return a;
}

// A deterministic test signal: tones, a bass note, bursts of noise, a quiet
// and a loud part, different on the two channels.
inline std::vector<int16_t> testSignal(int channels, int rate, int frames) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
  uint32_t noise = 1;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double level = i < frames / 2 ? 0.05 : 0.6;
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double n = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) *
                       (std::fmod(t, 0.25) < 0.02 ? 0.5 : 0.0);
      const double v = level * (0.5 * std::sin(2 * M_PI * 80 * t) +
                                0.3 * std::sin(2 * M_PI * (440 + 110 * c) * t) + n);
      s[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lrint(v * 32767.0 * 0.9));
    }
  }
  return s;
}

inline void writeAudio(const std::string& path, const std::vector<int16_t>& samples, int channels,
                       int rate, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
  sf_close(f);
}

// Starts the tool; standard input from `input` (default: nothing), standard
// output and error into files of `scratchDir`.
inline pid_t spawnTool(const std::vector<std::string>& args, const std::string& scratchDir,
                       const std::string& input = "/dev/null") {
  const std::string outPath = scratchDir + "/.stdout", errPath = scratchDir + "/.stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open(input.c_str(), O_RDONLY);
    const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kTool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kTool.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for a tool started by spawnTool; its exit status and what it printed.
inline RunResult finishTool(pid_t pid, const std::string& scratchDir) {
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string outPath = scratchDir + "/.stdout", errPath = scratchDir + "/.stderr";
  RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(outPath),
              slurp(errPath)};
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

// Runs the tool with the arguments; captures its exit status and output.
inline RunResult runTool(const std::vector<std::string>& args, const std::string& scratchDir,
                         const std::string& input = "/dev/null") {
  return finishTool(spawnTool(args, scratchDir, input), scratchDir);
}

// The tool run in a private directory of each test: path() names files in it.
class OvrixTool : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ / name; }

  pid_t spawn(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
    return spawnTool(args, dir_.str(), input);
  }
  RunResult finish(pid_t pid) { return finishTool(pid, dir_.str()); }
  RunResult run(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
    return runTool(args, dir_.str(), input);
  }

  // Runs a shell command line in the directory; its exit status.
  int shell(const std::string& command) {
    return std::system(("cd '" + dir_.str() + "' && " + command).c_str());
  }

  // Names in the directory, hidden ones (temporary files) included.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    DIR* d = opendir(dir_.str().c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    if (d) closedir(d);
    return names;
  }

  TempDir dir_{"ovrix-tool-test"};
};

#define EXPECT_OK(r) EXPECT_EQ((r).status, 0) << (r).err

}  // namespace ovrixtest

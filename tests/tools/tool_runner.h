// Running the built ovrix binary from a test: its exit status and both
// output streams; and 16-bit audio files in and out.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

namespace ovrixtest {

// One finished run; status is the exit code or 128 plus the signal number.
struct ToolResult {
  int status;
  std::string out;
  std::string err;
};

// A path that cannot be opened gives an empty string, the same as an empty file.
inline std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs `tool` with `args`; its output streams go through files in `scratchDir`.
inline ToolResult runTool(const std::string& tool, const std::vector<std::string>& args,
                          const std::string& scratchDir) {
  // Plain files, unlike pipes, need no draining while the tool runs, so a long output cannot block
  // it. The names are fixed, so concurrent runs need separate scratch directories.
  const std::string outPath = scratchDir + "/.stdout", errPath = scratchDir + "/.stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    // The pointers borrow the caller's strings, which live on until execv replaces the process
    // image.
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    // Reached only if execv fails. _exit leaves out the exit handlers and stdio buffers inherited
    // from the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The streams are read after waitpid, once the child has finished writing. A death by signal 11
  // gives 128 + 11 = 139.
  ToolResult r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), readText(outPath),
               readText(errPath)};
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

struct Pcm {
  std::vector<int16_t> samples;
  int channels = 0;
  int rate = 0;
};

inline Pcm readPcm(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path;
  Pcm a;
  if (!f) return a;
  a.channels = info.channels;
  a.rate = info.samplerate;
  // Samples are interleaved, so 100 stereo frames need 200 elements.
  a.samples.resize(static_cast<size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_short(f, a.samples.data(), info.frames), info.frames);
  sf_close(f);
  return a;
}

inline void writePcm(const std::string& path, const std::vector<int16_t>& samples, int channels, int rate) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  // The count is in frames: 200 samples on 2 channels are 100 frames. channels must not be zero.
  sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
  sf_close(f);
}

}  // namespace ovrixtest

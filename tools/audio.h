#pragma once
// Audio files through the effect object: reading any format libsndfile reads,
// running one effect object as a host does, writing 16-bit PCM through a
// temporary file that replaces the target only when everything succeeded.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovrixtool {

// Frames of look-ahead delay the chain adds when it processes.
inline constexpr int kLookAheadFrames = 64;
inline constexpr int kMaxBlockFrames = 1 << 20;

// A file written next to its target and renamed over it by commit(); a
// destroyed or interrupted output removes the temporary file, so the target
// is either the old file or the complete new one.
class AtomicOutput {
 public:
  explicit AtomicOutput(const std::string& target);
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  int fd() const { return fd_; }
  // The descriptor now belongs to someone else, who closes it.
  void releaseFd() { fd_ = -1; }
  // Writes all bytes; throws on a short write.
  void write(const void* data, size_t size);
  // Flushes, closes and renames over the target.
  void commit();

  const std::string& target() const { return target_; }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// Removes the temporary file of a live AtomicOutput on SIGINT, SIGTERM, SIGHUP.
void installCleanupHandlers();

struct ProcessOptions {
  std::optional<std::string> presetPath;
  std::optional<std::pair<int, int>> select;
  std::optional<int> mediaType;
  std::optional<unsigned int> tag;
  std::vector<std::pair<uint32_t, double>> sets;  // in command-line order
  int blockFrames = 1024;
  bool bypass = false;
  bool compensateLatency = false;
  bool quiet = false;  // no progress bar, no notes
  bool printSettings = false;  // the selection and every value in force, before processing
  bool dryRun = false;         // print the settings, process nothing
  bool stereoChain = false;    // mono input through the stereo chain as L = R
};

struct ProcessSummary {
  int64_t frames = 0;
  int channels = 0;
  int sampleRate = 0;
};

// Checks that a preset file loads; throws Failure naming the problem.
void checkPresetFile(const std::string& path);

ProcessSummary processFile(const std::string& in, const std::string& out,
                           const ProcessOptions& options);

// Interleaved 16-bit audio written as a WAV file, atomically.
void writeWav16(const std::string& path, const std::vector<int16_t>& samples, int channels,
                int sampleRate);

struct LevelStats {
  double peakDbfs;   // -inf for silence
  double rmsDbfs;    // -inf for silence
  double lufs;       // integrated loudness; -inf when everything is gated
  int64_t frames;
};

// Peak, RMS and integrated loudness of an audio file.
LevelStats measureFile(const std::string& path);

}  // namespace ovrixtool

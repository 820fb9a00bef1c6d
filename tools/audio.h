#pragma once
// Audio files through the effect object: reading any format libsndfile reads
// (a file, a FIFO or standard input), converting it to 16 bits, running one
// effect object as a host does, and writing 16-bit audio in the container the
// output's name or --type chooses, to a file, a FIFO, a device or standard
// output.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <ebur128.h>

namespace ovrixtool {

// Frames of look-ahead delay the chain adds when it processes.
inline constexpr int kLookAheadFrames = 64;
inline constexpr int kMaxBlockFrames = 1 << 20;

struct ProcessOptions {
  std::optional<std::string> presetPath;
  std::optional<std::pair<int, int>> select;
  std::optional<int> mediaType;
  std::optional<unsigned int> tag;
  std::vector<std::pair<uint32_t, double>> sets;  // in command-line order
  std::optional<std::string> type;                 // output container; else from the name
  int blockFrames = 1024;
  bool bypass = false;
  bool hostTiming = false;  // keep the chain's delay and its length, as a host hears it
  bool dither = true;       // TPDF dither where the input has more than 16 bits
  bool quiet = false;       // no progress bar, no levels for a summary
  bool progress = true;     // a bar for a long file on a terminal
  bool printSettings = false;  // the selection and every value in force, before processing
  bool dryRun = false;         // print the settings, process nothing
  bool namedReport = false;    // the settings start with "IN -> OUT:" (one of several files)
  bool stereoChain = false;    // mono input through the stereo chain as L = R
};

// Peak and integrated loudness of 16-bit audio, fed block by block.
class LevelMeter {
 public:
  LevelMeter(int channels, int sampleRate);
  ~LevelMeter();
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  void add(const int16_t* frames, int64_t count);
  double peakDbfs() const;  // -inf for silence
  double rmsDbfs() const;   // -inf for silence
  double lufs() const;      // -inf when everything is gated
  int64_t fullScale() const { return fullScale_; }  // samples at 16-bit full scale

 private:
  ebur128_state* state_ = nullptr;
  int channels_;
  int32_t peak_ = 0;
  double sumSquares_ = 0.0;
  int64_t samples_ = 0;
  int64_t fullScale_ = 0;
};

struct ProcessSummary {
  int64_t frames = 0;  // written
  int channels = 0;
  int sampleRate = 0;
  double inPeakDbfs = 0, outPeakDbfs = 0;
  double inLufs = 0, outLufs = 0;
  int64_t inputClipped = 0;    // input samples beyond full scale
  int64_t outputFullScale = 0; // output samples at full scale (levels only when not quiet)
  double seconds = 0;          // time taken
  std::vector<std::string> notes;
  bool dryRun = false;  // settings printed, nothing processed or written
};

// Checks that a preset file loads; throws Failure naming the problem.
void checkPresetFile(const std::string& path);

// "-" is standard input or standard output. Throws Failure on bad input;
// the output is then left as it was.

// Throws Failure when an option that needs a preset file comes without one.
void requirePresetFor(const ProcessOptions& options);

ProcessSummary processFile(const std::string& in, const std::string& out,
                           const ProcessOptions& options);

// The containers this build can write, as their names for --type.
std::string writableTypes();
// Throws Failure naming the writable types when `type` is not one of them.
void checkType(const std::string& type);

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

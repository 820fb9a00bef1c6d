#include "audio.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <ebur128.h>
#include <sndfile.h>

#include "OvrixAudio.h"
#include "VelqorFX_OvrixAudio.h"
#include "common.h"
#include "presetio.h"
#include "selection.h"

namespace ovrixtool {

// ---- atomic output ------------------------------------------------------------

namespace {

// The temporary file of the live output, for the signal handler.
char g_tempPath[PATH_MAX + 1];

void removeTempAndDie(int sig) {
  if (g_tempPath[0]) unlink(g_tempPath);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void installCleanupHandlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, removeTempAndDie);
}

AtomicOutput::AtomicOutput(const std::string& target) : target_(target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (target.empty()) throw Failure("empty output path");
  if (fs::is_directory(target, ec)) throw Failure("output " + inQuotes(target) + " is a directory");
  const fs::path p(target);
  fs::path dir = p.parent_path();
  if (dir.empty()) dir = ".";
  temp_ = (dir / ("." + p.filename().string() + ".XXXXXX")).string();
  if (temp_.size() > PATH_MAX) throw Failure("output path " + inQuotes(target) + " is too long");
  fd_ = mkstemp(temp_.data());
  if (fd_ < 0) {
    const int err = errno;
    throw Failure("cannot write to directory " + inQuotes(dir.string()) + ": " + errnoText(err));
  }
  memcpy(g_tempPath, temp_.c_str(), temp_.size() + 1);
  // Keep the mode of the file being replaced, otherwise the usual one.
  struct stat st;
  mode_t mode;
  if (stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  (void)fchmod(fd_, mode);
}

AtomicOutput::~AtomicOutput() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(temp_.c_str());
  g_tempPath[0] = '\0';
}

void AtomicOutput::write(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      throw Failure("cannot write " + inQuotes(target_) + ": " + errnoText(err));
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void AtomicOutput::commit() {
  if (fd_ >= 0) {
    if (fsync(fd_) != 0 && errno != EINVAL) {
      const int err = errno;
      throw Failure("cannot write " + inQuotes(target_) + ": " + errnoText(err));
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
      const int err = errno;
      throw Failure("cannot write " + inQuotes(target_) + ": " + errnoText(err));
    }
  }
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    throw Failure("cannot write " + inQuotes(target_) + ": " + errnoText(err));
  }
  committed_ = true;
}

// ---- sound files ----------------------------------------------------------------

namespace {

struct SndFile {
  SNDFILE* f = nullptr;
  SF_INFO info{};
  SndFile() = default;
  SndFile(const SndFile&) = delete;
  SndFile& operator=(const SndFile&) = delete;
  ~SndFile() {
    if (f) sf_close(f);
  }
};

// Opens an input, with a message that names what is wrong.
void openInput(const std::string& path, SndFile& s) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    const int err = errno;
    throw Failure("cannot open input " + inQuotes(path) + ": " + errnoText(err));
  }
  if (S_ISDIR(st.st_mode)) throw Failure("input " + inQuotes(path) + " is a directory");
  s.f = sf_open(path.c_str(), SFM_READ, &s.info);
  if (!s.f) {
    std::string why = sf_strerror(nullptr);
    while (!why.empty() && (why.back() == '.' || why.back() == '\n')) why.pop_back();
    if (access(path.c_str(), R_OK) != 0) why = errnoText(errno);
    throw Failure("cannot read input " + inQuotes(path) + ": " + why);
  }
  if (s.info.channels != 1 && s.info.channels != 2)
    throw Failure("input " + inQuotes(path) + " has " + std::to_string(s.info.channels) +
                  " channels; only mono and stereo are supported");
  if (s.info.samplerate <= 0)
    throw Failure("input " + inQuotes(path) + " has no valid sample rate");
}

// Reads up to `frames` frames as 16-bit samples. Every format is read as
// doubles scaled so that 16-bit data comes back exactly; other data is
// rounded to the nearest step, and floating-point data beyond full scale
// clips.
sf_count_t readFrames16(SndFile& s, std::vector<double>& scratch, int16_t* out, sf_count_t frames) {
  const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(s.info.channels);
  if (scratch.size() < samples) scratch.resize(samples);
  const sf_count_t n = sf_readf_double(s.f, scratch.data(), frames);
  for (sf_count_t i = 0; i < n * s.info.channels; ++i) {
    const double v = std::nearbyint(scratch[static_cast<size_t>(i)] * 32768.0);
    out[i] = static_cast<int16_t>(v >= 32767.0 ? 32767.0 : v <= -32768.0 ? -32768.0 : v != v ? 0.0 : v);
  }
  return n;
}

// A 16-bit PCM WAV writer on the descriptor of an AtomicOutput.
class WavWriter {
 public:
  WavWriter(AtomicOutput& out, int channels, int sampleRate) : out_(out) {
    info_.samplerate = sampleRate;
    info_.channels = channels;
    info_.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    f_ = sf_open_fd(out.fd(), SFM_WRITE, &info_, SF_FALSE);
    if (!f_)
      throw Failure("cannot write " + inQuotes(out.target()) + ": " + sf_strerror(nullptr));
  }
  ~WavWriter() {
    if (f_) sf_close(f_);
  }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void write(const int16_t* frames, int64_t count) {
    if (count <= 0) return;
    if (sf_writef_short(f_, frames, count) != count) {
      const int err = errno;
      throw Failure("cannot write " + inQuotes(out_.target()) + ": " +
                    (err ? errnoText(err) : std::string(sf_strerror(f_))));
    }
  }
  void finish() {
    sf_write_sync(f_);
    const int rc = sf_close(f_);
    f_ = nullptr;
    if (rc != 0) throw Failure("cannot write " + inQuotes(out_.target()) + ": " + sf_error_number(rc));
    out_.commit();
  }

 private:
  AtomicOutput& out_;
  SF_INFO info_{};
  SNDFILE* f_ = nullptr;
};

// A bar on stderr, only on a terminal and only for long files.
class ProgressBar {
 public:
  ProgressBar(int64_t total, int sampleRate, bool allowed)
      : total_(total),
        enabled_(allowed && total > 0 && isatty(STDERR_FILENO) &&
                 total > static_cast<int64_t>(sampleRate) * 60) {}
  ~ProgressBar() {
    if (enabled_ && shown_ >= 0) fputs("\r\033[K", stderr);
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(int64_t done) {
    if (!enabled_) return;
    const int pct = static_cast<int>(std::min<int64_t>(100, done * 100 / total_));
    if (pct == shown_) return;
    shown_ = pct;
    constexpr int kWidth = 40;
    const int filled = pct * kWidth / 100;
    fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
            kWidth - filled, "", pct);
    fflush(stderr);
  }

 private:
  int64_t total_;
  bool enabled_;
  int shown_ = -1;
};

void requirePresetFor(const ProcessOptions& o) {
  if (o.presetPath) return;
  if (o.select) throw Failure("--select needs --preset");
  if (o.mediaType) throw Failure("--media-type needs --preset");
  if (o.tag) throw Failure("--tag needs --preset");
}

// A mono block through the stereo chain as L = R; the left channel comes back.
void processMonoAsStereo(VelqorFX_OvrixAudioCoretexA9& fx, const int16_t* in, int16_t* out, int count,
                         std::vector<int16_t>& pairs) {
  int16_t* pin = pairs.data();
  int16_t* pout = pairs.data() + 2 * count;
  for (int i = 0; i < count; ++i) pin[2 * i] = pin[2 * i + 1] = in[i];
  fx.ProcessStereo(pin, pout, 2 * count);
  for (int i = 0; i < count; ++i) out[i] = pout[2 * i];
}

}  // namespace

void checkPresetFile(const std::string& path) {
  COvrixAudioPresetSet scratch;
  loadPresetFile(path, scratch);
}

ProcessSummary processFile(const std::string& in, const std::string& out,
                           const ProcessOptions& o) {
  requirePresetFor(o);
  if (o.blockFrames < 1 || o.blockFrames > kMaxBlockFrames)
    throw Failure("--block must be 1 to " + std::to_string(kMaxBlockFrames) + " frames");
  if (o.presetPath) checkPresetFile(*o.presetPath);

  SndFile src;
  openInput(in, src);
  const int channels = src.info.channels;
  const int rate = src.info.samplerate;

  // The effect object, set up as a host sets it up: presets loaded, the
  // selection and its tag in force at once, then the host's own parameter
  // writes. A mono file may run through the stereo chain as L = R.
  const bool viaStereo = channels == 1 && o.stereoChain;
  const int fxChannels = viaStereo ? 2 : channels;
  VelqorFX_OvrixAudioCoretexA9 fx;
  fx.Init(fxChannels, static_cast<double>(rate));
  if (!fx.engine) throw Failure("the engine could not be created");
  configureEffect(fx, o);
  if (o.presetPath && !o.quiet && fx.presetSet->GetPreset(-1, -1).IsEmpty()) {
    int f = 0, s = 0, m = 0;
    fx.GetActive(&f, &s, &m);
    fprintf(stderr, "ovrix: note: %s holds no preset for selection %d,%d (media type %d); "
            "'ovrix preset list %s' shows what it holds\n",
            inQuotes(*o.presetPath).c_str(), f, s, m, o.presetPath->c_str());
  }
  if (channels == 1 && !o.stereoChain && !o.bypass && !o.quiet)
    fprintf(stderr, "ovrix: note: mono input runs through the mono chain, which plays about 30 dB "
            "below the stereo chain; --stereo-chain runs it as L = R through the stereo chain\n");
  if (o.printSettings || o.dryRun) {
    const std::string report = settingsReport(o, fxChannels, rate);
    fputs(report.c_str(), out == "-" ? stderr : stdout);
    fflush(out == "-" ? stderr : stdout);
  }
  if (o.dryRun) return {0, channels, rate};

  // A bypassed engine copies its input, so there is no delay to remove.
  OvrixAudioParam bypassed{1, 0.0};
  OvrixAudio_GetParameter(fx.engine, &bypassed);
  const int64_t latency = o.compensateLatency && bypassed.value == 0.0 ? kLookAheadFrames : 0;

  AtomicOutput target(out);
  WavWriter writer(target, channels, rate);
  ProgressBar progress(src.info.frames, rate, !o.quiet);

  const size_t blockSamples = static_cast<size_t>(o.blockFrames) * static_cast<size_t>(channels);
  std::vector<int16_t> inBuf(blockSamples), outBuf(blockSamples);
  std::vector<int16_t> pairBuf(viaStereo ? blockSamples * 4 : 0);
  int64_t toDrop = latency;
  int64_t framesIn = 0;
  int64_t framesOut = 0;
  auto run = [&](int64_t frames) {
    const int count = static_cast<int>(frames * channels);
    if (viaStereo)
      processMonoAsStereo(fx, inBuf.data(), outBuf.data(), count, pairBuf);
    else if (channels == 1)
      fx.ProcessMono(inBuf.data(), outBuf.data(), count);
    else
      fx.ProcessStereo(inBuf.data(), outBuf.data(), count);
    const int64_t skip = std::min(toDrop, frames);
    toDrop -= skip;
    writer.write(outBuf.data() + skip * channels, frames - skip);
    framesOut += frames - skip;
  };

  std::vector<double> scratch;
  for (;;) {
    const sf_count_t n = readFrames16(src, scratch, inBuf.data(), o.blockFrames);
    if (n <= 0) break;
    run(n);
    framesIn += n;
    progress.update(framesIn);
  }
  if (sf_error(src.f) != SF_ERR_NO_ERROR)
    throw Failure("cannot read input " + inQuotes(in) + ": " + sf_strerror(src.f));
  // Flush the look-ahead with silence, so that every input frame comes out.
  for (int64_t left = latency; left > 0;) {
    const int64_t n = std::min<int64_t>(left, o.blockFrames);
    std::fill(inBuf.begin(), inBuf.end(), int16_t{0});
    run(n);
    left -= n;
  }
  writer.finish();
  return {framesOut, channels, rate};
}

void writeWav16(const std::string& path, const std::vector<int16_t>& samples, int channels,
                int sampleRate) {
  AtomicOutput target(path);
  WavWriter writer(target, channels, sampleRate);
  writer.write(samples.data(), static_cast<int64_t>(samples.size() / channels));
  writer.finish();
}

LevelStats measureFile(const std::string& path) {
  SndFile s;
  openInput(path, s);
  const int ch = s.info.channels;
  ebur128_state* st = ebur128_init(static_cast<unsigned>(ch), static_cast<unsigned long>(s.info.samplerate),
                                   EBUR128_MODE_I);
  if (!st) throw Failure("cannot measure " + inQuotes(path) + ": out of memory");
  struct Guard {
    ebur128_state* s;
    ~Guard() { ebur128_destroy(&s); }
  } guard{st};

  std::vector<int16_t> buf(static_cast<size_t>(4096 * ch));
  int32_t peak = 0;
  double sumSquares = 0.0;
  int64_t frames = 0;
  std::vector<double> scratch;
  for (;;) {
    const sf_count_t n = readFrames16(s, scratch, buf.data(), 4096);
    if (n <= 0) break;
    for (sf_count_t i = 0; i < n * ch; ++i) {
      const int32_t v = buf[static_cast<size_t>(i)];
      peak = std::max(peak, v < 0 ? -v : v);
      sumSquares += static_cast<double>(v) * v;
    }
    ebur128_add_frames_short(st, buf.data(), static_cast<size_t>(n));
    frames += n;
  }
  LevelStats r{};
  r.frames = frames;
  const double full = 32768.0;
  r.peakDbfs = peak > 0 ? 20.0 * std::log10(peak / full) : -INFINITY;
  const double samples = static_cast<double>(frames) * ch;
  r.rmsDbfs = sumSquares > 0.0 ? 10.0 * std::log10(sumSquares / samples / (full * full)) : -INFINITY;
  double lufs = -INFINITY;
  if (ebur128_loudness_global(st, &lufs) != EBUR128_SUCCESS) lufs = -INFINITY;
  r.lufs = lufs;
  return r;
}

}  // namespace ovrixtool

#include "audio.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>

#include <ebur128.h>
#include <sndfile.h>

#include "OvrixAudio.h"
#include "VelqorFX_OvrixAudio.h"
#include "common.h"
#include "output.h"
#include "presetio.h"
#include "selection.h"

namespace ovrixtool {

namespace {

std::string trimmed(std::string why) {
  while (!why.empty() && (why.back() == '.' || why.back() == '\n')) why.pop_back();
  return why;
}

// ---- input ----------------------------------------------------------------------

// libsndfile reads most containers from a pipe itself, but FLAC only through
// its own input functions: this one keeps what has been read in a window, so
// the decoder may look back over recent bytes; a seek forward reads ahead.
class PipeSource {
 public:
  PipeSource(int fd, const unsigned char* head, size_t size) : fd_(fd), buf_(head, head + size) {}

  static SF_VIRTUAL_IO io() {
    SF_VIRTUAL_IO v{};
    v.get_filelen = [](void*) -> sf_count_t { return SF_COUNT_MAX; };
    v.seek = [](sf_count_t offset, int whence, void* self) {
      return static_cast<PipeSource*>(self)->seek(offset, whence);
    };
    v.read = [](void* ptr, sf_count_t count, void* self) {
      return static_cast<PipeSource*>(self)->read(ptr, count);
    };
    v.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    v.tell = [](void* self) { return static_cast<PipeSource*>(self)->pos_; };
    return v;
  }
  int error() const { return error_; }

 private:
  static constexpr int64_t kKeep = 1 << 20;

  int64_t end() const { return base_ + static_cast<int64_t>(buf_.size()); }

  // Reads until the window reaches `to` or the input ends, forgetting what
  // lies well behind the read position.
  void fill(int64_t to) {
    while (!eof_ && end() < to) {
      const size_t old = buf_.size();
      const size_t want = static_cast<size_t>(std::clamp<int64_t>(to - end(), 65536, kKeep));
      buf_.resize(old + want);
      const ssize_t n = ::read(fd_, buf_.data() + old, want);
      buf_.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (n <= 0) eof_ = true;
      const int64_t keepFrom = std::min(pos_, end()) - kKeep;
      if (keepFrom - base_ > 3 * kKeep) {
        buf_.erase(buf_.begin(), buf_.begin() + (keepFrom - base_));
        base_ = keepFrom;
      }
    }
  }
  sf_count_t seek(sf_count_t offset, int whence) {
    const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? pos_ + offset : -1;
    if (to < base_) return -1;
    pos_ = to;
    return pos_;
  }
  sf_count_t read(void* ptr, sf_count_t count) {
    fill(pos_ + count);
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, end() - pos_));
    if (n > 0) memcpy(ptr, buf_.data() + (pos_ - base_), static_cast<size_t>(n));
    pos_ += n;
    return n;
  }

  int fd_;
  std::vector<unsigned char> buf_;
  int64_t base_ = 0;  // stream offset of buf_[0]
  int64_t pos_ = 0;
  bool eof_ = false;
  int error_ = 0;
};

// Hands libsndfile a stream whose first bytes were already read to tell its
// kind: a thread sends those bytes and the rest of the stream through a
// socket pair, which libsndfile treats as the pipe it is.
class Refeed {
 public:
  Refeed(int fd, const unsigned char* head, size_t size) : head_(head, head + size), from_(fd) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      throw Failure("cannot read input: " + errnoText(errno));
    readFd_ = sv[0];
    writeFd_ = sv[1];
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) {
      const int err = errno;
      close(readFd_);
      close(writeFd_);
      throw Failure("cannot read input: " + errnoText(err));
    }
    thread_ = std::thread([this] { pump(); });
  }
  ~Refeed() {
    // A reader that stops early wakes the thread from its wait for input and
    // makes its next send fail.
    const uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    shutdown(readFd_, SHUT_RDWR);
    thread_.join();
    close(readFd_);
    close(stopFd_);
  }
  Refeed(const Refeed&) = delete;
  Refeed& operator=(const Refeed&) = delete;

  int fd() const { return readFd_; }
  int error() const { return error_.load(); }

 private:
  bool send(const unsigned char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(writeFd_, p, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  void pump() {
    std::vector<unsigned char> buf(65536);
    bool ok = send(head_.data(), head_.size());
    while (ok) {
      pollfd fds[2] = {{from_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        break;
      }
      if (fds[1].revents) break;
      const ssize_t n = ::read(from_, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (n <= 0) break;
      ok = send(buf.data(), static_cast<size_t>(n));
    }
    close(writeFd_);
  }

  std::vector<unsigned char> head_;
  int from_;
  int readFd_ = -1, writeFd_ = -1, stopFd_ = -1;
  std::atomic<int> error_{0};
  std::thread thread_;
};

struct SndInput {
  std::string name;
  SNDFILE* f = nullptr;
  SF_INFO info{};
  int fd = -1;  // owned, for a FIFO or a device
  std::unique_ptr<PipeSource> pipe;
  std::unique_ptr<Refeed> refeed;
  SndInput() = default;
  SndInput(const SndInput&) = delete;
  SndInput& operator=(const SndInput&) = delete;
  ~SndInput() {
    if (f) sf_close(f);
    refeed.reset();
    if (fd >= 0) close(fd);
  }
  // The length is known: a file, not a stream.
  bool sized() const { return !pipe && !refeed; }
  int streamError() const { return pipe ? pipe->error() : refeed ? refeed->error() : 0; }
};

// Opens an input, with a message that names what is wrong.
void openInput(const std::string& path, SndInput& s) {
  const bool standard = path == "-";
  s.name = standard ? "standard input" : path;
  struct stat st;
  if (standard ? fstat(STDIN_FILENO, &st) != 0 : stat(path.c_str(), &st) != 0) {
    const int err = errno;
    throw Failure("cannot open input " + inQuotes(s.name) + ": " + errnoText(err));
  }
  if (S_ISDIR(st.st_mode)) throw Failure("input " + inQuotes(s.name) + " is a directory");
  if (!S_ISREG(st.st_mode)) {
    int fd = STDIN_FILENO;
    if (!standard) {
      fd = s.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        const int err = errno;
        throw Failure("cannot open input " + inQuotes(s.name) + ": " + errnoText(err));
      }
    }
    unsigned char head[4];
    size_t got = 0;
    while (got < sizeof head) {
      const ssize_t n = read(fd, head + got, sizeof head - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == sizeof head && memcmp(head, "fLaC", 4) == 0) {
      s.pipe = std::make_unique<PipeSource>(fd, head, got);
      SF_VIRTUAL_IO io = PipeSource::io();
      s.f = sf_open_virtual(&io, SFM_READ, &s.info, s.pipe.get());
    } else {
      s.refeed = std::make_unique<Refeed>(fd, head, got);
      s.f = sf_open_fd(s.refeed->fd(), SFM_READ, &s.info, SF_FALSE);
    }
  } else if (standard) {
    s.f = sf_open_fd(STDIN_FILENO, SFM_READ, &s.info, SF_FALSE);
  } else {
    s.f = sf_open(path.c_str(), SFM_READ, &s.info);
  }
  if (!s.f) {
    std::string why = trimmed(sf_strerror(nullptr));
    if (!standard && access(path.c_str(), R_OK) != 0) why = errnoText(errno);
    if (s.streamError()) why = errnoText(s.streamError());
    throw Failure("cannot read input " + inQuotes(s.name) + ": " + why);
  }
  if (s.info.channels != 1 && s.info.channels != 2)
    throw Failure("input " + inQuotes(s.name) + " has " + std::to_string(s.info.channels) +
                  " channels; only mono and stereo are supported");
  if (s.info.samplerate <= 0)
    throw Failure("input " + inQuotes(s.name) + " has no valid sample rate");
}

// Encodings whose every sample is a 16-bit value or fewer bits: read as
// 16-bit words they come back exactly.
bool atMost16Bits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: case SF_FORMAT_IMA_ADPCM: case SF_FORMAT_MS_ADPCM: case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM: case SF_FORMAT_G721_32: case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40: case SF_FORMAT_DWVW_12: case SF_FORMAT_DWVW_16: case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16: case SF_FORMAT_ALAC_16: case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24: case SF_FORMAT_NMS_ADPCM_32:
      return true;
    default:
      return false;
  }
}

std::string encodingName(int format) {
  SF_FORMAT_INFO fi{};
  fi.format = format & SF_FORMAT_SUBMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) return fi.name;
  return "wide";
}

// Input samples as 16-bit words. Data of more than 16 bits gets TPDF dither
// (two uniform draws of one step each) before rounding, unless switched off;
// samples beyond full scale clip and are counted.
class Converter {
 public:
  Converter(const SndInput& s, bool dither) : wide_(!atMost16Bits(s.info.format)), dither_(dither) {}

  bool wide() const { return wide_; }
  int64_t clipped() const { return clipped_; }

  sf_count_t read(SndInput& s, int16_t* out, sf_count_t frames) {
    if (!wide_) return sf_readf_short(s.f, out, frames);
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(s.info.channels);
    if (scratch_.size() < samples) scratch_.resize(samples);
    const sf_count_t n = sf_readf_double(s.f, scratch_.data(), frames);
    for (size_t i = 0; i < static_cast<size_t>(n) * static_cast<size_t>(s.info.channels); ++i) {
      double x = scratch_[i];
      if (!(x >= -1.0 && x <= 1.0)) {
        ++clipped_;
        x = x > 1.0 ? 1.0 : x < -1.0 ? -1.0 : 0.0;  // NaN counts as a clip to silence
      }
      double v = x * 32768.0;
      if (dither_) v += uniform() + uniform() - 1.0;
      v = std::nearbyint(v);
      out[i] = static_cast<int16_t>(v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v);
    }
    return n;
  }

 private:
  // A fixed sequence, so a file gives the same output on every run.
  double uniform() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<double>(state_ >> 11) * 0x1.0p-53;
  }

  bool wide_;
  bool dither_;
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
  int64_t clipped_ = 0;
  std::vector<double> scratch_;
};

// ---- containers -----------------------------------------------------------------

struct Container {
  const char* name;
  int format;
};

// What --type and the output's extension name; the first name of a format is its own.
constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},      {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},      {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},       {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},     {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
    {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},      {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
};

bool writable(int format) {
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = 48000;
  info.format = format;
  return sf_format_check(&info) != 0;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const Container* findContainer(const std::string& name) {
  const std::string n = lower(name);
  for (const Container& c : kContainers)
    if (n == c.name && writable(c.format)) return &c;
  return nullptr;
}

// The container for an output: --type, else the name's extension, else WAV.
int outputFormat(const std::string& out, const std::optional<std::string>& type) {
  if (type) {
    checkType(*type);
    return findContainer(*type)->format;
  }
  struct stat st;
  if (out != "-" && stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw Failure("output " + inQuotes(out) + " is a directory");
  const size_t slash = out.find_last_of('/');
  const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (out == "-" || dot == std::string::npos || dot == 0) return kContainers[0].format;
  const std::string ext = base.substr(dot + 1);
  if (const Container* c = findContainer(ext)) return c->format;
  throw Failure("cannot write " + inQuotes(out) + ": '." + ext +
                "' is not a container ovrix writes (" + writableTypes() + "; --type chooses one)");
}

std::string containerName(int format) {
  for (const Container& c : kContainers)
    if (c.format == format) return c.name;
  return "?";
}

// ---- output ---------------------------------------------------------------------

void putLe(unsigned char* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// An output that cannot seek, as libsndfile's virtual I/O: bytes go out in
// order, and a write over bytes already sent is dropped. The FLAC encoder
// goes back at the end to fill in its stream header's lengths and checksum;
// on a pipe libsndfile lets that seek pass and the header's fields land
// after the last frame, which decoders then take for a broken frame. The
// header sent first says "unknown" there, as a stream's should.
class StreamSink {
 public:
  explicit StreamSink(OutputFile& out) : out_(out) {}

  SF_VIRTUAL_IO io() {
    SF_VIRTUAL_IO v{};
    v.get_filelen = [](void* self) { return static_cast<StreamSink*>(self)->sent_; };
    v.seek = [](sf_count_t offset, int whence, void* self) {
      auto* s = static_cast<StreamSink*>(self);
      const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s->at_ + offset : s->sent_ + offset;
      if (to < 0 || to > s->sent_) return sf_count_t{-1};
      return s->at_ = to;
    };
    v.read = [](void*, sf_count_t, void*) { return sf_count_t{0}; };
    v.write = [](const void* data, sf_count_t count, void* self) {
      auto* s = static_cast<StreamSink*>(self);
      try {
        return s->write(static_cast<const unsigned char*>(data), count);
      } catch (...) {  // no exception may cross libsndfile
        s->failure_ = std::current_exception();
        return sf_count_t{0};
      }
    };
    v.tell = [](void* self) { return static_cast<StreamSink*>(self)->at_; };
    return v;
  }
  // The failure of a write to the output, thrown again.
  void rethrow() {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  sf_count_t write(const unsigned char* data, sf_count_t count) {
    const sf_count_t old = std::min(count, sent_ - at_);  // already sent: dropped
    out_.write(data + old, static_cast<size_t>(count - old));
    at_ += count;
    sent_ = std::max(sent_, at_);
    return count;
  }

  OutputFile& out_;
  sf_count_t at_ = 0, sent_ = 0;
  std::exception_ptr failure_;
};

// 16-bit audio in a container on an output. libsndfile writes every
// container it can; WAV to a stream, which libsndfile refuses because it
// would seek back to its header, gets a header whose lengths say "unknown"
// (all ones), as streaming tools write it, and the lengths are set at the
// end where the stream turns out to be a file after all.
class AudioWriter {
 public:
  AudioWriter(OutputFile& out, int format, int channels, int sampleRate)
      : out_(out), channels_(channels) {
    if (out.stream() && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
      headerAt_ = lseek(out.fd(), 0, SEEK_CUR);
      unsigned char h[44];
      memcpy(h, "RIFF\xff\xff\xff\xffWAVEfmt ", 16);
      putLe(h + 16, 16, 4);
      putLe(h + 20, 1, 2);
      putLe(h + 22, static_cast<uint32_t>(channels), 2);
      putLe(h + 24, static_cast<uint32_t>(sampleRate), 4);
      putLe(h + 28, static_cast<uint32_t>(sampleRate * channels * 2), 4);
      putLe(h + 32, static_cast<uint32_t>(channels * 2), 2);
      putLe(h + 34, 16, 2);
      memcpy(h + 36, "data\xff\xff\xff\xff", 8);
      out_.write(h, sizeof h);
      return;
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    if (out.stream() && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC &&
        lseek(out.fd(), 0, SEEK_CUR) < 0) {
      sink_ = std::make_unique<StreamSink>(out);
      SF_VIRTUAL_IO io = sink_->io();
      f_ = sf_open_virtual(&io, SFM_WRITE, &info, sink_.get());
    } else {
      f_ = sf_open_fd(out.fd(), SFM_WRITE, &info, SF_FALSE);
    }
    if (!f_) {
      if (out.stream())
        throw Failure("cannot write " + inQuotes(out.name()) + ": " + containerName(format) +
                      " cannot be written to a pipe or device (wav, flac, ogg, opus, au and mp3 can)");
      throw Failure("cannot write " + inQuotes(out.name()) + ": " + trimmed(sf_strerror(nullptr)));
    }
  }
  ~AudioWriter() {
    if (f_) sf_close(f_);
  }
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  void write(const int16_t* frames, int64_t count) {
    if (count <= 0) return;
    if (!f_) {
      const size_t samples = static_cast<size_t>(count) * static_cast<size_t>(channels_);
      bytes_.resize(samples * 2);
      for (size_t i = 0; i < samples; ++i) putLe(&bytes_[2 * i], static_cast<uint16_t>(frames[i]), 2);
      out_.write(bytes_.data(), bytes_.size());
      dataBytes_ += static_cast<int64_t>(bytes_.size());
      return;
    }
    errno = 0;
    if (sf_writef_short(f_, frames, count) != count) {
      const int err = errno;
      if (sink_) sink_->rethrow();
      throw Failure("cannot write " + inQuotes(out_.name()) + ": " +
                    (err ? errnoText(err) : trimmed(sf_strerror(f_))));
    }
  }

  void finish() {
    if (f_) {
      sf_write_sync(f_);
      errno = 0;
      const int rc = sf_close(f_);
      f_ = nullptr;
      if (sink_) sink_->rethrow();
      if (rc != 0)
        throw Failure("cannot write " + inQuotes(out_.name()) + ": " +
                      (errno ? errnoText(errno) : sf_error_number(rc)));
    } else {
      patchLengths();
    }
    out_.commit();
  }

 private:
  void patchLengths() {
    struct stat st;
    if (headerAt_ < 0 || fstat(out_.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (fcntl(out_.fd(), F_GETFL) & O_APPEND) return;
    if (dataBytes_ > 0xFFFFFFFFll - 36) return;
    unsigned char v[4];
    putLe(v, static_cast<uint32_t>(dataBytes_ + 36), 4);
    if (pwrite(out_.fd(), v, 4, headerAt_ + 4) != 4) return;
    putLe(v, static_cast<uint32_t>(dataBytes_), 4);
    (void)pwrite(out_.fd(), v, 4, headerAt_ + 40);
  }

  OutputFile& out_;
  int channels_;
  std::unique_ptr<StreamSink> sink_;
  SNDFILE* f_ = nullptr;
  off_t headerAt_ = -1;
  int64_t dataBytes_ = 0;
  std::vector<unsigned char> bytes_;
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

// Frames a file is read and written in at a time, at least one block.
constexpr int64_t kFileChunkFrames = 1 << 16;

// A mono block through the stereo chain as L = R; the left channel comes back.
void processMonoAsStereo(VelqorFX_OvrixAudioCoretexA9& fx, const int16_t* in, int16_t* out, int count,
                         std::vector<int16_t>& pairs) {
  int16_t* pin = pairs.data();
  int16_t* pout = pairs.data() + 2 * count;
  for (int i = 0; i < count; ++i) pin[2 * i] = pin[2 * i + 1] = in[i];
  fx.ProcessStereo(pin, pout, 2 * count);
  for (int i = 0; i < count; ++i) out[i] = pout[2 * i];
}

double toDbfs(int32_t peak) { return peak > 0 ? 20.0 * std::log10(peak / 32768.0) : -INFINITY; }

}  // namespace

void requirePresetFor(const ProcessOptions& o) {
  if (o.presetPath) return;
  if (o.select) throw Failure("--select needs --preset");
  if (o.mediaType) throw Failure("--media-type needs --preset");
  if (o.tag) throw Failure("--tag needs --preset");
}

// ---- levels ---------------------------------------------------------------------

LevelMeter::LevelMeter(int channels, int sampleRate) : channels_(channels) {
  state_ = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                        EBUR128_MODE_I);
  if (!state_) throw Failure("cannot measure loudness: out of memory");
}

LevelMeter::~LevelMeter() { ebur128_destroy(&state_); }

void LevelMeter::add(const int16_t* frames, int64_t count) {
  if (count <= 0) return;
  const size_t n = static_cast<size_t>(count) * static_cast<size_t>(channels_);
  for (size_t i = 0; i < n; ++i) {
    const int32_t v = frames[i];
    const int32_t m = v < 0 ? -v : v;
    peak_ = std::max(peak_, m);
    fullScale_ += m >= 32767 ? 1 : 0;
    sumSquares_ += static_cast<double>(v) * v;
  }
  samples_ += static_cast<int64_t>(n);
  ebur128_add_frames_short(state_, frames, static_cast<size_t>(count));
}

double LevelMeter::peakDbfs() const { return toDbfs(peak_); }

double LevelMeter::rmsDbfs() const {
  return sumSquares_ > 0.0
             ? 10.0 * std::log10(sumSquares_ / static_cast<double>(samples_) / (32768.0 * 32768.0))
             : -INFINITY;
}

double LevelMeter::lufs() const {
  double l = -INFINITY;
  if (ebur128_loudness_global(state_, &l) != EBUR128_SUCCESS) l = -INFINITY;
  return l;
}

// ---- processing -----------------------------------------------------------------

std::string writableTypes() {
  std::string list;
  for (const Container& c : kContainers) {
    if (!writable(c.format) || containerName(c.format) != c.name) continue;
    if (!list.empty()) list += ", ";
    list += c.name;
  }
  return list;
}

void checkType(const std::string& type) {
  if (!findContainer(type))
    throw Failure("unknown output type " + inQuotes(type) + " (ovrix writes " + writableTypes() + ")");
}

void checkPresetFile(const std::string& path) {
  COvrixAudioPresetSet scratch;
  loadPresetFile(path, scratch);
}

ProcessSummary processFile(const std::string& in, const std::string& out,
                           const ProcessOptions& o) {
  const auto start = std::chrono::steady_clock::now();
  requirePresetFor(o);
  if (o.blockFrames < 1 || o.blockFrames > kMaxBlockFrames)
    throw Failure("--block must be 1 to " + std::to_string(kMaxBlockFrames) + " frames");
  if (o.presetPath) checkPresetFile(*o.presetPath);
  const int format = outputFormat(out, o.type);

  SndInput src;
  openInput(in, src);
  const int channels = src.info.channels;
  const int rate = src.info.samplerate;
  ProcessSummary summary;
  summary.channels = channels;
  summary.sampleRate = rate;

  // The effect object, set up as a host sets it up: presets loaded, the
  // selection and its tag in force at once, then the host's own parameter
  // writes. A mono file may run through the stereo chain as L = R.
  const bool viaStereo = channels == 1 && o.stereoChain;
  const int fxChannels = viaStereo ? 2 : channels;
  VelqorFX_OvrixAudioCoretexA9 fx;
  startEffect(fx, fxChannels, static_cast<double>(rate), o);
  if (o.presetPath && fx.presetSet->GetPreset(-1, -1).IsEmpty()) {
    int f = 0, s = 0, m = 0;
    fx.GetActive(&f, &s, &m);
    summary.notes.push_back(inQuotes(*o.presetPath) + " holds no preset for selection " +
                            std::to_string(f) + "," + std::to_string(s) + " (media type " +
                            std::to_string(m) + "); 'ovrix preset list " + *o.presetPath +
                            "' shows what it holds");
  }
  if (channels == 1 && !o.stereoChain && !o.bypass)
    summary.notes.push_back("mono input runs through the mono chain, which plays about 30 dB "
                            "below the stereo chain; --stereo-chain runs it as L = R through the stereo chain");
  if (o.printSettings || o.dryRun) {
    const std::string report = (o.namedReport ? in + " -> " + out + ":\n" : "") +
                               settingsReport(o, fxChannels, rate);
    fputs(report.c_str(), out == "-" ? stderr : stdout);
    fflush(out == "-" ? stderr : stdout);
  }
  if (o.dryRun) {
    summary.dryRun = true;
    return summary;
  }

  Converter convert(src, o.dither);
  if (convert.wide())
    summary.notes.push_back(encodingName(src.info.format) + " input converted to 16 bits " +
                            (o.dither ? "with TPDF dither" : "by rounding (no dither)"));

  // A bypassed engine copies its input, so there is no delay to remove.
  OvrixAudioParam bypassed{1, 0.0};
  OvrixAudio_GetParameter(fx.engine, &bypassed);
  const int64_t latency = !o.hostTiming && bypassed.value == 0.0 ? kLookAheadFrames : 0;

  OutputFile target(out);
  AudioWriter writer(target, format, channels, rate);
  ProgressBar progress(src.sized() ? src.info.frames : 0, rate, o.progress && !o.quiet);
  // Levels only for the summary, which a quiet run does not print.
  std::optional<LevelMeter> inLevel, outLevel;
  if (!o.quiet) {
    inLevel.emplace(channels, rate);
    outLevel.emplace(channels, rate);
  }

  // A file is read and written a chunk of whole blocks at a time, which takes
  // far fewer and larger system calls; a stream goes block by block, so that
  // each block's output follows its input at once. The effect sees the same
  // calls either way.
  const int64_t chunkFrames =
      src.sized() ? std::max<int64_t>(1, kFileChunkFrames / o.blockFrames) * o.blockFrames
                  : o.blockFrames;
  const size_t blockSamples = static_cast<size_t>(o.blockFrames) * static_cast<size_t>(channels);
  const size_t chunkSamples = static_cast<size_t>(chunkFrames) * static_cast<size_t>(channels);
  // left as they come: every sample is read or set before it is used
  const std::unique_ptr<int16_t[]> inBuf = std::make_unique_for_overwrite<int16_t[]>(chunkSamples);
  const std::unique_ptr<int16_t[]> outBuf = std::make_unique_for_overwrite<int16_t[]>(chunkSamples);
  std::vector<int16_t> pairBuf(viaStereo ? blockSamples * 4 : 0);
  int64_t toDrop = latency;
  int64_t framesIn = 0;
  auto run = [&](int64_t frames) {
    for (int64_t at = 0; at < frames; at += o.blockFrames) {
      const int count = static_cast<int>(std::min<int64_t>(o.blockFrames, frames - at) * channels);
      int16_t* from = inBuf.get() + at * channels;
      int16_t* to = outBuf.get() + at * channels;
      if (viaStereo)
        processMonoAsStereo(fx, from, to, count, pairBuf);
      else if (channels == 1)
        fx.ProcessMono(from, to, count);
      else
        fx.ProcessStereo(from, to, count);
    }
    const int64_t skip = std::min(toDrop, frames);
    toDrop -= skip;
    writer.write(outBuf.get() + skip * channels, frames - skip);
    if (outLevel) outLevel->add(outBuf.get() + skip * channels, frames - skip);
    summary.frames += frames - skip;
  };

  for (;;) {
    const sf_count_t n = convert.read(src, inBuf.get(), chunkFrames);
    if (n <= 0) break;
    if (inLevel) inLevel->add(inBuf.get(), n);
    run(n);
    framesIn += n;
    progress.update(framesIn);
  }
  if (sf_error(src.f) != SF_ERR_NO_ERROR || src.streamError())
    throw Failure("cannot read input " + inQuotes(src.name) + ": " +
                  (src.streamError() ? errnoText(src.streamError()) : trimmed(sf_strerror(src.f))));
  // Flush the look-ahead with silence, so that every input frame comes out.
  if (framesIn > 0 && latency > 0) {
    std::fill_n(inBuf.get(), blockSamples, int16_t{0});
    for (int64_t left = latency; left > 0;) {
      const int64_t n = std::min<int64_t>(left, o.blockFrames);
      run(n);
      left -= n;
    }
  }
  writer.finish();

  if (inLevel && outLevel) {
    summary.inPeakDbfs = inLevel->peakDbfs();
    summary.outPeakDbfs = outLevel->peakDbfs();
    summary.inLufs = inLevel->lufs();
    summary.outLufs = outLevel->lufs();
    summary.outputFullScale = outLevel->fullScale();
  }
  summary.inputClipped = convert.clipped();
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return summary;
}

void writeWav16(const std::string& path, const std::vector<int16_t>& samples, int channels,
                int sampleRate) {
  OutputFile target(path);
  AudioWriter writer(target, kContainers[0].format, channels, sampleRate);
  writer.write(samples.data(), static_cast<int64_t>(samples.size() / channels));
  writer.finish();
}

LevelStats measureFile(const std::string& path) {
  SndInput s;
  openInput(path, s);
  Converter convert(s, false);
  LevelMeter meter(s.info.channels, s.info.samplerate);
  std::vector<int16_t> buf(static_cast<size_t>(4096 * s.info.channels));
  int64_t frames = 0;
  for (;;) {
    const sf_count_t n = convert.read(s, buf.data(), 4096);
    if (n <= 0) break;
    meter.add(buf.data(), n);
    frames += n;
  }
  return {meter.peakDbfs(), meter.rmsDbfs(), meter.lufs(), frames};
}

}  // namespace ovrixtool

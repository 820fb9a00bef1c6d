// `ovrix process` and the preset writers as users of sox and ffmpeg expect
// them: outputs that are links, FIFOs, devices or standard output, no file
// left by a killed run, '-' for the standard streams, the container from the
// name, honest conversion to 16 bits, checked settings, aligned output,
// messages, the summary line and several files at once.

#include <signal.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "tool_fixture.h"

namespace {

using namespace ovrixtest;

struct StatId {
  dev_t dev;
  ino_t ino;
  mode_t mode;
  dev_t rdev;
  bool operator==(const StatId&) const = default;
};

StatId statOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return {st.st_dev, st.st_ino, st.st_mode, st.st_rdev};
}

// The reading end of a FIFO, open before the writer comes, so the writer
// never waits; what it sends must fit the pipe's buffer (64 kB on Linux).
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd_, 0);
  }
  ~FifoReader() { close(fd_); }
  // Everything the writer sent before it closed its end.
  std::string bytes() {
    std::string all;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
  }

 private:
  int fd_ = -1;
};

void writeBytes(const std::string& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class Process : public OvrixTool {
 protected:
  void SetUp() override {
    in_ = testSignal(2, 48000, 6000);
    writeAudio(path("in.wav"), in_, 2, 48000);
  }
  // A character device for the tool to write to (1,3 discards, 1,7 is always
  // full). As root, a node of our own in the test's directory, so that a
  // fault cannot replace the system's; others cannot replace anything in
  // /dev and get the system's device.
  std::string device(const std::string& name, unsigned minor) {
    if (geteuid() == 0 && mknod(path(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0)
      return path(name);
    return "/dev/" + name;
  }
  std::vector<int16_t> samplesOf(const std::string& bytes) {
    writeBytes(path("copy.wav"), bytes);
    return readAudio(path("copy.wav")).samples;
  }
  std::vector<int16_t> in_;
};

// ---- outputs that are not regular files ----------------------------------------

TEST_F(Process, SymbolicLinksAreFollowedAndKept) {
  ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
  writeBytes(path("real/old.wav"), "old");
  writeBytes(path("preset.json"), run({"preset", "export", kDefaultPreset}).out);
  struct Case {
    const char* what;
    std::vector<std::string> args;  // OUT stands for the link
    std::string target;
  };
  const std::vector<Case> cases = {
      {"process", {"process", path("in.wav"), "OUT", "--bypass", "-q"}, "real/old.wav"},
      {"process, a dangling link", {"process", path("in.wav"), "OUT", "--bypass", "-q"}, "real/new.wav"},
      {"preset import", {"preset", "import", path("preset.json"), "-o", "OUT"}, "real/old.wav"},
      {"preset export", {"preset", "export", kDefaultPreset, "-o", "OUT"}, "real/old.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(path("link").c_str());
    ASSERT_EQ(symlink(c.target.c_str(), path("link").c_str()), 0);  // relative to the link
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "OUT") a = path("link");
    EXPECT_OK(run(args));
    EXPECT_TRUE(S_ISLNK(statOf(path("link")).mode));
    EXPECT_NE(slurp(path(c.target)), "old");
    EXPECT_EQ(slurp(path(c.target)), slurp(path("link")));
  }
  EXPECT_EQ(readAudio(path("real/new.wav")).samples, in_);
}

TEST_F(Process, FifosAndDevicesAreWrittenStraight) {
  {
    FifoReader player(path("fifo"));
    EXPECT_OK(run({"process", path("in.wav"), path("fifo"), "--bypass", "-q"}));
    EXPECT_EQ(samplesOf(player.bytes()), in_);
    EXPECT_TRUE(S_ISFIFO(statOf(path("fifo")).mode));
  }
  {
    unlink(path("fifo").c_str());
    FifoReader reader(path("fifo"));
    EXPECT_OK(run({"preset", "import", OVRIX_DEFAULT_PRESET_JSON, "-o", path("fifo")}));
    EXPECT_EQ(reader.bytes(), slurp(kDefaultPreset));
  }
  // A descriptor's name (as /dev/stdout leads to) is opened, not replaced; here
  // standard output is a file.
  const RunResult viaName = run({"process", path("in.wav"), "/dev/fd/1", "--bypass", "-q"});
  EXPECT_OK(viaName);
  EXPECT_EQ(samplesOf(viaName.out), in_);
  // Written, never replaced: the device is the same node afterwards.
  const std::string null = device("null", 3);
  const StatId before = statOf(null);
  EXPECT_OK(run({"process", path("in.wav"), null, "-q"}));
  EXPECT_OK(run({"preset", "export", kDefaultPreset, "-o", null}));
  EXPECT_EQ(statOf(null), before);
  EXPECT_TRUE(S_ISCHR(statOf(null).mode));
  for (const std::string& name : listing()) EXPECT_NE(name[0], '.') << name;
}

TEST_F(Process, AFullDiskFailsAndKeepsTheOldFile) {
  // A device that is always full.
  const std::string full = device("full", 7);
  if (exists(full)) {
    const StatId before = statOf(full);
    const RunResult r = run({"process", path("in.wav"), full, "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ovrix: cannot write '" + full + "': No space left on device\n");
    EXPECT_EQ(statOf(full), before);
  }
  // A small file system, where only root can mount one.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  ASSERT_EQ(mkdir(path("small").c_str(), 0755), 0);
  if (mount("tmpfs", path("small").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount(at.c_str()); }
  } unmount{path("small")};
  writeBytes(path("small/out.wav"), "old content");
  writeAudio(path("long.wav"), testSignal(2, 48000, 48000), 2, 48000);  // 192 kB
  const RunResult r = run({"process", path("long.wav"), path("small/out.wav"), "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(path("small/out.wav")), "old content");
  DIR* d = opendir(path("small").c_str());
  int entries = 0;
  while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(entries, 1);
}

// ---- a killed run --------------------------------------------------------------

TEST_F(Process, AKilledRunLeavesNoFileBehind) {
  // The input comes through a FIFO, so the run waits in the middle of its output.
  ASSERT_EQ(mkfifo(path("slow.wav").c_str(), 0600), 0);
  writeBytes(path("out.wav"), "old content");
  const std::set<std::string> before = listing();
  const pid_t pid = spawn({"process", path("slow.wav"), path("out.wav"), "-q"});
  const std::string wav = slurp(path("in.wav"));
  const int fd = open(path("slow.wav").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, wav.data(), wav.size() / 2), static_cast<ssize_t>(wav.size() / 2));
  // Wait until the output is open: a descriptor of the run's leads into this directory.
  bool writing = false;
  for (int i = 0; i < 500 && !writing; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
      char target[4096];
      const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string t(target, static_cast<size_t>(n));
      writing = writing || (t.rfind(dir_.str() + "/", 0) == 0 && t.find("slow.wav") == std::string::npos);
    }
    if (d) closedir(d);
  }
  ASSERT_TRUE(writing);
  kill(pid, SIGKILL);
  EXPECT_EQ(finish(pid).status, 128 + SIGKILL);
  close(fd);
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(slurp(path("out.wav")), "old content");
}

// ---- standard input and output ---------------------------------------------------

TEST_F(Process, StandardStreamsTakeAndGiveAudio) {
  writeAudio(path("in.flac"), in_, 2, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  // From a file and from a pipe, WAV and FLAC.
  EXPECT_OK(run({"process", "-", path("a.wav"), "--bypass", "-q"}, path("in.wav")));
  EXPECT_EQ(readAudio(path("a.wav")).samples, in_);
  for (const char* file : {"in.wav", "in.flac"}) {
    SCOPED_TRACE(file);
    unlink(path("b.wav").c_str());
    EXPECT_EQ(shell("cat " + std::string(file) + " | " + kTool + " process - b.wav --bypass -q"), 0);
    EXPECT_EQ(readAudio(path("b.wav")).samples, in_);
  }
  // Standard output redirected to a file gets a WAV with its lengths set.
  const RunResult r = run({"process", path("in.wav"), "-", "--bypass", "-q"});
  EXPECT_OK(r);
  EXPECT_TRUE(r.out == slurp(path("in.wav"))) << "the same bytes as the input";
  EXPECT_EQ(samplesOf(r.out), in_);
  EXPECT_FALSE(exists(path("-")));
}

TEST_F(Process, WavStreamedToAPipeReadsInSoxAndFfmpeg) {
  const std::string tool = kTool + " process in.wav - --bypass -q";
  std::string raw(reinterpret_cast<const char*>(in_.data()), in_.size() * 2);
  struct Reader {
    const char* name;
    std::string command;
  };
  const std::vector<Reader> readers = {
      {"sox", "sox -V1 -t wav - -t raw -e signed -b 16 out.raw"},
      {"ffmpeg", "ffmpeg -v error -f wav -i - -f s16le -y out.raw"},
      {"ovrix", kTool + " process - out.wav --bypass -q --host-timing"},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    unlink(path("out.raw").c_str());
    unlink(path("out.wav").c_str());
    if (r.name != std::string("ovrix") && shell(std::string("command -v ") + r.name + " >/dev/null") != 0)
      continue;
    shell(tool + " | " + r.command + " 2>/dev/null");
    if (exists(path("out.wav")))
      EXPECT_EQ(readAudio(path("out.wav")).samples, in_);
    else
      EXPECT_EQ(slurp(path("out.raw")), raw);
  }
  // Other containers to a pipe: what libsndfile streams, and one line for what it cannot.
  EXPECT_EQ(shell(kTool + " process in.wav - --bypass -q --type flac | " + kTool +
                  " process - back.wav --bypass -q"),
            0);
  EXPECT_EQ(readAudio(path("back.wav")).samples, in_);
  // A FLAC stream is the file's frames behind a header that leaves the lengths
  // open: nothing after the last frame.
  EXPECT_EQ(shell(kTool + " process in.wav - --bypass -q --type flac | cat > piped.flac"), 0);
  EXPECT_OK(run({"process", path("in.wav"), path("file.flac"), "--bypass", "-q"}));
  const std::string piped = slurp(path("piped.flac")), file = slurp(path("file.flac"));
  EXPECT_EQ(piped.size(), file.size());
  EXPECT_TRUE(piped.substr(piped.size() / 2) == file.substr(file.size() / 2)) << "the same frames";
  EXPECT_EQ(shell(kTool + " process in.wav - --bypass -q --type aiff 2>err.txt | cat >/dev/null; "
                          "grep -q 'aiff cannot be written to a pipe' err.txt"),
            0);
}

// ---- containers ------------------------------------------------------------------

TEST_F(Process, TheContainerFollowsTheNameOrType) {
  struct Case {
    const char* out;
    std::vector<std::string> extra;
    int format;  // major type and encoding
    bool lossless;
  };
  const std::vector<Case> cases = {
      {"o.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
      {"o.FLAC", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
      {"o.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
      {"o.w64", {}, SF_FORMAT_W64 | SF_FORMAT_PCM_16, true},
      {"o.caf", {}, SF_FORMAT_CAF | SF_FORMAT_PCM_16, true},
      {"o.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
      {"o.opus", {}, SF_FORMAT_OGG | SF_FORMAT_OPUS, false},
      {"o.wav", {"--type", "flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
      {"noextension", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {"process", path("in.wav"), path(c.out), "--bypass", "-q"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_OK(run(args));
    const Audio a = readAudio(path(c.out));
    EXPECT_EQ(a.format, c.format);
    if (c.lossless) {
      EXPECT_EQ(a.samples, in_);
    }
    unlink(path(c.out).c_str());
  }
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"o.xyz"}, {"o.wav", "--type", "xyz"}}) {
    std::vector<std::string> args = {"process", path("in.wav"), path(bad[0]), "--bypass"};
    args.insert(args.end(), bad.begin() + 1, bad.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("wav, flac"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(exists(path(bad[0])));
  }
}

// ---- conversion to 16 bits -------------------------------------------------------

TEST_F(Process, WideInputIsDitheredAndOversAreCounted) {
  // A -105 dBFS sine in 24 bits is a fifth of a 16-bit step.
  const int frames = 48000;
  std::vector<int32_t> quiet(frames);
  std::vector<double> sine(frames);
  for (int i = 0; i < frames; ++i) {
    sine[i] = std::sin(2 * M_PI * 1000 * i / 48000.0);
    quiet[i] = static_cast<int32_t>(std::lrint(sine[i] * std::pow(10.0, -105 / 20.0) * 8388608.0)) * 256;
  }
  SF_INFO info{0, 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0, 0};
  SNDFILE* f = sf_open(path("quiet.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_int(f, quiet.data(), frames);
  sf_close(f);

  const RunResult dithered = run({"process", path("quiet.wav"), path("d.wav"), "--bypass"});
  EXPECT_OK(dithered);
  EXPECT_NE(dithered.err.find("note: Signed 24 bit PCM input converted to 16 bits with TPDF dither"),
            std::string::npos)
      << dithered.err;
  // Dither keeps the mean of the signal: the output still correlates with the sine.
  const Audio d = readAudio(path("d.wav"));
  double correlation = 0;
  for (int i = 0; i < frames; ++i) correlation += d.samples[i] * sine[i];
  EXPECT_GT(correlation / frames, 0.05);  // amplitude 0.18 steps gives 0.09
  const RunResult rounded = run({"process", path("quiet.wav"), path("r.wav"), "--bypass", "--no-dither"});
  EXPECT_NE(rounded.err.find("by rounding"), std::string::npos) << rounded.err;
  EXPECT_EQ(readAudio(path("r.wav")).samples, std::vector<int16_t>(frames, 0));
  // The same run gives the same bits.
  EXPECT_OK(run({"process", path("quiet.wav"), path("d2.wav"), "--bypass", "-q"}));
  EXPECT_EQ(slurp(path("d2.wav")), slurp(path("d.wav")));

  // Float data beyond full scale: counted where it clips.
  const std::vector<float> overs = {0.5f, 1.5f, -2.0f, 1.0f, 0.25f, 3.0f};
  SF_INFO fi{0, 48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0};
  f = sf_open(path("overs.wav").c_str(), SFM_WRITE, &fi);
  ASSERT_NE(f, nullptr);
  sf_writef_float(f, overs.data(), static_cast<sf_count_t>(overs.size()));
  sf_close(f);
  const RunResult o = run({"process", path("overs.wav"), path("o.wav"), "--bypass", "--no-dither"});
  EXPECT_OK(o);
  EXPECT_NE(o.err.find("ovrix: note: 3 input samples above full scale were clipped\n"), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("ovrix: note: 4 output samples are at full scale\n"), std::string::npos) << o.err;
  EXPECT_EQ(readAudio(path("o.wav")).samples, (std::vector<int16_t>{16384, 32767, -32768, 32767, 8192, 32767}));
}

// ---- settings --------------------------------------------------------------------

TEST_F(Process, SettingsTheEngineChangesAreNamed) {
  struct Case {
    const char* set;
    const char* warning;  // null: accepted as it is
  };
  const std::vector<Case> cases = {
      {"OVRIX_BASS_FREQUENCY=5000", "OVRP_OVRIX_BASS_FREQUENCY: 5000 is out of range (Hz, 20 to 650); the engine uses 650"},
      {"OVRIX_BASS_FREQUENCY=300", nullptr},
      {"IVOLUME_TRIM_OUTPUT=3", "the engine uses -0.2"},
      {"BALANCE=-250", "OVRP_BALANCE: -250 is out of range (-100 (left) to 100 (right)); the engine uses -100"},
      {"OVRIX_3D_SPAN=1.5", "the engine uses 1"},
      {"BAND1_TYPE=2.5", "the engine uses 2"},
      {"BAND1_TYPE=9", "band type 9 is not 0 to 4"},
      {"0=1", "the engine ignores id 0"},
      {"97=3", "the engine ignores id 97"},
      {"99=1", "the engine ignores id 99"},  // the switch of a band the second set has not
      {"LEVELER_CURVE=7", "curve 7 is not 0 to 2; the curve in force stays"},
      {"OVRIX_BASS_ACTIVE=0.5", "0.5 is not a whole number; the engine uses 0"},
      {"MUTE=0.5", nullptr},
      {"OVRIX_3D_ACTIVE=0", nullptr},
      {"LEVELER_TARGET=-10", nullptr},  // its getter reads 6 dB lower: no change made
      {"IVOLUME_DYNAMIC=30", nullptr},  // the sign does not count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const RunResult r = run({"process", path("in.wav"), path("o.wav"), "-q", "--set", c.set});
    EXPECT_OK(r);
    if (c.warning) {
      EXPECT_EQ(r.err.rfind("ovrix: warning: --set ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  // Values that are not numbers are refused, unless forced.
  for (const char* set : {"OVRIX_BASS_EFFECT=nan", "IVOLUME_GAIN=-inf"}) {
    const RunResult r = run({"process", path("in.wav"), path("o2.wav"), "--set", set});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a finite number"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("o2.wav")));
    EXPECT_OK(run({"process", path("in.wav"), path("o2.wav"), "-q", "--force", "--set", set}));
    unlink(path("o2.wav").c_str());
  }
}

// ---- messages --------------------------------------------------------------------

TEST_F(Process, MessagesSayWhatIsWrongAndWhereToLook) {
  writeBytes(path("big.json"), "{\"format\": \"ovrix-preset-set\", \"version\": 1e999}");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* text;  // in the output or the error
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, "ovrix " OVRIX_PROJECT_VERSION " (libsndfile-"},
      {{"frob"}, 2, "ovrix: unknown command 'frob'"},
      {{"preset", "frob"}, 2, "ovrix: unknown command 'frob'"},
      {{}, 2, "a command is needed"},
      {{"process", "--frob", "a", "b"}, 2, "see 'ovrix process --help'"},
      {{"preset", "show", "--frob", "x"}, 2, "see 'ovrix preset show --help'"},
      {{"process", "in.wav", "o.wav", "--preset", kDefaultPreset, "--media-type", "-1"}, 1, "--media-type '-1' is not a media type"},
      {{"process", "in.wav", "o.wav", "--set", "4=1", "5=2"}, 1, "give each its own --set"},
      {{"preset", "import", "big.json", "-o", "x.preset"}, 1, "big.json': number overflow"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a.find('.') != std::string::npos && a[0] != '-') a = path(a);
    const RunResult r = run(args);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string& text = c.status == 0 ? r.out : r.err;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_LT(text.size(), 200u) << text;
  }
  EXPECT_FALSE(exists(path("o.wav")));
  EXPECT_FALSE(exists(path("x.preset")));
}

// ---- the summary -----------------------------------------------------------------

TEST_F(Process, OneSummaryLineUnlessQuiet) {
  const RunResult r = run({"process", path("in.wav"), path("o.wav"), "--preset", kDefaultPreset});
  EXPECT_OK(r);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  for (const char* text : {"in.wav -> ", "o.wav: 0.1 s, peak ", " dBFS, loudness ", " LUFS, clipped 0 in, ",
                           " out at full scale; ", "x real time)\n"})
    EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
  EXPECT_EQ(run({"process", path("in.wav"), path("o.wav"), "-q"}).err, "");
}

// ---- several files ---------------------------------------------------------------

TEST_F(Process, SeveralFilesGetWhatEachGetsAlone) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "song" + std::to_string(i) + (i % 2 ? ".flac" : ".wav");
    writeAudio(path(name), testSignal(1 + i % 2, 44100 + 3900 * (i % 2), 3000 + 500 * i), 1 + i % 2,
               44100 + 3900 * (i % 2), i % 2 ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    inputs.push_back(path(name));
  }
  const std::vector<std::string> settings = {"--preset", kDefaultPreset, "--set", "IVOLUME_GAIN=-3"};
  std::vector<std::string> args = {"process"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.insert(args.end(), {"-o", path("out"), "-j", "3"});
  args.insert(args.end(), settings.begin(), settings.end());
  const RunResult r = run(args);
  EXPECT_OK(r);
  // One summary line per file, besides the notes on the mono ones.
  size_t summaries = 0;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("ovrix: note: mono input", 0) != 0) ++summaries;
  EXPECT_EQ(summaries, 5u) << r.err;
  for (const std::string& in : inputs) {
    const std::string name = in.substr(in.find_last_of('/') + 1);
    std::vector<std::string> alone = {"process", in, path("alone-" + name), "-q"};
    alone.insert(alone.end(), settings.begin(), settings.end());
    EXPECT_OK(run(alone));
    EXPECT_EQ(slurp(path("out/" + name)), slurp(path("alone-" + name))) << name;
  }
  // A bad file is named and the others still done; two inputs of one name are refused.
  writeBytes(path("bad.wav"), "not audio");
  const RunResult some = run({"process", inputs[0], path("bad.wav"), inputs[1], "-o", path("out2"), "-q"});
  EXPECT_EQ(some.status, 1);
  EXPECT_NE(some.err.find("ovrix: " + path("bad.wav") + ": cannot read input"), std::string::npos) << some.err;
  EXPECT_NE(some.err.find("ovrix: 1 of 3 files failed"), std::string::npos) << some.err;
  EXPECT_TRUE(exists(path("out2/song0.wav")));
  EXPECT_TRUE(exists(path("out2/song1.flac")));
  EXPECT_FALSE(exists(path("out2/bad.wav")));
  ASSERT_EQ(mkdir(path("other").c_str(), 0755), 0);
  writeAudio(path("other/song0.wav"), in_, 2, 48000);
  const RunResult same = run({"process", inputs[0], path("other/song0.wav"), "-o", path("out3")});
  EXPECT_EQ(same.status, 1);
  EXPECT_NE(same.err.find("two inputs would both be written to"), std::string::npos) << same.err;
  EXPECT_FALSE(exists(path("out3/song0.wav")));
  // A dry run of several files says whose settings each report shows and makes nothing.
  const RunResult dry = run({"process", inputs[0], inputs[1], "-o", path("out4"), "-j", "2", "--dry-run"});
  EXPECT_OK(dry);
  for (int i : {0, 1})
    EXPECT_NE(dry.out.find(inputs[i] + " -> " + path("out4/") + inputs[i].substr(inputs[i].find_last_of('/') + 1) +
                           ":\npreset file:"),
              std::string::npos)
        << dry.out;
  EXPECT_FALSE(exists(path("out4")));
}

}  // namespace

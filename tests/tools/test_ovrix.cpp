// The ovrix tool end to end: the built binary on small generated files, its
// output compared with the library driven directly, preset files through
// JSON and back, and every bad input refused without leaving a file behind.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "OvrixAudio.h"
#include "OvrixAudioPreset.h"
#include "VelqorFX_OvrixAudio.h"
#include "tool_fixture.h"

namespace {

using namespace ovrixtest;

// How a host drives the library: presets loaded, the selection in force at
// once, the tag, the parameter writes, then the whole file in one call.
struct HostSetup {
  // Empty means that no preset is loaded, and driveLibrary then ignores mediaType, first, second
  // and tag too; only sets and bypass still apply.
  std::string preset;
  // Unlike mediaType and tag, these are handed to SetActive even at -1, which stands for the
  // selection the tool uses when it gets no --select.
  int first = -1, second = -1;
  // Here -1 means that the call is left out. Zero is a real value: the speaker case below passes 0
  // and must reach SetCurMediaType.
  int mediaType = -1;
  long tag = -1;
  // Parameter id and value, written in the order listed, so a later write to the same id comes
  // after an earlier one.
  std::vector<std::pair<int, double>> sets;
  bool bypass = false;
};

// Builds the setup that matches a tool run with --preset kDefaultPreset. Each argument stands for
// one option (--select, --media-type, --tag, --set), and leaving it at its default corresponds to
// leaving that option out.
HostSetup withPreset(int first = -1, int second = -1, int mediaType = -1, long tag = -1,
                     std::vector<std::pair<int, double>> sets = {}) {
  HostSetup h;
  h.preset = kDefaultPreset;
  h.first = first;
  h.second = second;
  h.mediaType = mediaType;
  h.tag = tag;
  h.sets = std::move(sets);
  return h;
}

// Computes the reference the tool's output is held against. One object handles the whole signal in
// a single call and nothing is shifted, so the result has the length and timing of a --host-timing
// run. Anything but one channel takes the stereo path, so channels must be 1 or 2.
std::vector<int16_t> driveLibrary(const std::vector<int16_t>& in, int channels, int rate,
                                  const HostSetup& s) {
  // A new object for each call, so that no parameter or filter history held in it carries over
  // from an earlier case.
  VelqorFX_OvrixAudioCoretexA9 fx;
  fx.Init(channels, rate);
  if (!s.preset.empty()) {
    fx.LoadPresets(s.preset.c_str(), true);
    if (s.mediaType >= 0) fx.SetCurMediaType(s.mediaType);
    // The qualified name picks the SetActive of VelqorFX_OvrixAudioGeneric, whatever the derived
    // class declares or overrides under that name.
    fx.VelqorFX_OvrixAudioGeneric::SetActive(s.first, s.second);
    if (s.tag >= 0) fx.SetTag(static_cast<unsigned>(s.tag));
  }
  // These come after the preset, selection and tag, in the order HostSetup describes; moved ahead
  // of them, the writes would be made against a different state.
  for (auto [id, v] : s.sets) fx.SetPresetParameter(id, v);
  if (s.bypass) fx.DisableProcess();
  // The input is const here while the process calls get a plain pointer, so they work on a copy
  // and the caller can still compare against its own samples.
  std::vector<int16_t> copy = in, out(in.size());
  // Counts samples over all channels, not frames: 20000 stereo frames give 40000, which is also
  // what ProcessStereo is passed.
  const int count = static_cast<int>(in.size());
  if (channels == 1)
    fx.ProcessMono(copy.data(), out.data(), count);
  else
    fx.ProcessStereo(copy.data(), out.data(), count);
  return out;
}

// The library's output for the input followed by 64 frames of silence (the
// look-ahead), at the default selection: a host hears all of it; the tool's
// aligned output is what follows the first 64 frames.
std::vector<int16_t> driveLibraryWithFlush(const std::vector<int16_t>& in, int channels) {
  // The padding is counted in samples, so it grows with the channels: 5000 stereo frames are 10000
  // samples, and 128 zeros make 10128. The result has that padded length, and callers cut it down
  // themselves.
  std::vector<int16_t> padded = in;
  padded.resize(in.size() + 64 * static_cast<size_t>(channels), 0);
  // The rate is fixed, so the tests that use this helper must write their input at 48000 too.
  return driveLibrary(padded, channels, 48000, withPreset());
}


// ---- process ------------------------------------------------------------------------

TEST_F(OvrixTool, BypassGivesTheInputBack) {
  // Bypass has to return the samples unshifted in both timings: with --host-timing and without it,
  // where the tool lines its output up with the input. Loading a preset must make no difference
  // either.
  for (int channels : {1, 2}) {
    const auto in = testSignal(channels, 48000, 9000);
    writeAudio(path("in.wav"), in, channels, 48000);
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--preset", kDefaultPreset}, {"--host-timing"}}) {
      std::vector<std::string> args = {"process", path("in.wav"), path("out.wav"), "--bypass", "-q"};
      args.insert(args.end(), extra.begin(), extra.end());
      const RunResult r = run(args);
      EXPECT_OK(r);
      // With -q a successful run leaves standard error completely empty, not merely free of
      // errors.
      EXPECT_EQ(r.err, "");
      const Audio out = readAudio(path("out.wav"));
      EXPECT_EQ(out.channels, channels);
      EXPECT_EQ(out.rate, 48000);
      EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
      EXPECT_EQ(out.samples, in) << channels << " channels";
    }
  }
}

// Each case states the same setup twice, once as command line options and once as a HostSetup, and
// both routes must give identical samples. A case stays meaningful only while its two halves
// agree.
TEST_F(OvrixTool, OutputEqualsTheLibraryDrivenDirectly) {
  struct Case {
    const char* name;
    int channels;
    int rate;
    std::vector<std::string> args;
    HostSetup setup;
  };
  // The writes in the movie case mix the forms --set takes: an upper case name for id 4, the bare
  // number 14, and a lower case name for id 151. The setup beside them lists the same three by id.
  const std::vector<Case> cases = {
      {"no preset", 1, 44100, {}, HostSetup{}},
      {"default selection", 1, 48000, {"--preset", kDefaultPreset}, withPreset()},
      {"default selection stereo", 2, 48000, {"--preset", kDefaultPreset}, withPreset()},
      {"speaker, tag 2",
       1,
       48000,
       {"--preset", kDefaultPreset, "--select", "1,2", "--media-type", "0", "--tag", "2"},
       withPreset(1, 2, 0, 2)},
      {"movie with writes",
       2,
       44100,
       {"--preset", kDefaultPreset, "--select", "2,2", "--set", "OVRP_OVRIX_BASS_EFFECT=80", "--set",
        "14=-3", "--set", "ovrp_center_gain_center=90"},
       withPreset(2, 2, -1, -1, {{4, 80}, {14, -3}, {151, 90}})},
      {"flat", 1, 48000, {"--preset", kDefaultPreset, "--select", "0,0"}, withPreset(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto in = testSignal(c.channels, c.rate, 20000);
    writeAudio(path("in.wav"), in, c.channels, c.rate);
    // --host-timing is needed because driveLibrary returns the library's output from its first
    // sample. Without it the tool's output would start 64 frames later in that stream and no
    // processed case would match.
    std::vector<std::string> args = {"process", path("in.wav"), path("out.wav"), "--host-timing"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_OK(r);
    const Audio out = readAudio(path("out.wav"));
    EXPECT_EQ(out.rate, c.rate);
    EXPECT_EQ(out.samples, driveLibrary(in, c.channels, c.rate, c.setup));
  }
}

TEST_F(OvrixTool, PresetChangesTheMonoOutput) {
  // The preset really reaches the engine: the processed file is not the input.
  const auto in = testSignal(1, 48000, 20000);
  writeAudio(path("in.wav"), in, 1, 48000);
  EXPECT_OK(run({"process", path("in.wav"), path("out.wav"), "--preset", kDefaultPreset}));
  // This run has the default timing, which is lined up with the input, so the difference can't
  // come from the 64 frame shift alone.
  EXPECT_NE(readAudio(path("out.wav")).samples, in);
}

// The blocks are chosen against 12345 frames: 1024 leaves a last block of 57, 7 leaves 4, 1000
// leaves 345, 1 divides evenly, and 20000 is larger than the whole file.
TEST_F(OvrixTool, BlockSizeDoesNotChangeTheOutput) {
  for (int channels : {1, 2}) {
    const auto in = testSignal(channels, 48000, 12345);
    writeAudio(path("in.wav"), in, channels, 48000);
    // Declared inside the channel loop, so mono and stereo each get their own reference.
    std::vector<int16_t> first;
    for (const char* block : {"1024", "1", "7", "64", "1000", "20000"}) {
      for (bool hostTiming : {false, true}) {
        std::vector<std::string> args = {"process", path("in.wav"), path("out.wav"), "--preset",
                                         kDefaultPreset, "--block", block, "--tag", "2"};
        if (hostTiming) args.push_back("--host-timing");
        ASSERT_EQ(run(args).status, 0);
        const auto got = readAudio(path("out.wav")).samples;
        // For the default timing only the status and this length are compared here; the samples
        // themselves are compared in the host timing runs.
        EXPECT_EQ(got.size(), in.size());
        if (hostTiming) {
          // The first host timing run, block 1024, becomes the reference for the other five sizes.
          if (first.empty()) first = got;
          EXPECT_EQ(got, first) << "block " << block << ", " << channels << " channels";
        }
      }
    }
  }
}

// Both expected outputs are cut from one padded library run and have the input's length. For
// stereo the run has 10128 samples: aligned is 128 up to the end, heard is 0 up to 10000.
// --compensate-latency must give the same as no timing option at all.
TEST_F(OvrixTool, OutputLinesUpWithTheInputUnlessHostTimingIsAsked) {
  for (int channels : {1, 2}) {
    const int frames = 5000;
    const auto in = testSignal(channels, 48000, frames);
    writeAudio(path("in.wav"), in, channels, 48000);
    const auto host = driveLibraryWithFlush(in, channels);
    const std::vector<int16_t> aligned(host.begin() + 64 * channels, host.end());
    const std::vector<int16_t> heard(host.begin(), host.begin() + static_cast<long>(in.size()));
    struct Case {
      std::vector<std::string> extra;
      // A reference, so it has to be bound to vectors that outlive the loop, as aligned and heard
      // do; a temporary here would dangle.
      const std::vector<int16_t>& expected;
    };
    for (const Case& c : {Case{{}, aligned}, Case{{"--compensate-latency"}, aligned},
                          Case{{"--host-timing"}, heard}}) {
      // 333 does not divide the 5000 frames: fifteen blocks make 4995 and the last one holds 5, so
      // the end of the file and the flush meet in a short block.
      std::vector<std::string> args = {"process", path("in.wav"), path("out.wav"), "--preset",
                                       kDefaultPreset, "--block", "333", "-q"};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      ASSERT_EQ(run(args).status, 0);
      EXPECT_EQ(readAudio(path("out.wav")).samples, c.expected) << channels << " channels";
    }
  }
}

// A file several times longer than the tool reads at once comes out whole and
// as the library makes it, whether the block divides those reads or not.
TEST_F(OvrixTool, LongFilesComeOutWholeAcrossReads) {
  for (int channels : {1, 2}) {
    // 200929 frames, no multiple of 65536, so a short remainder of 4321 frames has to come through
    // as well.
    const int frames = 3 * 65536 + 4321;
    const auto in = testSignal(channels, 48000, frames);
    writeAudio(path("in.wav"), in, channels, 48000);
    const auto host = driveLibraryWithFlush(in, channels);
    const std::vector<int16_t> aligned(host.begin() + 64 * channels, host.end());
    // 1024 goes into 65536 exactly 64 times, while 1000 leaves 536 frames over.
    for (const char* block : {"1024", "1000"}) {
      ASSERT_EQ(run({"process", path("in.wav"), path("out.wav"), "--preset", kDefaultPreset,
                     "--block", block, "-q"})
                    .status,
                0);
      EXPECT_EQ(readAudio(path("out.wav")).samples, aligned)
          << "block " << block << ", " << channels << " channels";
    }
  }
}

TEST_F(OvrixTool, OutputMayBeTheInput) {
  const auto in = testSignal(2, 44100, 8000);
  writeAudio(path("song.wav"), in, 2, 44100);
  EXPECT_OK(run({"process", path("song.wav"), path("song.wav"), "--preset", kDefaultPreset, "--host-timing"}));
  // The expected samples come from the signal still in memory, since the file it was written to
  // has been replaced by now.
  EXPECT_EQ(readAudio(path("song.wav")).samples, driveLibrary(in, 2, 44100, withPreset()));
  // The whole directory is compared, so a working file left next to the song would fail the test
  // too.
  EXPECT_EQ(listing(), std::set<std::string>{"song.wav"});
}

TEST_F(OvrixTool, OtherInputFormatsAreConvertedTo16Bit) {
  // Float data beyond full scale clips; 16-bit data in another container is unchanged.
  const std::vector<float> f = {0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 0.25f};
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = 32000;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* s = sf_open(path("f.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(s, nullptr);
  // The count is in frames: three frames of two channels take all six floats.
  sf_writef_float(s, f.data(), 3);
  sf_close(s);
  // --no-dither makes the conversion repeatable, so that single sample values can be compared
  // below.
  ASSERT_EQ(run({"process", path("f.wav"), path("out.wav"), "--bypass", "--no-dither"}).status, 0);
  const Audio out = readAudio(path("out.wav"));
  EXPECT_EQ(out.rate, 32000);
  EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(out.samples.size(), 6u);
  EXPECT_EQ(out.samples[3], 32767);
  // Negative full scale may come out as -32767 or -32768; both are accepted.
  EXPECT_LE(out.samples[4], -32767);
  // One half of full scale is 16384 when scaled by 32768, and 16383.5 rounded up when scaled by
  // 32767, so this holds for either convention. The same goes for 8192 from 0.25.
  EXPECT_EQ(out.samples[1], 16384);
  EXPECT_EQ(out.samples[5], 8192);

  const auto in = testSignal(1, 22050, 3000);
  writeAudio(path("flac.flac"), in, 1, 22050, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  // This run leaves --no-dither out and still expects every sample back, so input that is already
  // 16-bit must not be dithered by default.
  ASSERT_EQ(run({"process", path("flac.flac"), path("out.wav"), "--bypass"}).status, 0);
  EXPECT_EQ(readAudio(path("out.wav")).samples, in);
}

// The four spellings are compared with each other first, then with a direct write to id 14. The
// second step matters because names that were all ignored alike would still agree among
// themselves.
TEST_F(OvrixTool, ParameterNamesIgnoreCaseAndPrefixAndEqualIds) {
  const auto in = testSignal(1, 48000, 6000);
  writeAudio(path("in.wav"), in, 1, 48000);
  std::vector<int16_t> ref;
  for (const char* set : {"OVRP_IVOLUME_GAIN=-6", "ovrp_ivolume_gain=-6", "ivolume_gain=-6", "14=-6"}) {
    ASSERT_EQ(run({"process", path("in.wav"), path("out.wav"), "--preset", kDefaultPreset,
                   "--host-timing", "--set", set})
                  .status,
              0)
        << set;
    const auto got = readAudio(path("out.wav")).samples;
    if (ref.empty()) ref = got;
    EXPECT_EQ(got, ref) << set;
  }
  EXPECT_EQ(ref, driveLibrary(in, 1, 48000, withPreset(-1, -1, -1, -1, {{14, -6.0}})));
}

// ---- every bad input: one line, non-zero status, nothing left behind ------------------

TEST_F(OvrixTool, BadInputsAreRefusedWithoutLeavingFiles) {
  writeAudio(path("in.wav"), testSignal(2, 48000, 2000), 2, 48000);
  writeAudio(path("three.wav"), testSignal(3, 48000, 100), 3, 48000);
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // tool opens the file. The same idiom is used for the other small files in these tests.
  std::ofstream(path("text.wav")) << "not audio at all\n";
  std::ofstream(path("garbage.preset")) << "definitely not a preset";
  // The right magic, then a size field promising more than there is.
  std::ofstream(path("short.preset"), std::ios::binary) << std::string("RVQX\xff\x00\x00\x00", 8);
  const std::string good = path("in.wav");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // OUT is a placeholder that the loop replaces with a path in the test's directory. The two cases
  // without it name an output that cannot be written: one in a directory that does not exist, one
  // that is itself a directory.
  const std::vector<Case> cases = {
      {{"process", path("missing.wav"), "OUT"}, "cannot open input"},
      {{"process", path("text.wav"), "OUT"}, "cannot read input"},
      {{"process", path("three.wav"), "OUT"}, "has 3 channels"},
      {{"process", good, "OUT", "--set", "OVRP_NO_SUCH=1"}, "unknown parameter name 'OVRP_NO_SUCH'"},
      {{"process", good, "OUT", "--set", "164=1"}, "unknown parameter id '164'"},
      {{"process", good, "OUT", "--set", "OVRP_MUTE=loud"}, "malformed value 'loud'"},
      {{"process", good, "OUT", "--set", "OVRP_MUTE=1x"}, "malformed value '1x'"},
      {{"process", good, "OUT", "--set", "OVRP_MUTE"}, "malformed --set"},
      {{"process", good, "OUT", "--preset", path("missing.preset")}, "cannot open preset file"},
      {{"process", good, "OUT", "--preset", path("garbage.preset")}, "not a preset file"},
      {{"process", good, "OUT", "--preset", path("short.preset")}, "does not load"},
      {{"process", good, "OUT", "--preset", kDefaultPreset, "--select", "1"}, "malformed --select"},
      {{"process", good, "OUT", "--select", "1,2"}, "--select needs --preset"},
      {{"process", good, "OUT", "--block", "0"}, "--block"},
      {{"process", good, path("nodir/out.wav")}, "cannot write to directory"},
      {{"process", good, dir_.str()}, "is a directory"},
      {{"preset", "show", path("short.preset")}, "does not load"},
      {{"preset", "export", path("garbage.preset"), "-o", "OUT"}, "not a preset file"},
      {{"demo", "-o", "OUT", "--preset", path("garbage.preset")}, "not a preset file"},
  };
  for (const Case& c : cases) {
    // Each case runs with and without an earlier output file, because a refusal must neither
    // create a file nor damage one that was there.
    for (bool oldOutput : {false, true}) {
      std::vector<std::string> args = c.args;
      for (std::string& a : args)
        if (a == "OUT") a = path("out.wav");
      if (oldOutput) {
        std::ofstream(path("out.wav")) << "old content";
      } else {
        // Removes what the previous case's second pass left. In the very first pass there is
        // nothing to remove, and the failed call is ignored on purpose.
        unlink(path("out.wav").c_str());
      }
      // Taken after the old output has been written or removed, so the later comparison sees only
      // what the tool itself did.
      const auto before = listing();
      const RunResult r = run(args);
      SCOPED_TRACE(args[0] + " " + args[1] + " ... " + c.message);
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.err.rfind("ovrix: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      // Exactly one newline, so the message is a single finished line without a usage text after
      // it.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(listing(), before);
      if (oldOutput) {
        // The listing holds names only, so the content is read back to see that the old file was
        // not truncated or replaced.
        EXPECT_EQ(slurp(path("out.wav")), "old content");
      }
    }
  }
}

TEST_F(OvrixTool, UnreadableInputIsRefused) {
  // File modes do not stop root from reading, so the refusal could not be provoked there.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  writeAudio(path("in.wav"), testSignal(1, 48000, 100), 1, 48000);
  // Removing the file later needs permission on the directory, not on the file, so mode 0 does not
  // get in the way of cleaning up.
  chmod(path("in.wav").c_str(), 0);
  const RunResult r = run({"process", path("in.wav"), path("out.wav")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(path("out.wav")));
}

// ---- preset files and their JSON form ------------------------------------------------

std::string writerMadeFile(const std::string& path) {
  // Builds a set out of values that are hard to carry through text, saves it with the library and
  // returns the file's bytes. The export and JSON tests rely on these exact values and on their
  // order, so a change here has to be followed there.
  COvrixAudioPresetSet set;
  set.headerValue = 0xdeadbeef;
  const unsigned char hb[4] = {1, 2, 254, 255};
  memcpy(set.headerBytes, hb, 4);
  // Codes and names belong together by position: 7 is Speaker and 200 has the odd name, which is
  // not valid UTF-8 and so cannot be a plain JSON string.
  set.tableCodes = {7, 200};
  set.tableNames = {"Speaker", std::string("\xff\xfe odd", 6)};
  auto a = std::make_unique<COvrixAudioPreset>();
  a->first = 1;
  a->second = 3;
  a->flags = 0x8001;
  a->text1 = std::string("caf\xc3\xa9", 5);
  // The explicit length is essential: the text starts with a zero byte, and without the 3 the
  // string would be empty.
  a->text2 = std::string("\x00\x80\x01", 3);
  a->SetParam(4, 55.5);
  // Negative zero compares equal to zero, so a lost sign shows only in the file's bytes or through
  // signbit.
  a->SetParam(31, -0.0);
  a->SetParam(200, INFINITY);
  a->SetParam(65535, -INFINITY);
  a->SetParam(7, std::nan(""));
  double oddNan;
  // Exponent bits all set and a non-zero mantissa make this a NaN, but one with its own sign and
  // payload. It is built by copying bits because no arithmetic gives it reliably, and writing it
  // as plain nan would lose the 0x123.
  const uint64_t bits = 0xfff0000000000123ull;
  memcpy(&oddNan, &bits, 8);
  a->SetParam(8, oddNan);
  // The smallest positive double, a subnormal that turns to zero if it is flushed or printed with
  // too few digits.
  a->SetParam(9, 4.9e-324);
  a->SetParam(10, 0.1);
  // A chunk that is present but empty, which has to stay distinct from a chunk that is absent.
  a->chunks[3] = {};
  a->chunks[9] = {0, 1, 2, 255};
  auto b = std::make_unique<COvrixAudioPreset>();
  b->first = 1;
  b->second = 3;
  // Both presets have first 1 and second 3; the tag mask alone keeps their keys apart, so without
  // it the second would replace the first.
  b->tagMask = 0x00010002;
  b->text1 = std::string(300, 'x');  // stored as its first 44 bytes
  b->SetParam(44, 1);
  // std::move is only a cast. The pointer is emptied inside the assignment, after the key has been
  // computed from the object, so reading a-> on the left is fine.
  set.defaults[COvrixAudioPresetSet::DefaultsKey(a->first, a->second, a->tagMask)] = std::move(a);
  set.defaults[COvrixAudioPresetSet::DefaultsKey(b->first, b->second, b->tagMask)] = std::move(b);
  set.SetMediaType(1);
  set.SetActive(1, 2);
  set.SetParam(14, -3.0, -1, -1);
  set.SetTag(2, -1, -1);
  set.SetBypass(true);
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not compile
  // in a function that returns a string.
  EXPECT_TRUE(set.SaveFile(path.c_str()));
  return slurp(path);
}

TEST_F(OvrixTool, ExportThenImportGivesTheSameBytes) {
  const std::string odd = path("odd.preset");
  const std::string oddBytes = writerMadeFile(odd);
  COvrixAudioPresetSet empty;
  ASSERT_TRUE(empty.SaveFile(path("empty.preset").c_str()));
  // Three kinds of input: the bundled file, the one full of awkward values, and a set with nothing
  // in it.
  for (const std::string& file : {kDefaultPreset, odd, path("empty.preset")}) {
    SCOPED_TRACE(file);
    const RunResult e = run({"preset", "export", file, "-o", path("x.json")});
    EXPECT_OK(e);
    EXPECT_EQ(e.err, "");
    EXPECT_OK(run({"preset", "import", path("x.json"), "-o", path("x.preset")}));
    EXPECT_EQ(slurp(path("x.preset")), slurp(file));
    // And the JSON of the copy is the same text.
    const RunResult again = run({"preset", "export", path("x.preset")});
    EXPECT_EQ(again.out, slurp(path("x.json")));
  }
}

// '-' is standard input for the preset commands as for process, so an edit
// can sit in a pipe; a preset for processing is read more than once and must
// be a file.
TEST_F(OvrixTool, PresetCommandsReadStandardInput) {
  // The second argument of run names the file that the tool gets as its standard input.
  EXPECT_OK(run({"preset", "export", "-", "-o", path("piped.json")}, kDefaultPreset));
  EXPECT_OK(run({"preset", "import", "-", "-o", path("piped.preset")}, path("piped.json")));
  EXPECT_EQ(slurp(path("piped.preset")), slurp(kDefaultPreset));
  const RunResult listed = run({"preset", "list", "-"}, kDefaultPreset);
  EXPECT_OK(listed);
  EXPECT_NE(listed.out.find("\"Music\""), std::string::npos) << listed.out;
  writeAudio(path("in.wav"), testSignal(2, 48000, 2000), 2, 48000);
  const RunResult refused = run({"process", path("in.wav"), path("out.wav"), "--preset", "-"}, kDefaultPreset);
  EXPECT_EQ(refused.status, 1);
  // The whole text is compared, so the refusal must come from the option check and not from a
  // failed attempt to open a file called '-'.
  EXPECT_EQ(refused.err, "ovrix: --preset takes a file, not '-' (it is read more than once)\n");
  EXPECT_FALSE(exists(path("out.wav")));
}

TEST_F(OvrixTool, JsonNamesParametersAndEncodesBytesLosslessly) {
  writerMadeFile(path("odd.preset"));
  const RunResult e = run({"preset", "export", path("odd.preset")});
  ASSERT_EQ(e.status, 0) << e.err;
  const auto j = nlohmann::ordered_json::parse(e.out);
  EXPECT_EQ(j["format"], "ovrix-preset-set");
  EXPECT_EQ(j["version"], 1);
  // The first preset made by writerMadeFile, the one with the awkward numbers and chunks.
  const auto& p = j["presets"][0];
  EXPECT_EQ(p["params"]["OVRP_OVRIX_BASS_EFFECT"], 55.5);
  EXPECT_EQ(p["params"]["31"], -0.0);
  // The comparison above also holds for +0.0, so the sign needs a check of its own.
  EXPECT_TRUE(std::signbit(p["params"]["31"].get<double>()));
  EXPECT_EQ(p["params"]["200"], "inf");
  EXPECT_EQ(p["params"]["65535"], "-inf");
  // The ordinary NaN gets the short word, while the one with a payload is written as its 64 bits
  // in hex, so that both come back exactly.
  EXPECT_EQ(p["params"]["OVRP_OVRIX_HF_EFFECT"], "nan");
  EXPECT_EQ(p["params"]["OVRP_OVRIX_HF_FREQUENCY"], "0xfff0000000000123");
  EXPECT_EQ(p["text1"], "caf\xc3\xa9");
  // Text that is valid UTF-8 stays a string, as text1 does; other bytes become an object with a
  // hex field, here 00 80 01.
  EXPECT_EQ(p["text2"]["hex"], "008001");
  EXPECT_EQ(p["chunks"]["3"], "");
  EXPECT_EQ(p["chunks"]["9"], "000102ff");
  EXPECT_EQ(j["names"][1]["name"]["hex"], "fffe206f6464");
  EXPECT_EQ(j["state"]["bypass"], true);
  EXPECT_EQ(j["state"]["userMods"][0]["params"]["OVRP_IVOLUME_GAIN"], -3.0);
  EXPECT_TRUE(j.contains("fileSize"));  // the 300-byte text left a longer zero tail

  // The readable dump names the parameters and sizes the chunks.
  const RunResult s = run({"preset", "show", path("odd.preset")});
  EXPECT_OK(s);
  for (const char* text : {"OVRP_OVRIX_BASS_EFFECT", "selection 1,3", "chunk 9: 4 bytes",
                           "chunk 3: 0 bytes", "\\xff\\xfe odd", "flags 0x8001", "tag 2"})
    EXPECT_NE(s.out.find(text), std::string::npos) << text << "\n" << s.out;
}

// Files of 4 to 8 bytes that start with the magic load as an empty set (the
// header fields that are cut short count as 0); nothing past them is read.
TEST_F(OvrixTool, ShortFilesWithTheMagicShowAndExportAsEmpty) {
  // The lengths are given because the literals contain zero bytes; without them each string would
  // end after the four magic bytes and all four files would be the same.
  const std::vector<std::string> files = {
      std::string("RVQX"), std::string("RVQX\0", 5), std::string("RVQX\0\0\0", 7),
      std::string("RVQX\0\0\0\0", 8)};
  for (const std::string& bytes : files) {
    SCOPED_TRACE(bytes.size());
    std::ofstream(path("short.preset"), std::ios::binary) << bytes;
    const RunResult s = run({"preset", "show", path("short.preset")});
    EXPECT_OK(s);
    EXPECT_NE(s.out.find("default presets: 0\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("state section: bypass off, 0 media type entries, 0 tags, 0 user"),
              std::string::npos)
        << s.out;
    const RunResult e = run({"preset", "export", path("short.preset")});
    ASSERT_EQ(e.status, 0) << e.err;
    const auto j = nlohmann::ordered_json::parse(e.out);
    EXPECT_TRUE(j["presets"].empty());
    EXPECT_EQ(j["state"], nlohmann::ordered_json::parse(
                              R"({"bypass": false, "mediaTypes": [], "tags": [], "userMods": []})"));
    // An empty set needs no recorded size, unlike the file whose overlong text left extra zeros at
    // its end.
    EXPECT_FALSE(j.contains("fileSize"));
  }
}

TEST_F(OvrixTool, BadJsonIsRefused) {
  const RunResult e = run({"preset", "export", kDefaultPreset});
  ASSERT_EQ(e.status, 0);
  const auto base = nlohmann::ordered_json::parse(e.out);
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // Each edit works on a fresh copy of the exported base, so a case has exactly one thing wrong
  // with it and its message cannot come from another.
  auto edited = [&](auto edit) {
    auto j = base;
    edit(j);
    return j.dump();
  };
  // The edits index presets 0 to 2, so the bundled file must hold at least three. The duplicate
  // case copies preset 2 over preset 1, which gives two entries with one key; 256 is the first
  // value past the range of a byte.
  const std::vector<Case> cases = {
      {"malformed", "{\"format\": ", "malformed JSON"},
      {"version", edited([](auto& j) { j["version"] = 2; }), "version: 2 is not supported"},
      {"format", edited([](auto& j) { j["format"] = "other"; }), "format"},
      {"unknown name", edited([](auto& j) { j["presets"][0]["params"]["OVRP_BOGUS"] = 1; }),
       "unknown parameter name 'OVRP_BOGUS'"},
      {"bad value", edited([](auto& j) { j["presets"][0]["params"]["OVRP_MUTE"] = "loud"; }),
       "presets[0].params.OVRP_MUTE: must be a number"},
      {"unknown field", edited([](auto& j) { j["presets"][1]["colour"] = 1; }), "unknown field 'colour'"},
      {"first range", edited([](auto& j) { j["presets"][1]["first"] = 256; }), "first: must be at most 255"},
      {"duplicate key", edited([](auto& j) { j["presets"][1] = j["presets"][2]; }),
       "same first, second and tag mask"},
      {"chunk", edited([](auto& j) { j["presets"][0]["chunks"] = {{"1", "abc"}}; }), "hex"},
      {"huge file size", edited([](auto& j) { j["fileSize"] = 4000000000u; }),
       "fileSize: must be at most 16777216"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path("in.json")) << c.text;
    const RunResult r = run({"preset", "import", path("in.json"), "-o", path("out.preset")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // No case may create the file, so nothing has to be removed between cases.
    EXPECT_FALSE(exists(path("out.preset")));
  }
}

TEST_F(OvrixTool, BundledPresetCoversEveryModuleAndItsSelections) {
  COvrixAudioPresetSet set;
  ASSERT_TRUE(set.LoadFile(kDefaultPreset.c_str(), true));
  // Media types through second 2 and a default bit, a sub-preset by tag.
  int first = 0, second = 0, media = 0;
  set.GetActive(&first, &second, &media);
  EXPECT_EQ(second, 2);
  EXPECT_GE(media, 0);
  std::set<int> firsts;
  bool tagged = false;
  // Collects the different values of first and looks for a preset that has a tag mask while bit 0
  // of its flags is clear, which is the sub-preset by tag.
  for (const auto& [key, p] : set.defaults) {
    firsts.insert(p->first);
    tagged = tagged || (p->tagMask != 0 && !(p->flags & 1));
  }
  EXPECT_GE(firsts.size(), 2u);
  EXPECT_TRUE(tagged);
  // Every module's switch is on in at least one selection.
  for (int id : {28, 6, 9, 13, 21, 39, 150, 20, 153}) {
    bool on = false;
    for (const auto& [key, p] : set.defaults) {
      double v = 0;
      on = on || (p->GetParam(static_cast<unsigned>(id), &v) && v != 0.0);
    }
    EXPECT_TRUE(on) << "switch " << id;
  }
}

// ---- params and demo ----------------------------------------------------------------

TEST_F(OvrixTool, ParamsListsEveryIdWithItsNameAndValue) {
  const RunResult r = run({"params", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  // ASSERT, because the loop below indexes a const array, where nlohmann does not check the range.
  // The ids run from 0 to 163, which is why 164 is refused as unknown elsewhere.
  ASSERT_EQ(j["params"].size(), 164u);
  for (unsigned id = 0; id < 164; ++id) {
    const auto& p = j["params"][id];
    EXPECT_EQ(p["id"], id);
    // An id without a name is null in the JSON but has a fixed text in the library, so null is
    // mapped to that text before the two are compared.
    const std::string name = p["name"].is_null() ? "Unknown id" : p["name"].get<std::string>();
    EXPECT_EQ(name, GetIndexText(id));
  }
  EXPECT_EQ(j["params"][5]["value"], 350.0);   // bass frequency after set-up
  EXPECT_TRUE(j["params"][3]["value"].is_null());  // balance has no read
  const RunResult text = run({"params"});
  EXPECT_OK(text);
  EXPECT_NE(text.out.find("OVRP_LEVELER_CURVE"), std::string::npos);
}

TEST_F(OvrixTool, DemoWritesBothFilesAndTheirLevels) {
  // The demo directory is not made by this test; the tool has to create it.
  const RunResult r = run({"demo", "-o", path("demo")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* text : {"LUFS", "input", "output", "peak"})
    EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
  const Audio in = readAudio(path("demo/demo-input.wav"));
  const Audio out = readAudio(path("demo/demo-output.wav"));
  EXPECT_EQ(in.channels, 2);
  // At least five seconds, whatever rate the demo uses.
  EXPECT_GE(in.frames(), in.rate * 5);
  EXPECT_EQ(out.frames(), in.frames());
  // The demo's output is what processing its input with the bundled preset gives.
  ASSERT_EQ(run({"process", path("demo/demo-input.wav"), path("again.wav"), "--preset", kDefaultPreset})
                .status,
            0);
  // The second run has no timing option, so equality also shows that the demo's output is lined up
  // with its input.
  EXPECT_EQ(readAudio(path("again.wav")).samples, out.samples);
}

}  // namespace

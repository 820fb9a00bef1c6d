/*
 * Checks the effect object around its engine: the order of its virtual methods, how presets are
 * chosen and written, and how sample buffers and recordings pass through it. Most tests share a
 * fixture that saves a small preset file and initialises a probe. The probe notes each
 * SetParameter call before passing it on, so a test can tell a write made during a call from one
 * made later, while audio is processed. Presets stay unloaded until a test loads them, and the
 * noted writes must be cleared before the next step is measured.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "VelqorFX_OvrixAudio.h"
#include "temp_dir.h"

namespace {

// The slot of a virtual member function, read from its pointer-to-member
// representation (the Itanium ABI; ARM keeps the virtual flag in the
// adjustment instead of the pointer).
template <typename F>
long slotOf(F pmf) {
  // With 8-byte pointers, slot 3 is held as ptr 25, the byte offset 24 plus the virtual flag, and
  // (25 - 1) / 8 gives 3. On ARM ptr is the plain offset 24 and the flag is bit 0 of adj. A
  // non-virtual method lacks the flag and yields -1.
  struct Rep {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  static_assert(sizeof(F) == sizeof(Rep));
  memcpy(&rep, &pmf, sizeof rep);
#if defined(__arm__) || defined(__aarch64__)
  if (!(rep.adj & 1)) return -1;
  return static_cast<long>(rep.ptr / sizeof(void*));
#else
  if (!(rep.ptr & 1)) return -1;
  return static_cast<long>((rep.ptr - 1) / sizeof(void*));
#endif
}

// Code compiled against this class reaches a virtual method by its slot number, so inserting,
// removing or moving one shifts the later slots and breaks such callers without a link error.
TEST(EffectObject, VirtualSlotOrder) {
  using G = VelqorFX_OvrixAudioGeneric;
  using C = VelqorFX_OvrixAudioCoretexA9;
  EXPECT_EQ(slotOf(&G::Init), 0);
  EXPECT_EQ(slotOf(&G::Release), 1);
  EXPECT_EQ(slotOf(&G::ReInit), 2);
  EXPECT_EQ(slotOf(&G::SetPresetParameter), 3);
  EXPECT_EQ(slotOf(&G::GetParameter), 4);
  EXPECT_EQ(slotOf(&G::GetParametersArray), 5);
  EXPECT_EQ(slotOf(&G::ProcessMonoInplace), 6);
  EXPECT_EQ(slotOf(&G::ProcessStereoInplace), 7);
  EXPECT_EQ(slotOf(&G::ProcessMono), 8);
  EXPECT_EQ(slotOf(&G::ProcessStereo), 9);
  EXPECT_EQ(slotOf(&G::LoadPresets), 10);
  EXPECT_EQ(slotOf(&G::SavePresets), 11);
  EXPECT_EQ(slotOf(&G::SetActive), 12);
  EXPECT_EQ(slotOf(&G::SetActiveFromMute), 13);
  EXPECT_EQ(slotOf(&G::SetRecording), 14);
  EXPECT_EQ(slotOf(&G::GetActive), 15);
  EXPECT_EQ(slotOf(&G::EnableProcess), 16);
  EXPECT_EQ(slotOf(&G::DisableProcess), 17);
  EXPECT_EQ(slotOf(&G::SetTag), 18);
  EXPECT_EQ(slotOf(&G::SetCurMediaType), 19);
  // Slots 20 and 21 are the two destructor entries: nothing else lies between.
  EXPECT_EQ(slotOf(&G::SetParameter), 22);
  EXPECT_EQ(slotOf(&G::GetTag), -1) << "not virtual";
  // The concrete class overrides in place and adds no slot.
  EXPECT_EQ(slotOf(&C::SetActive), 12);
  EXPECT_EQ(slotOf(&C::SetCurMediaType), 19);
  EXPECT_EQ(slotOf(&C::SetParameter), 22);
  EXPECT_EQ(slotOf(&C::ProcessStereo), 9);
}

// The concrete effect object with its engine writes recorded.
class EffectProbe : public VelqorFX_OvrixAudioCoretexA9 {
 public:
  // As an override this also catches the writes the base class makes itself, for example in
  // SetActive or SetTag. The entry is made before forwarding, so it appears even when no engine
  // exists.
  void SetParameter(int id, double value) override {
    calls.emplace_back(id, value);
    VelqorFX_OvrixAudioCoretexA9::SetParameter(id, value);
  }
  // Searches from the newest entry, so a parameter written twice gives its latest value; -999.0
  // means the id was not written since the last clear.
  double last(int id) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->first == id) return it->second;
    return -999.0;
  }
  std::vector<std::pair<int, double>> calls;
};

class EffectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    presetPath = dir + "/presets.bin";
    // Selection first 1: base presets of second 0, 3 and 4 (4 the default
    // media choice), a sub-preset of (1, 3) with tag 2; and first 4.
    COvrixAudioPresetSet set;
    // Parameter 10 has a different value in each base preset, so its last write tells which preset
    // was applied: 44.0 can only come from (4, 4).
    add(set, 1, 0, 0, 0, {{10, 0.5}});
    add(set, 1, 3, 0, 0, {{10, 3.0}, {11, 1.0}});
    add(set, 1, 3, 2, 0, {{11, 2.0}});
    add(set, 1, 4, 0, 1, {{10, 4.0}});
    add(set, 4, 4, 0, 0, {{10, 44.0}});
    add(set, 4, 1, 0, 0, {{10, 41.0}});
    add(set, 1, 1, 0, 0, {{10, 11.0}});
    ASSERT_TRUE(set.SaveFile(presetPath.c_str()));
    fx.Init(2, 44100.0);
  }
  // The key is made of first, second and mask, so a second call with the same three replaces the
  // earlier preset.
  static void add(COvrixAudioPresetSet& set, int first, int second, uint32_t mask, uint16_t flags,
                  std::initializer_list<std::pair<unsigned, double>> ps) {
    auto p = std::make_unique<COvrixAudioPreset>();
    p->first = static_cast<int16_t>(first);
    p->second = static_cast<int16_t>(second);
    p->tagMask = mask;
    p->flags = flags;
    for (auto [id, v] : ps) p->SetParam(id, v);
    set.defaults[COvrixAudioPresetSet::DefaultsKey(first, second, mask)] = std::move(p);
  }
  // Stereo buffers of 1024 frames; returns the call in which the engine was
  // first written, 0 when it was not.
  int processUntilWritten(int maxBuffers = 30) {
    std::vector<short> buf(2048, 0);
    for (int n = 1; n <= maxBuffers; ++n) {
      fx.ProcessStereoInplace(buf.data(), 2048);
      // Looks at everything noted so far, so calls must be empty on entry; a leftover entry would
      // give 1 at once.
      if (!fx.calls.empty()) return n;
    }
    return 0;
  }
  void process(int buffers) {
    std::vector<short> buf(2048, 0);
    for (int n = 0; n < buffers; ++n) fx.ProcessStereoInplace(buf.data(), 2048);
  }
  void load() {
    fx.LoadPresets(presetPath.c_str(), true);
    fx.calls.clear();
  }

  // The order of these members matters: dir is initialised from tmp, and destruction runs in
  // reverse, so fx is gone before the directory object.
  ovrixtest::TempDir tmp{"ovrix-effect"};
  std::string dir = tmp.str(), presetPath;
  EffectProbe fx;
};

// Second id 2 is the one that follows the media type: type 1 leads to preset (1, 3) and type 2 to
// (1, 4), as the values 3.0 and 4.0 show.
TEST_F(EffectFixture, MediaTypeBeforeAndAfterLoad) {
  EXPECT_EQ(fx.SetCurMediaType(-1), 1);
  EXPECT_EQ(fx.SetCurMediaType(3), 1);
  EXPECT_TRUE(fx.presetSet->mediaTypes.empty());
  EXPECT_TRUE(fx.calls.empty());

  load();
  EXPECT_TRUE(fx.presetsLoaded);
  EXPECT_EQ(fx.presetSet->mediaTypes.at(0), 2) << "from the default base preset";
  fx.SetActive(-1, 0);
  ASSERT_EQ(processUntilWritten(), 10);
  EXPECT_EQ(fx.last(10), 0.5);
  fx.calls.clear();

  fx.SetCurMediaType(1);
  EXPECT_TRUE(fx.calls.empty()) << "second id 0 does not follow the media type";
  EXPECT_EQ(fx.presetSet->mediaTypes.at(0), 1);
  fx.SetActive(-1, 2);
  EXPECT_TRUE(fx.calls.empty());
  // Unlike the first selection, no exact buffer count is expected, since the fade-up after that
  // one has not been run out.
  ASSERT_GT(processUntilWritten(), 0);
  EXPECT_EQ(fx.last(10), 3.0);
  fx.calls.clear();

  // Following the media type, a change applies at once.
  fx.SetCurMediaType(2);
  EXPECT_EQ(fx.last(10), 4.0);
}

TEST_F(EffectFixture, ImmediateAndRampedSelection) {
  load();
  // Second id and media type are both 2 after the load, so this resolves to preset (4, 4).
  fx.SetActive(4, -1);
  EXPECT_EQ(fx.last(10), 44.0) << "(first, -1) writes during the call";
  int f = 0, s = 0, m = 0;
  fx.GetActive(&f, &s, &m);
  EXPECT_EQ(f, 4);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(m, 2);

  struct Case {
    int first, second;
    double expect10;
  };
  // The rows depend on their order, because -1 keeps the id in use: {-1, 1} keeps first 4 from
  // above and lands on (4, 1), while {-1, -1} repeats (1, 1) and still waits for the ramp and
  // writes again.
  const Case cases[] = {{-1, 1, 41.0}, {1, 1, 11.0}, {-1, -1, 11.0}, {4, 1, 41.0}};
  for (const auto& c : cases) {
    fx.calls.clear();
    fx.SetActive(c.first, c.second);
    EXPECT_TRUE(fx.calls.empty()) << c.first << "," << c.second;
    EXPECT_EQ(processUntilWritten(), 10) << c.first << "," << c.second;
    EXPECT_EQ(fx.last(10), c.expect10) << c.first << "," << c.second;
    process(11);  // let the fade-up end
    EXPECT_EQ(fx.muteSwitch->state, CSetActiveThoughMute::kIdle);
  }
}

// LoadPresets returns 1 for each path here, so presetsLoaded is what tells a refused path from an
// attempted load.
TEST_F(EffectFixture, LoadPresetsPathRules) {
  EXPECT_EQ(fx.LoadPresets("x", true), 1);
  EXPECT_FALSE(fx.presetsLoaded);
  EXPECT_EQ(fx.LoadPresets(nullptr, true), 1);
  EXPECT_FALSE(fx.presetsLoaded);
  const std::string missing = dir + "/missing";
  EXPECT_EQ(fx.LoadPresets(missing.c_str(), true), 1);
  EXPECT_TRUE(fx.presetsLoaded) << "whatever the load's result";
  EXPECT_TRUE(fx.calls.empty()) << "loading applies nothing";

  const std::string out = dir + "/saved.bin";
  EXPECT_EQ(fx.SavePresets(out.c_str()), 1);
  EXPECT_EQ(access(out.c_str(), F_OK), 0);
  EXPECT_EQ(fx.SavePresets(""), 1);
}

TEST_F(EffectFixture, ParametersThroughEngineAndModel) {
  load();
  fx.SetActive(1, -1);
  fx.calls.clear();
  EXPECT_EQ(fx.SetPresetParameter(30, 1.0), 1);
  EXPECT_EQ(fx.calls, (std::vector<std::pair<int, double>>{{30, 1.0}}));
  // Parameter 30 is in no preset of the file, so its value must outlive the change to (4, 4),
  // which supplies only parameter 10.
  fx.SetActive(4, -1);
  double v = 0;
  EXPECT_EQ(fx.GetParameter(30, &v), 1);
  EXPECT_EQ(v, 1.0);
  EXPECT_EQ(fx.GetParameter(99, &v), 0);

  // Id 77 was never set: its entry goes from -1 to 0.0 while the call still returns 1, so an
  // unknown id looks like a value of zero.
  int ids[3] = {10, 30, 77};
  double values[3] = {-1, -1, -1};
  EXPECT_EQ(fx.GetParametersArray(3, ids, values), 1);
  EXPECT_EQ(values[0], 44.0);
  EXPECT_EQ(values[1], 1.0);
  EXPECT_EQ(values[2], 0.0);
}

TEST_F(EffectFixture, BypassWritesTheEngineDirectly) {
  load();
  EXPECT_EQ(fx.DisableProcess(), 1);
  EXPECT_EQ(fx.calls, (std::vector<std::pair<int, double>>{{1, 1.0}}));
  double v = 0;
  EXPECT_EQ(fx.GetParameter(1, &v), 1);
  EXPECT_EQ(v, 1.0);
  EXPECT_EQ(fx.EnableProcess(), 1);
  EXPECT_EQ(fx.calls.back(), (std::pair<int, double>{1, 0.0}));
  // Parameter 1 was just written with 0.0 and the result is 0, so a zero result does not by itself
  // mean an id that was never set.
  EXPECT_EQ(fx.GetParameter(1, &v), 0);
}

TEST_F(EffectFixture, TagWritesTheSubPresetOnly) {
  load();
  fx.SetActive(1, 3);
  // The write comes in the tenth buffer; the rest lets the fade-up pass, so that SetTag is
  // measured alone.
  process(25);
  EXPECT_EQ(fx.last(11), 1.0);
  fx.calls.clear();
  EXPECT_EQ(fx.SetTag(2), 1);
  EXPECT_EQ(fx.calls, (std::vector<std::pair<int, double>>{{11, 2.0}}));
  EXPECT_EQ(fx.GetTag(), 2u);
}

TEST_F(EffectFixture, ReInitKeepsNonPositiveValues) {
  const double down = fx.muteSwitch->downCoef;
  fx.ReInit(0, 0.0);
  EXPECT_EQ(fx.channels, 2);
  EXPECT_EQ(fx.sampleRate, 44100.0);
  // Each argument is judged on its own: the rate changes while the channel count stays. The mute
  // switch keeps its coefficient, so ReInit does not refit the ramp to the new rate.
  fx.ReInit(-1, 48000.0);
  EXPECT_EQ(fx.channels, 2);
  EXPECT_EQ(fx.sampleRate, 48000.0);
  EXPECT_EQ(fx.muteSwitch->downCoef, down);
  EXPECT_EQ(fx.muteSwitch->channels, 2);
  fx.Release();
  EXPECT_EQ(fx.engine, nullptr);
  fx.Release();
  fx.SetParameter(3, 1.0);  // no engine: nothing happens
}

TEST(EffectObjectProcess, BeforeInitAndRecordingWrite) {
  ovrixtest::TempDir tmp{"ovrix-rec"};
  const int fd = open((tmp / "recording").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    VelqorFX_OvrixAudioCoretexA9 fx;
    std::vector<short> buf = {1, -2, 3, -4, 300, -300};
    const auto orig = buf;
    fx.ProcessStereoInplace(buf.data(), 6);
    fx.ProcessMonoInplace(buf.data(), 6);
    EXPECT_EQ(buf, orig);
    std::vector<short> out(6, 7);
    fx.ProcessMono(buf.data(), out.data(), 6);
    EXPECT_EQ(out, std::vector<short>(6, 7)) << "without an engine the output keeps its content";

    fx.recordingFd = fd;
    fx.ProcessStereoInplace(buf.data(), 6);
    // The output is what gets recorded: without an engine out still holds its sevens, and four of
    // them follow the six samples above.
    fx.ProcessStereo(buf.data(), out.data(), 4);
    fx.ProcessMono(buf.data(), out.data(), -3);  // a negative count carries no samples
    // The test owns the descriptor, so it is detached before fx is destroyed; it is still read and
    // closed below.
    fx.recordingFd = -1;
  }
  std::vector<short> back(16, 0);
  const ssize_t n = pread(fd, back.data(), back.size() * 2, 0);
  // Six and four samples of two bytes make 20; the larger buffer lets surplus bytes show. pread
  // starts at offset 0 although the writes moved the file position.
  ASSERT_EQ(n, 20);
  EXPECT_EQ(std::vector<short>(back.begin(), back.begin() + 6),
            (std::vector<short>{1, -2, 3, -4, 300, -300}));
  EXPECT_EQ(std::vector<short>(back.begin() + 6, back.begin() + 10), std::vector<short>(4, 7));
  close(fd);
}

TEST(EffectObjectProcess, RecordingStartAndStopStatus) {
  VelqorFX_OvrixAudioCoretexA9 fx;
  fx.Init(1, 48000.0);
  EXPECT_EQ(fx.SetRecording(false), 1) << "a stop while not recording";
  EXPECT_EQ(fx.recordingFd, -1);
  // The recording file of this system's package does not exist here.
  if (fx.SetRecording(true) == 0) {
    EXPECT_EQ(fx.recordingFd, -1);
  }
  fx.SetRecording(false);
  EXPECT_EQ(fx.recordingFd, -1);
}

// Six samples are 12 bytes or three stereo frames, just the whole ramp, with its low point of one
// tenth in the middle frame. Were the sample count taken as bytes, 6 would cover one full frame
// and the switch would not reach idle. The ramp must be shortened before SetActive starts it.
TEST(EffectObjectProcess, MuteSwitchSeesByteLengths) {
  VelqorFX_OvrixAudioCoretexA9 fx;
  fx.Init(2, 44100.0);
  fx.muteSwitch->Init(2, 0.0);  // the whole ramp takes three frames
  fx.SetActive(-1, -1);
  fx.Release();  // keep the engine out of the samples
  std::vector<short> buf(6, 1000);
  fx.ProcessStereoInplace(buf.data(), 6);
  EXPECT_EQ(buf, (std::vector<short>{1000, 1000, 100, 100, 1000, 1000}));
  EXPECT_EQ(fx.muteSwitch->state, CSetActiveThoughMute::kIdle);
}

}  // namespace

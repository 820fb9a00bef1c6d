/*
 * Checks the functions that take an effect object as an untyped handle, in two ways. The first
 * tests pass in a probe that logs each operation, and run one table of calls twice, with the probe
 * and with a null handle. The later tests create a live object through VelqorFX_Initialize and
 * compare what the handle functions report with what the engine itself holds. The two can differ,
 * because a loaded preset reaches the engine only after audio has been processed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "OvrixParams.h"
#include "VelqorFX_Handle.h"
#include "VelqorFX_OvrixAudio.h"
#include "temp_dir.h"

namespace {

using namespace VelqorFX;
using ovrix::idOf;
using ovrix::ParamId;

// An effect object that logs every operation the handle functions reach.
class ForwardProbe : public VelqorFX_OvrixAudioGeneric {
 public:
  // The sink is not owned and must outlive the probe, because the destructor still writes to it.
  explicit ForwardProbe(std::vector<std::string>* sink) : log(sink) {}
  ~ForwardProbe() override { note("~"); }

  void Init(int c, double r) override { note("Init", c, r); }
  void Release() override { note("Release"); }
  void ReInit(int c, double r) override { note("ReInit", c, r); }
  int SetPresetParameter(int id, double v) override { return note("SetPresetParameter", id, v); }
  // Answers ten times the id, while GetParametersArray answers the negated id, so a value shows
  // which operation produced it: for id 4, 40 or -4.
  int GetParameter(int id, double* v) override {
    *v = id * 10.0;
    return note("GetParameter", id);
  }
  int GetParametersArray(int count, int* ids, double* values) override {
    for (int i = 0; i < count; ++i) values[i] = -ids[i];
    return note("GetParametersArray", count);
  }
  // The process functions log the first sample, not the address, so a wrong buffer or offset shows
  // in the text.
  void ProcessMonoInplace(short* b, int n) override { note("ProcessMonoInplace", *b, n); }
  void ProcessStereoInplace(short* b, int n) override { note("ProcessStereoInplace", *b, n); }
  void ProcessMono(short* i, short* o, int n) override { note("ProcessMono", *i, *o, n); }
  void ProcessStereo(short* i, short* o, int n) override { note("ProcessStereo", *i, *o, n); }
  int LoadPresets(const char* p, bool clear) override { return note("LoadPresets", p, clear); }
  int SavePresets(const char* p) override { return note("SavePresets", p); }
  int SetActive(int f, int s) override { return note("SetActive", f, s); }
  int SetActiveFromMute(int f, int s) override { return note("SetActiveFromMute", f, s); }
  // Answers with a value the test can set, because the handle function for this operation passes
  // its result on.
  int SetRecording(bool on) override {
    note("SetRecording", on);
    return recordingResult;
  }
  int GetActive(int* f, int* s, int* m) override {
    *f = 11;
    *s = 12;
    *m = 13;
    return note("GetActive");
  }
  int EnableProcess() override { return note("EnableProcess"); }
  int DisableProcess() override { return note("DisableProcess"); }
  int SetTag(unsigned int t) override { return note("SetTag", t); }
  int SetCurMediaType(int m) override { return note("SetCurMediaType", m); }
  void SetParameter(int id, double v) override { note("SetParameter", id, v); }

  int recordingResult = 1;

 private:
  // Results that differ from 1 show where a handle function would pass them on.
  template <typename... A>
  int note(const char* what, A... args) {
    // A stream writes a bool as 1 or 0 and the double 22050.0 as 22050; the expected strings in
    // forwardingCalls() depend on this form.
    std::ostringstream s;
    s << what;
    ((s << ' ' << args), ...);
    log->push_back(s.str());
    return 7;
  }
  std::vector<std::string>* log;
};

// Must differ from 0, 1 and the probe's 7, so that it cannot be taken for a real result.
constexpr int kNoResult = -99;

// One row of the table: a call with fixed arguments and the log lines it must leave, in order. The
// handle stays a parameter so that the same row can run on the probe and on null.
struct Call {
  const char* name;
  std::function<int(void*)> run;  // kNoResult for the functions without a result
  std::vector<std::string> forwarded;
};

unsigned int gIds[2] = {4, 5};
double gValues[2] = {1.5, 2.5};
double gOut[2];
// All samples differ between and within the two buffers: 22 in the log can only mean gIn + 1.
short gIn[4] = {21, 22, 23, 24};
short gOutBuf[4] = {31, 32, 33, 34};
int gA, gB, gC;

// Builds the table. The calls use the global arrays above, so the lambdas need no captures, and
// void functions are followed by a comma and kNoResult to give them a value.
std::vector<Call> forwardingCalls() {
  // Some rows do not forward under their own name: SetParameter arrives as SetPresetParameter, and
  // Preset_Load becomes a load with clearing followed by SetActive -1 -1. GetParameterArray takes
  // the count first and forwards once, while GetParametersArray takes it last and forwards once
  // per entry.
  return {
      {"ReInitialize", [](void* h) { return VelqorFX_ReInitialize(h, 3, 22050); }, {"ReInit 3 22050"}},
      {"SetParameter", [](void* h) { return VelqorFX_SetParameter(h, 14, 2.5); },
       {"SetPresetParameter 14 2.5"}},
      {"GetParameter", [](void* h) { return VelqorFX_GetParameter(h, 14, &gOut[0]); },
       {"GetParameter 14"}},
      {"GetParameterArray", [](void* h) { return VelqorFX_GetParameterArray(h, 2, gIds, gOut); },
       {"GetParametersArray 2"}},
      {"GetParametersArray", [](void* h) { return VelqorFX_GetParametersArray(h, gIds, gOut, 2); },
       {"GetParameter 4", "GetParameter 5"}},
      {"SetParametersArray",
       [](void* h) { return VelqorFX_SetParametersArray(h, gIds, gValues, 2); },
       {"SetPresetParameter 4 1.5", "SetPresetParameter 5 2.5"}},
      {"Preset_SetActive", [](void* h) { return VelqorFX_Preset_SetActive(h, 3, -1); },
       {"SetActive 3 -1"}},
      {"Preset_GetActive", [](void* h) { return VelqorFX_Preset_GetActive(h, &gA, &gB, &gC); },
       {"GetActive"}},
      {"Preset_Load", [](void* h) { return VelqorFX_Preset_Load(h, "p.bin"); },
       {"LoadPresets p.bin 1", "SetActive -1 -1"}},
      {"SetTag", [](void* h) { return VelqorFX_SetTag(h, 9); }, {"SetTag 9"}},
      {"SetCurMediaType", [](void* h) { return VelqorFX_SetCurMediaType(h, 2); },
       {"SetCurMediaType 2"}},
      {"ProcessMonoInplace",
       [](void* h) { return VelqorFX_ProcessMonoInplace(h, gIn, 3), kNoResult; },
       {"ProcessMonoInplace 21 3"}},
      {"ProcessStereoInplace",
       [](void* h) { return VelqorFX_ProcessStereoInplace(h, gIn + 1, 2), kNoResult; },
       {"ProcessStereoInplace 22 2"}},
      {"ProcessMono", [](void* h) { return VelqorFX_ProcessMono(h, gIn, gOutBuf, 4), kNoResult; },
       {"ProcessMono 21 31 4"}},
      {"ProcessStereo",
       [](void* h) { return VelqorFX_ProcessStereo(h, gIn + 2, gOutBuf + 1, 2), kNoResult; },
       {"ProcessStereo 23 32 2"}},
      {"EnableProcess", [](void* h) { return VelqorFX_EnableProcess(h); }, {"EnableProcess"}},
      {"DisableProcess", [](void* h) { return VelqorFX_DisableProcess(h); }, {"DisableProcess"}},
      {"SetRecording", [](void* h) { return VelqorFX_SetRecording(h, true); }, {"SetRecording 1"}},
  };
}

TEST(HandleInterface, EachFunctionForwardsToItsOperation) {
  std::vector<std::string> log;
  ForwardProbe probe(&log);
  for (const Call& c : forwardingCalls()) {
    // The probe is shared by all rows, so the log must be emptied or earlier calls would count
    // against this one.
    log.clear();
    const int result = c.run(&probe);
    EXPECT_EQ(log, c.forwarded) << c.name;
    // The forwarded result is not passed on (the probe answers 7).
    if (result != kNoResult) {
      EXPECT_EQ(result, 1) << c.name;
    }
  }
}

TEST(HandleInterface, ValuesComeBackWhereTheyWereAsked) {
  std::vector<std::string> log;
  ForwardProbe probe(&log);
  // Both array reads write to gOut, and the opposite signs prove that the second call really
  // replaced the values of the first.
  ASSERT_EQ(VelqorFX_GetParametersArray(&probe, gIds, gOut, 2), 1);
  EXPECT_EQ(gOut[0], 40.0);
  EXPECT_EQ(gOut[1], 50.0);
  ASSERT_EQ(VelqorFX_GetParameterArray(&probe, 2, gIds, gOut), 1);
  EXPECT_EQ(gOut[0], -4.0);
  EXPECT_EQ(gOut[1], -5.0);
  ASSERT_EQ(VelqorFX_Preset_GetActive(&probe, &gA, &gB, &gC), 1);
  EXPECT_EQ(gA, 11);
  EXPECT_EQ(gB, 12);
  EXPECT_EQ(gC, 13);
}

TEST(HandleInterface, RecordingResultIsPassedOn) {
  std::vector<std::string> log;
  ForwardProbe probe(&log);
  // Zero is what the other functions return for a null handle, so receiving it here shows that the
  // operation's own result comes through.
  probe.recordingResult = 0;
  EXPECT_EQ(VelqorFX_SetRecording(&probe, true), 0);
  probe.recordingResult = 1;
  EXPECT_EQ(VelqorFX_SetRecording(&probe, false), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"SetRecording 1", "SetRecording 0"}));
}

TEST(HandleInterface, UninitializeReleasesThenDestroys) {
  std::vector<std::string> log;
  // The call takes ownership and deletes the object, so the probe has to come from new; one on the
  // stack would be destroyed twice.
  EXPECT_EQ(VelqorFX_Uninitialize(new ForwardProbe(&log)), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"Release", "~"}));
}

TEST(HandleInterface, NullHandleDoesNothing) {
  for (const Call& c : forwardingCalls()) {
    // The same rows as above, now without an object: each function with a result must report 0
    // instead of 1.
    const int result = c.run(nullptr);
    if (result != kNoResult) {
      EXPECT_EQ(result, 0) << c.name;
    }
  }
  EXPECT_EQ(VelqorFX_Uninitialize(nullptr), 0);
  EXPECT_EQ(VelqorFX_GetTag(nullptr), 0u);
  // The buffers handed to the process functions are untouched.
  EXPECT_EQ(gIn[0], 21);
  EXPECT_EQ(gOutBuf[0], 31);
}

TEST(HandleInterface, ArrayFunctionsWithNoEntries) {
  std::vector<std::string> log;
  ForwardProbe probe(&log);
  // With a count of zero the arrays are not read, so null pointers are allowed, and the call still
  // reports success.
  EXPECT_EQ(VelqorFX_GetParametersArray(&probe, nullptr, nullptr, 0), 1);
  EXPECT_EQ(VelqorFX_SetParametersArray(&probe, nullptr, nullptr, 0), 1);
  EXPECT_TRUE(log.empty());
}

// ---- the live effect object ------------------------------------------------

class Handle : public ::testing::Test {
 protected:
  // Frees the object a test has stored in h. A test that frees its own object must keep it in a
  // local variable, or it would be freed a second time here.
  void TearDown() override {
    if (h) VelqorFX_Uninitialize(h);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // The untyped handle is first taken back to the base class and then down to the concrete class,
  // whose fields the tests read directly.
  VelqorFX_OvrixAudioCoretexA9* fx() const { return static_cast<VelqorFX_OvrixAudioCoretexA9*>(
      static_cast<VelqorFX_OvrixAudioGeneric*>(h)); }
  // Asks the engine directly, past the preset model, so that a test can see whether a value has
  // arrived there.
  double engineValue(int id) const {
    OvrixAudioParam p;
    p.id = id;
    // A marker that stays in place if the engine writes nothing, so a failed read is not mistaken
    // for a real value.
    p.value = -12345.0;
    OvrixAudio_GetParameter(fx()->engine, &p);
    return p.value;
  }
  // A preset file whose preset for the initial selection sets the bass effect.
  std::string writePresetFile(double bassEffect) {
    COvrixAudioPresetSet set;
    auto p = std::make_unique<COvrixAudioPreset>();
    p->first = 1;
    p->second = 2;
    p->tagMask = 0;
    p->flags = 1;
    p->SetParam(idOf(ParamId::BassEffect), bassEffect);
    // The key repeats the selection and tag mask set above. The set takes over the preset, and p
    // is empty afterwards.
    set.defaults[COvrixAudioPresetSet::DefaultsKey(1, 2, 0)] = std::move(p);
    const std::string file = path("presets.bin");
    EXPECT_TRUE(set.SaveFile(file.c_str()));
    return file;
  }
  // Runs buffers through the effect only to let pending changes proceed; the audio is not checked.
  // The count equals the number of shorts in buf, and later rounds work on what earlier ones left
  // there.
  void processStereo(int buffers) {
    std::vector<short> buf(2048, 1000);
    for (int i = 0; i < buffers; ++i) VelqorFX_ProcessStereoInplace(h, buf.data(), 2048);
  }
  // Must be declared before dir, whose initialiser reads it; members are initialised in the order
  // of their declaration.
  ovrixtest::TempDir tmp{"ovrixhandle"};
  std::string dir = tmp.str();
  void* h = nullptr;
};

TEST_F(Handle, InitializeWithoutPresetFile) {
  h = VelqorFX_Initialize(OVRIXAUDIO_ALG_IMPLEMENTATION_GENERIC, 2, 44100, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(fx()->engine, nullptr);
  EXPECT_EQ(fx()->channels, 2);
  EXPECT_EQ(fx()->sampleRate, 44100.0);
  EXPECT_TRUE(fx()->presetSet->defaults.empty());
  EXPECT_FALSE(fx()->presetsLoaded);

  // A parameter write reaches the engine and the preset model.
  EXPECT_EQ(VelqorFX_SetParameter(h, idOf(ParamId::BassEffect), 33.0), 1);
  EXPECT_EQ(engineValue(idOf(ParamId::BassEffect)), 33.0);
  double v = 0.0;
  EXPECT_EQ(VelqorFX_GetParameter(h, idOf(ParamId::BassEffect), &v), 1);
  EXPECT_EQ(v, 33.0);

  // The media type is ignored until a preset file has been loaded.
  int first = 0, second = 0, media = 0;
  VelqorFX_Preset_GetActive(h, &first, &second, &media);
  const int before = media;
  EXPECT_EQ(VelqorFX_SetCurMediaType(h, 3), 1);
  VelqorFX_Preset_GetActive(h, &first, &second, &media);
  EXPECT_EQ(media, before);
  // A missing file is enough: the load still returns 1, and from then on the media type is
  // accepted.
  EXPECT_EQ(VelqorFX_Preset_Load(h, path("absent.bin").c_str()), 1);
  EXPECT_EQ(VelqorFX_SetCurMediaType(h, 3), 1);
  VelqorFX_Preset_GetActive(h, &first, &second, &media);
  EXPECT_EQ(media, 3);
}

TEST_F(Handle, EveryImplementationTypeMakesTheSameObject) {
  for (const auto type : {OVRIXAUDIO_ALG_IMPLEMENTATION_GENERIC,
                          OVRIXAUDIO_ALG_IMPLEMENTATION_CORETEXA9,
                          static_cast<OVRIXAUDIO_ALG_IMPLEMENTATION_TYPES>(77)}) {
    // Kept in a local and freed at the end of each round, so h stays null and TearDown has nothing
    // to do.
    void* one = VelqorFX_Initialize(type, 1, 48000, nullptr);
    auto* object = static_cast<VelqorFX_OvrixAudioGeneric*>(one);
    EXPECT_NE(dynamic_cast<VelqorFX_OvrixAudioCoretexA9*>(object), nullptr);
    EXPECT_EQ(object->channels, 1);
    EXPECT_EQ(object->sampleRate, 48000.0);
    EXPECT_EQ(VelqorFX_Uninitialize(one), 1);
  }
}

TEST_F(Handle, InitializeLoadsButDoesNotApply) {
  const std::string file = writePresetFile(71.0);
  h = VelqorFX_Initialize(OVRIXAUDIO_ALG_IMPLEMENTATION_CORETEXA9, 2, 44100, file.c_str());
  EXPECT_TRUE(fx()->presetsLoaded);
  EXPECT_EQ(fx()->presetSet->defaults.size(), 1u);
  double v = 0.0;
  ASSERT_EQ(VelqorFX_GetParameter(h, idOf(ParamId::BassEffect), &v), 1);
  // The handle already reports the loaded preset's 71, while the engine still has another value.
  EXPECT_EQ(v, 71.0);
  EXPECT_NE(engineValue(idOf(ParamId::BassEffect)), 71.0);
}

TEST_F(Handle, PresetLoadAppliesThroughTheMuteRamp) {
  h = VelqorFX_Initialize(OVRIXAUDIO_ALG_IMPLEMENTATION_CORETEXA9, 2, 44100, nullptr);
  const double initial = engineValue(idOf(ParamId::BassEffect));
  // If the engine started at 71, the comparisons below could not tell a switched preset from an
  // untouched one.
  ASSERT_NE(initial, 71.0);
  ASSERT_EQ(VelqorFX_Preset_Load(h, writePresetFile(71.0).c_str()), 1);
  // The load has returned and the set is filled, but the engine keeps its old value until buffers
  // are processed.
  EXPECT_EQ(engineValue(idOf(ParamId::BassEffect)), initial);
  EXPECT_EQ(fx()->presetSet->defaults.size(), 1u);
  // The switch comes in the middle of the fade, not in the first buffer.
  processStereo(1);
  EXPECT_EQ(engineValue(idOf(ParamId::BassEffect)), initial);
  processStereo(20);
  EXPECT_EQ(engineValue(idOf(ParamId::BassEffect)), 71.0);
}

TEST_F(Handle, PresetLoadEmptiesTheSetFirst) {
  h = VelqorFX_Initialize(OVRIXAUDIO_ALG_IMPLEMENTATION_CORETEXA9, 2, 44100,
                          writePresetFile(71.0).c_str());
  // This entry exists only in memory, under a key the file does not contain. Had the load merely
  // added to the set, the size would be 2.
  fx()->presetSet->defaults[COvrixAudioPresetSet::DefaultsKey(5, 6, 0)] =
      std::make_unique<COvrixAudioPreset>();
  ASSERT_EQ(VelqorFX_Preset_Load(h, path("presets.bin").c_str()), 1);
  EXPECT_EQ(fx()->presetSet->defaults.size(), 1u);
}

TEST_F(Handle, ReInitializeKeepsNonPositiveValues) {
  h = VelqorFX_Initialize(OVRIXAUDIO_ALG_IMPLEMENTATION_CORETEXA9, 2, 44100, nullptr);
  struct Case {
    int channels;
    int rate;
    int expectChannels;
    double expectRate;
  };
  // The rows depend on their order, since a value of zero or less keeps what the previous row
  // left: the last row, -3 and -3, expects the 2 channels and 32000 of the row before it.
  const Case cases[] = {
      {0, 0, 2, 44100.0},      {-1, 48000, 2, 48000.0}, {1, -5, 1, 48000.0},
      {2, 32000, 2, 32000.0},  {-3, -3, 2, 32000.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VelqorFX_ReInitialize(h, c.channels, c.rate), 1);
    EXPECT_EQ(fx()->channels, c.expectChannels) << c.channels << " " << c.rate;
    EXPECT_EQ(fx()->sampleRate, c.expectRate) << c.channels << " " << c.rate;
    ASSERT_NE(fx()->engine, nullptr);
  }
}

TEST_F(Handle, TagAndBypass) {
  h = VelqorFX_Initialize(OVRIXAUDIO_ALG_IMPLEMENTATION_CORETEXA9, 2, 44100, nullptr);
  EXPECT_EQ(VelqorFX_GetTag(h), 0u);
  EXPECT_EQ(VelqorFX_SetTag(h, 5), 1);
  EXPECT_EQ(VelqorFX_GetTag(h), 5u);

  // Bypass is visible as parameter 1: disabling sets it to 1.0 in both the handle's answer and the
  // engine, and enabling returns the engine to 0.0.
  EXPECT_EQ(VelqorFX_DisableProcess(h), 1);
  double v = 0.0;
  EXPECT_EQ(VelqorFX_GetParameter(h, 1, &v), 1);
  EXPECT_EQ(v, 1.0);
  EXPECT_EQ(engineValue(1), 1.0);
  EXPECT_EQ(VelqorFX_EnableProcess(h), 1);
  EXPECT_EQ(engineValue(1), 0.0);
}

// Reports a call through the context pointer, which must point to a bool that outlives the
// registration.
void* noteParameterChange(unsigned int, double, void* context) {
  *static_cast<bool*>(context) = true;
  return nullptr;
}
void* notePresetChange(int, int, void* context) {
  *static_cast<bool*>(context) = true;
  return nullptr;
}

TEST_F(Handle, StubsReturnZeroAndDoNothing) {
  h = VelqorFX_Initialize(OVRIXAUDIO_ALG_IMPLEMENTATION_CORETEXA9, 2, 44100, nullptr);
  bool called = false;
  unsigned char chunk[4] = {1, 2, 3, 4};
  unsigned long size = sizeof chunk;
  // The live object and a null handle must give the same answer, so the zeros do not come from a
  // null check alone.
  for (void* handle : {h, static_cast<void*>(nullptr)}) {
    EXPECT_EQ(VelqorFX_SetChunk(handle, 3, chunk, size), 0);
    EXPECT_EQ(VelqorFX_GetChunk(handle, 3, chunk, &size), 0);
    EXPECT_EQ(VelqorFX_SetBypassMode(handle, true), 0);
    EXPECT_EQ(VelqorFX_RegisterParameterChangeNotification(handle, noteParameterChange, 4,
                                                           &called),
              0);
    EXPECT_EQ(VelqorFX_Preset_RegisterPresetChangeNotification(handle, notePresetChange, &called),
              0);
  }
  VelqorFX_SetLogLevel(5);
  // A chunk read could have changed the size and a chunk write could have added user changes;
  // neither has happened.
  EXPECT_EQ(size, sizeof chunk);
  EXPECT_TRUE(fx()->presetSet->userMods.empty());

  // Bypass mode bypasses nothing; the callbacks never run.
  EXPECT_EQ(engineValue(1), 0.0);
  // A parameter write, a preset selection and enough buffers for a fade give both callbacks an
  // occasion to run, so that an unset flag means something.
  VelqorFX_SetParameter(h, idOf(ParamId::BassEffect), 20.0);
  VelqorFX_Preset_SetActive(h, 1, 3);
  processStereo(30);
  EXPECT_FALSE(called);

  // Saving writes nothing, neither a new file nor over an old one.
  EXPECT_EQ(VelqorFX_Preset_Save(h, path("new.bin").c_str()), 0);
  struct stat st;
  // A nonzero result from stat means that no file of this name can be found.
  EXPECT_NE(stat(path("new.bin").c_str(), &st), 0);
  { std::ofstream(path("old.bin")) << "kept"; }
  // The temporary stream above closes at the end of its statement, so the text is in the file
  // before this call could overwrite it.
  EXPECT_EQ(VelqorFX_Preset_Save(h, path("old.bin").c_str()), 0);
  std::ifstream in(path("old.bin"));
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "kept");
}

}  // namespace

// The handle functions as a caller sees them: null handles, stubs, array
// forms, re-initialisation and the preset-loaded flag.

#include "harness.h"

namespace {

using namespace VelqorFX;
using hapi::Effect;
using hapi::TempDir;

// Calls the handle API directly and checks both what each call returns and what it leaves changed
// in the engine, the model, the buffers or the disk. StatusCalls runs one fixed sequence of calls
// that two tests share, once with a null handle and once with a live one. The other tests go
// through Effect, which owns its handle and gives access to the engine's values and the model's
// values separately. Both callbacks raise the same flag, so one check covers both registrations.
bool g_called = false;
void* ParamCallback(unsigned int, double, void*) {
  g_called = true;
  return nullptr;
}
void* PresetCallback(int, int, void*) {
  g_called = true;
  return nullptr;
}

// Every status function with the given handle.
std::vector<std::pair<const char*, int>> StatusCalls(void* h, const char* path) {
  unsigned ids[] = {4};
  double vals[] = {0.0};
  int a = 0, b = 0, c = 0;
  // A braced list is evaluated left to right, so the calls run in the order written. Uninitialize
  // has to stay last because it ends the handle the others use.
  return {
      {"ReInitialize", VelqorFX_ReInitialize(h, 2, 48000)},
      {"SetParameter", VelqorFX_SetParameter(h, 4, 1.0)},
      {"GetParameter", VelqorFX_GetParameter(h, 4, vals)},
      {"GetParameterArray", VelqorFX_GetParameterArray(h, 1, ids, vals)},
      {"GetParametersArray", VelqorFX_GetParametersArray(h, ids, vals, 1)},
      {"SetParametersArray", VelqorFX_SetParametersArray(h, ids, vals, 1)},
      {"Preset_SetActive", VelqorFX_Preset_SetActive(h, 1, 3)},
      {"Preset_GetActive", VelqorFX_Preset_GetActive(h, &a, &b, &c)},
      {"Preset_Load", VelqorFX_Preset_Load(h, path)},
      {"SetTag", VelqorFX_SetTag(h, 1)},
      {"SetCurMediaType", VelqorFX_SetCurMediaType(h, 1)},
      {"EnableProcess", VelqorFX_EnableProcess(h)},
      {"DisableProcess", VelqorFX_DisableProcess(h)},
      {"SetRecording off", VelqorFX_SetRecording(h, false)},
      {"GetTag", static_cast<int>(VelqorFX_GetTag(h))},
      {"Uninitialize", VelqorFX_Uninitialize(h)},
  };
}

TEST(HandleCalls, NullHandleReturnsZeroAndDoesNothing) {
  TempDir dir;
  for (auto& [name, result] : StatusCalls(nullptr, dir.Path("p.bin").c_str())) {
    EXPECT_EQ(result, 0) << name;
  }
  // The shared list only switches recording off, so switching it on is tried here, with the null
  // handle alone.
  EXPECT_EQ(VelqorFX_SetRecording(nullptr, true), 0);
  short buf[4] = {1, 2, 3, 4};
  // The 9s differ from the input: a copy would leave 1 in out[0], and clearing would leave 0.
  short out[4] = {9, 9, 9, 9};
  VelqorFX_ProcessMonoInplace(nullptr, buf, 4);
  VelqorFX_ProcessStereoInplace(nullptr, buf, 4);
  VelqorFX_ProcessMono(nullptr, buf, out, 4);
  VelqorFX_ProcessStereo(nullptr, buf, out, 4);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(out[0], 9);
}

TEST(HandleCalls, LiveHandleReturnsOne) {
  TempDir dir;
  // A raw handle is used instead of Effect because StatusCalls uninitializes it itself. Nothing
  // may use h once the results are built.
  void* h = VelqorFX_Initialize(OVRIXAUDIO_ALG_IMPLEMENTATION_GENERIC, 2, 44100, nullptr);
  ASSERT_NE(h, nullptr);
  for (auto& [name, result] : StatusCalls(h, dir.Path("p.bin").c_str())) {
    if (std::string(name) == "GetTag") continue;  // a tag, not a status
    EXPECT_EQ(result, 1) << name;
  }
}

TEST(HandleCalls, StubsReturnZeroWithALiveHandle) {
  TempDir dir;
  Effect fx;
  // The flag is shared by the whole program, so it is lowered before the callbacks are registered.
  g_called = false;
  unsigned char data[4] = {1, 2, 3, 4};
  unsigned long size = sizeof data;
  EXPECT_EQ(VelqorFX_SetChunk(fx.h, 1, data, size), 0);
  EXPECT_EQ(VelqorFX_GetChunk(fx.h, 1, data, &size), 0);
  EXPECT_EQ(size, sizeof data);
  EXPECT_EQ(VelqorFX_SetBypassMode(fx.h, true), 0);
  EXPECT_EQ(VelqorFX_RegisterParameterChangeNotification(fx.h, ParamCallback, 4, nullptr), 0);
  EXPECT_EQ(VelqorFX_Preset_RegisterPresetChangeNotification(fx.h, PresetCallback, nullptr), 0);
  VelqorFX_SetLogLevel(5);
  EXPECT_EQ(VelqorFX_Preset_Save(fx.h, dir.Path("saved.bin").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("saved.bin")));
  // Saving over an existing file must not truncate it: the four bytes of "keep" have to remain.
  std::string existing = dir.Write("old.bin", hapi::Bytes().raw("keep"));
  EXPECT_EQ(VelqorFX_Preset_Save(fx.h, existing.c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(existing), 4u);

  // SetBypassMode bypassed nothing; parameter writes still reach the engine.
  EXPECT_EQ(fx.Engine(1), 0.0);
  EXPECT_EQ(fx.Model(1), std::nullopt);
  // Parameter 4 is the id ParamCallback was registered for, so this write would trigger it. The
  // flag is read after Flush, so a delayed call would count too.
  ASSERT_EQ(VelqorFX_SetParameter(fx.h, 4, 30.0), 1);
  fx.Flush();
  EXPECT_FALSE(g_called);
}

TEST(HandleCalls, ArrayForms) {
  Effect fx;
  unsigned ids[] = {4, 5};
  // Negative markers show whether a count of 0 touches anything: the read must leave -3.0 in
  // place, and the write must not record it in the model.
  double vals[] = {-3.0, -4.0};
  EXPECT_EQ(VelqorFX_GetParametersArray(fx.h, ids, vals, 0), 1);
  EXPECT_EQ(VelqorFX_SetParametersArray(fx.h, ids, vals, 0), 1);
  EXPECT_EQ(vals[0], -3.0);
  EXPECT_EQ(fx.Model(4), std::nullopt);

  const double set[] = {35.0, 180.0};
  EXPECT_EQ(VelqorFX_SetParametersArray(fx.h, ids, set, 2), 1);
  EXPECT_EQ(fx.Engine(4), 35.0);
  EXPECT_EQ(fx.Engine(5), 180.0);
  EXPECT_EQ(VelqorFX_GetParametersArray(fx.h, ids, vals, 2), 1);
  EXPECT_EQ(vals[0], 35.0);
  EXPECT_EQ(vals[1], 180.0);
}

// Non-positive values keep what is stored; the engine returns to its
// defaults while the model keeps its values.
TEST(HandleCalls, ReInitializeKeepsNonPositiveValues) {
  Effect fx(2, 44100);
  auto* obj = static_cast<VelqorFX_OvrixAudioCoretexA9*>(fx.h);
  const double defaultEffect = fx.Engine(4);
  ASSERT_EQ(VelqorFX_SetParameter(fx.h, 4, 61.0), 1);
  // The cases build on each other, so their order matters. From 2 channels at 44100, (0, 0)
  // changes nothing, (-1, 48000) changes only the rate, and (1, -5) changes only the channels,
  // leaving 48000 from the case before.
  const std::vector<std::tuple<int, int, int, double>> cases = {
      {0, 0, 2, 44100.0}, {-1, 48000, 2, 48000.0}, {1, -5, 1, 48000.0}, {2, 32000, 2, 32000.0}};
  for (auto [ch, rate, wantCh, wantRate] : cases) {
    SCOPED_TRACE(testing::Message() << ch << ", " << rate);
    EXPECT_EQ(VelqorFX_ReInitialize(fx.h, ch, rate), 1);
    EXPECT_EQ(obj->channels, wantCh);
    EXPECT_EQ(obj->sampleRate, wantRate);
    // Parameter 4 is not written again inside the loop, so the first pass shows the reset and
    // later ones show that the default stays.
    EXPECT_EQ(fx.Engine(4), defaultEffect);
    EXPECT_EQ(fx.Model(4), 61.0);
  }
}

// The media type is taken only once a preset path of two or more characters
// was handed to the load, whatever the load's result.
TEST(HandleCalls, MediaTypeNeedsALoadThroughARealPath) {
  TempDir dir;
  {
    Effect fx;
    EXPECT_EQ(VelqorFX_Preset_Load(fx.h, "x"), 1);
    EXPECT_EQ(VelqorFX_SetCurMediaType(fx.h, 3), 1);
    EXPECT_EQ(fx.Media(), 0);
    EXPECT_EQ(VelqorFX_Preset_Load(fx.h, nullptr), 1);
    EXPECT_EQ(VelqorFX_SetCurMediaType(fx.h, 3), 1);
    EXPECT_EQ(fx.Media(), 0);
    // This path has to come last on this handle: once the media type is 3, an ignored call could
    // no longer be seen as a 0.
    EXPECT_EQ(VelqorFX_Preset_Load(fx.h, dir.Path("missing").c_str()), 1);
    EXPECT_EQ(VelqorFX_SetCurMediaType(fx.h, 3), 1);
    EXPECT_EQ(fx.Media(), 3);
  }
  {
    // A path given at initialisation counts as well, even though no such file exists. A new handle
    // keeps the earlier loads out of the result.
    Effect fx(2, 44100, dir.Path("missing").c_str());
    EXPECT_EQ(VelqorFX_SetCurMediaType(fx.h, 4), 1);
    EXPECT_EQ(fx.Media(), 4);
  }
}

}  // namespace

// Selection, media type, tags, user modifications and bypass through the
// handle interface, over crafted preset files.

#include "harness.h"

namespace {

using namespace VelqorFX;
using hapi::Effect;
using hapi::PresetFile;
using hapi::Rec;
using hapi::TempDir;
using ovrix::idOf;
using ovrix::ParamId;

Rec Make(int first, int second, double effect, unsigned flags = 0, uint32_t tagMask = 0) {
  Rec r;
  r.first = first;
  r.second = second;
  r.flags = flags;
  r.tagMask = tagMask;
  r.params = {{idOf(ParamId::BassEffect), effect}};
  return r;
}

class Loaded : public ::testing::Test {
 protected:
  void Load(const std::vector<Rec>& recs) {
    fx.Load(dir.Write("p.bin", PresetFile(recs)));
    fx.Flush();
  }
  void Active(int f, int s) {
    ASSERT_EQ(VelqorFX_Preset_SetActive(fx.h, f, s), 1);
    fx.Flush();
  }
  TempDir dir;
  Effect fx;
};

TEST(SelectionThroughHandle, FreshHandleWithoutPresets) {
  Effect fx;
  EXPECT_EQ(VelqorFX_SetCurMediaType(fx.h, 3), 1);  // ignored: nothing loaded
  int f, s, m;
  fx.Active(f, s, m);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(m, 0);
  // No media type and active second 2: the tag is kept under (1, 2).
  EXPECT_EQ(VelqorFX_SetTag(fx.h, 5), 1);
  EXPECT_EQ(VelqorFX_GetTag(fx.h), 5u);
}

// Without any default-bit base preset and no media type, `second` stays 2
// and the media type becomes 0.
TEST_F(Loaded, NoDefaultBitKeepsSecondTwo) {
  Load({Make(1, 2, 12.0), Make(1, 3, 13.0)});
  EXPECT_EQ(fx.Model(idOf(ParamId::BassEffect)), 12.0);
  EXPECT_EQ(fx.Media(), 0);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), 12.0);
}

TEST_F(Loaded, MediaTypeChoosesThePresetOnlyUnderSecondTwo) {
  Load({Make(1, 3, 10.0, 1), Make(1, 4, 20.0), Make(1, 0, 5.0)});
  EXPECT_EQ(fx.Media(), 1);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), 10.0);

  // Active second 2: applied at once, no process call needed.
  EXPECT_EQ(VelqorFX_SetCurMediaType(fx.h, 2), 1);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), 20.0);
  EXPECT_EQ(fx.Model(idOf(ParamId::BassEffect)), 20.0);

  // A negative media type is ignored.
  EXPECT_EQ(VelqorFX_SetCurMediaType(fx.h, -1), 1);
  EXPECT_EQ(fx.Media(), 2);

  // Active second 0: the media type is only stored.
  Active(-1, 0);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), 5.0);
  EXPECT_EQ(VelqorFX_SetCurMediaType(fx.h, 1), 1);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), 5.0);
  EXPECT_EQ(fx.Model(idOf(ParamId::BassEffect)), 5.0);
  EXPECT_EQ(fx.Media(), 1);

  // Back to following the media type: the stored type 1 chooses (1, 3).
  Active(-1, 2);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), 10.0);
}

TEST_F(Loaded, TagChoosesSubPresetsAndIsWrittenAtOnce) {
  Rec sub1 = Make(1, 3, 0, 1, 1);
  sub1.params = {{idOf(ParamId::BassFrequency), 100.0}};
  Rec sub2 = Make(1, 3, 0, 0, 2);
  sub2.params = {{idOf(ParamId::BassFrequency), 200.0}, {idOf(ParamId::ThreeDEffect), 30.0}};
  Load({Make(1, 3, 10.0, 1), sub1, sub2});

  EXPECT_EQ(fx.Model(idOf(ParamId::BassFrequency)), 100.0);
  EXPECT_EQ(fx.Model(idOf(ParamId::ThreeDEffect)), std::nullopt);
  EXPECT_EQ(VelqorFX_GetTag(fx.h), 1u);

  // Engine back at its defaults, so that only what SetTag writes shows.
  ASSERT_EQ(VelqorFX_ReInitialize(fx.h, 0, 0), 1);
  const double defaultEffect = fx.Engine(idOf(ParamId::BassEffect));
  ASSERT_NE(defaultEffect, 10.0);

  EXPECT_EQ(VelqorFX_SetTag(fx.h, 2), 1);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassFrequency)), 200.0) << "tag change not written at once";
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), defaultEffect)
      << "the base preset is not part of it";
  EXPECT_EQ(fx.Model(idOf(ParamId::BassFrequency)), 200.0);
  EXPECT_EQ(fx.Model(idOf(ParamId::ThreeDEffect)), 30.0);
  EXPECT_EQ(fx.Model(idOf(ParamId::BassEffect)), 10.0);
  EXPECT_EQ(VelqorFX_GetTag(fx.h), 2u);

  EXPECT_EQ(VelqorFX_SetTag(fx.h, 0), 1);  // a stored 0 acts as no tag
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassFrequency)), 100.0);
  EXPECT_EQ(fx.Model(idOf(ParamId::ThreeDEffect)), std::nullopt);
  EXPECT_EQ(VelqorFX_GetTag(fx.h), 1u);
}

TEST_F(Loaded, ImmediateAndRampedSelectionForms) {
  Load({Make(1, 3, 10.0, 1), Make(2, 3, 20.0), Make(2, 1, 21.0)});
  ASSERT_EQ(fx.Engine(idOf(ParamId::BassEffect)), 10.0);

  // first given, second -1: written during the call.
  EXPECT_EQ(VelqorFX_Preset_SetActive(fx.h, 2, -1), 1);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), 20.0);

  // Every other form waits for the ramp.
  const std::vector<std::tuple<int, int, double>> ramped = {
      {-1, 1, 21.0}, {1, 3, 10.0}, {2, 1, 21.0}, {-1, -1, 21.0}};
  for (auto [f, s, want] : ramped) {
    SCOPED_TRACE(testing::Message() << f << ", " << s);
    const double before = fx.Engine(idOf(ParamId::BassEffect));
    ASSERT_EQ(VelqorFX_Preset_SetActive(fx.h, f, s), 1);
    if (want != before) {
      EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), before) << "written during the call";
    }
    fx.Flush();
    EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), want);
    EXPECT_EQ(fx.Model(idOf(ParamId::BassEffect)), want);
  }
}

TEST_F(Loaded, UserModificationsApplyToEverySelection) {
  Load({Make(1, 3, 10.0, 1), Make(2, 3, 20.0)});
  ASSERT_EQ(VelqorFX_SetParameter(fx.h, idOf(ParamId::BassFrequency), 250.0), 1);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassFrequency)), 250.0);
  ASSERT_EQ(VelqorFX_SetParameter(fx.h, idOf(ParamId::BassEffect), 42.0), 1);
  Active(2, 3);
  EXPECT_EQ(fx.Model(idOf(ParamId::BassFrequency)), 250.0);
  EXPECT_EQ(fx.Model(idOf(ParamId::BassEffect)), 42.0)
      << "user modification outranks the default preset";
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), 42.0);
  Active(3, 3);  // no default presets at all
  EXPECT_EQ(fx.Model(idOf(ParamId::BassFrequency)), 250.0);
  // A reload with clearing drops them.
  fx.Load(dir.Path("p.bin"));
  Active(1, 2);
  EXPECT_EQ(fx.Model(idOf(ParamId::BassFrequency)), std::nullopt);
  EXPECT_EQ(fx.Model(idOf(ParamId::BassEffect)), 10.0);
}

TEST_F(Loaded, BypassOverridesEveryBuiltPreset) {
  Load({Make(1, 3, 10.0, 1), Make(2, 3, 20.0)});
  EXPECT_EQ(fx.Model(idOf(ParamId::BypassAll)), std::nullopt);
  ASSERT_EQ(VelqorFX_DisableProcess(fx.h), 1);
  EXPECT_EQ(fx.Model(idOf(ParamId::BypassAll)), 1.0);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BypassAll)), 1.0);
  std::vector<short> in(512), out(512, 0);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<short>(i * 97 - 20000);
  VelqorFX_ProcessStereo(fx.h, in.data(), out.data(), static_cast<int>(in.size()));
  EXPECT_EQ(out, in);
  Active(2, 3);  // the apply keeps the bypass
  EXPECT_EQ(fx.Engine(idOf(ParamId::BypassAll)), 1.0);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), 20.0);
  ASSERT_EQ(VelqorFX_EnableProcess(fx.h), 1);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BypassAll)), 0.0);
  EXPECT_EQ(fx.Model(idOf(ParamId::BypassAll)), std::nullopt);
}

TEST_F(Loaded, RejectedSelections) {
  Load({Make(1, 3, 10.0, 1)});
  Active(-5, 3);
  int f, s, m;
  fx.Active(f, s, m);
  EXPECT_EQ(f, -5);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(fx.Model(idOf(ParamId::BassEffect)), std::nullopt);
  unsigned ids[] = {idOf(ParamId::BassEffect)};
  double vals[] = {-1.0};
  EXPECT_EQ(VelqorFX_GetParameterArray(fx.h, 1, ids, vals), 1);
  EXPECT_EQ(vals[0], 0.0);
  // The engine takes the value, the model cannot record it.
  ASSERT_EQ(VelqorFX_SetParameter(fx.h, idOf(ParamId::BassFrequency), 300.0), 1);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassFrequency)), 300.0);
  Active(1, 3);
  EXPECT_EQ(fx.Model(idOf(ParamId::BassFrequency)), std::nullopt);

  // Both ids below -1: the selection stays, and the apply still runs.
  ASSERT_EQ(VelqorFX_ReInitialize(fx.h, 0, 0), 1);
  ASSERT_NE(fx.Engine(idOf(ParamId::BassEffect)), 10.0);
  Active(-5, -7);
  fx.Active(f, s, m);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), 10.0);
}

TEST_F(Loaded, ArrayReadersDifferOnMissingIds) {
  Load({Make(1, 3, 10.0, 1)});
  unsigned ids[] = {idOf(ParamId::BassEffect), 99};
  double a[] = {-1.0, -1.0};
  EXPECT_EQ(VelqorFX_GetParameterArray(fx.h, 2, ids, a), 1);
  EXPECT_EQ(a[0], 10.0);
  EXPECT_EQ(a[1], 0.0);
  double b[] = {-1.0, -1.0};
  EXPECT_EQ(VelqorFX_GetParametersArray(fx.h, ids, b, 2), 1);
  EXPECT_EQ(b[0], 10.0);
  EXPECT_EQ(b[1], -1.0);
}

TEST_F(Loaded, FirstIdsUpTo255) {
  Load({Make(1, 3, 10.0, 1), Make(200, 3, 88.0), Make(255, 255, 89.0)});
  Active(200, 3);
  EXPECT_EQ(fx.Model(idOf(ParamId::BassEffect)), 88.0);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassEffect)), 88.0);
  Active(255, 255);
  EXPECT_EQ(fx.Model(idOf(ParamId::BassEffect)), 89.0);
}

// The fallback takes the first default-bit base preset of the active
// `first` in key order when no media type is known.
TEST_F(Loaded, FallbackThroughTheDefaultBit) {
  // Only first 2 has a default-bit base preset: loading takes media type 2
  // from it; first 1 follows that media type.
  Load({Make(1, 3, 13.0), Make(1, 4, 14.0), Make(2, 4, 24.0, 1)});
  EXPECT_EQ(fx.Media(), 2);
  EXPECT_EQ(fx.Model(idOf(ParamId::BassEffect)), 14.0);
}

// Before any query has stored a media type, a tag change reads the
// sub-presets of `second` 1 (no media type counts as -1), while the tag itself
// is kept under `second` 2.
TEST_F(Loaded, TagChangeWithoutAMediaType) {
  Rec sub12 = Make(1, 2, 0, 0, 1);
  sub12.params = {{idOf(ParamId::BassFrequency), 100.0}};
  Rec sub11 = Make(1, 1, 0, 1, 1);
  sub11.params = {{idOf(ParamId::BassFrequency), 111.0}};
  fx.Load(dir.Write("p.bin", PresetFile({Make(1, 2, 12.0), sub12, sub11})));
  ASSERT_EQ(VelqorFX_SetTag(fx.h, 1), 1);
  EXPECT_EQ(fx.Engine(idOf(ParamId::BassFrequency)), 111.0);
  EXPECT_EQ(fx.Model(idOf(ParamId::BassFrequency)), 100.0);  // the query takes media type 0: (1, 2)
  EXPECT_EQ(VelqorFX_GetTag(fx.h), 1u);
}

}  // namespace

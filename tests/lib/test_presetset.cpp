/*
 * Checks how a COvrixAudioPresetSet merges default presets, tags, user changes and bypass into the
 * preset that a pair of ids selects. Passing -1 for an id takes the active one, and a second id of
 * 2 is resolved to the media type plus 2, so media type 1 reads the preset under second 3. A
 * lookup can also write: GetPreset stores the media type it fell back to, so the order of calls
 * inside a test matters.
 */
#include <gtest/gtest.h>

#include <memory>

#include "OvrixAudioPreset.h"

namespace {

// Stores a default preset as the file reader would: under its key.
COvrixAudioPreset& addDefault(COvrixAudioPresetSet& set, int first, int second, uint32_t tagMask,
                              uint16_t flags, std::initializer_list<std::pair<unsigned, double>> ps,
                              const char* text = "") {
  // The set owns the stored object, and a second call with the same key replaces it, which ends
  // the reference returned earlier.
  auto p = std::make_unique<COvrixAudioPreset>();
  p->first = static_cast<int16_t>(first);
  p->second = static_cast<int16_t>(second);
  p->tagMask = tagMask;
  p->flags = flags;
  p->text1 = text;
  for (auto [id, v] : ps) p->SetParam(id, v);
  auto& slot = set.defaults[COvrixAudioPresetSet::DefaultsKey(first, second, tagMask)];
  slot = std::move(p);
  return *slot;
}

// Returns -999.0 when the preset lacks the id, because GetParam then leaves v untouched; test
// values must differ from it.
double param(COvrixAudioPreset p, unsigned id) {
  double v = -999.0;
  p.GetParam(id, &v);
  return v;
}

TEST(PresetSetKeys, Layout) {
  // Each part is cut to its width: 8 bits for first, 8 for second and 16 for the mask, so 0x12345
  // becomes 0x2345 and first 0x1FF becomes 0xFF.
  EXPECT_EQ(COvrixAudioPresetSet::DefaultsKey(1, 3, 0x12345), 0x01030000u | 0x2345u);
  EXPECT_EQ(COvrixAudioPresetSet::DefaultsKey(0x1FF, 0x102, 0), 0xFF020000u);
  EXPECT_EQ(COvrixAudioPresetSet::TagKey(1, 0x10003), 0x00010003u);
}

TEST(PresetSet, NewSetActiveAndMediaFallbackToZero) {
  COvrixAudioPresetSet set;
  EXPECT_TRUE(set.IsEmpty());
  int f = 0, s = 0, m = 0;
  set.GetActive(&f, &s, &m);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(m, 0);
}

TEST(PresetSet, MediaTypeFallbackThroughDefaultBit) {
  COvrixAudioPresetSet set;
  addDefault(set, 1, 3, 0, 0, {{10, 3.0}});
  addDefault(set, 1, 4, 0, 1, {{10, 4.0}});
  addDefault(set, 1, 0, 0, 0, {{10, 0.5}});
  // With no media type stored, the base preset of first 1 whose flags are 1 decides: that is
  // second 4, so 4 - 2 = 2 is stored.
  EXPECT_EQ(param(set.GetPreset(1, 2), 10), 4.0);
  EXPECT_EQ(set.mediaTypes.at(0), 2);

  set.SetMediaType(1);
  EXPECT_EQ(param(set.GetPreset(-1, -1), 10), 3.0);
  set.SetMediaType(-4);  // ignored
  EXPECT_EQ(set.mediaTypes.at(0), 1);
  set.SetActive(-1, 0);
  EXPECT_EQ(param(set.GetPreset(-1, -1), 10), 0.5);
}

TEST(PresetSet, FallbackWithoutBasePresetStoresZero) {
  COvrixAudioPresetSet set;
  addDefault(set, 2, 4, 0, 1, {{10, 4.0}});  // another first
  addDefault(set, 1, 5, 2, 1, {{10, 5.0}});  // a sub-preset does not name the media type
  COvrixAudioPreset p = set.GetPreset(1, 2);
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_EQ(set.mediaTypes.at(0), 0);
}

TEST(PresetSet, SubPresetsByTagAndDefaultBit) {
  COvrixAudioPresetSet set;
  set.SetActive(1, 3);
  addDefault(set, 1, 3, 0, 0, {{10, 1.0}, {11, 1.0}});
  addDefault(set, 1, 3, 1, 1, {{11, 2.0}});
  addDefault(set, 1, 3, 2, 0, {{11, 3.0}});
  addDefault(set, 1, 4, 2, 1, {{11, 9.0}});  // another selection

  struct Step {
    bool setTag;
    unsigned tag;
    double expect11;
    unsigned expectTag;
  };
  // Tag 0 means no choice, so the flagged mask 1 applies and GetTag reports 1. Tag 3 has the bits
  // of masks 1 and 2, and for id 11 the value 3.0 of mask 2 must win.
  const Step steps[] = {{false, 0, 2.0, 1}, {true, 2, 3.0, 2}, {true, 0, 2.0, 1}, {true, 3, 3.0, 3}};
  for (const auto& st : steps) {
    if (st.setTag) {
      EXPECT_TRUE(set.SetTag(st.tag, -1, -1));
    }
    COvrixAudioPreset p = set.GetPreset(-1, -1);
    EXPECT_EQ(param(p, 10), 1.0) << st.tag;
    EXPECT_EQ(param(p, 11), st.expect11) << st.tag;
    EXPECT_EQ(set.GetTag(-1, -1), st.expectTag) << st.tag;
  }
  // The sub-preset alone leaves out the base preset.
  set.SetTag(2, -1, -1);
  COvrixAudioPreset sub = set.GetSubPreset(-1, -1);
  EXPECT_EQ(param(sub, 10), -999.0);
  EXPECT_EQ(param(sub, 11), 3.0);
}

TEST(PresetSet, BaseWithDefaultBitMergedTwice) {
  COvrixAudioPresetSet set;
  set.SetActive(1, 3);
  addDefault(set, 1, 3, 0, 1, {{10, 1.0}}, "b");
  addDefault(set, 1, 3, 4, 1, {{12, 2.0}}, "s");
  COvrixAudioPreset p = set.GetPreset(-1, -1);
  // Texts are joined on each merge, so they count merges: the base preset enters as the base,
  // again as a flagged preset with mask 0, and then mask 4 adds its own.
  EXPECT_EQ(p.text1, "bbs");
  EXPECT_EQ(param(p, 10), 1.0);
  EXPECT_EQ(set.GetTag(-1, -1), 4u);
  // Without a tag the sub-preset part also takes such a base preset.
  COvrixAudioPreset sub = set.GetSubPreset(-1, -1);
  EXPECT_EQ(sub.text1, "bs");
  EXPECT_EQ(param(sub, 10), 1.0);
}

TEST(PresetSet, UserModsApplyToEverySelection) {
  COvrixAudioPresetSet set;
  addDefault(set, 1, 3, 0, 0, {{30, 0.0}});
  set.SetActive(1, 3);
  EXPECT_TRUE(set.SetParam(30, 1.0, -1, -1));
  set.SetActive(2, 5);
  double v = 0;
  EXPECT_TRUE(set.GetParam(30, &v, -1, -1));
  EXPECT_EQ(v, 1.0);
  // User changes share one entry under key 0; its ids record the selection active at the time and
  // do not limit where it applies.
  ASSERT_EQ(set.userMods.count(0), 1u);
  EXPECT_EQ(set.userMods.at(0)->first, 1);
  EXPECT_EQ(set.userMods.at(0)->second, 3);
}

TEST(PresetSet, BypassOverride) {
  COvrixAudioPresetSet set;
  double v = 0;
  EXPECT_FALSE(set.GetParam(1, &v, -1, -1));
  set.SetBypass(true);
  EXPECT_TRUE(set.GetParam(1, &v, -1, -1));
  EXPECT_EQ(v, 1.0);
  EXPECT_EQ(param(set.GetSubPreset(-1, -1), 1), 1.0);
  set.SetBypass(false);
  EXPECT_FALSE(set.GetParam(1, &v, -1, -1));
}

TEST(PresetSet, RejectedSelections) {
  COvrixAudioPresetSet set;
  addDefault(set, 1, 3, 0, 0, {{10, 1.0}});
  EXPECT_FALSE(set.SetActive(-5, -7));
  EXPECT_EQ(set.activeFirst, 1);
  // A negative first is accepted beside a valid second, but it resolves to nothing: reads come
  // back empty and writes are refused without leaving entries.
  EXPECT_TRUE(set.SetActive(-5, 3));
  EXPECT_EQ(set.activeFirst, -5);
  EXPECT_TRUE(set.GetPreset(-1, -1).IsEmpty());
  EXPECT_FALSE(set.SetParam(3, 1.0, -1, -1));
  EXPECT_FALSE(set.SetTag(1, -1, -1));
  EXPECT_EQ(set.GetTag(-1, -1), 0u);
  EXPECT_TRUE(set.userMods.empty());
  EXPECT_TRUE(set.tags.empty());
  // Explicit ids resolve without the active ones.
  EXPECT_EQ(param(set.GetPreset(1, 3), 10), 1.0);
  EXPECT_TRUE(set.GetPreset(1, -3).IsEmpty());
}

TEST(PresetSet, SecondTwoWithoutMediaTypePerOperation) {
  COvrixAudioPresetSet set;  // active (1, 2), no media type
  EXPECT_TRUE(set.SetParam(5, 2.0, -1, -1));
  // With no media type SetParam records second as 1, while SetTag keeps the unresolved 2 in its
  // key. Media type 3 then puts the next tag under 3 + 2 = 5.
  EXPECT_EQ(set.userMods.at(0)->second, 1);
  EXPECT_TRUE(set.SetTag(8, -1, -1));
  EXPECT_EQ(set.tags.count(COvrixAudioPresetSet::TagKey(1, 2)), 1u);
  EXPECT_TRUE(set.mediaTypes.empty()) << "neither stores a media type";
  set.SetMediaType(3);
  EXPECT_TRUE(set.SetTag(9, -1, -1));
  EXPECT_EQ(set.tags.at(COvrixAudioPresetSet::TagKey(1, 5)), 9u);
  EXPECT_EQ(set.GetTag(-1, -1), 9u);
}

TEST(PresetSet, ParamsArrayMissingIdGivesZero) {
  COvrixAudioPresetSet set;
  addDefault(set, 1, 3, 0, 0, {{4, 4.5}, {7, 7.5}});
  set.SetActive(1, 3);
  unsigned ids[3] = {7, 99, 4};
  double values[3] = {-1, -1, -1};
  EXPECT_TRUE(set.GetParamsArray(3, ids, values, -1, -1));
  EXPECT_EQ(values[0], 7.5);
  EXPECT_EQ(values[1], 0.0);
  EXPECT_EQ(values[2], 4.5);
}

TEST(PresetSet, ClearUserModsDropsTagsAndMediaType) {
  COvrixAudioPresetSet set;
  addDefault(set, 1, 4, 0, 1, {{10, 4.0}});
  addDefault(set, 1, 5, 0, 0, {{10, 5.0}});
  set.SetMediaType(3);
  set.SetParam(20, 1.0, -1, -1);
  set.SetTag(1, -1, -1);
  set.SetBypass(true);
  set.ClearUserMods();
  EXPECT_TRUE(set.userMods.empty());
  EXPECT_TRUE(set.tags.empty());
  EXPECT_TRUE(set.mediaTypes.empty());
  EXPECT_TRUE(set.bypass);
  // Media type 3 would have given 5.0 from second 5; with it dropped, the flagged second 4 is
  // found and 2 is stored anew.
  EXPECT_EQ(param(set.GetPreset(-1, -1), 10), 4.0);
  EXPECT_EQ(set.mediaTypes.at(0), 2);

  set.ClearDefaults();
  EXPECT_TRUE(set.IsEmpty());
  EXPECT_TRUE(set.mediaTypes.empty());
  EXPECT_EQ(set.activeSecond, 2);
}

}  // namespace

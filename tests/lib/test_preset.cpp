/*
 * Pins down how a preset record stores parameters, chunks, texts and attributes, and how it
 * clears, copies, merges and writes itself out. Merging is the subtle part: parameters and chunks
 * of the other record replace those of the same id, texts are appended, flags and tag masks are
 * ANDed, and the first/second pair is taken over as it is. WriteOvrixAudio is checked through a
 * ParamProbe, which keeps the calls in order.
 */
#include <gtest/gtest.h>

#include "OvrixAudioPreset.h"
#include "test_preset_probe.h"

namespace {

TEST(PresetRecord, InitialValuesAndClear) {
  COvrixAudioPreset p;
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_EQ(p.first, -2);
  EXPECT_EQ(p.second, -2);
  EXPECT_EQ(p.flags, 0);
  EXPECT_EQ(p.tagMask, 0u);

  COvrixAudioPreset other;
  other.first = 3;
  other.second = 4;
  other.text1 = "x";
  other.SetParam(5, 1.0);
  other.chunks[2] = {1, 2};
  p.MergeFromPreset(&other, true);
  p.flags = 7;
  p.tagMask = 9;
  p.Clear();
  EXPECT_EQ(p.first, -2);
  EXPECT_EQ(p.second, -2);
  EXPECT_TRUE(p.params.empty());
  EXPECT_TRUE(p.chunks.empty());
  EXPECT_TRUE(p.text1.empty());
  EXPECT_EQ(p.flags, 0);
  EXPECT_EQ(p.tagMask, 0u);
}

TEST(PresetRecord, ParamsAndChunks) {
  COvrixAudioPreset p;
  p.chunks[1] = {9};
  EXPECT_TRUE(p.IsEmpty()) << "chunks do not count";

  double v = 42.0;
  // A miss leaves the output variable alone, so callers can preset it with a fallback.
  EXPECT_FALSE(p.GetParam(7, &v));
  EXPECT_EQ(v, 42.0);
  p.SetParam(7, 1.0);
  p.SetParam(7, 2.0);
  EXPECT_TRUE(p.GetParam(7, &v));
  EXPECT_EQ(v, 2.0);
  EXPECT_FALSE(p.IsEmpty());
  p.ClearParam(7);
  p.ClearParam(8);
  EXPECT_TRUE(p.IsEmpty());

  // Ids order as unsigned numbers.
  p.SetParam(0xFFFFFFFFu, 1.0);
  p.SetParam(0, 2.0);
  EXPECT_EQ(p.params.begin()->first, 0u);
}

TEST(PresetRecord, MergeOtherWinsEitherWay) {
  for (bool overwrite : {true, false}) {
    COvrixAudioPreset a, b;
    a.SetParam(7, 1.0);
    a.SetParam(8, 3.0);
    a.chunks[1] = {1, 1};
    b.SetParam(7, 2.5);
    b.chunks[1] = {2};
    a.MergeFromPreset(&b, overwrite);
    double v = 0;
    ASSERT_TRUE(a.GetParam(7, &v));
    EXPECT_EQ(v, 2.5);
    ASSERT_TRUE(a.GetParam(8, &v));
    EXPECT_EQ(v, 3.0);
    // The chunk is replaced as a whole: {1, 1} becomes {2}, with no byte of the longer old one
    // left.
    EXPECT_EQ(a.chunks[1], std::vector<unsigned char>{2});
  }
}

TEST(PresetRecord, MergeAppendsTextsAndAndsAttributes) {
  COvrixAudioPreset fresh, a, b;
  a.text1 = "a";
  a.text2 = "x";
  a.flags = 1;
  a.tagMask = 4;
  a.first = 3;
  a.second = 5;
  b.text1 = "b";
  b.flags = 1;
  b.tagMask = 4;
  fresh.MergeFromPreset(&a, true);
  EXPECT_EQ(fresh.flags, 0);
  EXPECT_EQ(fresh.tagMask, 0u);
  EXPECT_EQ(fresh.first, 3);
  EXPECT_EQ(fresh.second, 5);
  fresh.MergeFromPreset(&b, true);
  EXPECT_EQ(fresh.text1, "ab");
  EXPECT_EQ(fresh.text2, "x");
  // The pair of b was never set, and its -2 still overwrites the 3 taken from a.
  EXPECT_EQ(fresh.first, -2);

  // Merging a record into itself doubles its texts.
  a.MergeFromPreset(&a, true);
  EXPECT_EQ(a.text1, "aa");
}

TEST(PresetRecord, CopiesShareNothing) {
  COvrixAudioPreset a;
  a.chunks[3] = {1, 2, 3};
  a.SetParam(1, 1.0);
  COvrixAudioPreset b(a);
  COvrixAudioPreset c;
  c = a;
  a.chunks[3][0] = 9;
  a.SetParam(1, 5.0);
  EXPECT_EQ(b.chunks[3][0], 1);
  EXPECT_EQ(c.chunks[3][0], 1);
  EXPECT_EQ(b.params[1], 1.0);
}

TEST(PresetRecord, WriteInAscendingIdOrder) {
  ParamProbe probe;
  COvrixAudioPreset p;
  p.SetParam(40, 0.5);
  p.SetParam(4, 1.5);
  p.SetParam(163, -2.0);
  p.chunks[1] = {1};
  for (int i = 0; i < 7; ++i) p.SetParam(100 + i, i);  // Dump's line restarts
  EXPECT_TRUE(p.WriteOvrixAudio(&probe));
  // Ids 4, 40, 100 to 106 and 163 make ten calls; the chunk causes none.
  ASSERT_EQ(probe.calls.size(), 10u);
  EXPECT_EQ(probe.calls[0], (std::pair<int, double>{4, 1.5}));
  EXPECT_EQ(probe.calls[1], (std::pair<int, double>{40, 0.5}));
  EXPECT_EQ(probe.calls.back(), (std::pair<int, double>{163, -2.0}));

  ParamProbe quiet;
  COvrixAudioPreset empty;
  EXPECT_TRUE(empty.WriteOvrixAudio(&quiet));
  EXPECT_TRUE(quiet.calls.empty());
}

}  // namespace

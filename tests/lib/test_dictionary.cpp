/*
 * Checks the numbered parameter interface of the engine: names, writes, reads and what ReInit
 * restores. Most checks write by id with set, then look at the engine's fields or read back with
 * get. Wider checks compare readAll snapshots, or the raw bytes of the whole record, to show that
 * a write had no side effect. The row-by-row test takes its ids from ovrix::kParams, so new rows
 * there are covered without a change here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "OvrixParams.h"
#include "engine/engine.h"
#include "engine_fixture.h"

namespace {

using namespace testing_engine;

// Hides the two-argument testing_engine::makeEngine for unqualified calls in this namespace, which
// is why the call inside is qualified.
EnginePtr makeEngine(double rate = 48000.0) { return testing_engine::makeEngine(2, rate); }

// The value of an id sits at index id + 2. The range overshoots the named ids at both ends, and
// ids without a getter contribute kSentinel, so two snapshots can be compared whole.
std::vector<double> readAll(OvrixAudioEngine* e) {
  std::vector<double> v;
  for (int32_t id = -2; id < 170; ++id) v.push_back(get(e, id));
  return v;
}

TEST(Dictionary, NamesComeFromOneTable) {
  EXPECT_STREQ(GetIndexText(0), "OVRP_SYSTEM_TYPE");
  EXPECT_STREQ(GetIndexText(31), "Unknown id");
  EXPECT_STREQ(GetIndexText(45), "Unknown id");
  EXPECT_STREQ(GetIndexText(164), "Unknown id");
  EXPECT_STREQ(GetIndexText(0xffffffffu), "Unknown id");
  EXPECT_STREQ(GetIndexText(134), "OVRP_BAND10_ACTIVE");
  EXPECT_STREQ(GetIndexText(163), "OVRP_OVRIX_BASS_AMOUNT");
  int named = 0;
  // The count catches a name added or lost anywhere, not just at the ids spelled out above.
  for (unsigned id = 0; id < 200; ++id) named += std::strcmp(GetIndexText(id), "Unknown id") != 0;
  EXPECT_EQ(named, 101);
}

TEST(Dictionary, IgnoredIdsChangeNothingInTheRecord) {
  auto e = makeEngine();
  std::vector<unsigned char> before(sizeof(OvrixAudioEngine));
  // Comparing raw bytes also catches writes to state that no getter exposes.
  std::memcpy(before.data(), e.get(), before.size());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int32_t id : {0, 18, 22, 23, 26, 30, 31, 33, 36, 38, 95, 99, 135, 139, 149, 157, 163, 164,
                     -1, 1000}) {
    for (double v : {0.0, 1.0, -7.5, 1e9, nan}) set(e.get(), id, v);
  }
  EXPECT_EQ(std::memcmp(before.data(), e.get(), before.size()), 0);
}

TEST(Dictionary, SwitchesAndInvertedRows) {
  auto e = makeEngine();
  set(e.get(), 13, 0.5);  // widener active: non-zero is on
  EXPECT_EQ(e->stereo.bypass, 0);
  EXPECT_EQ(get(e.get(), 13), 1.0);
  set(e.get(), 13, 0.0);
  EXPECT_EQ(get(e.get(), 13), 0.0);

  set(e.get(), 1, 2.0);
  EXPECT_EQ(e->bypassAll, 1);
  EXPECT_EQ(get(e.get(), 1), 1.0);
  set(e.get(), 1, std::numeric_limits<double>::quiet_NaN());
  // NaN must not clear the flag: it stays at the 1 set just before.
  EXPECT_EQ(e->bypassAll, 1);
  set(e.get(), 1, 0.0);
  EXPECT_EQ(get(e.get(), 1), 0.0);
  set(e.get(), 2, -1.0);
  EXPECT_EQ(get(e.get(), 2), 1.0);

  set(e.get(), 44, 0.0);  // band 1 of set 0 inactive: bypass flag 1
  EXPECT_EQ(e->eq.bands[0][0].bandBypass, 1);
  EXPECT_EQ(get(e.get(), 44), 0.0);
  set(e.get(), 44, 1.0);
  EXPECT_EQ(get(e.get(), 44), 1.0);

  set(e.get(), 21, 1.0);
  EXPECT_EQ(e->eq.setBypass[0], 0);
  EXPECT_EQ(get(e.get(), 21), 1.0);
  set(e.get(), 39, 0.0);
  EXPECT_EQ(e->eq.setBypass[1], 1);
  EXPECT_EQ(get(e.get(), 39), 0.0);
}

TEST(Dictionary, InputTrimIsCappedAtUnity) {
  auto e = makeEngine();
  set(e.get(), 32, 6.0);
  EXPECT_EQ(e->trimInput, 0x7fffffff);
  // The cap is one step below 2^31, a ratio of 1 - 4.66e-10, so it reads back as about -4.04e-9 dB
  // and not exactly 0.
  EXPECT_NEAR(get(e.get(), 32), -4.04e-9, 1e-11);
  set(e.get(), 32, -6.0206);
  EXPECT_EQ(e->trimInput, 1073741813);
}

// The ids used here fit ten per band from 40, five for set 0 and then five for set 1. Id 57 is 17
// past 40: second band, second five, third field, which is the gain of set 1, band 2. Id 45 is
// writable although GetIndexText has no name for it.
TEST(Dictionary, EqualiserBlockAddressesBothSets) {
  auto e = makeEngine();
  set(e.get(), 45, 2.9);  // set 1, band 1, type
  EXPECT_EQ(get(e.get(), 45), 2.0);
  EXPECT_EQ(e->eq.bands[1][0].type, 2);
  // Taken after the type write, so the comparison below isolates the two writes to absent bands.
  const std::vector<double> before = readAll(e.get());
  set(e.get(), 95, 3.0);  // set 1, band 6: beyond the five bands
  set(e.get(), 135, 3.0);
  EXPECT_EQ(readAll(e.get()), before);

  set(e.get(), 41, 1234.0);  // set 0, band 1, frequency
  EXPECT_EQ(get(e.get(), 41), 1234.0);
  set(e.get(), 57, 3.5);  // set 1, band 2, gain
  EXPECT_EQ(get(e.get(), 57), 3.5);
}

TEST(Dictionary, ReadsWithoutAGetterLeaveTheValue) {
  auto e = makeEngine();
  for (int32_t id : {0, 3, 8, 18, 31, 38, 135, 157, 163, 164, -5}) EXPECT_EQ(get(e.get(), id), kSentinel) << id;
}

// A write reaches its own row: some value reads back changed and leaves every
// other row's read as it was, so no two rows share a setter or a getter.
TEST(Dictionary, EachWriteChangesOnlyItsOwnRead) {
  for (const ovrix::ParamInfo& row : ovrix::kParams) {
    if (row.kind == ovrix::ParamKind::Ignored || row.kind == ovrix::ParamKind::SetOnly) continue;
    if (ovrix::inEqBlock(row.id) && !ovrix::eqAddress(row.id).bandExists()) continue;
    const size_t at = static_cast<size_t>(row.id) + 2;  // readAll starts at id -2
    const std::vector<double> before = readAll(makeEngine().get());
    const double old = before[at];
    bool changed = false;
    // Several candidates are needed because a write may read back as the old value. A switch that
    // is on turns old + 1 = 2 into 1 again, and only old - 1 = 0 shows a change.
    for (double v : {old + 1.0, old - 1.0, old / 2.0, 1.0, 0.0}) {
      // A fresh engine for each candidate keeps an earlier write from counting towards a later
      // one.
      auto e = makeEngine();
      set(e.get(), row.id, v);
      std::vector<double> after = readAll(e.get());
      if (after[at] == old) continue;
      changed = true;
      // With its own entry put back, the written row passes the loop below and any mismatch left
      // belongs to another id.
      after[at] = old;
      for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], before[i]) << "writing id " << row.id << " changed id " << int(i) - 2;
      break;
    }
    EXPECT_TRUE(changed) << "id " << row.id << " reads back unchanged";
  }
}

TEST(Dictionary, ReInitReturnsEveryParameterToItsDefault) {
  auto e = makeEngine(44100.0);
  const std::vector<double> defaults = readAll(e.get());
  // Each id gets either 0 or a value from 3 to 9, for example 0 for id 21 and 9 for id 13, so
  // switches are written both ways.
  for (int32_t id = 3; id <= 156; ++id) {
    if (id == 32) continue;  // the trim survives ReInit
    set(e.get(), id, id % 3 == 0 ? 0.0 : 3.0 + id % 7);
  }
  OvrixAudio_ReInit(e.get(), 2, 44100.0);
  const std::vector<double> after = readAll(e.get());
  for (size_t i = 0; i < defaults.size(); ++i) {
    const int32_t id = static_cast<int32_t>(i) - 2;
    // The leveler curve keeps its value through ReInit.
    if (id == 156) continue;
    EXPECT_EQ(after[i], defaults[i]) << "id " << id;
  }
}

}  // namespace

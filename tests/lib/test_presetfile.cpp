// Large-file interfaces, so stat and directory reads work on 32-bit targets too.
#define _FILE_OFFSET_BITS 64

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "OvrixAudioPreset.h"
#include "presets/presetfile_io.h"
#include "presets/presetread.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Appends the low n bytes of v, lowest first, so put(b, 0x0105, 2) adds 05 01. The file's integers
// are built this way whatever the byte order of the host.
void put(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void putText(Bytes& b, const std::string& s) {
  // The length takes a single byte, so this helper builds well-formed texts only up to 255
  // characters.
  b.push_back(static_cast<unsigned char>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}
void putDouble(Bytes& b, double d) {
  uint64_t bits;
  // Copies the bit pattern instead of converting the number: 1.0 becomes seven bytes 0, 0, 0, 0,
  // 0, 0, F0 and then 3F.
  std::memcpy(&bits, &d, 8);
  put(b, bits, 8);
}
Bytes section(int type, const Bytes& payload) {
  Bytes b;
  // The length field counts the type byte as well as the payload, but not its own 4 bytes. A
  // payload of 6 bytes therefore gets length 7 and takes 11 bytes in the file.
  put(b, payload.size() + 1, 4);
  b.push_back(static_cast<unsigned char>(type));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// A record with parameter items; extra raw items may follow.
Bytes record(int first, int second, uint32_t mask, uint16_t flags,
             std::vector<std::pair<unsigned, double>> ps, const Bytes& extraItems = {},
             int extraCount = 0) {
  // The body is built first because its size goes in front of it. Fixed part: first, second, 4
  // bytes of mask, 2 of item count, 2 zero bytes, 2 of flags and two texts, 14 bytes in all when
  // the texts are empty.
  Bytes body;
  body.push_back(static_cast<unsigned char>(first));
  body.push_back(static_cast<unsigned char>(second));
  put(body, mask, 4);
  // The raw items are counted by the caller through extraCount; a count that differs from what
  // extraItems holds gives a deliberately inconsistent record.
  put(body, ps.size() + extraCount, 2);
  put(body, 0, 2);
  put(body, flags, 2);
  putText(body, "");
  putText(body, "");
  for (auto [id, v] : ps) {
    // An item is a 2-byte id, a type byte, a 2-byte value length and the value. Type 0 is a
    // parameter, so each one takes 13 bytes.
    put(body, id, 2);
    body.push_back(0);
    put(body, 8, 2);
    putDouble(body, v);
  }
  body.insert(body.end(), extraItems.begin(), extraItems.end());
  Bytes b;
  // The size prefix leaves out its own 2 bytes: a record with one parameter has a body of 14 + 13
  // = 27 and takes 29 bytes.
  put(b, body.size(), 2);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes presetsSection(std::vector<Bytes> records) {
  Bytes payload;
  // The record count sits right after the section's type byte, at offsets 5 and 6 of the finished
  // section; tests that falsify the count patch it there.
  put(payload, records.size(), 2);
  for (auto& r : records) payload.insert(payload.end(), r.begin(), r.end());
  return section(4, payload);
}
// Magic, a size field of the length - 8 (unless given), the sections.
Bytes file(std::vector<Bytes> sections, int64_t sizeField = -1) {
  Bytes b = {'R', 'V', 'Q', 'X'};
  size_t total = 8;
  for (auto& s : sections) total += s.size();
  // A negative sizeField means compute it. Zero is a real value here, used to declare less than
  // the file holds.
  put(b, sizeField >= 0 ? static_cast<uint64_t>(sizeField) : total - 8, 4);
  for (auto& s : sections) b.insert(b.end(), s.begin(), s.end());
  return b;
}

bool load(COvrixAudioPresetSet& set, const Bytes& b, bool clear = false) {
  return set.LoadBinaryFormat2(b.data(), static_cast<unsigned>(b.size()), clear);
}

// The two odd results tell failures apart: -999 means that no record has this key, -998 that the
// record exists but lacks the parameter, since GetParam leaves v alone on a miss.
double value(COvrixAudioPresetSet& set, uint64_t key, unsigned id) {
  auto it = set.defaults.find(key);
  if (it == set.defaults.end()) return -999.0;
  double v = -998.0;
  it->second->GetParam(id, &v);
  return v;
}

Bytes save(COvrixAudioPresetSet& set) {
  // The buffer starts zeroed and has the full calculated size, which includes the zero tail behind
  // the last section.
  Bytes b(static_cast<size_t>(set.CalcBinaryFile2Size()), 0);
  unsigned char* cursor = b.data();
  EXPECT_TRUE(set.SaveBinaryFormat2(cursor, static_cast<unsigned>(b.size())));
  return b;
}

// A set whose file form the test spells out byte by byte.
void buildSmallSet(COvrixAudioPresetSet& set) {
  set.headerValue = 0x01020304;
  const unsigned char hb[4] = {5, 6, 7, 8};
  std::memcpy(set.headerBytes, hb, 4);
  set.tableCodes = {9};
  set.tableNames = {"ab"};
  auto p = std::make_unique<COvrixAudioPreset>();
  p->first = 1;
  p->second = 3;
  // Bit 16 is set on purpose: the defaults key takes just the low 16 bits of the mask, while the
  // record has to keep the whole value through a save and a load.
  p->tagMask = 0x10002;
  p->flags = 1;
  p->text1 = "t";
  p->SetParam(4, 1.0);
  p->chunks[2] = {0xAA};
  set.defaults[COvrixAudioPresetSet::DefaultsKey(1, 3, 0x10002)] = std::move(p);
  set.mediaTypes[0] = 1;
  set.tags[COvrixAudioPresetSet::TagKey(1, 3)] = 0x0105;
  // The pair has to be active before the SetParam below, which passes -1, -1 and so files its
  // value under the active pair; the expected user record starts with 1, 3.
  set.SetActive(1, 3);
  // An ASSERT macro returns from the enclosing function, so this helper must be void, and a
  // failure here ends the helper but not the calling test.
  ASSERT_TRUE(set.SetParam(30, 0.5, -1, -1));
  set.SetBypass(true);
}

// The size field 0x8B is 139, the 147 bytes of the file less the first 8, so it covers the zero
// tail too. In section 4 the record size 0x22 is 34: 15 bytes of fixed part and texts, 13 for the
// parameter and 6 for the chunk, which is stored as an item of type 3.
const Bytes kSmallSetFile = {
    'R', 'V', 'Q', 'X', 0x8B, 0, 0, 0,
    // section 1
    0x15, 0, 0, 0, 1, 4, 3, 2, 1, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // section 2
    6, 0, 0, 0, 2, 1, 9, 2, 'a', 'b',
    // section 4: one record
    0x27, 0, 0, 0, 4, 1, 0,
    0x22, 0, 1, 3, 2, 0, 1, 0, 2, 0, 0, 0, 1, 0, 1, 't', 0,
    4, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,
    2, 0, 3, 1, 0, 0xAA,
    // section 5
    0x2C, 0, 0, 0, 5, 1, 1, 0, 0, 1, 0, 1, 0, 1, 3, 5, 1, 1, 0,
    0x1B, 0, 1, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
    0x1E, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F,
    // zero tail: 9 + 2 per record
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(PresetFile, SmallSetByteForByte) {
  COvrixAudioPresetSet set;
  buildSmallSet(set);
  // Adds up as 8 for the header, 25, 10, 43 and 48 for sections 1, 2, 4 and 5, and a tail of 9 + 2
  // * 2 for the default record and the user record.
  EXPECT_EQ(set.CalcBinaryFile2Size(), 147);
  EXPECT_EQ(save(set), kSmallSetFile);

  // Read back: defaults, name table and header; not section 5.
  COvrixAudioPresetSet back;
  EXPECT_TRUE(load(back, kSmallSetFile));
  ASSERT_EQ(back.defaults.size(), 1u);
  // The lookup uses mask 2 although the record was stored with 0x10002; both give the same key.
  const COvrixAudioPreset& p = *back.defaults.at(COvrixAudioPresetSet::DefaultsKey(1, 3, 2));
  EXPECT_EQ(p.tagMask, 0x10002u);
  EXPECT_EQ(p.flags, 1);
  EXPECT_EQ(p.text1, "t");
  EXPECT_EQ(p.params, (std::map<uint32_t, double>{{4, 1.0}}));
  EXPECT_EQ(p.chunks.at(2), Bytes{0xAA});
  EXPECT_EQ(back.headerValue, 0x01020304u);
  EXPECT_EQ(back.headerBytes[3], 8);
  EXPECT_EQ(back.tableCodes, Bytes{9});
  EXPECT_EQ(back.tableNames, std::vector<std::string>{"ab"});
  EXPECT_TRUE(back.userMods.empty());
  EXPECT_TRUE(back.tags.empty());
  EXPECT_TRUE(back.mediaTypes.empty()) << "a sub-preset names no media type";
  EXPECT_FALSE(back.bypass);
}

TEST(PresetFile, EmptySetIs66Bytes) {
  COvrixAudioPresetSet set;
  Bytes b = save(set);
  ASSERT_EQ(b.size(), 66u);
  // The size field is 66 - 8. The file consists of the header, sections of 25, 6, 7 and 11 bytes,
  // which end at 57, and the 9 zero bytes checked next.
  EXPECT_EQ(b[4], 58);
  for (size_t i = 57; i < 66; ++i) EXPECT_EQ(b[i], 0) << i;
  // Too small a buffer fails.
  Bytes small(65, 0);
  unsigned char* cursor = small.data();
  // 56 is one byte less than the sections need without the tail.
  EXPECT_FALSE(set.SaveBinaryFormat2(cursor, 56));
}

TEST(PresetFile, WriterNeverPassesItsEnd) {
  COvrixAudioPresetSet set;
  buildSmallSet(set);
  // The sections of this set end at byte 134, the tail not counted, so each smaller size has to
  // fail. The 16 guard bytes of 0xEE reveal a write past the given size.
  for (unsigned size = 0; size < 134; ++size) {
    Bytes b(size + 16, 0xEE);
    unsigned char* cursor = b.data();
    EXPECT_FALSE(set.SaveBinaryFormat2(cursor, size)) << size;
    EXPECT_LE(cursor, b.data() + size);
    for (size_t i = size; i < b.size(); ++i) ASSERT_EQ(b[i], 0xEE) << size;
  }
  COvrixAudioPreset p = *set.defaults.begin()->second;
  // The same check for a single record, which needs 2 bytes of size prefix and 34 of body.
  for (int size = 0; size < 36; ++size) {
    Bytes b(static_cast<size_t>(size) + 4, 0xEE);
    unsigned char* cursor = b.data();
    EXPECT_FALSE(p.SaveBinaryFormat2File(cursor, b.data() + size));
    for (size_t i = static_cast<size_t>(size); i < b.size(); ++i) ASSERT_EQ(b[i], 0xEE);
  }
}

TEST(PresetFile, TextsTruncateModulo256AndEmptyChunkSurvives) {
  COvrixAudioPresetSet set;
  auto p = std::make_unique<COvrixAudioPreset>();
  p->first = 2;
  p->second = 4;
  p->text1 = std::string(300, 'x');
  p->chunks[7] = {};
  p->SetParam(1, 2.0);
  set.defaults[COvrixAudioPresetSet::DefaultsKey(2, 4, 0)] = std::move(p);
  COvrixAudioPresetSet back;
  EXPECT_TRUE(load(back, save(set)));
  const COvrixAudioPreset& q = *back.defaults.at(COvrixAudioPresetSet::DefaultsKey(2, 4, 0));
  // The length byte holds 300 modulo 256 = 44, and the text must be cut to the same 44 bytes. If
  // the rest were written too, the reader would take it for items, and the parameter and chunk
  // checked below would be lost.
  EXPECT_EQ(q.text1, std::string(44, 'x'));
  EXPECT_EQ(q.chunks.count(7), 1u);
  EXPECT_TRUE(q.chunks.at(7).empty());
  EXPECT_EQ(q.params.at(1), 2.0);
}

TEST(PresetFile, HeaderRules) {
  struct Case {
    const char* what;
    Bytes data;
    bool result;
  };
  Bytes oneTooLarge = file({presetsSection({record(1, 3, 0, 0, {{4, 1.0}})})});
  // The data holds 44 bytes and the right field is 36; 37 claims one byte more than there is. The
  // low byte does not overflow, so patching it is enough.
  oneTooLarge[4] += 1;
  const Case cases[] = {
      {"4 bytes of magic", {'R', 'V', 'Q', 'X'}, true},
      {"7 bytes", {'R', 'V', 'Q', 'X', 1, 0, 0}, true},
      {"size field 0", {'R', 'V', 'Q', 'X', 0, 0, 0, 0}, true},
      {"3 bytes", {'R', 'V', 'Q'}, false},
      {"nothing", {}, false},
      {"other magic", {'R', 'V', 'Q', 'Y', 0, 0, 0, 0}, false},
      {"size one too large", oneTooLarge, false},
  };
  for (const auto& c : cases) {
    for (bool clear : {false, true}) {
      COvrixAudioPresetSet set;
      buildSmallSet(set);
      // Clearing does not depend on the outcome: with clear set, defaults, user changes, tags and
      // media types are gone even when the header is rejected. Without it they survive a failed
      // load.
      EXPECT_EQ(load(set, c.data, clear), c.result) << c.what;
      EXPECT_EQ(set.defaults.empty(), clear) << c.what;
      EXPECT_EQ(set.userMods.empty(), clear) << c.what;
      EXPECT_EQ(set.tags.empty(), clear) << c.what;
      EXPECT_EQ(set.mediaTypes.empty(), clear) << c.what;
      EXPECT_TRUE(set.bypass) << "not cleared";
      EXPECT_EQ(set.tableCodes.size(), 1u) << "not cleared";
    }
  }
}

TEST(PresetFile, ReaderTolerance) {
  const uint64_t k13 = COvrixAudioPresetSet::DefaultsKey(1, 3, 0);
  {  // bytes beyond the declared size are parsed
    COvrixAudioPresetSet set;
    // The size field says 0 and the section is still read. Declaring too little is accepted,
    // declaring too much is not.
    EXPECT_TRUE(load(set, file({presetsSection({record(1, 3, 0, 0, {{4, 1.0}})})}, 0)));
    EXPECT_EQ(value(set, k13, 4), 1.0);
  }
  {  // two records of one key: the later wins
    COvrixAudioPresetSet set;
    EXPECT_TRUE(load(set, file({presetsSection({record(1, 3, 0, 0, {{4, 1.0}, {5, 1.0}}),
                                                record(1, 3, 0, 0, {{4, 2.0}})})})));
    ASSERT_EQ(set.defaults.size(), 1u);
    EXPECT_EQ(value(set, k13, 4), 2.0);
    // The later record replaces the earlier one instead of merging into it, so parameter 5 of the
    // first is gone.
    EXPECT_EQ(value(set, k13, 5), -998.0);
  }
  {  // tag masks differing above bit 15 share a key
    COvrixAudioPresetSet set;
    EXPECT_TRUE(load(set, file({presetsSection({record(1, 3, 0x10001, 0, {{4, 1.0}}),
                                                record(1, 3, 0x20001, 0, {{4, 2.0}})})})));
    ASSERT_EQ(set.defaults.size(), 1u);
    EXPECT_EQ(set.defaults.begin()->second->tagMask, 0x20001u);
  }
  {  // a value length of 4 still takes 8 bytes; an item of type 7 is skipped
    Bytes items;
    put(items, 6, 2);
    items.push_back(0);
    put(items, 4, 2);
    putDouble(items, 6.5);
    put(items, 9, 2);
    items.push_back(7);
    put(items, 3, 2);
    items.insert(items.end(), {1, 2, 3});
    // Item 10 comes after both odd items, so its value is right only if the reader advanced 8
    // bytes for item 6 and 3 for item 9.
    put(items, 10, 2);
    items.push_back(0);
    put(items, 8, 2);
    putDouble(items, 10.5);
    COvrixAudioPresetSet set;
    EXPECT_TRUE(load(set, file({presetsSection({record(1, 3, 0, 0, {}, items, 3)})})));
    EXPECT_EQ(value(set, k13, 6), 6.5);
    EXPECT_EQ(value(set, k13, 10), 10.5);
    EXPECT_EQ(set.defaults.at(k13)->params.size(), 2u);
  }
  {  // the media type comes from the last default base preset in the file
    COvrixAudioPresetSet set;
    EXPECT_TRUE(load(set, file({presetsSection({record(1, 4, 0, 1, {}), record(1, 6, 0, 1, {}),
                                                record(1, 9, 2, 1, {})})})));
    EXPECT_EQ(set.mediaTypes.at(0), 4);
  }
  {  // unknown sections are skipped by their length; section 3 names the set
    Bytes unknown = section(9, {1, 2, 3, 4, 5});
    Bytes named;
    putText(named, "set");
    COvrixAudioPresetSet set;
    // The sections stand out of numerical order, so the reader has to go by type and not by
    // position.
    EXPECT_TRUE(load(set, file({unknown, section(3, named), section(5, {0, 0, 0, 0, 0, 0}),
                                presetsSection({record(1, 3, 0, 0, {{4, 1.0}})})})));
    EXPECT_EQ(set.setName, "set");
    EXPECT_EQ(value(set, k13, 4), 1.0);
  }
  {  // loading twice doubles the name table, and a save writes it doubled
    COvrixAudioPresetSet src;
    buildSmallSet(src);
    Bytes b = save(src);
    COvrixAudioPresetSet set;
    // Clear is set on both loads and the name table still grows, because clearing does not empty
    // it and section 2 appends.
    EXPECT_TRUE(load(set, b, true));
    EXPECT_TRUE(load(set, b, true));
    EXPECT_EQ(set.tableCodes, (Bytes{9, 9}));
    COvrixAudioPresetSet again;
    EXPECT_TRUE(load(again, save(set)));
    EXPECT_EQ(again.tableNames.size(), 2u);
  }
}

TEST(PresetFile, TruncatedFilesStopAtTheLastWholeSection) {
  // Every prefix with its size field fitted: a section that does not end
  // within the data is not parsed, so each load succeeds with what is whole.
  for (size_t cut = 8; cut <= kSmallSetFile.size(); ++cut) {
    // The size field is rewritten for each prefix; otherwise the header check would reject the
    // file before a section is looked at.
    Bytes b(kSmallSetFile.begin(), kSmallSetFile.begin() + static_cast<long>(cut));
    const uint32_t field = static_cast<uint32_t>(cut - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<unsigned char>(field >> (8 * i));
    COvrixAudioPresetSet set;
    EXPECT_TRUE(load(set, b)) << cut;
    // Section 4 ends at 8 + 25 + 10 + 43 = 86 and section 1 at 8 + 25 = 33. One byte less and the
    // section counts as absent, not as an error.
    EXPECT_EQ(set.defaults.size(), cut >= 86 ? 1u : 0u) << cut;
    EXPECT_EQ(set.headerValue, cut >= 33 ? 0x01020304u : 0u) << cut;
  }
}

TEST(PresetFile, CorruptedSectionsFailCleanly) {
  const uint64_t k13 = COvrixAudioPresetSet::DefaultsKey(1, 3, 0);
  {  // a record count beyond the records: what was read stays, the status fails
    Bytes sec = presetsSection({record(1, 3, 0, 0, {{4, 1.0}}), record(1, 4, 0, 0, {{4, 2.0}})});
    sec[5] = 3;  // count 3, two records
    COvrixAudioPresetSet set;
    EXPECT_FALSE(load(set, file({sec})));
    EXPECT_EQ(set.defaults.size(), 2u);
  }
  {  // an item count beyond the items: the record is dropped
    Bytes rec = record(1, 3, 0, 0, {{4, 1.0}});
    // Offset 8 is the low byte of the item count, behind the 2-byte size, the pair and the 4-byte
    // mask. The record now claims two items and holds one.
    rec[8] = 2;
    COvrixAudioPresetSet set;
    EXPECT_FALSE(load(set, file({presetsSection({rec})})));
    EXPECT_TRUE(set.defaults.empty());
  }
  {  // after a failure, sections of types 1 to 4 change nothing any more
    Bytes later;
    putText(later, "zz");
    Bytes tail = section(3, later);
    Bytes tail2 = presetsSection({record(1, 3, 0, 0, {{4, 1.0}})});
    // A name table whose second text claims more bytes than the file holds.
    Bytes names = {2, 7, 2, 'a', 'b', 5, 0xFF};
    Bytes sec = section(2, names);
    COvrixAudioPresetSet set;
    EXPECT_FALSE(load(set, file({sec, tail, tail2})));
    // The code 5 is stored although its text could not be read; its name stays empty, so both
    // tables keep equal length.
    EXPECT_EQ(set.tableCodes, (Bytes{7, 5}));
    EXPECT_EQ(set.tableNames, (std::vector<std::string>{"ab", ""}));
    EXPECT_EQ(set.setName, "");
    EXPECT_EQ(set.defaults.count(k13), 0u);
  }
  {  // entries past the end are appended empty, with code 0
    COvrixAudioPresetSet cut;
    // The table declares three entries, but the data ends after code 7 and a text length of 1.
    // Each declared entry still gets its slot.
    Bytes c = {'R', 'V', 'Q', 'X', 8, 0, 0, 0, 4, 0, 0, 0, 2, 3, 7, 1};
    EXPECT_FALSE(load(cut, c));
    EXPECT_EQ(cut.tableCodes, (Bytes{7, 0, 0}));
    EXPECT_EQ(cut.tableNames, (std::vector<std::string>{"", "", ""}));
  }
  {  // a short header section
    COvrixAudioPresetSet set;
    // Section 1 with just its first field: the value is taken over before the missing bytes make
    // the load fail.
    Bytes c = {'R', 'V', 'Q', 'X', 9, 0, 0, 0, 5, 0, 0, 0, 1, 1, 2, 3, 4};
    EXPECT_FALSE(load(set, c));
    EXPECT_EQ(set.headerValue, 0x04030201u);
  }
}

// ---- the state section -----------------------------------------------------

using ovrix_presets::StateSection;

StateSection readWithState(COvrixAudioPresetSet& set, const Bytes& b, bool* loaded = nullptr) {
  // The state starts as Read, so an Absent or Malformed answer must have been set by the reader.
  StateSection state = StateSection::Read;
  const bool ok = ovrix_presets::readPresetFile(b.data(), b.size(), true, set, &state);
  if (loaded) *loaded = ok;
  return state;
}

TEST(PresetFileState, WhatTheWriterRecordsIsReadBack) {
  COvrixAudioPresetSet src;
  buildSmallSet(src);
  src.SetMediaType(1);
  src.SetParam(14, -3.0, 1, 3);
  src.SetTag(2, 1, 3);
  src.SetBypass(true);
  COvrixAudioPresetSet set;
  ASSERT_EQ(readWithState(set, save(src)), StateSection::Read);
  EXPECT_TRUE(set.bypass);
  EXPECT_EQ(set.mediaTypes, src.mediaTypes);
  EXPECT_EQ(set.tags, src.tags);
  ASSERT_EQ(set.userMods.size(), 1u);
  EXPECT_EQ(set.userMods.begin()->second->params, src.userMods.begin()->second->params);
  // Saving both sets and comparing the bytes also covers what the single checks above leave out,
  // such as the header and the name table.
  EXPECT_EQ(save(set), save(src));
}

TEST(PresetFileState, AbsentOrMalformedLeavesTheStateEmpty) {
  // No bypass, no media types, no tags and one user record, whose last byte is then left off.
  Bytes truncatedMod = {0, 0, 0, 0, 1, 0};
  const Bytes mod = record(1, 3, 0, 0, {{4, 1.0}});
  truncatedMod.insert(truncatedMod.end(), mod.begin(), mod.end() - 1);
  Bytes emptyFrame = file({});
  // A section length of 0 does not even cover the type byte 5 that follows. The bytes are added
  // after file() has computed its size field, which stays 0.
  put(emptyFrame, 0, 4);
  emptyFrame.insert(emptyFrame.end(), {5, 0, 0, 0, 0});
  const Bytes base = presetsSection({record(1, 4, 0, 1, {{4, 1.0}})});
  struct Case {
    const char* what;
    Bytes data;
    StateSection state;
  };
  const Case cases[] = {
      {"magic only", {'R', 'V', 'Q', 'X'}, StateSection::Absent},
      {"7 bytes", {'R', 'V', 'Q', 'X', 0, 0, 0}, StateSection::Absent},
      {"header only", file({}), StateSection::Absent},
      {"no state section", file({base}), StateSection::Absent},
      {"bypass byte 2", file({base, section(5, {2, 0, 0, 0, 0, 0})}), StateSection::Malformed},
      {"media entry cut", file({section(5, {0, 1, 0, 0})}), StateSection::Malformed},
      {"tag count cut", file({section(5, {1, 0, 0})}), StateSection::Malformed},
      // The record would end in the bytes of the next section: the frame bounds it.
      {"user record past its frame", file({section(5, truncatedMod), base}), StateSection::Malformed},
      {"frame without its type byte", emptyFrame, StateSection::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    COvrixAudioPresetSet set;
    // The set starts with a bypass and a tag, so the checks below show that the old state is
    // dropped even when the data brings no usable section.
    set.SetBypass(true);
    set.SetTag(2, 1, 3);
    bool loaded = false;
    EXPECT_EQ(readWithState(set, c.data, &loaded), c.state);
    // A missing or malformed state section does not fail the load; it is reported through the
    // state value alone.
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(set.bypass);
    // Section 4's default base preset implies a media type; only the state section counts.
    EXPECT_TRUE(set.mediaTypes.empty());
    EXPECT_TRUE(set.tags.empty());
    EXPECT_TRUE(set.userMods.empty());
  }
}

TEST(PresetFileState, OnlyTheFirstStateSectionCounts) {
  COvrixAudioPresetSet set;
  // The second section would be malformed by itself, as its bypass byte is 2, yet it changes
  // neither the result nor the state.
  EXPECT_EQ(readWithState(set, file({section(5, {1, 0, 0, 0, 0, 0}), section(5, {2})})),
            StateSection::Read);
  EXPECT_TRUE(set.bypass);
}

// ---- files -----------------------------------------------------------------

class PresetFiles : public ::testing::Test {
 protected:
  // The file operations are one shared table that tests overwrite. Restoring it in TearDown keeps
  // a fault from leaking into the next test, even when an assertion ends the test early.
  void SetUp() override { saved = ovrix_presets::presetFileOps(); }
  void TearDown() override { ovrix_presets::presetFileOps() = saved; }
  std::string path(const char* name) const { return dir + "/" + name; }
  static Bytes read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const std::string& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // Counts the names that do not start with a dot, which leaves out the directory's own entries; a
  // leftover temporary file with a dot name would not be counted.
  size_t entries() const {
    size_t n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
  }

  ovrixtest::TempDir tmp{"ovrix-presets"};
  // Has to follow tmp, since members are initialized in declaration order.
  std::string dir = tmp.str();
  ovrix_presets::PresetFileOps saved{};
};

TEST_F(PresetFiles, SaveAndLoad) {
  COvrixAudioPresetSet set;
  buildSmallSet(set);
  const std::string p = path("presets.bin");
  // The old file is longer than the 147 new bytes, so a save that overwrote it in place without
  // truncating would leave old bytes at the end.
  write(p, Bytes(500, 0x55));
  ASSERT_TRUE(set.SaveFile(p.c_str()));
  EXPECT_EQ(read(p), kSmallSetFile);
  EXPECT_EQ(entries(), 1u);

  COvrixAudioPresetSet back;
  EXPECT_TRUE(back.LoadFile(p.c_str(), true));
  EXPECT_EQ(back.defaults.size(), 1u);
}

TEST_F(PresetFiles, LoadFailuresLeaveTheSetUntouched) {
  const std::string empty = path("empty");
  write(empty, {});
  const std::string missing = path("missing");
  for (const char* p : {static_cast<const char*>(nullptr), "", missing.c_str(), empty.c_str(),
                        dir.c_str()}) {
    COvrixAudioPresetSet set;
    buildSmallSet(set);
    // Clear is requested, but the set must keep its contents: a file that gives no data fails
    // before the clearing. A bad header in data that was read does clear, as HeaderRules shows.
    EXPECT_FALSE(set.LoadFile(p, true));
    EXPECT_EQ(set.defaults.size(), 1u);
    EXPECT_EQ(set.userMods.size(), 1u);
  }
}

TEST_F(PresetFiles, FailedSaveKeepsTheOldFile) {
  COvrixAudioPresetSet set;
  buildSmallSet(set);
  const std::string p = path("presets.bin");
  const Bytes old(300, 0x42);

  struct Fault {
    const char* what;
    void (*inject)(ovrix_presets::PresetFileOps&);
  };
  const Fault faults[] = {
      {"write fails",
       [](ovrix_presets::PresetFileOps& ops) {
         ops.write = [](int, const void*, size_t) -> ssize_t {
           errno = ENOSPC;
           return -1;
         };
       }},
      {"short write then full disk",
       [](ovrix_presets::PresetFileOps& ops) {
         ops.write = [](int fd, const void* d, size_t n) -> ssize_t {
           // A short write is no error, so the writer has to call again for the rest, and that
           // call meets the full disk. The lambda captures nothing, so a static flag carries the
           // step from call to call; it is set back for a later run.
           static bool first = true;
           if (first) {
             first = false;
             return ::write(fd, d, n / 2);
           }
           first = true;
           errno = ENOSPC;
           return -1;
         };
       }},
      {"flush fails",
       [](ovrix_presets::PresetFileOps& ops) {
         ops.fsync = [](int) {
           errno = EIO;
           return -1;
         };
       }},
      {"rename fails",
       [](ovrix_presets::PresetFileOps& ops) {
         ops.rename = [](const char*, const char*) {
           // EXDEV is what rename reports across file systems; the save must fail here too.
           errno = EXDEV;
           return -1;
         };
       }},
  };
  for (const auto& f : faults) {
    // Each round starts from the old contents and the real operations, so exactly one fault is
    // active at a time.
    write(p, old);
    ovrix_presets::presetFileOps() = saved;
    f.inject(ovrix_presets::presetFileOps());
    EXPECT_FALSE(set.SaveFile(p.c_str())) << f.what;
    EXPECT_EQ(read(p), old) << f.what;
    EXPECT_EQ(entries(), 1u) << f.what << ": no temporary file left";
  }
  ovrix_presets::presetFileOps() = saved;

  // A directory that does not exist, and a name table the count byte cannot hold.
  EXPECT_FALSE(set.SaveFile(path("no/such/dir").c_str()));
  EXPECT_FALSE(set.SaveFile(nullptr));
  EXPECT_FALSE(set.SaveFile(""));
  // The count byte holds at most 255, and 256 entries would be written as 0. The writer has to
  // refuse before its first byte, which the unmoved cursor shows.
  set.tableCodes.assign(256, 1);
  set.tableNames.assign(256, "n");
  Bytes b(static_cast<size_t>(set.CalcBinaryFile2Size()), 0);
  unsigned char* cursor = b.data();
  EXPECT_FALSE(set.SaveBinaryFormat2(cursor, static_cast<unsigned>(b.size())));
  EXPECT_EQ(cursor, b.data()) << "nothing written";
  write(p, old);
  EXPECT_FALSE(set.SaveFile(p.c_str()));
  EXPECT_EQ(read(p), old);
  EXPECT_EQ(entries(), 1u);
}

}  // namespace

// Crafted preset files loaded through VelqorFX_Preset_Load: what the reader
// accepts, skips and rejects, seen as the values in force for the active
// selection (1, 2: follow the media type).

#include "harness.h"

namespace {

using hapi::Bytes;
using hapi::Effect;
using hapi::File;
using hapi::Header1;
using hapi::ParamItem;
using hapi::PresetFile;
using hapi::Presets4;
using hapi::RawItem;
using hapi::Rec;
using hapi::Section;
using hapi::TempDir;

// The two parameters the cases follow.
constexpr unsigned kBassEffect = ovrix::idOf(ovrix::ParamId::BassEffect);
constexpr unsigned kBassFreq = ovrix::idOf(ovrix::ParamId::BassFrequency);

// The default preset of media type 1: (1, 3) with its default bit set.
Rec Base13(double effect = 10.0) {
  Rec r;
  r.flags = 1;
  r.params = {{kBassEffect, effect}};
  return r;
}

struct FileCase {
  const char* name;
  Bytes file;
  std::vector<std::pair<unsigned, std::optional<double>>> expect;  // id -> value in force
  int media;                                                       // GetActive's media type
};

std::vector<FileCase> FileCases() {
  std::vector<FileCase> cases;
  cases.push_back({"plain", PresetFile({Base13()}), {{kBassEffect, 10.0}, {kBassFreq, {}}}, 1});
  {
    Rec r = Base13();
    r.params.clear();
    r.extraItems = {ParamItem(kBassEffect, 11.0, 4), ParamItem(kBassFreq, 120.0)};
    cases.push_back({"value length 4 still takes 8 bytes", PresetFile({r}),
                     {{kBassEffect, 11.0}, {kBassFreq, 120.0}}, 1});
  }
  {
    Rec r = Base13();
    r.extraItems = {RawItem(9, 7, {1, 2, 3}), ParamItem(kBassFreq, 130.0)};
    cases.push_back({"unknown item type skipped by its length", PresetFile({r}),
                     {{kBassEffect, 10.0}, {9, {}}, {kBassFreq, 130.0}}, 1});
  }
  {
    Rec r = Base13();
    r.extraItems = {RawItem(5, 3, {9, 9, 9, 9}), RawItem(6, 3, {}), ParamItem(kBassFreq, 140.0)};
    cases.push_back({"chunks are read and never become parameters", PresetFile({r}),
                     {{kBassEffect, 10.0}, {kBassFreq, 140.0}, {6, {}}}, 1});
  }
  {
    Rec a = Base13(10.0);
    a.params.push_back({kBassFreq, 100.0});
    Rec b = Base13(20.0);
    cases.push_back({"later record of one key replaces the earlier", PresetFile({a, b}),
                     {{kBassEffect, 20.0}, {kBassFreq, {}}}, 1});
  }
  {
    Rec a, b;
    a.tagMask = 0x10002;
    a.flags = 1;
    a.params = {{kBassFreq, 150.0}};
    b.tagMask = 0x20002;
    b.flags = 1;
    b.params = {{10, 40.0}};
    cases.push_back({"tag masks differing above bit 15 share a key", PresetFile({Base13(), a, b}),
                     {{kBassEffect, 10.0}, {kBassFreq, {}}, {10, 40.0}}, 1});
  }
  {
    Rec r = Base13();
    r.lengthField = 3;
    r.reserved = 0xbeef;
    r.text1 = "name";
    r.text2 = "x";
    cases.push_back({"record length and reserved field are not used", PresetFile({r, [] {
                       Rec s;
                       s.second = 4;
                       s.params = {{kBassEffect, 33.0}};
                       return s;
                     }()}),
                     {{kBassEffect, 10.0}}, 1});
  }
  {
    Rec a = Base13();
    a.second = 4;
    a.params = {{kBassEffect, 44.0}};
    cases.push_back({"last default-bit base preset sets the media type", PresetFile({Base13(), a}),
                     {{kBassEffect, 44.0}}, 2});
    cases.push_back({"...in file order, not key order", PresetFile({a, Base13()}),
                     {{kBassEffect, 10.0}}, 1});
  }
  {
    Rec sub;
    sub.tagMask = 1;
    sub.flags = 1;
    sub.second = 5;
    sub.params = {{kBassEffect, 55.0}};
    cases.push_back({"a sub-preset's default bit does not set the media type",
                     PresetFile({Base13(), sub}), {{kBassEffect, 10.0}}, 1});
  }
  {
    Bytes f = File({Header1(), Presets4({Base13()})}, -static_cast<int64_t>(Presets4({Base13()}).size()));
    cases.push_back({"bytes beyond the declared size are parsed", f, {{kBassEffect, 10.0}}, 1});
  }
  {
    Bytes junk;
    junk.u8(1).u8(2).u8(3).u16(0xffff);
    Bytes f = File({Section(5, junk), Section(9, Bytes().u32(0xffffffff)), Presets4({Base13()})});
    cases.push_back({"sections of other types are skipped by their length", f,
                     {{kBassEffect, 10.0}}, 1});
  }
  {
    // A skipped section of length 0 has no type byte of its own: reading
    // resumes at the byte read as its type.
    Bytes f = File({Bytes().u32(0), Presets4({Base13()})});
    cases.push_back({"skipped section of length 0", f, {{kBassEffect, 10.0}}, 1});
  }
  {
    // A section 4 whose length field is wrong: its content decides where the
    // next section starts.
    Rec b;
    b.second = 4;
    b.flags = 1;
    b.params = {{kBassEffect, 70.0}};
    Bytes p;
    p.u16(1).raw(hapi::RecordBytes(Base13()));
    Bytes f = File({Section(4, p, 1), Presets4({b})});
    cases.push_back({"types 1 to 4 are framed by their content", f, {{kBassEffect, 70.0}}, 2});
  }
  {
    Bytes t2;
    t2.u8(2).u8(7).text("seven").u8(8).text("eight");
    Bytes f = File({Header1(), Section(3, Bytes().text("set")), Section(2, t2), Presets4({Base13()})});
    cases.push_back({"name table and set name sections", f, {{kBassEffect, 10.0}}, 1});
  }
  {
    // A record that runs past the input is dropped, what came before stays.
    Rec bad;
    bad.second = 4;
    bad.flags = 1;
    bad.params = {{kBassEffect, 66.0}};
    bad.itemCount = 2;
    Bytes f = File({Header1(), Presets4({Base13(), bad})});
    cases.push_back({"a failing record is dropped", f, {{kBassEffect, 10.0}}, 1});
  }
  {
    // Section 5 (user modifications, tags, bypass) is not read back.
    Rec um;
    um.params = {{kBassFreq, 190.0}, {1, 1.0}};
    Bytes s5;
    s5.u8(1).u8(1).u16(0).u16(3).u16(1).u8(1).u8(3).u16(4).u16(1).raw(hapi::RecordBytes(um));
    Bytes f = File({Header1(), Presets4({Base13()}), Section(5, s5)});
    cases.push_back({"section 5 is skipped", f, {{kBassEffect, 10.0}, {kBassFreq, {}}, {1, {}}}, 1});
  }
  return cases;
}

TEST(PresetFileThroughHandle, CraftedFiles) {
  TempDir dir;
  for (const FileCase& c : FileCases()) {
    SCOPED_TRACE(c.name);
    Effect fx;
    fx.Load(dir.Write("p.bin", c.file));
    for (auto& [id, v] : c.expect) {
      SCOPED_TRACE(id);
      EXPECT_EQ(fx.Model(id), v);
    }
    EXPECT_EQ(fx.Media(), c.media);
  }
}

// Files the reader rejects or accepts without content, loaded after a good
// file: the load always empties the set first.
TEST(PresetFileThroughHandle, RejectedOrEmptyDataEmptiesTheSet) {
  TempDir dir;
  Bytes good = PresetFile({Base13()});
  Bytes tooShortSize = good;
  tooShortSize.b[4] += 1;  // one more byte declared than follows
  Bytes wrongMagic = good;
  wrongMagic.b[0] = 'X';
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"size field one too large", tooShortSize},
      {"wrong magic", wrongMagic},
      {"three bytes", Bytes().raw("RVQ")},
      {"magic only", Bytes().raw("RVQX")},
      {"magic and three bytes", Bytes().raw("RVQX").u8(9).u8(0).u8(0)},
      {"size field 0", Bytes().raw("RVQX").u32(0)},
  };
  for (auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Effect fx;
    fx.Load(dir.Write("good.bin", good));
    ASSERT_EQ(fx.Model(kBassEffect), 10.0);
    ASSERT_EQ(VelqorFX::VelqorFX_SetParameter(fx.h, kBassFreq, 200.0), 1);
    ASSERT_EQ(VelqorFX::VelqorFX_SetTag(fx.h, 4), 1);
    fx.Load(dir.Write("bad.bin", bytes));
    EXPECT_EQ(fx.Model(kBassEffect), std::nullopt);
    EXPECT_EQ(fx.Model(kBassFreq), std::nullopt) << "user modification kept";
    EXPECT_EQ(VelqorFX::VelqorFX_GetTag(fx.h), 0u) << "tag kept";
    EXPECT_EQ(fx.Media(), 0) << "no media type left, no default preset to take it from";
  }
}

// A file that cannot be read leaves the set as it was: nothing is cleared.
TEST(PresetFileThroughHandle, UnreadableFileLeavesTheSet) {
  TempDir dir;
  Effect fx;
  fx.Load(dir.Write("good.bin", PresetFile({Base13()})));
  ASSERT_EQ(VelqorFX::VelqorFX_SetParameter(fx.h, kBassFreq, 210.0), 1);
  for (const std::string& p : {dir.Path("missing.bin"), dir.Write("empty.bin", Bytes()), std::string()}) {
    SCOPED_TRACE(p);
    fx.Load(p);
    EXPECT_EQ(fx.Model(kBassEffect), 10.0);
    EXPECT_EQ(fx.Model(kBassFreq), 210.0);
    EXPECT_EQ(fx.Media(), 1);
  }
  EXPECT_EQ(VelqorFX::VelqorFX_Preset_Load(fx.h, nullptr), 1);
  EXPECT_EQ(fx.Model(kBassEffect), 10.0);
}

// The load replaces the engine's values only through the ramp, inside later
// process calls; a preset path given to Initialize applies nothing at all.
TEST(PresetFileThroughHandle, LoadAppliesThroughTheRamp) {
  TempDir dir;
  std::string path = dir.Write("p.bin", PresetFile({Base13(25.0)}));
  Effect fromInit(2, 44100, path.c_str());
  const double defaultEffect = fromInit.Engine(kBassEffect);
  ASSERT_NE(defaultEffect, 25.0);
  EXPECT_EQ(fromInit.Model(kBassEffect), 25.0) << "the model has the file at once";
  fromInit.Flush();
  EXPECT_EQ(fromInit.Engine(kBassEffect), defaultEffect) << "Initialize applied the preset";

  Effect fx;
  fx.Load(path);
  EXPECT_EQ(fx.Engine(kBassEffect), defaultEffect) << "applied during the load call";
  fx.Flush();
  EXPECT_EQ(fx.Engine(kBassEffect), 25.0);
}

}  // namespace

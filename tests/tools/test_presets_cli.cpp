// Choosing and reading presets with the ovrix tool, end to end: what is in
// force and where it came from, selections by name and device, a tag that
// replaces the default sub-presets, values that copy back unchanged, strict
// JSON import, the bundled preset's levels, and mono material.

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "OvrixAudioPreset.h"
#include "tool_fixture.h"

namespace {

using ovrixtest::Audio;
using ovrixtest::readAudio;
using ovrixtest::RunResult;
using Json = nlohmann::ordered_json;

// Runs the ovrix tool as a user would and judges it by exit status, standard output, standard
// error and the audio it writes. The suite makes one clip with `demo`, and the tests feed it
// through the bundled preset under different options. Many checks compare two runs sample for
// sample: two ways of asking for the same thing must give identical output, and a companion check
// that different requests differ shows the option has an effect. The import tests write JSON to a
// file, have the tool turn it into a preset, then read the messages or run the result.
const std::string kPreset = ovrixtest::kDefaultPreset;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts newline characters, so a last line without one is not counted. The tests use it to hold
// an error to a single finished line.
int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Integrated loudness of the whole signal in LUFS, as EBU R 128 defines it. The library counts in
// frames, not samples, hence the division by the channel count: 9600 interleaved stereo samples
// are 4800 frames.
double loudness(const Audio& a) {
  ebur128_state* st = ebur128_init(static_cast<unsigned>(a.channels), static_cast<unsigned long>(a.rate),
                                   EBUR128_MODE_I);
  ebur128_add_frames_short(st, a.samples.data(), a.samples.size() / static_cast<size_t>(a.channels));
  double lufs = -INFINITY;
  ebur128_loudness_global(st, &lufs);
  ebur128_destroy(&st);
  return lufs;
}

// Counts samples at either end of the 16-bit range, over all channels together. A peak that just
// touches full scale counts like a clipped one, so the number has meaning only against the same
// count for the input.
int fullScaleSamples(const Audio& a) {
  return static_cast<int>(std::count_if(a.samples.begin(), a.samples.end(),
                                        [](int16_t s) { return s == 32767 || s == -32768; }));
}

// Shares one clip among the tests through static members. clip() dereferences clipDir_, so it may
// be called only between SetUpTestSuite and TearDownTestSuite.
class PresetsCli : public ovrixtest::OvrixTool {
 protected:
  // The demo's clip, made once: music with a quiet and a loud half.
  static void SetUpTestSuite() {
    clipDir_ = std::make_unique<ovrixtest::TempDir>("ovrix-presets");
    const RunResult r = ovrixtest::runTool({"demo", "-o", clipDir_->str()}, clipDir_->str());
    ASSERT_EQ(r.status, 0) << r.err;
    // Kept because the demo runs just this once; the level test at the end looks in it for the
    // selection the demo reports.
    demoSummary_ = r.out;
  }
  static void TearDownTestSuite() { clipDir_.reset(); }

  static std::string clip() { return *clipDir_ / "demo-input.wav"; }

  // `process` of the clip with the bundled preset and `extra`; the output samples.
  Audio process(const std::vector<std::string>& extra, const std::string& input = "") {
    // Every call writes the same out.wav, and the samples come back by value, so two calls can be
    // compared in one expression although the second overwrites the first's file.
    std::vector<std::string> args = {"process", input.empty() ? clip() : input, dir_ / "out.wav",
                                     "--preset", kPreset, "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = run(args);
    // EXPECT rather than ASSERT: a fatal GoogleTest assertion returns without a value, so it does
    // not compile in a function that returns one. A failed run marks the test as failed and the
    // function goes on.
    EXPECT_EQ(r.status, 0) << r.err;
    return readAudio(dir_ / "out.wav");
  }

  // Gives the bundled preset as JSON that a test may edit and hand back to import(). The parser
  // throws on malformed text, which also fails the calling test.
  Json exportBundled() {
    const RunResult r = run({"preset", "export", kPreset});
    EXPECT_EQ(r.status, 0) << r.err;
    return Json::parse(r.out);
  }

  RunResult import(const std::string& jsonText, const std::string& outName) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the tool opens it. With a named stream the tool could read an
    // incomplete file.
    std::ofstream(dir_ / "in.json") << jsonText;
    return run({"preset", "import", dir_ / "in.json", "-o", dir_ / outName});
  }

  static std::unique_ptr<ovrixtest::TempDir> clipDir_;
  static std::string demoSummary_;
};

std::unique_ptr<ovrixtest::TempDir> PresetsCli::clipDir_;
std::string PresetsCli::demoSummary_;

// ---- what is in force --------------------------------------------------------------

TEST_F(PresetsCli, PrintSettingsNamesTheSelectionAndEveryValueWithItsSource) {
  // No --select is given, so the report has to name the default selection, 1,3. The 5000 lies
  // above the parameter's limit of 650, which brings out the "clamped from" mark.
  const RunResult r = run({"process", clip(), dir_ / "out.wav", "--preset", kPreset, "--tag", "2",
                            "--set", "OVRIX_BASS_FREQUENCY=5000", "--print-settings"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* text : {"Music / headphones (1,3) + sub-preset 'night' (tag mask 2)",
                           "media type:  1 (headphones)", "tag:         2",
                           "650 (clamped from 5000)", "set -12 -> reads -18",
                           "sub-preset 'night' (tag mask 2)", "OVRP_OVRIX_BASS_FREQUENCY"})
    EXPECT_TRUE(contains(r.out, text)) << text << "\n" << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out.wav"));

  // -v is the same, --dry-run prints it and writes nothing.
  const RunResult v = run({"process", clip(), dir_ / "v.wav", "--preset", kPreset, "--tag", "2", "--set",
                            "OVRIX_BASS_FREQUENCY=5000", "-v"});
  // The two runs write to different files, out.wav and v.wav, yet their reports must be equal: for
  // a single input the report may not contain the output's name.
  EXPECT_EQ(v.out, r.out);
  const RunResult dry = run({"process", clip(), dir_ / "dry.wav", "--preset", kPreset, "--tag", "2",
                              "--set", "OVRIX_BASS_FREQUENCY=5000", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, r.out);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "dry.wav"));
}

TEST_F(PresetsCli, ParamsShowsTheValuesInForceForASelection) {
  const RunResult r = run({"params", "--preset", kPreset, "--select", "Movie", "--device", "speaker"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Movie / speaker (2,2)")) << r.out;
  EXPECT_TRUE(contains(r.out, "set -12 -> reads -18")) << r.out;  // the leveler target
  // And JSON: the preset's value, the engine's reading beside it.
  const RunResult j = run({"params", "--json", "--preset", kPreset, "--select", "2,2", "--media-type", "0"});
  ASSERT_EQ(j.status, 0) << j.err;
  const Json rows = Json::parse(j.out)["params"];
  // Rows are picked by their position in the array, so a row added or dropped ahead of them would
  // shift these checks to another parameter. The value stays as the preset has it, -12, while the
  // reading is 6 lower, -18.
  EXPECT_EQ(rows[154]["value"], -12.0);
  EXPECT_EQ(rows[154]["reads"], -18.0);
  EXPECT_EQ(rows[32]["value"], -1.0);  // the input trim, as the preset sets it
}

TEST_F(PresetsCli, PresetListHasOneLinePerPresetAndMarksTheDefault) {
  const RunResult r = run({"preset", "list", kPreset});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> marked, all;
  std::stringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // A preset's line has its numbers from the third character on, after the column for the mark:
    // "* 1,3" has '1' at index 2. Headings and the closing sentence must not have a digit there.
    // The cast is needed because isdigit is undefined for negative char values.
    if (line.size() > 2 && std::isdigit(static_cast<unsigned char>(line[2]))) all.push_back(line);
    if (!line.empty() && line[0] == '*') marked.push_back(line);
  }
  EXPECT_EQ(all.size(), 8u) << r.out;
  // Two lines carry the mark because two presets are in force by default: the headphones base and
  // the bass sub-preset merged on it.
  ASSERT_EQ(marked.size(), 2u) << r.out;
  EXPECT_TRUE(contains(marked[0], "1,3") && contains(marked[0], "\"headphones\"") &&
              contains(marked[0], "yes"))
      << marked[0];
  EXPECT_TRUE(contains(marked[1], "\" bass\"")) << marked[1];
  EXPECT_TRUE(contains(r.out, "in force without --select, --device or --tag: Music / headphones (1,3)"));
}

// ---- choosing ---------------------------------------------------------------------

TEST_F(PresetsCli, NamesAndDevicesSelectWhatTheNumbersSelect) {
  struct Case {
    std::vector<std::string> byName, byNumber;
  };
  // Selection 1,2 follows the media type, which is headphones by default and would lead to 1,3.
  // The numeric form of Music on the speaker therefore needs --media-type 0 as well. "Movie,3"
  // mixes a name with a number, and "music" shows that case does not count.
  const std::vector<Case> cases = {
      {{"--select", "Music", "--device", "speaker"}, {"--select", "1,2", "--media-type", "0"}},
      {{"--select", "music", "--device", "headphones"}, {"--select", "1,3"}},
      {{"--select", "Movie,3"}, {"--select", "2,3"}},
      {{"--select", "Flat"}, {"--select", "0,0"}},
      {{"--select", "Music", "--device", "speaker", "--tag", "night"}, {"--select", "1,2", "--media-type", "0", "--tag", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byName[1]);
    EXPECT_EQ(process(c.byName).samples, process(c.byNumber).samples);
  }
  // Guards the equalities above: they would also hold if the tool ignored the device on both
  // sides.
  EXPECT_NE(process({"--device", "speaker"}).samples, process({"--device", "headphones"}).samples);
}

TEST_F(PresetsCli, BadSelectionsAreRefusedWithWhatToGiveInstead) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Every row must fail with its own message. "night" is a name the preset does have, but it
  // belongs to a sub-preset, so --select refuses it with a different message than the unknown
  // "Musik".
  const std::vector<Case> cases = {
      {{"--select", "Musik"}, "no selection named 'Musik' in"},
      {{"--select", "night"}, "names a sub-preset (tag mask 2)"},
      {{"--select", "Music,x"}, "malformed --select 'Music,x'"},
      {{"--device", "tv"}, "give speaker or headphones"},
      {{"--device", "speaker", "--media-type", "0"}, "give --device or --media-type, not both"},
      {{"--media-type", "-1"}, "--media-type '-1' is not a media type"},
      {{"--tag", "nite"}, "no sub-preset named 'nite' for Music / headphones (1,3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"process", clip(), dir_ / "out.wav", "--preset", kPreset};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    // A refused selection must leave no output file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.wav"));
  }
  // Stands outside the loop because the loop passes --preset in every case.
  const RunResult noPreset = run({"process", clip(), dir_ / "out.wav", "--select", "Music"});
  EXPECT_TRUE(contains(noPreset.err, "--select needs --preset FILE")) << noPreset.err;
}

TEST_F(PresetsCli, PresetShowSaysWhatASecondOfTwoOrMoreMeans) {
  const RunResult r = run({"preset", "show", kPreset});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "when the selection follows it (second 2)"));
  EXPECT_TRUE(contains(r.out, "second 3: the headphones preset, in force while the selection follows the "
                              "media type (--select 1,2 or --select Music) and the media type is 1 "
                              "(--device headphones), or directly with --select 1,3"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "second 2: the speaker preset")) << r.out;
  EXPECT_TRUE(contains(r.out, "second 0: a fixed preset")) << r.out;
  // The same in a run: --select 1,2 is not the preset stored as 1,2.
  const RunResult run12 = run({"process", clip(), dir_ / "out.wav", "--preset", kPreset, "--select", "1,2"});
  // The run succeeds in applying 1,3, so the hint goes to standard error to tell the user why the
  // preset stored as 1,2 was not the one used.
  EXPECT_TRUE(contains(run12.err, "--select 1,2 follows the media type (1, headphones) and applies 1,3; "
                                  "the preset stored as 1,2 is the speaker one: add --device speaker"))
      << run12.err;
}

// The night tag on the default selection gives the base preset with the
// night sub-preset merged on it, and nothing of the bass sub-preset that the
// default bit switches on without a tag.
TEST_F(PresetsCli, TagReplacesTheDefaultSubPresets) {
  Json j = exportBundled();
  // Both start as null and stay so if the bundled preset has no such entry, which the assertions
  // below catch before the merge.
  Json base, night;
  for (const Json& p : j["presets"]) {
    if (p["first"] == 1 && p["second"] == 3 && p["tagMask"] == 0) base = p;
    if (p["first"] == 1 && p["second"] == 3 && p["tagMask"] == 2) night = p;
  }
  ASSERT_FALSE(base.is_null());
  ASSERT_FALSE(night.is_null());
  // Merges by key: a value of the night sub-preset replaces the base's value of the same name, and
  // a name the base lacks is added.
  for (const auto& item : night["params"].items()) base["params"][item.key()] = item.value();
  // The new set holds the merged preset alone. With no sub-preset in the file, nothing can be
  // switched on by default, so this run needs no --tag.
  j["presets"] = Json::array({base});
  ASSERT_EQ(import(j.dump(), "merged.preset").status, 0);

  const Audio tagged = process({"--select", "1,3", "--tag", "2"});
  // Spelled out because process() always uses the bundled preset.
  std::vector<std::string> args = {"process", clip(), dir_ / "merged.wav", "--preset", dir_ / "merged.preset",
                                   "--select", "1,3", "-q"};
  ASSERT_EQ(run(args).status, 0);
  EXPECT_EQ(tagged.samples, readAudio(dir_ / "merged.wav").samples);
}

// ---- values -------------------------------------------------------------------------

TEST_F(PresetsCli, PrintedValuesAreShortAndSetBackGiveTheSameReadings) {
  const RunResult text = run({"params"});
  ASSERT_EQ(text.status, 0) << text.err;
  // Fragments that would show rounding residue in the text, such as 99.99999 where 100 is meant.
  for (const char* noise : {"99.99999", "e-08", "e-09", "0.2000296"})
    EXPECT_FALSE(contains(text.out, noise)) << noise;
  EXPECT_TRUE(contains(text.out, "set 0 -> reads -6")) << text.out;

  // What the engine reports for each row: "reads" where the row has it, otherwise the value
  // itself, which then stands for both.
  auto readings = [](const Json& rows) {
    std::vector<Json> out;
    for (const Json& row : rows) out.push_back(row.contains("reads") ? row["reads"] : row["value"]);
    return out;
  };
  const RunResult first = run({"params", "--json"});
  ASSERT_EQ(first.status, 0);
  const Json rows = Json::parse(first.out)["params"];
  std::vector<std::string> again = {"params", "--json"};
  for (const Json& row : rows) {
    // Rows without a value have nothing to set back, and ignored or set-only parameters are left
    // out of the round trip. They still take part in the final comparison, at their untouched
    // state.
    if (row["value"].is_null() || row["kind"] == "ignored" || row["kind"] == "set only") continue;
    // dump() writes a floating-point number with enough digits to read back as the same double, so
    // any difference in the second run comes from the tool and not from this text. A row with id
    // 47 and value 3.0 becomes "47=3.0".
    std::string number = row["value"].dump();
    again.push_back("--set");
    again.push_back(std::to_string(row["id"].get<int>()) + "=" + number);
  }
  const RunResult second = run(again);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(readings(Json::parse(second.out)["params"]), readings(rows));
}

TEST_F(PresetsCli, SecondEqualiserSetHasNamesBesideItsIds) {
  const Json j = exportBundled();
  bool named = false;
  for (const Json& p : j["presets"]) named = named || p["params"].contains("EQ2_BAND1_GAIN");
  EXPECT_TRUE(named);
  // The quotes matter: they find 47 as a key and not as a number among the values. The export must
  // use the name in its place.
  EXPECT_FALSE(contains(j.dump(), "\"47\""));
  // On --set, the name, any case, and the number are the same parameter.
  const Audio byName = process({"--set", "EQ2_BAND1_GAIN=6", "--set", "eq2_active=1"});
  EXPECT_EQ(byName.samples, process({"--set", "47=6", "--set", "39=1"}).samples);
  // A gain of -6 must sound different from +6, or the equality above could hold just because the
  // equaliser had no effect.
  EXPECT_NE(byName.samples, process({"--set", "47=-6", "--set", "39=1"}).samples);
}

// ---- import -------------------------------------------------------------------------

TEST_F(PresetsCli, ImportRefusesDuplicateKeysWithTheirPath) {
  // Written as raw text because a Json object cannot hold the same key twice. Another key stands
  // between the two, so a check of neighbouring keys alone would not find the repeat.
  const std::string text =
      R"({"format": "ovrix-preset-set", "version": 1, "presets": [{"first": 0, "second": 0, )"
      R"("params": {"OVRP_MUTE": 0, "OVRP_BALANCE": 1, "OVRP_MUTE": 1}}]})";
  const RunResult r = import(text, "dup.preset");
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(contains(r.err, "presets[0].params.OVRP_MUTE: the key is given twice")) << r.err;
  EXPECT_EQ(lineCount(r.err), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "dup.preset"));
  // At the top level the path is the bare key, with no prefix.
  const RunResult top = import(R"({"format": "ovrix-preset-set", "version": 1, "version": 1})", "dup.preset");
  EXPECT_TRUE(contains(top.err, "version: the key is given twice")) << top.err;
}

TEST_F(PresetsCli, ImportWarnsOncePerValueTheEngineClamps) {
  // Three of the seven values are out of range: 5000 becomes 650, 0 becomes -0.2 and 7 becomes 2.
  // The other four must pass in silence, which the line count below verifies.
  const std::string text =
      R"({"format": "ovrix-preset-set", "version": 1, "presets": [{"first": 0, "second": 0, "params": {)"
      R"("OVRP_OVRIX_BASS_FREQUENCY": 5000, "OVRP_IVOLUME_TRIM_OUTPUT": 0, "OVRP_OVRIX_BASS_EFFECT": 50,)"
      R"("OVRP_IVOLUME_DYNAMIC": 30, "OVRP_BYPASS_ALL": 2, "EQ2_BAND1_GAIN": 3, "OVRP_OVRIX_3D_SPAN": 7}}]})";
  const RunResult r = import(text, "warned.preset");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "presets[0].params.OVRP_OVRIX_BASS_FREQUENCY: 5000 is out of range "
                              "(Hz, 20 to 650); the engine uses 650"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "presets[0].params.OVRP_IVOLUME_TRIM_OUTPUT: 0 is out of range")) << r.err;
  EXPECT_TRUE(contains(r.err, "the engine uses -0.2")) << r.err;
  // A selector reads back as set, but the engine indexes with the nearest valid one.
  EXPECT_TRUE(contains(r.err, "presets[0].params.OVRP_OVRIX_3D_SPAN: 7 is out of range (selector 0 to 2); "
                              "the engine uses 2"))
      << r.err;
  EXPECT_EQ(lineCount(r.err), 3) << r.err;  // a switch of 2 and a sign the getter folds are no clamps
  COvrixAudioPresetSet set;
  // Fatal on purpose: the lines below dereference the first entry of the set, which must not
  // happen if nothing was loaded.
  ASSERT_TRUE(set.LoadFile((dir_ / "warned.preset").c_str(), true));
  double gain = 0;
  // Reads by number what the JSON gave by name, so it also proves that EQ2_BAND1_GAIN was stored
  // under id 47. The file has one preset, so begin() is that one.
  EXPECT_TRUE(set.defaults.begin()->second->GetParam(47, &gain));
  EXPECT_EQ(gain, 3.0);
}

// What the engine makes of a value is said the same way by a --set, by the
// marks of --print-settings and by a JSON import.
TEST_F(PresetsCli, SetWarningsMarksAndImportWarningsAgree) {
  // 4800 frames at 48 kHz, a tenth of a second: the test looks at messages and not at sound, and
  // runs the tool twice per case.
  ovrixtest::writeAudio(path("in.wav"), ovrixtest::testSignal(2, 48000, 4800), 2, 48000);
  struct Case {
    const char* name;
    const char* value;
    const char* mark;
    bool warned;
  };
  // The last two rows have a mark but no warning: the reading differs from what was set, yet the
  // tool does not count that as a change to the value.
  const std::vector<Case> cases = {
      {"OVRP_OVRIX_BASS_FREQUENCY", "5000", "650 (clamped from 5000)", true},
      {"OVRP_BALANCE", "-250", "-100 (clamped from -250)", true},
      {"OVRP_OVRIX_3D_SPAN", "1.5", "1 (truncated from 1.5)", true},
      {"OVRP_BAND1_TYPE", "9", "9 (not 0 to 4: the band passes the signal unchanged)", true},
      {"97", "3", "3 (ignored by the engine)", true},
      {"OVRP_LEVELER_TARGET", "-10", "set -10 -> reads -16", false},
      {"OVRP_BYPASS_ALL", "2", "set 2 -> reads 1 (on)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // -v puts the report on standard output while -q keeps the summary off standard error, so
    // set.err holds the warning or nothing.
    const RunResult set = run({"process", path("in.wav"), path("o.wav"), "-v", "-q", "--set",
                               std::string(c.name) + "=" + c.value});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(contains(set.out, c.mark)) << set.out;
    // Name and value are pasted in unquoted and quoted as JSON needs: the first case gives
    // "params": {"OVRP_OVRIX_BASS_FREQUENCY": 5000}. The name "97" shows that a number in quotes
    // is accepted as a key.
    const RunResult imported = import(std::string(R"({"format": "ovrix-preset-set", "version": 1, )") +
                                          R"("presets": [{"first": 0, "second": 0, "params": {")" + c.name +
                                          "\": " + c.value + "}}]}",
                                      "agree.preset");
    ASSERT_EQ(imported.status, 0) << imported.err;
    const std::string setPrefix = std::string("ovrix: warning: --set ") + c.name + ": ";
    const std::string importPrefix = std::string("ovrix: warning: presets[0].params.") + c.name + ": ";
    if (!c.warned) {
      EXPECT_EQ(set.err, "");
      EXPECT_EQ(imported.err, "");
      continue;
    }
    // rfind with position 0 asks whether the text starts with the prefix. It is fatal because
    // substr below throws when the text is shorter than the prefix.
    ASSERT_EQ(set.err.rfind(setPrefix, 0), 0u) << set.err;
    ASSERT_EQ(imported.err.rfind(importPrefix, 0), 0u) << imported.err;
    // Past the prefixes the two messages must match to the last character, so a change of wording
    // in one place has to be made in the other too.
    EXPECT_EQ(set.err.substr(setPrefix.size()), imported.err.substr(importPrefix.size()));
  }
}

// ---- levels --------------------------------------------------------------------------

TEST_F(PresetsCli, BundledSelectionsKeepTheLevelOfTheInput) {
  const Audio in = readAudio(clip());
  const double inLufs = loudness(in);
  struct Case {
    std::vector<std::string> args;
    // Allowed distance from the input's loudness, in LU either way: with an input at -20 LUFS, 2.0
    // accepts -22 to -18.
    double tolerance;
  };
  const std::vector<Case> cases = {
      {{"--select", "Flat"}, 0.5},
      {{"--select", "Music", "--device", "speaker"}, 2.0},
      {{"--select", "Music", "--device", "headphones"}, 2.0},
      {{"--select", "Movie", "--device", "speaker"}, 2.0},
      {{"--select", "Movie", "--device", "headphones"}, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[3] : ""));
    const Audio out = process(c.args);
    EXPECT_NEAR(loudness(out), inLufs, c.tolerance);
    // The tight tolerance also marks the Flat case, which alone is held to adding no full-scale
    // samples.
    if (c.tolerance <= 0.5) {
      EXPECT_LE(fullScaleSamples(out), fullScaleSamples(in));
    }
  }
  EXPECT_TRUE(contains(demoSummary_, "selection: Music / headphones (1,3) + sub-preset 'bass' (tag mask 1)"))
      << demoSummary_;
}

// ---- mono ---------------------------------------------------------------------------

TEST_F(PresetsCli, MonoInputSaysWhichChainAndCanRunTheStereoOne) {
  const Audio stereo = readAudio(clip());
  std::vector<int16_t> mono, twin;
  // Samples are interleaved, so steps of two visit the left channel. From {10, 20, 30, 40} come
  // mono {10, 30} and twin {10, 10, 30, 30}.
  for (size_t i = 0; i < stereo.samples.size(); i += 2) {
    mono.push_back(stereo.samples[i]);
    twin.insert(twin.end(), 2, stereo.samples[i]);
  }
  ovrixtest::writeAudio(dir_ / "mono.wav", mono, 1, stereo.rate);
  ovrixtest::writeAudio(dir_ / "twin.wav", twin, 2, stereo.rate);

  // Run without -q so that the note about mono input can appear.
  const RunResult note = run({"process", dir_ / "mono.wav", dir_ / "m.wav", "--preset", kPreset});
  ASSERT_EQ(note.status, 0) << note.err;
  EXPECT_TRUE(contains(note.err, "mono chain")) << note.err;
  EXPECT_TRUE(contains(note.err, "--stereo-chain")) << note.err;
  size_t notes = 0;
  // Counts the notes and not the lines, since the summary also goes to standard error.
  for (size_t at = note.err.find("ovrix: note:"); at != std::string::npos; at = note.err.find("ovrix: note:", at + 1))
    ++notes;
  EXPECT_EQ(notes, 1u) << note.err;

  const RunResult r = run({"process", dir_ / "mono.wav", dir_ / "s.wav", "--preset", kPreset, "--stereo-chain"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "note:")) << r.err;
  const Audio viaStereo = readAudio(dir_ / "s.wav");
  // The stereo chain is internal to the run: a mono input still gives a mono file.
  EXPECT_EQ(viaStereo.channels, 1);
  ASSERT_EQ(run({"process", dir_ / "twin.wav", dir_ / "t.wav", "--preset", kPreset, "-q"}).status, 0);
  const Audio twinOut = readAudio(dir_ / "t.wav");
  std::vector<int16_t> left;
  for (size_t i = 0; i < twinOut.samples.size(); i += 2) left.push_back(twinOut.samples[i]);
  // Running mono through the stereo chain must equal the left output of a stereo file whose two
  // channels are both that mono signal.
  EXPECT_EQ(viaStereo.samples, left);
}

}  // namespace

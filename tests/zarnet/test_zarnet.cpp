/*
 * Runs the calibration program in-process through zarnet::run and compares its output, status and
 * files with exact expectations. The fixture redirects the file paths to a temporary directory,
 * records the sleeps and answers each opening of the data path with the next queued reading. A
 * test therefore puts down a measurement file, queues readings, calls run and then looks at the
 * file again. That file is what carries values from one run to the next, which the full
 * calibration relies on. Two further tests call the averaging and stillness functions directly.
 */
#include "zarnet.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Reading = std::array<int, 3>;

// Compared character by character with the program's output, so the wording and line breaks must
// stay as they are.
const char* const kUsage =
    "Usage: pendrix -p PlaneNumber -o Offset\nPlane Number\nz+ axis = 1\nz- axis = 2\n"
    "y+ axis = 3\nx- axis = 4\ny- axis = 5\nx+ axis = 6\n";

// Gives the text the program is expected to save: rows of 6, 4, 4 and 4 numbers, each at least
// five wide, with no newline at the end. Eighteen ints of at most 11 characters plus 17 separators
// make 215, so the buffer has room.
std::string format18(const std::array<int, 18>& v) {
  char buf[256];
  snprintf(buf, sizeof buf,
           "%5d %5d %5d %5d %5d %5d\n%5d %5d %5d %5d\n%5d %5d %5d %5d\n%5d %5d %5d %5d", v[0],
           v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
           v[14], v[15], v[16], v[17]);
  return buf;
}

struct Result {
  int status;
  std::string out;
};

// A temporary directory standing in for /data/orvanedata, with a scripted
// accelerometer behind the data path.
class ZarnetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_.dataPath = dir_ + "/data";
    platform_.tmpPath = dir_ + "/KXTF9_Calibration_tmp";
    platform_.calibrationPath = dir_ + "/KXTF9_Calibration_v2.ini";
    platform_.sleepMicros = [this](unsigned us) { sleeps_.push_back(us); };
    platform_.openFile = [this](const char* path, const char* mode) -> FILE* {
      // Other paths go to the real file system, so the measurement and calibration files are truly
      // written.
      if (path != platform_.dataPath) return fopen(path, mode);
      // An empty queue looks like a source that has gone away, which is how a test ends the
      // readings early.
      if (sourceMissing_ || readings_.empty()) return nullptr;
      const Reading r = readings_.front();
      readings_.pop_front();
      // fmemopen reads straight from this string, so it has to outlive the stream. push_back on a
      // deque leaves existing elements where they are; a vector could move them while a stream is
      // still open.
      served_.push_back(std::to_string(r[0]) + " " + std::to_string(r[1]) + " " +
                        std::to_string(r[2]) + "\n");
      std::string& text = served_.back();
      return fmemopen(text.data(), text.size(), "r");
    };
  }
  Result run(std::vector<std::string> args) {
    args.insert(args.begin(), "Zarnet");
    std::vector<const char*> argv;
    // The pointers are collected after the insert above, which may move the strings. The closing
    // null is not counted in the argc passed below.
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    char* buf = nullptr;
    size_t len = 0;
    platform_.out = open_memstream(&buf, &len);
    const int status = zarnet::run(static_cast<int>(args.size()), argv.data(), platform_);
    // Closing the stream completes buf and len, so this has to come before the string is built
    // from them.
    fclose(platform_.out);
    Result r{status, std::string(buf, len)};
    free(buf);
    return r;
  }

  // One measurement takes 100 readings, hence the default. A smaller n makes the source run dry
  // halfway.
  void constant(const Reading& r, int n = 100) {
    for (int i = 0; i < n; ++i) readings_.push_back(r);
  }

  static std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string tmpText() { return slurp(platform_.tmpPath); }

  ovrixtest::TempDir tmp_{"zarnet-test"};
  std::string dir_ = tmp_.str();
  zarnet::Platform platform_;
  std::deque<Reading> readings_;
  std::deque<std::string> served_;
  std::vector<unsigned> sleeps_;
  bool sourceMissing_ = false;
};

// Places 0 to 5 hold X max, X min, Y max, Y min, Z max and Z min; the rest hold the cross-axis
// readings, four each for X, Y and Z. The values all differ, so a number stored in the wrong place
// shows up.
const std::array<int, 18> kOld = {1000, -1000, 1001, -1001, 1002, -1002, 1, 2, 3, 4,
                                  5,    6,     7,    8,     9,    10,    11, 12};

// The expected texts fix the order of the checks: first option, plane, second option, offset. An
// accepted plane is echoed before the second option is looked at, so "plane is 1" comes ahead of
// that option's error. A wrong plane number ends with status 0, the other refusals with -1. The
// largest offset accepted is 358, and plane 8 passes the checks but measures nothing.
TEST_F(ZarnetTest, ArgumentChecksInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  const std::string usageFail = std::string(kUsage) + "FAIL\n";
  const std::vector<Case> cases = {
      {{}, "G-sensor kxtf9 calibration: too few arguments\n", -1},
      {{"-p", "1", "-o"}, "G-sensor kxtf9 calibration: too few arguments\n", -1},
      {{"p", "1", "-o", "100"}, "G-sensor kxtf9 calibration: False parameter\n" + usageFail, -1},
      {{"-x", "1", "-o", "100"}, "G-sensor kxtf9 calibration: False parameter: x\n" + usageFail, -1},
      {{"-p", "9", "-o", "100"}, "G-sensor kxtf9 calibration: False plane number\n" + usageFail, 0},
      {{"-p", "0", "-o", "100"}, "G-sensor kxtf9 calibration: False plane number\n" + usageFail, 0},
      {{"-p", "1", "o", "100"},
       "plane is 1\nG-sensor kxtf9 calibration: False range parameter\n" + usageFail, -1},
      {{"-p", "1", "-q", "100"},
       "plane is 1\nG-sensor kxtf9 calibration: False parameter: q\n" + usageFail, -1},
      {{"-p", "8", "-o", "359"},
       "plane is 8\noffset is 359\nG-sensor kxtf9 calibration: Too big offset\n" + usageFail, -1},
      {{"-p", "8", "-o", "358"}, "plane is 8\noffset is 358\nFAIL\n", 0},
      {{"-p", "8", "-o", "-40"}, "plane is 8\noffset is -40\nFAIL\n", 0},
      // Only the first two characters of an option count.
      {{"-pz", "8", "-ox", "10"}, "plane is 8\noffset is 10\nFAIL\n", 0},
  };
  // With a complete file in place, no message about opening or reading it gets into the compared
  // output.
  put(platform_.tmpPath, format18(kOld));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(tmpText(), format18(kOld));
    // No sleep was recorded, so no refused or unmeasured case went on to sample the sensor.
    EXPECT_TRUE(sleeps_.empty());
  }
}

TEST(ZarnetMath, TrimmedMeanAveragesTheMiddleSeventy) {
  int up[100], down[100], spikes[100];
  for (int i = 0; i < 100; ++i) {
    // 37 and 100 share no factor, so each value from 0 to 99 occurs exactly once. The input is out
    // of order, and the function has to find the middle values itself.
    up[i] = (i * 37) % 100;  // 0..99 shuffled
    down[i] = -up[i];
    // 15 spikes on each side are exactly what gets trimmed. A single spike left among the 70
    // averaged values would move the mean by about 414.
    spikes[i] = i < 15 ? 30000 : (i < 30 ? -30000 : 1000 + (i % 2));
  }
  EXPECT_EQ(zarnet::trimmedMean(up), 49);     // (15 + ... + 84) / 70 = 49.5
  EXPECT_EQ(zarnet::trimmedMean(down), -49);  // truncated toward zero
  EXPECT_EQ(zarnet::trimmedMean(spikes), 1000);  // 35 x 1000 + 35 x 1001 -> 1000.5
}

TEST(ZarnetMath, StillnessComparesMagnitudes) {
  int flip[100], jumps[100];
  for (int i = 0; i < 100; ++i) {
    // The magnitudes are equal, so a step from -1100 to 1100 counts as no change.
    flip[i] = i % 2 ? 1100 : -1100;   // sign changes alone are still
    jumps[i] = i % 2 ? 1100 : 1049;  // 51 apart every pair
  }
  EXPECT_EQ(zarnet::unstablePairs(flip), 0);
  // 100 samples form 99 neighbouring pairs, and here each pair is over the limit of 50.
  EXPECT_EQ(zarnet::unstablePairs(jumps), 99);
  jumps[0] = 1050;
  for (int i = 1; i < 100; ++i) jumps[i] = i % 2 ? 1100 : 1050;  // exactly 50: still
  EXPECT_EQ(zarnet::unstablePairs(jumps), 0);
}

// One measurement and its expected outcome. On a failure resultLine and stored stay empty, as
// nothing is reported or saved.
struct PlaneCase {
  int plane;
  int offset;
  Reading reading;
  int status;
  std::string checkLine;
  std::string resultLine;
  std::vector<std::pair<int, int>> stored;  // (place, value) written on a pass
};

// The limits themselves are out of range. With offset 100, plane 1 refuses both 924 and 1124,
// which are 1024 - 100 and 1024 + 100, while plane 2 still accepts -1123. With offset -10 the
// bounds cross: a value would have to be above 1034 and below 1014 at once.
TEST_F(ZarnetTest, PlaneRangeChecks) {
  const std::vector<PlaneCase> cases = {
      {1, 100, {3, -5, 1100}, 1, "max : 1100 in range", "max_z = 1100, offset = 100",
       {{4, 1100}, {7, 3}, {11, -5}}},
      {1, 100, {3, -5, 1124}, -1, "max : 1124 out of range", "", {}},
      {1, 100, {3, -5, 924}, -1, "max : 924 out of range", "", {}},
      {2, 100, {3, -5, -1124}, -1, "min : -1124 out of range", "", {}},
      {2, 100, {3, -5, -1123}, 1, "min : -1123 in range", "min_z = -1123, offset = 100",
       {{5, -1123}, {6, 3}, {10, -5}}},
      {2, 100, {3, -5, -924}, -1, "min : -924 out of range", "", {}},
      {3, 50, {-1000, 7, 8}, 1, "min : -1000 in range", "min_x = -1000, offset = 50",
       {{1, -1000}, {12, 7}, {15, 8}}},
      {4, 50, {1030, 7, 8}, 1, "max : 1030 in range", "max_x = 1030, offset = 50",
       {{0, 1030}, {13, 7}, {17, 8}}},
      {5, 50, {6, 1020, 8}, 1, "max : 1020 in range", "max_y = 1020, offset = 50",
       {{2, 1020}, {8, 6}, {14, 8}}},
      {6, 50, {6, -1040, 8}, 1, "min : -1040 in range", "min_y = -1040, offset = 50",
       {{3, -1040}, {9, 6}, {16, 8}}},
      {4, -10, {1024, 0, 0}, -1, "max : 1024 out of range", "", {}},  // a negative offset passes nothing
  };
  for (const auto& c : cases) {
    // Planes 1 and 2 are judged on Z, 3 and 4 on X, 5 and 6 on Y; the index picks that axis for
    // the trace.
    SCOPED_TRACE("plane " + std::to_string(c.plane) + " value " +
                 std::to_string(c.reading[c.plane <= 2 ? 2 : (c.plane <= 4 ? 0 : 1)]));
    put(platform_.tmpPath, format18(kOld));
    // The cases share one fixture, so sleeps left from the previous case would spoil the count
    // below. The readings need no clearing, because each case uses up its 100.
    sleeps_.clear();
    constant(c.reading);
    const Result r = run({"-p", std::to_string(c.plane), "-o", std::to_string(c.offset)});
    EXPECT_EQ(r.status, c.status);
    std::string expected = "plane is " + std::to_string(c.plane) + "\noffset is " +
                           std::to_string(c.offset) + "\n";
    const std::string sampleLine = std::to_string(c.reading[0]) + " " +
                                   std::to_string(c.reading[1]) + " " +
                                   std::to_string(c.reading[2]) + "\n";
    // Each sample is echoed as it was read, ahead of the stillness count and the range check.
    for (int i = 0; i < 100; ++i) expected += sampleLine;
    expected += "fail_count = 0\n" + c.checkLine + "\n";
    if (c.status == 1) expected += c.resultLine + "\nPASS\n";
    else expected += "FAIL: platform not ready\n";
    EXPECT_EQ(r.out, expected);
    // Starting from the old values also checks that the other places are kept, and that a failed
    // plane changes nothing at all.
    std::array<int, 18> after = kOld;
    for (auto [place, value] : c.stored) after[static_cast<size_t>(place)] = value;
    EXPECT_EQ(tmpText(), format18(after));
    // One wait of 20000 microseconds per sample, also for values out of range, since the range is
    // judged after sampling.
    EXPECT_EQ(sleeps_, std::vector<unsigned>(100, 20000u));
  }
}

TEST_F(ZarnetTest, StillnessLimitIsThirtyPairs) {
  for (int pairs : {29, 30}) {
    SCOPED_TRACE(pairs);
    put(platform_.tmpPath, format18(kOld));
    for (int i = 0; i < 100; ++i) {
      // Samples 0 to pairs alternate between 1040 and 1100, 60 apart, which makes exactly that
      // many unstable pairs. The remaining samples repeat the last alternating value and add none:
      // 1100 for 29, 1040 for 30.
      const int z = i <= pairs ? (i % 2 ? 1100 : 1040) : (pairs % 2 ? 1100 : 1040);
      readings_.push_back({0, 0, z});
    }
    const Result r = run({"-p", "1", "-o", "100"});
    EXPECT_NE(r.out.find("fail_count = " + std::to_string(pairs) + "\n"), std::string::npos);
    if (pairs == 30) {
      EXPECT_EQ(r.status, -1);
      EXPECT_NE(r.out.find("fail_count = 30\nThe platform is not stability\nFAIL: platform not ready\n"),
                std::string::npos);
      // An unsteady platform ends the run before the range check.
      EXPECT_EQ(r.out.find("max :"), std::string::npos);
      EXPECT_EQ(tmpText(), format18(kOld));
    } else {
      EXPECT_EQ(r.status, 1);
      // With 29 pairs there are 15 samples of 1040 and 85 of 1100. Trimming the lowest 15 removes
      // every 1040, so the mean is exactly 1100.
      EXPECT_NE(r.out.find("max : 1100 in range\nmax_z = 1100, offset = 100\nPASS\n"),
                std::string::npos);
    }
  }
}

TEST_F(ZarnetTest, UnreadableSourceEndsNotReadyWithoutTouchingTheFile) {
  put(platform_.tmpPath, format18(kOld));
  constant({0, 0, 1024}, 40);  // the source disappears after 40 readings
  const Result r = run({"-p", "1", "-o", "100"});
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(r.out.find("open file fail\nFAIL: platform not ready\n"), std::string::npos);
  // The stillness count is never printed: a partial set of samples is dropped, not judged.
  EXPECT_EQ(r.out.find("fail_count"), std::string::npos);
  EXPECT_EQ(tmpText(), format18(kOld));
}

TEST_F(ZarnetTest, MissingTmpFileIsCreatedWithZeros) {
  // Plane 8 measures nothing, so what is in the file afterwards comes from its creation alone.
  Result r = run({"-p", "8", "-o", "100"});
  EXPECT_EQ(r.out, "open tmp file fail\nscanf fail\nplane is 8\noffset is 100\nFAIL\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tmpText(), "0 0 0 0 0 0");
  // Six numbers are enough for the file to be read without a message, though a full one has 18.
  // The run still fails with status 2, because zero extremes count as not measured.
  r = run({"-p", "7", "-o", "100"});  // read back without complaint
  EXPECT_EQ(r.out,
            "plane is 7\noffset is 100\n[Phone]Xmax: 0 Xmin: 0 Ymax: 0 Ymin: 0 Zmax: 0 Zmin:0\n"
            "FAIL: calibration result fail\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(tmpText(), "0 0 0 0 0 0");
}

TEST_F(ZarnetTest, EmptyTmpFileGetsTheZeroHeader) {
  put(platform_.tmpPath, "");
  // The "scanf fail" line comes before the argument error, so the file is read and repaired even
  // when the arguments are then refused.
  const Result r = run({});
  EXPECT_EQ(r.out, "scanf fail\nG-sensor kxtf9 calibration: too few arguments\n");
  EXPECT_EQ(tmpText(), "0 0 0 0 0 0");
}

TEST_F(ZarnetTest, TmpFileThatCannotBeCreated) {
  platform_.tmpPath = dir_ + "/missing/KXTF9_Calibration_tmp";
  const Result r = run({"-p", "1", "-o", "100"});
  // The run stops before the plane is echoed: without a measurement file the arguments are not
  // examined.
  EXPECT_EQ(r.out, "open tmp file fail\nFAIL\n");
  EXPECT_EQ(r.status, -1);
}

TEST_F(ZarnetTest, PassingRunRewritesTheWholeFile) {
  // The old content is longer than what replaces it. Overwriting from the start without cutting
  // the file would leave the trailing text behind.
  put(platform_.tmpPath, format18(kOld) + "\n 99999 99999 99999 trailing\n");
  constant({0, 0, 1024});
  EXPECT_EQ(run({"-p", "1", "-o", "10"}).status, 1);
  std::array<int, 18> after = kOld;
  // Plane 1 stores its Z value in place 4, its X in 7 and its Y in 11.
  after[4] = 1024;
  after[7] = 0;
  after[11] = 0;
  EXPECT_EQ(tmpText(), format18(after));
}

TEST_F(ZarnetTest, PlaneSevenNeedsAllSixExtremes) {
  std::array<int, 18> v = kOld;
  // A single zero among the first six is enough to refuse the calibration.
  v[3] = 0;
  put(platform_.tmpPath, format18(v));
  const Result r = run({"-p", "7", "-o", "100"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "plane is 7\noffset is 100\n"
            "[Phone]Xmax: 1000 Xmin: -1000 Ymax: 1001 Ymin: 0 Zmax: 1002 Zmin:-1002\n"
            "FAIL: calibration result fail\n");
  // The completeness check comes before any output file is opened, so none may appear.
  EXPECT_FALSE(std::ifstream(platform_.calibrationPath).good());
}

TEST_F(ZarnetTest, CalibrationFileThatCannotBeCreated) {
  put(platform_.tmpPath, format18(kOld));
  platform_.calibrationPath = dir_ + "/missing/KXTF9_Calibration_v2.ini";
  const Result r = run({"-p", "7", "-o", "100"});
  EXPECT_EQ(r.status, 3);
  // The zero offsets are worked out and printed before the file is opened, so they show even when
  // saving fails.
  EXPECT_NE(r.out.find("(v2 calibration data)\nopen config file fail\nFAIL\n"), std::string::npos);
  EXPECT_EQ(tmpText(), format18(kOld));
}

// Six planes in a shuffled order, then the calibration.
TEST_F(ZarnetTest, FullCalibration) {
  struct Run {
    int plane;
    Reading r;
  };
  // X on planes 2, 1, 5, 6 is 3, -5, 10, 0; Y on 2, 1, 3, 4 is 1, 2, -7, 4;
  // Z on 5, 3, 6, 4 is -3, 9, 6, 1.
  const std::vector<Run> runs = {
      {3, {-1010, -7, 9}}, {1, {-5, 2, 1020}}, {6, {0, -1030, 6}},
      {2, {3, 1, -1015}},  {5, {10, 1025, -3}}, {4, {1012, 4, 1}},
  };
  for (const auto& step : runs) {
    constant(step.r);
    // ASSERT ends the test at the first plane that fails, as the later expectations need all six
    // in the file.
    ASSERT_EQ(run({"-p", std::to_string(step.plane), "-o", "100"}).status, 1) << step.plane;
  }
  EXPECT_EQ(tmpText(), format18({1012, -1010, 1025, -1030, 1020, -1015, 3, -5, 10, 0, 1, 2, -7,
                                 4, -3, 9, 6, 1}));
  put(platform_.calibrationPath, "an older, much longer calibration file that must go\n\n\n");
  const Result r = run({"-p", "7", "-o", "100"});
  EXPECT_EQ(r.status, 1);
  // Each zero offset is the midpoint of the smallest and largest cross-axis reading, cut toward
  // zero. X gives (-5 + 10) / 2 = 2, Y gives (-7 + 4) / 2 = -1 and Z gives (-3 + 9) / 2 = 3.
  EXPECT_EQ(r.out,
            "plane is 7\noffset is 100\n"
            "[Phone]Xmax: 1012 Xmin: -1010 Ymax: 1025 Ymin: -1030 Zmax: 1020 Zmin:-1015\n"
            "0G offset = 2 -1 3 (v2 calibration data)\n"
            "save file successful\nPASS\n");
  // The last three rows hold the readings of X, Y and Z in ascending order, unlike the measurement
  // file, which orders them by plane.
  EXPECT_EQ(slurp(platform_.calibrationPath),
            " 1012 -1010  1025 -1030  1020 -1015\n"
            "    2    -1     3\n"
            "   -5     0     3    10\n"
            "   -7     1     2     4\n"
            "   -3     1     6     9");
  // The file written under the temporary name must be gone once the save has succeeded.
  EXPECT_FALSE(std::ifstream(platform_.calibrationPath + ".new").good());
  // A plane measured again replaces its values.
  constant({-5, 2, 1030});
  ASSERT_EQ(run({"-p", "1", "-o", "100"}).status, 1);
  EXPECT_EQ(tmpText(), format18({1012, -1010, 1025, -1030, 1030, -1015, 3, -5, 10, 0, 1, 2, -7,
                                 4, -3, 9, 6, 1}));
}

}  // namespace

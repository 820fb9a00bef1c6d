// Writes that fail after the file was opened: the run says so, ends with a
// failure status and leaves the previous contents in place.
#include "zarnet.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class ZarnetWriteFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.dataPath = dir_ + "/data";
    p_.tmpPath = dir_ + "/KXTF9_Calibration_tmp";
    p_.calibrationPath = dir_ + "/KXTF9_Calibration_v2.ini";
    // Without this stub a measurement would really wait between its samples.
    p_.sleepMicros = [](unsigned) {};
    // An ordinary file, so each time it is opened it gives the same reading. Its z of 1030 suits
    // plane 1 with offset 100, so the run gets as far as saving.
    put(p_.dataPath, "0 0 1030\n");
    put(p_.tmpPath, kTmp);
    put(p_.calibrationPath, "old calibration");
  }
  static void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Every write to path fails with "no space left" once it is flushed.
  void fullDisk(const std::string& path, const char* modeToFail) {
    p_.openFile = [path, modeToFail](const char* name, const char* mode) -> FILE* {
      // Name and mode must both match, so opening the same file in another mode still reaches the
      // real one.
      if (name != path || std::string(mode) != modeToFail) return fopen(name, mode);
      return fopen("/dev/full", mode);
    };
  }
  std::pair<int, std::string> run(std::vector<const char*> args) {
    args.insert(args.begin(), "Zarnet");
    char* buf = nullptr;
    size_t len = 0;
    p_.out = open_memstream(&buf, &len);
    const int status = zarnet::run(static_cast<int>(args.size()), args.data(), p_);
    // The stream is closed before buf and len are used, because open_memstream brings them up to
    // date on a flush or close. The buffer then has to be released with free.
    fclose(p_.out);
    std::string out(buf, len);
    free(buf);
    return {status, out};
  }

  // All six extremes in the first row are nonzero, which lets plane 7 get past its completeness
  // check and on to writing the calibration.
  static constexpr const char* kTmp =
      " 1000 -1000  1001 -1001  1002 -1002\n    1     2     3     4\n"
      "    5     6     7     8\n    9    10    11    12";
  // Declared before dir_, whose initializer calls tmp_.str(); members are initialized in
  // declaration order.
  ovrixtest::TempDir tmp_{"zarnet-review"};
  std::string dir_ = tmp_.str();
  zarnet::Platform p_;
};

TEST_F(ZarnetWriteFailureTest, MeasurementFileThatCannotBeWritten) {
  fullDisk(p_.tmpPath, "r+");  // reads as zero bytes, refuses every write
  const auto [status, out] = run({"-p", "1", "-o", "100"});
  EXPECT_EQ(status, -1);
  // Searching for the lines as one string also proves that nothing is printed between them.
  EXPECT_NE(out.find("max_z = 1030, offset = 100\nwrite tmp file fail\nFAIL\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("PASS"), std::string::npos);
  EXPECT_EQ(slurp(p_.tmpPath), kTmp);
}

TEST_F(ZarnetWriteFailureTest, CalibrationFileThatCannotBeWrittenKeepsTheOldOne) {
  // The failure is set on the ".new" name: the calibration is written there first, so the file
  // under the final name must survive.
  fullDisk(p_.calibrationPath + ".new", "w");
  const auto [status, out] = run({"-p", "7", "-o", "100"});
  EXPECT_EQ(status, 3);
  EXPECT_NE(out.find("(v2 calibration data)\nwrite config file fail\nFAIL\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("save file successful"), std::string::npos);
  EXPECT_EQ(slurp(p_.calibrationPath), "old calibration");
  // The measurements must survive too, so the calibration can be tried again without measuring the
  // planes anew.
  EXPECT_EQ(slurp(p_.tmpPath), kTmp);
}

}  // namespace

/*
 * Samples a G-sensor lying on one of its six planes and later merges the stored results into a
 * calibration file. Each invocation handles one plane number: 1 to 6 take a measurement, 7 does
 * the merging. The measurement file carries the state between invocations: Run::main loads it into
 * v_, measurePlane replaces the three places of its plane and writes all 18 back, and calibrate
 * needs all six extremes filled. Progress and verdicts go to the platform's output stream, and run
 * returns the numeric status.
 */
#include "zarnet.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace zarnet {
namespace {

// trimmedMean and unstablePairs take arrays of exactly 100, and the trimming bounds 15, 85 and 70
// rest on that size, so they must all change together.
constexpr int kSamples = 100;
constexpr int kGravity = 1024;
constexpr int kMaxOffset = 358;
constexpr int kUnstableLimit = 30;

enum Slot { XMAX, XMIN, YMAX, YMIN, ZMAX, ZMIN };

enum class Check { Max, Min };

// Row plane - 1 of the table describes a plane. Plane 1 stores its mean Z at ZMAX (place 4) and
// its mean X and Y at places 7 and 11; no two planes write the same place.
struct PlaneSpec {
  int axis;       // 0 X, 1 Y, 2 Z: the axis along gravity
  int extreme;    // its place on line 1
  Check check;
  const char* resultLine;
  int others[3];  // places of the X, Y, Z means of this plane, -1 for the gravity axis
};

// Places: line 1 is 0-5, line 2 (X) 6-9, line 3 (Y) 10-13, line 4 (Z) 14-17.
constexpr PlaneSpec kPlanes[6] = {
    {2, ZMAX, Check::Max, "max_z = %d, offset = %d\n", {7, 11, -1}},
    {2, ZMIN, Check::Min, "min_z = %d, offset = %d\n", {6, 10, -1}},
    {0, XMIN, Check::Min, "min_x = %d, offset = %d\n", {-1, 12, 15}},
    {0, XMAX, Check::Max, "max_x = %d, offset = %d\n", {-1, 13, 17}},
    {1, YMAX, Check::Max, "max_y = %d, offset = %d\n", {8, -1, 14}},
    {1, YMIN, Check::Min, "min_y = %d, offset = %d\n", {9, -1, 16}},
};

constexpr const char* kTmpScan = "%d%d%d%d%d%d\n%d%d%d%d\n%d%d%d%d\n%d%d%d%d";
// The space between fields keeps numbers apart when one fills its five columns; without it the
// next scan would read two numbers as one.
constexpr const char* kTmpFormat =
    "%5d %5d %5d %5d %5d %5d\n%5d %5d %5d %5d\n%5d %5d %5d %5d\n%5d %5d %5d %5d";
constexpr const char* kCalibrationFormat =
    "%5d %5d %5d %5d %5d %5d\n%5d %5d %5d\n%5d %5d %5d %5d\n%5d %5d %5d %5d\n%5d %5d %5d %5d";

// A pass is 1, not 0. Bad arguments and a reading out of range both give -1, so only the printed
// text tells them apart.
constexpr int kPass = 1;
constexpr int kCalibrationFailed = 2;
constexpr int kConfigFileFailed = 3;
constexpr int kNotReady = -1;
constexpr int kOther = 0;
constexpr int kBadArguments = -1;
constexpr int kTmpWriteFailed = 100;  // internal: ends like a file that cannot be opened

class Run {
 public:
  explicit Run(const Platform& p) : p_(p) {}

  int main(int argc, const char* const* argv);

 private:
  void say(const char* line) { fprintf(p_.out, "%s\n", line); }
  // The format string is argument 2 because the implicit object pointer counts as argument 1.
  __attribute__((format(printf, 2, 3))) void print(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(p_.out, fmt, ap);
    va_end(ap);
  }
  FILE* open(const std::string& path, const char* mode) {
    return p_.openFile ? p_.openFile(path.c_str(), mode) : fopen(path.c_str(), mode);
  }
  void pause() {
    if (p_.sleepMicros) p_.sleepMicros(20000);
    else usleep(20000);
  }
  void closeTmp() {
    if (tmp_) fclose(tmp_);
    tmp_ = nullptr;
  }
  int usageFailure(int status);
  int verdict(int status);
  bool sample(int (&readings)[3][kSamples]);
  int measurePlane(int plane, int offset);
  int calibrate();
  bool writeTmp();
  bool writeCalibration(const int (&values)[21]);

  const Platform& p_;
  FILE* tmp_ = nullptr;
  // Starts at zero, so a scan that stops early leaves the remaining places at 0, and calibrate
  // refuses a zero extreme.
  int v_[kTmpValues] = {};
};

// atoi without its undefined overflow: out-of-range numbers saturate.
int toInt(const char* s) {
  // Text that does not start with a number gives 0, which main refuses as a plane; "3000000000"
  // becomes INT_MAX.
  const long long v = strtoll(s, nullptr, 10);
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

int Run::main(int argc, const char* const* argv) {
  tmp_ = open(p_.tmpPath, "r+");
  if (!tmp_) {
    say("open tmp file fail");
    tmp_ = open(p_.tmpPath, "w+");
    if (!tmp_) {
      say("FAIL");
      return kBadArguments;
    }
  }
  const int scanned = fscanf(tmp_, kTmpScan, &v_[0], &v_[1], &v_[2], &v_[3], &v_[4], &v_[5],
                             &v_[6], &v_[7], &v_[8], &v_[9], &v_[10], &v_[11], &v_[12],
                             &v_[13], &v_[14], &v_[15], &v_[16], &v_[17]);
  // An empty file, such as one just created with "w+", ends up here. An update stream needs
  // repositioning between reading and writing, hence the rewind before the zeros and the one after
  // this block.
  if (scanned == EOF) {
    say("scanf fail");
    rewind(tmp_);
    fputs("0 0 0 0 0 0", tmp_);
  }
  rewind(tmp_);

  if (argc < 5) {
    say("G-sensor kxtf9 calibration: too few arguments");
    closeTmp();
    return kBadArguments;
  }
  const char* planeOption = argv[1];
  if (planeOption[0] != '-') {
    say("G-sensor kxtf9 calibration: False parameter");
    return usageFailure(kBadArguments);
  }
  if (planeOption[1] != 'p') {
    print("G-sensor kxtf9 calibration: False parameter: %c\n", planeOption[1]);
    return usageFailure(kBadArguments);
  }
  const int plane = toInt(argv[2]);
  if (plane < 1 || plane > 8) {
    say("G-sensor kxtf9 calibration: False plane number");
    return usageFailure(kOther);
  }
  print("plane is %d\n", plane);
  const char* rangeOption = argv[3];
  if (rangeOption[0] != '-') {
    say("G-sensor kxtf9 calibration: False range parameter");
    return usageFailure(kBadArguments);
  }
  if (rangeOption[1] != 'o') {
    print("G-sensor kxtf9 calibration: False parameter: %c\n", rangeOption[1]);
    return usageFailure(kBadArguments);
  }
  const int offset = toInt(argv[4]);
  print("offset is %d\n", offset);
  // The cap keeps accepted extremes away from 0: at 358 a maximum must lie from 667 to 1381. An
  // offset of 0 or less leaves the range in measurePlane empty, so the plane cannot pass.
  if (offset > kMaxOffset) {
    say("G-sensor kxtf9 calibration: Too big offset");
    return usageFailure(kBadArguments);
  }

  if (plane <= 6) {
    const int outcome = measurePlane(plane, offset);
    if (outcome != kTmpWriteFailed) return verdict(outcome);
    say("write tmp file fail");
    closeTmp();
    say("FAIL");
    return kBadArguments;
  }
  if (plane == 7) return calibrate();
  return verdict(kOther);
}

int Run::usageFailure(int status) {
  static const char* const kUsage[] = {
      "Usage: pendrix -p PlaneNumber -o Offset",
      "Plane Number",
      "z+ axis = 1",
      "z- axis = 2",
      "y+ axis = 3",
      "x- axis = 4",
      "y- axis = 5",
      "x+ axis = 6",
  };
  for (const char* line : kUsage) say(line);
  closeTmp();
  say("FAIL");
  return status;
}

int Run::verdict(int status) {
  closeTmp();
  switch (status) {
    case kPass: say("PASS"); break;
    case kCalibrationFailed: say("FAIL: calibration result fail"); break;
    case kNotReady: say("FAIL: platform not ready"); break;
    default: say("FAIL"); break;
  }
  return status;
}

// False when the source could not be opened: nothing was measured then.
bool Run::sample(int (&readings)[3][kSamples]) {
  for (int i = 0; i < kSamples; ++i) {
    // Opened anew for each sample so that the scan starts at the beginning of the data. One failed
    // open abandons the whole series.
    FILE* f = open(p_.dataPath, "r");
    if (!f) {
      say("open file fail");
      return false;
    }
    int x = 0, y = 0, z = 0;
    if (fscanf(f, "%d %d %d", &x, &y, &z) < 3) {
      // Whatever the scan did not fill stays 0.
    }
    fclose(f);
    readings[0][i] = x;
    readings[1][i] = y;
    readings[2][i] = z;
    print("%d %d %d\n", x, y, z);
    pause();
  }
  return true;
}

int Run::measurePlane(int plane, int offset) {
  const PlaneSpec& row = kPlanes[plane - 1];
  int readings[3][kSamples];
  if (!sample(readings)) return kNotReady;

  // Only the axis along gravity decides stability: 29 jumps are accepted, 30 are not.
  const int failCount = unstablePairs(readings[row.axis]);
  print("fail_count = %d\n", failCount);
  if (failCount >= kUnstableLimit) {
    say("The platform is not stability");
    return kNotReady;
  }

  int means[3];
  for (int axis = 0; axis < 3; ++axis) means[axis] = trimmedMean(readings[axis]);
  const int value = means[row.axis];
  // Only memory changes here. The file is rewritten after the range check, so a rejected
  // measurement leaves the stored values as they were.
  v_[row.extreme] = value;
  for (int axis = 0; axis < 3; ++axis) {
    if (row.others[axis] >= 0) v_[row.others[axis]] = means[axis];
  }

  // Bounds in 64 bits: an offset far below zero must not overflow them.
  const int64_t o = offset;
  const int64_t x = value;
  if (row.check == Check::Max) {
    const bool inRange = kGravity - o < x && x < kGravity + o;
    print(inRange ? "max : %d in range\n" : "max : %d out of range\n", value);
    if (!inRange) return kNotReady;
  } else {
    // Mirrors the maximum case around -1024: an offset of 100 accepts -1123 to -925.
    const bool inRange = -kGravity - o < x && x < o - kGravity;
    print(inRange ? "min : %d in range\n" : "min : %d out of range\n", value);
    if (!inRange) return kNotReady;
  }

  print(row.resultLine, value, offset);
  return writeTmp() ? kPass : kTmpWriteFailed;
}

// Rewrites the measurement file from its start and cuts off any older tail.
bool Run::writeTmp() {
  rewind(tmp_);
  const int n = fprintf(tmp_, kTmpFormat, v_[0], v_[1], v_[2], v_[3], v_[4], v_[5], v_[6],
                        v_[7], v_[8], v_[9], v_[10], v_[11], v_[12], v_[13], v_[14], v_[15],
                        v_[16], v_[17]);
  // Flushing here brings a write error out while it can still be reported, since closeTmp ignores
  // the result of fclose. n, the length of the new text, then becomes the file's length: 107 bytes
  // when each number fits its five columns.
  if (n < 0 || fflush(tmp_) != 0) return false;
  return ftruncate(fileno(tmp_), n) == 0;
}

int Run::calibrate() {
  print("[Phone]Xmax: %d Xmin: %d Ymax: %d Ymin: %d Zmax: %d Zmin:%d\n", v_[XMAX], v_[XMIN],
        v_[YMAX], v_[YMIN], v_[ZMAX], v_[ZMIN]);
  for (int i = 0; i < 6; ++i) {
    if (v_[i] == 0) return verdict(kCalibrationFailed);
  }
  // Extremes at 0 to 5, midpoints at 6 to 8, then the sorted X, Y and Z groups from 9, 13 and 17:
  // the order in which kCalibrationFormat prints them.
  int values[21];
  std::copy(v_, v_ + 6, values);
  for (int axis = 0; axis < 3; ++axis) {
    int* group = values + 9 + 4 * axis;
    std::copy(v_ + 6 + 4 * axis, v_ + 10 + 4 * axis, group);
    std::sort(group, group + 4);
    // Midpoint of the smallest and largest mean; the middle two have no effect. Sorted means -12,
    // 3, 5, 20 give 4. The 64-bit sum matters because the file may hold any int.
    values[6 + axis] = static_cast<int>((int64_t{group[0]} + group[3]) / 2);
  }
  print("0G offset = %d %d %d (v2 calibration data)\n", values[6], values[7], values[8]);
  if (!writeCalibration(values)) {
    closeTmp();
    say("FAIL");
    return kConfigFileFailed;
  }
  say("save file successful");
  return verdict(kPass);
}

// Writes a sibling file and renames it over the calibration file, so an old
// calibration survives a failed write.
bool Run::writeCalibration(const int (&v)[21]) {
  const std::string staging = p_.calibrationPath + ".new";
  FILE* f = open(staging, "w");
  if (!f) {
    say("open config file fail");
    return false;
  }
  const int n = fprintf(f, kCalibrationFormat, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                        v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17],
                        v[18], v[19], v[20]);
  // The data must reach storage before the rename, or a crash could leave the calibration name on
  // an incomplete file. fclose runs whatever happened here, so the stream is released on failure
  // too.
  bool ok = n >= 0 && fflush(f) == 0 && fsync(fileno(f)) == 0;
  if (fclose(f) != 0) ok = false;
  if (ok && rename(staging.c_str(), p_.calibrationPath.c_str()) != 0) ok = false;
  if (!ok) {
    remove(staging.c_str());
    say("write config file fail");
  }
  return ok;
}

}  // namespace

int trimmedMean(const int (&readings)[100]) {
  int sorted[100];
  std::copy(readings, readings + 100, sorted);
  std::sort(sorted, sorted + 100);
  int64_t sum = 0;
  // Drops the 15 lowest and 15 highest readings, so up to 15 spikes on either side cannot shift
  // the mean. The division truncates toward zero: a sum of -105 gives -1.
  for (int i = 15; i < 85; ++i) sum += sorted[i];
  return static_cast<int>(sum / 70);
}

int unstablePairs(const int (&readings)[100]) {
  int count = 0;
  for (int i = 1; i < 100; ++i) {
    // Compares magnitudes, so 40 followed by -40 is no change. Widening before the negation keeps
    // INT_MIN from overflowing. A difference of exactly 50 does not count, while a lone spike
    // counts twice, once going in and once coming out.
    const int64_t a = readings[i] < 0 ? -int64_t{readings[i]} : readings[i];
    const int64_t b = readings[i - 1] < 0 ? -int64_t{readings[i - 1]} : readings[i - 1];
    const int64_t d = a - b;
    if ((d < 0 ? -d : d) > 50) ++count;
  }
  return count;
}

int run(int argc, const char* const* argv, const Platform& platform) {
  Run r(platform);
  const int status = r.main(argc, argv);
  fflush(platform.out);
  return status;
}

}  // namespace zarnet

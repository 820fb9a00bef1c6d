#pragma once
// Six-plane accelerometer calibration: one run per plane stores trimmed means
// in the measurement file, a seventh run writes the calibration file.

#include <stdio.h>

#include <functional>
#include <string>

namespace zarnet {

inline constexpr const char* kDataPath = "/sys/devices/f9924000.i2c/i2c-2/2-000f/data";
inline constexpr const char* kTmpPath = "/data/orvanedata/KXTF9_Calibration_tmp";
inline constexpr const char* kCalibrationPath = "/data/orvanedata/KXTF9_Calibration_v2.ini";

// Everything the tool touches outside itself.
struct Platform {
  std::string dataPath = kDataPath;
  std::string tmpPath = kTmpPath;
  std::string calibrationPath = kCalibrationPath;
  std::function<FILE*(const char* path, const char* mode)> openFile;  // fopen when empty
  std::function<void(unsigned microseconds)> sleepMicros;             // usleep when empty
  FILE* out = stdout;
};

// Runs the tool once; returns the status the process exits with (-1 shows as 255).
int run(int argc, const char* const* argv, const Platform& platform);

// The 18 values of the measurement file, in file order.
inline constexpr int kTmpValues = 18;

// Mean of the 70 middle values of 100 readings (sorted, indices 15 to 84),
// truncated toward zero.
int trimmedMean(const int (&readings)[100]);

// Neighbouring readings whose magnitudes differ by more than 50.
int unstablePairs(const int (&readings)[100]);

}  // namespace zarnet

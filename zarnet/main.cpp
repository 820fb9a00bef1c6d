#include "zarnet.h"

int main(int argc, char** argv) {
  zarnet::Platform platform;  // the fixed device and data paths
  return zarnet::run(argc, argv, platform);
}

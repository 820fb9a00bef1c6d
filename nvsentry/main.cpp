/*
 * Runs the monitor on the real platform and exits with its status.
 */
#include "nvsentry.h"

int main(int argc, char** argv) {
  return nvsentry::run(argc, argv, nvsentry::realPlatform());
}

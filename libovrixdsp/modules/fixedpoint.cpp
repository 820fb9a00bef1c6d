/*
 * Prints a broken fixed-point precondition with its source position to stderr, then aborts;
 * compiled only when OVRIX_FIXED_CHECKED is defined.
 */
#include "modules/fixedpoint.h"

#if defined(OVRIX_FIXED_CHECKED)
#include <stdio.h>
#include <stdlib.h>

namespace ovrix {

void fixedCheckFailed(const char* condition, const char* file, int line) {
  fprintf(stderr, "%s:%d: fixed-point precondition broken: %s\n", file, line, condition);
  abort();
}

}  // namespace ovrix
#endif

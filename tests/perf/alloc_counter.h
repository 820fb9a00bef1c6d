#pragma once
// Counts heap allocations made by the calling thread while a counting scope is
// open: operator new in every form, and malloc, calloc and realloc reached from
// the library (the test program links with --wrap for them).

#include <stdint.h>

// The sanitizer runtimes bring their own operator new and delete; under them
// only the C allocator calls of the library are counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVRIX_PERF_COUNTS_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OVRIX_PERF_COUNTS_NEW 0
#endif
#endif
#ifndef OVRIX_PERF_COUNTS_NEW
#define OVRIX_PERF_COUNTS_NEW 1
#endif

namespace perf {

inline constexpr bool kCountsOperatorNew = OVRIX_PERF_COUNTS_NEW != 0;

// Allocations counted on this thread since it opened its scope.
int64_t allocationsOnThisThread();

// Counts the allocations of this thread while it lives.
class AllocationScope {
 public:
  AllocationScope();
  ~AllocationScope();
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;
  int64_t count() const { return allocationsOnThisThread(); }
};

// Runs f and returns how many allocations it made on this thread.
template <class F>
int64_t countAllocations(F&& f) {
  AllocationScope scope;
  f();
  return scope.count();
}

}  // namespace perf

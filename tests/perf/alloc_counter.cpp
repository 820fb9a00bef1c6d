/*
 * Counted calls pass through note() before they ask the real allocator for memory. The flag and
 * the total are both thread-local, so a scope on one thread neither sees nor disturbs allocations
 * on another. The replaced operators take memory from __real_malloc rather than malloc, so one
 * request is never counted twice.
 */
#include "alloc_counter.h"

#include <stdlib.h>

#include <new>

extern "C" void* __real_malloc(size_t size);

namespace {
thread_local bool counting = false;
thread_local int64_t counted = 0;

void note() {
  if (counting) ++counted;
}

#if OVRIX_PERF_COUNTS_NEW
void* allocate(size_t size) {
  note();
  // malloc(0) may return null, which would be taken for failure here; one byte gives a distinct
  // pointer.
  void* p = __real_malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  return p;
}

void* allocateAligned(size_t size, std::align_val_t align) {
  note();
  // posix_memalign refuses alignments below the size of a pointer, so with 8-byte pointers a
  // request for 4 becomes 8.
  const size_t a = static_cast<size_t>(align) < sizeof(void*) ? sizeof(void*)
                                                              : static_cast<size_t>(align);
  void* p = nullptr;
  if (posix_memalign(&p, a, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
  return p;
}
#endif
}  // namespace

namespace perf {
int64_t allocationsOnThisThread() { return counted; }
AllocationScope::AllocationScope() {
  counted = 0;
  counting = true;
}
// The total stays readable until the next scope on this thread zeroes it.
AllocationScope::~AllocationScope() { counting = false; }
}  // namespace perf

// The C allocator as the library reaches it (linked with --wrap=malloc etc.).
extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t size);
void* __wrap_malloc(size_t size) {
  note();
  return __real_malloc(size);
}
void* __wrap_calloc(size_t n, size_t size) {
  note();
  return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, size_t size) {
  note();
  return __real_realloc(p, size);
}
}

#if OVRIX_PERF_COUNTS_NEW
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
// Cannot share allocate(), which throws; here a null from malloc is itself the answer.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  note();
  return __real_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  note();
  return __real_malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return allocateAligned(size, a); }
// free() suits every form, because it also releases memory from posix_memalign.
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
#endif

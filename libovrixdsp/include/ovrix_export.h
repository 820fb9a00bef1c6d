#pragma once

// Marks a name the shared library exports. The library builds with hidden
// visibility, so anything without this mark stays internal.
#if defined(OVRIX_BUILDING_LIBRARY)
#define OVRIX_API __attribute__((visibility("default")))
#else
#define OVRIX_API
#endif

#ifdef __cplusplus
#define OVRIX_EXTERN_C extern "C"
#define OVRIX_BEGIN_C extern "C" {
#define OVRIX_END_C }
#else
#define OVRIX_EXTERN_C
#define OVRIX_BEGIN_C
#define OVRIX_END_C
#endif

// An exported function with C linkage and its plain name.
#define OVRIX_C OVRIX_EXTERN_C OVRIX_API

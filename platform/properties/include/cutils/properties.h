#pragma once
// Stand-in for the platform's property service. Properties live in a store
// file of "key=value" lines (by default the fixed OVRIX_PROPERTY_STORE path
// chosen at build time); tests point the store elsewhere or keep it in memory.

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of key (or default_value, or "" when that is null) into
// value, which holds PROPERTY_VALUE_MAX bytes; returns the length copied.
int property_get(const char* key, char* value, const char* default_value);

// Stores value under key; 0 on success, -1 for a key of PROPERTY_KEY_MAX
// bytes or more, a value of PROPERTY_VALUE_MAX bytes or more, a key holding
// '=' or a line break, or a store that cannot be written.
int property_set(const char* key, const char* value);

// Stand-in only: use the store file at path from now on (null: memory only,
// starting empty). Forgets what was loaded before.
void property_store_use(const char* path);

#ifdef __cplusplus
}
#endif

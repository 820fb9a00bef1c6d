/*
 * Keeps string properties in a map that mirrors a text file. The first get or set after start-up
 * or a change of store loads the file, and each accepted set rewrites it whole before reporting
 * success. One mutex in the shared store covers loading, lookup and saving.
 */
#include "cutils/properties.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace {

struct Store {
  std::mutex lock;
  std::optional<std::string> path{OVRIX_PROPERTY_STORE};
  bool loaded = false;
  std::map<std::string, std::string> values;
};

Store& store() {
  static Store s;
  return s;
}

// Reads the store file once; a missing file is an empty store.
void loadLocked(Store& s) {
  if (s.loaded) return;
  // Set even if the file turns out to be missing, so it is not tried again until the store is
  // switched.
  s.loaded = true;
  s.values.clear();
  if (!s.path) return;
  FILE* f = fopen(s.path->c_str(), "r");
  if (!f) return;
  char line[PROPERTY_KEY_MAX + PROPERTY_VALUE_MAX + 8];
  while (fgets(line, sizeof line, f)) {
    char* nl = strchr(line, '\n');
    if (nl) *nl = '\0';
    char* eq = strchr(line, '=');
    if (!eq || eq == line) continue;
    *eq = '\0';
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; a repeated key keeps its
    // last value.
    s.values[line] = eq + 1;
  }
  fclose(f);
}

// Writes the whole store next to its file and renames it into place, so a
// failed write leaves the old store as it was.
bool saveLocked(const Store& s) {
  if (!s.path) return true;
  const std::string tmp = *s.path + ".new";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return false;
  bool ok = true;
  for (const auto& [key, value] : s.values) {
    if (fprintf(f, "%s=%s\n", key.c_str(), value.c_str()) < 0) ok = false;
  }
  // Buffered output may be written out only here, so a full disk can show up as a failed close.
  if (fclose(f) != 0) ok = false;
  if (ok && rename(tmp.c_str(), s.path->c_str()) != 0) ok = false;
  if (!ok) remove(tmp.c_str());
  return ok;
}

bool validKey(const char* key) {
  const size_t n = strlen(key);
  return n > 0 && n < PROPERTY_KEY_MAX && !strpbrk(key, "=\n\r");
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  std::string result = default_value ? default_value : "";
  if (key) {
    Store& s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    loadLocked(s);
    auto it = s.values.find(key);
    if (it != s.values.end()) result = it->second;
  }
  // Leaves room for the terminator: a default of 100 bytes is cut to 91.
  const size_t n = result.size() < PROPERTY_VALUE_MAX - 1 ? result.size() : PROPERTY_VALUE_MAX - 1;
  memcpy(value, result.data(), n);
  value[n] = '\0';
  return static_cast<int>(n);
}

extern "C" int property_set(const char* key, const char* value) {
  if (!key || !validKey(key)) return -1;
  if (!value) value = "";
  if (strlen(value) >= PROPERTY_VALUE_MAX || strpbrk(value, "\n\r")) return -1;
  Store& s = store();
  std::lock_guard<std::mutex> hold(s.lock);
  loadLocked(s);
  auto previous = s.values.find(key);
  std::optional<std::string> old;
  if (previous != s.values.end()) old = previous->second;
  s.values[key] = value;
  if (!saveLocked(s)) {
    // Puts the map back in step with the unchanged file after a failed save.
    if (old) s.values[key] = *old;
    else s.values.erase(key);
    return -1;
  }
  return 0;
}

extern "C" void property_store_use(const char* path) {
  Store& s = store();
  std::lock_guard<std::mutex> hold(s.lock);
  s.path = path ? std::optional<std::string>(path) : std::nullopt;
  s.loaded = false;
  s.values.clear();
}

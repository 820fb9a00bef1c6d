/*
 * Checks the property functions against a store kept in a file and one without a path.
 * property_store_use() selects the store, and the property calls after it work on that one. The
 * tests cover defaults, the file's content, size limits, refused input and a failed write.
 */
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace {

class PropertyStore : public ::testing::Test {
 protected:
  // Drops the path, so later tests do not use a file in a deleted directory.
  void TearDown() override { property_store_use(nullptr); }
  static std::string get(const char* key, const char* def) {
    char value[PROPERTY_VALUE_MAX];
    const int n = property_get(key, value, def);
    EXPECT_EQ(n, static_cast<int>(strlen(value)));
    return value;
  }
  ovrixtest::TempDir tmp_{"props-test"};
  std::string dir_ = tmp_.str(), path_ = dir_ + "/store";
};

TEST_F(PropertyStore, DefaultsSetAndPersistence) {
  property_store_use(path_.c_str());
  EXPECT_EQ(get("qcn.empty", "1"), "1");
  EXPECT_EQ(get("qcn.empty", nullptr), "");
  EXPECT_EQ(property_set("qcn.empty", "0"), 0);
  EXPECT_EQ(property_set("ctl.stop", "nvsentry-svc"), 0);
  EXPECT_EQ(get("qcn.empty", "1"), "0");
  std::ifstream f(path_);
  std::stringstream s;
  s << f.rdbuf();
  // Sorted by key, not by order of setting: ctl.stop was set last.
  EXPECT_EQ(s.str(), "ctl.stop=nvsentry-svc\nqcn.empty=0\n");
  property_store_use(path_.c_str());  // read back from the file
  EXPECT_EQ(get("ctl.stop", ""), "nvsentry-svc");
}

TEST_F(PropertyStore, RefusesWhatDoesNotFit) {
  property_store_use(nullptr);
  const std::string longValue(PROPERTY_VALUE_MAX, 'v');
  const std::string longKey(PROPERTY_KEY_MAX, 'k');
  EXPECT_EQ(property_set("a", longValue.c_str()), -1);
  // One character shorter, which leaves room for the terminator.
  EXPECT_EQ(property_set("a", longValue.substr(1).c_str()), 0);
  EXPECT_EQ(get("a", ""), longValue.substr(1));
  EXPECT_EQ(property_set(longKey.c_str(), "x"), -1);
  EXPECT_EQ(property_set("a=b", "x"), -1);
  EXPECT_EQ(property_set("a", "line\nbreak"), -1);
  EXPECT_EQ(property_set("", "x"), -1);
  EXPECT_EQ(get("a", ""), longValue.substr(1));
}

TEST_F(PropertyStore, UnwritableStoreKeepsOldValues) {
  property_store_use((dir_ + "/missing/store").c_str());
  EXPECT_EQ(property_set("k", "v"), -1);
  // The failed write must not leave "v" behind in memory.
  EXPECT_EQ(get("k", "default"), "default");
}

}  // namespace

// run() allocates nothing: not at steady state, not when parameters change,
// not when the selection or the preset file changes (the worker builds the
// preset and reads the file), not when the worker's answer arrives, not when
// the host bypasses.
//
// The plugin is a shared object loaded by lilv, out of reach of the linker's
// --wrap; this program replaces the C allocator itself and counts the calls
// its own thread makes while a counting scope is open.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "lv2_host.h"
#include "signal.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

namespace {
thread_local bool counting = false;
thread_local long counted = 0;
void note() {
  if (counting) ++counted;
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
  note();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t s) {
  note();
  return __libc_calloc(n, s);
}
void* realloc(void* p, size_t n) {
  note();
  return __libc_realloc(p, n);
}
void* aligned_alloc(size_t a, size_t n) {
  note();
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  note();
  *out = __libc_memalign(a, n);
  return *out ? 0 : 12;
}
void free(void* p) { __libc_free(p); }
}

namespace {

using namespace lv2test;

long countedCycle(Instance& inst, const std::vector<float>& in, size_t frame, uint32_t frames) {
  inst.prepare(in.data() + frame * inst.channels(), frames);
  counted = 0;
  counting = true;
  inst.cycle(frames);
  counting = false;
  return counted;
}

TEST(Lv2PluginRealTime, RunAllocatesNothing) {
  World world;
  for (const char* uri : {kStereo, kMono}) {
    Instance inst(world, uri, 48000, Worker::Deferred);
    ASSERT_TRUE(inst.ok());
    const std::vector<float> in = testSignal(48000, 48000 * 2, inst.channels());
    struct Step {
      const char* what;
      size_t frame;
      void (*change)(Instance&);
    };
    const Step steps[] = {
        {"first block", 0, [](Instance&) {}},
        {"steady state", 4096, [](Instance&) {}},
        {"parameter change", 8192, [](Instance& i) { i.set("ovrix_bass_effect", 42); }},
        {"equaliser band on", 8704, [](Instance& i) { i.set("band1_active", 1); i.set("band1_gain", 6); }},
        {"selection change", 9216, [](Instance& i) { i.set("select_second", 3); }},
        {"tag change", 40000, [](Instance& i) { i.set("tag", 2); }},
        {"media type change", 50000, [](Instance& i) { i.set("select_second", 2); i.set("media_type", 1); }},
        {"preset file", 55000, [](Instance& i) { i.setPresetFile(OVRIX_LV2_BUNDLE_DIR "/default.preset"); }},
        {"bypass", 60000, [](Instance& i) { i.set("enabled", 0); }},
        {"bypass off", 70000, [](Instance& i) { i.set("enabled", 1); }},
    };
    for (const Step& s : steps) {
      s.change(inst);
      // The change, then blocks on through the ramp and the worker's answers.
      for (size_t f = s.frame; f < s.frame + 30 * 512 && f + 512 <= in.size() / inst.channels(); f += 512) {
        EXPECT_EQ(countedCycle(inst, in, f, 512), 0) << uri << ": " << s.what << ", frame " << f;
        inst.runWorker();
      }
    }
    // A block longer than the plugin's own buffers.
    EXPECT_EQ(countedCycle(inst, in, 80000, 4000), 0) << uri;
  }
}

// The counter reaches into the plugin: a host without a worker makes run()
// build the preset of a new selection itself, which allocates.
TEST(Lv2PluginRealTime, CounterSeesThePluginsAllocations) {
  World world;
  Instance inst(world, kStereo, 48000, Worker::None);
  ASSERT_TRUE(inst.ok());
  const std::vector<float> in = testSignal(48000, 4096, 2);
  EXPECT_EQ(countedCycle(inst, in, 0, 512), 0);
  inst.set("select_second", 3);
  EXPECT_GT(countedCycle(inst, in, 512, 512), 0);
}

}  // namespace

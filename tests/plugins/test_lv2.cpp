// The plugin in a lilv host: state save and restore, several instances,
// selection changes through the mute ramp, the host's bypass, the defaults
// of the control ports.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "OvrixAudio.h"
#include "OvrixAudioPreset.h"
#include "VelqorFX_OvrixAudio.h"
#include "lv2_host.h"
#include "ports.h"
#include "signal.h"
#include "temp_dir.h"

namespace {

using namespace lv2test;
namespace ol = ovrix::lv2;

const std::string kBundledPreset = std::string(OVRIX_LV2_BUNDLE_DIR) + "/default.preset";

World& world() {
  static World w;
  return w;
}

// Saved through lilv into a state file, read back from it.
LilvState* throughFile(Instance& from, const ovrixtest::TempDir& dir) {
  LilvState* saved = from.saveState();
  EXPECT_NE(saved, nullptr);
  EXPECT_EQ(lilv_state_save(world().get(), &world().mapFeature, &world().unmapFeature, saved, nullptr,
                            dir.str().c_str(), "state.ttl"),
            0);
  lilv_state_free(saved);
  return lilv_state_new_from_file(world().get(), &world().mapFeature, nullptr,
                                  (dir / "state.ttl").c_str());
}

TEST(Lv2Plugin, BothPluginsLoadAndReportTheLookAhead) {
  for (const char* uri : {kStereo, kMono}) {
    Instance inst(world(), uri, 48000);
    ASSERT_TRUE(inst.ok()) << uri << ": is LV2_PATH the build's lv2 folder?";
    std::vector<float> out;
    inst.process(testSignal(48000, 256, inst.channels()));
    EXPECT_EQ(inst.get("latency"), ol::kLatencyFrames) << uri;
  }
}

// A saved project restores exactly: the selection changed through the ramp, a
// parameter written and then written back to its port default (which must
// stay in force over the preset's value), all through a state file.
TEST(Lv2Plugin, StateRoundTripReproducesTheOutput) {
  const double rate = 48000;
  const std::vector<float> warmup = testSignal(rate, 48000, 2);
  Instance a(world(), kStereo, rate);
  ASSERT_TRUE(a.ok());
  a.set("select_first", 1);
  a.set("select_second", 3);
  a.set("ovrix_bass_effect", 80);
  a.set("ivolume_gain", -3);
  a.process(warmup);
  a.set("ovrix_bass_effect", 100);  // the port default, still a write of the host
  a.set("select_first", 2);         // Movie, headphones, through the mute ramp
  a.process(warmup);

  ovrixtest::TempDir dir;
  LilvState* state = throughFile(a, dir);
  ASSERT_NE(state, nullptr);
  Instance b(world(), kStereo, rate);
  b.restoreState(state);
  lilv_state_free(state);
  EXPECT_EQ(b.get("select_first"), 2);
  EXPECT_EQ(b.get("select_second"), 3);
  EXPECT_EQ(b.get("ovrix_bass_effect"), 100);

  const std::vector<float> in = testSignal(rate, 24000, 2);
  HostSetup h;
  h.presetPath = kBundledPreset.c_str();
  h.first = 2;
  h.second = 3;
  h.writes = {{4, 100.0}, {14, -3.0}};
  const std::vector<int16_t> expected = effectOutput(h, rate, 2, in);
  EXPECT_EQ(toPcm(b.process(in)), expected);

  h.writes = {{14, -3.0}};  // without the write back to the default
  EXPECT_NE(effectOutput(h, rate, 2, in), expected) << "the test does not see the write at the default";
}

// A preset file with one selection (7, 0) that the bundled one lacks: the
// bass enhancer on, +4 dB; written to path, its bytes returned.
std::vector<unsigned char> tuningFile(const std::string& path) {
  COvrixAudioPresetSet set;
  auto p = std::make_unique<COvrixAudioPreset>();
  p->first = 7;
  p->second = 0;
  p->params = {{6, 1.0}, {4, 90.0}, {5, 120.0}, {14, 4.0}, {20, 1.0}};
  set.defaults[COvrixAudioPresetSet::DefaultsKey(7, 0, 0)] = std::move(p);
  EXPECT_TRUE(set.SaveFile(path.c_str()));
  std::vector<unsigned char> bytes(static_cast<size_t>(set.CalcBinaryFile2Size()));
  unsigned char* cursor = bytes.data();
  EXPECT_TRUE(set.SaveBinaryFormat2(cursor, static_cast<unsigned>(bytes.size())));
  return bytes;
}

// A preset file the host sets (patch:Set of an atom:Path) replaces the
// bundled one; its bytes travel in the state, so a project does not depend on
// the file it was tuned with. A file or a state with a damaged preset file is
// refused and changes nothing.
TEST(Lv2Plugin, PresetFileFromTheHostTravelsInTheState) {
  ovrixtest::TempDir dir;
  const std::vector<unsigned char> bytes = tuningFile(dir / "tuning.preset");
  {
    FILE* junk = fopen((dir / "junk.preset").c_str(), "wb");
    ASSERT_NE(junk, nullptr);
    fputs("RVQX\xc8", junk);
    fclose(junk);
  }
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  const double rate = 44100;
  const std::vector<float> in = testSignal(rate, 16384, 2);
  HostSetup h;
  h.presetBytes = bytes.data();
  h.presetSize = bytes.size();
  h.first = 7;
  h.second = 0;
  const std::vector<int16_t> expected = effectOutput(h, rate, 2, in);

  for (const Worker mode : {Worker::Deferred, Worker::None}) {
    Instance a(world(), kStereo, rate, mode);
    ASSERT_TRUE(a.ok());
    a.set("select_first", 7);
    a.set("select_second", 0);
    a.setPresetFile(dir / "tuning.preset");
    a.process(testSignal(rate, 30000, 2));
    // Neither a damaged file, a missing one, a FIFO, a folder nor an endless
    // device changes anything or hangs.
    for (const std::string& bad : {dir / "junk.preset", dir / "missing.preset", dir / "fifo", dir.str(),
                                   std::string("/dev/zero")}) {
      a.setPresetFile(bad);
      a.process(testSignal(rate, 2048, 2));
    }
    a.process(testSignal(rate, 30000, 2));

    LilvState* state = throughFile(a, dir);
    ASSERT_NE(state, nullptr);
    Instance b(world(), kStereo, rate);
    b.restoreState(state);
    lilv_state_free(state);
    EXPECT_EQ(toPcm(b.process(in)), expected) << (mode == Worker::None ? "without" : "with") << " a worker";
  }

  Instance c(world(), kStereo, rate);
  c.set("select_first", 7);
  c.set("select_second", 0);
  c.setPresetFile(dir / "tuning.preset");
  c.process(testSignal(rate, 30000, 2));
  struct Store {
    World* w;
    std::vector<unsigned char> bytes;
  } junkState{&world(), {'R', 'V', 'Q', 'X', 200, 0, 0, 0, 1}};
  auto retrieve = [](LV2_State_Handle hd, uint32_t key, size_t* size, uint32_t* type,
                     uint32_t* flags) -> const void* {
    auto* st = static_cast<Store*>(hd);
    if (key != st->w->map("urn:ovrix:lv2:state#presetFile")) return nullptr;
    *size = st->bytes.size();
    *type = st->w->map(LV2_ATOM__Chunk);
    *flags = LV2_STATE_IS_POD;
    return st->bytes.data();
  };
  EXPECT_NE(c.stateInterface()->restore(c.get()->lv2_handle, retrieve, &junkState, 0, nullptr), LV2_STATE_SUCCESS);
  LilvState* again = throughFile(c, dir);
  Instance d(world(), kStereo, rate);
  d.restoreState(again);
  lilv_state_free(again);
  EXPECT_EQ(toPcm(d.process(in)), expected) << "a refused state changed the instance";
}

// A file and a selection that the host sets in the same block are both in
// force: at once without a worker; with one, after the ramp, once the file is
// read (the selection is applied from the old file meanwhile).
TEST(Lv2Plugin, PresetFileAndSelectionInOneBlock) {
  ovrixtest::TempDir dir;
  const std::vector<unsigned char> bytes = tuningFile(dir / "tuning.preset");
  const double rate = 48000;
  const std::vector<float> in = testSignal(rate, 48000, 2);
  auto run = [&](Worker mode, bool withFile) {
    Instance i(world(), kStereo, rate, mode);
    i.set("select_first", 7);
    i.set("select_second", 0);
    if (withFile) i.setPresetFile(dir / "tuning.preset");
    return toPcm(i.process(in));
  };
  HostSetup h;
  h.presetBytes = bytes.data();
  h.presetSize = bytes.size();
  h.first = 7;
  h.second = 0;
  EXPECT_EQ(run(Worker::None, true), effectOutput(h, rate, 2, in));

  const std::vector<int16_t> withFile = run(Worker::Deferred, true), without = run(Worker::Deferred, false);
  const size_t late = 2 * 40000;  // past the ramp
  EXPECT_FALSE(std::equal(withFile.begin() + late, withFile.end(), without.begin() + late))
      << "the file was read, but the selection stayed as the old file had it";
}

// Instances at different rates, run in turns in one process, each give what
// it gives alone.
TEST(Lv2Plugin, InstancesKeepTheirOwnState) {
  struct Case {
    const char* uri;
    double rate;
    float second, bass;
  };
  const Case cases[] = {{kStereo, 44100, 3, 70}, {kStereo, 48000, 2, 30}, {kStereo, 96000, 3, 100},
                        {kMono, 48000, 3, 55}, {kMono, 22050, 2, 90}};
  auto configure = [](Instance& i, const Case& c) {
    i.set("select_second", c.second);
    i.set("ovrix_bass_effect", c.bass);
  };
  std::vector<std::unique_ptr<Instance>> together;
  std::vector<std::vector<float>> inputs, outputs(std::size(cases));
  for (const Case& c : cases) {
    together.push_back(std::make_unique<Instance>(world(), c.uri, c.rate));
    ASSERT_TRUE(together.back()->ok());
    configure(*together.back(), c);
    inputs.push_back(testSignal(c.rate, 20000, together.back()->channels()));
  }
  const uint32_t block = 300;
  for (size_t f = 0; f < 20000; f += block) {
    for (size_t k = 0; k < std::size(cases); ++k) {
      Instance& i = *together[k];
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, 20000 - f));
      i.runBlock(inputs[k].data() + f * i.channels(), n, outputs[k]);
      i.runWorker();
    }
  }
  for (size_t k = 0; k < std::size(cases); ++k) {
    Instance alone(world(), cases[k].uri, cases[k].rate);
    configure(alone, cases[k]);
    EXPECT_EQ(alone.process(inputs[k], block), outputs[k]) << cases[k].uri << " at " << cases[k].rate;
  }
}

// A selection change fades out, switches and fades in exactly as the effect
// object does on the handset when its host calls SetActive. Without a worker
// the ramp starts in the block that asked; this host's worker runs after that
// block and its answer arrives after the next one's run(), as in real-time
// hosts, so the ramp starts two blocks later.
TEST(Lv2Plugin, SelectionChangeGoesThroughTheMuteRamp) {
  const double rate = 48000;
  const size_t frames = 72000, change = 24000, block = 512;
  const std::vector<float> in = testSignal(rate, frames, 2);
  for (const Worker mode : {Worker::Deferred, Worker::None}) {
    Instance inst(world(), kStereo, rate, mode);
    ASSERT_TRUE(inst.ok());
    std::vector<float> out = inst.process(std::vector<float>(in.begin(), in.begin() + 2 * change), block);
    inst.set("select_first", 0);
    inst.set("select_second", 0);
    const std::vector<float> after = inst.process(std::vector<float>(in.begin() + 2 * change, in.end()), block);
    out.insert(out.end(), after.begin(), after.end());

    VelqorFX_OvrixAudioCoretexA9 fx;
    fx.Init(2, rate);
    fx.LoadPresets(kBundledPreset.c_str(), true);
    fx.VelqorFX_OvrixAudioGeneric::SetActive(-1, -1);
    const std::vector<int16_t> pcm = toPcm(in);
    std::vector<int16_t> expected(pcm.size());
    const size_t askedIn = mode == Worker::Deferred ? 2 : 0;
    for (const auto& [from, to] : {std::pair{size_t{0}, change}, std::pair{change, frames}}) {
      for (size_t f = from, k = 0; f < to; f += block, ++k) {
        if (from == change && k == askedIn) fx.SetActive(0, 0);
        const size_t n = std::min(block, to - f);
        fx.ProcessStereo(const_cast<int16_t*>(pcm.data()) + 2 * f, expected.data() + 2 * f, static_cast<int>(2 * n));
      }
    }
    const std::vector<int16_t> got = toPcm(out);
    size_t first = 0;
    while (first < got.size() && got[first] == expected[first]) ++first;
    EXPECT_EQ(first, got.size()) << (mode == Worker::Deferred ? "with a worker" : "without a worker")
                                 << ": first difference at frame " << first / 2;
  }
}

// The host's bypass passes the input, delayed by the look-ahead so that
// nothing jumps, after a short crossfade; enabling again gives the chain.
TEST(Lv2Plugin, BypassPassesTheInputAtTheSameLatency) {
  const double rate = 48000;
  Instance inst(world(), kStereo, rate);
  ASSERT_TRUE(inst.ok());
  inst.set("select_second", 3);
  const std::vector<float> in = testSignal(rate, 24000, 2);
  const std::vector<float> processed = [&] {
    Instance ref(world(), kStereo, rate);
    ref.set("select_second", 3);
    return ref.process(in);
  }();
  std::vector<float> out = inst.process(std::vector<float>(in.begin(), in.begin() + 2 * 8192));
  inst.set("enabled", 0);
  const std::vector<float> rest = inst.process(std::vector<float>(in.begin() + 2 * 8192, in.end()));
  out.insert(out.end(), rest.begin(), rest.end());
  const size_t settled = 8192 + 1024;  // the crossfade lasts 10 ms
  for (size_t f = settled; f < 24000; ++f)
    for (size_t c = 0; c < 2; ++c)
      ASSERT_EQ(out[2 * f + c], in[2 * (f - ol::kLatencyFrames) + c]) << "frame " << f;
  for (size_t i = 0; i < 2 * 8192; ++i) ASSERT_EQ(out[i], processed[i]);
}

// A port at its default writes nothing; so the default must be what the
// engine's set-up puts in force, or a host showing it would lie. Writing each
// default into a fresh engine leaves every reading as set-up left it.
TEST(Lv2Plugin, PortDefaultsAreTheSetUpValues) {
  OvrixAudioEngine* fresh = OvrixAudio_Init(2, 48000);
  OvrixAudioEngine* written = OvrixAudio_Init(2, 48000);
  for (const int32_t id : ol::kPortParamIds) {
    // Set-up puts two values out of their setters' reach: every band's Q at 10
    // (the setter takes at most 6) and the bass high-pass at 0 Hz (at least 20).
    const bool unreachable = id == ovrix::idOf(ovrix::ParamId::BassHighPassFreq) ||
                             (ovrix::inEqBlock(id) && ovrix::eqAddress(id).field == ovrix::EqField::Q);
    if (unreachable) continue;
    OvrixAudioParam p{id, ol::paramRange(id).def};
    OvrixAudio_SetParameter(written, &p);
  }
  for (int32_t id = 0; id < ovrix::kParamCount; ++id) {
    OvrixAudioParam a{id, -1234.5}, b{id, -1234.5};
    OvrixAudio_GetParameter(fresh, &a);
    OvrixAudio_GetParameter(written, &b);
    EXPECT_EQ(a.value, b.value) << "id " << id << " " << ovrix::kParams[id].name;
  }
  OvrixAudio_Release(fresh);
  OvrixAudio_Release(written);
}

}  // namespace

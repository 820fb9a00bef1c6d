/*
 * Checks the stereo path of the audio engine, from the public processing calls down to single
 * kernel steps. Several tests build engines with the same settings, feed them the same noise by
 * different routes and ask for equal samples and an equal record, so a difference in state fails
 * even where the output does not show it yet. Others run one frame per call and compare the
 * engine's fields with values worked out in the test. The last suite leaves the engine out and
 * holds each available set of frame kernels against the portable set. Noise comes from fixed
 * seeds, so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_fixture.h"
#include "modules/dialog_kernel.h"
#include "modules/frame_kernel.h"
#include "modules/treble_kernel.h"
#include "modules/fixedpoint.h"

namespace {

using namespace testing_engine;

// Fixes the first argument of the fixture's factory at 2, so the tests below vary only the sample
// rate.
EnginePtr makeEngine(double rate = 48000.0) { return testing_engine::makeEngine(2, rate); }

// Interleaved noise, independent channels.
Samples noise(size_t frames, int amp, unsigned seed) { return testing_engine::noise(2 * frames, amp, seed); }

// Interleaved sine, the same on both channels.
Samples monoSine(size_t frames, double freq, double rate, double amp) {
  Samples v(2 * frames);
  // The phase starts at zero at frame 0. The amplitude has to stay within 32767, or the rounded
  // value would not fit the 16-bit cast; the callers use 300 and 20000.
  for (size_t i = 0; i < frames; ++i)
    v[2 * i] = v[2 * i + 1] =
        static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * double(i) / rate)));
  return v;
}

// The count handed over is the number of values, twice the number of frames. The non-interleaved
// call in run() takes frames instead, so the two must not be mixed up.
Samples process(OvrixAudioEngine* e, const Samples& in) {
  Samples out(in.size());
  OvrixAudio_ProcessStereo(e, in.data(), out.data(), static_cast<int32_t>(in.size()));
  return out;
}

// Every stereo module on with realistic settings, the high-pass included.
void allOn(OvrixAudioEngine* e) {
  // Pairs of parameter id and value, applied in this order. Ids 6, 9, 13 and 150 are the four
  // switches that each start the split network, 28 is the high-pass, and 21 and 39 turn on one
  // equaliser set each, so no branch of the chain stays idle.
  const std::pair<int32_t, double> params[] = {
      {6, 1},   {4, 60},   {5, 120},  {37, 0},  {9, 1},   {7, 50},    {8, 5000}, {10, 60},
      {11, 1},  {12, 4},   {13, 1},   {150, 1}, {151, 70}, {152, 40},  {28, 1},  {29, 80},
      {21, 1},  {39, 1},   {42, 6},   {52, -3}, {62, 4},  {45, 1},    {47, 5},   {20, 1},
      {14, 6},  {15, -20}, {16, 3},   {17, -70}, {153, 1}, {156, 2},  {154, -20}, {155, 12},
      {3, -30}, {27, -1},
  };
  for (auto [id, v] : params) set(e, id, v);
}

// The bytes of a record or memory block, to compare before and after a call.
template <class T>
std::vector<unsigned char> bytes(const T& r) {
  // T is deduced from a reference, so an array argument keeps its array type and sizeof covers all
  // its elements, not a pointer. The result is a copy that later engine calls cannot change.
  std::vector<unsigned char> v(sizeof r);
  std::memcpy(v.data(), &r, sizeof r);
  return v;
}

// The entry points under test, all fed interleaved frames and giving them back.
enum class Entry { Separate, Inplace, NonInterleaved };

// Hides the buffer layout from the tests: whichever entry point is chosen, interleaved values go
// in and come out, so results can be compared directly. The input is never modified; the in-place
// calls work on copies.
Samples run(OvrixAudioEngine* e, Entry how, const Samples& in) {
  const size_t frames = in.size() / 2;
  switch (how) {
    case Entry::Separate:
      return process(e, in);
    case Entry::Inplace: {
      Samples buf = in;
      OvrixAudio_ProcessStereoInplace(e, buf.data(), static_cast<int32_t>(buf.size()));
      return buf;
    }
    // Splits the frames into two channel buffers, processes those in place and weaves them
    // together again. For input {L0, R0, L1, R1} the buffers are {L0, L1} and {R0, R1}, and the
    // count passed is 2.
    case Entry::NonInterleaved: {
      Samples l(frames), r(frames), out(in.size());
      for (size_t i = 0; i < frames; ++i) {
        l[i] = in[2 * i];
        r[i] = in[2 * i + 1];
      }
      OvrixAudio_ProcessStereoInplaceNonInterleaved(e, l.data(), r.data(),
                                                    static_cast<int32_t>(frames));
      for (size_t i = 0; i < frames; ++i) {
        out[2 * i] = l[i];
        out[2 * i + 1] = r[i];
      }
      return out;
    }
  }
  // Reached only by a value outside the enumerators; every listed case returns by itself.
  return {};
}

// Engine a goes through three calls while bypassed (id 1) or muted (id 2); engine b never sees
// them. Once the switch is back at 0 the two must be indistinguishable, both in their records and
// in what they produce next.
TEST(StereoChain, BypassAndMuteTouchNoState) {
  const Samples in = noise(3000, 20000, 1);
  // A value that differs from the zeros expected under mute, so an output buffer that was never
  // written is noticed.
  const Samples sentinel(in.size(), 0x1234);
  for (int32_t id : {1, 2}) {
    auto a = makeEngine();
    auto b = makeEngine();
    allOn(a.get());
    allOn(b.get());
    // Both engines first process the same noise, so the memories hold real content and a call that
    // cleared them would show up as well.
    process(a.get(), noise(500, 8000, 9));
    process(b.get(), noise(500, 8000, 9));
    set(a.get(), id, 1);

    Samples out = sentinel;
    OvrixAudio_ProcessStereo(a.get(), in.data(), out.data(), static_cast<int32_t>(in.size()));
    Samples buf = in;
    OvrixAudio_ProcessStereoInplace(a.get(), buf.data(), static_cast<int32_t>(buf.size()));
    // Each channel buffer is as long as the whole interleaved input, 6000 frames here. The right
    // channel is the negated left, so swapped or merged channels cannot pass. The noise amplitude
    // of 20000 keeps the negation within 16 bits.
    Samples l(in.size()), r(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      l[i] = in[i];
      r[i] = static_cast<int16_t>(-in[i]);
    }
    const Samples l0 = l, r0 = r;
    OvrixAudio_ProcessStereoInplaceNonInterleaved(a.get(), l.data(), r.data(),
                                                  static_cast<int32_t>(l.size()));
    // Bypass has to return the input bit for bit through all three entry points, while mute has to
    // write zeros over it.
    if (id == 1) {
      EXPECT_EQ(out, in);
      EXPECT_EQ(buf, in);
      EXPECT_EQ(l, l0);
      EXPECT_EQ(r, r0);
    } else {
      const Samples zeros(in.size(), 0);
      EXPECT_EQ(out, zeros);
      EXPECT_EQ(buf, zeros);
      EXPECT_EQ(l, zeros);
      EXPECT_EQ(r, zeros);
    }
    set(a.get(), id, 0);
    // Compared only after the switch is reset, so that both engines hold the same settings again
    // and any difference left comes from the three calls.
    EXPECT_TRUE(sameRecord(a.get(), b.get())) << "id " << id;
    EXPECT_EQ(process(a.get(), in), process(b.get(), in)) << "id " << id;
  }
}

TEST(StereoChain, BypassCopiesExactlyCountValues) {
  auto e = makeEngine();
  set(e.get(), 1, 1);
  // Eight frames give 16 values, but the call is told 10. The first 10 must be copied and the last
  // 6 must keep their 7, which shows that the count means values, not frames, and bounds the copy.
  const Samples in = noise(8, 1000, 2);
  Samples out(in.size(), 7);
  OvrixAudio_ProcessStereo(e.get(), in.data(), out.data(), 10);
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], i < 10 ? in[i] : 7) << i;
}

// Zero and negative counts are early exits: neither the buffers nor the record may change. Both
// buffers are filled with nonzero constants so that a stray write of silence would be seen, and an
// engine that was never called serves as the reference record.
TEST(StereoChain, CountsOfZeroOrLessWriteNothing) {
  auto e = makeEngine();
  auto fresh = makeEngine();
  Samples in(16, 1000), out(16, 7);
  OvrixAudio_ProcessStereo(e.get(), in.data(), out.data(), 0);
  OvrixAudio_ProcessStereo(e.get(), in.data(), out.data(), -4);
  OvrixAudio_ProcessStereoInplace(e.get(), in.data(), -2);
  OvrixAudio_ProcessStereoInplaceNonInterleaved(e.get(), in.data(), out.data(), 0);
  OvrixAudio_ProcessStereoInplaceNonInterleaved(e.get(), in.data(), out.data(), -3);
  EXPECT_EQ(out, Samples(16, 7));
  EXPECT_EQ(in, Samples(16, 1000));
  EXPECT_TRUE(sameRecord(e.get(), fresh.get()));
}

TEST(StereoChain, SplitNetworkRunsOnlyWhenAModuleNeedsIt) {
  // The high-pass alone does not start the network; the first set of the
  // equaliser, flat, records what reaches it as its first previous input.
  auto e = makeEngine();
  set(e.get(), 29, 100);
  set(e.get(), 28, 1);
  set(e.get(), 21, 1);
  set(e.get(), 32, -3);
  const Samples in = noise(400, 30000, 3);
  Samples out(2);
  // One frame per call, because the equaliser's previous input is overwritten with each frame and
  // could otherwise be checked for the last one only.
  for (size_t i = 0; i < in.size(); i += 2) {
    OvrixAudio_ProcessStereo(e.get(), &in[i], out.data(), 2);
    for (int ch = 0; ch < 2; ++ch) {
      // Repeats the steps ahead of the equaliser with the same fixed-point helpers, so the
      // comparison can be exact. A sample times 4096 has its full scale at 32768 * 4096 = 2^27, a
      // sixteenth of the word's range; 30000 becomes 122880000.
      int32_t v = ovrix::fracMul(int32_t{in[i + ch]} * 4096, e->trimInput);
      // As a Q31 factor 0x7fff0000 is 32767/32768, just under one. It has to be applied as its own
      // rounded multiply, since folding it into a neighbouring gain could change the last bit.
      v = ovrix::mulQ31R(v, 0x7fff0000);
      // Multiplying by 65536 moves the 16-bit input gain into the upper half of a word, the form
      // the Q31 multiply takes.
      v = ovrix::mulQ31R(v, int32_t{e->eq.inputGain} * 65536);
      const int32_t seen = ch == 0 ? e->eq.stereoState0[0].left : e->eq.stereoState0[0].right;
      ASSERT_EQ(seen, v) << "frame " << i / 2 << " channel " << ch;
    }
  }
  const Crossover& x = e->crossover;
  // Noise went through 400 frames, so any filter of the network that ran would have left nonzero
  // words behind. All-zero memories show that the whole network was skipped, although the
  // high-pass was switched on.
  for (const auto* block : {&x.hpState, &x.lowSplitState, &x.bassSplitState, &x.highSplitState})
    EXPECT_EQ(bytes(*block), std::vector<unsigned char>(sizeof *block, 0));
  EXPECT_EQ(bytes(x.bassPhaseState), std::vector<unsigned char>(sizeof x.bassPhaseState, 0));
  EXPECT_EQ(bytes(x.highPhaseState), std::vector<unsigned char>(sizeof x.highPhaseState, 0));

  // Each of the four modules alone starts it.
  for (auto [id, v] : {std::pair{6, 1}, {13, 1}, {150, 1}, {9, 1}}) {
    // A new engine for each switch, so that no module is running because of an earlier round.
    auto f = makeEngine();
    set(f.get(), 29, 100);
    set(f.get(), 28, 1);
    set(f.get(), id, v);
    process(f.get(), noise(50, 10000, 4));
    // One word from each memory block is enough as a sign of life: 50 frames of noise leave it
    // nonzero once its filter has run.
    EXPECT_NE(f->crossover.hpState[0][0], 0) << "id " << id;
    EXPECT_NE(f->crossover.lowSplitState[0][1], 0) << "id " << id;
    EXPECT_NE(f->crossover.bassSplitState[1][0], 0) << "id " << id;
    EXPECT_NE(f->crossover.highSplitState[4][1], 0) << "id " << id;
    EXPECT_NE(f->crossover.bassPhaseState[2][0], 0) << "id " << id;
    EXPECT_NE(f->crossover.highPhaseState[1][1], 0) << "id " << id;
  }
}

// The call with separate buffers sets the reference; the in-place and the non-interleaved calls
// must give the same samples and end with the same record.
TEST(StereoChain, EntryPointsAgree) {
  const Samples in = noise(3000, 25000, 5);
  auto ref = makeEngine();
  allOn(ref.get());
  const Samples expected = process(ref.get(), in);
  for (Entry how : {Entry::Inplace, Entry::NonInterleaved}) {
    auto e = makeEngine();
    allOn(e.get());
    EXPECT_EQ(run(e.get(), how, in), expected) << int(how);
    EXPECT_TRUE(sameRecord(e.get(), ref.get())) << int(how);
  }
}

// Equal channels have no difference signal, so the side envelope must stay at exactly 0 and both
// outputs must be equal in each frame. The mid level alone then drives the ratio, which makes its
// target easy to work out here.
TEST(StereoChain, MonoInputWithOnlyTheWidenerHasNoSide) {
  const double rate = 44100.0;
  auto e = makeEngine(rate);
  set(e.get(), 13, 1);
  set(e.get(), 10, 80);
  set(e.get(), 11, 1);
  set(e.get(), 12, 3);
  // A quiet tone lets the ratio rise; the loud one after it makes it fall.
  Samples in = monoSine(20000, 2500, rate, 300);
  const Samples loud = monoSine(4000, 2500, rate, 20000);
  const size_t quietEnd = in.size();
  in.insert(in.end(), loud.begin(), loud.end());

  // A reference into the live engine, so each read in the loop below sees the state after the
  // latest call. That is why the old ratio is copied before processing.
  const OvrixStereo& w = e->stereo;
  const double floor = w.levelFloor;
  int falls = 0;
  Samples out(2);
  for (size_t i = 0; i < in.size(); i += 2) {
    const int32_t before = w.sideRatio;
    OvrixAudio_ProcessStereo(e.get(), &in[i], out.data(), 2);
    ASSERT_EQ(w.envSide, 0) << "frame " << i / 2;
    ASSERT_EQ(out[0], out[1]) << "frame " << i / 2;
    // The 16-bit ratio is the upper half of the 32-bit one and has to be refreshed together with
    // it.
    ASSERT_EQ(w.sideRatio16, static_cast<int16_t>(w.sideRatio >> 16));
    // This is the last frame of the quiet tone. While the mid level is well below the floor, r is
    // close to 1, so the ratio must have climbed past one half by now.
    if (i + 2 == quietEnd) {
      EXPECT_GT(w.sideRatio, 0x7fffffff / 2);
    }
    if (w.sideRatio < before) {
      // A falling ratio lands on its target at once.
      const double r = floor / (double(w.envMid) + floor);
      // The target is the square of floor / (mid + floor), read as a Q31 fraction. A mid level
      // equal to the floor gives r = 0.5 and a ratio of 0.25. The tolerance is 2 percent of the
      // target, plus a small constant for very small ratios.
      EXPECT_NEAR(w.sideRatio / 2147483648.0, r * r, r * r * 0.02 + 1e-7) << "frame " << i / 2;
      ++falls;
    }
  }
  // The check above runs only on falling frames, so this makes sure that it ran at all.
  EXPECT_GT(falls, 10);
  // The loud tone's mid level is about 2.4 times the floor.
  EXPECT_LT(w.sideRatio, 0x7fffffff / 8);
}

// Calls the centre step directly, with the engine serving only to build a record with default
// gains. With both gains equal, the output must be about twice the input whatever ratio k is
// passed.
TEST(StereoChain, CentreAtDefaultsDoublesItsInput) {
  auto e = makeEngine();
  const OvrixDialog& dlg = e->dialog;
  ASSERT_EQ(dlg.centreGain, 16384);
  ASSERT_EQ(dlg.sideGain, 16384);
  std::mt19937 rng(6);
  // Inputs stay within 2^29 in magnitude, so the doubled value is at most 2^30 and no clamp takes
  // part in the result.
  std::uniform_int_distribution<int32_t> word(-(1 << 29), 1 << 29);
  for (int16_t k : {int16_t{0}, int16_t{5000}, int16_t{20000}, int16_t{32767}}) {
    for (int n = 0; n < 200; ++n) {
      const ovrix::Frame in{{word(rng), word(rng)}};
      ovrix::Frame out = in;
      ovrix::centre(dlg, &out, &k, 1);
      for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR(double(out.v[ch]), 2.0 * in.v[ch], 16.0) << "k " << k << " ch " << ch;
    }
  }
}

// At effect 0 the threshold is full scale, and the settled stage adds the high band once more.
// With input x and all-pass output ap, low is (x + ap) / 2 and high is (x - ap) / 2: x = 1000 and
// ap = 200 give 600 and 400, so the output is 600 + 2 * 400 = 1400.
TEST(StereoChain, TrebleAtEffectZeroDoublesTheHighBand) {
  auto e = makeEngine();
  set(e.get(), 9, 1);
  set(e.get(), 7, 0);
  OvrixTreble& t = e->treble;
  ASSERT_EQ(t.threshold, 0x7fffffff);
  const Samples in = noise(8000, 20000, 7);
  for (size_t i = 0; i < in.size(); i += 2) {
    ovrix::Frame f{{int32_t{in[i]} * 4096, int32_t{in[i + 1]} * 4096}};
    // The step works in place, so the input is kept for the expected value.
    const ovrix::Frame x = f;
    ovrix::trebleStereo(t, &f, 1);
    // The index counts values, so 2 * 5000 skips 5000 frames, about 104 ms at 48 kHz and roughly
    // ten times the rise.
    if (i < 2 * 5000) continue;  // the envelope rises from 0 toward 0.25 over about 10 ms
    ASSERT_NEAR(t.envelope, 0x20000000, 0x20000000 / 1000);
    for (int ch = 0; ch < 2; ++ch) {
      // After the call the split memory holds the all-pass output of the frame just processed,
      // which lets the test rebuild both bands without filtering by itself.
      const double ap = t.stereoSplitY[ch];
      const double low = (x.v[ch] + ap) / 2, high = (x.v[ch] - ap) / 2;
      EXPECT_NEAR(f.v[ch], low + 2 * high, std::abs(high) * 0.003 + 8) << i / 2;
    }
  }
}

// Two engines get the same noise except for one loud frame at k. The output lags the input by 64
// frames, so the frames just before the loud one leaves the delay carry the same material in both
// runs, and any difference there is gain alone.
TEST(StereoChain, LoudFrameLowersTheGainBeforeItArrives) {
  auto quiet = makeEngine();
  auto loud = makeEngine();
  Samples in = noise(600, 2000, 8);
  const Samples ref = process(quiet.get(), in);
  const size_t k = 400;
  in[2 * k] = in[2 * k + 1] = 30000;
  const Samples out = process(loud.get(), in);
  // Outputs up to frame k + 63 carry the inputs before the loud frame.
  for (size_t i = 0; i < 2 * k; ++i) ASSERT_EQ(out[i], ref[i]) << i;
  double before = 0, after = 0;
  // Output frames 432 to 463 carry input frames 368 to 399, all from before the loud frame. The
  // first 32 frames after its arrival are left out to give the gain time to fall.
  for (size_t i = 2 * (k + 32); i < 2 * (k + 64); ++i) {
    before += std::abs(double(ref[i]));
    after += std::abs(double(out[i]));
  }
  EXPECT_LT(after, 0.8 * before);
}

TEST(StereoChain, OutputDoesNotDependOnBufferSplits) {
  const Samples in = noise(5000, 30000, 9);
  auto whole = makeEngine(44100.0);
  allOn(whole.get());
  const Samples ref = process(whole.get(), in);
  // Sizes from a single frame to 1024, odd ones included. 5000 is no multiple of 7, 64, 441 or
  // 1024, so these runs also end on a shorter block: with 1024 the last one has 904 frames.
  for (size_t block : {1u, 7u, 64u, 441u, 1024u}) {
    auto e = makeEngine(44100.0);
    allOn(e.get());
    Samples out;
    const size_t frames = in.size() / 2;
    for (size_t i = 0, n = 0; i < frames; i += block, ++n) {
      const size_t m = std::min(block, frames - i);
      const Samples part(in.begin() + 2 * i, in.begin() + 2 * (i + m));
      // The entry point changes with each block, so the test also shows that the three calls can
      // be mixed on one engine. The cast relies on the enumerators being exactly 0, 1 and 2.
      const Samples got = run(e.get(), static_cast<Entry>(n % 3), part);
      out.insert(out.end(), got.begin(), got.end());
    }
    EXPECT_EQ(out, ref) << "block " << block;
  }
}

TEST(StereoChain, MonoAndStereoCallsShareTheModuleMemories) {
  auto e = makeEngine();
  allOn(e.get());
  process(e.get(), noise(2000, 20000, 10));

  // A mono call leaves what only the stereo chain keeps ...
  const auto x = bytes(e->crossover);
  const auto eqState0 = bytes(e->eq.stereoState0), eqState1 = bytes(e->eq.stereoState1);
  const auto w = bytes(e->stereo);
  const auto trebleX = bytes(e->treble.stereoSplitX), trebleY = bytes(e->treble.stereoSplitY);
  const int32_t envelope = e->treble.envelope;
  const auto delay2 = bytes(e->volume.delay2);
  const int32_t delay2Index = e->volume.delay2Index;
  const int32_t harmonicsBefore = e->bass.envState;
  const int32_t delay1Index = e->volume.delay1Index;
  // ... and its first 64 outputs are the left channel the stereo call left
  // in the shared delay, not the zeros of a fresh instance.
  Samples mono(200, 0);
  // The input is silence, so whatever nonzero comes out was already stored in the engine.
  OvrixAudio_ProcessMonoInplace(e.get(), mono.data(), static_cast<int32_t>(mono.size()));
  int nonZero = 0;
  for (int i = 0; i < 64; ++i) nonZero += mono[i] != 0;
  // Only half of the 64 samples need to be nonzero, since single noise values may well round to 0.
  EXPECT_GT(nonZero, 32);
  EXPECT_EQ(bytes(e->crossover), x);
  EXPECT_EQ(bytes(e->eq.stereoState0), eqState0);
  EXPECT_EQ(bytes(e->eq.stereoState1), eqState1);
  EXPECT_EQ(bytes(e->stereo), w);
  EXPECT_EQ(bytes(e->treble.stereoSplitX), trebleX);
  EXPECT_EQ(bytes(e->treble.stereoSplitY), trebleY);
  EXPECT_EQ(bytes(e->volume.delay2), delay2);
  EXPECT_EQ(e->volume.delay2Index, delay2Index);
  // The shared ones moved on: harmonics, treble envelope, the left/mono delay.
  EXPECT_NE(e->bass.envState, harmonicsBefore);
  EXPECT_NE(e->treble.envelope, envelope);
  // The delay index wraps at 64, so 200 samples move it by 200 - 3 * 64 = 8 slots: 10 becomes 18
  // and 60 becomes 4. The second delay's index has just been shown to stand still.
  EXPECT_EQ(e->volume.delay1Index, (delay1Index + 200) % 64);

  // A stereo call in turn leaves the mono chain's own memories.
  const auto split = bytes(e->bass.splitState);
  const auto mono0 = bytes(e->eq.monoState0), mono1 = bytes(e->eq.monoState1);
  const int32_t splitX = e->treble.splitStateX, splitY = e->treble.splitStateY;
  // Noise with all modules on would disturb any of these memories that the stereo chain wrote to.
  process(e.get(), noise(300, 20000, 11));
  EXPECT_EQ(bytes(e->bass.splitState), split);
  EXPECT_EQ(bytes(e->eq.monoState0), mono0);
  EXPECT_EQ(bytes(e->eq.monoState1), mono1);
  EXPECT_EQ(e->treble.splitStateX, splitX);
  EXPECT_EQ(e->treble.splitStateY, splitY);

  // The stereo output after a mono call differs from one without it.
  auto a = makeEngine();
  auto b = makeEngine();
  allOn(a.get());
  allOn(b.get());
  const Samples s1 = noise(500, 20000, 12), s2 = noise(500, 20000, 13);
  // Both engines are in the same state after s1; only b then gets 100 mono samples. A different
  // answer to s2 shows that the shared memories are audible and not just moved.
  process(a.get(), s1);
  process(b.get(), s1);
  Samples m(100, 3000);
  OvrixAudio_ProcessMonoInplace(b.get(), m.data(), static_cast<int32_t>(m.size()));
  EXPECT_NE(process(a.get(), s2), process(b.get(), s2));
}

// The chain runs each stage over a block of frames; one frame per call is the
// frame-by-frame order. Both must give every output sample and every memory
// word alike, for each way the stages can be switched: the split network
// skipped or not, the centre stage reading the widener's ratio from this
// block or from the record, either equaliser set alone, the leveler in or out.
TEST(StereoChain, BlockScheduleEqualsFrameByFrame) {
  using Settings = std::vector<std::pair<int32_t, double>>;
  // The empty list tests the defaults. With 150 on and 13 off the centre stage takes the ratio
  // from the record; with both on it takes the one the widener has just worked out for the block.
  // Neither equaliser-only case sets one of the four switches, so there the split network is
  // skipped.
  const std::pair<const char*, Settings> cases[] = {
      {"defaults", {}},
      {"centre without widener", {{150, 1}, {151, 60}, {152, 50}}},
      {"widener and bass", {{10, 50}, {11, 1}, {12, 4}, {13, 1}, {6, 1}, {4, 60}, {5, 120}}},
      {"widener and centre", {{10, 50}, {11, 1}, {12, 4}, {13, 1}, {150, 1}, {151, 60}}},
      {"high-pass and treble", {{28, 1}, {29, 60}, {9, 1}, {7, 50}, {8, 5000}}},
      {"second set alone, stage on", {{39, 1}, {47, 5}, {20, 1}, {153, 1}, {17, -70}}},
      {"first set alone, leveler off", {{21, 1}, {42, 6}, {20, 1}, {153, 0}}},
  };
  const Samples in = noise(1500, 25000, 12);
  for (const auto& [name, settings] : cases) {
    auto blocks = makeEngine();
    auto frames = makeEngine();
    for (auto [id, v] : settings) {
      set(blocks.get(), id, v);
      set(frames.get(), id, v);
    }
    const Samples whole = process(blocks.get(), in);
    Samples one(in.size());
    for (size_t i = 0; i < in.size(); i += 2)
      OvrixAudio_ProcessStereo(frames.get(), in.data() + i, one.data() + i, 2);
    // Equal samples alone would miss a memory that has drifted but not reached the output yet, so
    // the records are compared as well.
    EXPECT_EQ(whole, one) << name;
    EXPECT_TRUE(sameRecord(blocks.get(), frames.get())) << name;
  }
}

// Every form of the per-frame steps against the portable one: full-range
// words with the extremes mixed in, gains of every sign, blocks of odd and
// even length (the vector forms finish a block's last frames portably).
class FrameKernels : public ::testing::TestWithParam<const ovrix::FrameKernels*> {};

// Each kernel set returned for this machine becomes its own test case. Its name goes into the test
// name, so it has to be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, FrameKernels, ::testing::ValuesIn(ovrix::frameKernelsAvailable()),
                         [](const auto& p) { return std::string(p.param->name); });

// Each step runs once in the portable form and once in the tested form on equal copies, and the
// results must match bit for bit. Inputs are drawn anew in each round, while the seed keeps the
// sequence the same from run to run.
TEST_P(FrameKernels, MatchThePortableSteps) {
  using ovrix::Frame;
  const ovrix::FrameKernels& want = ovrix::kFramePortable;
  const ovrix::FrameKernels& form = *GetParam();
  std::mt19937 rng(29);
  const int32_t extremes[] = {ovrix::kMin, ovrix::kMin + 1, -1, 0, 1, ovrix::kMax - 1, ovrix::kMax};
  auto word = [&] {
    const uint32_t r = rng();
    // About a third of the words are extremes. The remainder by 3 decides, and the quotient picks
    // which one: r = 12 is divisible, 12 / 3 = 4, so the word is extremes[4], which is 1.
    // Otherwise a second draw gives a full-range word.
    return r % 3 == 0 ? extremes[(r / 3) % 7] : static_cast<int32_t>(rng());
  };
  auto frames = [&](int32_t n) {
    std::vector<Frame> f(n);
    for (Frame& x : f) x = {{word(), word()}};
    return f;
  };
  auto same = [](const std::vector<Frame>& a, const std::vector<Frame>& b) {
    return std::memcmp(a.data(), b.data(), a.size() * sizeof(Frame)) == 0;
  };
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 1 to kBlockFrames inclusive; an empty block is not tried here.
    const int32_t n = static_cast<int32_t>(rng() % ovrix::kBlockFrames) + 1;
    const std::vector<Frame> in = frames(n), other = frames(n), third = frames(n);
    std::vector<int32_t> gains(n);
    for (int32_t& g : gains) g = word();

    std::vector<int16_t> samples(2 * n), wrote(2 * n), wroteToo(2 * n);
    for (int16_t& v : samples) {
      const uint32_t r = rng();
      // One sample in five sits at an end of the 16-bit range, with bit 3 of the draw choosing the
      // end: r = 10 gives -32768 and r = 5 gives 32767. The others take the upper half of the
      // draw.
      v = static_cast<int16_t>(r % 5 == 0 ? (r & 8 ? -32768 : 32767) : r >> 16);
    }
    std::vector<Frame> x(n), y(n);
    want.read(samples.data(), x.data(), n);
    form.read(samples.data(), y.data(), n);
    ASSERT_TRUE(same(x, y)) << "read, round " << round;
    want.write(in.data(), wrote.data(), n);
    form.write(in.data(), wroteToo.data(), n);
    ASSERT_EQ(wrote, wroteToo) << "write, round " << round;

    std::vector<int32_t> a(n), b(n);
    want.inputLevel(in.data(), a.data(), n);
    form.inputLevel(in.data(), b.data(), n);
    ASSERT_EQ(a, b) << "input level, round " << round;

    // The step overwrites its frames, so both copies start again from the untouched input. The
    // same reset precedes each in-place step below.
    x = in, y = in;
    want.trim(x.data(), gains[0], n);
    form.trim(y.data(), gains[0], n);
    ASSERT_TRUE(same(x, y)) << "trim, round " << round;

    // The target starts with a third set of words instead of zeros, so a form that treats its old
    // contents differently from the portable one is caught.
    x = third, y = third;
    want.recombine(in.data(), other.data(), x.data(), n);
    form.recombine(in.data(), other.data(), y.data(), n);
    ASSERT_TRUE(same(x, y)) << "recombine, round " << round;

    x = in, y = in;
    want.addBands(x.data(), other.data(), n);
    form.addBands(y.data(), other.data(), n);
    ASSERT_TRUE(same(x, y)) << "bands, round " << round;

    x = in, y = in;
    want.bassMix(x.data(), gains[0], gains.data(), n);
    form.bassMix(y.data(), gains[0], gains.data(), n);
    ASSERT_TRUE(same(x, y)) << "bass mix, round " << round;

    x = in, y = in;
    // The remainder keeps the index valid for a block of one frame, where gains[0] is the only
    // gain.
    want.scale(x.data(), gains[1 % n], n);
    form.scale(y.data(), gains[1 % n], n);
    ASSERT_TRUE(same(x, y)) << "scale, round " << round;

    // shifts beyond the word as well: every nonzero word saturates
    const int32_t s = static_cast<int32_t>(rng() % 40);
    x = in, y = in;
    want.shift(x.data(), s, n);
    form.shift(y.data(), s, n);
    ASSERT_TRUE(same(x, y)) << "shift by " << s << ", round " << round;

    want.peak(in.data(), a.data(), n);
    form.peak(in.data(), b.data(), n);
    ASSERT_EQ(a, b) << "peak, round " << round;

    want.mid(in.data(), a.data(), n);
    form.mid(in.data(), b.data(), n);
    ASSERT_EQ(a, b) << "mid, round " << round;

    // the mono steps on the same words, read as one channel
    std::vector<int32_t> words(2 * n), u, w;
    // The vector holds 2n words but the steps are told n, so they work on the first half only.
    // Comparing whole vectors after the mono shift therefore also catches a form that writes past
    // its count.
    std::memcpy(words.data(), in.data(), words.size() * sizeof(int32_t));
    want.magnitudes(words.data(), a.data(), n);
    form.magnitudes(words.data(), b.data(), n);
    ASSERT_EQ(a, b) << "magnitudes, round " << round;
    u = words, w = words;
    want.shiftMagnitudes(u.data(), s, a.data(), n);
    form.shiftMagnitudes(w.data(), s, b.data(), n);
    ASSERT_EQ(u, w) << "mono shift by " << s << ", round " << round;
    ASSERT_EQ(a, b) << "magnitudes of the mono shift by " << s << ", round " << round;
    u.assign(n, 0), w.assign(n, 0);
    want.monoRead(samples.data(), u.data(), a.data(), gains[0], n);
    form.monoRead(samples.data(), w.data(), b.data(), gains[0], n);
    ASSERT_EQ(a, b) << "mono read magnitudes, round " << round;
    ASSERT_EQ(u, w) << "mono read, round " << round;
    want.monoWrite(words.data(), gains.data(), wrote.data(), n);
    form.monoWrite(words.data(), gains.data(), wroteToo.data(), n);
    ASSERT_EQ(wrote, wroteToo) << "mono write, round " << round;
    want.monoWriteGain(words.data(), gains[0], wrote.data(), n);
    form.monoWriteGain(words.data(), gains[0], wroteToo.data(), n);
    ASSERT_EQ(wrote, wroteToo) << "mono write through one gain, round " << round;

    x = in, y = in;
    want.gate(x.data(), gains.data(), n);
    form.gate(y.data(), gains.data(), n);
    ASSERT_TRUE(same(x, y)) << "gate, round " << round;
    // and with no gain -2^31 in the block, as the silence gate's never are
    std::vector<int32_t> open = gains;
    // Raises -2^31 by one and leaves every other gain alone. In Q31, -2^31 times itself is the one
    // product that does not fit a word, so blocks without it may take a shorter way that needs its
    // own comparison.
    for (int32_t& g : open) g = std::max(g, ovrix::kMin + 1);
    x = in, y = in;
    want.gate(x.data(), open.data(), n);
    form.gate(y.data(), open.data(), n);
    ASSERT_TRUE(same(x, y)) << "gate without -2^31, round " << round;
    x = in, y = in;
    want.gateGain(x.data(), gains[0], n);
    form.gateGain(y.data(), gains[0], n);
    ASSERT_TRUE(same(x, y)) << "gate through one gain, round " << round;
  }
}

}  // namespace

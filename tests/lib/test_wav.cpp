/*
 * Tests the WAV writer and the recording that the effect object makes with it. The lower tests
 * write a header, data and length patch through a scratch descriptor, then read the file back and
 * compare bytes at fixed header offsets. The recording tests point the process-wide recording path
 * at a temporary file, which has to exist before a start succeeds. A start writes a header with
 * zero length, process calls append their output, and a stop, a new start or destruction fills in
 * the lengths. Failures are checked by return value and by a single message on stderr.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VelqorFX_Handle.h"
#include "VelqorFX_OvrixAudio.h"
#include "host/recording.h"
#include "host/wav.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping occurrences count too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// There is no bounds check, so callers first assert the file size. Widening each byte before the
// shift matters for the top one: 0x80 << 24 does not fit a signed int.
uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

uint16_t le16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// A scratch directory with one file to write through a descriptor.
class WavFile : public ::testing::Test {
 protected:
  // A test that closes the descriptor itself sets fd to -1, which keeps it from being closed a
  // second time here.
  void TearDown() override {
    if (fd >= 0) close(fd);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  void openScratch() {
    // Truncation lets a loop reuse the same name and start from an empty file each time.
    fd = open(path("out.wav").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // A failed assertion leaves only this helper, not the calling test, which would go on with a
    // negative descriptor.
    ASSERT_GE(fd, 0);
  }
  // A file that cannot be opened yields an empty vector, so the size checks in the tests catch
  // that case as well.
  static Bytes read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Creates the file that a recording needs to find, with 12 known bytes, so a test can tell
  // whether it was overwritten or left alone.
  static void touch(const std::string& p) { std::ofstream(p, std::ios::binary) << "old contents"; }
  Bytes scratch() const { return read(path("out.wav")); }

  // Declared before dir, whose initialiser reads it: members are initialised in the order of
  // declaration.
  ovrixtest::TempDir tmp{"ovrixwav"};
  std::string dir = tmp.str();
  int fd = -1;
};

// ---- byte writer -----------------------------------------------------------

TEST_F(WavFile, ByteWriterIsLittleEndianWhateverTheHost) {
  openScratch();
  struct Case {
    int value;
    int size;
    Bytes bytes;
  };
  // The bytes are taken by shifting the value, never by its memory layout.
  const Case cases[] = {
      {0x12345678, 4, {0x78, 0x56, 0x34, 0x12}},
      {0x12345678, 2, {0x78, 0x56}},
      {0x12345678, 1, {0x78}},
      {-2, 4, {0xFE, 0xFF, 0xFF, 0xFF}},
      {-2, 2, {0xFE, 0xFF}},
      {static_cast<int>(0x80000001u), 4, {0x01, 0x00, 0x00, 0x80}},
      {7, 0, {}},
  };
  Bytes expected;
  for (const Case& c : cases) {
    // The cases share one descriptor, so their bytes follow one another in the file and are
    // compared in one go: 4 + 2 + 1 + 4 + 2 + 4 + 0 = 17. A size of 0 succeeds and adds nothing.
    EXPECT_TRUE(WriteLittleEndian(c.value, fd, c.size)) << c.value;
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
  }
  EXPECT_EQ(scratch(), expected);
}

TEST(WavByteWriter, FailedWriteIsReportedOnceAndStops) {
  ::testing::internal::CaptureStderr();
  // Four bytes are requested on an invalid descriptor, yet one message is expected, so writing has
  // to stop at the first failure.
  EXPECT_FALSE(WriteLittleEndian(0x01020304, -1, 4));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(err, "Could not write to output."), 1u) << err;
  // The colon and space after the full stop are how perror joins its prefix to the system's error
  // text.
  EXPECT_NE(err.find("Could not write to output.: "), std::string::npos) << err;
}

// ---- header ----------------------------------------------------------------

TEST_F(WavFile, HeaderByteForByte) {
  openScratch();
  // The data length has four different bytes, so a swapped order would show. Adding 36 gives
  // 0x01020328, stored as 28 03 02 01.
  wavHeaderInfo info{1, 2, 44100, 16, 0x01020304};
  EXPECT_EQ(WriteWavHeader(fd, &info), 1);
  const Bytes expected = {
      'R', 'I', 'F', 'F', 0x28, 0x03, 0x02, 0x01,        // data length + 36
      'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      16, 0, 0, 0,                                       // fmt chunk size
      1, 0, 2, 0,                                        // PCM, 2 channels
      0x44, 0xAC, 0, 0,                                  // 44100
      0x10, 0xB1, 0x02, 0,                               // 176400
      4, 0, 16, 0,                                       // block alignment, bits
      'd', 'a', 't', 'a', 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(scratch(), expected);
  EXPECT_EQ(static_cast<int>(expected.size()), kWavHeaderBytes);
}

TEST_F(WavFile, HeaderNumbersAreFormedIn32Bits) {
  struct Case {
    wavHeaderInfo info;
    uint32_t byteRate;
    uint16_t blockAlign;
  };
  // The byte rate is rate x channels x bits / 8 in unsigned 32-bit arithmetic. For the rate
  // 0xFFFFFFFF the product wraps to 0xFFFFFFE0 and the result is 0x1FFFFFFC. For the length
  // 0xFFFFFFF0 adding 36 wraps to 20.
  const Case cases[] = {
      {{1, 2, 48000, 16, 0}, 192000, 4},
      {{1, 1, 22050, 8, 0}, 22050, 1},
      {{3, 6, 96000, 24, 0}, 1728000, 18},
      // The product wraps before the division.
      {{1, 2, 0xFFFFFFFFu, 16, 0}, (0xFFFFFFFFu * 32u) / 8u, 4},
      // So does the RIFF length.
      {{1, 2, 8000, 16, 0xFFFFFFF0u}, 32000, 4},
  };
  for (const Case& c : cases) {
    openScratch();
    wavHeaderInfo info = c.info;
    ASSERT_EQ(WriteWavHeader(fd, &info), 1);
    const Bytes b = scratch();
    ASSERT_EQ(b.size(), 44u);
    // The test's own sum wraps in the same 32 bits, so the expected value holds for the
    // overflowing case too.
    EXPECT_EQ(le32(b, 4), c.info.dataLength + 36u);
    EXPECT_EQ(le16(b, 20), c.info.audioFormat);
    EXPECT_EQ(le16(b, 22), c.info.numChannels);
    EXPECT_EQ(le32(b, 24), c.info.sampleRate);
    EXPECT_EQ(le32(b, 28), c.byteRate) << c.info.sampleRate;
    EXPECT_EQ(le16(b, 32), c.blockAlign);
    EXPECT_EQ(le16(b, 34), c.info.bitsPerSample);
    EXPECT_EQ(le32(b, 40), c.info.dataLength);
    // Closed here so that the next round can open the file afresh. The -1 tells TearDown that
    // nothing is left to close.
    close(fd);
    fd = -1;
  }
}

TEST(WavHeader, BadDescriptorReportsOnce) {
  wavHeaderInfo info{1, 2, 44100, 16, 0};
  ::testing::internal::CaptureStderr();
  // The header consists of many fields, but one message is expected: the first failed write has to
  // end the whole header.
  EXPECT_EQ(WriteWavHeader(-1, &info), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(err, "Could not write to output."), 1u) << err;
}

// ---- length patch ----------------------------------------------------------

TEST_F(WavFile, LengthPatchFromTheFileLength) {
  // These counts are bytes. The odd length 1 shows that no padding byte is added or counted: the
  // lengths become 37 and 1 in a file of 45 bytes.
  for (const uint32_t samples : {0u, 1u, 1000u}) {
    openScratch();
    wavHeaderInfo info{1, 2, 44100, 16, 0};
    ASSERT_EQ(WriteWavHeader(fd, &info), 1);
    const Bytes data(samples, 0x5A);
    if (samples) {
      ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(samples));
    }
    // The position does not matter: the patch seeks.
    lseek(fd, 10, SEEK_SET);
    // The return value is the full file length including the 44 header bytes, from which both
    // length fields follow: minus 8 for the RIFF field and minus 44 for the data field.
    EXPECT_EQ(UpdateWavDataLength(fd), static_cast<off_t>(44 + samples));
    const Bytes b = scratch();
    ASSERT_EQ(b.size(), 44u + samples);
    EXPECT_EQ(le32(b, 4), 36u + samples);
    EXPECT_EQ(le32(b, 40), samples);
    // The sample rate lies between the two patched fields and must come through unchanged, as must
    // the data after the header.
    EXPECT_EQ(le32(b, 24), 44100u);
    EXPECT_EQ(Bytes(b.begin() + 44, b.end()), data);
    // The descriptor is left at the end, ready for more samples.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(44 + samples));
    close(fd);
    fd = -1;
  }
}

TEST(WavLengthPatch, BadDescriptorReportsOnce) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(UpdateWavDataLength(-1), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(err, "Could not write to output."), 1u) << err;
}

// ---- recording through the effect object -----------------------------------

class Recording : public WavFile {
 protected:
  void SetUp() override {
    WavFile::SetUp();
    target = path("recording.wav");
    // The path is shared by the whole process. The string is kept in a member, so the pointer
    // stays valid until TearDown resets the path.
    OvrixRecordingSetPath(target.c_str());
  }
  void TearDown() override {
    // A null path brings back the built-in one, so later tests do not inherit a path into this
    // fixture's directory.
    OvrixRecordingSetPath(nullptr);
    WavFile::TearDown();
  }
  // Gives access to recordingFd, which is -1 while no recording runs. The handle must come from
  // VelqorFX_Initialize.
  static VelqorFX_OvrixAudioGeneric* object(void* handle) {
    return static_cast<VelqorFX_OvrixAudioGeneric*>(handle);
  }
  std::string target;
};

TEST(RecordingPath, BuiltInPathIsTheApplicationDataFile) {
  // Copied into a string because the path is switched below and the original text is needed for
  // the last comparison.
  const std::string p = OvrixRecordingPath();
  EXPECT_EQ(p.rfind("/data/data/", 0), 0u) << p;
  // The fixed parts, /data/data/ and /files/recording.wav, take 11 + 20 = 31 characters. A longer
  // path has a non-empty directory name between them, and the substr below cannot start out of
  // range.
  ASSERT_GT(p.size(), 31u);
  EXPECT_EQ(p.substr(p.size() - 20), "/files/recording.wav") << p;
  EXPECT_GT(p.size(), std::string("/data/data//files/recording.wav").size()) << p;
  OvrixRecordingSetPath("/elsewhere/x.wav");
  EXPECT_STREQ(OvrixRecordingPath(), "/elsewhere/x.wav");
  OvrixRecordingSetPath(nullptr);
  EXPECT_EQ(OvrixRecordingPath(), p);
}

TEST_F(Recording, StartWritesAnEmptyHeader) {
  touch(target);
  void* h = VelqorFX::VelqorFX_Initialize(VelqorFX::OVRIXAUDIO_ALG_IMPLEMENTATION_CORETEXA9, 2,
                                          44100, nullptr);
  EXPECT_EQ(VelqorFX::VelqorFX_SetRecording(h, true), 1);
  EXPECT_GE(object(h)->recordingFd, 0);
  const Bytes b = read(target);
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{'R', 'I', 'F', 'F'}));
  // 36 and 0 are the lengths of a file without samples. They are already in place after the start,
  // so the file is a valid empty WAV even before the stop.
  EXPECT_EQ(le32(b, 4), 36u);
  EXPECT_EQ(le32(b, 40), 0u);
  EXPECT_EQ(VelqorFX::VelqorFX_SetRecording(h, false), 1);
  EXPECT_EQ(object(h)->recordingFd, -1);
  EXPECT_EQ(read(target).size(), 44u);
  VelqorFX::VelqorFX_Uninitialize(h);
}

TEST_F(Recording, HeaderTakesTheTruncatedRate) {
  struct Case {
    double rate;
    uint32_t headerRate;
    uint32_t byteRate;
  };
  // The fraction of the rate is dropped, not rounded: 44100.9 is written as 44100, with a byte
  // rate of 44100 x 4. A rate of 0 still starts a recording and gives zeros.
  const Case cases[] = {
      {44100.0, 44100, 176400}, {48000.0, 48000, 192000}, {44100.9, 44100, 176400},
      {0.0, 0, 0},
  };
  for (const Case& c : cases) {
    touch(target);
    VelqorFX_OvrixAudioCoretexA9 fx;
    fx.Init(2, c.rate);
    ASSERT_EQ(fx.SetRecording(true), 1);
    const Bytes b = read(target);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(le32(b, 24), c.headerRate) << c.rate;
    EXPECT_EQ(le32(b, 28), c.byteRate) << c.rate;
    EXPECT_EQ(le16(b, 32), 4u);
    EXPECT_EQ(le16(b, 22), 2u);
    EXPECT_EQ(fx.SetRecording(false), 1);
  }
}

// Mono and stereo process calls, in place and not: every processed sample is
// appended, and the header declares the lengths and two channels.
TEST_F(Recording, ProcessedSamplesAndLengthsAfterStop) {
  struct Case {
    int channels;
    bool inPlace;
  };
  for (const Case& c : {Case{1, true}, Case{1, false}, Case{2, true}, Case{2, false}}) {
    touch(target);
    void* h = VelqorFX::VelqorFX_Initialize(VelqorFX::OVRIXAUDIO_ALG_IMPLEMENTATION_GENERIC,
                                            static_cast<unsigned>(c.channels), 48000, nullptr);
    ASSERT_EQ(VelqorFX::VelqorFX_SetRecording(h, true), 1);
    std::vector<short> written;
    int total = 0;
    // The counts are shorts, with both channels counted together for stereo, and add up to 200.
    // The file therefore ends at 44 + 400 bytes. The empty call must add nothing.
    for (const int count : {64, 6, 0, 130}) {
      std::vector<short> in(static_cast<size_t>(count)), out(in.size());
      // Gives each position its own value, so lost or reordered samples show. The largest, 129 x
      // 251 - 9000 = 23379, stays within a short.
      for (int i = 0; i < count; ++i) in[static_cast<size_t>(i)] = static_cast<short>(i * 251 - 9000);
      short* o = c.inPlace ? in.data() : out.data();
      if (c.channels == 1) {
        c.inPlace ? VelqorFX::VelqorFX_ProcessMonoInplace(h, in.data(), count)
                  : VelqorFX::VelqorFX_ProcessMono(h, in.data(), out.data(), count);
      } else {
        c.inPlace ? VelqorFX::VelqorFX_ProcessStereoInplace(h, in.data(), count)
                  : VelqorFX::VelqorFX_ProcessStereo(h, in.data(), out.data(), count);
      }
      // The expected samples are taken from the buffer that received the output, since the
      // recording holds processed sound and not the input.
      written.insert(written.end(), o, o + count);
      total += count;
    }
    EXPECT_EQ(VelqorFX::VelqorFX_SetRecording(h, false), 1);
    const Bytes b = read(target);
    ASSERT_EQ(b.size(), 44u + 2u * static_cast<size_t>(total));
    EXPECT_EQ(le32(b, 40), 2u * static_cast<uint32_t>(total));
    EXPECT_EQ(le32(b, 4), 2u * static_cast<uint32_t>(total) + 36u);
    // The header declares two channels for a mono effect as well, so the channel count does not
    // describe the samples in that case.
    EXPECT_EQ(le16(b, 22), 2u) << "channels " << c.channels;
    EXPECT_EQ(le32(b, 24), 48000u);
    for (size_t i = 0; i < written.size(); ++i) {
      ASSERT_EQ(static_cast<short>(le16(b, 44 + 2 * i)), written[i]) << i;
    }
    // Samples after the stop are not recorded.
    short more[4] = {1, 2, 3, 4};
    VelqorFX::VelqorFX_ProcessStereoInplace(h, more, 4);
    EXPECT_EQ(read(target).size(), b.size());
    VelqorFX::VelqorFX_Uninitialize(h);
  }
}

TEST_F(Recording, MissingFileIsNeitherCreatedNorReportedAsStarted) {
  void* h = VelqorFX::VelqorFX_Initialize(VelqorFX::OVRIXAUDIO_ALG_IMPLEMENTATION_CORETEXA9, 2,
                                          44100, nullptr);
  ::testing::internal::CaptureStderr();
  const int started = VelqorFX::VelqorFX_SetRecording(h, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // A start without an existing file fails with 0 and leaves no descriptor. stat must fail too,
  // showing that the attempt did not create the file.
  EXPECT_EQ(started, 0);
  EXPECT_EQ(object(h)->recordingFd, -1);
  EXPECT_EQ(countOf(err, "Could not write to output."), 1u) << err;
  struct stat st;
  EXPECT_NE(stat(target.c_str(), &st), 0);
  // Processing goes on without a recording.
  short buf[4] = {100, -100, 200, -200};
  VelqorFX::VelqorFX_ProcessStereoInplace(h, buf, 4);
  EXPECT_NE(stat(target.c_str(), &st), 0);
  VelqorFX::VelqorFX_Uninitialize(h);
}

TEST_F(Recording, StopWithoutRecordingDoesNothing) {
  touch(target);
  VelqorFX_OvrixAudioCoretexA9 fx;
  fx.Init(2, 44100.0);
  ::testing::internal::CaptureStderr();
  // Stopping is repeatable: both calls report success, print nothing and leave the file's old
  // contents in place.
  EXPECT_EQ(fx.SetRecording(false), 1);
  EXPECT_EQ(fx.SetRecording(false), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fx.recordingFd, -1);
  const std::string old = "old contents";
  EXPECT_EQ(read(target), Bytes(old.begin(), old.end()));
}

TEST_F(Recording, StartWhileRecordingFinalisesTheRunningOne) {
  touch(target);
  VelqorFX_OvrixAudioCoretexA9 fx;
  fx.Init(2, 44100.0);
  ASSERT_EQ(fx.SetRecording(true), 1);
  short buf[10] = {};
  fx.ProcessStereoInplace(buf, 10);
  // The running recording's file moves aside; its descriptor still reaches it.
  const std::string first = path("first.wav");
  // Renaming changes the name but not the open file, so the descriptor goes on writing to what is
  // now first.wav. A new file is then put in place, as the second start needs one.
  ASSERT_EQ(rename(target.c_str(), first.c_str()), 0);
  touch(target);
  ASSERT_EQ(fx.SetRecording(true), 1);
  const Bytes a = read(first);
  // Ten shorts are 20 bytes: 44 + 20 = 64 in the file, 20 in the data field and 56 in the RIFF
  // field. The second start has filled these in without a stop.
  ASSERT_EQ(a.size(), 64u);
  EXPECT_EQ(le32(a, 40), 20u);
  EXPECT_EQ(le32(a, 4), 56u);
  fx.ProcessStereoInplace(buf, 4);
  // The first file keeps its size while the four new shorts go to the second one, which ends at 44
  // + 8 = 52 bytes.
  EXPECT_EQ(read(first).size(), 64u);
  ASSERT_EQ(fx.SetRecording(false), 1);
  const Bytes b = read(target);
  ASSERT_EQ(b.size(), 52u);
  EXPECT_EQ(le32(b, 40), 8u);
}

TEST_F(Recording, DestructionFinalisesARunningRecording) {
  touch(target);
  void* h = VelqorFX::VelqorFX_Initialize(VelqorFX::OVRIXAUDIO_ALG_IMPLEMENTATION_CORETEXA9, 1,
                                          44100, nullptr);
  ASSERT_EQ(VelqorFX::VelqorFX_SetRecording(h, true), 1);
  short buf[6] = {1, 2, 3, 4, 5, 6};
  VelqorFX::VelqorFX_ProcessMonoInplace(h, buf, 6);
  // No stop was called, so the lengths checked below, 12 and 12 + 36 = 48, must have been written
  // while the object was being taken down.
  EXPECT_EQ(VelqorFX::VelqorFX_Uninitialize(h), 1);
  const Bytes b = read(target);
  ASSERT_EQ(b.size(), 56u);
  EXPECT_EQ(le32(b, 40), 12u);
  EXPECT_EQ(le32(b, 4), 48u);
}

// The application owns the file; a link in its place cannot turn the
// recording onto another file.
TEST_F(Recording, SymbolicLinkIsRefused) {
  const std::string other = path("other.bin");
  // The link's destination exists, so the refusal comes from the link itself and not from a
  // missing file.
  touch(other);
  ASSERT_EQ(symlink(other.c_str(), target.c_str()), 0);
  VelqorFX_OvrixAudioCoretexA9 fx;
  fx.Init(2, 44100.0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fx.SetRecording(true), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(err, "Could not write to output."), 1u) << err;
  EXPECT_EQ(fx.recordingFd, -1);
  const std::string old = "old contents";
  // The destination must keep its old bytes, which shows that the refused start neither truncated
  // it nor wrote a header into it.
  EXPECT_EQ(read(other), Bytes(old.begin(), old.end()));
}

}  // namespace

// The exported WAV helpers on descriptors of the test's own, and the
// recording's failure paths through the handle.

#include <fcntl.h>

#include "harness.h"

namespace {

using hapi::TempDir;

// Seeking to the end gives the size and leaves the position there, while pread then reads from
// offset 0 without moving it. A test that checks the position must therefore do so before calling
// this.
std::vector<uint8_t> ReadAll(int fd) {
  off_t end = lseek(fd, 0, SEEK_END);
  std::vector<uint8_t> b(static_cast<size_t>(end));
  EXPECT_EQ(pread(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
  return b;
}
// Assembles four bytes, lowest first. The top byte is cast to unsigned before the shift, since a
// byte of 0x80 or more would not fit a signed int when moved up by 24. Indexing is unchecked, so
// callers assert the size first.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
unsigned U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

class WavFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fd = open(dir.Path("r.wav").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { close(fd); }
  TempDir dir;
  int fd = -1;
};

TEST_F(WavFile, HeaderBytes) {
  // byteRate is rate * channels * bits / 8 and align is channels * bits / 8: for 96000 Hz, 6
  // channels and 24 bits that is 1728000 and 18. In the wrapping case the division by 8 comes
  // last, so 32 becomes 4.
  struct Case {
    wavHeaderInfo info;
    uint32_t byteRate;
    unsigned align;
  };
  const Case cases[] = {
      {{1, 2, 44100, 16, 0}, 176400, 4},
      {{1, 2, 48000, 16, 0}, 192000, 4},
      {{1, 1, 8000, 8, 1000}, 8000, 1},
      {{3, 6, 96000, 24, 12}, 1728000, 18},
      // The byte rate is formed in 32 bits: 0x20000001 * 16 * 2 wraps to 32.
      {{1, 2, 0x20000001u, 16, 0}, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info.sampleRate);
    // Truncating does not move the position, which stands at 44 after the previous case. Without
    // the seek the next header would land behind a hole of 44 zero bytes.
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    wavHeaderInfo info = c.info;
    WriteWavHeader(fd, &info);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 44);
    std::vector<uint8_t> b = ReadAll(fd);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes, so it is the other 36 header bytes plus the
    // data.
    EXPECT_EQ(U32(b, 4), c.info.dataLength + 36);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(U32(b, 16), 16u);
    EXPECT_EQ(U16(b, 20), c.info.audioFormat);
    EXPECT_EQ(U16(b, 22), c.info.numChannels);
    EXPECT_EQ(U32(b, 24), c.info.sampleRate);
    EXPECT_EQ(U32(b, 28), c.byteRate);
    EXPECT_EQ(U16(b, 32), c.align);
    EXPECT_EQ(U16(b, 34), c.info.bitsPerSample);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(U32(b, 40), c.info.dataLength);
  }
}

TEST_F(WavFile, LengthPatchFromTheFileSize) {
  wavHeaderInfo info{1, 2, 44100, 16, 0};
  WriteWavHeader(fd, &info);
  std::vector<uint8_t> samples(1000, 0x5a);
  ASSERT_EQ(write(fd, samples.data(), samples.size()), 1000);
  ASSERT_EQ(lseek(fd, 10, SEEK_SET), 10);  // wherever the position stands
  // The result is the whole file size, from which both lengths follow: 1044 - 8 = 1036 and 1044 -
  // 44 = 1000. The position ends at the end of the file, so later writes append.
  EXPECT_EQ(UpdateWavDataLength(fd), 1044);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1044);
  std::vector<uint8_t> b = ReadAll(fd);
  ASSERT_EQ(b.size(), 1044u);
  EXPECT_EQ(U32(b, 4), 1036u);
  EXPECT_EQ(U32(b, 40), 1000u);
  // The patch must not spill into the first sample or the format fields.
  EXPECT_EQ(b[44], 0x5a);
  EXPECT_EQ(U32(b, 24), 44100u);
}

TEST(WavWriteFailures, BadDescriptorIsReported) {
  wavHeaderInfo info{1, 2, 44100, 16, 0};
  testing::internal::CaptureStderr();
  WriteWavHeader(-1, &info);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Could not write to output."), std::string::npos);
  // Only one stderr capture can be open at a time, so each call gets its own pair.
  testing::internal::CaptureStderr();
  UpdateWavDataLength(-1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Could not write to output."), std::string::npos);
}

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The recording file lives in the application's data directory and is never
// created by the library: where it does not exist, a start fails with one
// message and 0, and a stop without a recording is a quiet success.
TEST(Recording, StartWithoutTheFileFails) {
  hapi::Effect fx;
  if (std::filesystem::exists("/data/data")) GTEST_SKIP() << "an application data directory exists";
  testing::internal::CaptureStderr();
  EXPECT_EQ(VelqorFX::VelqorFX_SetRecording(fx.h, true), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(err, "Could not write to output."), 1u) << err;
  auto* obj = static_cast<VelqorFX_OvrixAudioCoretexA9*>(fx.h);
  EXPECT_EQ(obj->recordingFd, -1);
  // Processing has to get through with the descriptor still at -1; the samples themselves are not
  // examined.
  std::vector<short> buf(64, 100);
  VelqorFX::VelqorFX_ProcessStereoInplace(fx.h, buf.data(), 64);
  testing::internal::CaptureStderr();
  EXPECT_EQ(VelqorFX::VelqorFX_SetRecording(fx.h, false), 1);
  EXPECT_EQ(VelqorFX::VelqorFX_SetRecording(fx.h, false), 1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
}

}  // namespace

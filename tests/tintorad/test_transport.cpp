// The DIAG channel's framing, and the service end to end through the client.

#include "diag/diag_frame.h"
#include "tintorad_fixture.h"

namespace tintorad::testing {
namespace {

// Tests the DIAG framing by itself, then drives a running service through a client over the same
// framing. The framing cases encode packets and feed the bytes one at a time to a decoder,
// collecting a packet whenever Feed reports one. The EndToEnd cases need the service running
// before the client connects, and termination requested before the run is joined.
TEST(Framing, CrcIsTheHdlcFrameCheck) {
  const char* check = "123456789";
  // The length 9 leaves out the string's closing zero; 0x906E is the published check value of this
  // CRC for these nine digits.
  EXPECT_EQ(diag::Crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x906E);
}

TEST(Framing, EscapedBytesRoundTripAndBadFramesAreDropped) {
  // Holds the flag 0x7E and the escape 0x7D, and also 0x5E and 0x5D, the bytes that follow an
  // escape in their place, which must come through unchanged when they stand alone.
  const Bytes packet = {0x4B, 0x7E, 0x7D, 0x00, 0x5E, 0x5D, 0x7E};
  Bytes wire;
  diag::EncodeFrame(packet.data(), packet.size(), &wire);
  EXPECT_EQ(std::count(wire.begin(), wire.end(), diag::kFrameFlag), 1);
  EXPECT_EQ(wire.back(), diag::kFrameFlag);

  Bytes stream = {diag::kFrameFlag};           // a leading flag is an empty frame, ignored
  Bytes corrupt = wire;
  // 0x4B becomes 0x4A, which is neither flag nor escape, so the frame keeps its bounds and only
  // the check fails.
  corrupt[0] ^= 1;                             // bad CRC
  stream.insert(stream.end(), corrupt.begin(), corrupt.end());
  stream.insert(stream.end(), {0x01, diag::kFrameEscape, diag::kFrameFlag});  // dangling escape
  stream.insert(stream.end(), wire.begin(), wire.end());
  stream.insert(stream.end(), wire.begin(), wire.end());
  diag::FrameDecoder decoder;
  std::vector<Bytes> got;
  for (uint8_t b : stream) {
    if (decoder.Feed(b)) got.push_back(decoder.packet());
  }
  EXPECT_EQ(got, (std::vector<Bytes>{packet, packet}));
  // The corrupt frame and the dangling escape count as dropped; the empty frame does not.
  EXPECT_EQ(decoder.dropped(), 2u);
}

TEST(Framing, OversizedFrameIsDroppedAndTheNextOneDecodes) {
  Bytes big(diag::kMaxPacket + 10, 0x11), wire;
  diag::EncodeFrame(big.data(), big.size(), &wire);
  const Bytes small = {1, 2, 3};
  diag::EncodeFrame(small.data(), small.size(), &wire);
  diag::FrameDecoder decoder;
  std::vector<Bytes> got;
  for (uint8_t b : wire) {
    if (decoder.Feed(b)) got.push_back(decoder.packet());
  }
  EXPECT_EQ(got, std::vector<Bytes>{small});
}

SimPlatform::Options WithTransport() {
  SimPlatform::Options o;
  o.transport = true;
  return o;
}

class EndToEnd : public TintoradTest {
 protected:
  EndToEnd() : TintoradTest(WithTransport()) {}
  void SetUp() override {
    RunService();
    ASSERT_TRUE(client_.Connect(sim_.diagEndpoint()));
  }
  void TearDown() override {
    // Must come before JoinRun, which would otherwise wait for a service that nobody has told to
    // stop.
    sim_.RequestTerminate();
    if (runner_.joinable()) {
      EXPECT_EQ(JoinRun(), 0);
    }
    TintoradTest::TearDown();
  }
  Bytes Transact(const Bytes& request) {
    auto r = client_.Transact(request);
    // EXPECT is used because ASSERT can only return from a void function.
    EXPECT_TRUE(r.has_value());
    return r.value_or(Bytes{});
  }

  client::Connection client_;
};

TEST_F(EndToEnd, EveryCommandOverRealFrames) {
  EXPECT_EQ(Transact(BuildRequest(kEnterTuningMode))[kStatusOffset], 1);
  const Bytes regs = RegisterEntries({{0x10, 0xAA}, {0x14, 0xBB}});
  const Bytes write = Transact(BuildRequest(kUpdateRegister, 2, 0, regs));
  EXPECT_EQ(write.size(), 16u);
  EXPECT_EQ(write[kStatusOffset], 1);
  // The addresses are asked for in the reverse of the order written, so the reply must look each
  // one up and keep the request's order.
  const Bytes read = Transact(BuildRequest(kUpdateRegister, 0, 0, RegisterEntries({{0x14, 0}, {0x10, 0}})));
  // 16 bytes of header and two entries of 8.
  ASSERT_EQ(read.size(), 32u);
  EXPECT_EQ(Bytes(read.begin() + 16, read.end()), RegisterEntries({{0x14, 0xBB}, {0x10, 0xAA}}));
  EXPECT_EQ(Transact(BuildRequest(kSaveCalibrationConfig))[kStatusOffset], 1);
  EXPECT_EQ(ReadFile(sim_.paths().registerFile), std::string(regs.begin(), regs.end()));
  EXPECT_EQ(Transact(BuildRequest(kExitTuningMode))[kStatusOffset], 1);
  EXPECT_EQ(Transact(BuildRequest(kBacklightLevel, 1, 50))[kStatusOffset], 1);
  const Bytes level = Transact(BuildRequest(kBacklightLevel, 0));
  EXPECT_EQ(client::Get32(level, 8), 127u);
  EXPECT_EQ(Transact(BuildRequest(kEnterDcm))[kStatusOffset], 1);
  EXPECT_EQ(Backlight(), "650\n");
  EXPECT_EQ(Transact(BuildRequest(kExitDcm))[kStatusOffset], 1);
  EXPECT_EQ(sim_.shellCommands(),
            (std::vector<std::string>{"input keyevent 6", "input keyevent 26", "input keyevent 82"}));
  EXPECT_EQ(Transact(BuildRequest(kScreenRefresh))[kStatusOffset], 0);
}

TEST_F(EndToEnd, GarbageOnTheWireDoesNotStopTheChannel) {
  // An escape cut off by a flag, three bytes that form no valid frame, then an empty frame.
  ASSERT_TRUE(client_.SendRaw({0x00, 0x7D, 0x7E, 0xFF, 0xFF, 0xFF, 0x7E, 0x7E}));
  const Bytes shortPacket = {75, 98, 0, 0, 0};
  const Bytes r = Transact(shortPacket);
  EXPECT_EQ(r, shortPacket);  // too short to carry a status byte: copied back
  EXPECT_EQ(service_->dcmFlags(), 0);
  EXPECT_EQ(Transact(BuildRequest(kExitDcm))[kStatusOffset], 1);
}

}  // namespace
}  // namespace tintorad::testing

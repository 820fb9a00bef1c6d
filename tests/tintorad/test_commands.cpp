// The DIAG command table and the handlers' packets.
#include "tintorad_fixture.h"

namespace tintorad::testing {
namespace {

// One entry per code, with the table index equal to the code: low and high bound are both i, so
// entry 3 answers command 3 and nothing else. The client constants and the handler order rest on
// this, so a new command has to extend the count and the table together.
TEST(CommandTable, RegistrationRecordCoversCodesZeroToSevenOnePerEntry) {
  const diagpkt_user_table_type& t = Tintorad::Table();
  EXPECT_EQ(t.delay_flag, 0);
  EXPECT_EQ(t.cmd_code, 0x00FF);
  EXPECT_EQ(t.subsysid, 98);
  EXPECT_EQ(t.count, 8);
  EXPECT_EQ(t.reserved, 0u);
  for (uint16_t i = 0; i < t.count; ++i) {
    EXPECT_EQ(t.user_table[i].cmd_code_lo, i);
    EXPECT_EQ(t.user_table[i].cmd_code_hi, i);
    EXPECT_NE(t.user_table[i].func_ptr, nullptr);
  }
}

// The service is started before each test body, so Send always has a registered command table to
// reach, and state such as dcmFlags starts fresh in every test.
class Handlers : public TintoradTest {
 protected:
  void SetUp() override { StartService(); }
};

// The order of the cases matters. Backlight is read after DCM entry has written the level, and
// tuning comes after DCM has been left because the two modes refuse each other.
TEST_F(Handlers, EveryCommandAnswersWithTheRequestAndItsStatusAtOffsetFive) {
  struct Case {
    uint16_t code;
    const char* entry;
    uint8_t status;
  } cases[] = {
      {kEnterDcm, "Inside Enter_DCM_Mode", 1},   {kExitDcm, "Inside Exit_DCM", 1},
      {kBacklightLevel, "Inside Backlight Level", 1}, {kScreenRefresh, "Inside ScreenRefresh", 0},
      {kSaveCalibrationConfig, "Inside Save_Calibration_Config", 1},
      {kEnterTuningMode, "Inside Enter_Tuning_Mode", 1}, {kExitTuningMode, "Inside Exit_Tuning_Mode", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The value 0x11223344 is a marker that must come back unchanged in the replies; the refresh
    // handler logs it in decimal as 287454020.
    Bytes request = BuildRequest(c.code, 0, 0x11223344);
    request.push_back(0xAB);  // trailing bytes are carried along
    const Bytes response = Send(request);
    ASSERT_EQ(response.size(), request.size());
    Bytes expected = request;
    expected[kStatusOffset] = c.status;
    if (c.code == kBacklightLevel) {  // a read puts the level at offset 8: DCM entry set 650
      // 255 percent of 255 is 650.25, cut to 650, which is 0x028A. It is stored low byte first
      // over the marker value, so offsets 8 to 11 become 8A 02 00 00.
      expected[8] = 0x8A;
      expected[9] = 0x02;
      expected[10] = expected[11] = 0;
    }
    EXPECT_EQ(response, expected);
    EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, c.entry));
  }
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Enter DCM response : 1"));
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Exit DCM status: 1"));
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Enter Tuning response : 1"));
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Exit Tuning status: 1"));
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "ScreenRefresh: API not implemented"));
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "ScreenRefresh Value :287454020, for opmode 0"));
}

// Three entries of 8 bytes after a 16-byte header make 40 bytes. A write has no data to return, so
// the reply is cut to the 16 header bytes.
TEST_F(Handlers, RegisterWriteAnswersTheHeaderOnly) {
  const Bytes data = RegisterEntries({{0x10, 1}, {0x14, 2}, {0x18, 3}});
  const Bytes request = BuildRequest(kUpdateRegister, 1, 0, data);
  ASSERT_EQ(request.size(), 40u);
  const Bytes response = Send(request);
  ASSERT_EQ(response.size(), 16u);
  EXPECT_EQ(response[kStatusOffset], 1);
  // The comparison starts at byte 6 because byte 5 holds the status, which the handler fills in.
  EXPECT_TRUE(std::equal(response.begin() + 6, response.end(), request.begin() + 6));
  EXPECT_EQ(sim_.panel().Register(0x14), 2u);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Inside Update_Register, Packet len: 40"));
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Write register request for 3 registers"));
  EXPECT_TRUE(service_->registerListSizes().empty());  // mode 1 saves nothing
}

// Mode 0 reads. The request carries the addresses with zero values, and the reply keeps the
// addresses and fills in the values in place, so both packets have the same length.
TEST_F(Handlers, RegisterReadReturnsTheRegistersAtOffsetSixteen) {
  sim_.panel().SetRegister(0x20, 0xCAFEF00D);
  sim_.panel().SetRegister(0x24, 7);
  const Bytes request = BuildRequest(kUpdateRegister, 0, 0, RegisterEntries({{0x20, 0}, {0x24, 0}}));
  const Bytes response = Send(request);
  ASSERT_EQ(response.size(), request.size());
  EXPECT_EQ(response[kStatusOffset], 1);
  EXPECT_EQ(Bytes(response.begin() + 16, response.end()), RegisterEntries({{0x20, 0xCAFEF00D}, {0x24, 7}}));
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Read register request for 2 registers"));
}

TEST_F(Handlers, RegisterCountIsTheDataLengthDividedByEight) {
  Bytes data = RegisterEntries({{0x30, 5}});
  // 12 bytes divided by 8 give one whole entry. The four 0xEE bytes left over are ignored, and the
  // panel receives a write of just 8 bytes.
  data.resize(12, 0xEE);
  const Bytes response = Send(BuildRequest(kUpdateRegister, 1, 0, data));
  EXPECT_EQ(response.size(), 16u);
  EXPECT_EQ(response[kStatusOffset], 1);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Write register request for 1 registers"));
  EXPECT_EQ(sim_.panel().log().writeLengths.back(), 8u);
}

// The second argument of FailCalibBuffer is the number of calls to fail. With one failure the
// retry succeeds and the status is 1; with two, both attempts fail and the status is 0.
TEST_F(Handlers, FailedRegisterWriteIsTriedOnceMoreAndTheSecondResultCounts) {
  const Bytes data = RegisterEntries({{0x40, 9}});
  sim_.panel().FailCalibBuffer(MDP_PP_CALIB_WRITE, 1);
  EXPECT_EQ(Send(BuildRequest(kUpdateRegister, 1, 0, data))[kStatusOffset], 1);
  sim_.panel().FailCalibBuffer(MDP_PP_CALIB_WRITE, 2);
  EXPECT_EQ(Send(BuildRequest(kUpdateRegister, 2, 0, data))[kStatusOffset], 0);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Write failed "));
  // Mode 2 keeps the data even when the write failed.
  EXPECT_EQ(service_->registerListSizes(), std::vector<uint32_t>{8});
  // Reads get no second attempt: a single failure is enough for status 0.
  sim_.panel().FailCalibBuffer(MDP_PP_CALIB_READ, 1);
  EXPECT_EQ(Send(BuildRequest(kUpdateRegister, 0, 0, data))[kStatusOffset], 0);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Read register failed"));
}

TEST_F(Handlers, BacklightWriteTakesAPercentageOfTheMaximum) {
  const Bytes response = Send(BuildRequest(kBacklightLevel, 1, 50));
  EXPECT_EQ(response.size(), 16u);
  EXPECT_EQ(response[kStatusOffset], 1);
  // 50 percent of the maximum 255 is 127.5, and the integer division drops the fraction.
  EXPECT_EQ(Backlight(), "127\n");
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "BackLight Value :50, for opmode 1"));
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Write BackLight Success"));
  // The level reads back raw, not as a percentage.
  const Bytes read = Send(BuildRequest(kBacklightLevel, 0));
  EXPECT_EQ(read[kStatusOffset], 1);
  EXPECT_EQ(client::Get32(read, 8), 127u);
}

TEST_F(Handlers, BacklightUsesTwoHundredFiftyFiveWhenTheMaximumCannotBeRead) {
  WriteFile(sim_.paths().maxBrightness, "");
  // Mode 7 writes just as mode 1 does. The empty maximum file makes 255 the base, so 100 percent
  // gives 255.
  EXPECT_EQ(Send(BuildRequest(kBacklightLevel, 7, 100))[kStatusOffset], 1);
  EXPECT_EQ(Backlight(), "255\n");
  WriteFile(sim_.paths().maxBrightness, "4095");  // no newline, 12-byte reads
  EXPECT_EQ(Send(BuildRequest(kBacklightLevel, 1, 10))[kStatusOffset], 1);
  // 10 percent of 4095 is 409.5, cut to 409. This also shows that the maximum is read again for
  // each write, not kept from the start.
  EXPECT_EQ(Backlight(), "409\n");
}

TEST_F(Handlers, BacklightReadOfAnEmptyFileFails) {
  WriteFile(sim_.paths().backlight, "");
  const Bytes request = BuildRequest(kBacklightLevel, 0, 0x55);
  const Bytes response = Send(request);
  EXPECT_EQ(response[kStatusOffset], 0);
  // On failure the value field is left as the client sent it, so only the status tells that 0x55
  // is not a level.
  EXPECT_EQ(client::Get32(response, 8), 0x55u);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Failed to read backlight !"));
}

TEST_F(Handlers, BacklightReadStopsAtTheBytesRead) {
  WriteFile(sim_.paths().backlight, "123456789012345");  // longer than the 12-byte read
  const Bytes response = Send(BuildRequest(kBacklightLevel, 0));
  EXPECT_EQ(response[kStatusOffset], 1);
  // The first 12 digits, 123456789012, already exceed the largest signed 32-bit number, so the
  // conversion ends at 2147483647.
  EXPECT_EQ(client::Get32(response, 8), 2147483647u);  // saturated, not read past the buffer
}

// The handwritten requests and the status check work together: where byte 5 exists in them it is
// sent as 1, so a zero in the reply proves that the handler cleared it.
TEST_F(Handlers, MalformedRequestsAreCopiedWithStatusZeroAndRunNothing) {
  struct Case {
    const char* what;
    Bytes request;
  } cases[] = {
      {"shorter than the header fields", Bytes{75, 98, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"four bytes", Bytes{75, 98, 6, 0}},
      {"register length beyond the data",
       [] {
         // Mode 2 would also save the data, so the empty register list checked after the loop
         // shows that the length test comes before both writing and saving.
         Bytes r = BuildRequest(kUpdateRegister, 2, 0, RegisterEntries({{0x50, 1}}));
         r[14] = 9;  // claims 9 bytes, holds 8
         return r;
       }()},
      {"register length on a bare header",
       [] {
         Bytes r = BuildRequest(kUpdateRegister, 0);
         // The data length is the 16-bit field at offsets 14 and 15, low byte first. Here it
         // claims 65535 bytes while nothing follows the header.
         r[14] = 0xFF;
         r[15] = 0xFF;
         return r;
       }()},
      {"short tuning request", Bytes{75, 98, 6, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"short backlight write", Bytes{75, 98, 3, 0, 1, 1, 0, 0, 100}},
  };
  const std::string before = Backlight();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes response = Send(c.request);
    ASSERT_EQ(response.size(), c.request.size());
    Bytes expected = c.request;
    // The four-byte request ends before the status offset, so it must come back exactly as sent.
    if (expected.size() > kStatusOffset) expected[kStatusOffset] = 0;
    EXPECT_EQ(response, expected);
  }
  EXPECT_EQ(sim_.panel().log().registerWrites, 0u);
  EXPECT_TRUE(service_->registerListSizes().empty());
  EXPECT_EQ(service_->tuningState(), kTuningOut);
  EXPECT_EQ(Backlight(), before);
}

TEST_F(Handlers, NoResponseWhenItCannotBeAllocated) {
  for (uint16_t code : {kEnterDcm, kUpdateRegister, kBacklightLevel, kExitTuningMode}) {
    SCOPED_TRACE(code);
    // Clearing the log in each round makes sure the message comes from the current command and not
    // from an earlier one.
    log_.Clear();
    diag_fail_next_allocs(1);
    EXPECT_FALSE(sim_.Request(BuildRequest(code, 1, 0, RegisterEntries({{0x60, 1}}))).has_value());
    EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "diagpkt_subsys_alloc failed"));
  }
  // The reply is allocated before the work is done, so a failed allocation leaves the device
  // untouched instead of changing it without an answer.
  EXPECT_EQ(service_->dcmFlags(), 0);  // the operation did not run
  EXPECT_EQ(sim_.panel().log().registerWrites, 0u);
}

TEST_F(Handlers, UnregisteredCommandsAreRejectedByTheChannel) {
  // Code 8 is one past the last table entry. The second request uses a valid code with subsystem
  // 97, where only 98 is registered.
  Bytes request = BuildRequest(8);
  EXPECT_EQ(Send(request)[0], DIAG_BAD_CMD_F);
  request = BuildRequest(0);
  request[1] = 97;
  EXPECT_EQ(Send(request)[0], DIAG_BAD_CMD_F);
}

}  // namespace
}  // namespace tintorad::testing

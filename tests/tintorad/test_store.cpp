// The register store: mode-2 writes, the register file and its replay.
#include <errno.h>
#include <sys/stat.h>

#include "tintorad_fixture.h"

namespace tintorad::testing {
namespace {

// Checks how mode-2 register writes are kept pending, saved to the register file and replayed at
// the next start. A save goes through a temporary file and a rename, and the pending list is
// emptied only when that succeeds, so the failure cases look at list, old file and temporary file
// together. Replay cases write the register file before starting the service, because it is read
// during the start. Block makes the data, 8 bytes an entry: Block(0x100, 2) holds addresses 0x100
// and 0x104 with values 25600 and 25601.
Bytes Block(uint32_t first, size_t count) {
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  for (size_t i = 0; i < count; ++i) entries.emplace_back(first + 4 * static_cast<uint32_t>(i), first * 100 + static_cast<uint32_t>(i));
  return RegisterEntries(entries);
}

// Built from the iterators, so zero bytes in the register data do not cut the text short.
std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

class Store : public TintoradTest {
 protected:
  void SetUp() override { StartService(); }
  // Mode 2 writes the registers to the driver and also keeps them pending. A failed ASSERT in here
  // ends this helper only, not the test that called it.
  void SaveWrite(const Bytes& data) {
    ASSERT_EQ(Send(BuildRequest(kUpdateRegister, 2, 0, data))[kStatusOffset], 1);
  }
  std::string RegisterFile() const { return ReadFile(sim_.paths().registerFile); }
};

TEST_F(Store, SavedWritesGoToTheFileInOrderAndTheListEmpties) {
  const Bytes a = Block(0x100, 2), b = Block(0x200, 3);
  SaveWrite(a);
  SaveWrite(b);
  // One size in bytes for each write, not merged: 2 entries of 8 bytes, then 3.
  EXPECT_EQ(service_->registerListSizes(), (std::vector<uint32_t>{16, 24}));
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Inside Save_Registers"));
  EXPECT_EQ(Status(kSaveCalibrationConfig), 1);
  // The file is the bare entries one after another, here 40 bytes, with no header or separator.
  EXPECT_EQ(RegisterFile(), AsText(a) + AsText(b));
  EXPECT_TRUE(service_->registerListSizes().empty());
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Delete the global LinkList"));
  EXPECT_FALSE(std::filesystem::exists(sim_.paths().registerFile + ".tmp"));

  // A second save without writes in between leaves an empty file.
  EXPECT_EQ(Status(kSaveCalibrationConfig), 1);
  EXPECT_EQ(RegisterFile(), "");
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Global List is Empty"));

  // After the list was emptied a new entry becomes the head again.
  SaveWrite(b);
  EXPECT_EQ(Status(kSaveCalibrationConfig), 1);
  EXPECT_EQ(RegisterFile(), AsText(b));
}

TEST_F(Store, EnteringDcmDiscardsWritesSavedInTuningMode) {
  ASSERT_EQ(Status(kEnterTuningMode), 1);
  SaveWrite(Block(0x300, 1));
  ASSERT_EQ(Status(kExitTuningMode), 1);
  ASSERT_EQ(Status(kEnterDcm), 1);
  EXPECT_TRUE(service_->registerListSizes().empty());
  // The first write was dropped on entering, so this second one is needed to show that leaving
  // drops writes too.
  SaveWrite(Block(0x400, 1));
  ASSERT_EQ(Status(kExitDcm), 1);  // leaving discards too
  EXPECT_EQ(Status(kSaveCalibrationConfig), 1);
  EXPECT_EQ(RegisterFile(), "");
}

// Mode-2 writes pile up until a save; one that would take the pending data
// past the cap is refused whole, and a save makes room again.
TEST_F(Store, WriteBeyondThePendingCapIsRefused) {
  const Bytes data = Block(0x1000, 1000);  // 8000 bytes, about the largest a frame carries
  const Bytes saving = BuildRequest(kUpdateRegister, 2, 0, data);
  // The division rounds down, so this many writes stay within the cap and one more would cross it.
  const size_t fit = kMaxPendingRegisterBytes / data.size();
  for (size_t i = 0; i < fit; ++i) ASSERT_EQ(Send(saving)[kStatusOffset], 1) << i;
  log_.Clear();
  // Counted before the refused write, to show that it is turned away before the driver is touched;
  // otherwise registers would change without being pending for the save.
  const size_t driverWrites = sim_.panel().log().writeLengths.size();
  EXPECT_EQ(Send(saving)[kStatusOffset], 0);
  EXPECT_TRUE(log_.HasPrefix(ANDROID_LOG_ERROR, "Register list full: "));
  EXPECT_EQ(sim_.panel().log().writeLengths.size(), driverWrites);
  EXPECT_EQ(service_->registerListSizes().size(), fit);

  EXPECT_EQ(Send(BuildRequest(kUpdateRegister, 1, 0, data))[kStatusOffset], 1);  // not kept: not limited
  EXPECT_EQ(Status(kSaveCalibrationConfig), 1);
  // The exact size shows that no part of the refused write was kept.
  EXPECT_EQ(std::filesystem::file_size(sim_.paths().registerFile), fit * data.size());
  EXPECT_EQ(Send(saving)[kStatusOffset], 1);
}

TEST_F(Store, FileThatCannotBeCreatedKeepsTheList) {
  // The fixture's service has to let go of the simulated platform before a second one starts on
  // it.
  Stop();
  Paths paths = sim_.paths();
  paths.registerFile = dir_ + "/missing-dir/reg.data";
  Tintorad service(sim_, paths);
  ASSERT_TRUE(service.Start());
  // The length is in bytes, 8 for the single entry.
  ASSERT_EQ(service.SaveRegisters(Block(1, 1).data(), 8), 1);
  EXPECT_EQ(service.SaveConfiguration(), 0);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Can't open [" + paths.registerFile + "] "));
  EXPECT_EQ(service.registerListSizes(), std::vector<uint32_t>{8});
  service.Stop();
}

TEST_F(Store, FailedRenameKeepsTheListAndLeavesNoTemporaryFile) {
  const std::string path = sim_.paths().registerFile;
  // Made only after SetUp has started the service, so it is the rename in the save that meets the
  // directory: a file cannot be renamed over one.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);  // something that cannot be replaced
  ASSERT_EQ(mkdir((path + "/inside").c_str(), 0755), 0);
  SaveWrite(Block(0x500, 2));
  EXPECT_EQ(Status(kSaveCalibrationConfig), 0);
  EXPECT_EQ(service_->registerListSizes(), std::vector<uint32_t>{16});
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// A platform whose writes to the temporary register file fail, as on a full disk.
class FullDisk : public SimPlatform {
 public:
  using SimPlatform::SimPlatform;
  bool full = true;
  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = SimPlatform::Open(path, flags, mode);
    const std::string p = path;
    // The size check comes first because the subtraction is unsigned and would wrap for a name
    // shorter than four characters.
    if (fd >= 0 && p.size() > 4 && p.compare(p.size() - 4, 4, ".tmp") == 0) tempFd_ = fd;
    return fd;
  }
  ssize_t Write(int fd, const void* buf, size_t count) override {
    // Only the temporary file is affected; the other descriptors still accept writes, so the
    // service can start and run.
    if (full && fd == tempFd_) {
      errno = ENOSPC;
      return -1;
    }
    return SimPlatform::Write(fd, buf, count);
  }

 private:
  int tempFd_ = -1;
};

TEST(StoreOnAFullDisk, FailedWriteReturnsZeroKeepsTheOldFileAndTheList) {
  LogCapture log;
  ovrixtest::TempDir tmp{"tintorad"};
  const std::string dir = tmp.str();
  {
    FullDisk sim(dir);
    sim.CreateDevices();
    pps::FakePpsDaemon pps(sim.ppsPath());
    const Bytes old = Block(0x600, 1);
    WriteFile(sim.paths().registerFile, AsText(old));
    Tintorad service(sim, sim.paths());
    ASSERT_TRUE(service.Start());
    // The block is a temporary that ends with this statement, so what is saved further down must
    // come from the service's own copy.
    ASSERT_EQ(service.SaveRegisters(Block(0x700, 2).data(), 16), 1);
    EXPECT_EQ(service.SaveConfiguration(), 0);
    EXPECT_EQ(ReadFile(sim.paths().registerFile), AsText(old));
    // Only the 16 bytes saved above are pending; the 8 bytes replayed from the old file at the
    // start do not join the list.
    EXPECT_EQ(service.registerListSizes(), std::vector<uint32_t>{16});
    EXPECT_FALSE(std::filesystem::exists(sim.paths().registerFile + ".tmp"));
    sim.full = false;  // space again: the kept entries are saved
    EXPECT_EQ(service.SaveConfiguration(), 1);
    EXPECT_EQ(ReadFile(sim.paths().registerFile), AsText(Block(0x700, 2)));
    service.Stop();
  }
}

// Start-up replays the register file as one write of length ÷ 8 registers.
class Replay : public TintoradTest {};

TEST_F(Replay, TwentyByteFileReplaysTwoRegisters) {
  Bytes file = Block(0x800, 2);
  // 20 / 8 gives 2 registers, so 16 bytes are written and the four bytes of 0x77 are left out.
  file.resize(20, 0x77);
  WriteFile(sim_.paths().registerFile, AsText(file));
  StartService();
  EXPECT_EQ(sim_.panel().log().writeLengths, std::vector<uint32_t>{16});
  EXPECT_EQ(sim_.panel().Register(0x804), 0x800u * 100 + 1);
  EXPECT_TRUE(log_.Has(ANDROID_LOG_DEBUG, "Inside Load_Register"));
}

TEST_F(Replay, EmptyFileIsOneWriteOfLengthZero) {
  WriteFile(sim_.paths().registerFile, "");
  StartService();
  // An empty file still causes a driver write, of length 0, rather than being skipped.
  EXPECT_EQ(sim_.panel().log().writeLengths, std::vector<uint32_t>{0});
}

TEST_F(Replay, MissingFileOrFailedWriteStillStartsTheService) {
  StartService();
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Can't open [" + sim_.paths().registerFile + "] "));
  Stop();
  WriteFile(sim_.paths().registerFile, AsText(Block(0x900, 1)));
  // Set after the first service has stopped, so the second start finds a file but has its replay
  // write refused, and must still succeed.
  sim_.panel().FailCalibBuffer(MDP_PP_CALIB_WRITE);
  service_ = std::make_unique<Tintorad>(sim_, sim_.paths());
  EXPECT_TRUE(service_->Start());
  EXPECT_TRUE(log_.Has(ANDROID_LOG_ERROR, "Write Register API failed"));
}

TEST_F(Replay, SavedFileReplaysAfterARestart) {
  StartService();
  const Bytes data = Block(0xA00, 3);
  ASSERT_EQ(Send(BuildRequest(kUpdateRegister, 2, 0, data))[kStatusOffset], 1);
  ASSERT_EQ(Status(kSaveCalibrationConfig), 1);
  Stop();
  display::SimPanel& panel = sim_.panel();
  // The mode-2 request above already reached the driver once, so the replay is told apart by
  // counting from here: one more write, of 3 * 8 = 24 bytes.
  const size_t before = panel.log().writeLengths.size();
  service_ = std::make_unique<Tintorad>(sim_, sim_.paths());
  ASSERT_TRUE(service_->Start());
  ASSERT_EQ(panel.log().writeLengths.size(), before + 1);
  EXPECT_EQ(panel.log().writeLengths.back(), 24u);
}

}  // namespace
}  // namespace tintorad::testing

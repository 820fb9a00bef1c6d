/*
 * Answers DIAG requests for display calibration: register access, backlight level, screen refresh,
 * saving the configuration, and entering or leaving the DCM and tuning modes. Run calls Start,
 * which opens the devices and registers the command table, then blocks until termination and calls
 * Stop. A request reaches Handle through Dispatch and the single instance held in gService. Handle
 * checks the request, copies it into a newly allocated response, runs the operation and stores the
 * result in the status byte.
 */
#include "tintorad/service.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "tintorad/log.h"

namespace tintorad {

namespace {

Tintorad* gService = nullptr;

// The table takes plain function pointers that receive no command code, so each code gets its own
// instantiation that passes the code on to Handle.
template <uint16_t Code>
void* Dispatch(void* request, uint16_t length) {
  return gService ? gService->Handle(Code, request, length) : nullptr;
}

// The low and high code of each row are equal, so a row covers exactly one command. The array size
// is fixed by kCommandCount: a row left out would be zero-filled without a compile error.
const diagpkt_user_table_entry_type kEntries[kCommandCount] = {
    {kEnterDcm, kEnterDcm, Dispatch<kEnterDcm>},
    {kExitDcm, kExitDcm, Dispatch<kExitDcm>},
    {kUpdateRegister, kUpdateRegister, Dispatch<kUpdateRegister>},
    {kBacklightLevel, kBacklightLevel, Dispatch<kBacklightLevel>},
    {kScreenRefresh, kScreenRefresh, Dispatch<kScreenRefresh>},
    {kSaveCalibrationConfig, kSaveCalibrationConfig, Dispatch<kSaveCalibrationConfig>},
    {kEnterTuningMode, kEnterTuningMode, Dispatch<kEnterTuningMode>},
    {kExitTuningMode, kExitTuningMode, Dispatch<kExitTuningMode>},
};

const diagpkt_user_table_type kTable = {0, DIAGPKT_NO_SUBSYS_ID, kSubsystemId, kCommandCount, 0, kEntries};

// Request fields are little-endian and may be unaligned, so they are put together byte by byte: 34
// 12 gives 0x1234.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t* p) {
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more shifted by
  // 24 would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Tintorad::Tintorad(Platform& platform, Paths paths) : platform_(platform), paths_(std::move(paths)) {}

Tintorad::~Tintorad() {
  // Cleared only when it still points here, so destroying an old instance does not cut off a newer
  // one that has started since.
  if (gService == this) gService = nullptr;
  FreeRegisterList();
}

const diagpkt_user_table_type& Tintorad::Table() { return kTable; }

// The device descriptors are close-on-exec: the shells started for key
// events have no use for them.
int Tintorad::OpenFirst(const std::string& first, const std::string& second) {
  // Any failure on the first path leads to the second, and the result is negative only when both
  // fail.
  const int fd = platform_.Open(first.c_str(), O_RDWR | O_CLOEXEC, 0);
  return fd >= 0 ? fd : platform_.Open(second.c_str(), O_RDWR | O_CLOEXEC, 0);
}

// O_RDWR is 2 and O_DSYNC is 0x1000 here. Start adds O_CLOEXEC on top, which this check leaves
// out.
static_assert((O_RDWR | O_DSYNC) == 0x1002, "the ION device opens read-write with synchronous writes");

bool Tintorad::Start() {
  // Stop leaves this set, so it has to be reset before the instance can serve again.
  stopping_ = false;
  LogD("Calling LSM init \n");
  if (!platform_.DiagInit()) {
    LogE("Diag_LSM_Init() failed.");
    return false;
  }
  fbFd_ = platform_.Open(paths_.framebuffer.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fbFd_ < 0) {
    LogE("Open device file failed");
    return false;
  }
  ionFd_ = platform_.Open(paths_.ion.c_str(), O_RDWR | O_DSYNC | O_CLOEXEC, 0);
  if (ionFd_ < 0) {
    LogE("ERROR: Can't open ion \n");
    CloseDevices();
    return false;
  }
  backlightFd_ = OpenFirst(paths_.backlight, paths_.backlightFallback);
  if (backlightFd_ < 0) {
    LogE("Cannot open backlight");
    CloseDevices();
    return false;
  }
  maxBrightnessFd_ = OpenFirst(paths_.maxBrightness, paths_.maxBrightnessFallback);
  if (maxBrightnessFd_ < 0) {
    LogE("Cannot open backlight");
    CloseDevices();
    return false;
  }
  ppsSocket_ = platform_.ConnectLocal(paths_.pps.c_str());
  if (ppsSocket_ < 0) {
    LogE("Connecting to socket failed ");
    CloseDevices();
    return false;
  }
  LogD("Diag_LSM_Init succeeded. \n");
  // Set before the table is registered, because a request that came in between would find no
  // instance in Dispatch and get no response.
  gService = this;
  platform_.DiagRegister(&kTable);
  diagAttached_ = true;
  LoadRegister();
  return true;
}

void Tintorad::CloseDevices() {
  // Setting each descriptor to -1 makes a repeated call harmless and lets this run after a partial
  // Start, when some were never opened.
  for (int* fd : {&fbFd_, &backlightFd_, &maxBrightnessFd_, &ionFd_, &ppsSocket_}) {
    if (*fd >= 0) platform_.Close(*fd);
    *fd = -1;
  }
}

void Tintorad::Stop() {
  // A handler waiting on the post-processing daemon gives up at once, and the
  // channel is detached (its handlers finished) before the descriptors they
  // use are closed.
  stopping_ = true;
  // The flag keeps a second Stop from detaching the channel twice.
  if (diagAttached_) platform_.DiagDeInit();
  diagAttached_ = false;
  CloseDevices();
}

int Tintorad::Run() {
  if (!Start()) return -1;
  platform_.PrepareSignals();
  platform_.WaitForTerminate();
  LogD("SIGTERM received, stopping Tintora");
  Stop();
  return 0;
}

void* Tintorad::Handle(uint16_t code, void* request, uint16_t length) {
  // Indexed by command code, so the order must follow the code values. The null slot must never
  // reach the %s below; kUpdateRegister logs its own line with the packet length.
  static const char* const kEntryMessages[kCommandCount] = {
      "Inside Enter_DCM_Mode",          "Inside Exit_DCM",          nullptr,
      "Inside Backlight Level",         "Inside ScreenRefresh\n",   "Inside Save_Calibration_Config\n",
      "Inside Enter_Tuning_Mode",       "Inside Exit_Tuning_Mode"};
  if (code >= kCommandCount) return nullptr;
  if (code == kUpdateRegister) {
    LogD("Inside Update_Register, Packet len: %d", static_cast<int>(length));
  } else {
    LogD("%s", kEntryMessages[code]);
  }
  const auto* req = static_cast<const uint8_t*>(request);
  // With a null request the length becomes 0, so nothing below reads or copies from it.
  if (!req) length = 0;

  // Only a request that holds every field it names runs its operation.
  bool valid = length >= kRegisterDataOffset;
  // A request too short for the fixed fields reads as mode 0 and register length 0. It still gets
  // its bytes echoed back, with status 0.
  const uint8_t mode = valid ? req[kOpModeOffset] : 0;
  const uint16_t regLength = valid ? Get16(req + kRegisterLengthOffset) : 0;
  // The subtraction cannot go below zero, because valid already means length is at least
  // kRegisterDataOffset.
  if (code == kUpdateRegister && valid && regLength > length - kRegisterDataOffset) valid = false;

  unsigned int responseLength = length;
  // A register write is answered without its data: with a regLength of 24, the response is 24
  // bytes shorter than the request. A read keeps the full length, since the values go back in that
  // space.
  if (valid && code == kUpdateRegister && mode != 0) responseLength = length - regLength;
  auto* response = static_cast<uint8_t*>(platform_.DiagAlloc(kSubsystemId, code, responseLength));
  if (!response) {
    const bool modeCommand = code == kEnterDcm || code == kExitDcm || code == kEnterTuningMode ||
                             code == kExitTuningMode;
    LogE(modeCommand ? "diagpkt_subsys_alloc failed" : "diagpkt_subsys_alloc failed\n");
    return nullptr;
  }
  if (responseLength > 0) memcpy(response, req, responseLength);

  int result = 0;
  if (valid) {
    const uint32_t value = Get32(req + kValueOffset);
    switch (code) {
      case kEnterDcm:
        result = EnterDcm();
        break;
      case kExitDcm:
        result = ExitDcm();
        break;
      case kUpdateRegister: {
        // Integer division: bytes at the end that do not fill a whole entry are not counted.
        const uint32_t count = regLength / kRegisterEntrySize;
        if (mode == 0) {
          LogE("Read register request for %lu registers", static_cast<unsigned long>(count));
          // The entries were copied into the response above, and this call works on that copy. It
          // has room for count entries because regLength was checked against length.
          result = ReadRegisters(response + kRegisterDataOffset, count);
        } else {
          LogE("Write register request for %lu registers", static_cast<unsigned long>(count));
          // Mode 2 also saves the registers, so the room in the list is checked before anything
          // reaches the driver. A refused batch is neither written nor saved and reports 0. The
          // subtraction relies on pendingBytes_ staying within the maximum.
          if (mode == 2 && regLength > kMaxPendingRegisterBytes - pendingBytes_) {
            LogE("Register list full: %u bytes waiting to be saved, %u more refused",
                 static_cast<unsigned>(pendingBytes_), static_cast<unsigned>(regLength));
            break;
          }
          // The driver reads the entries; hand it the request's own bytes.
          auto* data = static_cast<uint8_t*>(request) + kRegisterDataOffset;
          result = WriteRegisters(data, count);
          // Zero means the write failed; it is tried once more with the same data.
          if (!result) result = WriteRegisters(data, count);
          if (mode == 2) SaveRegisters(data, regLength);
        }
        break;
      }
      case kBacklightLevel:
        LogD("BackLight Value :%lu, for opmode %d", static_cast<unsigned long>(value), mode);
        if (mode == 0) {
          int32_t level = 0;
          result = ReadBacklight(&level);
          // Nonzero means success. After a failed read the response keeps the value bytes copied
          // from the request.
          if (result) Put32(response + kValueOffset, static_cast<uint32_t>(level));
        } else {
          result = WriteBacklight(value);
        }
        break;
      case kScreenRefresh:
        LogD("ScreenRefresh Value :%lu, for opmode %d", static_cast<unsigned long>(value), mode);
        result = ScreenRefresh();
        break;
      case kSaveCalibrationConfig:
        result = SaveConfiguration();
        break;
      case kEnterTuningMode:
        result = EnterTuning();
        break;
      case kExitTuningMode:
        result = ExitTuning();
        break;
      default:
        break;
    }
  }
  // Written after the operation, over the echoed byte. Only the low eight bits fit, so 1 is sent
  // as 01 and -1 as FF. A response too short to hold the status byte goes out without one.
  if (responseLength > kStatusOffset) response[kStatusOffset] = static_cast<uint8_t>(result & 0xFF);

  switch (code) {
    case kEnterDcm:
      LogD("Enter DCM response : %d", result);
      break;
    case kExitDcm:
      LogD("Exit DCM status: %d", result);
      break;
    case kEnterTuningMode:
      LogD("Enter Tuning response : %d", result);
      break;
    case kExitTuningMode:
      LogD("Exit Tuning status: %d", result);
      break;
    default:
      break;
  }
  return response;
}

}  // namespace tintorad

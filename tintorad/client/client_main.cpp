// tintora-client: sends one command to the display calibration service over
// the DIAG channel socket and prints the response.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "diag_client.h"

namespace {

void Usage() {
  fprintf(stderr,
          "usage: tintora-client SOCKET COMMAND [ARGS]\n"
          "  SOCKET: path of the DIAG channel socket, or @name (abstract)\n"
          "commands:\n"
          "  enter-dcm | exit-dcm | enter-tuning | exit-tuning | refresh | save\n"
          "  backlight-get | backlight-set PERCENT\n"
          "  read-regs OFFSET...             registers to read (hex offsets)\n"
          "  write-regs [--save] OFFSET=VALUE...   registers to write (hex)\n"
          "  raw HEXBYTES                    any packet, e.g. 4b620400...\n");
}

// The whole text must be a number: an empty string or leftover characters fail. Base 16 takes an
// optional 0x, so "1f" and "0x1f" both give 31. The upper limit matters where unsigned long has 64
// bits.
bool ParseHex(const char* text, uint32_t* out) {
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 16);
  if (!*text || *end || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Two digits make a byte, so "4b62" gives 75 and 98 and an odd length is refused. After a failure,
// out may already hold the bytes before the bad pair.
bool ParseBytes(const char* text, std::vector<uint8_t>* out) {
  const size_t n = strlen(text);
  if (n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    uint32_t v;
    if (!ParseHex(pair, &v)) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tintorad::client;
  if (argc < 3) {
    Usage();
    return 2;
  }
  const std::string command = argv[2];
  // Stays empty for an unknown command or a wrong argument count; the check before connecting
  // turns that into the usage text.
  std::vector<uint8_t> request;
  static const struct {
    const char* name;
    uint16_t code;
  } kSimple[] = {{"enter-dcm", 0}, {"exit-dcm", 1}, {"refresh", 4},
                 {"save", 5},      {"enter-tuning", 6}, {"exit-tuning", 7}};
  for (const auto& s : kSimple) {
    if (command == s.name) request = BuildRequest(s.code);
  }
  if (command == "backlight-get") {
    // Code 3 carries the backlight: mode 0 reads the level, mode 1 sets it.
    request = BuildRequest(3, 0);
  } else if (command == "backlight-set" && argc == 4) {
    request = BuildRequest(3, 1, static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)));
  } else if (command == "read-regs" && argc >= 4) {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (int i = 3; i < argc; ++i) {
      uint32_t offset;
      if (!ParseHex(argv[i], &offset)) {
        Usage();
        return 2;
      }
      // A read uses the same 8-byte entries as a write, with the value left at zero.
      entries.emplace_back(offset, 0);
    }
    request = BuildRequest(2, 0, 0, RegisterEntries(entries));
  } else if (command == "write-regs" && argc >= 4) {
    int i = 3;
    uint8_t mode = 1;
    // The flag counts only in front of the entries. Further on it would fail for lack of an equals
    // sign.
    if (strcmp(argv[i], "--save") == 0) {
      mode = 2;
      ++i;
    }
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (; i < argc; ++i) {
      const char* eq = strchr(argv[i], '=');
      uint32_t offset, value;
      // "1c=ff" splits into offset 0x1c and value 0xff. The temporary string lives until the whole
      // condition has been evaluated, so its c_str stays valid during the parse.
      if (!eq || !ParseHex(std::string(argv[i], static_cast<size_t>(eq - argv[i])).c_str(), &offset) || !ParseHex(eq + 1, &value)) {
        Usage();
        return 2;
      }
      entries.emplace_back(offset, value);
    }
    request = BuildRequest(2, mode, 0, RegisterEntries(entries));
  } else if (command == "raw" && argc == 4) {
    // The bytes replace the built header entirely, but Transact still frames them.
    if (!ParseBytes(argv[3], &request) || request.empty()) {
      Usage();
      return 2;
    }
  }
  if (request.empty()) {
    Usage();
    return 2;
  }

  Connection connection;
  if (!connection.Connect(argv[1])) {
    fprintf(stderr, "cannot connect to %s\n", argv[1]);
    return 1;
  }
  const auto response = connection.Transact(request);
  if (!response) {
    fprintf(stderr, "no response\n");
    return 1;
  }
  printf("response (%zu bytes):", response->size());
  for (uint8_t b : *response) printf(" %02x", b);
  printf("\n");
  if (response->size() > 5 && (*response)[0] == 75) {
    printf("status: %u\n", (*response)[5]);
    // Low byte first: 04 00 in bytes 2 and 3 is code 4.
    const uint16_t code = static_cast<uint16_t>((*response)[2] | ((*response)[3] << 8));
    if (code == 3 && request[4] == 0) printf("backlight level: %u\n", Get32(*response, 8));
    if (code == 2 && request[4] == 0) {
      // Entries start after the 16-byte header. A response of 32 bytes prints two registers; an
      // incomplete entry at the end is left out.
      for (size_t at = 16; at + 8 <= response->size(); at += 8) {
        printf("register %08x = %08x\n", Get32(*response, at), Get32(*response, at + 4));
      }
    }
  } else if (!response->empty() && (*response)[0] == 19) {
    printf("rejected: bad command\n");
  }
  // Exit status 0 needs a status byte of 1; any other answer gives 3. Connection trouble gives 1
  // and wrong usage 2.
  return response->size() > 5 && (*response)[5] == 1 ? 0 : 3;
}

#pragma once
// Stand-in for the modem DIAG library: a registered command table is served
// on a dispatch thread that reads framed request packets from a local stream
// socket and writes the handlers' responses back, framed the same way.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Command byte of a subsystem-dispatched request.
#define DIAG_SUBSYS_CMD_F 75
// Registration command code for subsystem tables.
#define DIAGPKT_NO_SUBSYS_ID 0x00FF
// Response command byte for a packet no table claims.
#define DIAG_BAD_CMD_F 19

typedef void* (*diagpkt_handler_type)(void* req_pkt, uint16_t pkt_len);

typedef struct {
  uint16_t cmd_code_lo;
  uint16_t cmd_code_hi;
  diagpkt_handler_type func_ptr;
} diagpkt_user_table_entry_type;

typedef struct {
  uint16_t delay_flag;
  uint16_t cmd_code;
  uint16_t subsysid;
  uint16_t count;
  uint32_t reserved;
  const diagpkt_user_table_entry_type* user_table;
} diagpkt_user_table_type;

// Attaches to the channel (starts the dispatch thread); 0 on failure.
int Diag_LSM_Init(uint8_t* env);
// Detaches: stops the dispatch thread, forgets the tables; 0 when not attached.
int Diag_LSM_DeInit(void);
// Registers a command table; the table must outlive the registration.
void diagpkt_tbl_reg(const diagpkt_user_table_type* table);
// A response buffer of `length` bytes whose subsystem header (as much as
// fits) is filled; null when it cannot be allocated.
void* diagpkt_subsys_alloc(uint16_t subsys_id, uint16_t subsys_cmd_code, unsigned int length);

// Stand-in extras.
// Path of the filesystem socket the next Diag_LSM_Init listens on; null
// attaches without a transport (packets then arrive only through
// diag_dispatch_packet). Default: the abstract socket "diag".
void diag_set_endpoint(const char* path);
// Fails the next N calls of diagpkt_subsys_alloc (tests).
void diag_fail_next_allocs(int count);
// Length of a buffer from diagpkt_subsys_alloc.
size_t diag_response_length(const void* response);
// Releases a buffer from diagpkt_subsys_alloc that was not handed back.
void diag_free_response(void* response);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <vector>
namespace diag {
// Runs one request packet through the registered tables as the dispatch
// thread does. Returns false when the handler sent nothing; a packet no table
// claims is answered with DIAG_BAD_CMD_F followed by the request.
bool DispatchPacket(const uint8_t* request, size_t length, std::vector<uint8_t>* response);
}  // namespace diag
#endif

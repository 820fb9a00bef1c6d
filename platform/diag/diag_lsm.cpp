/*
 * Serves registered command handlers over a local stream socket from one dispatch thread.
 * Diag_LSM_Init opens the socket and a wake pipe and starts the thread; DispatchLoop accepts one
 * peer at a time, and Serve decodes its frames, passes each packet to DispatchPacket and sends
 * back the framed response. The entries and the attachment state are shared under gLock, which is
 * released before a handler runs or the thread is joined. Diag_LSM_DeInit wakes the thread with a
 * byte on the pipe, joins it, and only then closes the descriptors.
 */
#include "diag/diag_lsm.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "diag/diag_frame.h"

namespace {

// Codes from lo to hi, both included, go to handler. subsys is compared with a single request
// byte, so a value above 255 never matches.
struct Entry {
  uint16_t subsys;
  uint16_t lo;
  uint16_t hi;
  diagpkt_handler_type handler;
};

// Prefix of every response buffer; keeps the payload maximally aligned.
struct alignas(std::max_align_t) AllocHeader {
  size_t length;
};

// Guards the state below; the dispatch thread works on copies of the descriptors, passed to it at
// its start.
std::mutex gLock;
std::vector<Entry> gEntries;
std::string gEndpoint = "@diag";
bool gAttached = false;
int gFailAllocs = 0;
int gListenFd = -1;
int gWakePipe[2] = {-1, -1};
std::thread gThread;

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

int Listen(const std::string& endpoint) {
  sockaddr_un addr;
  socklen_t len;
  if (!diag::EndpointAddress(endpoint, &addr, &len)) return -1;
  // A socket file left by an earlier run would make bind fail.
  if (endpoint[0] != '@') unlink(endpoint.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL turns a peer that hung up into an EPIPE error instead of a SIGPIPE, which by
    // default ends the process.
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Serves one connected peer until it hangs up or the channel detaches.
// Returns false when asked to stop.
bool Serve(int client, int wake) {
  // Each peer gets a new decoder, so half a frame from one does not spill into the next.
  diag::FrameDecoder decoder;
  uint8_t chunk[1024];
  std::vector<uint8_t> response;
  std::vector<uint8_t> frame;
  for (;;) {
    pollfd fds[2] = {{client, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;
    const ssize_t n = read(client, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    // End of input or a read error ends this peer only; true lets DispatchLoop accept the next.
    if (n <= 0) return true;
    for (ssize_t i = 0; i < n; ++i) {
      if (!decoder.Feed(chunk[i])) continue;
      const std::vector<uint8_t> packet = decoder.packet();
      if (!diag::DispatchPacket(packet.data(), packet.size(), &response)) continue;
      // EncodeFrame appends, so the previous frame has to be removed first.
      frame.clear();
      diag::EncodeFrame(response.data(), response.size(), &frame);
      if (!WriteAll(client, frame.data(), frame.size())) return true;
    }
  }
}

void DispatchLoop(int listenFd, int wake) {
  // Signals belong to the process's own threads, never to the channel's.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const bool goOn = Serve(client, wake);
    close(client);
    if (!goOn) return;
  }
}

// A process may end without detaching, as the daemon does when its start
// fails after the channel came up: at exit the dispatch thread is stopped and
// joined here, so no running thread outlives the state it uses.
struct DetachAtExit {
  ~DetachAtExit() {
    bool onDispatchThread;
    {
      // Locked in an inner scope because Diag_LSM_DeInit takes gLock itself and the mutex is not
      // recursive.
      std::lock_guard<std::mutex> hold(gLock);
      onDispatchThread = gThread.joinable() && gThread.get_id() == std::this_thread::get_id();
      // exit() from inside a handler: the thread cannot join itself.
      if (onDispatchThread) gThread.detach();
    }
    if (!onDispatchThread) Diag_LSM_DeInit();
  }
};
// Defined after the state above, so it is destroyed before that state.
DetachAtExit gDetachAtExit;

}  // namespace

extern "C" int Diag_LSM_Init(uint8_t* /*env*/) {
  std::lock_guard<std::mutex> hold(gLock);
  if (gAttached) return 1;
  if (!gEndpoint.empty()) {
    gListenFd = Listen(gEndpoint);
    if (gListenFd < 0) return 0;
    if (pipe2(gWakePipe, O_CLOEXEC) != 0) {
      CloseFd(&gListenFd);
      return 0;
    }
    try {
      // std::thread reports a failed start by throwing; that becomes a return of 0, so the
      // exception does not leave through the C interface.
      gThread = std::thread(DispatchLoop, gListenFd, gWakePipe[0]);
    } catch (...) {
      CloseFd(&gListenFd);
      CloseFd(&gWakePipe[0]);
      CloseFd(&gWakePipe[1]);
      return 0;
    }
  }
  gAttached = true;
  return 1;
}

extern "C" int Diag_LSM_DeInit(void) {
  std::thread thread;
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (!gAttached) return 0;
    // Cleared before the lock is released for the join, so a second call meanwhile returns 0 and
    // does not tear down twice.
    gAttached = false;
    if (gWakePipe[1] >= 0) {
      const char stop = 1;
      (void)!write(gWakePipe[1], &stop, 1);
    }
    thread = std::move(gThread);
  }
  // The dispatch thread may be inside a handler; it takes gLock itself.
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> hold(gLock);
  if (gListenFd >= 0 && gEndpoint[0] != '@') unlink(gEndpoint.c_str());
  CloseFd(&gListenFd);
  CloseFd(&gWakePipe[0]);
  CloseFd(&gWakePipe[1]);
  gEntries.clear();
  return 1;
}

extern "C" void diagpkt_tbl_reg(const diagpkt_user_table_type* table) {
  if (!table || !table->user_table) return;
  std::lock_guard<std::mutex> hold(gLock);
  for (uint16_t i = 0; i < table->count; ++i) {
    const diagpkt_user_table_entry_type& e = table->user_table[i];
    // Entries are copied to the end of the list, so where ranges overlap the earlier registration
    // wins in DispatchPacket.
    gEntries.push_back({table->subsysid, e.cmd_code_lo, e.cmd_code_hi, e.func_ptr});
  }
}

extern "C" void* diagpkt_subsys_alloc(uint16_t subsys_id, uint16_t subsys_cmd_code, unsigned int length) {
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (gFailAllocs > 0) {
      --gFailAllocs;
      return nullptr;
    }
  }
  // The length sits in a header just before the returned pointer, which is why the buffer must be
  // released with diag_free_response and not with free.
  void* block = malloc(sizeof(AllocHeader) + length);
  if (!block) return nullptr;
  auto* header = static_cast<AllocHeader*>(block);
  header->length = length;
  auto* payload = reinterpret_cast<uint8_t*>(header + 1);
  // Subsystem 0x12 with code 0x0102 gives 4B 12 02 01, the low byte of the code first.
  const uint8_t head[4] = {DIAG_SUBSYS_CMD_F, static_cast<uint8_t>(subsys_id),
                           static_cast<uint8_t>(subsys_cmd_code & 0xFF),
                           static_cast<uint8_t>(subsys_cmd_code >> 8)};
  memset(payload, 0, length);
  memcpy(payload, head, length < 4 ? length : 4);
  return payload;
}

extern "C" void diag_set_endpoint(const char* path) {
  std::lock_guard<std::mutex> hold(gLock);
  gEndpoint = path ? path : "";
}

extern "C" void diag_fail_next_allocs(int count) {
  std::lock_guard<std::mutex> hold(gLock);
  gFailAllocs = count;
}

extern "C" size_t diag_response_length(const void* response) {
  return response ? (static_cast<const AllocHeader*>(response) - 1)->length : 0;
}

extern "C" void diag_free_response(void* response) {
  if (response) free(static_cast<AllocHeader*>(response) - 1);
}

namespace diag {

bool DispatchPacket(const uint8_t* request, size_t length, std::vector<uint8_t>* response) {
  diagpkt_handler_type handler = nullptr;
  // Four bytes hold the command, the subsystem and the code; the upper bound is the largest length
  // the handler's 16-bit parameter can carry.
  if (length >= 4 && length <= 0xFFFF && request[0] == DIAG_SUBSYS_CMD_F) {
    const uint16_t code = static_cast<uint16_t>(request[2] | (request[3] << 8));
    // Held only for the search: a handler that calls diagpkt_subsys_alloc takes gLock again and
    // would deadlock if it were still held then.
    std::lock_guard<std::mutex> hold(gLock);
    for (const Entry& e : gEntries) {
      if (e.subsys == request[1] && code >= e.lo && code <= e.hi) {
        handler = e.handler;
        break;
      }
    }
  }
  response->clear();
  if (!handler) {
    response->push_back(DIAG_BAD_CMD_F);
    response->insert(response->end(), request, request + length);
    return true;
  }
  // Handlers may write into their request; give them a copy of their own.
  std::vector<uint8_t> copy(request, request + length);
  void* reply = handler(copy.data(), static_cast<uint16_t>(length));
  if (!reply) return false;
  const auto* bytes = static_cast<const uint8_t*>(reply);
  // The reply must come from diagpkt_subsys_alloc, because its length is read from the header in
  // front of it. The handler gives up ownership, and the buffer is freed once copied.
  response->assign(bytes, bytes + diag_response_length(reply));
  diag_free_response(reply);
  return true;
}

}  // namespace diag

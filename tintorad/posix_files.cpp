/*
 * Passes the platform's file calls straight to the C library, so results and errno reach the
 * caller unchanged and retrying after EINTR is left to it. The signal functions work as a pair:
 * PrepareTerminationSignals must run first, because sigwait needs SIGTERM blocked. Threads created
 * afterwards inherit that mask.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tintorad/platform.h"
#include "tintorad/signals.h"

namespace tintorad {

int PosixFiles::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int PosixFiles::Close(int fd) { return ::close(fd); }
ssize_t PosixFiles::Read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t PosixFiles::Write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
off_t PosixFiles::Seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int PosixFiles::Poll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
int PosixFiles::Sync(int fd) { return ::fsync(fd); }
int PosixFiles::Rename(const char* from, const char* to) { return ::rename(from, to); }
int PosixFiles::Unlink(const char* path) { return ::unlink(path); }
void* PosixFiles::MapShared(size_t length, int fd) {
  return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}
int PosixFiles::Unmap(void* addr, size_t length) { return ::munmap(addr, length); }
long PosixFiles::PageSize() { return ::sysconf(_SC_PAGESIZE); }
void PosixFiles::TimeOfDay(timeval* tv) { ::gettimeofday(tv, nullptr); }

namespace {
void OnSigterm(int) {}
}  // namespace

void PrepareTerminationSignals() {
  // A blocked SIGTERM stays pending until sigwait takes it, instead of ending the process.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  struct sigaction action{};
  action.sa_handler = OnSigterm;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  // A write to a socket whose peer has gone then fails with EPIPE rather than killing the process.
  signal(SIGPIPE, SIG_IGN);
}

void WaitForSigterm() {
  sigset_t all;
  sigfillset(&all);
  for (;;) {
    int received = 0;
    // Other signals that sigwait takes are dropped and the wait goes on.
    if (sigwait(&all, &received) == 0 && received == SIGTERM) return;
  }
}

}  // namespace tintorad

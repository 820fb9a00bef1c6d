#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "common.h"

namespace ovrixtool {

namespace {

// Named temporary files that exist right now, for the signal handler: a
// named fallback file, or an unnamed one in the instant between its link and
// its rename. A slot is free (0), being filled (1) or holds a path (2).
struct TempSlot {
  std::atomic<int> state{0};
  char path[PATH_MAX + 1];
};
TempSlot g_slots[64];

int claimSlot(const std::string& path) {
  if (path.size() > PATH_MAX) return -1;
  for (int i = 0; i < 64; ++i) {
    int expected = 0;
    if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
      memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
      g_slots[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void releaseSlot(int& slot) {
  if (slot >= 0) g_slots[slot].state.store(0);
  slot = -1;
}

void removeTempsAndDie(int sig) {
  for (TempSlot& s : g_slots)
    if (s.state.load() == 2) unlink(s.path);
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A descriptor's own name, as /dev/stdout or /proc/self/fd/3 leads to: it
// is opened, never replaced.
bool descriptorPath(const std::string& p) {
  return p.rfind("/proc/", 0) == 0 || p.rfind("/dev/fd/", 0) == 0;
}

// The path a write to `path` reaches: symbolic links followed, a dangling
// one to the place its target would be; a descriptor's name is kept.
std::string followLinks(const std::string& path) {
  std::string p = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (descriptorPath(p) || lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char buf[PATH_MAX + 1];
    const ssize_t n = readlink(p.c_str(), buf, PATH_MAX);
    if (n <= 0) return p;
    const std::string link(buf, static_cast<size_t>(n));
    p = link.front() == '/' ? link : directoryOf(p) + "/" + link;
  }
  throw Failure("cannot write " + inQuotes(path) + ": " + errnoText(ELOOP));
}

// A name in `dir` that nothing has yet; the caller creates it exclusively.
std::string freshName(const std::string& dir, const std::string& base) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng{std::random_device{}()};
  char suffix[32];
  snprintf(suffix, sizeof suffix, "%06x%02x", static_cast<unsigned>(rng() & 0xFFFFFFu),
           counter.fetch_add(1) & 0xFFu);
  return dir + "/." + base + "." + suffix;
}

mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void installCleanupHandlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, removeTempsAndDie);
}

OutputFile::OutputFile(const std::string& path) : name_(path) {
  if (path.empty()) throw Failure("empty output path");
  if (path == "-") {
    name_ = "standard output";
    fd_ = STDOUT_FILENO;
    ownsFd_ = false;
    stream_ = true;
    return;
  }
  target_ = followLinks(path);
  struct stat st;
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw Failure("output " + inQuotes(path) + " is a directory");
  if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || descriptorPath(target_))) {
    // A reader is on the other side; a FIFO waits here until one opens it.
    fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    stream_ = true;
    return;
  }
  if (exists && !S_ISREG(st.st_mode))
    throw Failure("output " + inQuotes(path) + " is not a regular file, FIFO or character device");

  temporary_ = true;
  const std::string dir = directoryOf(target_);
  // An unnamed file gets its name through /proc when it is complete.
  fd_ = access("/proc/self/fd", F_OK) == 0 ? open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)
                                            : (errno = EOPNOTSUPP, -1);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, removed on failure.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      named_ = freshName(dir, fileNameOf(target_));
      fd_ = open(named_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) named_.clear();
    else slot_ = claimSlot(named_);
  }
  if (fd_ < 0) {
    const int err = errno;
    throw Failure("cannot write to directory " + inQuotes(dir) + ": " + errnoText(err));
  }
  // The new file keeps the permissions of the one it replaces.
  (void)fchmod(fd_, exists ? st.st_mode & 07777 : newFileMode());
}

OutputFile::~OutputFile() {
  if (fd_ >= 0 && ownsFd_) close(fd_);
  if (!committed_ && !named_.empty()) unlink(named_.c_str());
  releaseSlot(slot_);
}

void OutputFile::fail(int err) const {
  throw Failure("cannot write " + inQuotes(name_) + ": " + errnoText(err));
}

void OutputFile::write(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : ENOSPC);
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void OutputFile::commit() {
  if (committed_) return;
  if (!temporary_) {
    if (ownsFd_) {
      const int fd = fd_;
      fd_ = -1;
      if (close(fd) != 0) fail(errno);
    }
    committed_ = true;
    return;
  }
  if (fsync(fd_) != 0 && errno != EINVAL) fail(errno);
  std::string linked = named_;
  if (linked.empty()) {
    // Give the unnamed file a name beside the target, then rename it over.
    const std::string dir = directoryOf(target_);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    bool done = false;
    for (int attempt = 0; attempt < 100 && !done; ++attempt) {
      linked = freshName(dir, fileNameOf(target_));
      slot_ = claimSlot(linked);
      int rc = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW);
      if (rc != 0 && errno == ENOENT) rc = linkat(fd_, "", AT_FDCWD, linked.c_str(), AT_EMPTY_PATH);
      done = rc == 0;
      if (done) break;
      const int err = errno;
      releaseSlot(slot_);
      if (err != EEXIST) fail(err);
    }
    if (!done) fail(EEXIST);
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    const int err = errno;
    unlink(linked.c_str());
    fail(err);
  }
  if (rename(linked.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    unlink(linked.c_str());
    fail(err);
  }
  committed_ = true;
  releaseSlot(slot_);
  // Make the rename itself durable; the new content is complete either way.
  const int dirFd = open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)fsync(dirFd);
    close(dirFd);
  }
}

}  // namespace ovrixtool

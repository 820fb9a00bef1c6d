/*
 * Serves a Unix stream socket from one background thread, which polls a wake pipe, the listening
 * socket and the connected clients. The constructor starts the thread only once the socket and
 * pipe are ready, and the destructor stops it through the pipe. The setters change the behaviour
 * under lock_, and the thread reads those settings anew for each message, so a change takes effect
 * from the next one.
 */
#include "pps/fake_pps.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pps {

FakePpsDaemon::FakePpsDaemon(std::string path, std::string statusReply)
    : path_(std::move(path)), statusReply_(std::move(statusReply)) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Needs room for the terminator. Leaving early here or below keeps listenFd_ at -1, so ok() is
  // false and the destructor has nothing to undo.
  if (path_.size() + 1 > sizeof(addr.sun_path)) return;
  memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  // A socket file left at this path would make bind fail with EADDRINUSE.
  unlink(path_.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0) {
    close(fd);
    return;
  }
  listenFd_ = fd;
  thread_ = std::thread(&FakePpsDaemon::Run, this);
}

FakePpsDaemon::~FakePpsDaemon() {
  if (listenFd_ < 0) return;
  const char stop = 1;
  (void)!write(wake_[1], &stop, 1);
  // The thread must end before the descriptors it polls are closed.
  thread_.join();
  close(listenFd_);
  close(wake_[0]);
  close(wake_[1]);
  unlink(path_.c_str());
}

void FakePpsDaemon::SetStatusReply(const std::string& reply) {
  std::lock_guard<std::mutex> hold(lock_);
  statusReply_ = reply;
}

void FakePpsDaemon::HangUpNextMessage() {
  std::lock_guard<std::mutex> hold(lock_);
  hangUp_ = true;
}

void FakePpsDaemon::SetSilent(bool silent) {
  std::lock_guard<std::mutex> hold(lock_);
  silent_ = silent;
}

void FakePpsDaemon::SplitReplies(size_t at, std::chrono::milliseconds gap) {
  std::lock_guard<std::mutex> hold(lock_);
  splitAt_ = at;
  splitGap_ = gap;
}

std::vector<std::string> FakePpsDaemon::messages() const {
  std::lock_guard<std::mutex> hold(lock_);
  return messages_;
}

bool FakePpsDaemon::cablOn() const {
  std::lock_guard<std::mutex> hold(lock_);
  return cablOn_;
}

void FakePpsDaemon::Run() {
  sigset_t all;
  sigfillset(&all);
  // With signals blocked here, those sent to the process are left to other threads.
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::vector<int> clients;
  for (;;) {
    // Slots 0 and 1 are fixed, so clients start at 2; a client accepted in this round is polled
    // from the next.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents) {
      const int c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) clients.push_back(c);
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      bool drop = n <= 0;
      if (!drop) {
        std::string reply;
        bool silent = false;
        size_t splitAt = 0;
        std::chrono::milliseconds gap{0};
        {
          std::lock_guard<std::mutex> hold(lock_);
          const std::string message(buf, static_cast<size_t>(n));
          messages_.push_back(message);
          // Hanging up comes first, so a dropped "cabl:off" is recorded but leaves cablOn_ as it
          // was.
          if (hangUp_) {
            hangUp_ = false;
            drop = true;
          } else if (message == "cabl:status") {
            reply = statusReply_;
          } else if (message == "cabl:off") {
            cablOn_ = false;
            reply = "ok";
          } else if (message == "cabl:on") {
            cablOn_ = true;
            reply = "ok";
          } else {
            reply = "unknown";
          }
          silent = silent_;
          // With "running" and a split at 3, the pieces are "run" and "ning"; a split at 7 or more
          // sends the reply whole.
          splitAt = splitAt_ < reply.size() ? splitAt_ : 0;
          gap = splitGap_;
        }
        if (!drop && !silent && splitAt > 0) {
          drop = send(fds[i].fd, reply.data(), splitAt, MSG_NOSIGNAL) < 0;
          reply.erase(0, splitAt);
          // Sleeps without lock_, so the setters stay usable, but other clients wait.
          std::this_thread::sleep_for(gap);
        }
        if (!drop && !silent) drop = send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0;
      }
      if (drop) {
        close(fds[i].fd);
        for (auto it = clients.begin(); it != clients.end(); ++it) {
          if (*it == fds[i].fd) {
            clients.erase(it);
            break;
          }
        }
      }
    }
  }
  for (int c : clients) close(c);
}

}  // namespace pps

#pragma once
// Where the tool's output goes. A regular file, or a path where nothing is
// yet, is written to an unnamed temporary file in the same directory and put
// in place only by commit(), so a failure or a crash leaves the old file as
// it was and nothing else behind. A symbolic link is followed: its target is
// replaced and the link stays. A FIFO, a character device and standard
// output ("-") are written straight, as a stream.

#include <string>

namespace ovrixtool {

class OutputFile {
 public:
  // Throws Failure when the path cannot be written (a directory, a missing
  // directory, a kind of file that takes no stream).
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  // A stream cannot seek back: a pipe, a FIFO, a device or standard output.
  bool stream() const { return stream_; }
  // The path as the user gave it, for messages ("standard output" for "-").
  const std::string& name() const { return name_; }

  // Writes all bytes; throws Failure on a short write.
  void write(const void* data, size_t size);
  // Flushes and closes; a temporary file then replaces the target.
  void commit();

 private:
  [[noreturn]] void fail(int err) const;

  std::string name_;
  std::string target_;  // the path written, a symbolic link followed
  std::string named_;   // a named temporary file where the unnamed kind is refused
  int fd_ = -1;
  bool stream_ = false;
  bool ownsFd_ = true;
  bool temporary_ = false;
  bool committed_ = false;
  int slot_ = -1;
};

// Removes the named temporary files of live outputs on SIGINT, SIGTERM and SIGHUP.
void installCleanupHandlers();

}  // namespace ovrixtool

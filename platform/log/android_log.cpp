/*
 * Formats each message in full, then hands it under one lock either to the installed sink or to
 * standard error.
 */
#include "android/log.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>
#include <string>

namespace {

std::mutex gLock;
android_log_sink gSink = nullptr;
void* gContext = nullptr;

char priorityLetter(int prio) {
  static const char kLetters[] = "??VDIWEFS";
  return prio >= 0 && prio <= ANDROID_LOG_SILENT ? kLetters[prio] : '?';
}

}  // namespace

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The argument list is walked twice, once to measure and once to write, and a list cannot be
  // reused after vsnprintf has consumed it.
  va_list copy;
  va_copy(copy, ap);
  const int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(message.data(), message.size() + 1, fmt, ap);
  va_end(ap);
  // A trailing newline belongs to the line, not the message.
  while (!message.empty() && message.back() == '\n') message.pop_back();

  std::lock_guard<std::mutex> hold(gLock);
  if (gSink) {
    // Runs with gLock held, so a sink that logs or changes the sink would deadlock.
    gSink(prio, tag ? tag : "", message.c_str(), gContext);
  } else {
    fprintf(stderr, "%c/%s: %s\n", priorityLetter(prio), tag ? tag : "", message.c_str());
  }
  return n;
}

extern "C" void android_log_set_sink(android_log_sink sink, void* context) {
  std::lock_guard<std::mutex> hold(gLock);
  gSink = sink;
  gContext = context;
}

#pragma once
// Stand-in for the Android log: each message becomes one logcat-style line
// ("D/Tag: message") on standard error, or goes to a sink a test installs.

#ifdef __cplusplus
extern "C" {
#endif

enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT,
};

int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Receives every formatted message instead of standard error; null restores
// standard error.
typedef void (*android_log_sink)(int prio, const char* tag, const char* message, void* context);
void android_log_set_sink(android_log_sink sink, void* context);

#ifdef __cplusplus
}
#endif

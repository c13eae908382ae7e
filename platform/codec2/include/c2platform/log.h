// Platform log and assertions of the stand-in Codec2 layer.
//
// __android_log_print formats one line and hands it to the process-wide log sink. Lines at or
// above the stderr priority (default: warning) are written to stderr as "<P>/<tag>: <text>".
// The sink lives in the shared library vek_platform_c2, so the plug-in, the vendor store and
// the tests all write to one sink. A line is cut at 1023 bytes. Thread-safe.
#pragma once

#include <string>
#include <vector>

// Log priorities, verbose (2) to fatal (7).
enum c2_log_priority_t : int {
  C2_LOG_VERBOSE = 2,
  C2_LOG_DEBUG = 3,
  C2_LOG_INFO = 4,
  C2_LOG_WARN = 5,
  C2_LOG_ERROR = 6,
  C2_LOG_FATAL = 7,
};

extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

namespace android {

// Logs "Check failed: <text>" at fatal priority, then aborts. Never returns.
[[noreturn]] void checkFailed(const char* conditionText);

}  // namespace android

// Aborts the process with "Check failed: <condition text>" when the condition is false.
#define CHECK(condition)                        \
  do {                                          \
    if (!(condition)) {                         \
      ::android::checkFailed(#condition);       \
    }                                           \
  } while (0)

// Test hooks of the stand-in layer; a device has no equivalent.
namespace android::standin {

struct LogLine {
  int priority;
  std::string tag;
  std::string text;
};

// Starts (true) or stops (false) copying every log line into the capture list. Starting clears
// the list.
void captureLog(bool on);

// The lines captured so far, in logging order.
std::vector<LogLine> capturedLog();

// Lines whose priority is at least this are also written to stderr (default C2_LOG_WARN).
void setStderrLogPriority(int lowestPriority);

}  // namespace android::standin

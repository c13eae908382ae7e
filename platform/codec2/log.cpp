// Process-wide log sink of the stand-in layer.
#include "c2platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

struct LogSink {
  std::mutex mutex;
  bool capturing = false;
  std::vector<android::standin::LogLine> lines;
  int stderrPriority = C2_LOG_WARN;
};

LogSink& sink() {
  // Never destroyed, so that threads still logging during process exit find it.
  static LogSink* s = new LogSink;
  return *s;
}

char priorityLetter(int priority) {
  // The priority is the index: 2 gives 'V', 5 gives 'W', 7 gives 'F'. Slots 0 and 1 and values
  // outside the table give '?'.
  static const char kLetters[] = "??VDIWEF";
  return (priority >= 0 && priority <= C2_LOG_FATAL) ? kLetters[priority] : '?';
}

}  // namespace

extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = format ? std::vsnprintf(text, sizeof(text), format, args) : 0;
  va_end(args);
  // A failed or missing format leaves no dependable text in the buffer, so it is emptied and the
  // line is still logged under its tag.
  if (n < 0 || !format) text[0] = '\0';
  const char* safeTag = tag ? tag : "";
  LogSink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.capturing) s.lines.push_back({priority, safeTag, text});
  if (priority >= s.stderrPriority) std::fprintf(stderr, "%c/%s: %s\n", priorityLetter(priority), safeTag, text);
  // vsnprintf counts the whole text, so a 2000-byte line is stored as 1023 bytes but answers 2000.
  return n < 0 ? 0 : n;
}

namespace android {

void checkFailed(const char* conditionText) {
  // The condition goes in as an argument, so a percent sign in it, as in n % 2 == 0, is not read
  // as a format.
  __android_log_print(C2_LOG_FATAL, "", "Check failed: %s", conditionText);
  std::abort();
}

namespace standin {

void captureLog(bool on) {
  LogSink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.capturing = on;
  // Stopping keeps the lines, so capturedLog can still read them afterwards.
  if (on) s.lines.clear();
}

std::vector<LogLine> capturedLog() {
  LogSink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.lines;
}

void setStderrLogPriority(int lowestPriority) {
  LogSink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.stderrPriority = lowestPriority;
}

}  // namespace standin
}  // namespace android

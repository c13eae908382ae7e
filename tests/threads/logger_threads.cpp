// Three threads log at once through one library's registry, as two encoders and a decoder driven
// from their own threads do, once with a logger registered and once with none. Built with the
// logging module alone under ThreadSanitizer: formatting a message must not touch memory that
// another thread formats into, and each message must arrive as its own thread wrote it.
//
// logger_threads; exits 0 when every message arrived whole (ThreadSanitizer exits 66 on a race).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "logger_registry.h"

namespace {

constexpr int kThreads = 3;
constexpr int kMessages = 400;

struct CheckingLogger : vekaudiocodec::Logger {
  std::atomic<int> whole{0};
  std::atomic<int> broken{0};
  void log(vekaudiocodec::LoggerLevel, const char* text) override {
    int thread = -1, message = -1, again = -1;
    char tail[8] = {};
    // "thread T: message M of thread T, end": the same thread number twice, and the end mark.
    if (std::sscanf(text, "thread %d: message %d of thread %d, %7s", &thread, &message, &again, tail) == 4 &&
        thread == again && std::strcmp(tail, "end") == 0)
      ++whole;
    else
      ++broken;
  }
};

void LogFromThreads() {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int m = 0; m < kMessages; ++m) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "thread %d", t);
        VEKLOGTAG_INFO(tag, "message %d of thread %d, %s", m, t, "end");
      }
    });
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

int main() {
  LogFromThreads();  // no logger: every message is still formatted
  CheckingLogger logger;
  if (!vekaudiocodec::register_logger(logger, vekaudiocodec::kLoggerLevelInfo)) return 1;
  LogFromThreads();
  vekaudiocodec::unregister_logger(logger);
  std::printf("logger_threads: %d whole, %d broken\n", logger.whole.load(), logger.broken.load());
  return logger.whole == kThreads * kMessages && logger.broken == 0 ? 0 : 1;
}

// Logger registry. One instance per library: this file's static storage.
#include "logger_registry.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vekaudiocodec {

namespace {

// The number of LogMute objects alive on each thread, as the value of a thread-specific key.
// Not a thread_local: the thread_local block of a library loaded with dlopen is allocated on each
// thread's first touch, and every message reads the count, so a message on a new audio thread
// would allocate. Reading a key's value never allocates; setting it (under a mute only) may.
class MuteCount {
 public:
  MuteCount() noexcept : usable_(pthread_key_create(&key_, nullptr) == 0) {}
  ~MuteCount() {
    if (usable_) pthread_key_delete(key_);
    usable_ = false;
  }
  MuteCount(const MuteCount&) = delete;
  MuteCount& operator=(const MuteCount&) = delete;

  // 0 also before construction (static storage is zeroed) and when no key could be made.
  uintptr_t get() const noexcept {
    return usable_ ? reinterpret_cast<uintptr_t>(pthread_getspecific(key_)) : 0;
  }
  void set(uintptr_t count) noexcept {
    if (usable_) pthread_setspecific(key_, reinterpret_cast<void*>(count));
  }

 private:
  pthread_key_t key_;
  bool usable_;
};

MuteCount gMutes;

}  // namespace

LogMute::LogMute() noexcept { gMutes.set(gMutes.get() + 1); }
LogMute::~LogMute() {
  const uintptr_t count = gMutes.get();
  if (count > 0) gMutes.set(count - 1);
}

LoggerImpl& LoggerImpl::instance() noexcept {
  static LoggerImpl registry;
  return registry;
}

bool LoggerImpl::addLogger(Logger* logger, unsigned long mask) noexcept {
  if (logger == nullptr) {
    return false;
  }
  try {
    entries_.push_back(Entry{logger, mask});
  } catch (...) {
    return false;  // the list cannot grow: the logger is not registered
  }
  return true;
}

bool LoggerImpl::removeLogger(const Logger* logger) noexcept {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->logger == logger) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

void LoggerImpl::log(LoggerLevel level, const char* text) noexcept {
  const unsigned long bit = static_cast<unsigned long>(level);
  // By index, re-checked after every call, so that a logger that removes itself or another
  // entry while logging neither invalidates the walk nor makes a later entry miss the message.
  size_t i = 0;
  while (i < entries_.size()) {
    const Entry entry = entries_[i];
    if ((entry.mask & bit) != 0) {
      try {
        entry.logger->log(level, text);
      } catch (...) {
        // A host logger's exception never leaves the library.
      }
    }
    if (i < entries_.size() && entries_[i].logger == entry.logger && entries_[i].mask == entry.mask) {
      ++i;  // the entry is still in its place; otherwise the next one has moved into it
    }
  }
}

void LoggerImpl::vlogf(LoggerLevel level, const char* tag, const char* format, va_list args) noexcept {
  if (gMutes.get() != 0) return;
  // On the stack: each call formats into its own text, on whichever thread, and allocates nothing.
  char buffer[kBufferSize];
  size_t used = 0;
  buffer[0] = '\0';
  if (tag != nullptr) {
    // The tag is literal text in front of the message: "tag: message".
    int n = std::snprintf(buffer, kBufferSize, "%s: ", tag);
    used = n < 0 ? 0 : (static_cast<size_t>(n) < kBufferSize ? static_cast<size_t>(n) : kBufferSize - 1);
  }
  if (format != nullptr && used < kBufferSize - 1) {
    if (std::vsnprintf(buffer + used, kBufferSize - used, format, args) < 0) {
      buffer[used] = '\0';
    }
  }
  buffer[kBufferSize - 1] = '\0';
  log(level, buffer);
}

bool register_logger(const Logger& logger, unsigned long mask) noexcept {
  return LoggerImpl::instance().addLogger(const_cast<Logger*>(&logger), mask);
}

bool unregister_logger(const Logger& logger) noexcept { return LoggerImpl::instance().removeLogger(&logger); }

void logDebug(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  LoggerImpl::instance().vlogf(kLoggerLevelDebug, nullptr, format, args);
  va_end(args);
}

void logInfo(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  LoggerImpl::instance().vlogf(kLoggerLevelInfo, nullptr, format, args);
  va_end(args);
}

void logTagDebug(const char* tag, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  LoggerImpl::instance().vlogf(kLoggerLevelDebug, tag, format, args);
  va_end(args);
}

void logTagInfo(const char* tag, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  LoggerImpl::instance().vlogf(kLoggerLevelInfo, tag, format, args);
  va_end(args);
}

namespace {
// The registry exists from load on.
[[maybe_unused]] LoggerImpl& gLoadTimeRegistry = LoggerImpl::instance();
}  // namespace

}  // namespace vekaudiocodec

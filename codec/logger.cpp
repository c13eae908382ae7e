// Logger registry. One instance per library: this file's static storage.
#include "logger_registry.h"

#include <cstdio>
#include <cstring>

namespace vekaudiocodec {

namespace {
// One formatting buffer per thread and library: the text of a message lives here from formatting
// until every logger has had it. Zero-initialised, so it needs no constructor on a new thread.
thread_local char tBuffer[LoggerImpl::kBufferSize];
// The LogMute objects alive on this thread.
thread_local unsigned tMutes = 0;
}  // namespace

LogMute::LogMute() noexcept { ++tMutes; }
LogMute::~LogMute() { --tMutes; }

const char* LoggerImpl::buffer() const noexcept { return tBuffer; }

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

void LoggerImpl::log(LoggerLevel level) noexcept {
  const unsigned long bit = static_cast<unsigned long>(level);
  // By index, re-checked after every call, so that a logger that removes itself or another
  // entry while logging neither invalidates the walk nor makes a later entry miss the message.
  size_t i = 0;
  while (i < entries_.size()) {
    const Entry entry = entries_[i];
    if ((entry.mask & bit) != 0) {
      try {
        entry.logger->log(level, tBuffer);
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
  if (tMutes != 0) return;
  char* const buffer = tBuffer;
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
  log(level);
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

// The logger registry of one library, and the logging macros (internal: not installed).
//
// Each deliverable library has its own registry (the static storage of logger.cpp, linked into
// each library and hidden in it); hosts reach it through that library's registerLogger and
// removeLogger. Log with the macros, unqualified:
//
//   VEKLOG_INFO("opened %d tracks", n);
//   VEKLOGTAG_INFO("Capture manager", "device %s loaded", name);
//
// A tagged message arrives as "tag: message" (at most 1023 characters). The tag is literal text,
// never a format. Nothing here throws.
#ifndef VEKAUDIOCODEC_LOGGER_REGISTRY_H_
#define VEKAUDIOCODEC_LOGGER_REGISTRY_H_

#include <cstdarg>
#include <cstddef>
#include <vector>

#include "vekaudiocodec/codec_types.h"
#include "vekaudiocodec/logger.h"

namespace vekaudiocodec {

// The registry: the list of (logger, mask) entries in registration order. Each message is
// formatted on the stack of the call that issues it, so that encoders and decoders driven from
// different threads log without touching each other's text, and a message allocates nothing on
// any thread. The list is unlocked: the host serialises registration and removal with every
// other library call.
class LoggerImpl {
 public:
  static constexpr size_t kBufferSize = 1024;  // at most 1023 characters plus the NUL

  LoggerImpl() noexcept = default;
  LoggerImpl(const LoggerImpl&) = delete;
  LoggerImpl& operator=(const LoggerImpl&) = delete;

  // The registry of this library.
  static LoggerImpl& instance() noexcept;

  // Appends (logger, mask); no duplicate check. False only when the list cannot grow (no memory)
  // or the logger is null.
  bool addLogger(Logger* logger, unsigned long mask) noexcept;
  // Removes the first entry of this logger; true when one was removed.
  bool removeLogger(const Logger* logger) noexcept;
  // Hands text to every entry whose mask ANDed with level is non-zero, in list order.
  void log(LoggerLevel level, const char* text) noexcept;

  // Formats the message ("tag: message"; a null tag gives the untagged text, a null format an
  // empty message) into a buffer of kBufferSize bytes on the stack, then log(level, text).
  // Nothing while a LogMute lives on the thread.
  void vlogf(LoggerLevel level, const char* tag, const char* format, va_list args) noexcept;

  size_t loggerCount() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    Logger* logger;
    unsigned long mask;
  };

  std::vector<Entry> entries_;
};

// The library's registry. register_logger is always true except when memory runs out.
bool register_logger(const Logger& logger, unsigned long mask) noexcept;
bool unregister_logger(const Logger& logger) noexcept;

// The functions behind the macros.
void logDebug(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
void logInfo(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
void logTagDebug(const char* tag, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
void logTagInfo(const char* tag, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

// While one lives, the messages issued on its thread reach no logger (and are not formatted).
// Mutes nest.
class LogMute {
 public:
  LogMute() noexcept;
  ~LogMute();
  LogMute(const LogMute&) = delete;
  LogMute& operator=(const LogMute&) = delete;
};

// Runs a set-up step that is tried again frame after frame until it succeeds (a spatial track
// that starts with its first metadata), so that a step failing for the same cause every frame
// says why once: a failure with the code of the step's last failure is not logged again, and a
// new code is logged once (the step runs a second time, unmuted). lastFailure holds the last
// result; 0 at the start.
template <class Step>
AudioCodecError reportNewFailures(AudioCodecError& lastFailure, Step&& step) {
  AudioCodecError error = kCodecSuccess;
  if (lastFailure == kCodecSuccess) {
    error = step();
  } else {
    {
      LogMute mute;
      error = step();
    }
    if (error != kCodecSuccess && error != lastFailure) error = step();
  }
  lastFailure = error;
  return error;
}

}  // namespace vekaudiocodec

// VEKLOG_DEBUG(format, ...) and VEKLOG_INFO(format, ...); VEKLOGTAG_DEBUG(tag, format, ...) and
// VEKLOGTAG_INFO(tag, format, ...). Level 1 (debug) or 2 (info).
#define VEKLOG_DEBUG(...) ::vekaudiocodec::logDebug(__VA_ARGS__)
#define VEKLOG_INFO(...) ::vekaudiocodec::logInfo(__VA_ARGS__)
#define VEKLOGTAG_DEBUG(...) ::vekaudiocodec::logTagDebug(__VA_ARGS__)
#define VEKLOGTAG_INFO(...) ::vekaudiocodec::logTagInfo(__VA_ARGS__)

#endif  // VEKAUDIOCODEC_LOGGER_REGISTRY_H_

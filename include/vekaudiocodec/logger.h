// Host loggers.
//
// The host implements Logger and registers it with each library whose messages it wants:
//
//   vekaudioencoder::registerLogger(logger, mask);   // vekaudioencoder/vr_audio_encoder.h
//   vekaudiodecoder::registerLogger(logger, mask);   // vekaudiodecoder/multi_track_decoder.h
//
// Each library keeps a list of its own: a logger registered with one library receives that
// library's messages only, whichever order the two are linked in. mask holds LoggerLevel bits.
#ifndef VEKAUDIOCODEC_LOGGER_H_
#define VEKAUDIOCODEC_LOGGER_H_

#include <cstdint>

#include "vekaudiocodec/export.h"

namespace vekaudiocodec {

// Message level; the same values are the bits of a logger's level mask.
enum LoggerLevel : int32_t {
  kLoggerLevelDebug = 1,
  kLoggerLevelInfo = 2,
};

// Implemented by the host. The text is NUL-terminated, without a trailing newline, at most 1023
// characters; tagged messages read "tag: message". The host keeps the logger alive until it has
// been removed.
class VEK_API Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(LoggerLevel level, const char* text) = 0;
};

}  // namespace vekaudiocodec

#endif  // VEKAUDIOCODEC_LOGGER_H_

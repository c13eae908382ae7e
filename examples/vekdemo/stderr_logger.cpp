/*
 * Drops null and unwanted messages, then copies the rest to stderr character by character.
 */
#include "stderr_logger.h"

#include <cstdio>
#include <cstring>

namespace vekdemo {

void StderrLogger::log(vekaudiocodec::LoggerLevel level, const char* text) {
  if (text == nullptr) return;
  // The 13 characters compared end at "v", so v0 and v1 both match.
  if (!verbose_ && level == vekaudiocodec::kLoggerLevelInfo && std::strncmp(text, "Meta reader v", 13) == 0) return;
  for (const char* c = text; *c != '\0'; ++c) std::fputc(*c == '\n' || *c == '\r' ? ' ' : *c, stderr);
  std::fputc('\n', stderr);
}

}  // namespace vekdemo

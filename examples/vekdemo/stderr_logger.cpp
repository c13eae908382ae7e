#include "stderr_logger.h"

#include <cstdio>

namespace vekdemo {

void StderrLogger::log(vekaudiocodec::LoggerLevel, const char* text) {
  if (text == nullptr) return;
  for (const char* c = text; *c != '\0'; ++c) std::fputc(*c == '\n' || *c == '\r' ? ' ' : *c, stderr);
  std::fputc('\n', stderr);
}

}  // namespace vekdemo

// The example program's logger: every message the SDK logs, one line each on stderr. main()
// registers one instance for the whole run, with mask info (2), or debug and info (3) under -v.
#pragma once

#include "vekaudiocodec/logger.h"

namespace vekdemo {

class StderrLogger final : public vekaudiocodec::Logger {
 public:
  // Writes the text and a newline; line breaks inside the text become spaces.
  void log(vekaudiocodec::LoggerLevel level, const char* text) override;
};

}  // namespace vekdemo

// The example program's logger: the messages the SDK logs, one line each on stderr. main()
// registers one instance for the whole run, with mask info (2), or debug and info (3) under -v.
// Without -v it also leaves out the spatial metadata readers' dump of each configuration they
// read (info lines tagged "Meta reader v0" and "Meta reader v1"): a trace, not news; the readers'
// refusals are debug lines and come with -v.
#pragma once

#include "vekaudiocodec/logger.h"

namespace vekdemo {

class StderrLogger final : public vekaudiocodec::Logger {
 public:
  explicit StderrLogger(bool verbose) : verbose_(verbose) {}
  // Writes the text and a newline; line breaks inside the text become spaces.
  void log(vekaudiocodec::LoggerLevel level, const char* text) override;

 private:
  bool verbose_;
};

}  // namespace vekdemo

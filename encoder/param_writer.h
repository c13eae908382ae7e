// The writer of the control-parameter text: the version line and the static configuration line
// once, then the event lines of each frame, each handed to a mode-1 observer.
//
// Static line fields, one space apart: mode name, input layout, input format, input channels,
// output channels, output layout, device name, output format, sample rate (Hz), codec parameter,
// binaural flag. Null or empty names are written "null". Names in fields 1, 2 and 6 hold at most
// 16 characters and the device name at most 40, none with white space, and the two lines at most
// 255 characters: otherwise the reader would read back another configuration, so the writer
// refuses.
#ifndef VEKAUDIO_ENCODER_PARAM_WRITER_H_
#define VEKAUDIO_ENCODER_PARAM_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "param_event.h"
#include "vekaudioencoder/encoder_config.h"

namespace vekaudioencoder {

class ParamWriter {
 public:
  // Without observer: true, nothing sent. Otherwise one process() call with both lines; false
  // when the observer refuses, initConfig is null or a name does not fit (nothing sent then).
  // A null codecConfig writes 0 as codec parameter.
  bool writeStaticConfig(const VekAudioEncoderConfig& config, bool binauralMeta, const char* modeName);
  // Without observer: true, nothing changes. Otherwise sends each pending line in its own
  // process() call (going on after a refusal), advances the frame counter and clears the lines;
  // true when every call was accepted. Allocates nothing.
  bool writeDynamicEvents();
  // Without observer: true. Otherwise the pending lines become the lines of the events, in list
  // order, and are flushed as above.
  bool writeDynamicEvents(const std::vector<paramfile::ParamEvent>& events);

  uint64_t frameCounter = 0;                // index of the next frame to be encoded
  VekEncoderObserver* observer = nullptr;   // not owned
  std::vector<std::string> pendingLines;    // complete lines with their "\n"
};

// Writes a whole event list in one go after the static lines.
class ControlParametersExportWriter {
 public:
  explicit ControlParametersExportWriter(VekEncoderObserver* observer) : observer_(observer) {}
  // Without observer: true, nothing sent.
  bool write(const VekAudioEncoderConfig& config, bool binauralMeta, const char* modeName,
             const std::vector<paramfile::ParamEvent>& events);

 private:
  VekEncoderObserver* observer_;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIO_ENCODER_PARAM_WRITER_H_

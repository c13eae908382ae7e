// The writer of the control-parameter text: the version line and the static configuration line
// once, then the event lines of each frame, each handed to a mode-1 observer.
//
// Static line fields, one space apart: mode name, input layout, input format, input channels,
// output channels, output layout, device name, output format, sample rate (Hz), codec parameter,
// binaural flag. Null or empty names are written "null". Names in fields 1, 2 and 6 hold at most
// 16 characters and the device name at most 40, none with white space, and the two lines at most
// 255 characters: otherwise the reader would read back another configuration, so the writer
// refuses.
//
// Attributes. Besides "binaural" (field 11), the encoder attributes "version",
// "payload-compensation", "encode-processor-output" and "vek-decoder-config" change the coded
// stream. A text whose encoder acts on the defaults of all four is version 1, exactly as above.
// Otherwise it is version 2: the version line "2", the same static line, then one attribute line
//   attributes: <key>=<decimal value>[ <key>=<decimal value> ...]
// naming the attributes whose values differ from the defaults, then the event lines. A reader that
// knows only version 1 refuses such a text by its version line instead of re-encoding another
// stream.
#ifndef VEKAUDIO_ENCODER_PARAM_WRITER_H_
#define VEKAUDIO_ENCODER_PARAM_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "param_event.h"
#include "vekaudioencoder/encoder_config.h"

namespace vekaudioencoder {

// The keyword that opens the attribute line of a version-2 text.
extern const char* const kAttributeKeyword;  // "attributes:"

// The attributes the text carries besides "binaural", in this order.
constexpr size_t kStreamAttributeCount = 4;
extern const char* const kStreamAttributeKeys[kStreamAttributeCount];

// The values of the carried attributes that differ from a new encoder's (an empty set: version 1).
struct StreamAttributes {
  struct Entry {
    size_t key = 0;  // index into kStreamAttributeKeys
    int32_t value = 0;
  };
  Entry entries[kStreamAttributeCount];
  size_t count = 0;
  // Appends one entry; a full set or a key index out of range is ignored.
  void add(size_t key, int32_t value);
};

class ParamWriter {
 public:
  // Without observer: true, nothing sent. Otherwise one process() call with the version line, the
  // static line and, for a non-empty attribute set, the attribute line; false when the observer
  // refuses, initConfig is null or a name does not fit (nothing sent then). A null codecConfig
  // writes 0 as codec parameter.
  bool writeStaticConfig(const VekAudioEncoderConfig& config, bool binauralMeta, const char* modeName,
                         const StreamAttributes& attributes = StreamAttributes{});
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
             const std::vector<paramfile::ParamEvent>& events,
             const StreamAttributes& attributes = StreamAttributes{});

 private:
  VekEncoderObserver* observer_;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIO_ENCODER_PARAM_WRITER_H_

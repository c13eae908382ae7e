// The readers of control-parameter text versions 1 and 2 (version 2 adds the attribute line after
// the static line, see param_writer.h).
#ifndef VEKAUDIO_ENCODER_PARAM_READER_V1_H_
#define VEKAUDIO_ENCODER_PARAM_READER_V1_H_

#include <string>
#include <string_view>

#include "param_event.h"
#include "param_writer.h"
#include "vekaudioencoder/param_reader.h"

namespace vekaudioencoder {

// The static line: mode, input layout, input format, input channels, output channels, output
// layout, device, output format, sample rate (Hz), codec parameter, binaural flag. The line holds
// eleven tokens separated by white space (more are ignored); a name longer than its field, or a
// number that is not a plain decimal fitting its field, refuses the line.
class EncoderInitParametersV1 : public EncoderInitParameters {
 public:
  static constexpr size_t kShortNameLength = 16;
  static constexpr size_t kDeviceNameLength = 40;

  // Reads the static line; the attributes of an earlier attribute line are dropped.
  bool parseConfig(const char* line) override;
  const char* setInitConfig(VekAudioEncoderInitConfig& init, VekAudioEncoderCodecConfig& codec) override;
  // Stores the binaural flag under "binaural", then each attribute of the attribute line; false
  // when the store refuses one (or is null).
  bool setInitMeta(vekaudiocodec::VekAudioMeta* meta) override;
  // Reads the attribute line of a version-2 text: "attributes:", then key=value tokens separated
  // by white space, each key one of kStreamAttributeKeys at most once and each value a plain
  // decimal int32. Anything else refuses the line (and is logged), since re-encoding without an
  // attribute that changes the stream would give another stream.
  bool parseAttributes(const char* line);
  const StreamAttributes& attributes() const { return attributes_; }

 private:
  char modeName_[kShortNameLength + 1] = {};
  char inputLayout_[kShortNameLength + 1] = {};
  char outputLayout_[kShortNameLength + 1] = {};
  char deviceName_[kDeviceNameLength + 1] = {};
  int32_t binaural_ = 0;
  int32_t codecField_ = 0;
  VekAudioEncoderInitConfig config_ = {};
  StreamAttributes attributes_;
};

class ParamReaderV1 : public ParamReader {
 public:
  // attributeLine: the text is version 2, with an attribute line after the static line.
  explicit ParamReaderV1(bool attributeLine = false) : attributeLine_(attributeLine) {}
  // The static line, the attribute line of a version-2 text, then the event lines. false when a
  // line of the first two is missing or refused; no exception leaves it.
  bool Init(FileReader* file) override;
  EncoderInitParameters* getConfig() override { return &config_; }
  // One event line without its newline: adds at most one event at the end of the list.
  void ParseLine(const std::string& line);

 private:
  EncoderInitParametersV1 config_;
  bool attributeLine_;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIO_ENCODER_PARAM_READER_V1_H_

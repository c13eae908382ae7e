// The reader of control-parameter text version 1.
#ifndef VEKAUDIO_ENCODER_PARAM_READER_V1_H_
#define VEKAUDIO_ENCODER_PARAM_READER_V1_H_

#include <string>
#include <string_view>

#include "param_event.h"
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

  bool parseConfig(const char* line) override;
  const char* setInitConfig(VekAudioEncoderInitConfig& init, VekAudioEncoderCodecConfig& codec) override;
  bool setInitMeta(vekaudiocodec::VekAudioMeta* meta) override;

 private:
  char modeName_[kShortNameLength + 1] = {};
  char inputLayout_[kShortNameLength + 1] = {};
  char outputLayout_[kShortNameLength + 1] = {};
  char deviceName_[kDeviceNameLength + 1] = {};
  int32_t binaural_ = 0;
  int32_t codecField_ = 0;
  VekAudioEncoderInitConfig config_ = {};
};

class ParamReaderV1 : public ParamReader {
 public:
  bool Init(FileReader* file) override;
  EncoderInitParameters* getConfig() override { return &config_; }
  // One event line without its newline: adds at most one event at the end of the list.
  void ParseLine(const std::string& line);

 private:
  EncoderInitParametersV1 config_;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIO_ENCODER_PARAM_READER_V1_H_

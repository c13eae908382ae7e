// Host codec table, accepted-format lists and the settings validators.
#include "codec.h"

#include <algorithm>
#include <cstring>

namespace vekaudiocodec {

namespace {

// The host codecs whose frames can carry the spatial metadata, with the configuration each must
// report: AAC-LC codes 1024 samples per channel per frame and delays by two frames.
constexpr VekAudioTrackValidator::CodecRow kCodecRows[] = {
    {"aac", 1024, 2048},
};

bool contains(const std::vector<int32_t>& list, int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

const std::vector<int32_t>& inputList(const VekCodecAPISettings* settings) {
  static const std::vector<int32_t> empty;
  return settings ? settings->inputFormats : empty;
}

const std::vector<int32_t>& outputList(const VekCodecAPISettings* settings) {
  static const std::vector<int32_t> empty;
  return settings ? settings->outputFormats : empty;
}

}  // namespace

const VekCodecAPISettings& encoderApiSettingsWithoutHostCodec() {
  static const VekCodecAPISettings settings{{1, 2, 3}, {1, 3}};
  return settings;
}

const VekCodecAPISettings& encoderApiSettingsWithHostCodec() {
  static const VekCodecAPISettings settings{{1, 2, 3}, {0}};
  return settings;
}

const VekCodecAPISettings& decoderApiSettingsRaw() {
  static const VekCodecAPISettings settings{{1, 2, 3}, {1, 2, 3}};
  return settings;
}

const VekCodecAPISettings& decoderApiSettingsCoded() {
  static const VekCodecAPISettings settings{{0}, {1, 2, 3}};
  return settings;
}

VekAudioTrackValidator::VekAudioTrackValidator(const char* codecName) : mRow(nullptr) {
  if (!codecName) return;
  for (const CodecRow& row : kCodecRows) {
    if (std::strcmp(row.name, codecName) == 0) {
      mRow = &row;
      return;
    }
  }
}

bool VekAudioTrackValidator::validCodec() const { return mRow != nullptr; }

bool VekAudioTrackValidator::validConfig(const vekaudioencoder::AudioEncoderConfig& config) const {
  return mRow && config.frameLength == mRow->frameLength && config.delay == mRow->delay &&
         config.maxOutputBytes >= 1 && config.codecConfigLength != 0;
}

AudioCodecError validateCodecAPISettings(const vekaudioencoder::VekAudioEncoderInitConfig& init,
                                         const VekCodecAPISettings* settings) {
  const std::vector<int32_t>& inputs = inputList(settings);
  if (inputs.empty() || !contains(inputs, init.inputFormat)) return kCodecErrorFormatNotAllowed;
  const std::vector<int32_t>& outputs = outputList(settings);
  if (outputs.empty() || !contains(outputs, init.outputFormat)) return kCodecErrorFormatNotAllowed;
  return kCodecSuccess;
}

AudioCodecError validateDecoderInputAPISettings(
    const vekaudiodecoder::VekAudioMultiTrackDecoderConfig& track,
    const VekCodecAPISettings* settings) {
  const std::vector<int32_t>& inputs = inputList(settings);
  if (inputs.empty() || !contains(inputs, track.format)) return kCodecErrorFormatNotAllowed;
  return kCodecSuccess;
}

AudioCodecError validateDecoderRenderSettings(const vekaudiodecoder::VekAudioDecoderMixerConfig& mixer,
                                              const VekCodecAPISettings* settings) {
  const char* mode = mixer.renderMode;
  if (!mode) return kCodecErrorInvalidArgument;
  if (std::strcmp(mode, "binaural") == 0) {
    if (mixer.channels != 2) return kCodecErrorInvalidArgument;
  } else if (std::strcmp(mode, "decomposition") == 0) {
    if (mixer.channels != 4) return kCodecErrorInvalidArgument;
  } else if (std::strcmp(mode, "loudspeakers") != 0 && std::strcmp(mode, "ambisonics") != 0) {
    return kCodecErrorInvalidArgument;
  }
  const std::vector<int32_t>& outputs = outputList(settings);
  if (outputs.empty() || !contains(outputs, mixer.format)) return kCodecErrorFormatNotAllowed;
  return kCodecSuccess;
}

}  // namespace vekaudiocodec

// Host codec table, accepted-format lists and the settings validators.
#include "codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "logger_registry.h"
#include "vekaudiocodec/channel_layout.h"

namespace vekaudiocodec {

namespace {

// The host codecs whose frames can carry the spatial metadata, with the configuration each must
// report: AAC-LC codes 1024 samples per channel per frame and delays by two frames.
constexpr VekAudioTrackValidator::CodecRow kCodecRows[] = {
    {"aac", 1024, 2048},
};

// Linear search for an exact match. An empty list gives false, so a set-up that lists no formats
// accepts none.
bool contains(const std::vector<int32_t>& list, int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Null settings read as an empty list, which the validators turn into a refusal instead of a
// crash. The list is static because the function returns a reference, which has to outlive the
// call.
const std::vector<int32_t>& inputList(const VekCodecAPISettings* settings) {
  static const std::vector<int32_t> empty;
  return settings ? settings->inputFormats : empty;
}

const std::vector<int32_t>& outputList(const VekCodecAPISettings* settings) {
  static const std::vector<int32_t> empty;
  return settings ? settings->outputFormats : empty;
}

}  // namespace

// Built on the first call and shared by later ones, so callers may keep the reference. The first
// list holds the accepted input formats, the second the output formats: input 2 passes here,
// output 2 does not.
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

// The name must match a table row exactly, case included: "aac" is found, "AAC" is not. A null or
// unknown name leaves mRow null, which validCodec reports and validConfig refuses. The row lives
// in a static table, so the pointer needs no owner.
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

// Checks run in order and the first failure is the one logged. The null row test has to stay
// first, since the later ones read mRow.
bool VekAudioTrackValidator::validConfig(const vekaudioencoder::AudioEncoderConfig& config) const {
  if (!mRow) {
    VEKLOG_INFO("Host codec refused: only \"aac\" frames can carry the spatial metadata");
    return false;
  }
  if (config.frameLength != mRow->frameLength) {
    VEKLOG_INFO("Host codec \"%s\" refused: frame length %d, the library takes %d samples per channel",
                mRow->name, config.frameLength, mRow->frameLength);
    return false;
  }
  if (config.delay != mRow->delay) {
    VEKLOG_INFO("Host codec \"%s\" refused: delay %d, the library takes %d samples (two frames, which the "
                "metadata is delayed by to stay with its audio)",
                mRow->name, config.delay, mRow->delay);
    return false;
  }
  // maxOutputBytes is signed, so the test also catches negative values, not just 0.
  if (config.maxOutputBytes < 1 || config.codecConfigLength == 0) {
    VEKLOG_INFO("Host codec \"%s\" refused: it reported %d output bytes per frame and %u configuration bytes "
                "(both must be above 0)",
                mRow->name, config.maxOutputBytes, static_cast<unsigned>(config.codecConfigLength));
    return false;
  }
  return true;
}

namespace {

// The formats of a list as text, such as "1, 2, 3".
void formatList(const std::vector<int32_t>& list, char* out, size_t size) {
  size_t used = 0;
  out[0] = '\0';
  for (size_t i = 0; i < list.size() && used < size; ++i) {
    // The separator goes before each entry but the first. snprintf returns the length the full
    // text would have had, so after a cut used reaches or passes size, the loop ends and size -
    // used cannot wrap around. The text stays terminated.
    const int n = std::snprintf(out + used, size - used, i == 0 ? "%d" : ", %d", static_cast<int>(list[i]));
    if (n < 0) break;
    used += static_cast<size_t>(n);
  }
}

// Logs the refused format beside the accepted ones and returns the error, so a validator can
// refuse in one return statement. An empty list prints as "none".
AudioCodecError formatRefused(const char* what, int32_t format, const std::vector<int32_t>& allowed) {
  char text[64];
  formatList(allowed, text, sizeof text);
  VEKLOG_INFO("Refused: %s sample format %d, this set-up takes %s", what, static_cast<int>(format),
              allowed.empty() ? "none" : text);
  return kCodecErrorFormatNotAllowed;
}

}  // namespace

// Input is tested before output, so when both are wrong only the input is reported. Null settings
// refuse any format.
AudioCodecError validateCodecAPISettings(const vekaudioencoder::VekAudioEncoderInitConfig& init,
                                         const VekCodecAPISettings* settings) {
  const std::vector<int32_t>& inputs = inputList(settings);
  if (inputs.empty() || !contains(inputs, init.inputFormat)) return formatRefused("input", init.inputFormat, inputs);
  const std::vector<int32_t>& outputs = outputList(settings);
  if (outputs.empty() || !contains(outputs, init.outputFormat))
    return formatRefused("output", init.outputFormat, outputs);
  return kCodecSuccess;
}

// Covers only the track's input format; the output format is checked by
// validateDecoderRenderSettings.
AudioCodecError validateDecoderInputAPISettings(
    const vekaudiodecoder::VekAudioMultiTrackDecoderConfig& track,
    const VekCodecAPISettings* settings) {
  const std::vector<int32_t>& inputs = inputList(settings);
  if (inputs.empty() || !contains(inputs, track.format)) return formatRefused("track", track.format, inputs);
  return kCodecSuccess;
}

// The mode and its channel count are settled first, then the sample format, so a wrong channel
// count is reported ahead of a wrong format.
AudioCodecError validateDecoderRenderSettings(const vekaudiodecoder::VekAudioDecoderMixerConfig& mixer,
                                              const VekCodecAPISettings* settings) {
  const char* mode = mixer.renderMode;
  if (!mode) {
    VEKLOG_INFO("Decoder output refused: no render mode");
    return kCodecErrorInvalidArgument;
  }
  if (std::strcmp(mode, "binaural") == 0) {
    if (mixer.channels != 2) {
      VEKLOG_INFO("Decoder output refused: render mode \"binaural\" takes 2 output channels, got %d", mixer.channels);
      return kCodecErrorInvalidArgument;
    }
  } else if (std::strcmp(mode, "decomposition") == 0) {
    if (mixer.channels != 4) {
      VEKLOG_INFO("Decoder output refused: render mode \"decomposition\" takes 4 output channels, got %d",
                  mixer.channels);
      return kCodecErrorInvalidArgument;
    }
  } else if (std::strcmp(mode, "ambisonics") == 0) {
    // Orders 0 to 4: (order + 1)^2 channels.
    bool square = false;
    // With 9 channels, order 2 matches (3 * 3) and the flag stays true for the remaining orders.
    // With 6 no order matches, and the output is refused.
    for (int order = 0; order <= 4; ++order) square = square || mixer.channels == (order + 1) * (order + 1);
    if (!square) {
      VEKLOG_INFO("Decoder output refused: render mode \"ambisonics\" takes 1, 4, 9, 16 or 25 output channels "
                  "(orders 0 to 4), got %d",
                  mixer.channels);
      return kCodecErrorInvalidArgument;
    }
  } else if (std::strcmp(mode, "loudspeakers") == 0) {
    // Starts as success so that the test after the call reads a defined value.
    AudioCodecError error = kCodecSuccess;
    // Run only for its error; the resulting layout is dropped. It logs its own refusal, so none is
    // added here.
    decoderLoudspeakerLayout(mixer, error);
    if (error != kCodecSuccess) return error;
  } else {
    VEKLOG_INFO("Decoder output refused: unknown render mode \"%s\" (binaural, loudspeakers, decomposition or "
                "ambisonics)",
                mode);
    return kCodecErrorInvalidArgument;
  }
  const std::vector<int32_t>& outputs = outputList(settings);
  if (outputs.empty() || !contains(outputs, mixer.format)) return formatRefused("output", mixer.format, outputs);
  return kCodecSuccess;
}

// On failure the config is still returned, so callers must look at error before using it.
vrprocessor::LoudspeakerConfig decoderLoudspeakerLayout(const vekaudiodecoder::VekAudioDecoderMixerConfig& mixer,
                                                        AudioCodecError& error) {
  // Stands in for a layout when the mixer has none: it carries just the name, which may be null,
  // and the channel count, with no positions, no LFE (-1) and no ISO code (0). An explicit
  // mixer.layout takes precedence over the name.
  const ISOChannelLayout query = {mixer.layoutName, mixer.channels, nullptr, -1, 0};
  vrprocessor::LoudspeakerConfig config = vraudio::SetLoudSpeakerConfig(mixer.layout ? mixer.layout : &query, error);
  // The message follows the same precedence as the choice above: explicit positions, then name
  // with channel count, then channel count alone.
  if (error != kCodecSuccess) {
    if (mixer.layout)
      VEKLOG_INFO("Decoder output refused: the %d loudspeaker positions of the layout cannot be panned",
                  mixer.layout->channels);
    else if (mixer.layoutName)
      VEKLOG_INFO("Decoder output refused: no loudspeaker layout \"%s\" with %d channels", mixer.layoutName,
                  mixer.channels);
    else
      VEKLOG_INFO(
          "Decoder output refused: no layout or layout name given, and no built-in loudspeaker layout "
          "has %d channels",
          mixer.channels);
  }
  return config;
}

}  // namespace vekaudiocodec

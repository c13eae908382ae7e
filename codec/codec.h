// Checks of host codecs, sample formats, track formats and render settings.
//
// VekAudioTrackValidator knows the host codecs the library can carry its metadata in and the
// configuration each must report after its initialisation:
//   codec "aac": frame length 1024 samples per channel, codec delay 2048 samples.
// VekCodecAPISettings is a pair of accepted-value lists; the validators return 0,
// -9 (kCodecErrorInvalidArgument), -11 (kCodecErrorFormatNotAllowed) or, for a loudspeaker
// output, -12 (kCodecErrorInvalidLayout), and log one info-level line that names the refusal. A
// null settings record counts as two empty lists. Only the loudspeaker-layout check allocates
// (it builds the layout); everything may run concurrently.
#pragma once

#include <cstdint>
#include <vector>

#include "vekaudiocodec/codec_types.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vekaudiodecoder/decoder_config.h"
#include "vekaudioencoder/audio_encoder_config.h"
#include "vekaudioencoder/encoder_config.h"

namespace vekaudiocodec {

// Accepted values: the input formats (the encoder's input SampleFormat, or a decoder track's
// format) and the output SampleFormat values.
struct VekCodecAPISettings {
  std::vector<int32_t> inputFormats;
  std::vector<int32_t> outputFormats;
};

// The lists in use (process-wide, built on first use):
//   encoder without a host codec     inputs 1, 2, 3   outputs 1, 3
//   encoder with a host codec        inputs 1, 2, 3   outputs 0
//   decoder output and raw PCM track inputs 1, 2, 3   outputs 1, 2, 3
//   decoder coded track              inputs 0         outputs 1, 2, 3
const VekCodecAPISettings& encoderApiSettingsWithoutHostCodec();
const VekCodecAPISettings& encoderApiSettingsWithHostCodec();
const VekCodecAPISettings& decoderApiSettingsRaw();
const VekCodecAPISettings& decoderApiSettingsCoded();

class VekAudioTrackValidator {
 public:
  // Finds the codec row whose name equals codecName exactly (null finds none).
  explicit VekAudioTrackValidator(const char* codecName);

  // A row was found.
  bool validCodec() const;
  // A row was found and the host codec reported its frame length and delay, maxOutputBytes of at
  // least 1 and a non-zero codecConfigLength.
  bool validConfig(const vekaudioencoder::AudioEncoderConfig& config) const;

  struct CodecRow {
    const char* name;
    int32_t frameLength;  // samples per channel
    int32_t delay;        // samples
  };

 private:
  const CodecRow* mRow;  // static storage, or null
};

// -11 unless init.inputFormat is in the first list and init.outputFormat in the second; else 0.
AudioCodecError validateCodecAPISettings(const vekaudioencoder::VekAudioEncoderInitConfig& init,
                                         const VekCodecAPISettings* settings);
// -11 unless track.format is in the first list; else 0.
AudioCodecError validateDecoderInputAPISettings(
    const vekaudiodecoder::VekAudioMultiTrackDecoderConfig& track,
    const VekCodecAPISettings* settings);
// -9 unless the render mode accepts the channel count ("binaural" 2, "decomposition" 4,
// "ambisonics" 1, 4, 9, 16 or 25, the orders 0 to 4 the renderers make, "loudspeakers" any; any
// other text or null refused); -12 for "loudspeakers" without a usable layout
// (decoderLoudspeakerLayout); then -11 unless mixer.format is in the second list; else 0.
AudioCodecError validateDecoderRenderSettings(const vekaudiodecoder::VekAudioDecoderMixerConfig& mixer,
                                              const VekCodecAPISettings* settings);

// The decoder's output layout for the render mode "loudspeakers": the mixer's explicit layout or,
// when that is null, the layout named by layoutName with the mixer's channel count.
// [out] error: 0, or -12 (with an info-level line that says why) for a layout that is unknown or
// whose positions cannot be panned.
vrprocessor::LoudspeakerConfig decoderLoudspeakerLayout(const vekaudiodecoder::VekAudioDecoderMixerConfig& mixer,
                                                        AudioCodecError& error);

}  // namespace vekaudiocodec

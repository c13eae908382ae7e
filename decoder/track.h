// Engine tracks of the spatial decoder: one engine stream per decoder track, whose processor
// renders that track to the decoder's output (binaural, loudspeakers, decomposition, ambisonics).
//
// An engine track is made by the factory of its TrackType (track_factory), initialised once with
// the track record, its StreamInfo and the decoder's mixer record, and then fed one engine frame
// at a time through setInput: interleaved float PCM of frameSize x channels samples plus the
// track's metadata item of that frame (spatial tracks only).
//
//   std::unique_ptr<TrackDecoder> track(createTrackDecoder(config.type));
//   if (!track || track->init(config, info, mixer) != 0) { /* refused */ }
//   per engine frame: track->setInput(pcm, sideData);   // then the engine processes the stream
//
// Loudspeaker and ambisonic tracks run 512-sample engine frames; a spatial track runs the frame
// length of its metadata. An input frame (StreamInfo frameLength) must hold a whole number of
// engine frames. Everything is allocated by init; setInput allocates nothing. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aac_channel_layout.h"
#include "control.h"
#include "vekaudiocodec/channel_layout.h"
#include "vekaudiocodec/codec_types.h"
#include "vekaudiodecoder/decoder_config.h"
#include "vrprocessor/processor_engine.h"
#include "vrprocessor/processor_factory.h"

namespace vraudio {

struct SPACConfigBox;

using vekaudiocodec::AudioCodecError;
using vekaudiodecoder::AudioRenderingGuidance;
using vekaudiodecoder::TrackType;
using vekaudiodecoder::VekAudioDecoderMixerConfig;
using vekaudiodecoder::VekAudioMultiTrackDecoderConfig;

// One decoder track's stream parameters, shared with the track layer.
struct StreamInfo {
  int32_t sampleRate = 0;   // Hz
  int16_t channels = 0;     // input channels of the track
  int32_t frameSize = 0;    // samples per channel per engine frame
  int32_t frameLength = 0;  // samples per channel per input frame (0: one engine frame)
  bool coded = false;       // the audio comes from a host decoder
};

// The metadata item of one track's current engine frame (borrowed; may be null).
struct StreamSideData {
  const vekaudiocodec::CodecData* meta = nullptr;
};

// Engine frame size of loudspeaker and ambisonic tracks (samples).
constexpr int32_t kFixedTrackFrameSize = 512;
// The one sample rate the renderers take (Hz): a track of another rate is refused, and the output
// runs at it.
constexpr int32_t kTrackSampleRate = 48000;

// "loudspeaker", "spatial" or "first-order ambisonic": the kind of a track in log lines.
const char* trackKindName(TrackType type);

// A mixer record whose texts and layout are owned copies.
class MixerCopy {
 public:
  MixerCopy();
  MixerCopy(const MixerCopy& other) { *this = other; }
  MixerCopy& operator=(const MixerCopy& other);
  void assign(const VekAudioDecoderMixerConfig& mixer);
  const VekAudioDecoderMixerConfig& get() const { return record; }

 private:
  void relink();
  VekAudioDecoderMixerConfig record;
  std::string renderMode;
  std::string layoutName;
  bool hasRenderMode = false;
  bool hasLayoutName = false;
  bool hasLayout = false;
  ISOChannelLayout layout{};
  std::vector<VekLoudspeakerPos> positions;
  std::string layoutRowName;
  bool hasLayoutRowName = false;
};

// The rendering processor by render mode and track kind.
class ProcessorBaseSelector {
 public:
  explicit ProcessorBaseSelector(const VekAudioDecoderMixerConfig& mixer) : mixer(mixer) {}
  virtual ~ProcessorBaseSelector() = default;
  bool isBinauralRender() const;
  bool isLsRender() const;
  bool isAmbisonicsRender() const;
  bool isDecompositionRender() const;
  // 0 with the type written, or -18 / -19 (type untouched). The base offers no processor: -19.
  virtual AudioCodecError getProcessorType(vrprocessor::ProcessorType& type);

 protected:
  // Logs at info level that a track of this kind has no renderer for the render mode; gives -19.
  AudioCodecError refuseRenderMode(const char* trackKind) const;
  bool renderModeIs(const char* mode) const;
  const VekAudioDecoderMixerConfig& mixer;
};

// Spatial tracks: -18 for a box frame length of 0; "binaural" 27, "loudspeakers" 29,
// "decomposition" 30, any other mode 31.
class ProcessorSpacSelector : public ProcessorBaseSelector {
 public:
  ProcessorSpacSelector(const VekAudioDecoderMixerConfig& mixer, const SPACConfigBox& box)
      : ProcessorBaseSelector(mixer), box(box) {}
  AudioCodecError getProcessorType(vrprocessor::ProcessorType& type) override;
  // The latency in samples of the processor the render mode picks, where the mode alone fixes it,
  // before any metadata is known: "loudspeakers" 512, the ambisonic processor 1536. 0 for
  // "binaural" and "decomposition", whose processors lag by the metadata's engine frame.
  static int modeLatency(const VekAudioDecoderMixerConfig& mixer);

 private:
  const SPACConfigBox& box;
};

// Ambisonic tracks: "binaural" 25, every other mode -19.
class ProcessorAmbisonicsSelector : public ProcessorBaseSelector {
 public:
  using ProcessorBaseSelector::ProcessorBaseSelector;
  AudioCodecError getProcessorType(vrprocessor::ProcessorType& type) override;
};

// Loudspeaker tracks: "binaural" 2 without head tracking (guidance 0), else 5; "ambisonics" 8;
// every other mode -19.
class ProcessorLoudspeakerSelector : public ProcessorBaseSelector {
 public:
  ProcessorLoudspeakerSelector(const VekAudioDecoderMixerConfig& mixer, AudioRenderingGuidance guidance)
      : ProcessorBaseSelector(mixer), guidance(guidance) {}
  bool noHeadTracking() const { return guidance == 0; }
  AudioCodecError getProcessorType(vrprocessor::ProcessorType& type) override;

 private:
  AudioRenderingGuidance guidance;
};

// The base engine track.
class TrackDecoder {
 public:
  TrackDecoder();
  TrackDecoder(const TrackDecoder&) = delete;
  TrackDecoder& operator=(const TrackDecoder&) = delete;
  virtual ~TrackDecoder();

  // Chooses the processor, initialises the stream and allocates the input buffers. Results:
  // 0; -1 allocation; -4 the stream's processor refused the configuration (a rate other than
  // kTrackSampleRate, a channel count it does not take); -9 an input frame that is not a whole
  // number of engine frames, or a stream without channels or rate; -12 unusable output layout
  // ("loudspeakers"); -18 / -19 no processor for the render mode and track. Every refusal but -1
  // logs its cause in one line at info level.
  virtual AudioCodecError init(const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                               const VekAudioDecoderMixerConfig& mixer);
  // -5: loudspeaker and ambisonic tracks cannot flush.
  virtual AudioCodecError flush();
  // [in] pcm: [frameSize x channels] interleaved floats of one engine frame; null gives -9.
  // Then the side data is parsed (spatial tracks). Allocates nothing.
  virtual AudioCodecError setInput(const float* pcm, const StreamSideData& sideData);
  // The track's control ("agcC", "choC" and, binaural with guidance 1, "lisC"); null before init.
  virtual SpatialCodecControl* getControl();
  virtual vrprocessor::ProcessorType getProcessorType() const { return processorType; }
  // The stream's latency in samples (processor plus alignment delay).
  virtual int getLatency() const;

  vrprocessor::IEngineStream* getStream() const { return stream.get(); }
  const StreamInfo& getStreamInfo() const { return streamInfo; }
  bool isInitialized() const { return initialized; }

 protected:
  // Fills `out` for the stream and chooses the processor type. The base copies the StreamInfo.
  virtual AudioCodecError pre_init(StreamInfo& out, const VekAudioMultiTrackDecoderConfig& config);
  // [out] channels[channelCount][frames]; [in] pcm[frames x channelCount] interleaved.
  virtual void deinterleave(float** channels, const float* pcm, short channelCount, int frames);
  // The base has no side data: 0.
  virtual AudioCodecError parseSideData(const StreamSideData& sideData);

  bool headTrackingEnabled(const VekAudioMultiTrackDecoderConfig& config) const;

  bool initialized = false;
  std::unique_ptr<vrprocessor::IEngineStream> stream;
  StreamInfo streamInfo;
  MixerCopy mixerCopy;
  vrprocessor::ProcessorType processorType = vrprocessor::ProcessorType::BypassProcessor;
  std::vector<std::vector<float>> inputBuffers;  // [channels][frameSize]
  std::vector<float*> inputPointers;             // [channels]
  short inputCount = 0;
  std::unique_ptr<SpatialCodecControl> control;
};

// Loudspeaker-layout tracks. After the stream is set up, the input channels get the positions
// and kinds of the track's layout. The first metadata item of the track's csd, when it holds a
// ChannelLayout payload (iso_chnl_read) of the track's channel count, gives the positions in the
// order the track delivers its channels (a coded track: the AAC decoder's order); its LFE is the
// defined layout's, or for explicit positions the LFE of the AAC configuration's layout. Without
// it, a coded track's AudioSpecificConfig: its channel configuration (iso_aac_configuration_layout)
// or its program config element: one of ffmpeg's encoder placed in ffmpeg's channel order
// (iso_aac_ffmpeg_layout), the built-in layout its lists describe (iso_aac_program_layout), or
// its elements (iso_aac_element_layout); otherwise the first built-in layout of the channel count.
// Without a layout the renderer's defaults stay. Elements without a place, and ffmpeg's layouts
// that another of its layouts shares the element lists with, are named at info level.
class LsTrackDecoder : public TrackDecoder {
 public:
  AudioCodecError init(const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                       const VekAudioDecoderMixerConfig& mixer) override;

  // Room for the layouts read from a track's ChannelLayout payload and from its program config
  // element.
  struct PayloadLayout {
    VekLoudspeakerPos positions[ISO_CHANNEL_LAYOUT_MAX_CHANNELS];
    ISOChannelLayout layout;
    VekLoudspeakerPos programPositions[ISO_CHANNEL_LAYOUT_MAX_CHANNELS];
    ISOChannelLayout program;
    const FfmpegAacLayout* ffmpeg = nullptr;  // program is this layout of ffmpeg's encoder
    AacUnplacedElements unplaced;             // program's elements without a place
  };

  // The layout the track's inputs are placed on, or null (positions in DEGREES, azimuth positive
  // to the left): a built-in row, payload.layout or payload.program. Exposed for the track's own
  // checks.
  static const ISOChannelLayout* trackLayout(const VekAudioMultiTrackDecoderConfig& config, const StreamInfo& info,
                                             PayloadLayout& payload);

 protected:
  AudioCodecError pre_init(StreamInfo& out, const VekAudioMultiTrackDecoderConfig& config) override;

 private:
  AudioCodecError placeInputs(const VekAudioMultiTrackDecoderConfig& config);
  static void describeProgramLayout(const PayloadLayout& payload);
  AudioRenderingGuidance guidance = vekaudiodecoder::kRenderingNoHeadTracking;
};

// First-order ambisonic tracks (ACN, SN3D). A coded four-channel track arrives in the
// interleaved order of ambisonics4YoutubeDeinterleave and is reordered; raw PCM is taken as ACN.
class AmbisonicsTrackDecoder : public TrackDecoder {
 protected:
  AudioCodecError pre_init(StreamInfo& out, const VekAudioMultiTrackDecoderConfig& config) override;
  void deinterleave(float** channels, const float* pcm, short channelCount, int frames) override;
};

// Engine-track factories, registered by TrackType at start-up.
class TrackDecoderFactory {
 public:
  virtual ~TrackDecoderFactory() = default;
  // A new track owned by the caller, or null when memory runs out.
  virtual TrackDecoder* create() const = 0;
};
class LsTrackDecoderFactory : public TrackDecoderFactory {
 public:
  TrackDecoder* create() const override;
};
class SpacTrackDecoderFactory : public TrackDecoderFactory {
 public:
  TrackDecoder* create() const override;
};
class AmbisonicsTrackDecoderFactory : public TrackDecoderFactory {
 public:
  TrackDecoder* create() const override;
};

// A new engine track for the type, owned by the caller; null for an unregistered type.
TrackDecoder* createTrackDecoder(TrackType type);

}  // namespace vraudio

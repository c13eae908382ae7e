// Track decoders of the multi-track decoder: one per host track. A track decoder checks the
// track's configuration, runs the host's AudioDecoder for a coded track or takes raw PCM,
// converts each frame to interleaved float and joins the spatial decoder as one engine track.
// The spatial kind also gathers each frame's metadata: given up front in the track record, in
// the input's metadata items, or pulled out of the coded frame; when the metadata configuration
// travels in-band, the track joins the spatial decoder only at its first frame with metadata.
//
//   std::unique_ptr<TrackDecoder> t(TrackDecoder::create(config.type));
//   t->init(config, mixer, hostDecoder, spatialDecoder);   // hostDecoder null for raw PCM
//   per frame: t->decode(input, output);                   // output.frame: float samples
//
// Frame length L: the host decoder's frame length (coded), get_raw_framelength() (raw; 0 for
// loudspeaker and ambisonic tracks). A frame holds L' x channels samples, L' = L, or the subframe
// length when L is 0. Codes: -1 no memory; -3 the host decoder's init failed; -4 wrong state;
// -5 the host decoder failed a frame or a flush; -9 bad csd, metadata items or frame; -10 an
// unsupported host codec or a host answer out of range; -11 a format not allowed; the spatial
// decoder's and the extractor's codes pass through. Messages go to "Vek audio track decoder".
// Everything is allocated by init; decode allocates nothing but the engine track of an in-band
// spatial track, at its first frame with metadata. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec.h"
#include "meta_extractor.h"
#include "spatial_decoder.h"
#include "vekaudiodecoder/audio_decoder.h"
#include "vekaudiodecoder/decoder_config.h"
#include "vekaudioformat/sample_format_scaler.h"

namespace vekaudiodecoder {

using vekaudiocodec::AudioCodecError;
using vekaudiocodec::AudioDataContainer;

// Host answers and raw PCM descriptions the decoder sizes its buffers from.
constexpr int kMaxTrackChannels = 64;
constexpr int kMaxTrackFrameLength = 8192;  // samples per channel

class TrackDecoder {
 public:
  // The mixer record with owned copies of its texts and its layout (with the position list).
  using MixerConfigData = vraudio::MixerCopy;

  TrackDecoder() = default;
  TrackDecoder(const TrackDecoder&) = delete;
  TrackDecoder& operator=(const TrackDecoder&) = delete;
  virtual ~TrackDecoder();

  // A new track decoder of the type's kind, owned by the caller; null for an unregistered type
  // or when memory runs out.
  static TrackDecoder* create(TrackType type);
  // True when a kind is registered for the type.
  static bool registered(TrackType type);

  // Checks and copies the records, sets up the audio and, with a spatial decoder, joins it as an
  // engine track. hostDecoder and spatialDecoder are borrowed. A failure leaves the object
  // uninitialised and no engine track behind.
  virtual AudioCodecError init(const VekAudioMultiTrackDecoderConfig& track,
                               const VekAudioDecoderMixerConfig& mixer, AudioDecoder* hostDecoder,
                               vraudio::SpatialDecoder* spatialDecoder);
  // One frame: out gets in's metadata items and, in frame, the track's L' x channels interleaved
  // float samples (frame.size counts samples), owned by the track until its next decode. An
  // up-front item without data fails the frame with -9 after its audio was taken: out then holds
  // the samples and no items, and only_metadata_failed() is true until the next decode.
  virtual AudioCodecError decode(const AudioDataContainer& in, AudioDataContainer& out);
  // The last decode failed on the frame's metadata items alone; its audio is in the output.
  bool only_metadata_failed() const { return metadataFailed; }
  // -4 before init; -5 when the host decoder's flush fails; else 0.
  virtual AudioCodecError flush();
  // True once the track can be rendered: always for the base, at its join for a spatial track.
  virtual bool ready() const { return true; }
  // After the decode of the frame that takes an in-band spatial track past one second (of its
  // sample rate) of frames without metadata before its start, the number of such frames (47 of
  // 1024 samples at 48 kHz); 0 after every other decode, and always for the base.
  virtual int32_t start_overdue_frames() const { return 0; }
  virtual int32_t get_raw_framelength() const { return 0; }
  virtual AudioCodecError validate_init(const VekAudioMultiTrackDecoderConfig& track);
  virtual AudioCodecError validate_sampledata(const AudioDataContainer& in) const;

  const vraudio::StreamInfo& get_stream_info() const { return streamInfo; }
  int32_t get_subframe_count() const { return subframeCount; }
  size_t get_spatializer_index() const { return spatializerIndex; }
  const float* get_audio_samples() const { return samples.data(); }
  bool isRawAudio() const { return hostDecoder == nullptr; }
  // L when initialised, else 0.
  int32_t get_audio_length() const;
  // The subframe (engine frame) length when initialised, else 0.
  int32_t get_audio_subframe_length() const { return initialised ? streamInfo.frameSize : 0; }
  // Samples of one frame, all channels together, when initialised; else 0.
  int32_t get_audio_samples_count() const;
  // Samples per channel of one frame: L, or the subframe length when L is 0.
  int32_t get_frame_samples() const;
  // The host decoder's delay (samples; 0 for raw PCM).
  int32_t get_host_delay() const;
  // Once joined, the engine track's latency (samples), which the engine aligns to the largest of
  // its tracks; before a spatial track joins, the latency its render mode fixes
  // (ProcessorSpacSelector::modeLatency).
  int32_t get_render_latency() const;
  // get_host_delay() + get_render_latency().
  int32_t get_delay() const;
  // The engine track's control once the track is ready; else null.
  vekaudiocodec::AudioControl* get_control() const;
  // The record copy the track was configured for.
  const VekAudioDecoderMixerConfig& get_mixer() const { return mixerData.get(); }
  // Joins the spatial decoder as an engine track with the track copy and the stream parameters.
  AudioCodecError init_spatializer();
  // Not initialised afterwards; the sample buffer is freed.
  void reset();

 protected:
  // Host decoder or raw PCM description.
  AudioCodecError init_audio();
  // Clears initialised and frees the buffer; returns error.
  AudioCodecError fail(AudioCodecError error);

  bool initialised = false;
  bool metaUpFront = false;
  bool metadataFailed = false;
  VekAudioMultiTrackDecoderConfig track{};
  MixerConfigData mixerData;
  vekaudioformat::SampleFormatScaler scaler;
  const vekaudiocodec::VekCodecAPISettings* settings = nullptr;
  AudioDecoder* hostDecoder = nullptr;
  AudioDecoderConfig decoderConfig{};
  vraudio::StreamInfo streamInfo;
  vraudio::SpatialDecoder* spatialDecoder = nullptr;
  size_t spatializerIndex = 0;
  bool joined = false;
  std::vector<float> samples;  // [L' x channels]
  int32_t subframeCount = 1;
  std::vector<uint8_t> csdBytes;  // the track's codec-specific data, owned
};

class LsTrackDecoder : public TrackDecoder {};
class AmbisonicsTrackDecoder : public TrackDecoder {};

// Spatial tracks: the metadata configuration given up front (csd.metaCount 1: ready at once) or
// in-band (csd.metaCount 0: coded tracks take it from the frames' data stream elements, raw
// tracks from meta[0] of each frame; ready at the first frame with metadata, which must be of
// version 1). Raw in-band and up-front version 1 tracks take 1024-sample frames.
class SpacTrackDecoder : public TrackDecoder {
 public:
  ~SpacTrackDecoder() override;
  AudioCodecError init(const VekAudioMultiTrackDecoderConfig& track, const VekAudioDecoderMixerConfig& mixer,
                       AudioDecoder* hostDecoder, vraudio::SpatialDecoder* spatialDecoder) override;
  AudioCodecError decode(const AudioDataContainer& in, AudioDataContainer& out) override;
  bool ready() const override { return isReady; }
  int32_t start_overdue_frames() const override { return overdueFrames; }
  int32_t get_raw_framelength() const override;
  AudioCodecError validate_sampledata(const AudioDataContainer& in) const override;

 private:
  // Every subframe of out gets the frame's item.
  void spreadItem(AudioDataContainer& out, const vekaudiocodec::CodecData& item) const;
  // Counts a frame without metadata before the start.
  void countFrameWithoutMetadata();

  bool isReady = false;
  bool inBand = false;
  // The code of the last failed start of an in-band track: a start that fails again for it is
  // not logged again.
  AudioCodecError startFailure = vekaudiocodec::kCodecSuccess;
  // Frames without metadata before the start, and their samples per channel, counted up to one
  // second.
  int32_t framesWithoutMetadata = 0;
  int64_t samplesWithoutMetadata = 0;
  int32_t overdueFrames = 0;  // start_overdue_frames()
  MetaExtractor* extractor = nullptr;  // owned; coded in-band tracks only
};

// Track decoder factories, registered by TrackType at start-up.
class TrackDecoderFactory {
 public:
  virtual ~TrackDecoderFactory() = default;
  // A new track decoder owned by the caller; null when memory runs out.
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

}  // namespace vekaudiodecoder

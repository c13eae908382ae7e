// The multi-track decoder behind VekAudioMultiTrackDecoder. It owns the track decoders, one
// spatial decoder shared by all tracks, the fan-out control, a float mix buffer and an output
// buffer. Per frame every track decodes its input to float PCM, the spatial decoder runs once per
// subframe (engine frame) over all tracks, and the mixed interleaved float result is converted
// to the output sample format.
//
// Frame grid: every track must run track 0's subframe length S and subframe count K, so that one
// frame of every track covers the same K x S samples per channel. Both buffers hold the output
// channel count x the largest L' of all tracks (L' the track's frame length, or S when that is 0).
//
// At most two tracks: the engine renders two streams, and a spatial track whose metadata
// configuration travels in-band joins it only at its first frame with metadata, so a third track
// is refused when it is added rather than in mid-stream. Until every track has joined, decode
// returns the output buffer unchanged (silence before the first mixed frame), L' of track 0 x
// output channels samples long. decode allocates nothing but the engine track, and then the
// engine, of an in-band track joining at its first metadata. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "multi_stream_control.h"
#include "track_layer.h"
#include "vekaudiodecoder/multi_track_decoder.h"

namespace vekaudiodecoder {

class MultiTrackDecoderImpl final : public VekAudioMultiTrackDecoder {
 public:
  static constexpr size_t kMaxTracks = vraudio::SpatialDecoderImpl::kMaxTracks;

  // The spatial decoder is created here; check spatialDecoderCreated() afterwards.
  MultiTrackDecoderImpl();
  MultiTrackDecoderImpl(const MultiTrackDecoderImpl&) = delete;
  MultiTrackDecoderImpl& operator=(const MultiTrackDecoderImpl&) = delete;
  ~MultiTrackDecoderImpl() override;

  bool spatialDecoderCreated() const { return spatialDecoder != nullptr; }

  void destroy() override;
  int addTrack(const VekAudioMultiTrackDecoderConfig& track, const VekAudioDecoderMixerConfig& mixer,
               AudioDecoder* hostDecoder) override;
  int init(const VekAudioDecoderMixerConfig& mixer) override;
  int getTrackInfo(long index, AudioFrameInfo& info) override;
  int decode(const VekAudioDecoderDynamicData* const* inputs, AudioFrameInfo& out) override;
  int flush() override;
  vekaudiocodec::AudioControl* getControl(long index) override;

  // Joins the spatial decoder once every track is ready: checks the frame grid (-9), creates the
  // fan-out control, initialises the spatial decoder and hands it every track's control. 0 when
  // it is already set up or some track is not ready yet.
  AudioCodecError initSpatializer();
  // Every track is ready.
  bool ready() const;
  // The largest host decoder delay plus the largest renderer latency in samples (the largest track
  // delay once every track has joined); -1 without tracks.
  int32_t getOutputLatency() const;
  // The largest track subframe count, at least 1.
  int32_t getProcessingFramesCount() const;
  // Drops the control, every track and both buffers, and gives the spatial decoder a fresh start.
  void reset();

 private:
  bool initialised = false;
  std::vector<std::unique_ptr<TrackDecoder>> tracks;
  vraudio::SpatialDecoder* spatialDecoder = nullptr;  // owned
  vekaudioformat::SampleFormatScaler scaler;
  const vekaudiocodec::VekCodecAPISettings* settings = nullptr;
  TrackDecoder::MixerConfigData mixer;
  std::unique_ptr<MultiStreamDecoderControl> control;
  std::vector<float> mixBuffer;       // [largest L' x output channels]
  std::vector<uint8_t> outputBuffer;  // the same samples in the output format
  // The code of the last failed set-up of the spatial decoder during decode, reported once.
  AudioCodecError spatializerFailure = vekaudiocodec::kCodecSuccess;
};

}  // namespace vekaudiodecoder

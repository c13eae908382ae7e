// The spatial decoder: one processing engine over one engine track per decoder track (at most
// two). Each track's stream renders it to the requested output; the engine mixes the streams,
// aligns their latencies and writes interleaved float output.
//
//   SpatialDecoder* decoder = SpatialDecoder::create();
//   decoder->addTrack(trackConfig, info, mixer);       // per track; info.frameSize is set
//   decoder->init(mixer);
//   per engine frame:
//     const float* inputs[] = {pcm0};                   // [frameSize x channels] interleaved
//     const StreamSideData* side[] = {&side0};
//     decoder->decode(inputs, output, side);            // output: [frameSize x mixer.channels]
//   decoder->destroy();
//
// Results are AudioCodecError codes: -4 wrong state or a configuration the engine or a
// processor refuses, -9 invalid argument (an unregistered track type, null pointers, a third
// track, frame grids that do not match), -12 unusable output layout, -16 / -17 / -18 / -20
// metadata faults of a spatial track, -19 render mode unavailable for the track type.
// Everything is allocated by addTrack and init; decode allocates nothing. Not thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "track.h"

namespace vraudio {

class SpatialDecoder {
 public:
  // A new decoder owned by the caller, null when memory runs out. The first call in the process
  // fills the processor registry.
  static SpatialDecoder* create();

  // Deletes the object; a null object is ignored (call through a possibly null pointer with
  // SpatialDecoder::destroy(p)).
  virtual void destroy() = 0;
  static void destroy(SpatialDecoder* decoder) {
    if (decoder) decoder->destroy();
  }
  // Creates and initialises the engine track of config.type; on success info.frameSize holds
  // the track's engine frame size. A failed call leaves no track behind.
  virtual AudioCodecError addTrack(const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                                   const VekAudioDecoderMixerConfig& mixer) = 0;
  // Builds the engine over all tracks. -4 without tracks or when the engine refuses; -9 when the
  // tracks' frame sizes or sample rates differ; -12 unusable output layout.
  virtual AudioCodecError init(const VekAudioDecoderMixerConfig& mixer) = 0;
  // One engine frame. [in] inputs[trackCount]: each [frameSize x channels] interleaved;
  // [in] sideData[trackCount]: each track's metadata item (borrowed for the call); [out] output:
  // [frameSize x channels] interleaved. -4 before init or when the engine fails the frame, -9 for
  // a null pointer (also an entry; nothing is taken then), else the first failing track's error.
  // A track whose metadata fails still takes its audio, rendered with its previous metadata, and
  // the engine renders the frame for every track; the caller gives every engine frame of a
  // group in turn, also after a failure, so that each track reads the next group from its head.
  virtual AudioCodecError decode(const float** inputs, float* output, const StreamSideData** sideData) = 0;
  // Flushes every track; the first non-zero result (-5 for loudspeaker and ambisonic tracks),
  // -4 without tracks.
  virtual AudioCodecError flush() = 0;
  // Null / -1 / null for an index not below the track count.
  virtual SpatialCodecControl* getControl(size_t index) = 0;
  virtual int getLatency(size_t index) = 0;
  virtual const StreamInfo* getStreamInfo(size_t index) = 0;
  virtual size_t getTrackCount() = 0;
  virtual bool isInitialized() = 0;
  virtual ~SpatialDecoder() = default;
};

class SpatialDecoderImpl : public SpatialDecoder {
 public:
  static constexpr size_t kMaxTracks = 2;

  SpatialDecoderImpl() = default;
  SpatialDecoderImpl(const SpatialDecoderImpl&) = delete;
  SpatialDecoderImpl& operator=(const SpatialDecoderImpl&) = delete;
  ~SpatialDecoderImpl() override;

  void destroy() override;
  AudioCodecError addTrack(const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                           const VekAudioDecoderMixerConfig& mixer) override;
  AudioCodecError init(const VekAudioDecoderMixerConfig& mixer) override;
  AudioCodecError decode(const float** inputs, float* output, const StreamSideData** sideData) override;
  AudioCodecError flush() override;
  SpatialCodecControl* getControl(size_t index) override;
  int getLatency(size_t index) override;
  const StreamInfo* getStreamInfo(size_t index) override;
  size_t getTrackCount() override { return tracks.size(); }
  bool isInitialized() override { return initialized; }

  // Deletes every track and the engine; not initialised afterwards.
  void reset();
  // The engine track of the index (not owned), or null.
  TrackDecoder* getTrack(size_t index) const { return index < tracks.size() ? tracks[index].get() : nullptr; }

 private:
  bool initialized = false;
  std::vector<std::unique_ptr<TrackDecoder>> tracks;
  std::unique_ptr<vrprocessor::IProcessorEngine> engine;
  float* output = nullptr;
  float* outputTable[1] = {nullptr};
  int outputChannels = 0;
  bool engineFailureLogged = false;
};

}  // namespace vraudio

// The engine track of a spatial track (TrackType 1): transport channels plus spatial metadata.
//
// init reads the metadata configuration (the first metadata item of the track record's csd, its
// version choosing the layout reader), checks its sizes before anything is allocated (1 or 2
// directions, 1 to 32 bands, one metadata channel per audio channel), derives the engine frame
// size (version 1: the input frame length divided by the frames per group; version 0: the
// configuration's frame length), chooses the synthesis processor and hands it the static
// metadata. Each engine frame, setInput reads one metadata sample into the owned sample record,
// dequantises it in place and hands it to the processor; a frame whose sample fails keeps the
// previous one. An engine frame without its item still counts in its version 1 group. No
// metadata item is kept past the call that gave it.
//
// Results: -1 allocation, -16 a configuration or sample that does not parse (also a version
// without a layout reader, counts out of range or counts that change between groups), -17 no
// metadata item for a frame or an empty one, -18 a frame length of 0, -20 audio and metadata
// channel counts differ, and the base track's codes. Messages go to the tag
// "VEK Audio spatializer". A steady-state frame allocates nothing.
#pragma once

#include "spac_bitstream_reader.h"
#include "spac_metadata.h"
#include "track.h"

namespace vrprocessor {
class ISynthesisMetadataControl;
}

namespace vraudio {

constexpr int kSpacTrackMaxBands = 32;
constexpr int kSpacTrackMaxDirections = 2;

class SpacTrackDecoder : public TrackDecoder {
 public:
  SpacTrackDecoder() = default;
  ~SpacTrackDecoder() override;

  AudioCodecError init(const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                       const VekAudioDecoderMixerConfig& mixer) override;
  // Gives the processor the configuration's static metadata again; 0.
  AudioCodecError flush() override;

  // Reads the configuration item and sets the track up (finalizeInit); the item is not kept.
  AudioCodecError parseConfigMeta(const vekaudiocodec::CodecData* item, const VekAudioMultiTrackDecoderConfig& config,
                                  StreamInfo& info, const VekAudioDecoderMixerConfig& mixer);
  AudioCodecError finalizeInit(const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                               const VekAudioDecoderMixerConfig& mixer);

  // Read access for the track layer and checks.
  const SPACConfigBox* getBox() const { return box; }
  const SPACSample* getSample() const { return sample; }
  vrprocessor::ISynthesisMetadataControl* getSynthesisControl() const { return synthesisControl; }

 protected:
  AudioCodecError parseSideData(const StreamSideData& sideData) override;

 private:
  // parseConfigMeta on the buffer the reader holds.
  AudioCodecError readConfigMeta(const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                                 const VekAudioDecoderMixerConfig& mixer);
  void resetMeta();
  void setFrameSize();
  void setDynamicMetadata();

  SPACConfigBox* box = nullptr;
  SPACSample* sample = nullptr;
  SpacMetaBitstreamReader* reader = nullptr;
  vrprocessor::ISynthesisMetadataControl* synthesisControl = nullptr;
};

}  // namespace vraudio

// The spatial engine track: metadata configuration, frame size, synthesis processor and the
// per-frame metadata samples.
#include "spac_track.h"

#include <cstdint>
#include <cstring>

#include "logger_registry.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/metadata.h"

namespace vraudio {

namespace {
constexpr const char* kTag = "VEK Audio spatializer";
}  // namespace

SpacTrackDecoder::~SpacTrackDecoder() {
  resetMeta();
  if (reader) reader->destroy();
  reader = nullptr;
  synthesisControl = nullptr;
}

void SpacTrackDecoder::resetMeta() {
  freeSpacSample(sample);
  sample = nullptr;
  freeSpacConfigBox(box);
  box = nullptr;
}

AudioCodecError SpacTrackDecoder::init(const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                                       const VekAudioDecoderMixerConfig& mixer) {
  const vekaudiocodec::CodecData* item = config.csd.metaCount > 0 ? &config.csd.meta[0] : nullptr;
  if (!reader) {
    const long version = item ? item->version : 0;
    reader = SpacMetaBitstreamReader::create(version < 0 ? ~0ul : static_cast<unsigned long>(version));
    if (!reader) return vekaudiocodec::kCodecErrorAllocation;
  }
  const AudioCodecError error = parseConfigMeta(item, config, info, mixer);
  if (error != vekaudiocodec::kCodecSuccess) {
    // The other refusals (the renderer's, the channel count's) say their own cause.
    if (error == vekaudiocodec::kCodecErrorMetadataParse) {
      VEKLOGTAG_INFO(kTag, "Failed to initialize decoder (invalid bitstream?); error code: %i", error);
    }
    return error;
  }
  initialized = true;
  info.frameSize = streamInfo.frameSize;
  return vekaudiocodec::kCodecSuccess;
}

AudioCodecError SpacTrackDecoder::parseConfigMeta(const vekaudiocodec::CodecData* item,
                                                  const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                                                  const VekAudioDecoderMixerConfig& mixer) {
  if (!item || !item->data || item->size == 0) return vekaudiocodec::kCodecErrorMetadataParse;
  // The reader only reads the buffer, and forgets it before this returns.
  reader->setBitstreamBuffer(const_cast<unsigned char*>(item->data), item->size);
  const AudioCodecError error = readConfigMeta(config, info, mixer);
  reader->setBitstreamBuffer(nullptr, 0);
  return error;
}

AudioCodecError SpacTrackDecoder::readConfigMeta(const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                                                 const VekAudioDecoderMixerConfig& mixer) {
  SPACConfigBox local;
  std::memset(&local, 0, sizeof local);
  if (!reader->peekConfig(local)) return vekaudiocodec::kCodecErrorMetadataParse;
  // The synthesis processors hold at most 32 bands of one or two directions; anything larger is
  // refused before the records are sized from it.
  if (local.directions < 1 || local.directions > kSpacTrackMaxDirections || local.bands < 1 ||
      local.bands > kSpacTrackMaxBands) {
    VEKLOGTAG_DEBUG(kTag, "unsupported metadata size: %u directions, %u bands", local.directions, local.bands);
    return vekaudiocodec::kCodecErrorMetadataParse;
  }
  if (local.micCount != info.channels) {
    VEKLOGTAG_INFO(kTag, "Mismatch between audio and meta channel count: the metadata describes %u channels, the "
                   "track has %i", static_cast<unsigned>(local.micCount), static_cast<int>(info.channels));
    return vekaudiocodec::kCodecErrorChannelCountMismatch;
  }

  resetMeta();
  if (!createSpacBoxes(&sample, &box, &local, false)) return vekaudiocodec::kCodecErrorMetadataParse;
  if (!reader->readConfig(*box)) return vekaudiocodec::kCodecErrorMetadataParse;
  return finalizeInit(config, info, mixer);
}

void SpacTrackDecoder::setFrameSize() {
  if (box->subframes != 0) {
    // A frame length the box cannot hold leaves no usable frame length.
    const int32_t frames = streamInfo.frameLength / box->subframes;
    box->frameLength = frames > 0 && frames <= UINT16_MAX ? static_cast<uint16_t>(frames) : 0;
  }
  streamInfo.frameSize = box->frameLength;
}

AudioCodecError SpacTrackDecoder::finalizeInit(const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                                               const VekAudioDecoderMixerConfig& mixer) {
  streamInfo = info;
  mixerCopy.assign(mixer);
  if (!box) return vekaudiocodec::kCodecErrorWrongState;
  setFrameSize();

  ProcessorSpacSelector selector(mixerCopy.get(), *box);
  const AudioCodecError selected = selector.getProcessorType(processorType);
  if (selected != vekaudiocodec::kCodecSuccess) {
    VEKLOGTAG_INFO(kTag, "Unable to select decoding processor");
    return selected;
  }

  dequantizeStaticMeta(box, reader->getVersion());

  StreamInfo own = streamInfo;
  const AudioCodecError error = TrackDecoder::init(config, own, mixerCopy.get());
  if (error != vekaudiocodec::kCodecSuccess) return error;

  synthesisControl = vrprocessor::ControlFactory::GetControl<vrprocessor::ISynthesisMetadataControl,
                                                             vrprocessor::IEngineStream>(stream.get());
  if (synthesisControl) synthesisControl->SetStaticMetadata(box->staticMetadata);
  return vekaudiocodec::kCodecSuccess;
}

void SpacTrackDecoder::setDynamicMetadata() {
  dequantizeDynamicMeta(sample);
  if (synthesisControl) synthesisControl->SetDynamicMetadata(sample->dynamicMetadata);
}

AudioCodecError SpacTrackDecoder::parseSideData(const StreamSideData& sideData) {
  const vekaudiocodec::CodecData* item = sideData.meta;
  const bool hasData = item && item->data && item->size > 0;
  bool read = false;
  if (box && sample) {
    // An engine frame without its item still counts in its group, so that the next group is read
    // from its head. The reader forgets the item before this returns.
    reader->setBitstreamBuffer(hasData ? const_cast<unsigned char*>(item->data) : nullptr, hasData ? item->size : 0);
    read = reader->readSample(box, sample);
    reader->setBitstreamBuffer(nullptr, 0);
  }
  if (!item) {
    VEKLOGTAG_DEBUG(kTag, "No meta data available");
    return vekaudiocodec::kCodecErrorNoMetadata;
  }
  if (!hasData) {
    VEKLOGTAG_DEBUG(kTag, "Meta contains no data");
    return vekaudiocodec::kCodecErrorNoMetadata;
  }
  if (!box || !sample) return vekaudiocodec::kCodecErrorWrongState;
  // A group head whose frames per group differ from the configuration's is refused by the reader:
  // the engine frame grid is built on them.
  if (!read) return vekaudiocodec::kCodecErrorMetadataParse;
  setDynamicMetadata();
  return vekaudiocodec::kCodecSuccess;
}

AudioCodecError SpacTrackDecoder::flush() {
  if (synthesisControl && box) synthesisControl->SetStaticMetadata(box->staticMetadata);
  return vekaudiocodec::kCodecSuccess;
}

}  // namespace vraudio

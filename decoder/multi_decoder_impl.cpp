// The multi-track decoder: tracks, the shared spatial decoder, the subframe loop and the output
// conversion.
#include "multi_decoder_impl.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "logger_registry.h"

namespace vekaudiodecoder {

namespace {

constexpr const char* kTag = "Vek audio track decoder";

bool sameText(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

bool sameLayout(const ISOChannelLayout* a, const ISOChannelLayout* b) {
  if (!a || !b) return a == b;
  if (!sameText(a->name, b->name) || a->channels != b->channels || a->lfeIndex != b->lfeIndex) return false;
  if (!a->positions || !b->positions) return a->positions == b->positions;
  for (int32_t k = 0; k < a->channels; ++k) {
    if (a->positions[k].azimuth != b->positions[k].azimuth ||
        a->positions[k].elevation != b->positions[k].elevation) {
      return false;
    }
  }
  return true;
}

// The tracks were configured for their copy of the record; init must render the same output.
bool sameMixer(const VekAudioDecoderMixerConfig& a, const VekAudioDecoderMixerConfig& b) {
  return a.format == b.format && a.channels == b.channels && sameText(a.renderMode, b.renderMode) &&
         sameText(a.layoutName, b.layoutName) && sameLayout(a.layout, b.layout);
}

// Side data of a subframe past the container's items.
const vekaudiocodec::CodecData kNoItem{};

// Said once for an in-band spatial track that has gone a second without metadata: nothing else
// tells the host that its silence will not end (a plain AAC stream added as a spatial track).
void logStartOverdue(size_t index, const TrackDecoder& track, int32_t frames) {
  const int64_t rate = std::max<int32_t>(1, track.get_stream_info().sampleRate);
  const long long ms = static_cast<long long>(frames) * track.get_frame_samples() * 1000 / rate;
  if (track.isRawAudio()) {
    VEKLOGTAG_INFO(kTag,
                   "track %zu waits for its first frame with spatial metadata in meta[0]: %d frames "
                   "(%lld ms) have carried none, and it decodes to silence until one does",
                   index, static_cast<int>(frames), ms);
  } else {
    VEKLOGTAG_INFO(kTag,
                   "track %zu waits for its first frame with spatial metadata in a data stream element: "
                   "%d frames (%lld ms) have carried none, and it decodes to silence until one does (a "
                   "plain AAC stream carries none: add it as a loudspeaker track, an ambisonic one as an "
                   "ambisonic track)",
                   index, static_cast<int>(frames), ms);
  }
}

}  // namespace

MultiTrackDecoderImpl::MultiTrackDecoderImpl() : spatialDecoder(vraudio::SpatialDecoder::create()) {
  tracks.reserve(kMaxTracks);
}

MultiTrackDecoderImpl::~MultiTrackDecoderImpl() {
  // The fan-out control borrows the tracks' controls, which the spatial decoder owns.
  control.reset();
  tracks.clear();
  std::vector<float>().swap(mixBuffer);
  std::vector<uint8_t>().swap(outputBuffer);
  vraudio::SpatialDecoder::destroy(spatialDecoder);
  spatialDecoder = nullptr;
}

void MultiTrackDecoderImpl::destroy() { delete this; }

void MultiTrackDecoderImpl::reset() {
  control.reset();
  tracks.clear();
  std::vector<float>().swap(mixBuffer);
  std::vector<uint8_t>().swap(outputBuffer);
  initialised = false;
  spatializerFailure = vekaudiocodec::kCodecSuccess;
  // The engine tracks of the dropped tracks go too, so that tracks can be added again.
  vraudio::SpatialDecoder::destroy(spatialDecoder);
  spatialDecoder = vraudio::SpatialDecoder::create();
}

bool MultiTrackDecoderImpl::ready() const {
  return std::all_of(tracks.begin(), tracks.end(),
                     [](const std::unique_ptr<TrackDecoder>& t) { return t->ready(); });
}

int32_t MultiTrackDecoderImpl::getOutputLatency() const {
  if (tracks.empty()) return -1;
  // The engine aligns its tracks to the largest renderer latency, so once every track has joined
  // this is the largest track delay; before, it counts the tracks still to join as well.
  int32_t host = tracks.front()->get_host_delay(), render = 0;
  for (const auto& t : tracks) {
    host = std::max(host, t->get_host_delay());
    render = std::max(render, t->get_render_latency());
  }
  return host + render;
}

int32_t MultiTrackDecoderImpl::getProcessingFramesCount() const {
  int32_t count = 1;
  for (const auto& t : tracks) count = std::max(count, t->get_subframe_count());
  return count;
}

int MultiTrackDecoderImpl::addTrack(const VekAudioMultiTrackDecoderConfig& config,
                                    const VekAudioDecoderMixerConfig& mixerConfig,
                                    AudioDecoder* hostDecoder) {
  // The buffers and the engine are set up by init.
  if (initialised) {
    VEKLOGTAG_INFO(kTag, "addTrack refused: tracks are added before init");
    return vekaudiocodec::kCodecErrorWrongState;
  }
  if (tracks.size() >= kMaxTracks) {
    VEKLOGTAG_INFO(kTag, "addTrack refused: at most 2 tracks");
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  if (!spatialDecoder) return vekaudiocodec::kCodecErrorAllocation;
  if (!TrackDecoder::registered(config.type)) {
    VEKLOGTAG_INFO(kTag, "addTrack refused: track type %i is not known (0, 1 or 2)", static_cast<int>(config.type));
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  try {
    std::unique_ptr<TrackDecoder> track(TrackDecoder::create(config.type));
    if (!track) return vekaudiocodec::kCodecErrorAllocation;
    const AudioCodecError error = track->init(config, mixerConfig, hostDecoder, spatialDecoder);
    // Memory that ran out after the track became an engine track would leave that engine track
    // behind: the decoder starts afresh instead.
    if (error == vekaudiocodec::kCodecErrorAllocation) reset();
    if (error != vekaudiocodec::kCodecSuccess) return error;
    tracks.push_back(std::move(track));  // capacity reserved at construction
    return vekaudiocodec::kCodecSuccess;
  } catch (const std::bad_alloc&) {
    reset();
    return vekaudiocodec::kCodecErrorAllocation;
  }
}

int MultiTrackDecoderImpl::init(const VekAudioDecoderMixerConfig& mixerConfig) {
  if (initialised) {
    VEKLOGTAG_INFO(kTag, "init refused: the decoder is initialised already");
    return vekaudiocodec::kCodecErrorWrongState;
  }
  try {
    settings = &vekaudiocodec::decoderApiSettingsRaw();
    mixer.assign(mixerConfig);
    const VekAudioDecoderMixerConfig& output = mixer.get();
    scaler.setSampleFormats(vekaudiocodec::kSampleFormatFloat,
                            static_cast<vekaudiocodec::SampleFormat>(output.format));

    AudioCodecError error = vekaudiocodec::validateDecoderRenderSettings(output, settings);
    if (error != vekaudiocodec::kCodecSuccess) {
      reset();
      return error;
    }
    for (size_t k = 0; k < tracks.size(); ++k) {
      if (!sameMixer(output, tracks[k]->get_mixer())) {
        VEKLOGTAG_INFO(kTag, "init refused: track %zu was added for another output configuration", k);
        reset();
        return vekaudiocodec::kCodecErrorInvalidArgument;
      }
    }
    error = initSpatializer();
    if (error == vekaudiocodec::kCodecSuccess && tracks.empty()) error = vekaudiocodec::kCodecErrorWrongState;
    if (error != vekaudiocodec::kCodecSuccess) {
      reset();
      return error;
    }

    int32_t frameSamples = 0;
    for (const auto& t : tracks) frameSamples = std::max(frameSamples, t->get_frame_samples());
    const size_t count = static_cast<size_t>(frameSamples) * static_cast<size_t>(output.channels);
    mixBuffer.assign(count, 0.0f);
    outputBuffer.assign(count * scaler.getOutFormatBufferSize(), 0);
    initialised = true;
    return vekaudiocodec::kCodecSuccess;
  } catch (const std::bad_alloc&) {
    reset();
    return vekaudiocodec::kCodecErrorAllocation;
  }
}

AudioCodecError MultiTrackDecoderImpl::initSpatializer() {
  if (!spatialDecoder) return vekaudiocodec::kCodecErrorAllocation;
  if (spatialDecoder->isInitialized()) return vekaudiocodec::kCodecSuccess;
  if (!ready()) return vekaudiocodec::kCodecSuccess;

  if (!tracks.empty()) {
    const int32_t length = tracks[0]->get_audio_subframe_length();
    const int32_t count = tracks[0]->get_subframe_count();
    for (size_t k = 1; k < tracks.size(); ++k) {
      const int32_t otherLength = tracks[k]->get_audio_subframe_length();
      const int32_t otherCount = tracks[k]->get_subframe_count();
      if (otherLength != length || otherCount != count) {
        VEKLOGTAG_INFO(kTag, "Tracks refused: track %zu: %i x %i differs from track 0 (%i x %i)", k, otherLength,
                       otherCount, length, count);
        return vekaudiocodec::kCodecErrorInvalidArgument;
      }
    }
  }

  try {
    if (!control) control.reset(new MultiStreamDecoderControl());
    const AudioCodecError error = spatialDecoder->init(mixer.get());
    if (error != vekaudiocodec::kCodecSuccess) return error;
    for (const auto& t : tracks) control->addCtrl(t->get_control());
  } catch (const std::bad_alloc&) {
    return vekaudiocodec::kCodecErrorAllocation;
  }
  return vekaudiocodec::kCodecSuccess;
}

int MultiTrackDecoderImpl::decode(const VekAudioDecoderDynamicData* const* inputs, AudioFrameInfo& out) {
  std::memset(&out, 0, sizeof out);
  if (!initialised) return vekaudiocodec::kCodecErrorWrongState;
  if (!inputs) return vekaudiocodec::kCodecErrorInvalidArgument;
  const size_t trackCount = tracks.size();
  for (size_t k = 0; k < trackCount; ++k) {
    if (!inputs[k]) return vekaudiocodec::kCodecErrorInvalidArgument;
  }

  AudioDataContainer outputs[kMaxTracks];
  const float* streamInputs[kMaxTracks] = {};
  vraudio::StreamSideData sideData[kMaxTracks];
  const vraudio::StreamSideData* sideDataTable[kMaxTracks] = {};
  for (size_t k = 0; k < kMaxTracks; ++k) sideDataTable[k] = &sideData[k];

  // A track whose audio cannot be taken ends the frame; one whose items alone are unusable costs
  // only its own frame: the frame is rendered and reports that track's code.
  AudioCodecError result = vekaudiocodec::kCodecSuccess;
  for (size_t k = 0; k < trackCount; ++k) {
    const AudioCodecError error = tracks[k]->decode(*inputs[k], outputs[k]);
    const int32_t overdue = tracks[k]->start_overdue_frames();
    if (overdue > 0) logStartOverdue(k, *tracks[k], overdue);
    if (error != vekaudiocodec::kCodecSuccess && !tracks[k]->only_metadata_failed()) return error;
    if (result == vekaudiocodec::kCodecSuccess) result = error;
    if (tracks[k]->ready()) {
      streamInputs[tracks[k]->get_spatializer_index()] =
          reinterpret_cast<const float*>(outputs[k].frame.data);
    }
  }

  AudioCodecError error = vekaudiocodec::reportNewFailures(spatializerFailure, [this] { return initSpatializer(); });
  if (error != vekaudiocodec::kCodecSuccess) return error;
  if (result != vekaudiocodec::kCodecSuccess && (!ready() || !spatialDecoder->isInitialized())) return result;

  const TrackDecoder& first = *tracks[0];
  const int16_t outputChannels = mixer.get().channels;
  if (!ready() || !spatialDecoder->isInitialized()) {
    out.pcm = outputBuffer.data();
    out.samples = first.get_frame_samples() * outputChannels;
    out.channels = outputChannels;
    out.sampleRate = first.get_stream_info().sampleRate;
    return vekaudiocodec::kCodecSuccess;
  }

  // Every track runs track 0's grid (checked when the spatial decoder was set up).
  const int32_t subframeLength = first.get_audio_subframe_length();
  const int32_t subframes = getProcessingFramesCount();
  const size_t step = static_cast<size_t>(subframeLength) * static_cast<size_t>(outputChannels);
  // Every subframe runs, also behind a failing one, so that each track reads its whole metadata
  // group and the next frame starts at a group head; the frame then reports the first failure.
  size_t position = 0;
  for (int32_t i = 0; i < subframes; ++i) {
    if (position + step > mixBuffer.size()) break;  // the grid check keeps this from happening
    for (size_t k = 0; k < trackCount; ++k) {
      const size_t index = tracks[k]->get_spatializer_index();
      sideData[index].meta = i < AudioDataContainer::kMaxMeta ? &outputs[k].meta[i] : &kNoItem;
    }
    error = spatialDecoder->decode(streamInputs, mixBuffer.data() + position, sideDataTable);
    if (result == vekaudiocodec::kCodecSuccess) result = error;
    position += step;
    for (size_t k = 0; k < trackCount; ++k) {
      const size_t index = tracks[k]->get_spatializer_index();
      streamInputs[index] +=
          static_cast<size_t>(subframeLength) * static_cast<size_t>(tracks[k]->get_stream_info().channels);
    }
  }
  if (result != vekaudiocodec::kCodecSuccess) return result;

  scaler.convert(reinterpret_cast<const uint8_t*>(mixBuffer.data()), outputBuffer.data(), position);
  out.pcm = outputBuffer.data();
  out.samples = static_cast<int32_t>(position);
  out.channels = outputChannels;
  out.sampleRate = first.get_stream_info().sampleRate;
  return vekaudiocodec::kCodecSuccess;
}

int MultiTrackDecoderImpl::flush() {
  if (!initialised) return vekaudiocodec::kCodecErrorWrongState;
  AudioCodecError result = vekaudiocodec::kCodecSuccess;
  // Every host decoder and the renderers are flushed, also behind a failure.
  for (const auto& t : tracks) {
    const AudioCodecError error = t->flush();
    if (result == vekaudiocodec::kCodecSuccess) result = error;
  }
  if (!ready() || !spatialDecoder->isInitialized()) return result;
  const AudioCodecError error = spatialDecoder->flush();
  if (result == vekaudiocodec::kCodecSuccess) result = error;
  return result;
}

int MultiTrackDecoderImpl::getTrackInfo(long index, AudioFrameInfo& info) {
  std::memset(&info, 0, sizeof info);
  if (index == -1) {
    if (!initialised || tracks.empty()) return vekaudiocodec::kCodecErrorWrongState;
    info.sampleRate = tracks[0]->get_stream_info().sampleRate;
    info.channels = mixer.get().channels;
    info.delay = getOutputLatency();
    return vekaudiocodec::kCodecSuccess;
  }
  if (index < -1 || static_cast<size_t>(index) >= tracks.size())
    return vekaudiocodec::kCodecErrorInvalidArgument;
  const TrackDecoder& t = *tracks[static_cast<size_t>(index)];
  info.sampleRate = t.get_stream_info().sampleRate;
  info.channels = t.get_stream_info().channels;
  info.delay = t.get_delay();
  info.frameLength = t.get_audio_subframe_length() * t.get_subframe_count();
  return vekaudiocodec::kCodecSuccess;
}

vekaudiocodec::AudioControl* MultiTrackDecoderImpl::getControl(long index) {
  if (!initialised) return nullptr;
  if (index < 0) return spatialDecoder && spatialDecoder->isInitialized() ? control.get() : nullptr;
  if (static_cast<size_t>(index) >= tracks.size()) return nullptr;
  return tracks[static_cast<size_t>(index)]->get_control();
}

}  // namespace vekaudiodecoder

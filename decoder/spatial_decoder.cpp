// The spatial decoder: the engine over the engine tracks.
#include "spatial_decoder.h"

#include <new>

#include "codec.h"
#include "logger_registry.h"

namespace vraudio {

namespace {
// Renders up to two tracks through one processing engine. addTrack builds and initialises each
// track, init then hands all their streams to the engine, and each decode gives every track its
// frame before the engine runs once and writes the mix. After a successful init the set of tracks
// is fixed until reset. The first error met is the one reported, and exceptions in create,
// addTrack and init are turned into a null pointer or a code.
constexpr const char* kTag = "VEK Audio spatializer";

// Fills the processor registry once per process; thread-safe through the static's guard.
bool processorsRegistered() {
  // A false result is kept for the life of the process, so create then returns null on each later
  // call. If the initialiser throws instead, the static stays unset and the next call tries again.
  static const bool registered = vrprocessor::VRProcessorInit();
  return registered;
}
}  // namespace

SpatialDecoder* SpatialDecoder::create() {
  try {
    if (!processorsRegistered()) return nullptr;
    return new SpatialDecoderImpl();
  } catch (...) {
    return nullptr;
  }
}

SpatialDecoderImpl::~SpatialDecoderImpl() { reset(); }

// Only for an object made with new, as create does; one on the stack or inside another object must
// use reset instead.
void SpatialDecoderImpl::destroy() { delete this; }

void SpatialDecoderImpl::reset() {
  // The engine borrows the tracks' streams: it goes first.
  engine.reset();
  tracks.clear();
  // Lets addTrack and init be called again on the same object.
  initialized = false;
  output = nullptr;
}

AudioCodecError SpatialDecoderImpl::addTrack(const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                                             const VekAudioDecoderMixerConfig& mixer) {
  // The engine got its list of streams in init, so a track added later would never be rendered.
  if (initialized) return vekaudiocodec::kCodecErrorWrongState;
  if (tracks.size() >= kMaxTracks) {
    VEKLOGTAG_DEBUG(kTag, "at most 2 tracks");
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  try {
    // The unique_ptr owns the track until the push_back below, so an early return or an exception
    // deletes it and leaves the list as it was.
    std::unique_ptr<TrackDecoder> track(createTrackDecoder(config.type));
    if (!track) {
      VEKLOGTAG_DEBUG(kTag, "no engine track for track type %i", static_cast<int>(config.type));
      return vekaudiocodec::kCodecErrorInvalidArgument;
    }
    const AudioCodecError error = track->init(config, info, mixer);
    if (error != vekaudiocodec::kCodecSuccess) return error;
    // The track may have replaced the caller's frame size, as loudspeaker and ambisonic tracks do
    // with their fixed one; the caller must size its decode buffers by this value.
    info.frameSize = track->getStreamInfo().frameSize;
    tracks.push_back(std::move(track));
    return vekaudiocodec::kCodecSuccess;
  } catch (const std::bad_alloc&) {
    return vekaudiocodec::kCodecErrorAllocation;
  } catch (...) {
    return vekaudiocodec::kCodecErrorWrongState;
  }
}

AudioCodecError SpatialDecoderImpl::init(const VekAudioDecoderMixerConfig& mixer) {
  if (tracks.empty()) return vekaudiocodec::kCodecErrorWrongState;
  if (initialized) return vekaudiocodec::kCodecErrorWrongState;
  try {
    std::vector<vrprocessor::IEngineStream*> streams;
    streams.reserve(tracks.size());
    for (const auto& track : tracks) streams.push_back(track->getStream());

    const vrprocessor::ProcessorConfig& first = streams.front()->GetConfig();
    // The mixer reads one engine frame of the first stream's size from every stream.
    for (size_t k = 1; k < streams.size(); ++k) {
      const vrprocessor::ProcessorConfig& other = streams[k]->GetConfig();
      // For example, 1024 samples on track 0 and 960 on track 1 are refused, even at the same
      // sample rate.
      if (other.frameSize != first.frameSize || other.sampleRate != first.sampleRate) {
        VEKLOGTAG_INFO(kTag, "Tracks refused: track %zu runs %i samples at %i Hz, track 0 %i samples at %i Hz", k,
                       other.frameSize, other.sampleRate, first.frameSize, first.sampleRate);
        return vekaudiocodec::kCodecErrorInvalidArgument;
      }
    }

    vrprocessor::ProcessorEngineConfig engineConfig;
    engineConfig.channels = mixer.channels;
    engineConfig.outputType = vrprocessor::DataType::Interleaved;
    engineConfig.frameSize = first.frameSize;
    engineConfig.sampleRate = first.sampleRate;
    const ProcessorBaseSelector modes(mixer);
    if (modes.isLsRender()) {
      AudioCodecError layoutError = vekaudiocodec::kCodecSuccess;
      engineConfig.lsConfig = vekaudiocodec::decoderLoudspeakerLayout(mixer, layoutError);
      if (layoutError != vekaudiocodec::kCodecSuccess) return layoutError;
    }
    outputChannels = mixer.channels;

    // An engine left from an init that the engine refused is used again here rather than made
    // anew.
    if (!engine) engine = vrprocessor::MakeProcessorEngine();
    if (!engine) return vekaudiocodec::kCodecErrorAllocation;
    const unsigned status = engine->Init(engineConfig, streams);
    if (status != 0) {
      VEKLOGTAG_INFO(kTag, "Output refused: the engine refused its configuration (status %u): frame size %i, "
                     "render mode %s", status, engineConfig.frameSize, mixer.renderMode ? mixer.renderMode : "(none)");
      return vekaudiocodec::kCodecErrorWrongState;
    }
    // Set last, so that a return before this point leaves the decoder uninitialised and init can
    // be tried again.
    initialized = true;
    return vekaudiocodec::kCodecSuccess;
  } catch (const std::bad_alloc&) {
    return vekaudiocodec::kCodecErrorAllocation;
  } catch (...) {
    return vekaudiocodec::kCodecErrorWrongState;
  }
}

AudioCodecError SpatialDecoderImpl::decode(const float** inputs, float* out, const StreamSideData** sideData) {
  if (!initialized) return vekaudiocodec::kCodecErrorWrongState;
  if (!inputs || !out || !sideData) return vekaudiocodec::kCodecErrorInvalidArgument;
  // All entries are checked before any track takes its frame; otherwise a null second entry would
  // leave track 0 one frame ahead of track 1.
  for (size_t k = 0; k < tracks.size(); ++k) {
    if (!inputs[k] || !sideData[k]) return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  // Every track takes its frame, also behind one whose metadata fails, so that every track stays
  // at its place in its metadata group and the engine renders the frame for the others.
  AudioCodecError result = vekaudiocodec::kCodecSuccess;
  for (size_t k = 0; k < tracks.size(); ++k) {
    const AudioCodecError error = tracks[k]->setInput(inputs[k], *sideData[k]);
    // Keeps the first failure: results 0 and -16 give -16, while -17 and -16 give -17.
    if (result == vekaudiocodec::kCodecSuccess) result = error;
  }
  // The engine keeps the table and reads it at every Process.
  output = out;
  // The table is a member because a local array would be gone by the next Process. One entry is
  // enough, as interleaved output is a single buffer.
  outputTable[0] = out;
  engine->SetOutputBuffer(outputTable);
  const unsigned status = engine->Process();
  if (status != 0) {
    // Logged once per decoder, so a lasting failure does not write a line for every frame.
    if (!engineFailureLogged) {
      VEKLOGTAG_DEBUG(kTag, "the engine failed a frame (status %u)", status);
      engineFailureLogged = true;
    }
    // A track's metadata error goes before the engine's failure.
    if (result == vekaudiocodec::kCodecSuccess) result = vekaudiocodec::kCodecErrorWrongState;
  }
  return result;
}

AudioCodecError SpatialDecoderImpl::flush() {
  if (tracks.empty()) return vekaudiocodec::kCodecErrorWrongState;
  AudioCodecError first = vekaudiocodec::kCodecSuccess;
  // Every track is flushed, also behind one that cannot flush.
  for (const auto& track : tracks) {
    const AudioCodecError error = track->flush();
    if (first == vekaudiocodec::kCodecSuccess) first = error;
  }
  return first;
}

SpatialCodecControl* SpatialDecoderImpl::getControl(size_t index) {
  // The control belongs to its track and ends with it, at reset or destruction. Adding another
  // track moves only the owning pointers, so a control already handed out stays valid.
  return index < tracks.size() ? tracks[index]->getControl() : nullptr;
}

int SpatialDecoderImpl::getLatency(size_t index) { return index < tracks.size() ? tracks[index]->getLatency() : -1; }

const StreamInfo* SpatialDecoderImpl::getStreamInfo(size_t index) {
  return index < tracks.size() ? &tracks[index]->getStreamInfo() : nullptr;
}

}  // namespace vraudio

// Engine tracks: the base, the loudspeaker and ambisonic kinds, the processor selectors and the
// factories by track type.
#include "track.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "aac_channel_layout.h"
#include "asc_reader.h"
#include "baseprocessor.h"
#include "channel_layout_table.h"
#include "codec.h"
#include "logger_registry.h"
#include "spac_metadata.h"
#include "spac_track.h"
#include "synthesislsprocessor.h"
#include "synthesisshprocessor.h"
#include "vekaudiodecoder/multi_track_decoder.h"
#include "vrprocessor/control_factory.h"

namespace vraudio {

namespace {

// Sets up one track for rendering and feeds it a frame at a time. A selector turns the track kind
// and render mode into a processor type, the base init builds the stream around that processor,
// and setInput splits interleaved samples into the planar buffers the stream reads before passing
// on the side data. In pre_init a track kind fixes its frame size and processor before the stream
// is configured. Loudspeaker tracks go on to place their inputs from the layout found in the
// track's configuration. init must succeed before setInput is called.
constexpr const char* kTag = "VEK Audio spatializer";

using vrprocessor::ProcessorType;

// The result belongs to the stream and can be null, so placeInputs tests it before use.
template <class I>
I* streamControl(const vrprocessor::IEngineStream* stream) {
  return vrprocessor::ControlFactory::GetControl<I, vrprocessor::IEngineStream>(stream);
}

// Says why the renderer refused the track, by the rule its configuration failed.
void logRendererRefusal(unsigned status, const VekAudioMultiTrackDecoderConfig& config, const StreamInfo& stream,
                        ProcessorType type, const char* renderMode) {
  // Two status values get a message that names the cause; whatever else the stream returns ends in
  // the general message with the whole configuration. The function only logs, and the caller
  // chooses the error code.
  const char* kind = trackKindName(config.type);
  if (status == kRefusedSampleRate) {
    VEKLOGTAG_INFO(kTag, "Track refused: %i Hz: tracks are decoded at %i Hz", stream.sampleRate, kTrackSampleRate);
    return;
  }
  if (status == kRefusedInputChannels) {
    // A coded track whose configuration announces spatial metadata is a spatial track whatever it
    // was added as; only a spatial track's renderer takes its transport channels.
    if (stream.coded && config.type != vekaudiodecoder::kTrackTypeSpatial &&
        vekaudiodecoder::detectVekAudio("aac", config.csd.frame.data, config.csd.frame.size)) {
      VEKLOGTAG_INFO(kTag,
                     "Track refused: its configuration announces spatial metadata (\"spaC\"), so it is a spatial "
                     "track (TrackType %i), added as a %s track (TrackType %i), whose renderer takes no "
                     "%i-channel input",
                     static_cast<int>(vekaudiodecoder::kTrackTypeSpatial), kind, static_cast<int>(config.type),
                     stream.channels);
      return;
    }
    VEKLOGTAG_INFO(kTag, "Track refused: the renderer of a %s track takes no %i-channel input", kind,
                   stream.channels);
    return;
  }
  VEKLOGTAG_INFO(kTag,
                 "Track refused: its renderer (processor %i) refused its configuration (status %u): %i channels, "
                 "%i Hz, frame size %i, render mode %s",
                 static_cast<int>(type), status, stream.channels, stream.sampleRate, stream.frameSize,
                 renderMode ? renderMode : "(none)");
}

}  // namespace

// There is no default case, so a value cast from outside the enumeration reaches "unknown". The
// result is never null and can go straight into a %s.
const char* trackKindName(TrackType type) {
  switch (type) {
    case vekaudiodecoder::kTrackTypeLoudspeaker: return "loudspeaker";
    case vekaudiodecoder::kTrackTypeSpatial: return "spatial";
    case vekaudiodecoder::kTrackTypeAmbisonics: return "first-order ambisonic";
  }
  return "unknown";
}

// ---------------------------------------------------------------------------------------------
// Mixer record copy

MixerCopy::MixerCopy() : record{0, 0, nullptr, nullptr, nullptr} {}

// The copied record first holds pointers into other's strings and positions. relink turns them to
// this object's own copies; without it they would dangle once other is changed or destroyed.
MixerCopy& MixerCopy::operator=(const MixerCopy& other) {
  if (this == &other) return *this;
  record = other.record;
  renderMode = other.renderMode;
  layoutName = other.layoutName;
  hasRenderMode = other.hasRenderMode;
  hasLayoutName = other.hasLayoutName;
  hasLayout = other.hasLayout;
  layout = other.layout;
  positions = other.positions;
  layoutRowName = other.layoutRowName;
  hasLayoutRowName = other.hasLayoutRowName;
  relink();
  return *this;
}

void MixerCopy::assign(const VekAudioDecoderMixerConfig& mixer) {
  record = mixer;
  // The flags keep a null name apart from an empty one, which a std::string alone cannot do: null
  // comes back as null and "" as "".
  hasRenderMode = mixer.renderMode != nullptr;
  renderMode = hasRenderMode ? mixer.renderMode : "";
  hasLayoutName = mixer.layoutName != nullptr;
  layoutName = hasLayoutName ? mixer.layoutName : "";
  hasLayout = mixer.layout != nullptr;
  // Clears what an earlier assign left, so that a mixer without a layout or positions does not
  // inherit old ones.
  positions.clear();
  hasLayoutRowName = false;
  layoutRowName.clear();
  if (hasLayout) {
    layout = *mixer.layout;
    hasLayoutRowName = layout.name != nullptr;
    if (hasLayoutRowName) layoutRowName = layout.name;
    // Without positions, or with a count below 1, the copy's positions pointer becomes null while
    // its channel count stays as given, so a reader has to test the pointer and not only the
    // count.
    if (layout.positions && layout.channels > 0) {
      positions.assign(layout.positions, layout.positions + layout.channels);
    }
  }
  relink();
}

// Must run after each change to the strings, the positions or the flags, since assigning to a
// string or vector may move its storage and leave the record with old addresses.
void MixerCopy::relink() {
  record.renderMode = hasRenderMode ? renderMode.c_str() : nullptr;
  record.layoutName = hasLayoutName ? layoutName.c_str() : nullptr;
  if (hasLayout) {
    layout.name = hasLayoutRowName ? layoutRowName.c_str() : nullptr;
    layout.positions = positions.empty() ? nullptr : positions.data();
    record.layout = &layout;
  } else {
    record.layout = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Processor selectors

bool ProcessorBaseSelector::renderModeIs(const char* mode) const {
  // The match is exact and case-sensitive, so at most one of the mode tests below is true. With a
  // null mode none of them is.
  return mixer.renderMode != nullptr && std::strcmp(mixer.renderMode, mode) == 0;
}
bool ProcessorBaseSelector::isBinauralRender() const { return renderModeIs("binaural"); }
bool ProcessorBaseSelector::isLsRender() const { return renderModeIs("loudspeakers"); }
bool ProcessorBaseSelector::isAmbisonicsRender() const { return renderModeIs("ambisonics"); }
bool ProcessorBaseSelector::isDecompositionRender() const { return renderModeIs("decomposition"); }

// The base knows no track kind and refuses every mode without touching its argument. init still
// uses it directly, just to ask which render mode is set.
AudioCodecError ProcessorBaseSelector::getProcessorType(ProcessorType&) {
  return vekaudiocodec::kCodecErrorRenderModeUnavailable;
}

// Logs and returns the code in one step, so a selector can end with this call; the type it was
// given stays unchanged.
AudioCodecError ProcessorBaseSelector::refuseRenderMode(const char* trackKind) const {
  VEKLOGTAG_INFO(kTag, "Output refused: a %s track is not rendered to \"%s\"", trackKind,
                 mixer.renderMode ? mixer.renderMode : "");
  return vekaudiocodec::kCodecErrorRenderModeUnavailable;
}

AudioCodecError ProcessorSpacSelector::getProcessorType(ProcessorType& type) {
  // Tested before the render mode, so a configuration without a frame length gives this error
  // whatever output is asked for.
  if (box.frameLength == 0) return vekaudiocodec::kCodecErrorNoFrameLength;
  if (isBinauralRender()) {
    type = ProcessorType::SynthesisBinProcessor;
  } else if (isLsRender()) {
    type = ProcessorType::SynthesisLsProcessor;
  } else if (isDecompositionRender()) {
    type = ProcessorType::SynthesisLsProcessorDec;
  } else {
    // Nothing is refused here: "ambisonics", a null mode and an unknown string all end in this
    // processor, whereas the other two selectors return an error for modes they do not handle.
    type = ProcessorType::SynthesisShProcessor;
  }
  return vekaudiocodec::kCodecSuccess;
}

// Follows the same mode tests as getProcessorType, with the same fallback to the Sh processor, so
// a change to the choice of processor there has to be made here too.
int ProcessorSpacSelector::modeLatency(const VekAudioDecoderMixerConfig& mixer) {
  const ProcessorBaseSelector mode(mixer);
  if (mode.isBinauralRender() || mode.isDecompositionRender()) return 0;
  return mode.isLsRender() ? ::SynthesisLsProcessor::kLatency : ::SynthesisShProcessor::kLatency;
}

AudioCodecError ProcessorAmbisonicsSelector::getProcessorType(ProcessorType& type) {
  // Binaural is the sole output of this kind; a null mode is refused as well.
  if (!isBinauralRender()) return refuseRenderMode(trackKindName(vekaudiodecoder::kTrackTypeAmbisonics));
  type = ProcessorType::ShBinProcessor;
  return vekaudiocodec::kCodecSuccess;
}

AudioCodecError ProcessorLoudspeakerSelector::getProcessorType(ProcessorType& type) {
  if (isBinauralRender()) {
    // Both processors give binaural output; the guidance passed to the selector decides between
    // them.
    type = noHeadTracking() ? ProcessorType::LateralProcessor : ProcessorType::LsBinProcessor;
  } else if (isAmbisonicsRender()) {
    type = ProcessorType::LsShProcessor;
  } else {
    // Reached for "loudspeakers" too: a loudspeaker track is rendered to binaural or ambisonics
    // and to nothing else.
    return refuseRenderMode(trackKindName(vekaudiodecoder::kTrackTypeLoudspeaker));
  }
  return vekaudiocodec::kCodecSuccess;
}

// ---------------------------------------------------------------------------------------------
// Base engine track

TrackDecoder::TrackDecoder() : stream(vrprocessor::MakeEngineStream()) {}

TrackDecoder::~TrackDecoder() {
  // The control borrows the stream's controls: it goes first, the stream last.
  control.reset();
  inputPointers.clear();
  inputBuffers.clear();
  stream.reset();
}

// Reads the mixer copy, so it gives a useful answer only after init has assigned it. Both
// conditions are needed: head tracking asked for with loudspeaker output still gives false.
bool TrackDecoder::headTrackingEnabled(const VekAudioMultiTrackDecoderConfig& config) const {
  const char* mode = mixerCopy.get().renderMode;
  return mode != nullptr && std::strcmp(mode, "binaural") == 0 &&
         config.guidance == vekaudiodecoder::kRenderingHeadTracking;
}

AudioCodecError TrackDecoder::init(const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                                   const VekAudioDecoderMixerConfig& mixer) {
  // The constructor makes the stream but cannot return an error, so a failure there shows up here.
  if (!stream) return vekaudiocodec::kCodecErrorAllocation;
  // The stream info and the mixer copy must both be set before pre_init, which starts from the one
  // and picks the processor by the render mode in the other.
  streamInfo = info;
  mixerCopy.assign(mixer);
  // Refers to the copy, not the caller's record, whose strings and layout need not outlive this
  // call.
  const VekAudioDecoderMixerConfig& output = mixerCopy.get();

  StreamInfo local;
  // Fills local with the values the stream will run at; in the track kinds it also sets
  // processorType, which stream->Init needs below.
  AudioCodecError error = pre_init(local, config);
  if (error != vekaudiocodec::kCodecSuccess) return error;

  // A frame size below 1 must be caught here, as the check after this one divides by it.
  if (local.channels < 1 || local.sampleRate < 1 || local.frameSize < 1 || output.channels < 1) {
    VEKLOGTAG_INFO(kTag, "Track refused: %i channels, %i Hz, frame size %i, %i output channels", local.channels,
                   local.sampleRate, local.frameSize, output.channels);
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  // Every input frame must split into whole engine frames; the remainder would be lost, or, for
  // an engine frame longer than the input frame, read past the track's buffer.
  const int32_t frameLength = local.frameLength != 0 ? local.frameLength : local.frameSize;
  // A frame length of 2048 with an engine frame of 1024 leaves 0 and passes as two engine frames.
  // A length of 1024 with an engine frame of 2048 leaves 1024 and is refused. A length of 0 was
  // replaced by the engine frame size and passes as one frame.
  if (frameLength < 0 || frameLength % local.frameSize != 0) {
    VEKLOGTAG_INFO(kTag, "Track refused: frame length %i is not a multiple of the engine frame size %i",
                   frameLength, local.frameSize);
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }

  vrprocessor::ProcessorConfig processorConfig;
  processorConfig.inputChannels = local.channels;
  processorConfig.outputChannels = output.channels;
  // Planar on both sides: setInput has already split the channels, and interleaving is left to the
  // engine that mixes the streams.
  processorConfig.inputType = vrprocessor::DataType::Planar;
  processorConfig.outputType = vrprocessor::DataType::Planar;
  processorConfig.frameSize = local.frameSize;
  processorConfig.sampleRate = local.sampleRate;
  const ProcessorBaseSelector modes(output);
  // Only loudspeaker output needs a layout, so an unusable one does no harm in the other modes.
  if (modes.isLsRender()) {
    AudioCodecError layoutError = vekaudiocodec::kCodecSuccess;
    processorConfig.lsConfig = vekaudiocodec::decoderLoudspeakerLayout(output, layoutError);
    if (layoutError != vekaudiocodec::kCodecSuccess) return layoutError;
  }

  const unsigned status = stream->Init(processorType, processorConfig);
  if (status != 0) {
    logRendererRefusal(status, config, local, processorType, output.renderMode);
    return vekaudiocodec::kCodecErrorWrongState;
  }

  // One buffer of an engine frame per channel, starting as silence. The pointers taken below lead
  // into these vectors, so the buffers must not be resized without setting the pointers again.
  inputBuffers.assign(static_cast<size_t>(local.channels), std::vector<float>(static_cast<size_t>(local.frameSize), 0.0f));
  inputPointers.resize(static_cast<size_t>(local.channels));
  for (size_t n = 0; n < inputBuffers.size(); ++n) inputPointers[n] = inputBuffers[n].data();
  inputCount = local.channels;
  // From here on the track reports what it really runs at, and setInput takes its frame count from
  // this field.
  streamInfo.frameSize = local.frameSize;
  streamInfo.channels = local.channels;
  streamInfo.sampleRate = local.sampleRate;

  // Without head tracking the control gets a null listener, so the caller has no listener to steer
  // through it.
  vrprocessor::IListenerControl* listener =
      headTrackingEnabled(config) ? streamControl<vrprocessor::IListenerControl>(stream.get()) : nullptr;
  // Built after stream->Init has succeeded, because its parts are looked up on the stream and
  // borrowed from it. The controls passed as null do not exist for a track at this level.
  control.reset(new SpatialCodecControl(streamControl<vrprocessor::IAgcControl>(stream.get()),
                                        streamControl<vrprocessor::IOutputChannelControl>(stream.get()), listener,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  return vekaudiocodec::kCodecSuccess;
}

// The default for a kind with nothing to flush; SpacTrackDecoder overrides it.
AudioCodecError TrackDecoder::flush() { return vekaudiocodec::kCodecErrorCodecFailure; }

AudioCodecError TrackDecoder::setInput(const float* pcm, const StreamSideData& sideData) {
  if (!pcm) return vekaudiocodec::kCodecErrorInvalidArgument;
  // The pointers are filled only after the stream accepted its configuration, so an empty list
  // means that init has not got that far.
  if (inputPointers.empty()) return vekaudiocodec::kCodecErrorWrongState;
  // Reads inputCount times the engine frame size floats from pcm. The samples are copied, so the
  // caller may reuse its buffer after the call.
  deinterleave(inputPointers.data(), pcm, inputCount, streamInfo.frameSize);
  stream->SetInputBuffer(inputPointers.data());
  // The audio is already in place at this point, so an error from the side data does not lose the
  // frame's samples.
  return parseSideData(sideData);
}

SpatialCodecControl* TrackDecoder::getControl() { return control.get(); }

int TrackDecoder::getLatency() const { return stream ? stream->GetLatency() : 0; }

// Keeps the caller's values and leaves processorType as it is; a kind that needs its own frame
// size or processor replaces this step.
AudioCodecError TrackDecoder::pre_init(StreamInfo& out, const VekAudioMultiTrackDecoderConfig&) {
  out = streamInfo;
  return vekaudiocodec::kCodecSuccess;
}

// With 2 channels and 3 frames, channel 0 takes samples 0, 2 and 4, and channel 1 takes 1, 3 and
// 5. The pointers in channels must each have room for that many frames.
void TrackDecoder::deinterleave(float** channels, const float* pcm, short channelCount, int frames) {
  for (int n = 0; n < channelCount; ++n) {
    float* dst = channels[n];
    const float* src = pcm + n;
    // The index is widened before the multiplication, so the product is not computed in int.
    for (int i = 0; i < frames; ++i) dst[i] = src[static_cast<size_t>(i) * channelCount];
  }
}

// A track without metadata ignores the side data and cannot fail on it.
AudioCodecError TrackDecoder::parseSideData(const StreamSideData&) { return vekaudiocodec::kCodecSuccess; }

// ---------------------------------------------------------------------------------------------
// Loudspeaker tracks

AudioCodecError LsTrackDecoder::pre_init(StreamInfo& out, const VekAudioMultiTrackDecoderConfig& config) {
  // Must come before the copy into out, or the stream would be set up with the caller's frame
  // size. The input's frame length is not changed, and init checks that it is a whole number of
  // these engine frames.
  streamInfo.frameSize = kFixedTrackFrameSize;
  out = streamInfo;
  ProcessorLoudspeakerSelector selector(mixerCopy.get(), config.guidance);
  return selector.getProcessorType(processorType);
}

// Looks for the layout in order of trust: a channel layout item that fits the track, then the AAC
// configuration of a coded track, then the table's layout for the channel count. The result may
// point into payload, so payload must outlive it, and it can be null or have another channel count
// than the track, which the caller has to check.
const ISOChannelLayout* LsTrackDecoder::trackLayout(const VekAudioMultiTrackDecoderConfig& config,
                                                    const StreamInfo& info, PayloadLayout& payload) {
  const ISOChannelLayout* standard = nullptr;
  if (info.coded && config.csd.frame.data != nullptr && config.csd.frame.size > 0) {
    vekaudiocodec::MP4AudioConfig asc;
    std::memset(&asc, 0, sizeof asc);
    if (vekaudiocodec::ReadMP4AudioConfig(config.csd.frame.data, config.csd.frame.size, &asc) == 1) {
      // 0: a program config element: ffmpeg's encoder's channel order where its lists do not tell
      // where ffmpeg's channels are, else the built-in layout the lists describe, else (another
      // encoder's lists) the places of the elements themselves.
      int lfe = -1;
      if (asc.channelConfiguration != 0) {
        standard = iso_aac_configuration_layout(asc.channelConfiguration);
      } else if (const FfmpegAacLayout* ffmpeg = iso_aac_ffmpeg_layout(asc)) {
        // Only this branch sets payload.ffmpeg, which is how describeProgramLayout later knows
        // where the order came from.
        payload.program = {ffmpeg->name, ffmpeg->channels, ffmpeg->positions, ffmpeg->lfeIndex, 0};
        payload.ffmpeg = ffmpeg;
        standard = &payload.program;
      } else if (const ISOChannelLayout* row = iso_aac_program_layout(asc, payload.programPositions,
                                                                      ISO_CHANNEL_LAYOUT_MAX_CHANNELS, &lfe)) {
        // The names and counts come from the table row, but the positions are those the call wrote
        // into payload, in the order of the stream's channels.
        payload.program = {row->name, row->channels, payload.programPositions, lfe, 0};
        standard = &payload.program;
      } else if (const int n = iso_aac_element_layout(asc, payload.programPositions, ISO_CHANNEL_LAYOUT_MAX_CHANNELS,
                                                      &lfe, &payload.unplaced)) {
        // A count of 0 from the reader skips this branch and leaves the layout to the steps below.
        // Elements it found no place for are noted in payload.unplaced for the log.
        payload.program = {"program config element", n, payload.programPositions, lfe, 0};
        standard = &payload.program;
      }
    }
  }
  const vekaudiocodec::CodecData& item = config.csd.meta[0];
  if (config.csd.metaCount >= 1 && item.data != nullptr && item.size > 0) {
    int lfe = -1;
    // The reader takes an int: a size of 0x80000000 would turn negative in the cast, so larger
    // sizes are cut to 0x7FFFFFFF first.
    const int bytes = static_cast<int>(std::min<uint32_t>(item.size, 0x7FFFFFFF));
    const int n = iso_chnl_read(item.data, bytes, payload.positions, ISO_CHANNEL_LAYOUT_MAX_CHANNELS, &lfe);
    // An item for another number of channels is not used in part; the search goes on with the AAC
    // layout. If a 6-channel item names no LFE and the AAC layout also has 6 channels with its LFE
    // at 5, input 5 becomes the LFE. With differing counts the index would mean another channel,
    // so it stays -1.
    if (n > 0 && n == info.channels) {
      // Explicit positions cannot mark the LFE; the AAC configuration's layout says which it is.
      if (lfe < 0 && standard && standard->channels == n) lfe = standard->lfeIndex;
      payload.layout = {"track", n, payload.positions, lfe, 0};
      return &payload.layout;
    }
    VEKLOGTAG_DEBUG(kTag, "the track's channel layout does not describe its %i channels: not used", info.channels);
  }
  if (standard) return standard;
  return iso_find_layout(nullptr, info.channels);
}

// Seen by default: a track placed otherwise than its elements may mean says how.
void LsTrackDecoder::describeProgramLayout(const PayloadLayout& payload) {
  if (payload.ffmpeg) {
    // A non-null alike means that two layouts share the same coding and the placing is a choice
    // between them, so it is logged at info level; a clear match is logged at debug level only.
    if (payload.ffmpeg->alike) {
      VEKLOGTAG_INFO(kTag,
                     "the program config element is ffmpeg's %s, which its encoder codes alike: the channels "
                     "are placed as %s's (%s)",
                     payload.ffmpeg->alike, payload.ffmpeg->name, payload.ffmpeg->order);
    } else {
      VEKLOGTAG_DEBUG(kTag,
                      "the program config element is ffmpeg's %s: the channels are placed in its order (%s)",
                      payload.ffmpeg->name, payload.ffmpeg->order);
    }
  }
  const AacUnplacedElements& missing = payload.unplaced;
  if (missing.count == 0) return;
  // "side SCE 1 (input 3), back CPE 5 (inputs 12 and 13), LFE 2 (input 15)", as many as fit.
  static const char* const kGroups[] = {"front", "side", "back"};
  char list[768];
  size_t used = 0;
  int listed = 0;
  list[0] = '\0';
  // Stops adding entries once 720 of the 768 bytes are used, which keeps room for the closing
  // count. "side SCE 1 (input 3)" takes 20 bytes, and ", back CPE 5 (inputs 12 and 13)" then
  // brings used to 51.
  for (; listed < missing.count && used + 48 < sizeof list; ++listed) {
    const AacUnplacedElement& e = missing.elements[listed];
    char element[48];
    if (e.group >= 0 && e.group < 3) {
      std::snprintf(element, sizeof element, "%s %s %d", kGroups[e.group], e.pair ? "CPE" : "SCE", e.tag);
    } else {
      std::snprintf(element, sizeof element, "LFE %d", e.tag);
    }
    // A pair covers two inputs in a row, so only the first is stored and the second is that number
    // plus one.
    const int n = e.pair ? std::snprintf(list + used, sizeof list - used, "%s%s (inputs %d and %d)",
                                         listed ? ", " : "", element, e.channel, e.channel + 1)
                         : std::snprintf(list + used, sizeof list - used, "%s%s (input %d)", listed ? ", " : "",
                                         element, e.channel);
    // used is not advanced for an entry that was cut short, so the text after the loop overwrites
    // the partial entry instead of following it.
    if (n < 0 || static_cast<size_t>(n) >= sizeof list - used) break;
    used += static_cast<size_t>(n);
  }
  // With 20 elements and 15 listed, the list ends in " and 5 more".
  if (listed < missing.count) std::snprintf(list + used, sizeof list - used, " and %d more", missing.count - listed);
  VEKLOGTAG_INFO(kTag,
                 "the program config element's %s %s no place in the built-in layouts: rendered from straight "
                 "ahead (0/0)",
                 list, missing.count == 1 ? "has" : "have");
}

// Runs after the base init, since it needs the stream's control and the final channel count. It
// returns success on each path: a missing layout or control, or a refused position, is logged and
// leaves the renderer's default in place.
AudioCodecError LsTrackDecoder::placeInputs(const VekAudioMultiTrackDecoderConfig& config) {
  PayloadLayout payload;
  const ISOChannelLayout* layout = trackLayout(config, streamInfo, payload);
  // The count must match exactly, because the loops below use the layout's channel numbers as the
  // stream's input numbers.
  if (!layout || layout->channels != streamInfo.channels || !layout->positions) {
    // Seen by default: the channels come out where the renderer's default layout of the count
    // puts them (for some counts all straight ahead), not where the stream meant them.
    VEKLOGTAG_INFO(kTag, "no layout of %i channels: the renderer's default positions stay", streamInfo.channels);
    return vekaudiocodec::kCodecSuccess;
  }
  // Comparing addresses tells whether the program layout was really chosen; if a channel layout
  // item won, its description would mislead and is left out.
  if (layout == &payload.program) describeProgramLayout(payload);
  vrprocessor::IInputSpatialControl* spatial = streamControl<vrprocessor::IInputSpatialControl>(stream.get());
  if (!spatial) {
    VEKLOGTAG_DEBUG(kTag, "the renderer takes no input positions");
    return vekaudiocodec::kCodecSuccess;
  }
  // An LFE channel refuses positions, and one left unplaced stays at the renderer's default
  // position of its index (channel 7 of 8 at +45 degrees): every channel is a loudspeaker while
  // it is placed, the LFE at the one LFE direction, and only then marked.
  for (int n = 0; n < layout->channels; ++n) spatial->SetChannelMetadata(n, vrprocessor::ChannelMetadata::Loudspeaker);
  const VekLoudspeakerPos lfePosition = iso_lfe_position();
  // With 6 channels and lfeIndex 3, inputs 0, 1, 2, 4 and 5 take the layout's positions and input
  // 3 the fixed LFE direction. One refused position does not stop the rest from being placed.
  for (int n = 0; n < layout->channels; ++n) {
    const VekLoudspeakerPos& p = n == layout->lfeIndex ? lfePosition : layout->positions[n];
    if (spatial->SetChannelPosition(n, p.azimuth, p.elevation, 1.0) != 0) {
      VEKLOGTAG_DEBUG(kTag, "input %i refused its position", n);
    }
  }
  // An lfeIndex of -1 means no LFE, and every input then stays a loudspeaker.
  if (layout->lfeIndex >= 0 && layout->lfeIndex < layout->channels)
    spatial->SetChannelMetadata(layout->lfeIndex, vrprocessor::ChannelMetadata::Lfe);
  return vekaudiocodec::kCodecSuccess;
}

AudioCodecError LsTrackDecoder::init(const VekAudioMultiTrackDecoderConfig& config, StreamInfo& info,
                                     const VekAudioDecoderMixerConfig& mixer) {
  guidance = config.guidance;
  // If this fails there may be no usable renderer to place inputs in, so its error is returned and
  // placeInputs is not run.
  const AudioCodecError error = TrackDecoder::init(config, info, mixer);
  if (error != vekaudiocodec::kCodecSuccess) return error;
  return placeInputs(config);
}

// ---------------------------------------------------------------------------------------------
// Ambisonic tracks

AudioCodecError AmbisonicsTrackDecoder::pre_init(StreamInfo& out, const VekAudioMultiTrackDecoderConfig&) {
  // Set before the copy for the same reason as in the loudspeaker track. A render mode other than
  // binaural ends init here, before the stream is touched.
  streamInfo.frameSize = kFixedTrackFrameSize;
  out = streamInfo;
  ProcessorAmbisonicsSelector selector(mixerCopy.get());
  return selector.getProcessorType(processorType);
}

// Coded tracks first try the special channel order. When that call returns false, or the track is
// not coded, the plain split in stream order writes the channels instead, so they are filled
// either way.
void AmbisonicsTrackDecoder::deinterleave(float** channels, const float* pcm, short channelCount, int frames) {
  if (streamInfo.coded &&
      ambisonics4YoutubeDeinterleave(channels, pcm, static_cast<unsigned long>(channelCount),
                                     static_cast<unsigned long>(frames))) {
    return;
  }
  TrackDecoder::deinterleave(channels, pcm, channelCount, frames);
}

// ---------------------------------------------------------------------------------------------
// Factories

TrackDecoder* LsTrackDecoderFactory::create() const { return new (std::nothrow) LsTrackDecoder(); }
// With nothrow a failed allocation of the object gives null instead of an exception; an exception
// from the constructor itself would still pass through.
TrackDecoder* SpacTrackDecoderFactory::create() const { return new (std::nothrow) SpacTrackDecoder(); }
TrackDecoder* AmbisonicsTrackDecoderFactory::create() const { return new (std::nothrow) AmbisonicsTrackDecoder(); }

namespace {

using FactoryMap = std::map<int32_t, const TrackDecoderFactory*>;

// The factories and the map are built on the first call, so they are ready even if another file's
// initialiser asks for them before this file's own has run. The map holds plain pointers to the
// static factories and owns nothing.
const FactoryMap& trackFactories() {
  static const LsTrackDecoderFactory ls;
  static const SpacTrackDecoderFactory spac;
  static const AmbisonicsTrackDecoderFactory ambisonics;
  static const FactoryMap map = {
      {vekaudiodecoder::kTrackTypeLoudspeaker, &ls},
      {vekaudiodecoder::kTrackTypeSpatial, &spac},
      {vekaudiodecoder::kTrackTypeAmbisonics, &ambisonics},
  };
  return map;
}

// Fills the map while the library loads.
const bool kFactoriesRegistered = !trackFactories().empty();

}  // namespace

// The caller owns the returned track. Null means either a type that is not in the map or a track
// that could not be made whole.
TrackDecoder* createTrackDecoder(TrackType type) {
  (void)kFactoriesRegistered;
  const FactoryMap& map = trackFactories();
  const auto it = map.find(static_cast<int32_t>(type));
  if (it == map.end()) return nullptr;
  TrackDecoder* track = it->second->create();
  // A track whose constructor got no stream cannot render anything, so it is deleted here and the
  // caller never sees it.
  if (track && !track->getStream()) {
    delete track;
    return nullptr;
  }
  return track;
}

}  // namespace vraudio

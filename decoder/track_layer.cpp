// Track decoders: the base (loudspeaker and ambisonic tracks), the spatial kind and the factories
// by track type.
#include "track_layer.h"

#include <algorithm>
#include <map>
#include <new>

#include "logger_registry.h"
#include "spac_meta_reader.h"
#include "track.h"

namespace vekaudiodecoder {

namespace {

constexpr const char* kTag = "Vek audio track decoder";
// A raw PCM track's description: the sample rate (uint32) and the channel count (uint16).
constexpr uint32_t kRawDescriptionBytes = 6;

// Each byte is widened to unsigned before its shift; a plain uint8_t would promote to int, and a
// first byte of 0x80 or more shifted by 24 would reach the sign bit. The bytes 00 00 BB 80 give
// 48000.
uint32_t readBigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint16_t readBigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>((static_cast<unsigned>(p[0]) << 8) | static_cast<unsigned>(p[1]));
}

// metaCount is signed and comes with the container, so both ends are tested before it bounds an
// index into meta[].
bool itemCountInRange(const AudioDataContainer& container) {
  return container.metaCount >= 0 && container.metaCount <= AudioDataContainer::kMaxMeta;
}

// Every item of a container that counts `count` items holds data.
bool itemsHoldData(const AudioDataContainer& container) {
  // The range test has to come first, as it keeps the loop inside meta[]. A count of 0 passes:
  // there is no item that could lack data.
  if (!itemCountInRange(container)) return false;
  for (int k = 0; k < container.metaCount; ++k) {
    if (!container.meta[k].data || container.meta[k].size == 0) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Base track decoder

TrackDecoder::~TrackDecoder() = default;

// Can be 0 even after init: a raw spatial track with up-front version 0 metadata has no fixed
// length. get_frame_samples falls back to the engine frame in that case.
int32_t TrackDecoder::get_audio_length() const {
  if (!initialised) return 0;
  return isRawAudio() ? get_raw_framelength() : streamInfo.frameLength;
}

// Does not test initialised, unlike its neighbours. A length of 0 means one engine frame per input
// frame, so with a frameSize of 512 the result is 512.
int32_t TrackDecoder::get_frame_samples() const {
  const int32_t length = isRawAudio() ? get_raw_framelength() : streamInfo.frameLength;
  return length != 0 ? length : streamInfo.frameSize;
}

// Counts samples over all channels, for example 1024 x 4 = 4096. It sizes the samples buffer in
// init.
int32_t TrackDecoder::get_audio_samples_count() const {
  return initialised ? get_frame_samples() * streamInfo.channels : 0;
}

int32_t TrackDecoder::get_host_delay() const { return hostDecoder ? decoderConfig.delay : 0; }

// Once the track has joined, the engine track answers, and a negative latency is raised to 0 so
// that it cannot shorten the sum in get_delay. Before init, or without a spatial decoder, the
// result is 0.
int32_t TrackDecoder::get_render_latency() const {
  if (ready() && joined && spatialDecoder) return std::max(spatialDecoder->getLatency(spatializerIndex), 0);
  // A spatial track waiting for its in-band metadata configuration: its render mode may fix the
  // latency already.
  return initialised && !ready() ? vraudio::ProcessorSpacSelector::modeLatency(mixerData.get()) : 0;
}

int32_t TrackDecoder::get_delay() const { return get_host_delay() + get_render_latency(); }

vekaudiocodec::AudioControl* TrackDecoder::get_control() const {
  if (!ready() || !joined || !spatialDecoder) return nullptr;
  return spatialDecoder->getControl(spatializerIndex);
}

// Swapping with an empty vector releases the memory, which clear() would keep. With initialised
// false again, init may be called once more and overwrites the remaining settings.
void TrackDecoder::reset() {
  initialised = false;
  std::vector<float>().swap(samples);
}

// Hands the error back so that init can undo its work and return in one statement.
AudioCodecError TrackDecoder::fail(AudioCodecError error) {
  reset();
  return error;
}

// Reads hostDecoder, settings and mixerData, so init sets these before the call. metaUpFront must
// also be set by then, which SpacTrackDecoder::init does before it calls the base.
AudioCodecError TrackDecoder::validate_init(const VekAudioMultiTrackDecoderConfig& config) {
  AudioCodecError error = vekaudiocodec::validateDecoderInputAPISettings(config, settings);
  if (error != vekaudiocodec::kCodecSuccess) {
    VEKLOGTAG_DEBUG(kTag, "Invalid input configuration");
    return error;
  }
  error = vekaudiocodec::validateDecoderRenderSettings(mixerData.get(), settings);
  if (error != vekaudiocodec::kCodecSuccess) {
    VEKLOGTAG_DEBUG(kTag, "Invalid output configuration");
    return error;
  }
  // A null pointer counts as 0 bytes whatever size is stated. This local hides the member vector
  // of the same name, which init fills only after this check has passed.
  const uint32_t csdBytes = config.csd.frame.data ? config.csd.frame.size : 0;
  if (hostDecoder && csdBytes == 0) {
    // libavformat gives an ADTS stream no extradata: its AudioSpecificConfig has to be made.
    VEKLOGTAG_INFO(kTag,
                   "addTrack refused: the track has no decoder configuration (csd.frame is empty); a coded track "
                   "takes its codec's, for AAC the AudioSpecificConfig. An ADTS stream's configuration is its "
                   "first header's (object type = profile + 1, sampling-frequency index, channel configuration), "
                   "which the host adapter can build");
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  if (!hostDecoder && csdBytes < kRawDescriptionBytes) {
    VEKLOGTAG_INFO(kTag,
                   "addTrack refused: a raw PCM track's csd.frame holds its 6-byte description (sample rate in "
                   "Hz, channel count, big-endian), not %u bytes",
                   static_cast<unsigned>(csdBytes));
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  if (metaUpFront && !itemsHoldData(config.csd)) {
    VEKLOGTAG_INFO(kTag, "addTrack refused: the metadata configuration item (csd.meta[0]) holds no data");
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  return vekaudiocodec::kCodecSuccess;
}

// decode runs this before the host decoder sees the frame, so a frame refused here does not
// advance the codec's state.
AudioCodecError TrackDecoder::validate_sampledata(const AudioDataContainer& in) const {
  if (!in.frame.data || in.frame.size == 0) return vekaudiocodec::kCodecErrorInvalidArgument;
  // Items without data are refused by decode once the frame's audio is taken.
  if (metaUpFront && !itemCountInRange(in)) return vekaudiocodec::kCodecErrorInvalidArgument;
  return vekaudiocodec::kCodecSuccess;
}

// Fills streamInfo from what the host decoder reports or, for raw PCM, from the 6-byte
// description. It works on track.csd, which init has already pointed at the track's own copy of
// the bytes.
AudioCodecError TrackDecoder::init_audio() {
  if (hostDecoder) {
    const char* name = hostDecoder->codecName();
    if (!vekaudiocodec::VekAudioTrackValidator(name).validCodec()) {
      VEKLOGTAG_INFO(kTag, "addTrack refused: unsupported host decoder: %s", name ? name : "(null)");
      return vekaudiocodec::kCodecErrorUnsupportedCodec;
    }
    // Starts from defaults so that no answer of an earlier init survives. The host decoder gets
    // the wanted output here and leaves its channels, rate, frame length and delay in the same
    // record.
    decoderConfig = AudioDecoderConfig{};
    decoderConfig.role = "decoder";
    decoderConfig.outputFormat = "raw";
    decoderConfig.sampleFormat = vekaudiocodec::kSampleFormatInt16;
    const int hostStatus = hostDecoder->init(track.csd, decoderConfig);
    if (hostStatus != 0) {
      VEKLOGTAG_INFO(kTag, "addTrack refused: the host decoder's init returned %i", hostStatus);
      return vekaudiocodec::kCodecErrorHostInit;
    }
    // The buffers are sized from these answers.
    if (decoderConfig.channels < 1 || decoderConfig.channels > kMaxTrackChannels ||
        decoderConfig.sampleRate <= 0 || decoderConfig.frameLength < 1 ||
        decoderConfig.frameLength > kMaxTrackFrameLength) {
      VEKLOGTAG_INFO(kTag, "addTrack refused: the host decoder reports %i channels, %i Hz, frame length %i",
                     decoderConfig.channels, decoderConfig.sampleRate, decoderConfig.frameLength);
      return vekaudiocodec::kCodecErrorUnsupportedCodec;
    }
    streamInfo.sampleRate = decoderConfig.sampleRate;
    streamInfo.channels = decoderConfig.channels;
    // Until the track joins the spatial decoder, a coded frame counts as one engine frame.
    // init_spatializer then replaces this with the engine's own frame size.
    streamInfo.frameSize = decoderConfig.frameLength;
    streamInfo.frameLength = decoderConfig.frameLength;
    return vekaudiocodec::kCodecSuccess;
  }
  if (track.csd.frame.size < kRawDescriptionBytes) return vekaudiocodec::kCodecErrorInvalidArgument;
  // Bytes 0 to 3 hold the rate and bytes 4 and 5 the channel count: 00 00 BB 80 00 02 describes
  // two channels at 48000 Hz.
  const uint32_t rate = readBigEndian32(track.csd.frame.data);
  const uint16_t channels = readBigEndian16(track.csd.frame.data + 4);
  // The upper limit on the rate matters because streamInfo keeps it as int32_t, where a larger
  // value would turn negative.
  if (channels < 1 || channels > kMaxTrackChannels || rate < 1 || rate > static_cast<uint32_t>(INT32_MAX)) {
    VEKLOGTAG_INFO(kTag, "addTrack refused: the raw PCM description gives %u channels at %u Hz",
                   static_cast<unsigned>(channels), rate);
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  streamInfo.sampleRate = static_cast<int32_t>(rate);
  streamInfo.channels = static_cast<int16_t>(channels);
  streamInfo.frameLength = get_raw_framelength();
  return vekaudiocodec::kCodecSuccess;
}

AudioCodecError TrackDecoder::init(const VekAudioMultiTrackDecoderConfig& config,
                                   const VekAudioDecoderMixerConfig& mixer, AudioDecoder* host,
                                   vraudio::SpatialDecoder* spatial) {
  if (initialised) return vekaudiocodec::kCodecErrorWrongState;
  // The copies and buffers below allocate; running out of memory becomes an error code here
  // instead of an exception for the caller.
  try {
    mixerData.assign(mixer);

    hostDecoder = host;
    track = config;
    spatialDecoder = spatial;
    joined = false;
    spatializerIndex = 0;
    settings = host ? &vekaudiocodec::decoderApiSettingsCoded() : &vekaudiocodec::decoderApiSettingsRaw();
    // A host decoder returns int16 whatever the track's format field says.
    scaler.setSampleFormats(host ? vekaudiocodec::kSampleFormatInt16 : config.format,
                            vekaudiocodec::kSampleFormatFloat);
    streamInfo = vraudio::StreamInfo{};
    streamInfo.frameSize = vraudio::kFixedTrackFrameSize;
    streamInfo.coded = host != nullptr;

    AudioCodecError error = validate_init(config);
    if (error != vekaudiocodec::kCodecSuccess) return fail(error);

    // The codec-specific data is kept: an engine track that joins later reads it again.
    csdBytes.assign(config.csd.frame.data, config.csd.frame.data + config.csd.frame.size);
    // The copied config still points at the caller's bytes. Redirecting it keeps track.csd valid
    // after init returns, which an in-band spatial track needs when it joins during a later
    // decode.
    track.csd.frame.data = csdBytes.data();

    error = init_audio();
    if (error != vekaudiocodec::kCodecSuccess) return fail(error);

    // An in-band spatial track passes null here and skips the join, because its metadata
    // configuration is not known yet.
    if (spatialDecoder) {
      error = init_spatializer();
      if (error != vekaudiocodec::kCodecSuccess) return fail(error);
    }

    // Must be set before the buffer is sized: get_audio_samples_count returns 0 for an
    // uninitialised track, which would leave samples empty.
    initialised = true;
    // Engine frames per input frame: a length of 1024 with an engine frame of 256 gives 4. The
    // inner limit prevents a division by zero, the outer one keeps at least one subframe.
    subframeCount = std::max<int32_t>(1, get_frame_samples() / std::max<int32_t>(1, streamInfo.frameSize));
    samples.assign(static_cast<size_t>(get_audio_samples_count()), 0.0f);
    return vekaudiocodec::kCodecSuccess;
  } catch (const std::bad_alloc&) {
    return fail(vekaudiocodec::kCodecErrorAllocation);
  }
}

AudioCodecError TrackDecoder::init_spatializer() {
  if (!spatialDecoder) return vekaudiocodec::kCodecErrorWrongState;
  // addTrack gets a copy, so a refused join leaves streamInfo as it was and a later attempt starts
  // from the same values.
  vraudio::StreamInfo info = streamInfo;
  const AudioCodecError error = spatialDecoder->addTrack(track, info, mixerData.get());
  if (error != vekaudiocodec::kCodecSuccess) return error;
  // The index is taken right after the join and relies on the new track being the last one; adding
  // another track in between would make it point at the wrong one.
  spatializerIndex = spatialDecoder->getTrackCount() - 1;
  joined = true;
  if (const vraudio::StreamInfo* joinedInfo = spatialDecoder->getStreamInfo(spatializerIndex))
    streamInfo = *joinedInfo;
  return vekaudiocodec::kCodecSuccess;
}

// Turns one input frame into interleaved floats in samples and passes the metadata items along.
// The output borrows that buffer, so its audio holds until the next decode or a reset.
AudioCodecError TrackDecoder::decode(const AudioDataContainer& in, AudioDataContainer& out) {
  if (!initialised) return vekaudiocodec::kCodecErrorWrongState;
  // Cleared first, so that a frame refused before conversion leaves an empty output. A metadata
  // failure also returns an error but still delivers the audio; metadataFailed tells the two
  // apart.
  out = AudioDataContainer{};
  metadataFailed = false;
  const AudioCodecError error = validate_sampledata(in);
  if (error != vekaudiocodec::kCodecSuccess) return error;

  const size_t count = samples.size();
  const uint8_t* source = nullptr;
  if (hostDecoder) {
    // The interface carries no PCM length: the host decoder guarantees frameLength x channels.
    if (hostDecoder->decode(in.frame.data, in.frame.size, &source) != 0 || !source) {
      return vekaudiocodec::kCodecErrorCodecFailure;
    }
  } else {
    // A longer frame is accepted and its surplus ignored. For int16 input with 1024 samples on 2
    // channels, count is 2048 and at least 4096 bytes are needed.
    if (in.frame.size < count * scaler.getInFormatBufferSize()) {
      VEKLOGTAG_DEBUG(kTag, "raw frame of %u bytes, %zu samples of %zu bytes required", in.frame.size, count,
                      scaler.getInFormatBufferSize());
      return vekaudiocodec::kCodecErrorInvalidArgument;
    }
    source = in.frame.data;
  }
  if (!scaler.convert(source, reinterpret_cast<uint8_t*>(samples.data()), count)) {
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  out = in;
  out.frame.data = reinterpret_cast<const uint8_t*>(samples.data());
  // The size is the number of float samples over all channels, not bytes: 1024 x 4 channels give
  // 4096, while the data spans 16384 bytes.
  out.frame.size = static_cast<uint32_t>(count);
  if (metaUpFront && !itemsHoldData(in)) {
    // The engine track reads the frame as one without metadata, so that it keeps its group grid
    // and the other tracks render the frame as in a clean run.
    out.metaCount = 0;
    for (vekaudiocodec::CodecData& item : out.meta) item = vekaudiocodec::CodecData{};
    metadataFailed = true;
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  return vekaudiocodec::kCodecSuccess;
}

// Flushes the host decoder alone; the engine track is not touched, and a raw track has nothing to
// do here.
AudioCodecError TrackDecoder::flush() {
  if (!initialised) return vekaudiocodec::kCodecErrorWrongState;
  if (hostDecoder && hostDecoder->flush() != 0) return vekaudiocodec::kCodecErrorCodecFailure;
  return vekaudiocodec::kCodecSuccess;
}

// ---------------------------------------------------------------------------------------------
// Spatial tracks

SpacTrackDecoder::~SpacTrackDecoder() {
  if (extractor) extractor->destroy();
  extractor = nullptr;
}

// Repeats one item so that each subframe finds an entry at its own index; with 4 subframes,
// meta[0] to meta[3] all refer to the same data. The cap keeps the writes inside meta[].
void SpacTrackDecoder::spreadItem(AudioDataContainer& out, const vekaudiocodec::CodecData& item) const {
  out.metaCount = static_cast<int16_t>(std::min<int32_t>(subframeCount, AudioDataContainer::kMaxMeta));
  for (int k = 0; k < out.metaCount; ++k) out.meta[k] = item;
}

// The base init calls this while it reads the raw description, so inBand and track.csd have to be
// in place by then.
int32_t SpacTrackDecoder::get_raw_framelength() const {
  if (inBand) return 1024;
  if (track.csd.metaCount > 0 && track.csd.meta[0].version >= 1 && isRawAudio()) return 1024;
  // An up-front version 0 raw track takes one engine frame per frame, of the configuration's
  // frame size.
  return 0;
}

// One metadata item in the csd lets the track join the spatial decoder at once. With none, only
// the audio side is set up, and decode joins on the first frame that carries metadata.
AudioCodecError SpacTrackDecoder::init(const VekAudioMultiTrackDecoderConfig& config,
                                       const VekAudioDecoderMixerConfig& mixer, AudioDecoder* host,
                                       vraudio::SpatialDecoder* spatial) {
  if (initialised) return vekaudiocodec::kCodecErrorWrongState;
  if (config.csd.metaCount == 1) {
    metaUpFront = true;
    inBand = false;
    isReady = true;
    const AudioCodecError error = TrackDecoder::init(config, mixer, host, spatial);
    if (error != vekaudiocodec::kCodecSuccess) isReady = false;
    return error;
  }
  if (config.csd.metaCount != 0) {
    VEKLOGTAG_INFO(kTag,
                   "addTrack refused: a spatial track's csd.metaCount is 1 (its metadata configuration given) "
                   "or 0 (carried by the frames), not %i",
                   static_cast<int>(config.csd.metaCount));
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }

  metaUpFront = false;
  inBand = true;
  isReady = false;
  if (host) {
    const char* name = host->codecName();
    // A raw track gets no extractor, since its items arrive beside the audio. One left from an
    // earlier failed init is used again.
    if (!extractor) extractor = MetaExtractor::create(name);
    if (!extractor) {
      VEKLOGTAG_INFO(kTag, "Unsuported decoder: %s", name ? name : "(null)");
      return vekaudiocodec::kCodecErrorUnsupportedCodec;
    }
  }
  // The spatial decoder is withheld so that the base does not try to join. It is stored after
  // success, ready for the join in decode.
  const AudioCodecError error = TrackDecoder::init(config, mixer, host, nullptr);
  if (error != vekaudiocodec::kCodecSuccess) return error;
  spatialDecoder = spatial;
  return vekaudiocodec::kCodecSuccess;
}

AudioCodecError SpacTrackDecoder::validate_sampledata(const AudioDataContainer& in) const {
  // -1 leaves the count unchecked, which applies to coded in-band tracks, whose metadata is
  // extracted from the coded frame itself.
  int required = -1;
  if (inBand) {
    if (isRawAudio()) required = 1;
  } else {
    // Version 0 metadata needs one item per engine frame, so 4 subframes take 4 items; later
    // versions put the whole group in one item.
    required = track.csd.meta[0].version > 0 ? 1 : subframeCount;
  }
  if (required >= 0 && in.metaCount != required) {
    VEKLOGTAG_DEBUG(
        kTag,
        "Invalid number of meta data present for audio frame: %i meta data items found, %i items required",
        static_cast<int>(in.metaCount), required);
    return vekaudiocodec::kCodecErrorInvalidArgument;
  }
  return TrackDecoder::validate_sampledata(in);
}

// Adds up the audio that passes while the configuration is awaited and sets overdueFrames once,
// when a second is reached. At 48000 Hz with 1024 samples per frame, that is frame 47 (48128
// samples); later calls return early.
void SpacTrackDecoder::countFrameWithoutMetadata() {
  const int64_t second = std::max<int32_t>(1, streamInfo.sampleRate);
  if (samplesWithoutMetadata >= second) return;  // said already
  ++framesWithoutMetadata;
  samplesWithoutMetadata += get_frame_samples();
  if (samplesWithoutMetadata >= second) overdueFrames = framesWithoutMetadata;
}

AudioCodecError SpacTrackDecoder::decode(const AudioDataContainer& in, AudioDataContainer& out) {
  // Cleared on each call, so the overdue count shows just for the frame that completed the second.
  overdueFrames = 0;
  AudioCodecError error = TrackDecoder::decode(in, out);
  if (error != vekaudiocodec::kCodecSuccess) return error;
  if (!inBand) {
    // A version 1 frame carries one item, its group, and every subframe reads on in it.
    if (track.csd.meta[0].version > 0) spreadItem(out, in.meta[0]);
    return error;
  }

  vekaudiocodec::CodecData meta;
  if (extractor) {
    // The extractor reads the coded input frame, not the decoded audio in out.
    error = extractor->extract(in.frame, meta, static_cast<size_t>(streamInfo.sampleRate));
    if (error != vekaudiocodec::kCodecSuccess) return error;
  } else {
    meta = in.meta[0];
  }
  // A frame without metadata is no error: its audio is already in out and is passed on.
  if (!meta.data || meta.size == 0) {
    if (!isReady) countFrameWithoutMetadata();
    return vekaudiocodec::kCodecSuccess;
  }

  error = vekaudiocodec::kCodecSuccess;
  if (!isReady) {
    // The first frame with metadata carries the configuration at the head of its group.
    track.csd.metaCount = 1;
    // init_spatializer hands track.csd to the spatial decoder, so the item is lent to it for the
    // length of the join.
    track.csd.meta[0] = meta;
    // The version is read from the item's bytes and replaces the one in its version field.
    track.csd.meta[0].version =
        vraudio::SpacMetaReader::peekVersion(const_cast<unsigned char*>(meta.data), meta.size);
    // On failure isReady stays false, so the next frame with metadata tries the join again.
    error = vekaudiocodec::reportNewFailures(startFailure, [this] { return init_spatializer(); });
    // The item is the host's or the extractor's: it is not kept.
    track.csd.meta[0] = vekaudiocodec::CodecData{};
    track.csd.metaCount = 0;
    if (error == vekaudiocodec::kCodecSuccess) {
      isReady = true;
      // The join has replaced streamInfo, so the count from init is stale: a raw frame of 1024
      // counted 2 subframes at 512, but 4 if the engine frame is 256. This must precede
      // spreadItem, which uses the count.
      subframeCount = std::max<int32_t>(1, get_frame_samples() / std::max<int32_t>(1, streamInfo.frameSize));
    }
  }
  spreadItem(out, meta);
  return error;
}

// ---------------------------------------------------------------------------------------------
// Factories

TrackDecoder* LsTrackDecoderFactory::create() const { return new (std::nothrow) LsTrackDecoder(); }
TrackDecoder* SpacTrackDecoderFactory::create() const { return new (std::nothrow) SpacTrackDecoder(); }
// The nothrow form gives null when memory runs out, so create reports this without an exception.
TrackDecoder* AmbisonicsTrackDecoderFactory::create() const {
  return new (std::nothrow) AmbisonicsTrackDecoder();
}

namespace {

using FactoryMap = std::map<int32_t, const TrackDecoderFactory*>;

// Function-local statics are built on first use, so a lookup works even during another file's
// static initialisation. The map points at the factories declared before it, which are therefore
// destroyed after it.
const FactoryMap& trackDecoderFactories() {
  static const LsTrackDecoderFactory ls;
  static const SpacTrackDecoderFactory spac;
  static const AmbisonicsTrackDecoderFactory ambisonics;
  static const FactoryMap map = {
      {kTrackTypeLoudspeaker, &ls},
      {kTrackTypeSpatial, &spac},
      {kTrackTypeAmbisonics, &ambisonics},
  };
  return map;
}

// Filled while the library loads.
[[maybe_unused]] const FactoryMap& kTrackDecoderFactories = trackDecoderFactories();

}  // namespace

bool TrackDecoder::registered(TrackType type) {
  return trackDecoderFactories().count(static_cast<int32_t>(type)) != 0;
}

// Null means either an unregistered type or no memory; registered tells which. The caller owns the
// new track.
TrackDecoder* TrackDecoder::create(TrackType type) {
  const FactoryMap& map = trackDecoderFactories();
  const auto it = map.find(static_cast<int32_t>(type));
  return it == map.end() ? nullptr : it->second->create();
}

}  // namespace vekaudiodecoder

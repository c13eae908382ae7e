// The encoder wrapper over the shared encoder library: one spatial audio encoder created by mode
// name, coding its transport channels with our AAC encoder (the host AAC adapter).
//
// Delay alignment. The encoder's total delay (processing latency plus the AAC coding delay) is
// rarely a whole number of 1024-sample frames. The wrapper delays its input by the remainder up
// to the next whole frame, so that dropping getInitialDelay() leading coded frames lines the
// decoded output up with the input sample for sample.
//
// Observers. The control-parameter text (mode 1) goes into writer 2; wind (mode 2) and
// sound-source (mode 3) indications go into the emitters of the record. Writer 1 takes the PCM
// exactly as the caller passes it to encode, before the alignment delay.
//
// Symbol binding. The decoder library carries its own device registry and exports the same tuning
// entry point, so in a process that loads it ahead of the encoder library an ordinary call could
// fill the decoder's registry while the encoder looks in its own. The two stateful entry points,
// encoder creation and the tuning load, are therefore taken from the encoder library itself.
//
// Locking. The encoder library's device registry, processor registry and logger list are
// process-wide, so one mutex serialises tuning loads and encoder create, init and destroy across
// every wrapper of the process.
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "aac_encoder_adapter.h"
#include "av_vekencoder/VekEncoderWrapper.h"
#include "c2platform/log.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace android {
namespace {

constexpr const char* kTag = "VekEncoderWrapper";
constexpr int32_t kFrameLength = 1024;         // samples per channel per encode
constexpr int32_t kMinBitrate_bps = 1000;      // 1 kbit/s, the smallest codec parameter
constexpr int32_t kMaxBitrate_bps = 32767000;  // the largest 16-bit codec parameter, in kbit/s
// Bytes of one sound-source record of the mode-3 observer: int16 azimuth (degrees), int8
// elevation (degrees), uint8 strength, uint32 identifier, in host byte order.
constexpr size_t kSourceRecordBytes = 8;

std::mutex& libraryMutex() {
  static std::mutex mutex;
  return mutex;
}

// The encoder library's own create and tuning load (see Symbol binding above).
struct EncoderLibrary {
  using CreateFn = vekaudioencoder::VekAudioEncoder* (*)(const char*);
  using LoadFn = bool (*)(const char*, size_t);
  CreateFn create = &vekaudioencoder::VekAudioEncoder::create;
  LoadFn loadTuning = &vekaudioencoder::loadTuningDocument;
};

const EncoderLibrary& encoderLibrary() {
  static const EncoderLibrary library = [] {
    EncoderLibrary l;
    Dl_info info{};
    // The AAC encoder is in the encoder library alone, so its address names that library.
    if (dladdr(reinterpret_cast<void*>(&AACEncoderOpen), &info) == 0 || !info.dli_fname) return l;
    void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return l;
    // A lookup through the handle searches the library itself first.
    if (void* f = dlsym(handle, "_ZN15vekaudioencoder15VekAudioEncoder6createEPKc"))
      l.create = reinterpret_cast<EncoderLibrary::CreateFn>(f);
    if (void* f = dlsym(handle, "_ZN15vekaudioencoder18loadTuningDocumentEPKcm"))
      l.loadTuning = reinterpret_cast<EncoderLibrary::LoadFn>(f);
    dlclose(handle);  // the wrapper needs the library: it stays loaded
    return l;
  }();
  return library;
}

struct EncoderDeleter {
  void operator()(vekaudioencoder::VekAudioEncoder* encoder) const {
    if (!encoder) return;
    std::lock_guard<std::mutex> lock(libraryMutex());
    encoder->destroy();
  }
};

// Mode 1: the control-parameter text, appended to a writer.
class ControlTextObserver final : public vekaudioencoder::VekEncoderObserver {
 public:
  explicit ControlTextObserver(vekaudioencoder::BasePostProcessingWriter* writer) : mWriter(writer) {}
  int getMode() const override { return 1; }
  bool process(const void* data, size_t length) override {
    mWriter->append(static_cast<const uint8_t*>(data), length);
    return true;
  }

 private:
  vekaudioencoder::BasePostProcessingWriter* mWriter;
};

// Mode 2: {windy, level} records, stored in the wind emitter.
class WindObserver final : public vekaudioencoder::VekEncoderObserver {
 public:
  explicit WindObserver(WnrEventEmitter* emitter) : mEmitter(emitter) {}
  int getMode() const override { return 2; }
  bool process(const void* data, size_t length) override {
    if (!data || length < 2) return true;
    const uint8_t* record = static_cast<const uint8_t*>(data);
    mEmitter->onWind(record[0] != 0, static_cast<float>(record[1]));
    return true;
  }

 private:
  WnrEventEmitter* mEmitter;
};

// Mode 3: arrays of 8-byte source records, stored in the sound-source emitter. An empty list is
// an event without sources.
class SoundSourceObserver final : public vekaudioencoder::VekEncoderObserver {
 public:
  explicit SoundSourceObserver(SoundSourceEmitter* emitter) : mEmitter(emitter) {}
  int getMode() const override { return 3; }
  bool process(const void* data, size_t length) override {
    size_t count = data ? length / kSourceRecordBytes : 0;
    if (count > static_cast<size_t>(SoundSourceEmitter::kMaxSources)) count = SoundSourceEmitter::kMaxSources;
    SoundSourceEmitter::Source sources[SoundSourceEmitter::kMaxSources];
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; ++i, p += kSourceRecordBytes) {
      int16_t azimuth;
      int8_t elevation;
      uint8_t strength;
      uint32_t identifier;
      std::memcpy(&azimuth, p, sizeof azimuth);
      std::memcpy(&elevation, p + 2, sizeof elevation);
      std::memcpy(&strength, p + 3, sizeof strength);
      std::memcpy(&identifier, p + 4, sizeof identifier);
      sources[i] = {static_cast<float>(identifier), static_cast<float>(azimuth), static_cast<float>(elevation),
                    static_cast<float>(strength)};
    }
    mEmitter->onSources(sources, static_cast<int32_t>(count));
    return true;
  }

 private:
  SoundSourceEmitter* mEmitter;
};

template <typename T>
T* findEmitter(const std::vector<EventEmitter*>& emitters) {
  for (EventEmitter* e : emitters) {
    if (T* typed = dynamic_cast<T*>(e)) return typed;
  }
  return nullptr;
}

}  // namespace

void init_default_vekparams(VekEncoderParams_s* params) {
  if (!params) return;
  params->channels = 2;
  params->sampleRate = 48000;
  params->bitrate = 160000;
  params->transportChannels = 2;
  params->device.clear();
  params->sampleDepth = 16;
  params->mode = "vekaudio";
  params->outputLayout = "stereo";
  params->focusMode = "off";
  params->focusGain = 0;
  params->focusAzimuth = 0;
  params->focusElevation = 0;
  params->focusSectorWidth = 100;
  params->focusSectorHeight = 100;
  params->wnrMode.clear();
  params->customProcessingMode.clear();
  params->emitters.clear();
  params->postData = false;
}

struct VekEncoderWrapper::Impl {
  bool initCalled = false;
  bool ready = false;
  std::unique_ptr<vekaudioencoder::VekAudioEncoder, EncoderDeleter> encoder;
  vekhost::AacEncoderAdapter aac;
  vekaudioencoder::VekAudioEncoderConfig config{};
  uint32_t frameBytes = 0;
  uint32_t delayFrames = 0;
  // The alignment delay: the last alignBytes of the previous input frame, and the frame the
  // encoder receives (those bytes, then the head of the current input).
  uint32_t alignBytes = 0;
  std::unique_ptr<uint8_t[]> alignLine;
  std::unique_ptr<uint8_t[]> alignedFrame;
  std::unique_ptr<vekaudioencoder::BasePostProcessingWriter> pcmWriter;
  std::unique_ptr<vekaudioencoder::BasePostProcessingWriter> textWriter;
  std::unique_ptr<ControlTextObserver> textObserver;
  std::unique_ptr<WindObserver> windObserver;
  std::unique_ptr<SoundSourceObserver> sourceObserver;

  // Releases the encoder before the adapter, its host codec, goes.
  ~Impl() { encoder.reset(); }

  bool refuse(const char* what, int code) {
    __android_log_print(C2_LOG_ERROR, kTag, "init refused: %s (%d)", what, code);
    encoder.reset();
    return false;
  }
  bool start(const VekEncoderParams_s& params);
  void apply(const VekEncoderParams_s& params, uint64_t changeMask);
};

bool VekEncoderWrapper::Impl::start(const VekEncoderParams_s& params) {
  vekaudiocodec::SampleFormat format;
  if (params.sampleDepth == 16) {
    format = vekaudiocodec::kSampleFormatInt16;
  } else if (params.sampleDepth == 24) {
    format = vekaudiocodec::kSampleFormatInt24;
  } else {
    return refuse("sample depth not 16 or 24 bits", params.sampleDepth);
  }
  if (params.bitrate < kMinBitrate_bps || params.bitrate > kMaxBitrate_bps)
    return refuse("bitrate outside 1000 to 32767000 bit/s", params.bitrate);
  if (params.channels < 1 || params.channels > 25) return refuse("input channel count", params.channels);
  if (params.transportChannels < 1) return refuse("transport channel count", params.transportChannels);

  WnrEventEmitter* wind = findEmitter<WnrEventEmitter>(params.emitters);
  SoundSourceEmitter* sources = findEmitter<SoundSourceEmitter>(params.emitters);
  if (params.postData) {
    pcmWriter.reset(new vekaudioencoder::BasePostProcessingWriter());
    textWriter.reset(new vekaudioencoder::BasePostProcessingWriter());
    textObserver.reset(new ControlTextObserver(textWriter.get()));
  }
  if (wind) windObserver.reset(new WindObserver(wind));
  if (sources) sourceObserver.reset(new SoundSourceObserver(sources));

  vekaudioencoder::VekAudioEncoderInitConfig initConfig = {};
  initConfig.inputChannels = static_cast<int16_t>(params.channels);
  initConfig.inputLayout = nullptr;
  initConfig.inputFormat = format;
  initConfig.sampleRate = params.sampleRate;
  initConfig.outputChannels = static_cast<int16_t>(params.transportChannels);
  initConfig.outputLayout = params.outputLayout.empty() ? nullptr : params.outputLayout.c_str();
  initConfig.outputFormat = vekaudiocodec::kSampleFormatNone;
  initConfig.deviceName = params.device.c_str();
  vekaudioencoder::VekAudioEncoderCodecConfig codecConfig = {static_cast<int16_t>(params.bitrate / 1000)};
  config = vekaudioencoder::VekAudioEncoderConfig{};
  config.initConfig = &initConfig;
  config.codecConfig = &codecConfig;
  {
    std::lock_guard<std::mutex> lock(libraryMutex());
    encoder.reset(encoderLibrary().create(params.mode.c_str()));
    if (!encoder) {
      __android_log_print(C2_LOG_ERROR, kTag, "init refused: no encoder named \"%s\"", params.mode.c_str());
      return false;
    }
    if (textObserver) encoder->setObserver(textObserver.get());
    if (windObserver) encoder->setObserver(windObserver.get());
    if (sourceObserver) encoder->setObserver(sourceObserver.get());
    const int rc = encoder->init(config, &aac);
    if (rc != 0) {
      if (rc == vekaudiocodec::kCodecErrorHostInit)
        __android_log_print(C2_LOG_ERROR, kTag, "AAC encoder: %s (%d kbit/s, %d channels)",
                            vekhost::AacAdapterStatusText(aac.lastInitStatus()), params.bitrate / 1000,
                            params.transportChannels);
      __android_log_print(C2_LOG_ERROR, kTag, "init refused: encoder \"%s\" on device \"%s\" answered %d",
                          params.mode.c_str(), params.device.c_str(), rc);
      config.initConfig = nullptr;
      config.codecConfig = nullptr;
      // Under the lock already: destroy directly rather than through the locking deleter.
      encoder.release()->destroy();
      return false;
    }
  }
  // The two records lived for init only.
  config.initConfig = nullptr;
  config.codecConfig = nullptr;
  if (config.frameLength != kFrameLength || config.totalDelay < 0)
    return refuse("frame length of the encoder", config.frameLength);

  const uint32_t bytesPerSample = static_cast<uint32_t>(params.sampleDepth / 8);
  frameBytes = bytesPerSample * static_cast<uint32_t>(params.channels) * kFrameLength;
  const uint32_t totalDelay = static_cast<uint32_t>(config.totalDelay);
  delayFrames = (totalDelay + kFrameLength - 1) / kFrameLength;
  alignBytes = (delayFrames * kFrameLength - totalDelay) * bytesPerSample * static_cast<uint32_t>(params.channels);
  if (alignBytes > 0) {
    alignLine.reset(new uint8_t[alignBytes]());
    alignedFrame.reset(new uint8_t[frameBytes]());
  }
  if (pcmWriter) {
    // The component packs once per delivered frame; before the first one the delay frames gather.
    pcmWriter->data.reserve(static_cast<size_t>(frameBytes) * (delayFrames + 2));
    textWriter->data.reserve(4096);
  }
  ready = true;
  apply(params, ~uint64_t(0));
  __android_log_print(C2_LOG_DEBUG, kTag,
                      "encoder \"%s\" on \"%s\": %d channels of %d bits, %d kbit/s, total delay %d samples, "
                      "%u delay frames",
                      params.mode.c_str(), params.device.c_str(), params.channels, params.sampleDepth,
                      params.bitrate / 1000, config.totalDelay, delayFrames);
  return true;
}

void VekEncoderWrapper::Impl::apply(const VekEncoderParams_s& params, uint64_t changeMask) {
  vekaudiocodec::AudioControl* control = encoder ? encoder->getControl() : nullptr;
  if (!control) return;
  auto report = [](const char* what, const char* value, vekaudiocodec::AudioCodecError rc) {
    if (rc != 0) __android_log_print(C2_LOG_INFO, kTag, "%s \"%s\" not applied (%d)", what, value, rc);
  };
  auto mode = [&](const char* what, const std::string& text, vekaudiocodec::CodecControllerID controller,
                  unsigned key, const char* const* names, const uint32_t* codes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (text == names[i]) {
        report(what, text.c_str(), control->setState(controller, key, static_cast<int>(codes[i])));
        return;
      }
    }
    __android_log_print(C2_LOG_WARN, kTag, "%s \"%s\" unknown, ignored", what, text.c_str());
  };
  auto number = [&](const char* what, double value, unsigned key) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", value);
    report(what, text, control->setState(vekaudiocodec::kControllerFocus, key, value));
  };
  static const char* const kOnOff[] = {"on", "off"};
  static const uint32_t kFocusCodes[] = {vekaudiocodec::kValueFocusOn, vekaudiocodec::kValueFocusOff};
  static const uint32_t kWnrCodes[] = {vekaudiocodec::kValueWnrOn, vekaudiocodec::kValueWnrOff};
  static const char* const kCustomNames[] = {"0", "1", "2"};
  static const uint32_t kCustomCodes[] = {vekaudiocodec::kValueCustomMode0, vekaudiocodec::kValueCustomMode1,
                                          vekaudiocodec::kValueCustomMode2};
  if (changeMask & kVekChangeFocusMode)
    mode("focus mode", params.focusMode, vekaudiocodec::kControllerFocus, vekaudiocodec::kStateFocusMode, kOnOff,
         kFocusCodes, 2);
  if (changeMask & kVekChangeFocusGain) number("focus gain", params.focusGain, vekaudiocodec::kStateFocusGain);
  if (changeMask & kVekChangeFocusAzimuth)
    number("focus azimuth", params.focusAzimuth, vekaudiocodec::kStateFocusAzimuth);
  if (changeMask & kVekChangeFocusElevation)
    number("focus elevation", params.focusElevation, vekaudiocodec::kStateFocusElevation);
  if (changeMask & kVekChangeFocusSectorWidth)
    number("focus sector width", params.focusSectorWidth, vekaudiocodec::kStateFocusSectorWidth);
  if (changeMask & kVekChangeFocusSectorHeight)
    number("focus sector height", params.focusSectorHeight, vekaudiocodec::kStateFocusSectorHeight);
  if ((changeMask & kVekChangeWnrMode) && !params.wnrMode.empty())
    mode("wind-noise mode", params.wnrMode, vekaudiocodec::kControllerWnr, vekaudiocodec::kStateWnrToggle, kOnOff,
         kWnrCodes, 2);
  if ((changeMask & kVekChangeCustomProcessingMode) && !params.customProcessingMode.empty())
    mode("custom processing mode", params.customProcessingMode, vekaudiocodec::kControllerCustom,
         vekaudiocodec::kStateCustomMode, kCustomNames, kCustomCodes, 3);
}

VekEncoderWrapper::VekEncoderWrapper() : mImpl(new Impl()) {}

VekEncoderWrapper::~VekEncoderWrapper() = default;

bool VekEncoderWrapper::init(const VekEncoderParams_s& params) {
  if (mImpl->initCalled) {
    __android_log_print(C2_LOG_ERROR, kTag, "init refused: a wrapper initialises once (%d)",
                        vekaudiocodec::kCodecErrorWrongState);
    return false;
  }
  mImpl->initCalled = true;
  bool ok = false;
  try {
    ok = mImpl->start(params);
  } catch (...) {
    ok = mImpl->refuse("out of memory", vekaudiocodec::kCodecErrorAllocation);
  }
  if (!ok) {
    mImpl->ready = false;
    writer1 = nullptr;
    writer2 = nullptr;
    return false;
  }
  writer1 = mImpl->pcmWriter.get();
  writer2 = mImpl->textWriter.get();
  return true;
}

bool VekEncoderWrapper::encode(const uint8_t* pcm, vekaudiocodec::AudioDataContainer& out) {
  out.frame = vekaudiocodec::CodecData{};
  out.metaCount = 0;
  Impl& m = *mImpl;
  if (!m.ready || !pcm) return false;
  if (m.pcmWriter) m.pcmWriter->append(pcm, m.frameBytes);
  const uint8_t* input = pcm;
  if (m.alignBytes > 0) {
    const uint32_t head = m.frameBytes - m.alignBytes;
    std::memcpy(m.alignedFrame.get(), m.alignLine.get(), m.alignBytes);
    std::memcpy(m.alignedFrame.get() + m.alignBytes, pcm, head);
    std::memcpy(m.alignLine.get(), pcm + head, m.alignBytes);
    input = m.alignedFrame.get();
  }
  const int rc = m.encoder->encode(input, out);
  if (rc == vekaudiocodec::kCodecErrorMetadataSize) {
    // The coded frame is there, without this frame's metadata.
    __android_log_print(C2_LOG_WARN, kTag, "frame metadata too large, frame sent without it");
    return true;
  }
  if (rc != 0) {
    __android_log_print(C2_LOG_ERROR, kTag, "encode failed (%d)", rc);
    out.frame = vekaudiocodec::CodecData{};
    return false;
  }
  return true;
}

VekByteBlock VekEncoderWrapper::getConfig() const {
  VekByteBlock block;
  if (mImpl->ready) {
    block.data = mImpl->config.codecConfigData;
    block.size = mImpl->config.codecConfigLength;
  }
  return block;
}

uint32_t VekEncoderWrapper::getInitialDelay() const { return mImpl->ready ? mImpl->delayFrames : 0; }

void VekEncoderWrapper::setRuntimeParameters(const VekEncoderParams_s& params, uint64_t changeMask) {
  if (mImpl->ready) mImpl->apply(params, changeMask);
}

}  // namespace android

extern "C" __attribute__((visibility("default"))) int VekEncoderWrapperLoadTuning(const char* path) {
  if (!path) return -1;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) {
    __android_log_print(C2_LOG_ERROR, android::kTag, "cannot read tuning document %s", path);
    return -1;
  }
  std::vector<char> text;
  char chunk[4096];
  size_t got;
  try {
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.insert(text.end(), chunk, chunk + got);
  } catch (...) {
    std::fclose(file);
    return -1;
  }
  std::fclose(file);
  std::lock_guard<std::mutex> lock(android::libraryMutex());
  if (!android::encoderLibrary().loadTuning(text.data(), text.size())) {
    __android_log_print(C2_LOG_ERROR, android::kTag, "tuning document %s refused", path);
    return -9;
  }
  return 0;
}

// vekdemo c2-encode IN.wav OUT.m4a --device NAME [--tuning FILE] [--mode NAME]: encodes a capture
// through the media codec component, as a media framework runs it. The plug-in is loaded with
// dlopen, the component made by its factory and configured from the WAV (channel count, 16- or
// 24-bit depth), the device and the mode, with wind and sound-source notifications on. The PCM goes
// in as work items of "input.buffers.max-size" bytes, the last with end of stream; the coded frames
// that come back, unpacked from their packets, are written as MP4 with the component's codec
// configuration.
//
// This program carries its own copy of the encoder library, so it never links the component's
// encoder wrapper: the tuning document goes into the plug-in's encoder through the wrapper's hook,
// found with dlsym.
#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "c2client/c2_client.h"
#include "c2platform/c2_component.h"
#include "c2platform/c2_param_types.h"
#include "c2platform/log.h"
#include "command.h"
#include "mp4_writer.h"
#include "tuningparametermanager.h"
#include "wav_frames.h"
#include "wav_input.h"

#ifndef VEKDEMO_PLUGIN_PATH
#define VEKDEMO_PLUGIN_PATH "libcodec2_soft_vekenc.so"  // found on the library search path
#endif

namespace {

constexpr char kCommand[] = "c2-encode";
constexpr char kUsage[] =
    "usage: vekdemo c2-encode IN.wav OUT.m4a --device NAME [--tuning FILE] [--mode NAME] [--bitrate KBPS]\n"
    "  IN.wav         16- or 24-bit PCM at 48000 Hz, 2 to 8 channels (the component's channel range),\n"
    "                 one per microphone of the device\n"
    "  --device NAME  capture device (nickname or identifier) of the tuning document: a phone or a\n"
    "                 camera-type device (the component has no input-layout parameter, which a\n"
    "                 loudspeaker-layout input device needs; vekdemo encode takes those)\n"
    "  --tuning FILE  tuning document (default: the bundled one)\n"
    "  --mode NAME    encoding mode: vekaudio (default) or enhancement\n"
    "  --bitrate KBPS the component's AAC bitrate of its 2 transport channels, 160 to 575 kbit/s\n"
    "                 (default 160): the component's parameter takes up to 960, but the AAC encoder\n"
    "                 codes 2 channels at most at 575\n"
    "  The component drops the coded frames of its initial delay, so the file holds that many frames\n"
    "  fewer than vekdemo encode writes for the same capture.\n"
    "  The plug-in is " VEKDEMO_PLUGIN_PATH " unless VEKDEMO_PLUGIN names another.\n";

constexpr int kSampleRate = 48000;
constexpr int kFrameLength = 1024;
constexpr int kTransportChannels = 2;  // what the component codes in either mode
const int kMaxKbps = vekhost::AacEncoderAdapter::maxBitrateKbps(kTransportChannels);
constexpr int32_t kWindEmitter = 1;
constexpr int32_t kSoundSourceEmitter = 2;

int Fail(const std::string& message) { return vekdemo::Failure(kCommand, message); }
int Usage(const std::string& problem) { return vekdemo::UsageError(kCommand, problem, kUsage); }
int BadValue(const std::string& option, const char* value, const std::string& accepts) {
  return vekdemo::BadOptionValue(kCommand, option, value, accepts);
}

using LoadTuningFn = int (*)(const char*);

// Little-endian 32-bit reads of an output packet: bounds-checked, false past the end.
class PacketReader {
 public:
  PacketReader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool u32(uint32_t* v) {
    if (n_ - at_ < 4) return false;
    *v = uint32_t(p_[at_]) | uint32_t(p_[at_ + 1]) << 8 | uint32_t(p_[at_ + 2]) << 16 | uint32_t(p_[at_ + 3]) << 24;
    at_ += 4;
    return true;
  }
  bool skip(uint32_t bytes, const uint8_t** start) {
    if (n_ - at_ < bytes) return false;
    *start = p_ + at_;
    at_ += bytes;
    return true;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

struct EventCounts {
  long wind = 0;
  long windy = 0;
  long soundSource = 0;
  size_t sectors = 0;  // the device's sectors: the first records of every sound-source event
  float lastAzimuth_deg = 0;  // the strongest tracked source of the latest event that had one
  bool haveAzimuth = false;
};

// The coded frame of one output packet (coded frame, two data blocks, event records), counting
// its events. False for a malformed packet.
bool UnpackFrame(const std::vector<uint8_t>& packet, const uint8_t** frame, uint32_t* frameBytes, EventCounts& events) {
  PacketReader r(packet.data(), packet.size());
  const uint8_t* skipped = nullptr;
  uint32_t length = 0, count = 0;
  if (!r.u32(frameBytes) || !r.skip(*frameBytes, frame)) return false;
  for (int block = 0; block < 2; ++block) {
    if (!r.u32(&length) || !r.skip(length, &skipped)) return false;
  }
  if (!r.u32(&count)) return false;
  for (uint32_t e = 0; e < count; ++e) {
    uint32_t id = 0, timestamp = 0, values = 0;
    if (!r.u32(&id)) return false;
    if (id == 0) continue;
    if (!r.u32(&timestamp) || !r.u32(&values) || values > 64) return false;
    float v[64];
    for (uint32_t k = 0; k < values; ++k) {
      uint32_t bits = 0;
      if (!r.u32(&bits)) return false;
      std::memcpy(&v[k], &bits, sizeof bits);
    }
    if (int32_t(id) == kWindEmitter) {
      ++events.wind;
      if (values > 0 && v[0] != 0.0f) ++events.windy;
    } else if (int32_t(id) == kSoundSourceEmitter) {
      ++events.soundSource;
      // Records of (id, azimuth, elevation, strength): the sectors, then the tracked sources.
      const size_t first = 4 * events.sectors;
      if (values >= first + 4) {
        events.lastAzimuth_deg = v[first + 1];
        events.haveAzimuth = true;
      }
    }
  }
  return true;
}

// The last error line the stand-in log captured from the component or its wrapper.
std::string LastLoggedError() {
  std::string reason;
  for (const android::standin::LogLine& line : android::standin::capturedLog()) {
    if (line.priority >= C2_LOG_ERROR) reason = line.tag + ": " + line.text;
  }
  return reason;
}

long CountLogged(const char* tag, const char* prefix) {
  long n = 0;
  for (const android::standin::LogLine& line : android::standin::capturedLog()) {
    if (line.tag == tag && line.text.compare(0, std::strlen(prefix), prefix) == 0) ++n;
  }
  return n;
}

// Reads the whole capture as interleaved little-endian PCM of `depth` bits.
bool ReadPcm(SNDFILE* wav, int channels, int depth, std::vector<uint8_t>& pcm, long& samples) {
  const size_t bps = size_t(depth / 8);
  std::vector<float> scratch;
  std::vector<int32_t> block(size_t(4096) * size_t(channels));
  samples = 0;
  for (;;) {
    const sf_count_t got = vekdemo::ReadPcmFrames(wav, channels, depth, scratch, block.data(), 4096);
    if (got <= 0) break;
    for (size_t i = 0; i < size_t(got) * size_t(channels); ++i) {
      const uint32_t v = uint32_t(block[i]);
      for (size_t b = 0; b < bps; ++b) pcm.push_back(uint8_t(v >> (8 * b)));
    }
    samples += long(got);
  }
  return sf_error(wav) == SF_ERR_NO_ERROR;
}

int Run(int argc, char** argv) {
  const char* in = nullptr;
  const char* out = nullptr;
  const char* device = nullptr;
  std::string tuning = vekdemo::BundledTuningPath();
  std::string mode = "vekaudio";
  long kbps = 0;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const vekdemo::Argument kind = vekdemo::ReadArgument(argv[i], ended);
    if (kind == vekdemo::Argument::kEnd) continue;
    if (kind == vekdemo::Argument::kOperand) {
      if (!vekdemo::TakeInOrOut(argv[i], in, out)) return Usage("unexpected argument '" + a + "'");
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--device" || a == "--tuning" || a == "--mode" || a == "--bitrate") {
      if (!value) return Usage(a + " needs a value");
      if (a == "--device") device = value;
      if (a == "--tuning") tuning = value;
      if (a == "--mode") mode = value;
      if (a == "--mode" && mode != "vekaudio" && mode != "enhancement")
        return BadValue(a, value, "vekaudio or enhancement");
      if (a == "--bitrate") {
        char* end = nullptr;
        kbps = std::strtol(value, &end, 10);
        if (end == value || *end != '\0' || kbps < 160 || kbps > 960)
          return BadValue(a, value, "kbit/s, a whole number from 160 to 960");
        if (kbps > kMaxKbps)
          return BadValue(a, value,
                          "at most " + std::to_string(kMaxKbps) + " kbit/s for " + std::to_string(kTransportChannels) +
                              " channels (the AAC encoder's largest frame)");
      }
      ++i;
    } else {
      return Usage("unknown option '" + a + "'");
    }
  }
  if (!in || !out) return Usage("takes IN.wav OUT.m4a");
  if (!device) return Usage("needs --device NAME");

  // The capture: a WAV file at 48000 Hz.
  SF_INFO info{};
  vekdemo::SndFile wav;
  if (const int status = vekdemo::OpenAudioInput(kCommand, in, info, wav)) return status;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (info.frames == 0) return vekdemo::NoAudio(kCommand, in);
  if (info.samplerate != kSampleRate)
    return Fail(std::string("'") + in + "' is at " + std::to_string(info.samplerate) +
                " Hz; the component takes 48000 Hz only");
  // 16-bit files go in at 16 bits; 24- and 32-bit PCM and float files at 24 bits, the component's
  // deepest input.
  const int depth =
      subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ? 16 : 24;
  const int channels = info.channels;
  // The device as the tuning document describes it (the component reads the same document).
  std::string error;
  if (!vekdemo::LoadTuningFile(tuning, error)) return Fail(error);
  const KubCaptureDevicePtr record = get_device_type(device);
  if (!record) return Fail(std::string("unknown device '") + device + "' (not in " + tuning + ")");
  if (record->devicetype == 3)
    return Fail(std::string("device ") + device +
                " is a loudspeaker-layout input, whose encoder needs the input layout; the component's parameter "
                "set has no input-layout parameter (vekdemo encode takes this device)");
  if (const int status = vekdemo::RefuseUnusableDevice(kCommand, tuning, *record)) return status;
  const int deviceInputs = record->config.ap_tunings.spac_max_num_inputs;
  if (deviceInputs > 0 && channels != deviceInputs)
    return Fail(std::string("'") + in + "' has " + std::to_string(channels) + " channels; device " + device + " has " +
                std::to_string(deviceInputs) + " microphone inputs");
  std::vector<uint8_t> pcm;
  long samples = 0;
  if (!ReadPcm(wav.get(), channels, depth, pcm, samples))
    return Fail(std::string("reading '") + in + "' failed: " + sf_strerror(wav.get()));

  // The plug-in, as a component store loads it.
  const char* pluginPath = std::getenv("VEKDEMO_PLUGIN");
  if (!pluginPath || !*pluginPath) pluginPath = VEKDEMO_PLUGIN_PATH;
  // Kept loaded until the process ends, as a component store keeps its plug-ins: a component's
  // looper thread may still be leaving plug-in code when the component is gone.
  void* const plugin = dlopen(pluginPath, RTLD_NOW | RTLD_LOCAL);
  if (!plugin) return Fail(std::string("cannot load the component plug-in: ") + dlerror());
  auto createFactory = reinterpret_cast<C2ComponentFactory::CreateCodec2FactoryFunc>(
      dlsym(plugin, "CreateCodec2Factory"));
  auto destroyFactory = reinterpret_cast<C2ComponentFactory::DestroyCodec2FactoryFunc>(
      dlsym(plugin, "DestroyCodec2Factory"));
  auto loadTuning = reinterpret_cast<LoadTuningFn>(dlsym(plugin, "VekEncoderWrapperLoadTuning"));
  if (!createFactory || !destroyFactory || !loadTuning)
    return Fail(std::string(pluginPath) + " lacks the plug-in entry points or the wrapper's tuning hook");

  // The component's log goes to the capture list; a refusal is reported in one line below.
  android::standin::setStderrLogPriority(C2_LOG_FATAL + 1);
  android::standin::captureLog(true);
  const int loaded = loadTuning(tuning.c_str());
  if (loaded != 0)
    return Fail("the tuning document " + tuning + " was refused (code " + std::to_string(loaded) + ")");

  std::unique_ptr<C2ComponentFactory, C2ComponentFactory::DestroyCodec2FactoryFunc> factory(createFactory(),
                                                                                           destroyFactory);
  std::shared_ptr<C2Component> component;
  if (!factory || factory->createComponent(1, &component, std::default_delete<C2Component>()) != C2_OK || !component)
    return Fail("the plug-in's factory made no component");

  C2InputChannelCountInfo channelCount{static_cast<uint32_t>(channels)};
  C2VekSampleDepthInfo sampleDepth{static_cast<uint32_t>(depth)};
  C2VekDeviceInfo deviceName{std::string(device)};
  C2VekModeInfo modeName(mode);
  C2VekWnrNotificationInfo wind(std::string("on"));
  C2VekSslocNotificationInfo sources(std::string("on"));
  C2OutputBitrateInfo bitrate{static_cast<uint32_t>(kbps * 1000)};
  std::vector<C2Param*> settings = {&channelCount, &sampleDepth, &deviceName, &modeName, &wind, &sources};
  if (kbps > 0) settings.push_back(&bitrate);
  std::vector<std::unique_ptr<C2SettingResult>> failures;
  const c2_status_t configured = component->intf()->config_vb(settings, C2_MAY_BLOCK, &failures);
  C2InputChannelCountInfo channelsTaken;
  C2InputMaxBufferSizeInfo itemBytes;
  if (configured != C2_OK || !failures.empty() ||
      component->intf()->query_vb({&channelsTaken, &itemBytes}, {}, C2_MAY_BLOCK, nullptr) != C2_OK)
    return Fail(std::string("the component refused its configuration (") + asString(configured) + ")");
  if (channelsTaken.value != uint32_t(channels))
    return Fail(std::string("'") + in + "' has " + std::to_string(channels) +
                " channels; the component takes 2 to 8");

  c2client::Client client(component);
  const c2_status_t started = client.start();
  if (started != C2_OK) {
    const std::string reason = LastLoggedError();
    return Fail(std::string("the component refused to start (") + asString(started) + ") for " + std::to_string(channels) +
                " channels of device " + device + " in mode " + mode + (reason.empty() ? "" : ": " + reason));
  }

  const size_t sampleBytes = size_t(channels) * size_t(depth / 8);
  const size_t item = std::max<size_t>(itemBytes.value, 1);
  uint64_t index = 0;
  size_t at = 0;
  do {
    const size_t n = std::min(item, pcm.size() - at);
    const uint64_t timestamp_us = uint64_t((at + sampleBytes - 1) / sampleBytes) * 1000000u / kSampleRate;
    const c2_status_t queued = client.queuePcm(pcm.data() + at, n, index++, timestamp_us, at + n == pcm.size());
    if (queued != C2_OK) return Fail(std::string("the component refused a work item (") + asString(queued) + ")");
    at += n;
  } while (at < pcm.size());
  // A generous bound: the component runs at several times real time.
  const auto bound = std::chrono::milliseconds(60000 + samples * 20000 / kSampleRate);
  if (!client.waitAll(std::chrono::duration_cast<std::chrono::milliseconds>(bound)))
    return Fail("the component did not return every work item in time");

  vekdemo::NoteProgress(samples, kSampleRate);
  std::vector<c2client::Output> outputs = client.outputs();
  std::vector<uint8_t> config;
  for (const c2client::Output& o : outputs) {
    if (o.result != C2_OK) return Fail(std::string("a work item came back with ") + asString(o.result));
    if (o.hasInitData && config.empty()) config = o.initData;
  }
  if (config.empty()) return Fail("the component sent no codec configuration");

  vekdemo::OutputFile output;
  vekdemo::Mp4Writer mp4;
  EventCounts events;
  events.sectors = record->config.soundsource ? record->config.soundsource->sectors.size() : 0;
  long long codedBytes = 0;
  bool ok = output.Open(out, error, "MP4") && mp4.open(output.Descriptor(), out, config.data(), config.size(),
                                                       kSampleRate, 2, kFrameLength, mode.c_str(), error);
  // The component's frames start at the input's first sample; the edit list lasts its length.
  mp4.setLength(samples);
  for (const c2client::Output& o : outputs) {
    if (!ok) break;
    if (!o.hasBuffer) continue;
    const uint8_t* frame = nullptr;
    uint32_t frameBytes = 0;
    if (!UnpackFrame(o.bytes, &frame, &frameBytes, events)) {
      error = "a malformed output packet at " + std::to_string(o.timestamp_us) + " us";
      ok = false;
      break;
    }
    codedBytes += frameBytes;
    ok = mp4.write(frame, frameBytes, error);
  }
  if (ok) ok = mp4.finish(error) && output.Commit(error);
  if (!ok) return Fail(error);

  const long dropped = CountLogged("C2SoftVekEnc", "Skipping encoded frame");
  std::printf("component:     %s, device %s, mode %s\n", pluginPath, device, mode.c_str());
  std::printf("input:         %ld samples of %d channels, %d-bit, in %llu work items of %zu bytes\n", samples,
              channels, depth, static_cast<unsigned long long>(index), item);
  std::printf("frames:        %lld coded frames of %d samples, %lld bytes (%.1f kbit/s)\n",
              static_cast<long long>(mp4.frames()), kFrameLength, codedBytes,
              mp4.frames() ? double(codedBytes) * 8.0 * kSampleRate / (double(mp4.frames()) * kFrameLength) / 1000.0
                           : 0.0);
  std::printf("delay:         %ld leading coded frames dropped (the component's initial delay; vekdemo encode keeps "
              "them)\n",
              dropped);
  std::printf("events:        %ld sound-source", events.soundSource);
  if (events.haveAzimuth)
    std::printf(" (the latest strongest tracked source at azimuth %.0f deg)", double(events.lastAzimuth_deg));
  std::printf(", %ld wind (%ld windy)\n", events.wind, events.windy);
  std::printf("output:        %s (MP4, codec configuration of %zu bytes)\n", out, config.size());
  return vekdemo::kExitSuccess;
}

const vekdemo::Registration kReg{"c2-encode", "Encode a capture (WAV) through the media codec component (MP4)", 31,
                                 &Run, 0};

}  // namespace

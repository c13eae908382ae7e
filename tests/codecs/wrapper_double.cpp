/*
 * Stands in for the encoder wrapper by following one process-wide script and keeping one
 * process-wide log, both behind a single mutex. A test sets the script, lets the component create,
 * init and encode, then reads back a copy of the log. Init copies the delay, configuration and
 * emitters into the wrapper, while encode consults the script on each call, so a later reset
 * changes failures and lengths but not those copies.
 */
#include "codecs/wrapper_double.h"

#include <memory>
#include <mutex>

namespace {

struct DoubleState {
  std::mutex mutex;
  vektest::WrapperScript script;
  vektest::WrapperLog log;
};

DoubleState& state() {
  static DoubleState s;
  return s;
}

}  // namespace

namespace vektest {

void resetWrapperDouble(const WrapperScript& script) {
  DoubleState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.script = script;
  s.log = WrapperLog();
}

WrapperLog wrapperLog() {
  DoubleState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The copy is made before the lock is released, so the caller holds a consistent snapshot.
  return s.log;
}

uint32_t pcmHash(const uint8_t* pcm, size_t bytes) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < bytes; ++i) h = (h ^ pcm[i]) * 16777619u;
  return h;
}

// Only the low 32 bits of n are stored. With n = 258 the frame starts 02 01 00 00, and byte 5 is
// bits 8-15 of the hash; a length below 8 cuts the hash short.
std::vector<uint8_t> expectedCodedFrame(uint64_t n, const uint8_t* pcm, size_t bytes, uint32_t length) {
  std::vector<uint8_t> out(length, 0);
  uint32_t words[2] = {static_cast<uint32_t>(n), pcmHash(pcm, bytes)};
  for (uint32_t i = 0; i < length && i < 8; ++i) out[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return out;
}

}  // namespace vektest

namespace android {

void init_default_vekparams(VekEncoderParams_s* params) {
  if (!params) return;
  int32_t channels;
  {
    DoubleState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    channels = s.script.defaultChannels;
  }
  *params = VekEncoderParams_s();
  params->channels = channels;
  params->sampleRate = 48000;
  params->bitrate = 160000;
  params->transportChannels = 2;
  params->sampleDepth = 16;
  params->mode = "vekaudio";
  params->outputLayout = "stereo";
  params->focusMode = "off";
  params->focusSectorWidth = 100;
  params->focusSectorHeight = 100;
}

struct VekEncoderWrapper::Impl {
  bool initialised = false;
  size_t frameBytes = 0;
  uint32_t delay = 0;
  uint64_t encoded = 0;
  std::vector<uint8_t> config;
  std::vector<uint8_t> coded;
  // Not owned: the pointers come from the init parameters and must outlive their use in encode.
  std::vector<EventEmitter*> emitters;
  std::unique_ptr<vekaudioencoder::BasePostProcessingWriter> w1, w2;
};

VekEncoderWrapper::VekEncoderWrapper() : mImpl(new Impl) {
  DoubleState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.log.created;
}

VekEncoderWrapper::~VekEncoderWrapper() {
  DoubleState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.log.destroyed;
}

bool VekEncoderWrapper::init(const VekEncoderParams_s& params) {
  DoubleState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Logged before the checks, so refused inits show up too, including a second init on the same
  // wrapper.
  s.log.inits.push_back(params);
  if (mImpl->initialised || s.script.failInit) return false;
  mImpl->initialised = true;
  // Bytes in 1024 samples per channel: 2 channels at 16 bits give 2 * 2 * 1024 = 4096. Encode
  // reads this many bytes from its PCM pointer.
  mImpl->frameBytes = size_t(params.channels) * size_t(params.sampleDepth / 8) * 1024;
  mImpl->delay = s.script.initialDelay;
  mImpl->config = s.script.config;
  mImpl->emitters = params.emitters;
  if (params.postData) {
    mImpl->w1 = std::make_unique<vekaudioencoder::BasePostProcessingWriter>();
    mImpl->w2 = std::make_unique<vekaudioencoder::BasePostProcessingWriter>();
    writer1 = mImpl->w1.get();
    writer2 = mImpl->w2.get();
  }
  return true;
}

bool VekEncoderWrapper::encode(const uint8_t* pcm, vekaudiocodec::AudioDataContainer& out) {
  std::function<void(uint64_t, VekEncoderWrapper&, const std::vector<EventEmitter*>&)> after;
  // Counted before any check, so a failed call uses up its number: with failEncodeAt = 2 the third
  // call fails and the next is frame 3.
  uint64_t n = mImpl->encoded++;
  {
    DoubleState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!mImpl->initialised || !pcm) return false;
    s.log.frames.emplace_back(pcm, pcm + mImpl->frameBytes);
    if (s.script.failEncodeAt >= 0 && uint64_t(s.script.failEncodeAt) == n) return false;
    // Runs with the mutex held, so this callback must not call wrapperLog or resetWrapperDouble.
    uint32_t length = s.script.codedLength ? s.script.codedLength(n) : 40;
    mImpl->coded = vektest::expectedCodedFrame(n, pcm, mImpl->frameBytes, length);
    // Copied out to run after the lock is released, which lets the callback use the wrapper or the
    // log without deadlock.
    after = s.script.afterEncode;
  }
  if (writer1) writer1->append(pcm, mImpl->frameBytes);
  if (after) after(n, *this, mImpl->emitters);
  // Points into the wrapper's own buffer, valid until a later encode replaces it. A scripted
  // length of 0 gives null and size 0, yet still success.
  out.frame.data = mImpl->coded.empty() ? nullptr : mImpl->coded.data();
  out.frame.size = static_cast<uint32_t>(mImpl->coded.size());
  return true;
}

VekByteBlock VekEncoderWrapper::getConfig() const {
  VekByteBlock b;
  b.data = mImpl->config.data();
  b.size = mImpl->config.size();
  return b;
}

uint32_t VekEncoderWrapper::getInitialDelay() const { return mImpl->delay; }

void VekEncoderWrapper::setRuntimeParameters(const VekEncoderParams_s& params, uint64_t changeMask) {
  DoubleState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.log.runtimeCalls.push_back({params, changeMask});
}

}  // namespace android

extern "C" int VekEncoderWrapperLoadTuning(const char*) { return 0; }

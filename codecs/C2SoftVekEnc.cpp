// The spatial audio encoder component: PCM work items in, coded frames (or packets) out.
#include "C2SoftVekEnc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "VekAudioUtilities.h"
#include "c2platform/log.h"

namespace android {
namespace {

// Turns queued PCM work items into coded frames or packets. initEncoder copies the parameters into
// the wrapper record and builds the wrapper, which must succeed before process accepts work.
// process gathers bytes in mFrameBuffer, encodeFrame codes a full buffer, and emitFrame writes the
// result to a pool block and holds it in the ItemState. sendHeld hands a held frame out, as a
// clone when another follows or in the item itself at the end. An encode failure sets
// mSignalledError, and later items are then refused until onStop clears it.
constexpr const char* kTag = kC2SoftVekEncTag;

constexpr uint32_t kFrameSamples = 1024;      // samples per channel of one coded frame
constexpr uint32_t kEstimateVekaudio = 1664;  // output block estimate of the "vekaudio" mode, bytes
constexpr uint32_t kEstimateOther = 3200;     // of every other mode, bytes
constexpr uint32_t kWriterMargin = 128;       // packet header room beside the writers' blocks, bytes
constexpr int32_t kInitFailed = -22;
constexpr uint64_t kCpuReadWrite = C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE;

// A focus text as a number: unparsable, NaN and infinite texts read as 0, so that a value that
// never compares equal does not count as a change on every work item.
double readNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  double v = std::strtod(begin, &end);
  // Trailing text is accepted, so "30 deg" reads as 30; end equals begin when no number was found
  // at all.
  if (end == begin || !std::isfinite(v)) return 0.0;
  return v;
}

}  // namespace

C2SoftVekEnc::C2SoftVekEnc(const char* name, c2_node_id_t id, const std::shared_ptr<IntfImpl>& intfImpl)
    : SimpleC2Component(std::make_shared<SimpleC2Interface<IntfImpl>>(name, id, intfImpl)),
      mIntf(intfImpl),
      mWrapperParams(std::make_unique<VekEncoderParams_s>()) {
  __android_log_print(C2_LOG_DEBUG, kTag, "Birth");
  // These defaults stay in force for device, wnrMode and customProcessingMode while their
  // parameters are empty, because the later copies skip empty texts.
  init_default_vekparams(mWrapperParams.get());
}

C2SoftVekEnc::~C2SoftVekEnc() {
  __android_log_print(C2_LOG_DEBUG, kTag, "Death");
  onStop();
  releaseEncoder();
}

void C2SoftVekEnc::releaseEncoder() {
  // The wrapper was initialised with a record holding raw pointers to the emitters, so it goes
  // before they are deleted. This component owns the emitters and must free them by hand.
  mWrapper.reset();
  for (EventEmitter* e : mWrapperParams->emitters) delete e;
  mWrapperParams->emitters.clear();
  mFrameBuffer.reset();
  mInitialised = false;
}

int32_t C2SoftVekEnc::destroy() {
  releaseEncoder();
  return 0;
}

uint64_t C2SoftVekEnc::bytesToUs(uint64_t bytes) const {
  uint64_t sampleBytes = uint64_t(mBytesPerSample) * mValues.channelCount;
  if (sampleBytes == 0 || mValues.sampleRate_Hz == 0) return 0;
  // Divides down to whole samples before scaling. With 16-bit stereo at 48000 Hz, 4096 bytes are
  // 1024 samples and give 21333 us, the fraction being cut.
  return bytes / sampleBytes * 1000000 / mValues.sampleRate_Hz;
}

// Drops the gathered PCM and any unsent configuration but leaves the wrapper and mSignalledError
// alone, so a flush does not bring a failed component back to work.
void C2SoftVekEnc::restartStream() {
  mSkippedFrames = 0;
  mFrameFill = 0;
  mConfigSent = false;
  mConfigUpdate.reset();
  mFramesEncoded = 0;
}

c2_status_t C2SoftVekEnc::onInit() {
  __android_log_print(C2_LOG_DEBUG, kTag, "onInit()");
  return initEncoder() != 0 ? C2_CORRUPTED : C2_OK;
}

c2_status_t C2SoftVekEnc::onStop() {
  __android_log_print(C2_LOG_DEBUG, kTag, "onStop()");
  // Clearing the error lets process run again after a failed encode. After a failed initialisation
  // mInitialised is still false, so process goes on refusing.
  mSignalledError = false;
  mFrameFill = 0;
  mConfigSent = false;
  mConfigUpdate.reset();
  mFramesEncoded = 0;
  return C2_OK;
}

c2_status_t C2SoftVekEnc::onReset() {
  __android_log_print(C2_LOG_DEBUG, kTag, "onReset()");
  onStop();
  releaseEncoder();
  return initEncoder() != 0 ? C2_CORRUPTED : C2_OK;
}

void C2SoftVekEnc::onRelease() {}

c2_status_t C2SoftVekEnc::onFlush_sm() {
  __android_log_print(C2_LOG_DEBUG, kTag, "onFlush_smn()");
  restartStream();
  return C2_OK;
}

c2_status_t C2SoftVekEnc::drain(uint32_t drainMode, const std::shared_ptr<C2BlockPool>&) {
  __android_log_print(C2_LOG_VERBOSE, kTag, "drain()");
  switch (drainMode) {
    case DRAIN_COMPONENT_WITH_EOS:
      restartStream();
      return C2_OK;
    // The partly filled frame is kept here, and the PCM of the next item completes it.
    case DRAIN_COMPONENT_NO_EOS:
    case NO_DRAIN:
      return C2_OK;
    case DRAIN_CHAIN:
      return C2_OMITTED;
    default:
      return C2_BAD_VALUE;
  }
}

int32_t C2SoftVekEnc::initEncoder() {
  __android_log_print(C2_LOG_DEBUG, kTag, "initEncoder()");
  // A fresh wrapper: nothing of an earlier initialisation may stay (its emitters would report
  // every event twice).
  releaseEncoder();
  mSkippedFrames = 0;
  mIntf->readValues(&mValues);
  VekEncoderParams_s& record = *mWrapperParams;

  record.bitrate = static_cast<int32_t>(mValues.bitrate_bps);
  record.sampleRate = static_cast<int32_t>(mValues.sampleRate_Hz);
  record.transportChannels = 2;
  record.mode = mValues.mode;
  // Device and channel count are replaced together. With an empty device the record keeps its own
  // count, which the check below then compares with raw.channel-count.
  if (!mValues.device.empty()) {
    record.device = mValues.device;
    record.channels = static_cast<int32_t>(mValues.channelCount);
  }
  record.sampleDepth = static_cast<int32_t>(mValues.sampleDepth_bits);
  mBytesPerSample = mValues.sampleDepth_bits / 8;
  record.postData = mValues.postData == 1;
  // The PCM is laid out by "raw.channel-count"; an encoder reading another count would misread it.
  if (record.channels != static_cast<int32_t>(mValues.channelCount)) {
    __android_log_print(C2_LOG_ERROR, kTag, "Channel count %d of the encoder differs from raw.channel-count %d",
                        record.channels, static_cast<int>(mValues.channelCount));
    mSignalledError = true;
    return kInitFailed;
  }
  // For example, 16-bit PCM with 4 channels gives 2 x 4 x 1024 = 8192 bytes.
  mFrameBytes = mBytesPerSample * static_cast<uint32_t>(record.channels) * kFrameSamples;
  mOutputEstimate = record.mode == "vekaudio" ? kEstimateVekaudio : kEstimateOther;
  // A depth below 8 bits or a channel count of 0 ends here. With a frame size of 0 the gathering
  // loop in process would never advance.
  if (mFrameBytes == 0) {
    mSignalledError = true;
    return kInitFailed;
  }

  // Must run before the wrapper is created: with mWrapper still null it just fills the record, and
  // init below then receives the settings as part of that record.
  updateRuntimeParameters();

  mWrapper = std::make_unique<VekEncoderWrapper>();
  mFrameBuffer = std::make_unique<uint8_t[]>(mFrameBytes);
  // Emitters have to be in the record before init gets it. Any text other than exactly "on" leaves
  // the notification off.
  if (mValues.wnrNotification == "on") {
    __android_log_print(C2_LOG_DEBUG, kTag, "Enabling wind level notifications");
    record.emitters.push_back(new WnrEventEmitter);
  }
  if (mValues.sslocNotification == "on") {
    __android_log_print(C2_LOG_DEBUG, kTag, "Enabling sound source notifications");
    record.emitters.push_back(new SoundSourceEmitter);
  }
  if (!mWrapper->init(record)) {
    mSignalledError = true;
    return kInitFailed;
  }
  mInitialised = true;
  uint32_t delayBytes = mWrapper->getInitialDelay() * mFrameBytes;
  // The delay in frames becomes the time that emitFrame subtracts. Two frames of 16-bit stereo at
  // 48000 Hz are 8192 bytes, or 2048 samples, giving 42666 us.
  mDelay_us = uint64_t(delayBytes) * 1000000 / (uint64_t(mBytesPerSample) * mValues.channelCount) /
              mValues.sampleRate_Hz;
  return 0;
}

// Compares mValues with the record, which holds the values of the previous call, and collects one
// bit per changed setting. mValues must be refreshed through readValues first, or no change is
// seen.
void C2SoftVekEnc::updateRuntimeParameters() {
  VekEncoderParams_s& record = *mWrapperParams;
  uint32_t mask = 0;
  if (mValues.focusMode != record.focusMode) {
    mask |= kVekChangeFocusMode;
    __android_log_print(C2_LOG_DEBUG, kTag, "Set focus mode: %s", mValues.focusMode.c_str());
  }
  record.focusMode = mValues.focusMode;
  struct NumberField {
    const std::string& text;
    double& field;
    uint32_t bit;
    const char* format;
  };
  // The entries refer to the record's own fields, so the loop below updates the record directly.
  // Comparing numbers instead of texts means that going from "1" to "1.0" is not a change.
  const NumberField numbers[] = {
      {mValues.focusGain, record.focusGain, kVekChangeFocusGain, "Set focus gain: %f"},
      {mValues.focusAzimuth, record.focusAzimuth, kVekChangeFocusAzimuth, "Set focus azimuth: %f"},
      {mValues.focusElevation, record.focusElevation, kVekChangeFocusElevation, "Set focus elevation: %f"},
      {mValues.focusSectorWidth, record.focusSectorWidth, kVekChangeFocusSectorWidth, "Set focus sector width: %f"},
      {mValues.focusSectorHeight, record.focusSectorHeight, kVekChangeFocusSectorHeight,
       "Set focus sector height: %f"},
  };
  for (const NumberField& n : numbers) {
    double v = readNumber(n.text);
    if (v != n.field) {
      mask |= n.bit;
      __android_log_print(C2_LOG_DEBUG, kTag, n.format, v);
    }
    n.field = v;
  }
  // Unlike focusMode, an empty text here means no choice and keeps the mode already in the record.
  if (!mValues.wnrMode.empty()) {
    if (mValues.wnrMode != record.wnrMode) {
      mask |= kVekChangeWnrMode;
      __android_log_print(C2_LOG_DEBUG, kTag, "Set wnr mode: %s", mValues.wnrMode.c_str());
    }
    record.wnrMode = mValues.wnrMode;
  }
  if (!mValues.customProcessingMode.empty()) {
    if (mValues.customProcessingMode != record.customProcessingMode) {
      mask |= kVekChangeCustomProcessingMode;
      __android_log_print(C2_LOG_DEBUG, kTag, "Set custom processing mode: %s", mValues.customProcessingMode.c_str());
    }
    record.customProcessingMode = mValues.customProcessingMode;
  }
  if (mask != 0 && mWrapper && mInitialised) mWrapper->setRuntimeParameters(record, uint64_t(mask));
}

void C2SoftVekEnc::sendHeld(ItemState& item, bool last) {
  const std::unique_ptr<C2Work>& work = *item.work;
  // The final call completes the queued item itself, with or without a frame. It alone passes on
  // the end-of-stream flag, so the flag cannot arrive ahead of the item's last frame.
  if (last) {
    C2Worklet& worklet = *work->worklets.front();
    worklet.output.flags = work->input.flags & uint32_t(C2FrameData::FLAG_END_OF_STREAM);
    worklet.output.buffers.clear();
    worklet.output.ordinal = work->input.ordinal;
    worklet.output.ordinal.timestamp = item.held ? item.output.timestamp_us : work->input.ordinal.timestamp;
    if (item.held) worklet.output.buffers.push_back(createLinearBuffer(item.output.block, 0, item.output.length));
    // The pending configuration is moved into whichever work leaves first, clone or item, and is
    // therefore delivered once.
    if (mConfigUpdate) worklet.output.configUpdate.push_back(std::move(mConfigUpdate));
    work->workletsProcessed = 1;
    item.held = false;
    return;
  }
  if (!item.held) return;
  Output out = std::move(item.output);
  item.held = false;
  cloneAndSend(work->input.ordinal.frameIndex, work, [this, &out](const std::unique_ptr<C2Work>& clone) {
    C2Worklet& worklet = *clone->worklets.front();
    worklet.output.flags = 0;
    worklet.output.ordinal = clone->input.ordinal;
    worklet.output.ordinal.timestamp = out.timestamp_us;
    worklet.output.buffers.push_back(createLinearBuffer(out.block, 0, out.length));
    if (mConfigUpdate) worklet.output.configUpdate.push_back(std::move(mConfigUpdate));
    clone->workletsProcessed = 1;
    clone->result = C2_OK;
  });
}

void C2SoftVekEnc::emitFrame(ItemState& item, const uint8_t* coded, uint32_t codedLength, uint64_t startUs) {
  // Clamped at 0 because the unsigned subtraction would wrap. With a delay of 42666 us, a frame
  // starting at 42666 is stamped 0 and one starting at 63999 is stamped 21333.
  uint64_t timestamp = startUs >= mDelay_us ? startUs - mDelay_us : 0;
  VekEncoderParams_s& record = *mWrapperParams;
  vekaudioencoder::BasePostProcessingWriter* writer1 = mWrapper->writer1;
  vekaudioencoder::BasePostProcessingWriter* writer2 = mWrapper->writer2;
  bool packet = writer1 != nullptr || !record.emitters.empty();
  size_t estimate = mOutputEstimate;
  if (writer1)
    estimate += VekAudioUtilities::block_length(writer1) + VekAudioUtilities::block_length(writer2) + kWriterMargin;
  size_t exact = packet ? VekAudioUtilities::packet_length(codedLength, writer1, writer2, record.emitters) : codedLength;
  // The estimate is a lower bound for the request; a frame or packet that needs more gets its
  // exact length.
  size_t capacity = exact > estimate ? exact : estimate;
  // If the exact length does not fit in 32 bits, the clamped block fails the capacity check below
  // and the frame is dropped instead of written past the end.
  if (capacity > UINT32_MAX) capacity = UINT32_MAX;

  std::shared_ptr<C2LinearBlock> block;
  c2_status_t err = (*item.pool)->fetchLinearBlock(static_cast<uint32_t>(capacity), C2MemoryUsage(kCpuReadWrite), &block);
  if (err == C2_OK && (!block || block->capacity() < exact)) err = C2_CORRUPTED;
  if (err != C2_OK) {
    __android_log_print(C2_LOG_ERROR, kTag, "Memory pool fetch failed: %d", err);
    __android_log_print(C2_LOG_ERROR, kTag, "Coded frame at %llu us lost", static_cast<unsigned long long>(timestamp));
    // Losing a block costs this frame but does not stop the stream. A frame already held stays
    // held, and the error is reported when the item is returned.
    item.result = err;
    return;
  }
  C2WriteView view = block->map();
  uint32_t length;
  if (packet) {
    length = static_cast<uint32_t>(VekAudioUtilities::packetize_data(coded, codedLength, writer1, writer2,
                                                                     record.emitters,
                                                                     static_cast<int32_t>(timestamp / 1000), view.data()));
  } else {
    std::memcpy(view.data(), coded, codedLength);
    length = codedLength;
  }
  // The item's previous frame goes out first, so the listener sees the frames in order.
  sendHeld(item, false);
  item.output.block = std::move(block);
  item.output.length = length;
  item.output.timestamp_us = timestamp;
  item.held = true;
}

bool C2SoftVekEnc::encodeFrame(ItemState& item, uint64_t startUs) {
  vekaudiocodec::AudioDataContainer container;
  // Emptied before encoding, so the buffer counts as free even if the wrapper fails.
  mFrameFill = 0;
  if (!mWrapper->encode(mFrameBuffer.get(), container)) {
    mSignalledError = true;
    __android_log_print(C2_LOG_ERROR, kTag, "Encode failed");
    return false;
  }
  ++mFramesEncoded;
  mLastFrameStart_us = startUs;
  // A call without output still counts as an encoded frame, but it does not use up one of the
  // delay frames to be skipped.
  if (container.frame.size == 0 || !container.frame.data) return true;  // no output for this frame
  // With a delay of 2, the first two coded frames of a stream are dropped and the third goes out,
  // stamped two frames earlier. The zero frames at end of stream make up for the two dropped.
  if (item.delayFrames != 0 && mSkippedFrames < item.delayFrames) {
    __android_log_print(C2_LOG_DEBUG, kTag, "Skipping encoded frame: %zu (out of %zu frames)", size_t(mSkippedFrames),
                        size_t(item.delayFrames));
    ++mSkippedFrames;
    return true;
  }
  emitFrame(item, container.frame.data, container.frame.size, startUs);
  return true;
}

void C2SoftVekEnc::process(const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>& pool) {
  work->result = C2_OK;
  work->workletsProcessed = 0;
  if (work->worklets.empty()) {
    work->worklets.emplace_back(new C2Worklet);
    work->result = C2_BAD_VALUE;
    work->workletsProcessed = 1;
    return;
  }
  ItemState item;
  item.work = &work;
  item.pool = &pool;
  // Every item comes back: one processed worklet, no buffer, the given result.
  auto giveBack = [&](c2_status_t result) {
    // A frame coded before the failure still goes out, as a clone, before the item returns empty
    // with the error.
    sendHeld(item, false);
    C2Worklet& worklet = *work->worklets.front();
    worklet.output.flags = 0;
    worklet.output.buffers.clear();
    worklet.output.ordinal = work->input.ordinal;
    if (mConfigUpdate) worklet.output.configUpdate.push_back(std::move(mConfigUpdate));
    work->result = result;
    work->workletsProcessed = 1;
  };
  if (mSignalledError || !mInitialised || !mWrapper || !mFrameBuffer || !pool) {
    giveBack(C2_CORRUPTED);
    return;
  }
  mIntf->readValues(&mValues);

  // Prepared before any frame of this item is encoded, so it travels with the first work handed
  // out. Empty configuration data still produces an update, with no bytes.
  if (!mConfigSent) {
    VekByteBlock config = mWrapper->getConfig();
    __android_log_print(C2_LOG_DEBUG, kTag, "Config size: %i", static_cast<int>(config.size));
    std::vector<uint8_t> bytes;
    if (config.data && config.size > 0) bytes.assign(config.data, config.data + config.size);
    mConfigUpdate = std::make_unique<C2OutputInitDataInfo>(std::move(bytes));
    mConfigSent = true;
  }
  bool eos = (work->input.flags & C2FrameData::FLAG_END_OF_STREAM) != 0;

  const uint8_t* input = nullptr;
  size_t inputSize = 0;
  // Declared outside the block below because input points into the mapped view, which has to live
  // until the gathering loop is done.
  C2ReadView view = mDummyReadView;
  if (!work->input.buffers.empty() && work->input.buffers.front()) {
    const std::vector<C2ConstLinearBlock>& blocks = work->input.buffers.front()->data().linearBlocks();
    if (!blocks.empty()) {
      view = blocks.front().map();
      if (view.error() != C2_OK) {
        __android_log_print(C2_LOG_ERROR, kTag, "Input block read view failed: %d", view.error());
        giveBack(C2_CORRUPTED);
        return;
      }
      input = view.data();
      inputSize = view.capacity();
    }
  }

  // Settings apply to the next frame encoded, including any samples in it that an earlier item
  // left behind.
  updateRuntimeParameters();
  item.delayFrames = mWrapper->getInitialDelay();
  const uint64_t itemStart = work->input.ordinal.timestamp;

  size_t offset = 0;
  for (;;) {
    // Tested before the end-of-input check so that a frame completed by the item's last bytes is
    // encoded now. With 4096-byte frames, a 10000-byte item yields two frames and leaves 1808
    // bytes, and the next item's first 2288 bytes complete the third.
    if (mFrameFill == mFrameBytes) {
      if (!encodeFrame(item, mFrameStart_us)) {
        giveBack(C2_CORRUPTED);
        return;
      }
    }
    if (offset >= inputSize) break;
    // Set just when a frame begins, so a frame spanning two items keeps the time of its first
    // sample, taken from the earlier item.
    if (mFrameFill == 0) mFrameStart_us = itemStart + bytesToUs(offset);
    size_t n = mFrameBytes - mFrameFill;
    if (n > inputSize - offset) n = inputSize - offset;
    std::memcpy(mFrameBuffer.get() + mFrameFill, input + offset, n);
    mFrameFill += static_cast<uint32_t>(n);
    offset += n;
  }

  if (eos) {
    // The partial last frame is padded with silence and encoded.
    if (mFrameFill > 0) {
      std::memset(mFrameBuffer.get() + mFrameFill, 0, mFrameBytes - mFrameFill);
      mFrameFill = mFrameBytes;
      if (!encodeFrame(item, mFrameStart_us)) {
        giveBack(C2_CORRUPTED);
        return;
      }
    }
    // Zero frames push out the frames the encoder still holds.
    // Each starts a whole number of frames after the last real frame, converted in one step so
    // that the truncation of a frame's duration does not add up.
    if (mFramesEncoded > 0) {
      // Copied because encodeFrame overwrites mLastFrameStart_us on each pass. At 48000 Hz the
      // third zero frame starts 64000 us after lastStart, where adding 21333 three times would
      // give 63999.
      const uint64_t lastStart = mLastFrameStart_us;
      for (uint32_t i = 0; i < item.delayFrames; ++i) {
        std::memset(mFrameBuffer.get(), 0, mFrameBytes);
        mFrameFill = mFrameBytes;
        if (!encodeFrame(item, lastStart + bytesToUs(uint64_t(i + 1) * mFrameBytes))) {
          giveBack(C2_CORRUPTED);
          return;
        }
      }
    }
  }
  sendHeld(item, true);
  work->result = item.result;
  // What a drain with end of stream leaves: the next stream resends the configuration and drops
  // its own delay frames.
  if (eos) restartStream();
}

}  // namespace android

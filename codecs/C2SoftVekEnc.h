// The spatial audio encoder component "c2.kubro.vekaudio.encoder" and its parameter set.
//
// C2SoftVekEnc::IntfImpl is the base parameter set of an audio encoder (raw PCM in, AAC out)
// plus the component's own eighteen parameters: PCM format, bitrate, input buffer size and the
// vendor settings handed to the encoder wrapper (device, mode, focus, wind-noise, post data,
// custom processing, notifications). Configuration may arrive from any framework thread; the
// component reads its settings only through readValues(), which copies them under the parameter
// lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "av_vekencoder/VekEncoderWrapper.h"
#include "base/SimpleC2Component.h"
#include "base/SimpleC2Interface.h"

namespace android {

constexpr const char kC2SoftVekEncName[] = "c2.kubro.vekaudio.encoder";
// The media type the component registers with; its parameter set then advertises AAC output.
constexpr const char kC2SoftVekEncMediaType[] = "audio/vekaudio";
// Log tag of the component and its plug-in.
constexpr const char kC2SoftVekEncTag[] = "C2SoftVekEnc";

struct C2SoftVekEncBaseParams {
  std::shared_ptr<C2InputSampleRateInfo> mSampleRate;
  std::shared_ptr<C2InputChannelCountInfo> mChannelCount;
  std::shared_ptr<C2OutputBitrateInfo> mBitrate;
  std::shared_ptr<C2InputMaxBufferSizeInfo> mInputMaxBufSize;
  std::shared_ptr<C2VekSampleDepthInfo> mSampleDepth;
  std::shared_ptr<C2VekDeviceInfo> mDevice;
  std::shared_ptr<C2VekModeInfo> mMode;
  std::shared_ptr<C2VekWnrModeInfo> mWnrMode;
  std::shared_ptr<C2VekWnrNotificationInfo> mWnrNotification;
  std::shared_ptr<C2VekFocusModeInfo> mFocusMode;
  std::shared_ptr<C2VekFocusGainInfo> mFocusGain;
  std::shared_ptr<C2VekFocusAzimuthInfo> mFocusAzimuth;
  std::shared_ptr<C2VekFocusElevationInfo> mFocusElevation;
  std::shared_ptr<C2VekFocusSectorWidthInfo> mFocusSectorWidth;
  std::shared_ptr<C2VekFocusSectorHeightInfo> mFocusSectorHeight;
  std::shared_ptr<C2VekPostDataInfo> mPostData;
  std::shared_ptr<C2VekCustomProcessingModeInfo> mCustomProcessingMode;
  std::shared_ptr<C2VekSslocNotificationInfo> mSslocNotification;
};

// The current values of the component's eighteen own parameters, in member order.
struct C2SoftVekEncValues {
  uint32_t sampleRate_Hz = 0;
  uint32_t channelCount = 0;
  uint32_t bitrate_bps = 0;
  uint32_t inputMaxBufferSize_bytes = 0;
  uint32_t sampleDepth_bits = 0;
  std::string device;
  std::string mode;
  std::string wnrMode;
  std::string wnrNotification;
  std::string focusMode;
  std::string focusGain;
  std::string focusAzimuth;
  std::string focusElevation;
  std::string focusSectorWidth;
  std::string focusSectorHeight;
  uint32_t postData = 0;
  std::string customProcessingMode;
  std::string sslocNotification;
};

// The encoder component. Every hook runs on the work loop's looper thread, so the members below
// are touched by that thread only.
//
// Each work item's PCM (interleaved, "vekaudio.sample-depth" bits, "raw.channel-count" channels)
// is gathered as bytes into frames of 1024 samples per channel; each full frame is encoded at
// once. Every coded frame after the encoder's initial delay goes out in its own output buffer:
// the earlier frames of an item as extra work items (same input flags and ordinal), the last in
// the item itself. Output timestamps are the first input sample's time minus the delay (us). At
// end of stream a partial frame is zero-padded and the encoder's delay is flushed with zero
// frames. Every queued item comes back exactly once.
class C2SoftVekEnc : public SimpleC2Component {
 public:
  class IntfImpl;

  C2SoftVekEnc(const char* name, c2_node_id_t id, const std::shared_ptr<IntfImpl>& intfImpl);
  ~C2SoftVekEnc() override;

  c2_status_t onInit() override;
  c2_status_t onStop() override;
  c2_status_t onReset() override;
  void onRelease() override;
  c2_status_t onFlush_sm() override;
  void process(const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>& pool) override;
  c2_status_t drain(uint32_t drainMode, const std::shared_ptr<C2BlockPool>& pool) override;

  // Creates and initialises the wrapper from the current parameters, releasing what an earlier
  // initialisation left. 0, or -22 when the wrapper refuses or the channel counts disagree.
  int32_t initEncoder();
  // Copies the runtime settings into the wrapper record and hands the changed ones to the wrapper.
  void updateRuntimeParameters();
  // Releases the wrapper, the emitters and the frame buffer; 0.
  int32_t destroy();

 private:
  // A coded frame written into its output block, waiting to be handed out.
  struct Output {
    std::shared_ptr<C2LinearBlock> block;
    uint32_t length = 0;
    uint64_t timestamp_us = 0;
  };

  // Per-item state of process().
  struct ItemState {
    const std::unique_ptr<C2Work>* work = nullptr;
    const std::shared_ptr<C2BlockPool>* pool = nullptr;
    uint32_t delayFrames = 0;
    bool held = false;  // `output` holds the item's latest frame
    Output output;
    c2_status_t result = C2_OK;
  };

  // Encodes the full frame buffer whose first sample is at startUs; false when the wrapper failed.
  bool encodeFrame(ItemState& item, uint64_t startUs);
  // Writes one coded frame into an output block and makes it the item's latest frame, sending the
  // one before on its own.
  void emitFrame(ItemState& item, const uint8_t* coded, uint32_t codedLength, uint64_t startUs);
  void sendHeld(ItemState& item, bool last);
  // Duration of `bytes` of input (whole samples per channel) in us.
  uint64_t bytesToUs(uint64_t bytes) const;
  // Restarts the stream: the configuration goes out again and the delay frames are dropped again.
  void restartStream();
  void releaseEncoder();

  std::shared_ptr<IntfImpl> mIntf;
  C2SoftVekEncValues mValues;  // the parameters, copied under the parameter lock
  uint32_t mFrameBytes = 0;
  uint32_t mOutputEstimate = 0;
  bool mConfigSent = false;
  std::unique_ptr<C2Param> mConfigUpdate;  // goes with the next work handed out
  uint32_t mFrameFill = 0;
  std::unique_ptr<uint8_t[]> mFrameBuffer;
  uint64_t mFrameStart_us = 0;      // first sample of the frame being gathered
  uint64_t mLastFrameStart_us = 0;  // first sample of the last frame encoded
  uint64_t mFramesEncoded = 0;      // since the last start, flush or drain
  bool mSignalledError = false;
  bool mInitialised = false;
  uint32_t mSkippedFrames = 0;
  uint64_t mDelay_us = 0;
  uint32_t mBytesPerSample = 2;
  std::unique_ptr<VekEncoderWrapper> mWrapper;
  std::unique_ptr<VekEncoderParams_s> mWrapperParams;
};

class C2SoftVekEnc::IntfImpl : public SimpleC2Interface<void>::BaseParams, public C2SoftVekEncBaseParams {
 public:
  using Values = C2SoftVekEncValues;

  explicit IntfImpl(const std::shared_ptr<C2ReflectorHelper>& reflector);
  ~IntfImpl() override;

  // Copies the current values under the parameter lock. The strings are assigned, so a record
  // reused from call to call keeps its storage and allocates only when a text grows.
  void readValues(Values* out) const;
};

}  // namespace android

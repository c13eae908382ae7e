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

class C2SoftVekEnc {
 public:
  class IntfImpl;
};

class C2SoftVekEnc::IntfImpl : public SimpleC2Interface<void>::BaseParams, public C2SoftVekEncBaseParams {
 public:
  // The current values of the eighteen own parameters, in member order.
  struct Values {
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

  explicit IntfImpl(const std::shared_ptr<C2ReflectorHelper>& reflector);
  ~IntfImpl() override;

  // Copies the current values under the parameter lock. The strings are assigned, so a record
  // reused from call to call keeps its storage and allocates only when a text grows.
  void readValues(Values* out) const;
};

}  // namespace android

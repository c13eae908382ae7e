// The capture device processing table (see capture_mgr.h).
#include "capture_mgr.h"

#include "logger_registry.h"
#include "tuningparametermanager.h"
#include "encoder_attributes.h"

namespace vraudio {

namespace {

using vrprocessor::ProcessorType;
using ChainMap = CaptureDeviceManager::ChainMap;

constexpr char kTag[] = "Capture manager";
// Fallback key of the chain maps; getFormatConfig tries it only after the exact channel count has
// missed.
constexpr int kAny = CaptureDeviceManager::kAnyChannelCount;

// Device types as the registry holds them.
constexpr int kPhone = 0;
constexpr int kCamera = 1;
// Told apart from kCamera only in the Spac mode; Base and Ambisonics give both types the same
// chain.
constexpr int kCameraFocus = 2;
constexpr int kLoudspeakerInput = 3;
constexpr int kAmbisonicInput = 4;

// The sixteen chains, one entry each, built during static initialisation. The "ls" chain of a
// phone renders to a single channel only; every other chain takes any output count here and
// leaves the count to its processor's supported configurations.
const ChainMap kLsPhone = {{1, {ProcessorType::MicLsProcessorMobile, 1024, 0}}};
const ChainMap kLsCamera = {{kAny, {ProcessorType::MicLsProcessorVek, 512, 0}}};

const ChainMap kSpacPhone = {{kAny, {ProcessorType::MicAnalysisProcessorMobile, 1024, 0}}};
const ChainMap kSpacPhoneBin = {{kAny, {ProcessorType::MicAnalysisProcessorMobileBin, 1024, 0}}};
// The four camera analysis chains are the only entries whose object-layout flag is 1.
const ChainMap kSpacCamera = {{kAny, {ProcessorType::MicAnalysisProcessorVek, 512, 1}}};
const ChainMap kSpacCameraBin = {{kAny, {ProcessorType::MicAnalysisProcessorVekBin, 512, 1}}};
const ChainMap kSpacCameraFocus = {{kAny, {ProcessorType::MicAnalysisProcessorVekFocus, 512, 1}}};
const ChainMap kSpacCameraFocusBin = {{kAny, {ProcessorType::MicAnalysisProcessorVekFocusBin, 512, 1}}};
const ChainMap kSpacLoudspeaker = {{kAny, {ProcessorType::LsAnalysisProcessor, 512, 0}}};
const ChainMap kSpacLoudspeakerBin = {{kAny, {ProcessorType::LsAnalysisProcessorBin, 512, 0}}};
const ChainMap kSpacAmbisonic = {{kAny, {ProcessorType::ShAnalysisProcessor, 512, 0}}};

const ChainMap kAmbisonicsPhone = {{kAny, {ProcessorType::MicShProcessor, 1024, 0}}};
const ChainMap kAmbisonicsCamera = {{kAny, {ProcessorType::MicShProcessor, 512, 0}}};

const ChainMap kEnhancement = {{kAny, {ProcessorType::MicEnhancementProcessor, 1024, 0}}};

// The Masa chains run the same processor types as kSpacPhone and kSpacPhoneBin, but with
// 960-sample frames instead of 1024. The frame size must therefore come from the entry and cannot
// be derived from the processor type.
const ChainMap kMasaPhone = {{kAny, {ProcessorType::MicAnalysisProcessorMobile, 960, 0}}};
const ChainMap kMasaPhoneBin = {{kAny, {ProcessorType::MicAnalysisProcessorMobileBin, 960, 0}}};

// Logs and refuses in one step; the silent refusals below return nullptr directly.
const ChainMap* unknownDevice() {
  VEKLOGTAG_DEBUG(kTag, "Unknown device ID");
  return nullptr;
}

}  // namespace

// The device name is resolved once, here; later lookups use the held record. The attribute store
// is only pointed to, and getDeviceConfigMap asks it again on each call, so it must outlive the
// manager.
CaptureDeviceManager::CaptureDeviceManager(EncodingMode mode,
                                           const vekaudioencoder::VekAudioEncoderAttributes* attributes,
                                           const char* deviceName)
    : mMode(mode), mAttributes(attributes), mDevice(get_device_type(deviceName)) {}

const CaptureDeviceManager::ChainMap* CaptureDeviceManager::getDeviceConfigMap() const {
  const bool binaural = mAttributes != nullptr && mAttributes->isBinauralMeta();
  // Tested before the mode, so even Enhancement, which ignores the device type, gives no chain for
  // an unregistered name.
  if (!mDevice) return unknownDevice();
  const int type = mDevice->devicetype;

  switch (mMode) {
    case EncodingMode::Base:
      if (type == kPhone) return &kLsPhone;
      if (type == kCamera || type == kCameraFocus) return &kLsCamera;
      return nullptr;
    case EncodingMode::Spac:
      // Ambisonic input has no binaural analysis chain; types above it are not known at all.
      if (type == kAmbisonicInput && binaural) {
        VEKLOGTAG_DEBUG(kTag, "Binaural meta not supported");
        return nullptr;
      }
      switch (type) {
        case kPhone: return binaural ? &kSpacPhoneBin : &kSpacPhone;
        case kCamera: return binaural ? &kSpacCameraBin : &kSpacCamera;
        case kCameraFocus: return binaural ? &kSpacCameraFocusBin : &kSpacCameraFocus;
        case kLoudspeakerInput: return binaural ? &kSpacLoudspeakerBin : &kSpacLoudspeaker;
        // Binaural is false by now, because the test ahead of this switch has already refused the
        // other case.
        case kAmbisonicInput: return &kSpacAmbisonic;
        default: return unknownDevice();
      }
    case EncodingMode::Ambisonics:
      if (type == kPhone) return &kAmbisonicsPhone;
      if (type == kCamera || type == kCameraFocus) return &kAmbisonicsCamera;
      return nullptr;
    case EncodingMode::Enhancement:
      // Neither the device type nor the binaural setting matters in this mode.
      return &kEnhancement;
    case EncodingMode::Masa:
      if (type == kPhone) return binaural ? &kMasaPhoneBin : &kMasaPhone;
      return nullptr;
  }
  // Reached only by a mode value outside the five enumerators, since each case above returns.
  return unknownDevice();
}

// The count is looked up first, then kAny. In Base mode a phone's map holds only key 1, so
// outputChannels 2 misses both times and gives null, while a camera's map answers 2 through its
// kAny entry.
const CaptureDeviceManager::ChainEntry* CaptureDeviceManager::getFormatConfig(short outputChannels) const {
  const ChainMap* map = getDeviceConfigMap();
  if (map == nullptr) return nullptr;
  auto it = map->find(static_cast<int>(outputChannels));
  if (it == map->end()) it = map->find(kAny);
  return it == map->end() ? nullptr : &it->second;
}

bool CaptureDeviceManager::inputLayoutRequired() const {
  // The null test comes first because an unregistered name leaves mDevice empty. The mode plays no
  // part in the answer.
  return mDevice != nullptr && mDevice->devicetype == kLoudspeakerInput;
}

// Depends on the mode alone, so it can be true even when no device was found and there is no
// chain.
bool CaptureDeviceManager::outputLayoutRequired() const { return mMode == EncodingMode::Base; }

}  // namespace vraudio

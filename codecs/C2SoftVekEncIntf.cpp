// The parameter set of the spatial audio encoder component.
#include "C2SoftVekEnc.h"

#include "c2platform/foundation.h"

namespace android {
namespace {

using Setter = C2InterfaceHelper::Setter;
using Supported = C2FieldSupportedValues;

// The same constant serves as the value of mAttrib and as the one entry in its supported list, so
// the two cannot drift apart.
constexpr uint32_t kTemporalComponent = 1;

}  // namespace

// Registers the parameters one by one, tying each member to its key and its default or constant
// value. The base set is constructed first, which is what lets a registration here take the place
// of one made there. Each numeric default lies within the supported values given beside it, for
// example 16384 within 4096 to 32768 for the input buffer size; keep that true when changing
// either.
C2SoftVekEnc::IntfImpl::IntfImpl(const std::shared_ptr<C2ReflectorHelper>& reflector)
    : SimpleC2Interface<void>::BaseParams(reflector, kC2SoftVekEncName, C2Component::KIND_ENCODER,
                                          C2Component::DOMAIN_AUDIO, kC2SoftVekEncMediaType) {
  noPrivateBuffers();
  noInputReferences();
  noOutputReferences();
  noInputLatency();
  noTimeStretch();

  addParameter(DefineParam(mAttrib, "component.attributes")
                   .withConstValue(kTemporalComponent)
                   .withFields(Supported::Values({kTemporalComponent}))
                   .build());
  // Replaces the base set's "audio/vekaudio": the stream the framework sees is AAC.
  addParameter(DefineParam(mOutputMediaType, "output.media-type").withConstValue(MEDIA_MIMETYPE_AUDIO_AAC).build());

  // The list has a single entry, so 48000 is both the default and the only rate offered.
  addParameter(DefineParam(mSampleRate, "raw.sample-rate")
                   .withDefault(48000)
                   .withFields(Supported::Values({48000}))
                   .withSetter(Setter::kStrict)
                   .build());
  // Both ends are included and the step is 1, so odd counts such as 5 are offered too, while mono
  // is not.
  addParameter(DefineParam(mChannelCount, "raw.channel-count")
                   .withDefault(2)
                   .withFields(Supported::Range(2, 8, 1))
                   .withSetter(Setter::kStrict)
                   .build());
  // Non-strict: the encoder wrapper decides what it makes of a bitrate outside the range.
  addParameter(DefineParam(mBitrate, "coded.bitrate")
                   .withDefault(160000)
                   .withFields(Supported::Range(160000, 960000, 1))
                   .withSetter(Setter::kNonStrict)
                   .build());
  addParameter(DefineParam(mInputMaxBufSize, "input.buffers.max-size")
                   .withDefault(16384)
                   .withFields(Supported::Range(4096, 32768, 1))
                   .withSetter(Setter::kStrict)
                   .build());
  addParameter(DefineParam(mSampleDepth, "vekaudio.sample-depth")
                   .withDefault(16)
                   .withFields(Supported::Values({16, 24}))
                   .withSetter(Setter::kStrict)
                   .build());

  // The string parameters differ only in member, key and default. Supported::Any() puts no limit
  // on the text here, so whoever reads a value must cope with arbitrary content. The member is
  // taken by reference because the definition has to bind to the field itself, not to a copy.
  auto defineString = [this](auto& member, const char* key, const char* defaultValue) {
    addParameter(DefineParam(member, key).withDefault(defaultValue).withFields(Supported::Any()).withSetter(Setter::kString).build());
  };
  defineString(mDevice, "vekaudio.device", "");
  defineString(mMode, "vekaudio.mode", "vekaudio");
  addParameter(DefineParam(mPostData, "vekaudio.postdata")
                   .withDefault(0)
                   .withFields(Supported::Values({0, 1}))
                   .withSetter(Setter::kStrict)
                   .build());
  defineString(mFocusMode, "vekaudio.focus-mode", "off");
  // Gain, angles and sector sizes are kept as text, so "100.0" stays a string and any conversion
  // to a number falls to the reader.
  defineString(mFocusGain, "vekaudio.focus-gain", "0.0");
  defineString(mFocusAzimuth, "vekaudio.focus-azimuth", "0.0");
  defineString(mFocusElevation, "vekaudio.focus-elevation", "0.0");
  defineString(mFocusSectorWidth, "vekaudio.focus-sector-width", "100.0");
  defineString(mFocusSectorHeight, "vekaudio.focus-sector-height", "100.0");
  defineString(mWnrMode, "vekaudio.wnr-mode", "");
  defineString(mWnrNotification, "vekaudio.wnr-notification", "off");
  defineString(mCustomProcessingMode, "vekaudio.custom-processing-mode", "");
  defineString(mSslocNotification, "vekaudio.ssloc-notification", "off");
}

C2SoftVekEnc::IntfImpl::~IntfImpl() = default;

// Copies the current settings into a plain struct while one guard is held, so the values belong
// together instead of mixing the states before and after a concurrent change. A null out is
// ignored. A new parameter that the encoder should see needs a line here as well as its
// registration in the constructor.
void C2SoftVekEnc::IntfImpl::readValues(Values* out) const {
  if (!out) return;
  auto guard = lock();
  out->sampleRate_Hz = mSampleRate->value;
  out->channelCount = mChannelCount->value;
  out->bitrate_bps = mBitrate->value;
  out->inputMaxBufferSize_bytes = mInputMaxBufSize->value;
  out->sampleDepth_bits = mSampleDepth->value;
  out->device = mDevice->value;
  out->mode = mMode->value;
  out->wnrMode = mWnrMode->value;
  out->wnrNotification = mWnrNotification->value;
  out->focusMode = mFocusMode->value;
  out->focusGain = mFocusGain->value;
  out->focusAzimuth = mFocusAzimuth->value;
  out->focusElevation = mFocusElevation->value;
  out->focusSectorWidth = mFocusSectorWidth->value;
  out->focusSectorHeight = mFocusSectorHeight->value;
  out->postData = mPostData->value;
  out->customProcessingMode = mCustomProcessingMode->value;
  out->sslocNotification = mSslocNotification->value;
}

}  // namespace android

// The encoder's named options. A boolean option is on only when its number is exactly 1.
#include "encoder_attributes.h"

namespace vekaudioencoder {

namespace {

constexpr const char* kVersionKey = "version";
constexpr const char* kBinauralKey = "binaural";
constexpr const char* kPayloadCompensationKey = "payload-compensation";
constexpr const char* kEncodeProcessorOutputKey = "encode-processor-output";
constexpr const char* kDecoderConfigKey = "vek-decoder-config";

// The key's number compared with 1, or `absent` when the key holds no number.
bool flag(const vekaudiocodec::VekAudioMetaAttributes& store, const char* key, bool absent) {
  int value = 0;
  return store.getInt32Data(key, value) ? value == 1 : absent;
}

}  // namespace

int VekAudioEncoderAttributes::getVersion() const {
  int version = 1;
  getInt32Data(kVersionKey, version);
  return version;
}

bool VekAudioEncoderAttributes::isEmbeddedMeta() const { return flag(*this, kVersionKey, true); }

bool VekAudioEncoderAttributes::isBinauralMeta() const { return flag(*this, kBinauralKey, true); }

bool VekAudioEncoderAttributes::useAudioEncoderPayloadCompensation() const {
  return flag(*this, kPayloadCompensationKey, true);
}

bool VekAudioEncoderAttributes::isEncodingOutput() const {
  return flag(*this, kEncodeProcessorOutputKey, false);
}

bool VekAudioEncoderAttributes::userDataVekConfig() const {
  return flag(*this, kDecoderConfigKey, false);
}

void VekAudioEncoderAttributes::setProcessorOutputEncoding() {
  setInt32Data(kEncodeProcessorOutputKey, 1);
}

}  // namespace vekaudioencoder

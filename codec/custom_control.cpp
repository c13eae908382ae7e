// Custom-processing adapter.
#include "custom_control.h"

namespace vraudio {

namespace {
using vrprocessor::CustomControlMode;
// Translates between the custom-mode codes of the vocabulary and the engine's CustomControlMode
// through one table used in both directions. A set checks key and code before it touches the
// engine; a get checks the key, reads the mode and then maps it back.
const CodeMap<CustomControlMode, 3> kCustomCodes = {{{CustomControlMode::Mode0, vekaudiocodec::kValueCustomMode0},
                                                     {CustomControlMode::Mode1, vekaudiocodec::kValueCustomMode1},
                                                     {CustomControlMode::Mode2, vekaudiocodec::kValueCustomMode2}}};
}  // namespace

AudioCodecError SpatialCodecCustomControl::setState(unsigned int key, int code) {
  CustomControlMode mode = CustomControlMode::Mode0;
  if (key != vekaudiocodec::kStateCustomMode || !kCustomCodes.toValue(static_cast<uint32_t>(code), mode)) {
    return vekaudiocodec::kCodecErrorInvalidKeyOrValue;
  }
  return engineResult(control_->SetMode(mode));
}

AudioCodecError SpatialCodecCustomControl::getState(unsigned int key, int& code) {
  if (key != vekaudiocodec::kStateCustomMode) {
    code = 0;
    return vekaudiocodec::kCodecErrorInvalidKeyOrValue;
  }
  uint32_t mapped = 0;
  // A mode without a code leaves the caller's code unchanged, unlike a wrong key, which zeroes it.
  if (!kCustomCodes.toCode(control_->GetMode(), mapped)) {
    return vekaudiocodec::kCodecErrorInvalidKeyOrValue;
  }
  code = static_cast<int>(mapped);
  return 0;
}

}  // namespace vraudio

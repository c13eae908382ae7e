// Wind-noise adapter.
#include "wnr_control.h"

namespace vraudio {

namespace {
using vrprocessor::WindNoiseControlMode;
// Translates between the codec's wind-noise key and codes and the engine's processing mode. Both
// directions go through one two-entry table, so a code or mode outside it is refused instead of
// being passed on.
const CodeMap<WindNoiseControlMode, 2> kWnrCodes = {
    {{WindNoiseControlMode::Off, vekaudiocodec::kValueWnrOff}, {WindNoiseControlMode::On, vekaudiocodec::kValueWnrOn}}};
}  // namespace

AudioCodecError SpatialCodecWnrControl::setState(unsigned int key, int code) {
  WindNoiseControlMode mode = WindNoiseControlMode::Off;
  if (key != vekaudiocodec::kStateWnrToggle || !kWnrCodes.toValue(static_cast<uint32_t>(code), mode)) {
    return vekaudiocodec::kCodecErrorInvalidKeyOrValue;
  }
  return engineResult(control_->SetProcessingMode(mode));
}

AudioCodecError SpatialCodecWnrControl::getState(unsigned int key, int& code) {
  if (key != vekaudiocodec::kStateWnrToggle) {
    code = 0;
    return vekaudiocodec::kCodecErrorInvalidKeyOrValue;
  }
  WindNoiseControlMode mode = WindNoiseControlMode::Off;
  control_->GetProcessingMode(mode);
  uint32_t mapped = 0;
  // A mode outside the table leaves code as the caller passed it, unlike a wrong key, which sets
  // it to 0.
  if (!kWnrCodes.toCode(mode, mapped)) {
    return vekaudiocodec::kCodecErrorInvalidKeyOrValue;
  }
  code = static_cast<int>(mapped);
  return 0;
}

}  // namespace vraudio

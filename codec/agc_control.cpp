// AGC adapter.
#include "agc_control.h"

namespace vraudio {

namespace {
using vrprocessor::AGC_MODE;
// Serves both directions, code to mode in setState and mode to code in getState, so a mode without
// a row can be neither set nor reported.
const CodeMap<AGC_MODE, 4> kAgcCodes = {{{AGC_MODE::Off, vekaudiocodec::kValueAgcOff},
                                         {AGC_MODE::Limiter, vekaudiocodec::kValueAgcLimiter},
                                         {AGC_MODE::User, vekaudiocodec::kValueAgcUser},
                                         {AGC_MODE::Auto, vekaudiocodec::kValueAgcAuto}}};
}  // namespace

// The lookup runs first and short-circuits, so an unknown code never reaches the engine. If either
// step fails, noise suppression keeps its state.
AudioCodecError SpatialCodecAgcControl::setState(unsigned int code) {
  AGC_MODE mode = AGC_MODE::Off;
  if (!kAgcCodes.toValue(code, mode) || control_->SetMode(mode) != 0) {
    return vekaudiocodec::kCodecErrorInvalidKeyOrValue;
  }
  const bool suppress = mode == AGC_MODE::User || mode == AGC_MODE::Auto;
  control_->SetNoiseSuppression(suppress ? vrprocessor::NoiseSuppressionMode::On
                                         : vrprocessor::NoiseSuppressionMode::Off);
  return 0;
}

AudioCodecError SpatialCodecAgcControl::getState(unsigned int& code) {
  AGC_MODE mode = AGC_MODE::Off;
  control_->GetMode(mode);
  uint32_t mapped = 0;
  if (!kAgcCodes.toCode(mode, mapped)) {
    // The caller's code is left untouched on this path, since it is assigned only after a
    // successful lookup.
    return vekaudiocodec::kCodecErrorInvalidKeyOrValue;
  }
  code = mapped;
  return 0;
}

}  // namespace vraudio

// Orientation and source-flip adapters.
#include "orientation_control.h"

namespace vraudio {

namespace {
using vrprocessor::Flip;
// Translates the codec's keyed and coded states into calls on engine controls. The orientation
// adapter picks a setter or getter by key and passes the double straight through, while the flip
// adapter converts between state codes and Flip values with this one table, searched in both
// directions. No value is cached here, so each get asks the engine.
const CodeMap<Flip, 2> kFlipCodes = {
    {{Flip::Off, vekaudiocodec::kValueFlipOriginal}, {Flip::On, vekaudiocodec::kValueFlipInverted}}};
}  // namespace

AudioCodecError SpatialCodecOrientationControl::setState(unsigned int key, double value) {
  switch (key) {
    case vekaudiocodec::kStateOrientationYaw: control_->SetYaw(value); return 0;
    case vekaudiocodec::kStateOrientationPitch: control_->SetPitch(value); return 0;
    case vekaudiocodec::kStateOrientationRoll: control_->SetRoll(value); return 0;
    default: return vekaudiocodec::kCodecErrorStateNotSupported;
  }
}

AudioCodecError SpatialCodecOrientationControl::getState(unsigned int key, double& value) {
  switch (key) {
    case vekaudiocodec::kStateOrientationYaw: control_->GetYaw(value); return 0;
    case vekaudiocodec::kStateOrientationPitch: control_->GetPitch(value); return 0;
    case vekaudiocodec::kStateOrientationRoll: control_->GetRoll(value); return 0;
    default: return vekaudiocodec::kCodecErrorStateNotSupported;
  }
}

AudioCodecError SpatialCodecSourceFlipControl::setState(unsigned int code) {
  Flip flip = Flip::Off;
  // An unknown code returns before SetFlip, so the engine keeps its current setting.
  if (!kFlipCodes.toValue(code, flip)) {
    return vekaudiocodec::kCodecErrorInvalidKeyOrValue;
  }
  control_->SetFlip(flip);
  return 0;
}

AudioCodecError SpatialCodecSourceFlipControl::getState(unsigned int& code) {
  Flip flip = Flip::Off;
  control_->GetFlip(flip);
  uint32_t mapped = 0;
  // The result goes through mapped, so the caller's code is left untouched when the engine's value
  // has no table entry.
  if (!kFlipCodes.toCode(flip, mapped)) {
    return vekaudiocodec::kCodecErrorInvalidKeyOrValue;
  }
  code = mapped;
  return 0;
}

}  // namespace vraudio

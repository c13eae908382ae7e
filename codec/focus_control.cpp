// Focus adapter.
#include "focus_control.h"

namespace vraudio {

namespace {
using vekaudiocodec::kCodecErrorInvalidKeyOrValue;
using vrprocessor::FocusEnable;
// Applies focus settings to one engine beam, chosen by index, and reads them back. Real-valued
// states use the double overloads, while the on/off mode uses the int overloads and is translated
// by this table. The forms without an index forward to beam 0. A beam that cannot be had and an
// unknown key give the same error code, so a caller cannot tell them apart.
const CodeMap<FocusEnable, 2> kFocusEnableCodes = {
    {{FocusEnable::Off, vekaudiocodec::kValueFocusOff}, {FocusEnable::On, vekaudiocodec::kValueFocusOn}}};
}  // namespace

// The count is asked for on each call rather than cached. With two beams available, indices 0 and
// 1 pass and 2 gives null; with none, even the forms without an index are refused.
vrprocessor::IBeamControl* SpatialCodecFocusControl::beam(unsigned int index) const {
  if (index >= control_->GetBeamsAvailable()) {
    return nullptr;
  }
  return control_->GetBeam(index);
}

AudioCodecError SpatialCodecFocusControl::setState(unsigned int key, double value) { return setState(0u, key, value); }

AudioCodecError SpatialCodecFocusControl::setState(unsigned int key, int value) { return setState(0u, key, value); }

AudioCodecError SpatialCodecFocusControl::setState(unsigned int index, unsigned int key, double value) {
  vrprocessor::IBeamControl* target = beam(index);
  if (target == nullptr) {
    return kCodecErrorInvalidKeyOrValue;
  }
  // The engine takes floats, so precision is lost here: 0.1 becomes about 0.1000000015, and a
  // value read back need not equal the one set.
  const float narrowed = narrowToFloat(value);
  switch (key) {
    case vekaudiocodec::kStateFocusAzimuth: return engineResult(target->SetFocusAzi(narrowed));
    case vekaudiocodec::kStateFocusElevation: return engineResult(target->SetFocusEle(narrowed));
    case vekaudiocodec::kStateFocusSectorWidth: return engineResult(target->SetFocusSectorWidth(narrowed));
    case vekaudiocodec::kStateFocusSectorHeight: return engineResult(target->SetFocusSectorHeight(narrowed));
    case vekaudiocodec::kStateFocusGain: return engineResult(target->SetFocusGain(narrowed));
    default: return kCodecErrorInvalidKeyOrValue;
  }
}

AudioCodecError SpatialCodecFocusControl::setState(unsigned int index, unsigned int key, int value) {
  vrprocessor::IBeamControl* target = beam(index);
  FocusEnable enable = FocusEnable::Off;
  // enable holds a meaningful mode only once toValue has succeeded, so it must not be used before
  // this test passes.
  if (target == nullptr || key != vekaudiocodec::kStateFocusMode ||
      !kFocusEnableCodes.toValue(static_cast<uint32_t>(value), enable)) {
    return kCodecErrorInvalidKeyOrValue;
  }
  return engineResult(target->SetFocusEnable(enable));
}

AudioCodecError SpatialCodecFocusControl::getState(unsigned int key, double& value) { return getState(0u, key, value); }

AudioCodecError SpatialCodecFocusControl::getState(unsigned int key, int& value) {
  // Answered before any beam is looked up, so the count can be read even when it is 0. The indexed
  // form does not know this key and refuses it.
  if (key == vekaudiocodec::kStateFocusBeamCount) {
    value = static_cast<int>(control_->GetBeamsAvailable());
    return 0;
  }
  return getState(0u, key, value);
}

AudioCodecError SpatialCodecFocusControl::getState(unsigned int index, unsigned int key, double& value) {
  vrprocessor::IBeamControl* target = beam(index);
  float read = 0.0f;
  if (target != nullptr) {
    switch (key) {
      case vekaudiocodec::kStateFocusAzimuth: target->GetFocusAzi(read); value = read; return 0;
      case vekaudiocodec::kStateFocusElevation: target->GetFocusEle(read); value = read; return 0;
      case vekaudiocodec::kStateFocusSectorWidth: target->GetFocusSectorWidth(read); value = read; return 0;
      case vekaudiocodec::kStateFocusSectorHeight: target->GetFocusSectorHeight(read); value = read; return 0;
      case vekaudiocodec::kStateFocusGain: target->GetFocusGain(read); value = read; return 0;
      default: break;
    }
  }
  // A missing beam and an unknown key both end here, so a failed read gives 0.0 rather than a
  // stale number.
  value = 0.0;
  return kCodecErrorInvalidKeyOrValue;
}

AudioCodecError SpatialCodecFocusControl::getState(unsigned int index, unsigned int key, int& value) {
  vrprocessor::IBeamControl* target = beam(index);
  if (target == nullptr || key != vekaudiocodec::kStateFocusMode) {
    value = 0;
    return kCodecErrorInvalidKeyOrValue;
  }
  FocusEnable enable = FocusEnable::Off;
  target->GetFocusEnable(enable);
  uint32_t code = 0;
  // A mode without a code returns the error but leaves value as it was, unlike the refusal above.
  if (!kFocusEnableCodes.toCode(enable, code)) {
    return kCodecErrorInvalidKeyOrValue;
  }
  value = static_cast<int>(code);
  return 0;
}

}  // namespace vraudio

// Channel adapter.
#include "ch_control.h"

#include <climits>

namespace vraudio {

namespace {
using vekaudiocodec::kCodecErrorInvalidKeyOrValue;
// Used in both directions: the setters turn a code into a bool, the getters a bool into a code. A
// value other than these two codes is refused, so a plain 0 or 1 does not set the mute state.
const CodeMap<bool, 2> kMuteCodes = {
    {{true, vekaudiocodec::kValueChannelMuted}, {false, vekaudiocodec::kValueChannelUnmuted}}};

// Keeps the later cast to int from producing a negative index: 2147483647 passes, 2147483648 is
// refused.
bool validChannel(unsigned int channel) { return channel <= static_cast<unsigned int>(INT_MAX); }

uint32_t muteCode(bool mute) {
  uint32_t code = 0;
  // Both bool values have a row in the table, so the lookup result needs no check.
  kMuteCodes.toCode(mute, code);
  return code;
}
}  // namespace

// The type of the value picks the overload: gain is served only by the double forms and mute only
// by the int forms. A gain passed as the integer 1 lands in the int form and is refused there.
AudioCodecError SpatialCodecChControl::setState(unsigned int key, double value) {
  if (key != vekaudiocodec::kStateChannelGain) {
    return kCodecErrorInvalidKeyOrValue;
  }
  control_->SetGain(narrowToFloat(value));
  return 0;
}

AudioCodecError SpatialCodecChControl::setState(unsigned int key, int value) {
  bool mute = false;
  if (key != vekaudiocodec::kStateChannelMute || !kMuteCodes.toValue(static_cast<uint32_t>(value), mute)) {
    return kCodecErrorInvalidKeyOrValue;
  }
  // Runs only after key and code have both been accepted, so a refused call leaves the engine's
  // state alone.
  control_->SetMute(mute);
  return 0;
}

AudioCodecError SpatialCodecChControl::setState(unsigned int key, unsigned int channel, double value) {
  if (key != vekaudiocodec::kStateChannelGain || !validChannel(channel)) {
    return kCodecErrorInvalidKeyOrValue;
  }
  // The index is checked only against the int range here, not against the engine's channel count.
  control_->SetChannelGain(static_cast<int>(channel), narrowToFloat(value));
  return 0;
}

AudioCodecError SpatialCodecChControl::setState(unsigned int key, unsigned int channel, int value) {
  bool mute = false;
  if (key != vekaudiocodec::kStateChannelMute || !validChannel(channel) ||
      !kMuteCodes.toValue(static_cast<uint32_t>(value), mute)) {
    return kCodecErrorInvalidKeyOrValue;
  }
  control_->SetChannelMute(static_cast<int>(channel), mute);
  return 0;
}

AudioCodecError SpatialCodecChControl::getState(unsigned int key, double& value) {
  if (key != vekaudiocodec::kStateChannelGain) {
    // A refused query leaves the caller's value as it was.
    return kCodecErrorInvalidKeyOrValue;
  }
  value = control_->GetGain();
  return 0;
}

AudioCodecError SpatialCodecChControl::getState(unsigned int key, int& value) {
  if (key != vekaudiocodec::kStateChannelMute) {
    return kCodecErrorInvalidKeyOrValue;
  }
  value = static_cast<int>(muteCode(control_->GetMute()));
  return 0;
}

AudioCodecError SpatialCodecChControl::getState(unsigned int key, unsigned int channel, double& value) {
  if (key != vekaudiocodec::kStateChannelGain || !validChannel(channel)) {
    return kCodecErrorInvalidKeyOrValue;
  }
  value = control_->GetChannelGain(static_cast<int>(channel));
  return 0;
}

AudioCodecError SpatialCodecChControl::getState(unsigned int key, unsigned int channel, int& value) {
  if (key != vekaudiocodec::kStateChannelMute || !validChannel(channel)) {
    return kCodecErrorInvalidKeyOrValue;
  }
  // Gives back the same code that the matching setState accepts, so a state read here can be
  // written back unchanged.
  value = static_cast<int>(muteCode(control_->GetChannelMute(static_cast<int>(channel))));
  return 0;
}

}  // namespace vraudio

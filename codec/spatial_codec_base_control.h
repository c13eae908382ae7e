// The base of the codec control adapters. Each adapter translates the four-character vocabulary
// of one controller (state keys, value codes, doubles and ints) into calls on one engine control,
// and the engine's answers back into codes. Every overload answers
// kCodecErrorStateNotSupported (-13) and touches nothing unless an adapter serves it.
#ifndef VEKAUDIO_CODEC_SPATIAL_CODEC_BASE_CONTROL_H_
#define VEKAUDIO_CODEC_SPATIAL_CODEC_BASE_CONTROL_H_

#include <cmath>
#include <limits>

#include "vekaudiocodec/audio_control.h"
#include "vekaudiocodec/codec_types.h"

namespace vraudio {

using vekaudiocodec::AudioCodecError;

class SpatialCodecBaseControl {
 public:
  SpatialCodecBaseControl() = default;
  SpatialCodecBaseControl(const SpatialCodecBaseControl&) = delete;
  SpatialCodecBaseControl& operator=(const SpatialCodecBaseControl&) = delete;
  virtual ~SpatialCodecBaseControl() = default;

  virtual AudioCodecError setState(double value);
  virtual AudioCodecError setState(unsigned int code);
  virtual AudioCodecError setState(unsigned int key, double value);
  virtual AudioCodecError setState(unsigned int key, int value);
  virtual AudioCodecError setState(unsigned int selector1, unsigned int selector2, double value);
  virtual AudioCodecError setState(unsigned int selector1, unsigned int selector2, int value);
  virtual AudioCodecError getState(double& value);
  virtual AudioCodecError getState(unsigned int& code);
  virtual AudioCodecError getState(unsigned int key, double& value);
  virtual AudioCodecError getState(unsigned int key, int& value);
  virtual AudioCodecError getState(unsigned int selector1, unsigned int selector2, double& value);
  virtual AudioCodecError getState(unsigned int selector1, unsigned int selector2, int& value);

  bool isEnabled() const { return enabled_; }
  void enableControl(bool enabled) { enabled_ = enabled; }

 private:
  bool enabled_ = true;
};

// A double narrowed to float without an undefined conversion: beyond the float range it becomes
// +-infinity, NaN stays NaN.
inline float narrowToFloat(double value) {
  constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
  if (std::isnan(value)) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  if (value > kMax) {
    return std::numeric_limits<float>::infinity();
  }
  if (value < -kMax) {
    return -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// An engine set result: 0 accepted, anything else refused.
inline AudioCodecError engineResult(int result) {
  return result == 0 ? 0 : vekaudiocodec::kCodecErrorInvalidKeyOrValue;
}

// A process-wide constant map between an engine enumeration and its value codes.
template <typename E, int N>
struct CodeMap {
  struct Entry {
    E value;
    uint32_t code;
  };
  Entry entries[N];

  // false when the code has no entry.
  bool toValue(uint32_t code, E& value) const {
    for (const Entry& entry : entries) {
      if (entry.code == code) {
        value = entry.value;
        return true;
      }
    }
    return false;
  }
  // false when the value has no entry.
  bool toCode(E value, uint32_t& code) const {
    for (const Entry& entry : entries) {
      if (entry.value == value) {
        code = entry.code;
        return true;
      }
    }
    return false;
  }
};

}  // namespace vraudio

#endif  // VEKAUDIO_CODEC_SPATIAL_CODEC_BASE_CONTROL_H_

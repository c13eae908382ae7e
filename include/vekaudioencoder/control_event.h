// One timed control change as hosts see it: the frame at which it applies, the controller, the
// selector (state key or value code) and a value of the given type.
#ifndef VEKAUDIOENCODER_CONTROL_EVENT_H_
#define VEKAUDIOENCODER_CONTROL_EVENT_H_

#include <cstdint>

#include "vekaudiocodec/audio_control.h"
#include "vekaudiocodec/export.h"
#include "vekaudioencoder/control_value_type.h"

namespace vekaudioencoder {

class VEK_API ControlEvent {
 public:
  virtual uint64_t getFramePosition() const = 0;  // encoded-frame index
  virtual vekaudiocodec::CodecControllerID getControllerId() const = 0;
  virtual ControlValueType getValueType() const = 0;
  virtual unsigned int getSelectorId() const = 0;  // 0 when the event has none
  virtual int getValueInt() const = 0;
  virtual double getValueDouble() const = 0;
  // The setters act on their own value type only and check the allowed values and ranges of the
  // control vocabulary; false (event unchanged) when the value is refused.
  virtual bool setSelectorId(unsigned int selector) = 0;
  virtual bool setValueInt(int value) = 0;
  virtual bool setValueDouble(double value) = 0;
  virtual ~ControlEvent() = default;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_CONTROL_EVENT_H_

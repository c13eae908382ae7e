// How a control event carries its value.
#ifndef VEKAUDIOENCODER_CONTROL_VALUE_TYPE_H_
#define VEKAUDIOENCODER_CONTROL_VALUE_TYPE_H_

#include <cstdint>

namespace vekaudioencoder {

enum ControlValueType : int32_t {
  kControlValueNone = 0,    // the value identifier is itself the new state: setState(controller, id)
  kControlValueInt = 1,     // setState(controller, id, int); the int may be another row's identifier
  kControlValueDouble = 2,  // setState(controller, id, double)
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_CONTROL_VALUE_TYPE_H_

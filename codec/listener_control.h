// Listener-orientation adapter ('lisC'): the orientation adapter over a listener control.
#ifndef VEKAUDIO_CODEC_LISTENER_CONTROL_H_
#define VEKAUDIO_CODEC_LISTENER_CONTROL_H_

#include "orientation_control.h"

namespace vraudio {

class SpatialCodecListenerControl : public SpatialCodecOrientationControl {
 public:
  explicit SpatialCodecListenerControl(vrprocessor::IListenerControl* control);
};

}  // namespace vraudio

#endif  // VEKAUDIO_CODEC_LISTENER_CONTROL_H_

// Listener-orientation adapter.
#include "listener_control.h"

namespace vraudio {

// Hands the listener control to the orientation base, whose key handling it uses unchanged.
SpatialCodecListenerControl::SpatialCodecListenerControl(vrprocessor::IListenerControl* control)
    : SpatialCodecOrientationControl(control) {}

}  // namespace vraudio

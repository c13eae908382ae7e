// Orientation adapters: keys 'oriy', 'orip', 'orir' (yaw, pitch, roll in degrees, passed as they
// are); a wrong key answers -13. The source-orientation adapter ('oriC') and the listener adapter
// ('lisC', listener_control.h) share the base. The source-flip adapter ('fliC'): codes 'flor',
// 'floi'; a known code reports 0 whatever the engine does.
#ifndef VEKAUDIO_CODEC_ORIENTATION_CONTROL_H_
#define VEKAUDIO_CODEC_ORIENTATION_CONTROL_H_

#include "spatial_codec_base_control.h"
#include "vrprocessor/controls.h"

namespace vraudio {

class SpatialCodecOrientationControl : public SpatialCodecBaseControl {
 public:
  explicit SpatialCodecOrientationControl(vrprocessor::IOrientationControl* control) : control_(control) {}
  AudioCodecError setState(unsigned int key, double value) override;
  AudioCodecError getState(unsigned int key, double& value) override;

 private:
  vrprocessor::IOrientationControl* control_;
};

class SpatialCodecSourceOrientationControl : public SpatialCodecOrientationControl {
 public:
  explicit SpatialCodecSourceOrientationControl(vrprocessor::ISourceOrientationControl* control)
      : SpatialCodecOrientationControl(control) {}
};

class SpatialCodecSourceFlipControl : public SpatialCodecBaseControl {
 public:
  explicit SpatialCodecSourceFlipControl(vrprocessor::ISourceFlipControl* control) : control_(control) {}
  AudioCodecError setState(unsigned int code) override;
  AudioCodecError getState(unsigned int& code) override;

 private:
  vrprocessor::ISourceFlipControl* control_;
};

}  // namespace vraudio

#endif  // VEKAUDIO_CODEC_ORIENTATION_CONTROL_H_

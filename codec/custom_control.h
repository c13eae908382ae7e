// Custom-processing adapter ('cusC'), key 'cusm' with codes 'cus0', 'cus1', 'cus2'.
#ifndef VEKAUDIO_CODEC_CUSTOM_CONTROL_H_
#define VEKAUDIO_CODEC_CUSTOM_CONTROL_H_

#include "spatial_codec_base_control.h"
#include "vrprocessor/controls.h"

namespace vraudio {

class SpatialCodecCustomControl : public SpatialCodecBaseControl {
 public:
  explicit SpatialCodecCustomControl(vrprocessor::ICustomControl* control) : control_(control) {}
  AudioCodecError setState(unsigned int key, int code) override;
  // A wrong key sets code to 0.
  AudioCodecError getState(unsigned int key, int& code) override;

 private:
  vrprocessor::ICustomControl* control_;
};

}  // namespace vraudio

#endif  // VEKAUDIO_CODEC_CUSTOM_CONTROL_H_

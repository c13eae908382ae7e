// Wind-noise adapter ('wnrC'), key 'wnrt' with codes 'wnr0', 'wnr1'.
#ifndef VEKAUDIO_CODEC_WNR_CONTROL_H_
#define VEKAUDIO_CODEC_WNR_CONTROL_H_

#include "spatial_codec_base_control.h"
#include "vrprocessor/controls.h"

namespace vraudio {

class SpatialCodecWnrControl : public SpatialCodecBaseControl {
 public:
  explicit SpatialCodecWnrControl(vrprocessor::IWindNoiseControl* control) : control_(control) {}
  AudioCodecError setState(unsigned int key, int code) override;
  // A wrong key sets code to 0.
  AudioCodecError getState(unsigned int key, int& code) override;

 private:
  vrprocessor::IWindNoiseControl* control_;
};

}  // namespace vraudio

#endif  // VEKAUDIO_CODEC_WNR_CONTROL_H_

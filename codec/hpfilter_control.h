// High-pass adapter ('hpfC'): value codes 'hpfo', 'hpfl', 'hpfm', 'hpfh'. Sets are refused while
// the adapter is disabled (once encoding has started); reads always answer.
#ifndef VEKAUDIO_CODEC_HPFILTER_CONTROL_H_
#define VEKAUDIO_CODEC_HPFILTER_CONTROL_H_

#include "spatial_codec_base_control.h"
#include "vrprocessor/controls.h"

namespace vraudio {

class SpatialCodecHpFilterControl : public SpatialCodecBaseControl {
 public:
  explicit SpatialCodecHpFilterControl(vrprocessor::IHpFilterControl* control) : control_(control) {}
  AudioCodecError setState(unsigned int code) override;
  AudioCodecError getState(unsigned int& code) override;

 private:
  vrprocessor::IHpFilterControl* control_;
};

}  // namespace vraudio

#endif  // VEKAUDIO_CODEC_HPFILTER_CONTROL_H_

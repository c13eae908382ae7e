// AGC adapter ('agcC'): value codes 'agco', 'agcl', 'agcu', 'agca' for the engine's AGC modes.
#ifndef VEKAUDIO_CODEC_AGC_CONTROL_H_
#define VEKAUDIO_CODEC_AGC_CONTROL_H_

#include "spatial_codec_base_control.h"
#include "vrprocessor/controls.h"

namespace vraudio {

class SpatialCodecAgcControl : public SpatialCodecBaseControl {
 public:
  explicit SpatialCodecAgcControl(vrprocessor::IAgcControl* control) : control_(control) {}
  // An accepted mode also switches noise suppression: on for user and auto, off otherwise.
  AudioCodecError setState(unsigned int code) override;
  AudioCodecError getState(unsigned int& code) override;

 private:
  vrprocessor::IAgcControl* control_;
};

}  // namespace vraudio

#endif  // VEKAUDIO_CODEC_AGC_CONTROL_H_

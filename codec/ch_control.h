// Channel adapter ('choC'): key 'chcg' gain (real), key 'chcm' mute (codes 'chmm', 'chmu'). The
// two-selector forms take the key first and the channel index second. Indices above INT_MAX are
// refused; others go to the engine, which ignores those outside its channels. Sets report 0
// whatever the engine does with them.
#ifndef VEKAUDIO_CODEC_CH_CONTROL_H_
#define VEKAUDIO_CODEC_CH_CONTROL_H_

#include "spatial_codec_base_control.h"
#include "vrprocessor/controls.h"

namespace vraudio {

class SpatialCodecChControl : public SpatialCodecBaseControl {
 public:
  explicit SpatialCodecChControl(vrprocessor::IChannelControl* control) : control_(control) {}
  AudioCodecError setState(unsigned int key, double value) override;
  AudioCodecError setState(unsigned int key, int value) override;
  AudioCodecError setState(unsigned int key, unsigned int channel, double value) override;
  AudioCodecError setState(unsigned int key, unsigned int channel, int value) override;
  AudioCodecError getState(unsigned int key, double& value) override;
  AudioCodecError getState(unsigned int key, int& value) override;
  AudioCodecError getState(unsigned int key, unsigned int channel, double& value) override;
  AudioCodecError getState(unsigned int key, unsigned int channel, int& value) override;

 private:
  vrprocessor::IChannelControl* control_;
};

}  // namespace vraudio

#endif  // VEKAUDIO_CODEC_CH_CONTROL_H_

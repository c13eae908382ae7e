// Focus adapter ('focC'). The two-selector forms take the beam index first and the state key
// second; the one-selector forms act on beam 0. Keys: 'foca' azimuth, 'foce' elevation, 'focw'
// sector width, 'foch' sector height (degrees), 'focg' gain (reals); 'focm' on/off (codes 'fom0',
// 'fom1'); 'focb' the beam count (read only). A beam the engine does not have is refused with
// -14 before any engine call, and a getter's out-parameter is then set to 0.
#ifndef VEKAUDIO_CODEC_FOCUS_CONTROL_H_
#define VEKAUDIO_CODEC_FOCUS_CONTROL_H_

#include "spatial_codec_base_control.h"
#include "vrprocessor/controls.h"

namespace vraudio {

class SpatialCodecFocusControl : public SpatialCodecBaseControl {
 public:
  explicit SpatialCodecFocusControl(vrprocessor::IFocusControl* control) : control_(control) {}
  AudioCodecError setState(unsigned int key, double value) override;
  AudioCodecError setState(unsigned int key, int value) override;
  AudioCodecError setState(unsigned int beam, unsigned int key, double value) override;
  AudioCodecError setState(unsigned int beam, unsigned int key, int value) override;
  AudioCodecError getState(unsigned int key, double& value) override;
  AudioCodecError getState(unsigned int key, int& value) override;
  AudioCodecError getState(unsigned int beam, unsigned int key, double& value) override;
  AudioCodecError getState(unsigned int beam, unsigned int key, int& value) override;

 private:
  vrprocessor::IBeamControl* beam(unsigned int index) const;

  vrprocessor::IFocusControl* control_;
};

}  // namespace vraudio

#endif  // VEKAUDIO_CODEC_FOCUS_CONTROL_H_

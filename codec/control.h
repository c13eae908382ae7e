// The codec control dispatcher: the AudioControl of an encoder or decoder over the adapters of the
// engine controls its processor offers. Each call goes to the adapter of the named controller
// (-15 when there is none). With a writer that has a control-text observer, each successful set
// whose selector names a control-name row is queued as an event line stamped with the writer's
// frame counter. A focus set on a beam other than 0 is applied but not recorded, since the text
// carries no beam index and would replay it onto beam 0.
#ifndef VEKAUDIO_CODEC_CONTROL_H_
#define VEKAUDIO_CODEC_CONTROL_H_

#include <map>

#include "param_writer.h"
#include "spatial_codec_base_control.h"
#include "vekaudiocodec/audio_control.h"
#include "vrprocessor/controls.h"

namespace vraudio {

class SpatialCodecControl : public vekaudiocodec::AudioControl {
 public:
  // Any pointer may be null; the engine controls and the writer are borrowed and must outlive
  // the dispatcher.
  SpatialCodecControl(vrprocessor::IAgcControl* agc, vrprocessor::IChannelControl* channel,
                      vrprocessor::IListenerControl* listener, vrprocessor::IFocusControl* focus,
                      vrprocessor::ISourceFlipControl* sourceFlip,
                      vrprocessor::ISourceOrientationControl* sourceOrientation,
                      vrprocessor::IHpFilterControl* hpFilter, vrprocessor::IWindNoiseControl* windNoise,
                      vrprocessor::ICustomControl* custom, vekaudioencoder::ParamWriter* writer);
  SpatialCodecControl(const SpatialCodecControl&) = delete;
  SpatialCodecControl& operator=(const SpatialCodecControl&) = delete;

  using CodecControllerID = vekaudiocodec::CodecControllerID;
  AudioCodecError setState(CodecControllerID controller, double value) override;
  AudioCodecError setState(CodecControllerID controller, unsigned int code) override;
  AudioCodecError setState(CodecControllerID controller, unsigned int key, double value) override;
  AudioCodecError setState(CodecControllerID controller, unsigned int key, int value) override;
  AudioCodecError setState(CodecControllerID controller, unsigned int selector1, unsigned int selector2,
                           double value) override;
  AudioCodecError setState(CodecControllerID controller, unsigned int selector1, unsigned int selector2,
                           int value) override;
  AudioCodecError getState(CodecControllerID controller, double& value) override;
  AudioCodecError getState(CodecControllerID controller, unsigned int& code) override;
  AudioCodecError getState(CodecControllerID controller, unsigned int key, double& value) override;
  AudioCodecError getState(CodecControllerID controller, unsigned int key, int& value) override;
  AudioCodecError getState(CodecControllerID controller, unsigned int selector1, unsigned int selector2,
                           double& value) override;
  AudioCodecError getState(CodecControllerID controller, unsigned int selector1, unsigned int selector2,
                           int& value) override;
  ~SpatialCodecControl() override;

  // Running (after the first encoded block) disables high-pass changes.
  virtual void setRunning(bool running);

  // The adapter of the controller, or null.
  SpatialCodecBaseControl* find_controller(CodecControllerID controller) const;

 private:
  void record(CodecControllerID controller, uint32_t selector, vekaudioencoder::ControlValueType type,
              int32_t valueInt, double valueDouble);

  // Ordered by the identifier as a signed 32-bit number.
  std::map<int32_t, SpatialCodecBaseControl*> adapters_;
  vekaudioencoder::ParamWriter* writer_;
};

}  // namespace vraudio

#endif  // VEKAUDIO_CODEC_CONTROL_H_

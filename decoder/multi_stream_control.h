// The control of a whole multi-track decoder: every call goes to the controls of all tracks, so
// that one call sets, for example, the listener orientation or the output gain of every track.
//
// Result of every call: 0 without controls; otherwise every control is called, also after a
// failure, and the result is 0 when at least one control returned 0, else the first control's
// code. A get passes the caller's reference to each control in turn, so the value that stands
// afterwards is the last one written. Allocates nothing after addCtrl. Not thread-safe.
#pragma once

#include <cstddef>
#include <vector>

#include "vekaudiocodec/audio_control.h"

namespace vekaudiodecoder {

using vekaudiocodec::AudioCodecError;
using vekaudiocodec::CodecControllerID;

class MultiStreamDecoderControl : public vekaudiocodec::AudioControl {
 public:
  MultiStreamDecoderControl() = default;
  MultiStreamDecoderControl(const MultiStreamDecoderControl&) = delete;
  MultiStreamDecoderControl& operator=(const MultiStreamDecoderControl&) = delete;

  AudioCodecError setState(CodecControllerID id, double value) override;
  AudioCodecError setState(CodecControllerID id, unsigned int value) override;
  AudioCodecError setState(CodecControllerID id, unsigned int key, double value) override;
  AudioCodecError setState(CodecControllerID id, unsigned int key, int value) override;
  AudioCodecError setState(CodecControllerID id, unsigned int selector1, unsigned int selector2,
                           double value) override;
  AudioCodecError setState(CodecControllerID id, unsigned int selector1, unsigned int selector2,
                           int value) override;
  AudioCodecError getState(CodecControllerID id, double& value) override;
  AudioCodecError getState(CodecControllerID id, unsigned int& value) override;
  AudioCodecError getState(CodecControllerID id, unsigned int key, double& value) override;
  AudioCodecError getState(CodecControllerID id, unsigned int key, int& value) override;
  AudioCodecError getState(CodecControllerID id, unsigned int selector1, unsigned int selector2,
                           double& value) override;
  AudioCodecError getState(CodecControllerID id, unsigned int selector1, unsigned int selector2,
                           int& value) override;

  // Appends a track's control (borrowed; it must outlive this object). Null is ignored. May
  // throw std::bad_alloc.
  void addCtrl(vekaudiocodec::AudioControl* control);
  size_t size() const { return controls.size(); }

 private:
  template <class Call>
  AudioCodecError forEach(Call call);

  std::vector<vekaudiocodec::AudioControl*> controls;
};

}  // namespace vekaudiodecoder

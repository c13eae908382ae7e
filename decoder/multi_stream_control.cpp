// The fan-out control of the multi-track decoder.
#include "multi_stream_control.h"

namespace vekaudiodecoder {

// Runs one call on every control in the order they were added and folds the codes into one; the
// overloads below differ only in the lambda they pass. Codes -9 then 0 give 0, and so do 0 then
// -9, so a success can hide a track that refused. Codes -9 then -23 give -9: the second code is
// dropped.
template <class Call>
AudioCodecError MultiStreamDecoderControl::forEach(Call call) {
  // Still success when the list is empty, which is what makes a call without controls succeed.
  AudioCodecError first = vekaudiocodec::kCodecSuccess;
  bool anySucceeded = false;
  for (size_t k = 0; k < controls.size(); ++k) {
    const AudioCodecError code = call(*controls[k]);
    if (code == vekaudiocodec::kCodecSuccess) {
      anySucceeded = true;
    } else if (k == 0) {
      first = code;
    }
  }
  // A controller that only some tracks have is set on those; one that no track has fails with
  // the first track's code.
  return anySucceeded ? vekaudiocodec::kCodecSuccess : first;
}

void MultiStreamDecoderControl::addCtrl(vekaudiocodec::AudioControl* control) {
  // Dropping null here lets forEach dereference its entries unchecked. Duplicates are not
  // filtered: a control added twice is called twice. The first one added supplies the code of a
  // call that fails everywhere.
  if (control) controls.push_back(control);
}

// The lambda can capture by reference because forEach runs it before returning and keeps no copy.
AudioCodecError MultiStreamDecoderControl::setState(CodecControllerID id, double value) {
  return forEach([&](vekaudiocodec::AudioControl& c) { return c.setState(id, value); });
}
AudioCodecError MultiStreamDecoderControl::setState(CodecControllerID id, unsigned int value) {
  return forEach([&](vekaudiocodec::AudioControl& c) { return c.setState(id, value); });
}
AudioCodecError MultiStreamDecoderControl::setState(CodecControllerID id, unsigned int key, double value) {
  return forEach([&](vekaudiocodec::AudioControl& c) { return c.setState(id, key, value); });
}
// The value stays an int on its way through, so each control gets its int overload and not the
// double one.
AudioCodecError MultiStreamDecoderControl::setState(CodecControllerID id, unsigned int key, int value) {
  return forEach([&](vekaudiocodec::AudioControl& c) { return c.setState(id, key, value); });
}
// Both selectors are unsigned, so swapping them would still compile; their order must be kept
// here.
AudioCodecError MultiStreamDecoderControl::setState(CodecControllerID id, unsigned int selector1,
                                                    unsigned int selector2, double value) {
  return forEach([&](vekaudiocodec::AudioControl& c) { return c.setState(id, selector1, selector2, value); });
}
AudioCodecError MultiStreamDecoderControl::setState(CodecControllerID id, unsigned int selector1,
                                                    unsigned int selector2, int value) {
  return forEach([&](vekaudiocodec::AudioControl& c) { return c.setState(id, selector1, selector2, value); });
}
// If track 0 writes 0.5 and track 1 then writes 0.8, the caller reads 0.8; the returned code does
// not tell which track supplied it.
AudioCodecError MultiStreamDecoderControl::getState(CodecControllerID id, double& value) {
  return forEach([&](vekaudiocodec::AudioControl& c) { return c.getState(id, value); });
}
AudioCodecError MultiStreamDecoderControl::getState(CodecControllerID id, unsigned int& value) {
  return forEach([&](vekaudiocodec::AudioControl& c) { return c.getState(id, value); });
}
AudioCodecError MultiStreamDecoderControl::getState(CodecControllerID id, unsigned int key, double& value) {
  return forEach([&](vekaudiocodec::AudioControl& c) { return c.getState(id, key, value); });
}
AudioCodecError MultiStreamDecoderControl::getState(CodecControllerID id, unsigned int key, int& value) {
  return forEach([&](vekaudiocodec::AudioControl& c) { return c.getState(id, key, value); });
}
AudioCodecError MultiStreamDecoderControl::getState(CodecControllerID id, unsigned int selector1,
                                                    unsigned int selector2, double& value) {
  return forEach([&](vekaudiocodec::AudioControl& c) { return c.getState(id, selector1, selector2, value); });
}
AudioCodecError MultiStreamDecoderControl::getState(CodecControllerID id, unsigned int selector1,
                                                    unsigned int selector2, int& value) {
  return forEach([&](vekaudiocodec::AudioControl& c) { return c.getState(id, selector1, selector2, value); });
}

}  // namespace vekaudiodecoder

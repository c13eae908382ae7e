// Default answers of the codec control adapters: the operation is not supported.
#include "spatial_codec_base_control.h"

namespace vraudio {

using vekaudiocodec::kCodecErrorStateNotSupported;

// Gives the base's fixed answer for the twelve overloads; neither the arguments nor the enabled
// flag are looked at. An adapter overrides the forms it serves, and a call through the base class
// to another form ends here. In C++ an override hides the other overloads of the same name in the
// adapter's own scope, so callers holding the adapter type reach these only through the base or a
// using-declaration.
AudioCodecError SpatialCodecBaseControl::setState(double) { return kCodecErrorStateNotSupported; }
AudioCodecError SpatialCodecBaseControl::setState(unsigned int) { return kCodecErrorStateNotSupported; }
AudioCodecError SpatialCodecBaseControl::setState(unsigned int, double) { return kCodecErrorStateNotSupported; }
AudioCodecError SpatialCodecBaseControl::setState(unsigned int, int) { return kCodecErrorStateNotSupported; }
AudioCodecError SpatialCodecBaseControl::setState(unsigned int, unsigned int, double) {
  return kCodecErrorStateNotSupported;
}
AudioCodecError SpatialCodecBaseControl::setState(unsigned int, unsigned int, int) {
  return kCodecErrorStateNotSupported;
}
// The reference is left unwritten here and in the getters below, so callers must test the result
// before reading it.
AudioCodecError SpatialCodecBaseControl::getState(double&) { return kCodecErrorStateNotSupported; }
AudioCodecError SpatialCodecBaseControl::getState(unsigned int&) { return kCodecErrorStateNotSupported; }
AudioCodecError SpatialCodecBaseControl::getState(unsigned int, double&) { return kCodecErrorStateNotSupported; }
AudioCodecError SpatialCodecBaseControl::getState(unsigned int, int&) { return kCodecErrorStateNotSupported; }
AudioCodecError SpatialCodecBaseControl::getState(unsigned int, unsigned int, double&) {
  return kCodecErrorStateNotSupported;
}
AudioCodecError SpatialCodecBaseControl::getState(unsigned int, unsigned int, int&) {
  return kCodecErrorStateNotSupported;
}

}  // namespace vraudio

// MicBinProcessorVek (processor type 16).
//
// Eight camera-device microphones to two binaural channels: the camera analysis (type 11) passes
// all eight microphones on to the camera-microphone binaural synthesis (type 28), which renders
// from the microphone signals themselves with the analysis metadata of each frame. The renderer
// owns the AGC, the output gain, the listener orientation and the source yaw and flip.
#pragma once

#include "compositeprocessor.h"

class MicBinProcessorVek : public CompositeProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  // Installs the type's rule set; the stages are built by Init.
  MicBinProcessorVek();

 protected:
  CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const& config) const override;
};

// MicShProcessor (processor type 21).
//
// Microphones to ambisonics of order 0 to 4 ((order + 1)^2 = 1, 4, 9, 16 or 25 outputs, ACN/SN3D).
// At frame size 512 the camera analysis (type 11) passes all N microphones on to the ambisonic
// synthesis (type 31); at 1024 the phone analysis (type 9) hands it two transport channels. The
// analysis metadata feeds the synthesis every frame; source yaw and flip rotate the synthesised
// field; the device name reaches both stages.
#pragma once

#include "compositeprocessor.h"

class MicShProcessor : public CompositeProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  // Installs the type's rule set; the stages are built by Init.
  MicShProcessor();

 protected:
  CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const& config) const override;
};

// MicLsProcessorVek (processor type 20).
//
// Camera-device microphones to a loudspeaker layout: the camera analysis (type 11) passes all N
// microphones on to the loudspeaker synthesis (type 29), which renders them to the configured (or
// default) layout with the analysis metadata of each frame. No source orientation.
#pragma once

#include "compositeprocessor.h"

class MicLsProcessorVek : public CompositeProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  // Installs the type's rule set; the stages are built by Init.
  MicLsProcessorVek();

 protected:
  CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const& config) const override;
};

// MicLsProcessorMobile (processor type 19).
//
// Phone microphones to a loudspeaker layout: the phone analysis (type 9) hands two transport
// channels to the loudspeaker synthesis (type 29), which renders them to the configured (or
// default) layout with the analysis metadata of each frame. Focus acts on the analysis; no source
// orientation.
#pragma once

#include "compositeprocessor.h"

class MicLsProcessorMobile : public CompositeProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  // Installs the type's rule set; the stages are built by Init.
  MicLsProcessorMobile();

 protected:
  CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const& config) const override;
};

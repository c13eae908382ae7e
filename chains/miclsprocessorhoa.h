// MicLsProcessorHoa (processor type 18).
//
// Microphones to a loudspeaker layout through fourth-order ambisonics: a nested MicShProcessor
// (type 21) renders 25 ambisonic channels, which the ambisonic loudspeaker decoder (type 26) decodes
// to the configured (or default) layout of at least two channels. Source yaw and flip act on the
// inner chain, so the field turns before it is decoded. No metadata crosses at this level.
#pragma once

#include "compositeprocessor.h"

class MicLsProcessorHoa : public CompositeProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  // Installs the type's rule set; the stages are built by Init.
  MicLsProcessorHoa();

 protected:
  CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const& config) const override;
};

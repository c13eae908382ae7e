// ShAnalysisProcessorBin (processor type 24).
//
// Ambisonic input (orders 1 to 4: 4, 9, 16 or 25 channels) to two binaural transport channels plus
// analysis metadata: the ambisonic analysis (type 23) hands two transport channels to the binaural
// synthesis (type 27). The published metadata (marked binaural) is the analysis' own, delayed by as
// many whole frames as the binaural output. No capture device: only the empty name is accepted.
// AGC modes are off and limiter only.
#pragma once

#include "compositeprocessor.h"

class ShAnalysisProcessorBin : public CompositeProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  // Installs the type's rule set; the stages are built by Init.
  ShAnalysisProcessorBin();

 protected:
  CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const& config) const override;
  // Builds the stages; on success marks the published static metadata binaural.
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
};

// MicAnalysisProcessorVekFocusBin (processor type 14).
//
// As MicAnalysisProcessorVekFocus, with the ambisonic analysis rendered binaurally: a nested
// MicShProcessor (type 21) renders first-order ambisonics, and a nested ShAnalysisProcessorBin
// (type 24) analyses them into two binaural transport channels plus metadata, which this chain
// publishes, marked binaural.
#pragma once

#include "compositeprocessor.h"

class MicAnalysisProcessorVekFocusBin : public CompositeProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  // Installs the type's rule set; the stages are built by Init.
  MicAnalysisProcessorVekFocusBin();

 protected:
  CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const& config) const override;
  // Builds the stages; on success marks the published static metadata binaural.
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
};

// MicAnalysisProcessorMobileBin (processor type 10).
//
// Phone microphones to two binaural transport channels plus analysis metadata: the phone analysis
// (type 9) hands two transport channels to the binaural synthesis (type 27), planar at frame size
// 960 and as 1025-bin spectra at 1024; the device name reaches both stages. The published metadata
// (marked binaural) is the analysis' own, delayed by as many whole frames as the binaural output,
// so that audio and metadata stay aligned.
#pragma once

#include "compositeprocessor.h"

class MicAnalysisProcessorMobileBin : public CompositeProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  // Installs the type's rule set; the stages are built by Init.
  MicAnalysisProcessorMobileBin();

 protected:
  CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const& config) const override;
  // Builds the stages; on success marks the published static metadata binaural.
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
};

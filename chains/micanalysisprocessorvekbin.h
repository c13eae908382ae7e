// MicAnalysisProcessorVekBin (processor type 12).
//
// Camera-device microphones to two binaural transport channels plus analysis metadata: the camera
// analysis (type 11) hands two transport channels to the binaural synthesis (type 27). The
// published metadata (marked binaural) is the analysis' own, delayed by as many whole frames as the
// binaural output, so that audio and metadata stay aligned. The device name reaches the analysis
// only; besides the tuning document's camera devices, the built-in names "yr1ExtStereoMics" (10
// inputs) and "yr1AnalysisMicEq" (8 inputs, the microphone-equalised camera) are accepted. The
// renderer has no source-orientation or flip control, so those controls change nothing.
#pragma once

#include "compositeprocessor.h"

class MicAnalysisProcessorVekBin : public CompositeProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  // Installs the type's rule set; the stages are built by Init.
  MicAnalysisProcessorVekBin();

 protected:
  CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const& config) const override;
  // Builds the stages; on success marks the published static metadata binaural.
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
};

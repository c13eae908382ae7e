// MicAnalysisProcessorVekFocus (processor type 13).
//
// Camera-device microphones to first-order ambisonics, then ambisonic analysis with focus into two
// transport channels plus metadata: a nested MicShProcessor (type 21, at frame 512 the camera
// analysis and the ambisonic synthesis) renders four channels, which the ambisonic analysis
// (type 23) turns into two transport channels and per-band directions. The published metadata is
// the ambisonic analysis' (not binaural); source yaw and flip turn the field before it is
// analysed, and the focus beams act on the ambisonic analysis.
#pragma once

#include "compositeprocessor.h"

class MicAnalysisProcessorVekFocus : public CompositeProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  // Installs the type's rule set; the stages are built by Init.
  MicAnalysisProcessorVekFocus();

 protected:
  CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const& config) const override;
  // Builds the stages; on success marks the published static metadata not binaural.
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
};

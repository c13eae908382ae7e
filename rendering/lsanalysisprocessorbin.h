// LsAnalysisProcessorBin (processor type 4): LsAnalysisProcessor with the binaural capture chain
// (type 12) as its inner analysis, so that the transport channels are a binaural rendering of
// the simulated capture. Its static metadata is marked binaural. The chain delays its metadata
// by one frame to match its audio: the metadata published in frame k is what type 3 publishes
// for the same input in frame k - 1. Latency 1115 samples (the chain's 1024 plus the simulated
// device's 91).
#pragma once

#include "lsanalysisprocessor.h"

class LsAnalysisProcessorBin : public LsAnalysisProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  LsAnalysisProcessorBin();
  ~LsAnalysisProcessorBin() override;

  vrprocessor::ProcessorType GetVekAnalysisProcessorType() const override;

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override;
};

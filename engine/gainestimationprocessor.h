// GainEstimationProcessor (processor type 1): produces no audio. Per block it estimates the
// largest gain the input heard so far allows (gainestimator.h) and publishes it through its
// gain-estimation control, whose mode selects the level measure. Blocks of 512 samples at
// 48000 Hz, planar input. Process allocates nothing.
#pragma once

#include <memory>

#include "baseprocessor.h"
#include "gainestimator.h"

class GainEstimationProcessor : public BaseProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  GainEstimationProcessor();

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Copies the first input-channel-count pointers; does nothing before Init.
  void SetInputBuffer(float const* const* input) override;

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override { return 0; }
  // 1 when Init has not succeeded or an input pointer is missing.
  unsigned int DoProcess() override;

 private:
  struct EstimatorDeleter {
    void operator()(GainEstimatorData* d) const { freeGainEstimatorData(d); }
  };
  std::unique_ptr<GainEstimatorData, EstimatorDeleter> estimator;
};

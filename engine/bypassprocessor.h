// BypassProcessor (processor type 0): passes input channels to output channels with the output
// gain and the limiter.
//
// Output j takes input j for j below both channel counts; outputs beyond the input count are
// silent and inputs beyond the output count are dropped. The block is scaled by inner gain x the
// output control's overall gain (0 when its mute is set) and, unless the AGC control's mode is
// off, limited to [-1, 1]. The limiter runs on a private copy of the input, so the caller's input
// buffers are never written. Frames are nonzero multiples of 256 samples at 48000 Hz; planar
// input, planar or interleaved output. Process allocates nothing.
#pragma once

#include <vector>

#include "baseprocessor.h"
#include "buffers.h"

class BypassProcessor : public BaseProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  BypassProcessor();

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Copies the first input-channel-count pointers.
  void SetInputBuffer(float const* const* input) override;

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override { return 0; }
  // 1 when Init has not succeeded or a buffer pointer is missing.
  unsigned int DoProcess() override;

 private:
  std::vector<float const*> inputTable;   // the caller's input channels
  std::vector<float const*> sourceTable;  // per output channel, the buffer it is taken from
  BufferArray<float> scratch;             // input channels x frame size, limited in place
};

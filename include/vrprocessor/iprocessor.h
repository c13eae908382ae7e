// The processor interface as hosts, engine streams and processor chains see it.
//
// Calling order: VRProcessorInit, ProcessorFactory::CreateProcessor, Init, then per block the
// buffer setters (when the pointers change) and Process, then Uninit and delete. A processor keeps
// the pointer tables it is given and reads them at every Process; the caller keeps them alive and
// sized for the configured channel count and frame size. One thread at a time.
#pragma once

#include "vekaudiocodec/export.h"
#include "vrprocessor/processor_config.h"

struct SplitComplexArray;

namespace vrprocessor {

class VEK_API IProcessor {
 public:
  virtual ~IProcessor() = default;
  // Validates and sets up. 0 success, 1 failure while setting up, 9 to 17 and 1 to 8 a
  // configuration refused by the processor's rules, any other value its own configuration check.
  virtual unsigned int Init(ProcessorConfig const& config) = 0;
  // Releases everything Init built.
  virtual void Uninit() = 0;
  // The configuration of the last Init that passed validation.
  virtual ProcessorConfig const& GetConfig() const = 0;
  // Planar channel pointers (inputChannels entries), or the interleaved buffer in entry 0.
  virtual void SetInputBuffer(float const* const* input) = 0;
  virtual void SetInputBuffer(SplitComplexArray& input) = 0;
  // Planar channel pointers (outputChannels entries), or the interleaved buffer in entry 0.
  virtual void SetOutputBuffer(float* const* output) = 0;
  virtual void SetOutputBuffer(SplitComplexArray& output) = 0;
  // One block of frameSize samples; 0 success.
  virtual unsigned int Process() = 0;
  // Algorithmic delay in samples.
  virtual int GetLatency() const = 0;
};

}  // namespace vrprocessor

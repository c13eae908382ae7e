// EngineStream: one processor and its output delay line, run block by block by an engine.
//
// The processor writes each block into the delay line; Process then hands the oldest block to
// the stream's output, which is its internal buffer (read by an engine's mixer) or, after
// SetDirectOutputBuffer, the caller's buffers. For planar output the line holds one channel
// per output channel. For interleaved output the processor writes frame size x channels samples
// into one buffer, so the line is a single interleaved channel and the delay moves whole sample
// frames; the internal buffer is then one buffer of frame size x channels samples.
#pragma once

#include <memory>

#include "audiofifo.h"
#include "buffers.h"
#include "vrprocessor/processor_engine.h"

namespace vrprocessor {

class EngineStream : public IEngineStream {
 public:
  EngineStream();
  ~EngineStream() override;
  EngineStream(EngineStream const&) = delete;
  EngineStream& operator=(EngineStream const&) = delete;

  unsigned int Init(ProcessorType type, ProcessorConfig const& config) override;
  void SetInputBuffer(float const* const* input) override;
  ProcessorConfig const& GetConfig() const override;
  void SetEnable(bool enable) override { enabled = enable; }
  bool IsEnabled() const override { return enabled; }
  int GetLatency() const override;
  void SetAdditionalDelay(int delay) override;
  void SetDirectOutputBuffer(float* const* output) override;

  // The internal output: output channels x frame size for planar output, one buffer of
  // frame size x output channels samples otherwise.
  BufferArray<float> const& GetOutputBuffer() const { return outputBuffer; }
  // One block. The processor's status; 0 without doing anything while the stream is disabled or
  // its last Init failed.
  unsigned int Process();
  // The additional delay in samples (0 after Init).
  int GetAdditionalDelay() const { return additionalDelay; }
  // The owned processor, or null.
  IProcessor* GetProcessor() const { return processor.get(); }

 private:
  // A new delay line with `delay` extra samples, connected to the processor and the internal
  // buffer. False (nothing changed) when it cannot be built.
  bool Rebuild(int delay);

  ProcessorConfig config;
  std::unique_ptr<IProcessor> processor;
  BufferArray<float> outputBuffer;
  AudioFifo fifo;
  int additionalDelay = 0;
  bool enabled = false;
  bool ready = false;  // the last Init succeeded
};

}  // namespace vrprocessor

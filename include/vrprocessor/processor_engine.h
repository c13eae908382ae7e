// The processing engine: the host-facing way to run one or two processors per block. Part of the
// encoder library, as the processor registry is (vrprocessor/processor_factory.h).
//
// An engine stream wraps one processor, created by type through the processor registry, and an
// output delay line. An engine runs its streams block by block. A single stream whose output
// layout and channel count match the engine's writes straight into the host's buffers; otherwise
// the engine puts a mixer behind the streams, delays each stream so that all of them reach the
// mixer with the same total latency, and the mixer writes the host's buffers.
//
//   std::unique_ptr<IEngineStream> stream = MakeEngineStream();
//   stream->Init(ProcessorType::..., processorConfig);      // 0 on success
//   stream->SetInputBuffer(inputChannels);                  // kept, read at every Process
//   std::unique_ptr<IProcessorEngine> engine = MakeProcessorEngine();
//   std::vector<IEngineStream*> streams{stream.get()};
//   engine->Init(engineConfig, streams);                    // 0 on success
//   engine->SetOutputBuffer(outputChannels);                // after Init, kept
//   per block: fill the inputs, engine->Process();
//
// Ownership: the Make functions hand out owning pointers. A stream owns its processor and its
// buffers; an engine owns only its mixer and borrows its streams, which the caller keeps alive,
// unchanged (no new stream Init), while the engine runs them. Statuses are unsigned: 0 success,
// 1 failure while setting up, other values as a processor's Init reports them
// (vrprocessor/iprocessor.h). All allocation happens in Init and SetAdditionalDelay; Process
// allocates nothing. One thread at a time; nothing here throws.
#pragma once

#include <memory>
#include <vector>

#include "vekaudiocodec/export.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vrprocessor/processor_config.h"
#include "vrprocessor/processor_factory.h"

namespace vrprocessor {

// The engine's output. A new record holds 0 channels, planar output, frame size 0, rate 0 and the
// empty layout.
struct VEK_API ProcessorEngineConfig {
  int channels = 0;                        // output channels
  DataType outputType = DataType::Planar;  // Interleaved or Planar
  int frameSize = 0;                       // samples per channel per block
  int sampleRate = 0;                      // Hz
  LoudspeakerConfig lsConfig;              // output layout, possibly empty
};

class VEK_API IEngineStream {
 public:
  virtual ~IEngineStream() = default;
  // Creates the processor of `type` (replacing any earlier one) and initialises it. 0 success
  // (the stream is then enabled, without extra delay, writing its internal buffer); 1 when the
  // type is not registered or set-up fails; otherwise the processor's Init status. The stream is
  // left disabled on failure. The configuration is stored in every case.
  virtual unsigned int Init(ProcessorType type, ProcessorConfig const& config) = 0;
  // Hands the input pointer table to the processor; nothing without one.
  virtual void SetInputBuffer(float const* const* input) = 0;
  // The processor's configuration; the stored one while there is no processor.
  virtual ProcessorConfig const& GetConfig() const = 0;
  // A disabled stream does nothing in Process; its internal buffer keeps its last block.
  virtual void SetEnable(bool enable) = 0;
  virtual bool IsEnabled() const = 0;
  // The processor's latency plus the additional delay, in samples.
  virtual int GetLatency() const = 0;
  // Delays the output by `delay` more samples (a negative delay counts as 0). The delay line
  // restarts from zeros and the output goes back to the internal buffer: a direct output buffer
  // given before is dropped. Nothing happens before a successful Init.
  virtual void SetAdditionalDelay(int delay) = 0;
  // From now on the stream writes into the caller's buffers: one per channel for planar output,
  // one of frame size x channels samples for interleaved output. Null is ignored.
  virtual void SetDirectOutputBuffer(float* const* output) = 0;
};

class VEK_API IProcessorEngine {
 public:
  virtual ~IProcessorEngine() = default;
  // Takes 1 or 2 streams (else 1, and the earlier list stays). A single stream whose output
  // DataType and channel count equal the engine's goes direct: no mixer. Otherwise a mixer is
  // made (1 when it cannot be) and initialised (its status is returned); every stream must then
  // give planar output (else 16), and the streams get the additional delays that align their
  // latencies. The configuration is stored in every case.
  virtual unsigned int Init(ProcessorEngineConfig const& config, std::vector<IEngineStream*>& streams) = 0;
  virtual ProcessorEngineConfig const& GetConfig() const = 0;
  // To the mixer, or to the single stream as its direct output buffer. Call after Init.
  virtual void SetOutputBuffer(float* const* output) = 0;
  // One block: every stream in order, then the mixer. Returns the first nonzero status of the
  // streams, in list order, then the mixer's, else 0; all of them run in any case.
  virtual unsigned int Process() = 0;
};

// New objects, owned by the caller; null when memory runs out.
VEK_API std::unique_ptr<IProcessorEngine> MakeProcessorEngine();
VEK_API std::unique_ptr<IEngineStream> MakeEngineStream();

}  // namespace vrprocessor

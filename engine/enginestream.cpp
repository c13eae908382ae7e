/*
 * Owns a processor and the delay line behind it, and moves audio one block at a time. Init builds
 * the processor, the internal buffer and the line in that order, because Rebuild needs the first
 * two, and Process does nothing until all three exist. Changing the delay builds a new line and
 * connects it again at both ends.
 */
#include "enginestream.h"
#include "allocation_note.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>

namespace vrprocessor {

namespace {

bool IsPlanar(ProcessorConfig const& c) { return c.outputType == DataType::Planar; }

}  // namespace

EngineStream::EngineStream() = default;
EngineStream::~EngineStream() = default;

unsigned int EngineStream::Init(ProcessorType type, ProcessorConfig const& c) {
  unsigned int status = 1;
  try {
    config = c;
    enabled = false;
    ready = false;
    processor.reset();
    ProcessorFactory factory;
    processor.reset(factory.CreateProcessor(type));
    if (processor) status = processor->Init(c);
    if (status == 0) {
      // Counts as failed again until Rebuild succeeds, so a processor that starts but gets no
      // delay line is reported as an error.
      status = 1;
      long long const channels = c.outputChannels;
      long long const frames = c.frameSize;
      if (channels >= 0 && frames >= 0 && channels * frames <= INT_MAX) {
        outputBuffer =
            IsPlanar(c) ? BufferArray<float>(channels, frames) : BufferArray<float>(1, channels * frames);
        if (Rebuild(0)) {
          ready = true;
          enabled = true;
          status = 0;
        }
      }
    }
  } catch (...) {
    vrprocessor::NoteCurrentException();
    status = 1;
  }
  return status;
}

bool EngineStream::Rebuild(int delay) {
  delay = std::max(delay, 0);
  long long const channels = config.outputChannels;
  long long const frames = config.frameSize;
  bool const planar = IsPlanar(config);
  long long const unit = planar ? 1 : channels;  // floats per sample frame in one line
  // With 2 channels, 256 frames and a delay of 64, a planar line holds 320 floats per channel and
  // the interleaved one (256 + 64) * 2 = 640.
  long long const lineLength = (frames + delay) * unit;
  if (lineLength > INT_MAX) return false;
  try {
    AudioFifo line = planar ? AudioFifo(config.outputChannels, static_cast<int>(lineLength), config.frameSize,
                                        BufferType::Array)
                            : AudioFifo(channels > 0 ? 1 : 0, static_cast<int>(lineLength),
                                        static_cast<int>(frames * unit), BufferType::Array);
    // Assigned only once the new line is fully built, so a failed allocation leaves the old one in
    // use.
    fifo = std::move(line);
  } catch (std::bad_alloc const&) {
    vrprocessor::NoteAllocationFailure();
    return false;
  }
  additionalDelay = delay;
  processor->SetOutputBuffer(fifo.writePointers.data());
  int const n = std::min(fifo.outputCount, static_cast<int>(outputBuffer.pointers.size()));
  // The new line starts out on the internal buffer, so a direct output has to be set again after a
  // delay change.
  std::copy_n(outputBuffer.pointers.begin(), n, fifo.outputPointers.begin());
  return true;
}

void EngineStream::SetInputBuffer(float const* const* input) {
  if (processor) processor->SetInputBuffer(input);
}

ProcessorConfig const& EngineStream::GetConfig() const { return processor ? processor->GetConfig() : config; }

int EngineStream::GetLatency() const { return (processor ? processor->GetLatency() : 0) + additionalDelay; }

void EngineStream::SetAdditionalDelay(int delay) {
  if (processor && ready) Rebuild(delay);
}

void EngineStream::SetDirectOutputBuffer(float* const* output) {
  if (!output) return;
  // Only the pointers are copied, one per line channel, so the caller's buffers must stay valid
  // while Process runs.
  std::copy_n(output, fifo.outputPointers.size(), fifo.outputPointers.begin());
}

unsigned int EngineStream::Process() {
  if (!enabled || !ready) return 0;
  unsigned int const status = processor->Process();
  fifo.Shift();
  return status;
}

std::unique_ptr<IEngineStream> MakeEngineStream() {
  try {
    return std::make_unique<EngineStream>();
  } catch (...) {
    vrprocessor::NoteCurrentException();
    return nullptr;
  }
}

}  // namespace vrprocessor

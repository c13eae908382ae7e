/*
 * Builds the delay line and runs its per-block step: the owner writes one block at writePointers,
 * then Shift sends out the front of each line and closes the gap.
 */
#include "audiofifo.h"

#include <algorithm>
#include <cstddef>

AudioFifo::AudioFifo() : AudioFifo(0, 0, 0, BufferType::Array) {}

AudioFifo::AudioFifo(int channelCount, int lineLength, int frames, BufferType output)
    : channels(std::max(channelCount, 0)),
      outputCount(output == BufferType::Interleaved ? std::min(channels, 1) : channels),
      length(std::max(lineLength, std::max(frames, 0))),
      frameSize(std::max(frames, 0)),
      delayLine(static_cast<std::size_t>(channels), static_cast<std::size_t>(length)),
      writePointers(static_cast<std::size_t>(channels), nullptr),
      outputPointers(static_cast<std::size_t>(outputCount), nullptr),
      converter(BufferType::Array, output, channels) {
  for (int i = 0; i < channels; ++i) {
    if (delayLine.pointers[i]) writePointers[i] = delayLine.pointers[i] + (length - frameSize);
  }
}

void AudioFifo::Shift() {
  if (channels == 0 || frameSize == 0) return;
  bool const connected =
      std::none_of(outputPointers.begin(), outputPointers.end(), [](float const* p) { return p == nullptr; });
  if (connected) converter.Process(delayLine.pointers.data(), outputPointers.data(), frameSize);
  // Without extra delay nothing has to move: the line is just the block already sent out.
  if (length == frameSize) return;
  // With length 5 and frame size 2, samples 2..4 move to 0..2; std::copy allows this overlap
  // because the destination starts before the source.
  for (float* line : delayLine.pointers) std::copy(line + frameSize, line + length, line);
}

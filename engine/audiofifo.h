// AudioFifo: a per-channel delay line of planar float samples, holding one block plus an extra
// delay.
//
// A producer writes one block of frameSize samples per channel through writePointers, into the
// last block of each channel's line. Shift then converts the oldest block (the first frameSize
// samples of every channel) into outputPointers and moves the rest of each line down by
// frameSize. With an extra delay d = length - frameSize the output is the producer's block of d
// samples earlier; with d = 0 it is the block just written. The owner fills outputPointers.
//
// Construction allocates (the line starts at zeros); Shift allocates nothing.
#pragma once

#include <vector>

#include "buffers.h"

struct AudioFifo {
  int channels = 0;
  int outputCount = 0;  // channels for array output, 1 for interleaved output
  int length = 0;       // samples per channel held: frameSize + extra delay
  int frameSize = 0;
  BufferArray<float> delayLine;        // channels x length
  std::vector<float*> writePointers;   // [channels] sample length - frameSize of each channel
  std::vector<float*> outputPointers;  // [outputCount] null until the owner sets them
  BufferConverter converter;           // array to the output BufferType, `channels` channels

  // 0 channels, 0 length, array output.
  AudioFifo();
  // Negative counts count as 0 and a length below the frame size as the frame size. Throws
  // std::bad_alloc.
  AudioFifo(int channels, int length, int frameSize, BufferType output);

  int ExtraDelay() const { return length - frameSize; }
  // One block: oldest block to outputPointers (skipped while one of them is null), then the line
  // moves down by frameSize.
  void Shift();
};

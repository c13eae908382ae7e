// The frame loop shared by the capture and render subcommands: reads a WAV file frame by frame
// into planar buffers, runs one frame of processing (one processor, or a stage chain the caller
// drives) into planar output buffers and writes them to a 32-bit float WAV with one channel per
// output.
//
// The output is aligned with the input and as long as it: the processing's latency (the samples
// by which its output lags its input) is taken off the start, and frames of silence follow the
// input until the processing has pushed out the output of its last input sample. So a click at
// input sample N is at output sample N, and OUT.wav has as many samples as IN.wav.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace vrprocessor {
class IProcessor;
}

namespace vekdemo {

struct SndCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, SndCloser>;

// Called after each frame that holds input with the number of such frames and the input samples
// (per channel) processed so far; the silent frames that flush the processing after the input
// are not reported.
using FrameCallback = std::function<void(long frames, long samples)>;

// One frame of processing between the loop's planar buffers.
struct FrameStages {
  // Called once before the first frame with the loop's planar tables: `in` holds the input
  // channels, `out` the output channels, each frameSize samples.
  std::function<void(float const* const* in, float* const* out)> connect;
  // Processes the frame now in the input buffers into the output buffers; 0 on success, else the
  // status that stops the loop.
  std::function<unsigned int()> process;
  // Samples by which the output of `process` lags its input (the processing's latency).
  int latency = 0;
};

// The stages of one initialised processor (or chain): its buffers connected to the loop's, one
// Process call per frame, its latency.
FrameStages ProcessorStages(vrprocessor::IProcessor& processor);

// Runs `stages` over every frame of `in` (`channels` channels; the last frame padded with zeros)
// and over the silent frames that follow until the output is complete (see above). OUT.wav gets
// `outputChannels` channels at sampleRate, with `channelMask` (wav_output.h; 0: a plain WAVE
// file); it is written as a partial file and renamed to outPath when complete. Returns 0, or 1 after
// printing "COMMAND: reason" to stderr and removing the partial file. `frames` gets the number of
// frames that held input.
int RunWavFrames(char const* command, SNDFILE* in, int channels, int frameSize, int sampleRate,
                 int outputChannels, FrameStages const& stages, char const* outPath, FrameCallback const& onFrame,
                 long& frames, uint32_t channelMask = 0);

// RunWavFrames with one processor (already initialised for `channels` planar inputs, 2 planar
// outputs and `frameSize` samples) and a stereo OUT.wav.
int ProcessWavFrames(char const* command, SNDFILE* in, int channels, int frameSize, int sampleRate,
                     vrprocessor::IProcessor& processor, char const* outPath, FrameCallback const& onFrame,
                     long& frames);

}  // namespace vekdemo

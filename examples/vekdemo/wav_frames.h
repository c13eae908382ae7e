// The frame loop shared by the capture-analysis subcommands: reads a WAV file frame by frame into
// planar buffers, runs a processor with two planar output channels and writes them to a 32-bit
// float stereo WAV.
#pragma once

#include <sndfile.h>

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

// Called after each processed frame with the number of frames and samples processed so far.
using FrameCallback = std::function<void(long frames, long samples)>;

// Runs `processor` (already initialised for `channels` planar inputs, 2 planar outputs and
// `frameSize` samples) over every frame of `in`; the last frame is padded with zeros and written
// with its own length. The file is written as OUT.part and renamed to outPath when complete.
// Returns 0, or 1 after printing "COMMAND: reason" to stderr and removing the partial file.
// `frames` gets the number of frames processed.
int ProcessWavFrames(char const* command, SNDFILE* in, int channels, int frameSize, int sampleRate,
                     vrprocessor::IProcessor& processor, char const* outPath, FrameCallback const& onFrame,
                     long& frames);

}  // namespace vekdemo

#include "wav_frames.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "wav_input.h"
#include "wav_output.h"
#include "vrprocessor/iprocessor.h"

namespace vekdemo {

int RunWavFrames(char const* command, SNDFILE* in, int channels, int frameSize, int sampleRate,
                 int outputChannels, FrameStages const& stages, char const* outPath, FrameCallback const& onFrame,
                 long& frames, uint32_t channelMask) {
  frames = 0;
  SF_INFO inInfo{};
  if (sf_command(in, SFC_GET_CURRENT_SF_INFO, &inInfo, sizeof inInfo) == 0 && inInfo.frames == 0)
    return NoAudio(command, "the input");
  // The WAV grows under a temporary name and takes its own only when complete.
  OutputFile output;
  std::string error;
  if (!output.Open(outPath, error)) return Failure(command, error);
  SndFile out(
      OpenWavOutput(output.WritePath(), outPath, sampleRate, outputChannels, SF_FORMAT_FLOAT, channelMask, error));
  if (!out) return Failure(command, error);
  auto fail = [&](std::string const& problem) {
    out.reset();
    return Failure(command, problem);
  };

  size_t const outs = static_cast<size_t>(outputChannels);
  size_t const ins = static_cast<size_t>(channels);
  // Files are read and written kChunkFrames frames at a time (libsndfile does not buffer), and
  // processed frame by frame.
  constexpr int kChunkFrames = 16;
  size_t const chunkSamples = static_cast<size_t>(kChunkFrames) * static_cast<size_t>(frameSize);
  std::vector<float> interleaved(chunkSamples * ins);
  std::vector<std::vector<float>> planarIn(channels, std::vector<float>(frameSize));
  std::vector<std::vector<float>> planarOut(outs, std::vector<float>(frameSize));
  std::vector<float const*> inPointers;
  std::vector<float*> outPointers;
  for (auto& ch : planarIn) inPointers.push_back(ch.data());
  for (auto& ch : planarOut) outPointers.push_back(ch.data());
  if (stages.connect) stages.connect(inPointers.data(), outPointers.data());

  long samples = 0;
  std::vector<float> written(outs * chunkSamples);
  for (;;) {
    sf_count_t const chunk = ReadFloatFrames(in, interleaved.data(), static_cast<sf_count_t>(chunkSamples));
    if (chunk <= 0) break;
    // Each frame of the chunk; the last one of a short read is padded with zeros.
    for (sf_count_t start = 0; start < chunk; start += frameSize) {
      sf_count_t const got = std::min<sf_count_t>(frameSize, chunk - start);
      float const* const from = interleaved.data() + static_cast<size_t>(start) * ins;
      for (size_t ch = 0; ch < ins; ++ch) {
        float* const to = planarIn[ch].data();
        for (sf_count_t n = 0; n < got; ++n) to[n] = from[static_cast<size_t>(n) * ins + ch];
        std::fill(to + got, to + frameSize, 0.0f);
      }
      if (unsigned int status = stages.process()) {
        return fail("processing failed at frame " + std::to_string(frames) + " with status " +
                    std::to_string(status));
      }
      float* const into = written.data() + static_cast<size_t>(start) * outs;
      for (size_t ch = 0; ch < outs; ++ch) {
        float const* const y = planarOut[ch].data();
        for (sf_count_t n = 0; n < got; ++n) into[static_cast<size_t>(n) * outs + ch] = y[n];
      }
      ++frames;
      samples += got;
      NoteProgress(samples, sampleRate);
      if (onFrame) onFrame(frames, samples);
    }
    if (sf_writef_float(out.get(), written.data(), chunk) != chunk) {
      return fail(std::string("write to ") + outPath + " failed");
    }
  }
  if (sf_close(out.release()) != 0 || !output.Commit(error))
    return Failure(command, std::string("write to ") + outPath + " failed");
  return kExitSuccess;
}

int ProcessWavFrames(char const* command, SNDFILE* in, int channels, int frameSize, int sampleRate,
                     vrprocessor::IProcessor& processor, char const* outPath, FrameCallback const& onFrame,
                     long& frames) {
  FrameStages stages;
  stages.connect = [&processor](float const* const* input, float* const* output) {
    processor.SetInputBuffer(input);
    processor.SetOutputBuffer(output);
  };
  stages.process = [&processor] { return processor.Process(); };
  return RunWavFrames(command, in, channels, frameSize, sampleRate, 2, stages, outPath, onFrame, frames);
}

}  // namespace vekdemo

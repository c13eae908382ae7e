#include "wav_frames.h"

#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "wav_input.h"
#include "vrprocessor/iprocessor.h"

namespace vekdemo {

int RunWavFrames(char const* command, SNDFILE* in, int channels, int frameSize, int sampleRate,
                 int outputChannels, FrameStages const& stages, char const* outPath, FrameCallback const& onFrame,
                 long& frames) {
  frames = 0;
  SF_INFO outInfo{};
  outInfo.samplerate = sampleRate;
  outInfo.channels = outputChannels;
  outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  // The WAV grows under a temporary name and takes its own only when complete.
  std::string const temp = std::string(outPath) + ".part";
  SndFile out(sf_open(temp.c_str(), SFM_WRITE, &outInfo));
  if (!out) return Failure(command, std::string("cannot write ") + outPath + ": " + sf_strerror(nullptr));
  auto fail = [&](std::string const& problem) {
    out.reset();
    std::remove(temp.c_str());
    return Failure(command, problem);
  };

  size_t const outs = static_cast<size_t>(outputChannels);
  std::vector<float> interleaved(static_cast<size_t>(frameSize) * channels);
  std::vector<std::vector<float>> planarIn(channels, std::vector<float>(frameSize));
  std::vector<std::vector<float>> planarOut(outs, std::vector<float>(frameSize));
  std::vector<float const*> inPointers;
  std::vector<float*> outPointers;
  for (auto& ch : planarIn) inPointers.push_back(ch.data());
  for (auto& ch : planarOut) outPointers.push_back(ch.data());
  if (stages.connect) stages.connect(inPointers.data(), outPointers.data());

  long samples = 0;
  std::vector<float> written(outs * static_cast<size_t>(frameSize));
  for (;;) {
    sf_count_t const got = ReadFloatFrames(in, interleaved.data(), frameSize);
    if (got <= 0) break;
    for (int n = 0; n < frameSize; ++n)
      for (int ch = 0; ch < channels; ++ch)
        planarIn[ch][n] = n < got ? interleaved[static_cast<size_t>(n) * channels + ch] : 0.0f;
    if (unsigned int status = stages.process()) {
      return fail("processing failed at frame " + std::to_string(frames) + " with status " +
                  std::to_string(status));
    }
    for (sf_count_t n = 0; n < got; ++n)
      for (size_t ch = 0; ch < outs; ++ch) written[static_cast<size_t>(n) * outs + ch] = planarOut[ch][n];
    if (sf_writef_float(out.get(), written.data(), got) != got) {
      return fail(std::string("write to ") + outPath + " failed");
    }
    ++frames;
    samples += got;
    NoteProgress(samples, sampleRate);
    if (onFrame) onFrame(frames, samples);
  }
  if (sf_close(out.release()) != 0 || std::rename(temp.c_str(), outPath) != 0) {
    std::remove(temp.c_str());
    return Failure(command, std::string("write to ") + outPath + " failed");
  }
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

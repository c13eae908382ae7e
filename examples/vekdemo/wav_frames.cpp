#include "wav_frames.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "wav_input.h"
#include "wav_output.h"
#include "vrprocessor/iprocessor.h"

namespace vekdemo {

FrameStages ProcessorStages(vrprocessor::IProcessor& processor) {
  FrameStages stages;
  stages.connect = [&processor](float const* const* input, float* const* output) {
    processor.SetInputBuffer(input);
    processor.SetOutputBuffer(output);
  };
  stages.process = [&processor]() -> unsigned int { return processor.Process(); };
  stages.latency = processor.GetLatency();
  return stages;
}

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
  SndFile out(OpenWavOutput(output, sampleRate, outputChannels, SF_FORMAT_FLOAT, channelMask, error));
  if (!out) return Failure(command, error);
  auto fail = [&](std::string const& problem) {
    out.reset();
    return Failure(command, problem);
  };

  size_t const outs = static_cast<size_t>(outputChannels);
  size_t const ins = static_cast<size_t>(channels);
  size_t const frame = static_cast<size_t>(frameSize);
  // Files are read and written kChunkFrames frames at a time (libsndfile does not buffer), and
  // processed frame by frame.
  constexpr int kChunkFrames = 16;
  sf_count_t const chunkSamples = sf_count_t(kChunkFrames) * frameSize;
  std::vector<float> interleaved(static_cast<size_t>(chunkSamples) * ins);
  // A frame's output may fill the last chunk's room only in part: room for one frame more.
  std::vector<float> written(static_cast<size_t>(chunkSamples + frameSize) * outs);
  std::vector<std::vector<float>> planarIn(ins, std::vector<float>(frame));
  std::vector<std::vector<float>> planarOut(outs, std::vector<float>(frame));
  std::vector<float const*> inPointers;
  std::vector<float*> outPointers;
  for (auto& ch : planarIn) inPointers.push_back(ch.data());
  for (auto& ch : planarOut) outPointers.push_back(ch.data());
  if (stages.connect) stages.connect(inPointers.data(), outPointers.data());

  // Samples per channel: read from IN, made by the processing (output sample p shows input sample
  // p - latency), and held in `written` until the next write.
  long long const latency = std::max(0, stages.latency);
  long long consumed = 0, produced = 0;
  sf_count_t held = 0, chunk = 0, chunkAt = 0;
  bool ended = false;
  long processed = 0;
  while (!ended || produced < latency + consumed) {
    if (chunkAt == chunk && !ended) {
      chunk = ReadFloatFrames(in, interleaved.data(), chunkSamples);
      chunkAt = 0;
      consumed += chunk;
      ended = chunk < chunkSamples;
      if (chunk == 0) continue;
    }
    // The next frame of input, padded with zeros; after the input, silence.
    sf_count_t const got = std::min<sf_count_t>(frameSize, chunk - chunkAt);
    float const* const from = interleaved.data() + static_cast<size_t>(chunkAt) * ins;
    for (size_t ch = 0; ch < ins; ++ch) {
      float* const to = planarIn[ch].data();
      for (sf_count_t n = 0; n < got; ++n) to[n] = from[static_cast<size_t>(n) * ins + ch];
      std::fill(to + got, to + frameSize, 0.0f);
    }
    chunkAt += got;
    if (unsigned int status = stages.process()) {
      return fail("processing failed at frame " + std::to_string(processed) + " with status " +
                  std::to_string(status));
    }
    ++processed;
    // The part of the frame's output that shows input samples.
    long long const first = std::max(produced, latency), end = std::min(produced + frameSize, latency + consumed);
    for (long long p = first; p < end; ++p, ++held) {
      float* const into = written.data() + static_cast<size_t>(held) * outs;
      for (size_t ch = 0; ch < outs; ++ch) into[ch] = planarOut[ch][static_cast<size_t>(p - produced)];
    }
    produced += frameSize;
    if (held >= chunkSamples) {
      if (sf_writef_float(out.get(), written.data(), held) != held)
        return fail(SndWriteFailure(outPath, out.get(), errno));
      held = 0;
    }
    if (got > 0) {
      ++frames;
      NoteProgress(long(consumed - (chunk - chunkAt)), sampleRate);
      if (onFrame) onFrame(frames, long(consumed - (chunk - chunkAt)));
    }
  }
  if (held > 0 && sf_writef_float(out.get(), written.data(), held) != held)
    return fail(SndWriteFailure(outPath, out.get(), errno));
  errno = 0;
  if (sf_close(out.release()) != 0) return Failure(command, SndWriteFailure(outPath, nullptr, errno));
  if (!output.Commit(error)) return Failure(command, error);
  return kExitSuccess;
}

int ProcessWavFrames(char const* command, SNDFILE* in, int channels, int frameSize, int sampleRate,
                     vrprocessor::IProcessor& processor, char const* outPath, FrameCallback const& onFrame,
                     long& frames) {
  return RunWavFrames(command, in, channels, frameSize, sampleRate, 2, ProcessorStages(processor), outPath, onFrame,
                      frames);
}

}  // namespace vekdemo

// Shared driver of the stereo and noise-substitution stream tests: codes PCM with chosen tools,
// records what the tools did in every frame, decodes with ffmpeg and faad and replays the rate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "aac_records.h"
#include "aacenc/aac_encoder_config.h"
#include "encoder_harness.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"

namespace stereotest {

struct NoiseBand {
  int call, channel, band;
  int energy;  // the value a decoder reads
};

struct ToolStats {
  int frames = 0;
  int codebooks[16] = {};
  int msFrames = 0, msBands = 0;
  int lrBandsBelowMs = 0;   // bands below the M/S limit left L/R in frames with signal
  int sideNonZero = 0;      // non-zero quantised side lines
  int positionNonZero = 0;  // intensity positions other than 0
  int msNoiseOverlap = 0;   // noise bands coded M/S (never allowed)
  int msIsOverlap = 0;      // intensity bands coded M/S (never allowed)
  int lfeNoise = 0;         // noise bands on an LFE (never allowed)
  int maxQ = 0, minSf = 255, maxSf = 0, maxDiff = 0;
  int minPosition = 0, maxPosition = 0, minNoise = 1000, maxNoise = -1000;
  std::vector<NoiseBand> noise;
  std::vector<uint8_t> sequence, shape;  // first channel's window sequence and shape per call
};

struct ToolRun : enctest::Decodes {
  AACEncoderConfig cfg{};
  enctest::Encoded encoded;
  ToolStats stats;
  double snrFfmpeg = 0;  // mean over channels
  enctest::RateReplay rate;
};

// A 1024-line long block of the layout with maxSfb coded bands (for tests on built channels).
void describeLongBlock(AACChannelData* channel, const AACSfbLayout* layout, int maxSfb);

// Loads the settings' record, replaces its tools by `tools`, applies tweak, codes, and decodes.
ToolRun runTools(const enctest::Settings& s, uint32_t tools, const aactest::Pcm& pcm, const std::string& what,
                 const std::function<void(AACEncoderConfig*)>& tweak = {});
// The three decoders accepted the stream (ffmpeg and faad with every sample), the values stayed in their coded ranges,
// and (checkRate, ADTS only) the bitrate, the reservoir replay and the block size limits hold.
void expectStreamOk(const ToolRun& run, const std::string& what, bool checkRate = true);

// Codes make(rate, channels) in ADTS and in MP4, each with `tool` off and then on (every check of
// expectStreamOk applies), and hands each run to check with on = false / true.
void runOnAndOff(const enctest::Settings& s, uint32_t tool, const std::string& name,
                 const std::function<aactest::Pcm(int rate, int channels)>& make,
                 const std::function<void(const ToolRun& run, bool on, const std::string& what)>& check);

}  // namespace stereotest

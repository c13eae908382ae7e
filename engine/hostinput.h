// The input stage of a processor that reads the host's planar PCM.
//
// Host samples are untrusted: one NaN or infinity that reaches a recursive filter, an AGC level
// follower, a smoothed analysis value or a reverb tail stays there for the rest of the stream.
// The stage keeps its own copy of every host channel and refreshes it once per frame, before the
// processor runs: a sample up to +-kHostPcmBound passes unchanged, and one beyond it (finite or
// not) is damage and becomes 0, so a damaged sample costs at most the frame that holds it while
// float audio keeps its headroom above full scale. A finite value beyond the bound is no louder
// audio: clamped to the bound it would be a click 60 dB above full scale that the limiters answer
// for a fifth of a second.
//
// Use (BaseProcessor owns one and drives it):
//   Prepare(channels, frameSize)    at Init; allocates
//   table = Bind(hostTable)         when the host sets its input; the processor keeps `table`
//   Refresh()                       once per frame, before the processor reads `table`
// Refresh allocates nothing. The replaced samples are counted; a debug line reports them at the
// first damaged frame and then at most once per kReportInterval frames, with the counts since the
// previous report (a frame is one Refresh).
#pragma once

#include <cstdint>
#include <vector>

// The largest magnitude a host sample keeps: 2^10, 60 dB above full scale. Float files and decoded
// float audio carry headroom of a few dB, rarely more than 24 dB, and all of it passes untouched.
// The bound still keeps every state finite by a wide margin: a squared sample is at most 2^20, a
// frame's energy over 2048 bins and a few dozen channels stays below 2^40, and the recursive
// states (filter memories, AGC level followers, reverb and decorrelator tails) hold decaying sums
// of such values, all far below the float range (2^128). Values beyond it (up to +-3.4e38, whose
// squares overflow) are damage, replaced by 0 as NaN and infinities are.
constexpr float kHostPcmBound = 1024.0f;

// Counts of the samples one cleaning pass replaced.
struct PcmRepairCount {
  int64_t nonFinite = 0;   // NaN or infinite, replaced by 0
  int64_t outOfRange = 0;  // finite beyond +-kHostPcmBound, replaced by 0
};

// Copies `count` samples of `in` to `out` (which may be `in`): samples within
// [-kHostPcmBound, kHostPcmBound] unchanged, every other one (NaN included) as 0. Adds what it
// replaced to `repaired`.
void CleanHostPcm(float const* in, float* out, int count, PcmRepairCount& repaired);

class HostPcmInput {
 public:
  // Frames between two debug reports of replaced samples.
  static constexpr int64_t kReportInterval = 100;

  // Sizes the stage for `channels` channels of `frameSize` samples (nothing for counts <= 0) and
  // restarts the counts. A stage of the same size keeps its storage and its bound host table; a
  // new size forgets the table. Allocates: call at Init.
  void Prepare(int channels, int frameSize);
  // Records the host's channel pointers (entries 0 .. channels - 1 of `host`) and returns the
  // table to read instead: this stage's channel where the host gives one, null where it gives
  // none; null for a null table. Before Prepare (no channels) `host` is returned unchanged.
  float const* const* Bind(float const* const* host);
  // Copies every bound host channel into the stage's channel, cleaned. Per frame.
  void Refresh();

 private:
  void Report();

  int channels = 0;
  int frameSize = 0;
  std::vector<float> samples;              // channels x frameSize
  std::vector<float const*> hostChannels;  // the bound host pointers; null: none
  std::vector<float const*> table;         // what the processor reads
  PcmRepairCount unreported;               // replaced since the last report
  int64_t frame = 0;
  int64_t lastReport = -kReportInterval;
};

// The input stage of a processor that reads the host's planar PCM.
//
// Host samples are untrusted: one NaN or infinity that reaches a recursive filter, an AGC level
// follower, a smoothed analysis value or a reverb tail stays there for the rest of the stream.
// The stage keeps its own copy of every host channel and refreshes it once per frame, before the
// processor runs: a non-finite sample becomes 0 and a finite one is clamped to the float format's
// full scale [-1, 1], so a damaged sample costs at most the frame that holds it.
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

// Counts of the samples one cleaning pass replaced.
struct PcmRepairCount {
  int64_t nonFinite = 0;   // NaN or infinite, replaced by 0
  int64_t outOfRange = 0;  // finite beyond [-1, 1], clamped
};

// Copies `count` samples of `in` to `out` (which may be `in`): non-finite samples become 0,
// finite ones are clamped to [-1, 1]. Adds what it replaced to `repaired`.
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

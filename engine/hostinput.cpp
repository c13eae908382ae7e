/*
 * Gives processing a repaired copy of the host's samples, with non-finite and out-of-bound values
 * replaced by zero. Prepare sizes the storage, Bind records the host pointers and returns a table
 * into that storage, and Refresh does the copying, so the table holds a block's samples only after
 * Refresh has run. Replacements are counted across frames and logged at a limited rate.
 */
#include "hostinput.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "logger_registry.h"

namespace {
constexpr char kLogTag[] = "Processor input";
}  // namespace

void CleanHostPcm(float const* in, float* out, int count, PcmRepairCount& repaired) {
  // Blocks wholly inside the bound (the usual case) are tested without a branch per sample and
  // copied; a block with any other value (NaN included) is repaired sample by sample.
  constexpr float kBound = kHostPcmBound;
  constexpr int kBlock = 16;
  for (int start = 0; start < count; start += kBlock) {
    int const n = std::min(kBlock, count - start);
    float const* const x = in + start;
    float* const y = out + start;
    // NaN fails both comparisons, so a single one sends the block to the repair loop.
    unsigned inRange = 1;
    for (int i = 0; i < n; ++i)
      inRange &= static_cast<unsigned>(x[i] >= -kBound) & static_cast<unsigned>(x[i] <= kBound);
    if (inRange) {
      std::copy_n(x, n, y);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      float const v = x[i];
      if (v >= -kBound && v <= kBound) {
        y[i] = v;
        continue;
      }
      y[i] = 0.0f;
      // NaN and infinities count as nonFinite, finite values beyond the bound as outOfRange.
      ++(std::isfinite(v) ? repaired.outOfRange : repaired.nonFinite);
    }
  }
}

void HostPcmInput::Prepare(int channelCount, int frames) {
  int const c = std::max(channelCount, 0);
  int const n = c > 0 ? std::max(frames, 0) : 0;
  // With unchanged sizes the buffers stay in place, so a table returned earlier by Bind remains
  // valid; only the counters restart.
  if (c != channels || n != frameSize) {
    samples.assign(static_cast<std::size_t>(c) * static_cast<std::size_t>(n), 0.0f);
    hostChannels.assign(static_cast<std::size_t>(c), nullptr);
    table.assign(static_cast<std::size_t>(c), nullptr);
    channels = c;
    frameSize = n;
  }
  unreported = PcmRepairCount();
  frame = 0;
  // Lets a bad sample in frame 0 be reported at once, since 0 - lastReport already equals the
  // interval.
  lastReport = -kReportInterval;
}

float const* const* HostPcmInput::Bind(float const* const* host) {
  if (channels == 0) return host;
  for (int j = 0; j < channels; ++j) {
    hostChannels[j] = host ? host[j] : nullptr;
    // Channels lie one after another: with 512 frames, channel 2 starts at sample 1024. A null
    // host channel stays null in the table, so the user can still see that it is missing.
    table[j] = hostChannels[j] ? samples.data() + static_cast<std::size_t>(j) * frameSize : nullptr;
  }
  return host ? table.data() : nullptr;
}

void HostPcmInput::Refresh() {
  for (int j = 0; j < channels; ++j) {
    if (!hostChannels[j]) continue;
    CleanHostPcm(hostChannels[j], samples.data() + static_cast<std::size_t>(j) * frameSize, frameSize,
                 unreported);
  }
  // Counts held back by the interval stay in unreported and go into the next report, even if the
  // current frame is free of bad samples.
  if ((unreported.nonFinite != 0 || unreported.outOfRange != 0) && frame - lastReport >= kReportInterval)
    Report();
  ++frame;
}

void HostPcmInput::Report() {
  VEKLOGTAG_DEBUG(kLogTag,
                  "frames %lld-%lld: %lld input sample(s) replaced, %lld not finite (set to 0), %lld beyond "
                  "+-%g (set to 0)",
                  static_cast<long long>(std::max<int64_t>(lastReport + 1, 0)), static_cast<long long>(frame),
                  static_cast<long long>(unreported.nonFinite + unreported.outOfRange),
                  static_cast<long long>(unreported.nonFinite), static_cast<long long>(unreported.outOfRange),
                  static_cast<double>(kHostPcmBound));
  unreported = PcmRepairCount();
  lastReport = frame;
}

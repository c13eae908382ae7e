// The checks every end-to-end chain scene shares: the chain runs (Init 0, every Process 0, finite
// and audible output, no allocation in any Process, the first one included), its latency is its
// stages' and the expected figure, and mute from kMuteFrame on silences the output once the
// latency has passed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "chain_scene.h"

namespace chaintest {

constexpr int kMuteFrame = 90;

// Mutes the chain at kMuteFrame, after `also` (when given) has run for the frame.
inline std::function<void(vrprocessor::IProcessor&, int)> MuteLate(
    std::function<void(vrprocessor::IProcessor&, int)> also = {}) {
  return [also](vrprocessor::IProcessor& p, int frame) {
    if (also) also(p, frame);
    if (frame == kMuteFrame) ControlOf<vrprocessor::IOutputChannelControl>(&p)->SetMute(true);
  };
}

inline void ExpectSound(Outcome const& o, int expectedLatency) {
  ASSERT_EQ(o.initStatus, 0u);
  EXPECT_EQ(o.processStatus, 0u);
  EXPECT_TRUE(o.finite);
  if (o.allocations >= 0) {
    EXPECT_EQ(o.allocations, 0) << "allocations inside Process";
  }
  EXPECT_EQ(o.latency, expectedLatency);
  EXPECT_EQ(o.latency, o.latencyFromStages);
  double e = 0.0;
  for (auto const& ch : o.out) e += Energy(ch, 0, ch.size());
  EXPECT_GT(e, 0.0);
}

// The first sample of the measuring window: the latency and eight frames of settling passed.
inline size_t SettledFrom(Outcome const& o, int frame) { return static_cast<size_t>(o.latency) + 8u * frame; }
// The end of the measuring window: the mute frame, or the end of the output.
inline size_t MeasureEnd(Outcome const& o, int frame, bool muted) {
  return muted ? static_cast<size_t>(kMuteFrame) * frame : o.out[0].size();
}

// `ringing`: samples a renderer's filters keep sounding from the input they had before the mute.
inline void ExpectMutedTail(Outcome const& o, int frame, int ringing = 0) {
  size_t const from =
      static_cast<size_t>(kMuteFrame) * frame + static_cast<size_t>(o.latency) + static_cast<size_t>(ringing) + frame;
  ASSERT_LT(from, o.out[0].size());
  EXPECT_TRUE(Silent(o.out, from, o.out[0].size()));
}

// Left minus right energy (dB) of a two-channel output over its measuring window, from 1.5 to
// 6 kHz: where the ear signals differ most, and below the band where the phone analysis reports
// every sound as diffuse.
inline double LeftOverRight_dB(Outcome const& o, int frame, bool muted) {
  size_t const from = SettledFrom(o, frame), to = MeasureEnd(o, frame, muted);
  return Db(BandEnergy(o.out[0], from, to, 1500.0, 6000.0) / BandEnergy(o.out[1], from, to, 1500.0, 6000.0));
}

// The last sample of any channel that is not 0 (0 when all are).
inline size_t LastSound(Outcome const& o) {
  size_t last = 0;
  for (auto const& ch : o.out)
    for (size_t n = 0; n < ch.size(); ++n)
      if (ch[n] != 0.0f) last = std::max(last, n);
  return last;
}

}  // namespace chaintest

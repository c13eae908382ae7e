// Output limiter: bounds, gain recovery, mute ramp, subframe layout.
#include "agclimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "agc.h"

namespace {

// The level a new limiter holds peaks to: the largest 16-bit sample.
constexpr float kCeiling = kAgcLimiterCeiling;

struct Limiter {
  explicit Limiter(int channels) { initAgcLimiter(&state, 48000, channels); }
  ~Limiter() { freeAgcLimiter(state); }
  AgcLimiterData* state = nullptr;
};

std::vector<std::vector<float>> loudNoise(int channels, int frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-20.0f, 20.0f);
  std::vector<std::vector<float>> x(channels, std::vector<float>(frames));
  for (auto& ch : x) {
    for (float& v : ch) v = dist(rng);
  }
  return x;
}

std::vector<float*> pointers(std::vector<std::vector<float>>& x) {
  std::vector<float*> p;
  for (auto& ch : x) p.push_back(ch.data());
  return p;
}

}  // namespace

TEST(AgcLimiter, LoudInputStaysUnderFullScale) {
  Limiter lim(2);
  ASSERT_NE(lim.state, nullptr);
  for (int frame = 0; frame < 20; ++frame) {
    auto x = loudNoise(2, 1024, 7 + frame);
    ProcessAgcLimiter(lim.state, pointers(x).data(), 1024, true, 1.0f + 0.1f * frame);
    for (auto const& ch : x) {
      for (float v : ch) ASSERT_LE(std::fabs(v), kCeiling);
    }
    EXPECT_GT(lim.state->peaks[0], 1.0f);
  }
}

// A transport's lower ceiling: loud input is held there (and comes near it), also after a reset; a
// frame whose gained peak stays under it passes bit for bit as with the full ceiling.
TEST(AgcLimiter, ALowerCeilingHoldsPeaksThereAndLeavesQuieterFramesAlone) {
  Limiter low(2), full(2);
  ASSERT_NE(low.state, nullptr);
  ASSERT_NE(full.state, nullptr);
  setAgcLimiterCeiling(low.state, kAgcTransportCeiling);
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    if (frame == 3) resetAgcLimiter(low.state);
    auto x = loudNoise(2, 1024, 40 + frame);
    ProcessAgcLimiter(low.state, pointers(x).data(), 1024, true, 1.0f);
    float peak = 0.0f;
    for (auto const& ch : x)
      for (float v : ch) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, kAgcTransportCeiling);
    EXPECT_GT(peak, 0.99f * kAgcTransportCeiling);
  }
  resetAgcLimiter(low.state);
  std::vector<std::vector<float>> quiet(2, std::vector<float>(1024));
  for (int n = 0; n < 1024; ++n) {
    quiet[0][n] = 0.7f * std::sin(0.05f * n);
    quiet[1][n] = -0.6f * std::cos(0.03f * n);
  }
  auto a = quiet, b = quiet;
  ProcessAgcLimiter(low.state, pointers(a).data(), 1024, true, 1.1f);
  ProcessAgcLimiter(full.state, pointers(b).data(), 1024, true, 1.1f);
  EXPECT_EQ(a, b);
  EXPECT_FLOAT_EQ(a[0][31], 0.7f * std::sin(0.05f * 31) * 1.1f);
}

TEST(AgcLimiter, ReducesAtOnceAndRecoversSlowly) {
  Limiter lim(1);
  std::vector<std::vector<float>> x(1, std::vector<float>(256, 0.25f));
  x[0][100] = 2.0f;
  float* ch = x[0].data();
  SaturateAgcOutput(lim.state, &ch, 1.0f, 256, 0);
  float const target = kCeiling / 2.0f;  // brings the peak of 2 to the ceiling
  EXPECT_FLOAT_EQ(lim.state->smoothedGain, target);
  EXPECT_FLOAT_EQ(lim.state->endGain, target);
  EXPECT_FLOAT_EQ(lim.state->startGain, 1.0f);
  EXPECT_FLOAT_EQ(lim.state->peaks[0], 2.0f);
  // The ramp runs from the start gain 1 to the target over 64 samples; the peak lies after it.
  EXPECT_FLOAT_EQ(x[0][0], 0.25f * (1.0f - (1.0f - target) / 64.0f));
  EXPECT_FLOAT_EQ(x[0][63], 0.25f * target);
  EXPECT_FLOAT_EQ(x[0][100], kCeiling);

  float previous = target;
  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    std::vector<float> quiet(256, 0.25f);
    float* q = quiet.data();
    SaturateAgcOutput(lim.state, &q, 1.0f, 256, 0);
    float const expected = 1.0f - (1.0f - target) * std::pow(0.88f, static_cast<float>(k));
    EXPECT_NEAR(lim.state->smoothedGain, expected, 1e-6f);
    EXPECT_NEAR(lim.state->endGain, previous, 1e-6f);
    EXPECT_NEAR(quiet[255], 0.25f * previous, 1e-6f);
    previous = lim.state->smoothedGain;
  }
}

TEST(AgcLimiter, MuteReachesZeroWithinRampAndDisabledOnlyScales) {
  Limiter lim(2);
  AgcData agc{};
  agc.mode = 0;
  agc.outputGain = 1.0f;
  agc.subFrameSize = 256;
  agc.limiter = lim.state;
  std::vector<std::vector<float>> x(2, std::vector<float>(512, 0.5f));
  ProcessAgcLimiter2(&agc, pointers(x).data(), 512, false);
  EXPECT_FLOAT_EQ(x[1][511], 0.5f);
  for (auto& ch : x) std::fill(ch.begin(), ch.end(), 0.5f);
  ProcessAgcLimiter2(&agc, pointers(x).data(), 512, true);
  for (auto const& ch : x) {
    EXPECT_GT(ch[0], 0.0f);
    for (int n = 1; n < 63; ++n) EXPECT_LT(ch[n], ch[n - 1]);
    for (int n = 63; n < 512; ++n) ASSERT_EQ(ch[n], 0.0f) << n;
  }

  // AGC mode 3 and a disabled limiter multiply only: no clipping.
  agc.mode = 3;
  agc.outputGain = 3.0f;
  for (auto& ch : x) std::fill(ch.begin(), ch.end(), 0.5f);
  ProcessAgcLimiter2(&agc, pointers(x).data(), 512, false);
  EXPECT_FLOAT_EQ(x[0][10], 1.5f);
  for (auto& ch : x) std::fill(ch.begin(), ch.end(), 0.5f);
  ProcessAgcLimiter(lim.state, pointers(x).data(), 512, false, 4.0f);
  EXPECT_FLOAT_EQ(x[0][0], 2.0f);
  EXPECT_FLOAT_EQ(x[1][511], 2.0f);
}

TEST(AgcLimiter, FrameIsSplitIntoWholeSubframes) {
  struct Case {
    int frame;
    int sub;
    int count;
  };
  for (Case const& c : {Case{1024, 256, 4}, Case{960, 240, 4}, Case{480, 256, 1}}) {
    SCOPED_TRACE(c.frame);
    auto x = loudNoise(2, c.frame, 3);
    auto reference = x;
    Limiter lim(2);
    Limiter ref(2);
    ProcessAgcLimiter(lim.state, pointers(x).data(), c.frame, true, 1.0f);
    auto refPointers = pointers(reference);
    for (int s = 0; s < c.count; ++s) SaturateAgcOutput(ref.state, refPointers.data(), 1.0f, c.sub, s * c.sub);
    EXPECT_EQ(x, reference);
    // The tail beyond the last whole subframe keeps its loud samples.
    auto const original = loudNoise(2, c.frame, 3);
    for (int n = c.count * c.sub; n < c.frame; ++n) ASSERT_EQ(x[0][n], original[0][n]);
  }
}

TEST(AgcLimiter, AnyLengthMatchesWholeSubframeFramesBitForBit) {
  for (int frame : {512, 1024, 960}) {
    for (bool enabled : {true, false}) {
      SCOPED_TRACE(testing::Message() << frame << (enabled ? " enabled" : " disabled"));
      Limiter a(3);
      Limiter b(3);
      for (int f = 0; f < 6; ++f) {
        auto x = loudNoise(3, frame, 11 + f);
        auto y = x;
        float const gain = 0.6f + 0.3f * f;
        ProcessAgcLimiter(a.state, pointers(x).data(), frame, enabled, gain);
        ProcessAgcLimiterAnyLength(b.state, pointers(y).data(), frame, enabled, gain);
        ASSERT_EQ(x, y) << f;
        ASSERT_EQ(a.state->smoothedGain, b.state->smoothedGain);
        ASSERT_EQ(a.state->endGain, b.state->endGain);
      }
    }
  }
}

TEST(AgcLimiter, AnyLengthLimitsTheShortTail) {
  // A 480-sample frame: one subframe of 256 and a tail of 224 that must carry the gain too.
  Limiter lim(2);
  for (int f = 0; f < 3; ++f) {
    std::vector<std::vector<float>> x(2, std::vector<float>(480, 0.1f));
    ProcessAgcLimiterAnyLength(lim.state, pointers(x).data(), 480, true, 0.5f);
    for (auto const& ch : x) {
      for (int n = 0; n < 480; ++n) ASSERT_FLOAT_EQ(ch[n], 0.05f) << f << " " << n;
    }
  }
  // Loud odd-sized frames (tails of 44, 1 and 255 samples) are bounded everywhere, and the tail is
  // exactly one more saturation step after the whole subframes.
  for (int frame : {300, 257, 511, 100}) {
    SCOPED_TRACE(frame);
    Limiter a(2);
    Limiter ref(2);
    auto x = loudNoise(2, frame, 5);
    auto reference = x;
    ProcessAgcLimiterAnyLength(a.state, pointers(x).data(), frame, true, 2.0f);
    auto rp = pointers(reference);
    int const whole = frame / 256;
    for (int s = 0; s < whole; ++s) SaturateAgcOutput(ref.state, rp.data(), 2.0f, 256, s * 256);
    SaturateAgcOutput(ref.state, rp.data(), 2.0f, frame - whole * 256, whole * 256);
    EXPECT_EQ(x, reference);
    for (auto const& ch : x) {
      for (float v : ch) ASSERT_LE(std::fabs(v), kCeiling);
    }
  }
}

namespace {

bool StateIsFinite(AgcLimiterData const* s) {
  for (int k = 0; k < s->channels; ++k)
    if (!std::isfinite(s->peaks[k])) return false;
  return std::isfinite(s->smoothedGain) && std::isfinite(s->endGain) && std::isfinite(s->startGain);
}

}  // namespace

TEST(AgcLimiter, NonFiniteSamplesAndGainsLeaveNoTrace) {
  float const nan = std::numeric_limits<float>::quiet_NaN();
  float const inf = std::numeric_limits<float>::infinity();
  // Every entry point: the limiter on (whole subframes, any length, the AGC's stage) and off.
  using Stage = void (*)(AgcLimiterData*, float* const*, int, float);
  struct Path {
    char const* name;
    Stage run;
  };
  Path const paths[] = {
      {"limiter", [](AgcLimiterData* l, float* const* x, int n, float g) { ProcessAgcLimiter(l, x, n, true, g); }},
      {"any length",
       [](AgcLimiterData* l, float* const* x, int n, float g) { ProcessAgcLimiterAnyLength(l, x, n, true, g); }},
      {"agc stage",
       [](AgcLimiterData* l, float* const* x, int n, float g) {
         AgcData agc{};
         agc.mode = 0;
         agc.outputGain = g;
         agc.subFrameSize = 256;
         agc.limiter = l;
         ProcessAgcLimiter2(&agc, x, n, false);
       }},
      {"off", [](AgcLimiterData* l, float* const* x, int n, float g) { ProcessAgcLimiter(l, x, n, false, g); }},
  };
  for (Path const& path : paths) {
    SCOPED_TRACE(path.name);
    // A non-finite sample becomes 0 and does not count in the peak: the rest of the frame passes
    // as if it were not there.
    for (float bad : {nan, inf, -inf}) {
      Limiter lim(2), ref(2);
      std::vector<std::vector<float>> x(2, std::vector<float>(512, 0.5f)), want = x;
      x[0][300] = bad;
      x[1][5] = bad;
      want[0][300] = 0.0f;
      want[1][5] = 0.0f;
      path.run(lim.state, pointers(x).data(), 512, 1.0f);
      path.run(ref.state, pointers(want).data(), 512, 1.0f);
      EXPECT_EQ(x, want) << bad;
      EXPECT_TRUE(StateIsFinite(lim.state)) << bad;
    }
    // A gain that is not finite gives a silent frame; the next frame at gain 1 is what follows
    // a frame at gain 0, a fade-in from silence, never a full-scale sample.
    for (float bad : {nan, inf, -inf}) {
      Limiter lim(2), ref(2);
      std::vector<std::vector<float>> x(2, std::vector<float>(512, 0.5f)), r = x;
      path.run(lim.state, pointers(x).data(), 512, 1.0f);
      path.run(ref.state, pointers(r).data(), 512, 1.0f);
      for (auto& ch : x) std::fill(ch.begin(), ch.end(), 0.5f);
      for (auto& ch : r) std::fill(ch.begin(), ch.end(), 0.0f);
      path.run(lim.state, pointers(x).data(), 512, bad);
      path.run(ref.state, pointers(r).data(), 512, 0.0f);
      for (auto const& ch : x)
        for (float v : ch) ASSERT_EQ(v, 0.0f) << bad;
      EXPECT_TRUE(StateIsFinite(lim.state)) << bad;
      for (auto& ch : x) std::fill(ch.begin(), ch.end(), 0.5f);
      for (auto& ch : r) std::fill(ch.begin(), ch.end(), 0.5f);
      path.run(lim.state, pointers(x).data(), 512, 1.0f);
      path.run(ref.state, pointers(r).data(), 512, 1.0f);
      EXPECT_EQ(x, r) << bad;
      EXPECT_EQ(x[0][511], 0.5f) << bad;
    }
    // A finite gain so large that the gained peak overflows: within full scale (or, off, a plain
    // product where it stays finite), and the state stays finite.
    Limiter lim(1);
    std::vector<std::vector<float>> x(1, std::vector<float>(512, 4.0f));
    x[0][7] = -1e30f;
    path.run(lim.state, pointers(x).data(), 512, 1e38f);
    for (float v : x[0]) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(StateIsFinite(lim.state));
  }
}

namespace {

// The limiter's subframe step written one sample at a time, as a reference for the vector form.
void ReferenceSaturate(AgcLimiterData* l, float* const* channels, float gain, int length, int offset) {
  auto clip = [](float x, float g) {
    float const v = x * g;
    return std::isfinite(v) ? std::min(kCeiling, std::max(-kCeiling, v)) : 0.0f;
  };
  float loudest = 0.0f;
  for (int k = 0; k < l->channels; ++k) {
    float peak = 0.0f;
    for (int n = 0; n < length; ++n) {
      float const x = channels[k][offset + n];
      peak = std::max(peak, std::isfinite(x) ? std::fabs(x) : 0.0f);
    }
    float const m = std::min(std::fabs(gain) * peak, std::numeric_limits<float>::max());
    l->peaks[k] = std::max(l->peaks[k], m);
    loudest = std::max(loudest, m);
  }
  float const start = l->first ? gain : l->endGain;
  l->first = false;
  float const target = loudest > kCeiling ? kCeiling / loudest : 1.0f;
  float const previous = l->smoothedGain;
  float const smoothed = previous < target ? target + (previous - target) * 0.88f : target;
  l->smoothedGain = smoothed;
  float const end = std::min(previous, smoothed) * gain;
  l->endGain = end;
  int const ramp = std::min(64, length);
  // A falling ramp starts where none of its samples passes the ceiling.
  float rampStart = start;
  if (std::fabs(start) > std::fabs(end) && (start < 0.0f) == (end < 0.0f)) {
    float from = std::fabs(start);
    float const to = std::fabs(end);
    for (int k = 0; k < l->channels; ++k) {
      for (int j = 0; j < std::min(ramp, 63); ++j) {
        float const x = channels[k][offset + j];
        float const m = std::isfinite(x) ? std::fabs(x) : 0.0f;
        float const along = static_cast<float>(j + 1) / 64;
        if (m * (from + along * (to - from)) > kCeiling)
          from = std::max((kCeiling / m - along * to) / (1.0f - along), to);
      }
    }
    rampStart = std::copysign(from, start);
  }
  l->startGain = rampStart;
  float const step = (end - rampStart) / 64;
  for (int k = 0; k < l->channels; ++k) {
    float* x = channels[k] + offset;
    for (int j = 0; j < ramp; ++j) x[j] = clip(x[j], rampStart + static_cast<float>(j + 1) * step);
    for (int j = ramp; j < length; ++j) x[j] = clip(x[j], end);
  }
}

}  // namespace

// Where the gain falls, a loud sample inside the 64-sample ramp is gained, not clipped: every
// output sample is its input times the ramp's gain at its place, from the start gain the state
// reports (no higher than the previous subframe's end gain) to the end gain, within the ceiling
// but for rounding. Starting from the previous end gain, the ramp clipped such a sample.
TEST(AgcLimiter, AFallingRampGainsEverySampleWithoutClipping) {
  for (int at : {0, 5, 31, 62, 63, 100}) {
    for (float peak : {1.5f, 4.0f, 100.0f, -1e30f}) {
      SCOPED_TRACE(testing::Message() << "peak " << peak << " at " << at);
      Limiter lim(2);
      std::vector<std::vector<float>> x(2, std::vector<float>(256));
      for (int subframe = 0; subframe < 2; ++subframe) {
        for (int k = 0; k < 2; ++k)
          for (int n = 0; n < 256; ++n) x[k][n] = 0.9f * std::sin(0.05f * n + k + subframe);
        if (subframe == 1) {
          x[0][at] = peak;
          x[1][std::min(at + 1, 255)] = -0.5f * peak;
        }
        float const previousEnd = lim.state->endGain;
        auto const in = x;
        SaturateAgcOutput(lim.state, pointers(x).data(), 1.0f, 256, 0);
        if (subframe == 0) continue;
        float const s = lim.state->startGain, e = lim.state->endGain, step = (e - s) / 64;
        EXPECT_LE(s, previousEnd);
        for (int k = 0; k < 2; ++k) {
          for (int n = 0; n < 256; ++n) {
            float const v = n < 64 ? s + static_cast<float>(n + 1) * step : e;
            float const gained = in[k][n] * v;
            ASSERT_LE(std::fabs(gained), kCeiling + 1e-6f) << "channel " << k << " sample " << n;
            ASSERT_EQ(x[k][n], std::min(kCeiling, std::max(-kCeiling, gained))) << "channel " << k << " sample " << n;
          }
        }
      }
    }
  }
}

// Every sample and every gain as the one-sample-at-a-time form gives them, to the bit: lengths
// around the vector width and the ramp, special values at every position of a block of four,
// gains that reduce, recover and overflow, negative ones, -0, and a sign flip between two gains so
// large that the ramp's step overflows.
TEST(AgcLimiter, SubframeStepEqualsTheSampleBySampleForm) {
  float const specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -0.0f, 1e-40f, 3e38f, -2.5f,
                            -std::numeric_limits<float>::max()};
  struct Gains {
    float subframe[3];
  } const gainRows[] = {{{1.0f, 1.0f, 1.0f}},     {{0.3f, 0.3f, 0.3f}},       {{1e38f, 1e38f, 1e38f}},
                        {{-3.0f, -3.0f, -3.0f}},  {{-1e38f, -1e38f, -1e38f}}, {{3e38f, -3e38f, -3e38f}},
                        {{-3e38f, 3e38f, 3e38f}}, {{-0.0f, -0.0f, -0.0f}},    {{1.0f, -0.0f, 0.5f}}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-3.0f, 3.0f);
  for (int length : {1, 3, 4, 61, 64, 67, 255, 256}) {
    for (Gains const& row : gainRows) {
      SCOPED_TRACE(testing::Message() << "length " << length << " gains " << row.subframe[0] << ", "
                                      << row.subframe[1] << ", " << row.subframe[2]);
      Limiter lim(2), ref(2);
      for (int subframe = 0; subframe < 3; ++subframe) {
        float const gain = row.subframe[subframe];
        std::vector<std::vector<float>> x(2, std::vector<float>(length));
        for (auto& ch : x) {
          for (float& v : ch) v = dist(rng) * (subframe == 1 ? 0.1f : 1.0f);
        }
        x[subframe % 2][(subframe * 5) % length] = specials[(length + subframe) % 8];
        x[1 - subframe % 2][length - 1] = specials[(length + subframe + 3) % 8];
        auto want = x;
        SaturateAgcOutput(lim.state, pointers(x).data(), gain, length, 0);
        ReferenceSaturate(ref.state, pointers(want).data(), gain, length, 0);
        for (int k = 0; k < 2; ++k) {
          for (int n = 0; n < length; ++n) {
            ASSERT_EQ(std::memcmp(&x[k][n], &want[k][n], sizeof(float)), 0)
                << "subframe " << subframe << " channel " << k << " sample " << n << ": " << x[k][n]
                << " against " << want[k][n];
          }
          ASSERT_EQ(lim.state->peaks[k], ref.state->peaks[k]);
        }
        ASSERT_EQ(std::memcmp(&lim.state->endGain, &ref.state->endGain, sizeof(float)), 0);
        ASSERT_EQ(lim.state->smoothedGain, ref.state->smoothedGain);
      }
    }
  }
}

// A negative gain limits as its positive twin: the output is the twin's negated and the smoothed
// gain the same. A 0.4 sine at -3 thus reaches the ceiling as rarely as at +3, and a
// sign flip between +-3e38 leaves no sample at the ceiling and nothing non-finite.
TEST(AgcLimiter, NegativeGainGivesTheNegatedOutputOfItsTwin) {
  struct Row {
    char const* name;
    float gains[4];
    bool silence;
    int fullScale;  // at most this many samples at the ceiling
  } const rows[] = {
      {"-3 on a 0.4 sine", {-3.0f, -3.0f, -3.0f, -3.0f}, false, 100},
      {"-1e38 on a 0.4 sine", {-1e38f, -1e38f, -1e38f, -1e38f}, false, 1000},
      {"+3e38 then -3e38 on silence", {3e38f, -3e38f, -3e38f, 1.0f}, true, 0},
      {"-3e38 then +3e38 on a 0.4 sine", {-3e38f, 3e38f, -1.0f, 1.0f}, false, 1000},
      {"-0", {-0.0f, -0.0f, 1.0f, -0.0f}, false, 0},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Limiter pos(2), neg(2);
    int fullScale = 0;
    for (int frame = 0; frame < 4; ++frame) {
      std::vector<std::vector<float>> x(2, std::vector<float>(1536));
      for (int c = 0; c < 2; ++c) {
        for (int n = 0; n < 1536; ++n) {
          x[c][n] = row.silence ? 0.0f : 0.4f * static_cast<float>(std::sin(0.01 * (n + 1536 * frame) + c));
        }
      }
      auto y = x;
      float const g = row.gains[frame];
      ProcessAgcLimiterAnyLength(neg.state, pointers(x).data(), 1536, true, g);
      ProcessAgcLimiterAnyLength(pos.state, pointers(y).data(), 1536, true, -g);
      for (int c = 0; c < 2; ++c) {
        for (int n = 0; n < 1536; ++n) {
          // Equal values; a ramp gain that comes out exactly 0 is +0 for either sign.
          ASSERT_EQ(x[c][n], -y[c][n]) << "frame " << frame << " channel " << c << " sample " << n;
          ASSERT_TRUE(std::isfinite(x[c][n]));
          fullScale += std::fabs(x[c][n]) >= kCeiling ? 1 : 0;
        }
      }
      EXPECT_EQ(neg.state->smoothedGain, pos.state->smoothedGain) << frame;
      EXPECT_TRUE(StateIsFinite(neg.state)) << frame;
    }
    std::printf("  %s: %d samples at the ceiling\n", row.name, fullScale);
    EXPECT_LE(fullScale, row.fullScale);
  }
}

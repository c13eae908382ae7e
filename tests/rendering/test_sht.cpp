// Spherical-harmonic transform of positioned sources: plain encoding against the direction
// gains, the one-frame linear cross-fade after a change, gain/mute/distance weights, bad sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "channelgain.h"
#include "shencoding.h"

namespace {

// Drives the encoder that turns mono sources into ambisonic channels and takes getShEncodingCoeffs
// as the reference for its gains. A transform starts with the gains of the angles given at
// creation; setShtChannelPosition only writes a new target, weighted by the channel's gain, mute
// and distance, and the following processSht call fades to it. Units differ: creation and encode
// take radians, setShtChannelPosition takes degrees, and kDeg bridges the two. The unique_ptr
// wrappers release the records, even when an assertion leaves a test early.
constexpr float kDeg = 3.1415927f / 180.0f;

using ShtPtr = std::unique_ptr<ShtData, decltype(&freeShtData)>;
using GainPtr = std::unique_ptr<ChannelGainData, decltype(&freeChannelGainData)>;

// Needs count angles in radians in both vectors. A refused creation leaves null, for which
// unique_ptr does not call its deleter.
ShtPtr makeSht(int count, int order, int frameSize, const std::vector<float>& az,
               const std::vector<float>& el) {
  ShtData* s = nullptr;
  initShtData(&s, count, order, frameSize, az.data(), el.data());
  return ShtPtr(s, &freeShtData);
}

GainPtr makeGains(int count) {
  ChannelGainData* g = nullptr;
  initChannelGainData(&g, count);
  return GainPtr(g, &freeChannelGainData);
}

std::vector<float> encode(int order, float azRad, float elRad) {
  std::vector<float> y((order + 1) * (order + 1));
  getShEncodingCoeffs(y.data(), order, azRad, elRad);
  return y;
}

// Planar frame storage with pointer tables.
struct Frames {
  std::vector<std::vector<float>> data;
  // Points into data; copying a Frames would leave the copy's table on the samples of the first
  // object.
  std::vector<float*> ptr;
  Frames(int channels, int n, float value = 0.0f) : data(channels, std::vector<float>(n, value)) {
    for (auto& c : data) ptr.push_back(c.data());
  }
};

void run(ShtData* s, Frames& in, Frames& out) {
  // A float** does not convert to a table of const pointers, so one is built for the inputs.
  std::vector<const float*> cin(in.ptr.begin(), in.ptr.end());
  processSht(s, cin.data(), out.ptr.data());
}

}  // namespace

TEST(Sht, EncodesEachSourceWithItsDirectionGains) {
  std::vector<float> const az = {0.0f, 90 * kDeg, -135 * kDeg};
  std::vector<float> const el = {0.0f, 30 * kDeg, -60 * kDeg};
  constexpr int kL = 16;
  for (int order = 0; order <= 4; ++order) {
    SCOPED_TRACE(order);
    int const numSh = (order + 1) * (order + 1);
    auto s = makeSht(3, order, kL, az, el);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->numSh, numSh);
    // A unit signal on one source gives exactly that source's gains.
    for (int j = 0; j < 3; ++j) {
      // Outputs start at 99, so a transform that adds to the buffer instead of overwriting it
      // fails.
      Frames in(3, kL), out(numSh, kL, 99.0f);
      std::fill(in.data[j].begin(), in.data[j].end(), 1.0f);
      run(s.get(), in, out);
      std::vector<float> const y = encode(order, az[j], el[j]);
      for (int i = 0; i < numSh; ++i) {
        for (int k = 0; k < kL; ++k) ASSERT_NEAR(out.data[i][k], y[i], 1e-6f) << i << " " << k;
      }
    }
    // Noise on all three: the sum of the three encodings.
    std::mt19937 rng(order);
    std::normal_distribution<float> noise;
    Frames in(3, kL), out(numSh, kL);
    for (auto& c : in.data)
      for (float& v : c) v = noise(rng);
    run(s.get(), in, out);
    for (int i = 0; i < numSh; ++i) {
      for (int k = 0; k < kL; ++k) {
        float expected = 0.0f;
        for (int j = 0; j < 3; ++j) expected += encode(order, az[j], el[j])[i] * in.data[j][k];
        ASSERT_NEAR(out.data[i][k], expected, 1e-5f);
      }
    }
  }
  // First order closed form at (90, 30): W, Y, Z, X = 1, cos 30, sin 30, 0.
  std::vector<float> const y1 = encode(1, 90 * kDeg, 30 * kDeg);
  EXPECT_NEAR(y1[0], 1.0f, 1e-6f);
  EXPECT_NEAR(y1[1], std::cos(30 * kDeg), 1e-3f);
  EXPECT_NEAR(y1[2], 0.5f, 1e-3f);
  EXPECT_NEAR(y1[3], 0.0f, 1e-3f);
}

TEST(Sht, PositionChangeCrossFadesOverExactlyOneFrame) {
  constexpr int kL = 64;
  for (int order = 0; order <= 4; ++order) {
    SCOPED_TRACE(order);
    int const numSh = (order + 1) * (order + 1);
    auto s = makeSht(2, order, kL, {10 * kDeg, -40 * kDeg}, {5 * kDeg, 0.0f});
    auto g = makeGains(2);
    // Must come before the position call, which folds the gain into the target; setChannelGain is
    // not given the transform and cannot update it.
    setChannelGain(g.get(), 1, 0.5);
    std::vector<float> const oldY = encode(order, -40 * kDeg, 0.0f);
    setShtChannelPosition(s.get(), g.get(), 1, 120.0f, -20.0f, 1.0f);
    std::vector<float> newY = encode(order, 120.0f * kDeg, -20.0f * kDeg);
    for (float& v : newY) v *= 0.5f;

    Frames in(2, kL), out(numSh, kL);
    // Source 0 stays silent, so the output shows the fade of source 1 alone.
    std::fill(in.data[1].begin(), in.data[1].end(), 1.0f);
    run(s.get(), in, out);
    for (int i = 0; i < numSh; ++i) {
      // The new share at sample k is (k + 1) / 64: sample 0 holds 63/64 old and 1/64 new, sample
      // 63 the new gains alone.
      EXPECT_NEAR(out.data[i][0], oldY[i] * (kL - 1) / kL + newY[i] / kL, 1e-6f);
      EXPECT_NEAR(out.data[i][kL - 1], newY[i], 1e-6f);
      for (int k = 0; k < kL; ++k) {
        float const w = static_cast<float>(k + 1) / kL;
        ASSERT_NEAR(out.data[i][k], oldY[i] * (1 - w) + newY[i] * w, 1e-6f) << k;
      }
    }
    run(s.get(), in, out);  // the next frame uses the new gains alone
    for (int i = 0; i < numSh; ++i) {
      for (int k = 0; k < kL; ++k) ASSERT_NEAR(out.data[i][k], newY[i], 1e-6f);
    }
  }
}

TEST(Sht, TargetWeightsOfMuteGainAndDistance) {
  auto s = makeSht(2, 2, 8, {0.0f, 0.0f}, {0.0f, 0.0f});
  auto g = makeGains(2);
  std::vector<float> const y = encode(2, 45 * kDeg, 10 * kDeg);
  auto expectTarget = [&](int j, float w) {
    for (int i = 0; i < s->numSh; ++i) EXPECT_NEAR(s->targetCoeffs[j][i], w * y[i], 1e-6f) << i;
  };

  setChannelGain(g.get(), 0, 0.8);
  setChannelMute(g.get(), 0, 1);
  setShtChannelPosition(s.get(), g.get(), 0, 45, 10, 1);
  for (int i = 0; i < s->numSh; ++i) EXPECT_EQ(s->targetCoeffs[0][i], 0.0f);
  // The gain of 0.8 outlives the mute, but the target picks it up only when the position is set
  // again.
  setChannelMute(g.get(), 0, 0);
  setShtChannelPosition(s.get(), g.get(), 0, 45, 10, 1);
  expectTarget(0, 0.8f);
  setShtChannelPosition(s.get(), g.get(), 0, 45, 10, 0.1f);  // not an object: no distance law
  expectTarget(0, 0.8f);

  s->objectFlags[1] = 1;
  // The weight is 1 / distance, held at 4 from 0.25 down: 2.0 gives 0.5, 0.1 gives 4 rather than
  // 10, and 0 also gives 4.
  struct {
    float distance, weight;
  } const laws[] = {{0.1f, 4.0f}, {0.0f, 4.0f}, {0.25f, 4.0f}, {1.0f, 1.0f}, {2.0f, 0.5f}};
  for (auto const& l : laws) {
    SCOPED_TRACE(l.distance);
    setShtChannelPosition(s.get(), g.get(), 1, 45, 10, l.distance);
    expectTarget(1, l.weight);
  }
  // Setting a target never touches the gains in force until the next frame.
  std::vector<float> const start = encode(2, 0.0f, 0.0f);
  // processSht has not run since creation, so the gains in force still match the starting angles
  // exactly.
  for (int i = 0; i < s->numSh; ++i) EXPECT_EQ(s->currentCoeffs[1][i], start[i]);
}

TEST(Sht, RefusesBadSizes) {
  std::vector<float> const a = {0.0f};
  // Each row spoils one value of an otherwise ordinary set: order above 4, order below 0, negative
  // count, empty frame, null angles.
  struct {
    int count, order, frameSize;
    bool withAngles;
  } const bad[] = {{1, 5, 8, true}, {1, -1, 8, true}, {-1, 1, 8, true}, {1, 1, 0, true}, {1, 1, 8, false}};
  ShtData dummy{};
  for (auto const& b : bad) {
    ShtData* s = &dummy;  // must be overwritten with null
    initShtData(&s, b.count, b.order, b.frameSize, b.withAngles ? a.data() : nullptr,
                b.withAngles ? a.data() : nullptr);
    EXPECT_EQ(s, nullptr) << b.count << " " << b.order << " " << b.frameSize;
  }
  // No sources: valid, encodes silence.
  auto s = makeSht(0, 4, 4, {}, {});
  // Empty vectors may hand over null from data(), which is accepted here because there are no
  // angles to read.
  ASSERT_NE(s, nullptr);
  Frames in(0, 4), out(25, 4, 7.0f);
  run(s.get(), in, out);
  for (auto const& c : out.data)
    for (float v : c) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(freeShtData(nullptr), nullptr);
}

// The wind indicator: counter steps and their range, windy bands, the hang threshold, the
// mono-factor limit and the level formula.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "noisewind.h"

namespace {

using WindInd = algorithm::NoiseWind::WindInd;

// Five bands; a band is "loud" above 1 and windy when its weakest channel is below a tenth of
// its strongest (strong: below 0.03).
NoiseWindParameters Tuning() {
  NoiseWindParameters p;
  p.eneMinTh = {1, 1, 1, 1, 1};
  p.eneDifTh = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
  p.eneMinStrongTh = {1, 1, 1, 1, 1};
  p.eneDifStrongTh = {0.03f, 0.03f, 0.03f, 0.03f, 0.03f};
  p.hangTh = {1, -1, -1, 20};
  p.hangStrongTh = {1, -1, -1, 20};
  p.hangUITh = {1, -0.5f, -1, 20};
  p.windLevelIncTh = {0.5f, 60, 40};
  p.windLevelDecTh = {0.4f, 60, 40};
  return p;
}

// Two channels with the given (weak, strong) energy in every band.
std::vector<std::vector<float>> Energies(std::vector<std::pair<float, float>> const& bands) {
  std::vector<std::vector<float>> e(2);
  for (auto const& b : bands) {
    e[0].push_back(b.first);
    e[1].push_back(b.second);
  }
  return e;
}

std::vector<std::vector<float>> Uniform(float weak, float strong) { return Energies(std::vector<std::pair<float, float>>(5, {weak, strong})); }

TEST(WindIndTest, CounterStepsFollowLoudnessAndDifference) {
  struct Case {
    const char* name;
    float weak, strong;
    float hang, hangStrong, hangUI;  // after one frame from 10 (raised first by ten windy frames)
  };
  // Ten windy frames put every counter at 10; one more frame then steps by the rule.
  Case const cases[] = {
      {"windy and strongly windy", 2.0f, 100.0f, 11, 11, 11},
      {"windy, not strongly", 2.0f, 40.0f, 11, 9, 11},
      {"loud, not windy", 2.0f, 4.0f, 9, 9, 9.5f},
      {"quiet: weakest at the minimum", 1.0f, 100.0f, 9, 9, 9},
      {"quiet: weakest below the minimum", 0.5f, 100.0f, 9, 9, 9},
  };
  for (Case const& c : cases) {
    WindInd ind;
    ind.SetParameters(2, Tuning());
    for (int i = 0; i < 10; ++i) ind.EstWindInd(Uniform(2.0f, 100.0f));
    ind.EstWindInd(Uniform(c.weak, c.strong));
    for (int b = 0; b < 5; ++b) {
      EXPECT_FLOAT_EQ(ind.hang[b], c.hang) << c.name;
      EXPECT_FLOAT_EQ(ind.hangStrong[b], c.hangStrong) << c.name;
      EXPECT_FLOAT_EQ(ind.hangUI[b], c.hangUI) << c.name;
    }
  }
}

TEST(WindIndTest, CountersStayWithinTheirRange) {
  WindInd ind;
  ind.SetParameters(2, Tuning());
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> level(0.0f, 200.0f);
  for (int frame = 0; frame < 400; ++frame) {
    // Long runs of one kind push the counters against both ends.
    bool const windy = (frame / 40) % 2 == 0;
    std::vector<std::vector<float>> e(3, std::vector<float>(5));
    for (int b = 0; b < 5; ++b) {
      e[0][b] = windy ? 2.0f : level(rng);
      e[1][b] = level(rng) + (windy ? 100.0f : 0.0f);
      e[2][b] = level(rng);
    }
    ind.EstWindInd(e);
    for (int b = 0; b < 5; ++b) {
      for (float v : {ind.hang[b], ind.hangStrong[b], ind.hangUI[b]}) {
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 20.0f);
      }
    }
    ASSERT_GE(ind.MonoFactorLimit(), 0.0f);
    ASSERT_LE(ind.MonoFactorLimit(), 1.0f);
  }
}

TEST(WindIndTest, WindyBandsNeedALowBandAndACounterAboveFive) {
  struct Case {
    const char* name;
    std::vector<bool> windyBands;  // per band: windy frames, else loud frames
    int frames;
    int expected;
  };
  Case const cases[] = {
      {"band 0 alone", {true, false, false, false, false}, 6, 2},
      {"band 1 alone", {false, true, false, false, false}, 6, 2},
      {"band 0 and band 3", {true, false, false, true, false}, 6, 5},
      {"only above band 1: flag 1 needs flag 0", {false, false, true, true, true}, 6, 0},
      {"a counter of exactly 5 sets no flag", {true, true, true, true, true}, 5, 0},
      {"a counter of 6 sets both flags", {true, true, true, true, true}, 6, 5},
  };
  for (Case const& c : cases) {
    WindInd ind;
    ind.SetParameters(2, Tuning());
    std::vector<std::pair<float, float>> bands;
    for (bool w : c.windyBands) bands.push_back(w ? std::make_pair(2.0f, 100.0f) : std::make_pair(2.0f, 2.0f));
    for (int i = 0; i < c.frames; ++i) ind.EstWindInd(Energies(bands));
    EXPECT_EQ(ind.WindyBands(), c.expected) << c.name;
  }
}

TEST(WindIndTest, MonoFactorLimitIsTheStrongCountersShare) {
  WindInd ind;
  ind.SetParameters(2, Tuning());
  // Strong wind in bands 0 and 1 for 8 frames, 12 more frames of it in band 0 only.
  for (int i = 0; i < 8; ++i) ind.EstWindInd(Energies({{2, 100}, {2, 100}, {2, 2}, {2, 2}, {2, 2}}));
  EXPECT_FLOAT_EQ(ind.MonoFactorLimit(), 16.0f / 100.0f);
  for (int i = 0; i < 30; ++i) ind.EstWindInd(Energies({{2, 100}, {2, 2}, {2, 2}, {2, 2}, {2, 2}}));
  EXPECT_FLOAT_EQ(ind.MonoFactorLimit(), 20.0f / 100.0f);  // band 0 at its maximum, band 1 back at 0
  ind.SetStateVariables();
  EXPECT_EQ(ind.MonoFactorLimit(), 0.0f);
  EXPECT_EQ(ind.WindyBands(), 0);
}

TEST(WindIndTest, LevelFormulaRoundsAndLimits) {
  struct Case {
    const char* name;
    std::vector<float> inc, dec;
    int windyFrames;  // all five bands windy this many frames (counters = frames)
    int previous;
    int expected;
  };
  Case const cases[] = {
      // m1 = m2 = 0: 100 m1 < previous picks the decrease coefficients.
      {"150 is limited to 100", {0, 0, 0}, {1.5f, 0, 0}, 0, 100, 100},
      {"-3 is limited to 0", {0, 0, 0}, {-0.03f, 0, 0}, 0, 100, 0},
      {"42.5 rounds to 43", {0, 0, 0}, {0.5f, 0, 0}, 0, 85, 43},
      // Ten windy frames: m1 = m2 = 0.5; 100 m1 = 50 equals the previous level, so the increase
      // coefficients apply: 0.5 x 50 + 60 x 0.5 + 40 x 0.5.
      {"equality takes the increase coefficients", {0.5f, 60, 40}, {0, 0, 0}, 10, 50, 75},
      {"below the previous level: decrease", {0.5f, 60, 40}, {0.4f, 60, 40}, 10, 51, 70},
      {"settles at 100 in strong wind", {0.5f, 60, 40}, {0.4f, 60, 40}, 20, 100, 100},
      {"falls without wind", {0.5f, 60, 40}, {0.4f, 60, 40}, 0, 10, 4},
  };
  for (Case const& c : cases) {
    NoiseWindParameters p = Tuning();
    p.windLevelIncTh = c.inc;
    p.windLevelDecTh = c.dec;
    WindInd ind;
    ind.SetParameters(2, p);
    for (int i = 0; i < c.windyFrames; ++i) ind.EstWindInd(Uniform(2.0f, 100.0f));
    EXPECT_EQ(ind.WindLevel(c.previous), c.expected) << c.name;
  }
}

TEST(WindIndTest, ShortEnergyVectorsCountWhereTheyReach) {
  // A channel whose energy vector is short counts only where it reaches.
  WindInd ind;
  ind.SetParameters(2, Tuning());
  std::vector<std::vector<float>> e = {{2, 2}, {100, 100, 100, 100, 100}};
  for (int i = 0; i < 6; ++i) ind.EstWindInd(e);
  EXPECT_EQ(ind.WindyBands(), 2);
}

}  // namespace

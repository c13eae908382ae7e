// Noise-microphone module: gain limits, noise tracking, guards and traces.
#include "noisemic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "../engine/fio_trace.h"
#include "support/trace_dir.h"

namespace {

constexpr int kBands = 8;
// Strictly increasing and non-negative, as initNoiseMic requires. The first three entries alone
// also form a valid layout, which the null-parameter check relies on.
int const kLimits[kBands] = {1, 3, 7, 15, 31, 63, 127, 511};

// Ties the module to freeNoiseMic, so a failed ASSERT that returns early from a test still
// releases it.
struct NoiseMicDeleter {
  void operator()(NoiseMicData* n) const { freeNoiseMic(n); }
};
using NoiseMicPtr = std::unique_ptr<NoiseMicData, NoiseMicDeleter>;

// Fills all 32 entries although these tests run 8 bands. Only the gain floor varies between tests;
// it is in dB, so -6 means a factor of about 0.501.
NoiseMicParameters parameters(float minGain_dB) {
  NoiseMicParameters p;
  for (int b = 0; b < 32; ++b) {
    p.minGain[b] = minGain_dB;
    p.pwDeviation[b] = 6.0f;
    p.pwNoise[b] = -60.0f;
  }
  return p;
}

NoiseMicPtr make(NoiseMicParameters const& p, int channels = 2) {
  NoiseMicData* raw = nullptr;
  NoiseMicPtr n(initNoiseMic(&raw, 1024, 48000, channels, kBands, kLimits, &p, 1.0f));
  // The initialiser hands the module back twice, as return value and through the pointer argument.
  // Both must be the same object, since only the returned one is owned here.
  EXPECT_EQ(raw, n.get());
  return n;
}

// Runs frames with the same band power everywhere.
void run(NoiseMicData* n, float power, int frames) {
  std::vector<float> row(kBands, power);
  // Every channel points at the same row, so all microphones see identical input.
  std::vector<float const*> rows(n->channelCount, row.data());
  for (int i = 0; i < frames; ++i) ProcessNoiseMicMobileAnalysis(n, rows.data());
}

}  // namespace

TEST(NoiseMic, NewModuleLeavesGainsAtOne) {
  NoiseMicParameters const p = parameters(-6.0f);
  NoiseMicPtr n = make(p);
  // Mode 1 holds the gains at one even for silence, so tests that need them to move select mode 0
  // first.
  EXPECT_EQ(n->mode, 1);
  run(n.get(), 0.0f, 5);
  for (auto const& c : n->channels) EXPECT_EQ(c.gain, std::vector<float>(kBands, 1.0f));
}

TEST(NoiseMic, SilenceSettlesAtMinimumAndLoudBandsPass) {
  NoiseMicParameters const p = parameters(-6.0f);
  NoiseMicPtr n = make(p);
  SetNoiseMicMode(n.get(), kLimits, 0);
  run(n.get(), 0.0f, 50);
  // The floor is an amplitude gain, hence the division by 20.
  float const m = std::pow(10.0f, -6.0f / 20.0f);
  for (auto const& c : n->channels) {
    for (float g : c.gain) EXPECT_NEAR(g, m, 1e-6f);
  }
  run(n.get(), 1e6f, 200);
  for (auto const& c : n->channels) {
    for (float g : c.gain) EXPECT_GT(g, 0.999f);
  }
  // Changing the mode starts over.
  SetNoiseMicMode(n.get(), kLimits, 0);
  // Mode 0 was already set, so this shows that setting the same mode again also clears the state,
  // here on the second channel.
  EXPECT_EQ(n->channels[1].gain, std::vector<float>(kBands, 1.0f));
  EXPECT_EQ(n->channels[1].posterior, std::vector<float>(kBands, 0.0f));
}

TEST(NoiseMic, NoiseCeilingNeverRises) {
  NoiseMicParameters const p = parameters(-6.0f);
  NoiseMicPtr n = make(p, 1);
  SetNoiseMicMode(n.get(), kLimits, 0);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> level_dB(-100.0f, 0.0f);
  std::vector<float> ceiling = n->channels[0].noiseCap;
  bool fell = false;
  for (int frame = 0; frame < 400; ++frame) {
    std::vector<float> row(kBands);
    // Spans powers from 1e-8 to 100.
    for (float& v : row) v = std::pow(10.0f, level_dB(rng) / 10.0f) * 100.0f;
    float const* rows[1] = {row.data()};
    ProcessNoiseMicMobileAnalysis(n.get(), rows);
    auto const& c = n->channels[0];
    for (int b = 0; b < kBands; ++b) {
      ASSERT_LE(c.noiseCap[b], ceiling[b]);
      ASSERT_LE(c.noise[b], c.noiseCap[b]);
      ASSERT_TRUE(c.gain[b] > 0.0f && c.gain[b] < 1.0f);
      // Without one real drop, a ceiling that never moved would pass too.
      fell = fell || c.noiseCap[b] < ceiling[b];
    }
    ceiling = c.noiseCap;
  }
  EXPECT_TRUE(fell);
}

TEST(NoiseMic, ZeroDbFloorMeansNoSuppression) {
  NoiseMicParameters p = parameters(-6.0f);
  p.minGain[2] = 0.0f;
  // A floor above 0 dB must not amplify: 3 dB would be a factor of about 1.41, yet the gain stays
  // at exactly 1.
  p.minGain[3] = 3.0f;
  NoiseMicPtr n = make(p);
  SetNoiseMicMode(n.get(), kLimits, 0);
  for (float power : {0.0f, 1e-3f, 1.0f}) {
    run(n.get(), power, 3);
    for (auto const& c : n->channels) {
      EXPECT_EQ(c.gain[2], 1.0f) << power;
      EXPECT_EQ(c.gain[3], 1.0f) << power;
      // Band 0 keeps its -6 dB floor and proves that suppression is active meanwhile.
      EXPECT_LT(c.gain[0], 1.0f) << power;
      for (float g : c.gain) EXPECT_FALSE(std::isnan(g));
    }
  }
}

TEST(NoiseMic, RefusesBadBandLayouts) {
  NoiseMicParameters const p = parameters(-6.0f);
  // These limits rise properly from 0 to 32, leaving the band count of 33 as the only reason to
  // refuse.
  std::vector<int> limits33(33);
  for (int b = 0; b < 33; ++b) limits33[b] = b;
  int const flat[3] = {1, 4, 4};
  int const falling[3] = {5, 3, 9};
  int const negative[3] = {-1, 3, 9};
  NoiseMicData* n = nullptr;
  EXPECT_THROW(initNoiseMic(&n, 1024, 48000, 1, 33, limits33.data(), &p, 1.0f), std::invalid_argument);
  for (int const* limits : {flat, falling, negative}) {
    EXPECT_THROW(initNoiseMic(&n, 1024, 48000, 1, 3, limits, &p, 1.0f), std::invalid_argument);
  }
  EXPECT_EQ(n, nullptr);
  EXPECT_THROW(initNoiseMic(&n, 1024, 48000, 1, 3, kLimits, nullptr, 1.0f), std::invalid_argument);
}

TEST(NoiseMic, TracesOneChannelPerMicrophone) {
  tracetest::TraceDir dir("vek_nsmic");
  ASSERT_TRUE(dir.ok());
  std::string const prefix = dir.prefix();
  NoiseMicParameters const p = parameters(-6.0f);
  NoiseMicPtr n = make(p);
  {
    // The inner scope destroys the trace before its file is read back, and before the module it
    // was attached to.
    FIO_TRACE trace;
    AddNoiseMicTraces(n.get(), &trace, false);
    trace.set_opt_arg('G', "*");
    std::string err;
    ASSERT_EQ(trace.open("", prefix.c_str(), &err), 0) << err;
    ASSERT_EQ(trace.write(0, &err, nullptr), 0) << err;
  }
  std::vector<unsigned char> const file = dir.bytes(".nsmic.gain.wav");
  // A 44-byte header, then one frame of 2 channels x 8 bands x 4-byte values: 108 bytes.
  ASSERT_EQ(file.size(), 44u + 2 * kBands * 4);
  EXPECT_EQ(file[22], 2);                                  // channels
  // The low 16 bits of the little-endian rate field: 94 * 8 = 752, stored as 240 and 2.
  EXPECT_EQ(file[24] | (file[25] << 8), 94 * kBands);  // frames per second x values per frame
}

// Spatial filter: closed forms of the band gains.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "bandtables.h"
#include "devconfig.h"
#include "phone_fixture.h"
#include "spatialfilter.h"

namespace {

constexpr int kChannels = 4;
constexpr int kBands = 32;
// Band directions are handed over in radians, while FocusParams and its setters take degrees; 90
// degrees becomes 1.5708 here.
constexpr float kDeg = 0.017453292f;

// The committed "phone4mic" spatial-filter record.
SF_tunings FixtureSf() {
  phonefixture::PhoneFixture f;
  EXPECT_TRUE(f.Load());
  devconfig::DeviceConfig config(phonefixture::kPhone4Mic);
  EXPECT_NE(config.GetSfTunings(), nullptr);
  // Returns a copy because config, which the pointer came from, ends with this function. A missing
  // record yields default tunings, so the test fails through the expectation above rather than by
  // a null dereference.
  return config.GetSfTunings() ? *config.GetSfTunings() : SF_tunings();
}

// A filter fed flat spectra and per-band directions; bands listed in `out` lie at azimuth 90
// degrees, the others at the focus azimuth 0.
struct Scene {
  explicit Scene(SF_tunings const& t) : spectra(kChannels, 1025) {
    for (auto& c : spectra.data) std::fill(c.real, c.real + 1025, 1.0f);
    filter = algorithm::SpatialFilter::MakeSpatialFilter(&t, kChannels, getFreqBandLimitsBins(0));
    EXPECT_NE(filter, nullptr);
    // A constructor cannot use ASSERT, so it stops here and leaves filter null; tests check the
    // pointer before using it.
    if (!filter) return;
    filter->SetInputBufferF(spectra);
    // The filter reads these arrays through the pointers on later frames, so tests can edit
    // elements between runs, but a vector must not be resized without calling SetParams again.
    filter->SetParams(azimuth.data(), elevation.data(), ratio.data());
    vrprocessor::FocusParams p;
    p.azimuth = 0;
    // Half of 60 degrees is 30, so a band at azimuth 90 is far outside the sector.
    p.sectorWidth = 60;
    p.sectorHeight = 60;
    p.gain = 5;
    filter->SetFocusParams(p);
  }
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) filter->Process();
  }
  // Dividing out the band's energy leaves the directional power gain, before smoothing over the
  // history and compression.
  float h(int b) const { return filter->weightedEnergy[b] / filter->totalEnergy[b]; }
  SplitComplexArray spectra;
  std::vector<float> azimuth = std::vector<float>(kBands, 0.0f);
  std::vector<float> elevation = std::vector<float>(kBands, 0.0f);
  std::vector<float> ratio = std::vector<float>(kBands, 1.0f);
  // Declared last, so it is destroyed before the arrays it points into.
  std::unique_ptr<algorithm::SpatialFilter> filter;
};

// Repeats the filter's compression curve. Both branches meet at 1; 0.0631 becomes about 0.126 and
// 1.95 about 1.40, before the compensator.
float Compress(float g, float compensator) { return (g < 1.0f ? std::pow(g, 0.75f) : std::sqrt(g)) * compensator; }

TEST(SpatialFilter, FixtureGainsInAndOutOfFocus) {
  SF_tunings const t = FixtureSf();
  Scene s(t);
  ASSERT_NE(s.filter, nullptr);
  for (int b = 3; b < 29; b += 2) s.azimuth[b] = 90.0f * kDeg;
  // The history holds eight entries, so eight frames replace all its starting values.
  s.Run(8);
  std::vector<float> const gains = s.filter->GetEqGains();
  ASSERT_EQ(gains.size(), static_cast<size_t>(kBands));
  for (int b = 3; b < 29; ++b) {
    float const want = b % 2 ? 0.2022f : 1.0f;
    EXPECT_NEAR(gains[b], want, 1e-4f) << "band " << b;
  }
  // The copy is a snapshot: the next frames change the filter's gains, not the copy.
  s.filter->SetFocusGain(0.0f);
  s.Run(1);
  EXPECT_EQ(s.filter->bandGains[3], 1.0f);
  EXPECT_NEAR(gains[3], 0.2022f, 1e-4f);
}

TEST(SpatialFilter, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(SF_tunings&, Scene&)> setup;  // runs before the filter is built (tunings) ...
    // The scene arrives with no frame processed; each check calls Run itself.
    std::function<void(Scene&)> check;              // ... and after one frame
  };
  float const halfWidth = 60.0f * kDeg / 2.0f;
  Case const cases[] = {
      {"enable 0 changes nothing", nullptr,
       [](Scene& s) {
         s.filter->SetFocusEnable(vrprocessor::FocusEnable::Off);
         std::vector<float> const energy = s.filter->totalEnergy;
         int const position = s.filter->historyPosition;
         s.Run(3);
         for (float g : s.filter->bandGains) EXPECT_EQ(g, 1.0f);
         EXPECT_EQ(s.filter->totalEnergy, energy);
         EXPECT_EQ(s.filter->historyPosition, position);
       }},
      {"gain 0 gives 1 but advances", nullptr,
       [](Scene& s) {
         // Unlike FocusEnable::Off, a zero gain still moves the history on, here from entry 0 to
         // 1.
         s.filter->SetFocusGain(0.0f);
         int const position = s.filter->historyPosition;
         s.Run(1);
         for (float g : s.filter->bandGains) EXPECT_EQ(g, 1.0f);
         EXPECT_EQ(s.filter->historyPosition, position + 1);
       }},
      {"exact sector edge: gain A, recorded out of focus",
       [halfWidth](SF_tunings& t, Scene& s) {
         // With 3 dB, A is 10^0.3, about 2, and cannot be mistaken for a neutral gain of 1.
         t.focus_amplification_dB = 3.0f;
         s.azimuth[10] = halfWidth;
       },
       [](Scene& s) {
         // Read before Run, because the frame writes at this position and then advances it.
         int const position = s.filter->historyPosition;
         s.Run(1);
         EXPECT_FLOAT_EQ(s.h(10), std::pow(10.0f, 0.3f));
         EXPECT_EQ(s.filter->history[10][position], 1);
         EXPECT_EQ(s.filter->history[11][position], 0);
         // 27 bands count when all are in focus, as in the lowest band case; band 10 is missing
         // here.
         EXPECT_EQ(s.filter->inFocusBandCount, 26);
       }},
      {"transition 0: just outside gets O",
       [halfWidth](SF_tunings& t, Scene& s) {
         t.sector_transition_deg = 0.0f;
         s.azimuth[10] = halfWidth + 0.01f;
       },
       [](Scene& s) {
         s.Run(1);
         EXPECT_FLOAT_EQ(s.h(10), std::pow(10.0f, -1.2f));
       }},
      {"transition 20: just outside lies between A and O",
       [halfWidth](SF_tunings&, Scene& s) { s.azimuth[10] = halfWidth + 0.01f; },
       [](Scene& s) {
         s.Run(1);
         // x is 0.01 / 0.349 = 0.0286, so the expected gain is 0.0286 * 0.0631 + 0.9714 = 0.9732.
         float const x = 0.01f / (20.0f * kDeg);
         EXPECT_NEAR(s.h(10), x * std::pow(10.0f, -1.2f) + (1.0f - x), 1e-5f);
       }},
      {"lowest band 5: bands 3 and 4 count, their gain comes from T[5]",
       [](SF_tunings& t, Scene&) {
         t.lowest_filter_band = 5;
         t.subband_gain_boost = 1.3f;
       },
       [](Scene& s) {
         s.Run(1);
         EXPECT_EQ(s.filter->inFocusBandCount, 27);
         // History entries 0 .. 3 start in focus; this frame rewrote entry 0.
         EXPECT_FLOAT_EQ(s.filter->temporalGain[3], 1.0f + 4.0f / 8.0f);
         float const want = Compress(s.filter->temporalGain[5] * 1.3f, s.filter->compensator);
         EXPECT_FLOAT_EQ(s.filter->bandGains[3], want);
         EXPECT_FLOAT_EQ(s.filter->bandGains[4], want);
       }},
      {"ratio 0: the neighbours' mean", nullptr,
       [](Scene& s) {
         s.azimuth[13] = 90.0f * kDeg;  // band 13's temporal gain of frame 1 differs from band 11's
         s.Run(1);
         std::vector<float> const previous = s.filter->temporalGain;
         s.ratio[12] = 0.0f;
         s.azimuth[13] = 0.0f;
         s.Run(1);
         // Band 11 is already updated in this frame while band 13 still holds the previous frame's
         // value, hence the mix of current and saved gains.
         EXPECT_FLOAT_EQ(s.filter->temporalGain[12], (s.filter->temporalGain[11] + previous[13]) / 2.0f);
         // With equal neighbours the mean would look the same as a plain copy of band 11.
         EXPECT_NE(previous[13], s.filter->temporalGain[11]);
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SF_tunings t = FixtureSf();
    // Tunings must be final before a filter is built, yet setup also edits directions. The probe
    // collects those edits, which are then copied into the real scene.
    Scene probe(t);  // for the setup's scene edits
    if (c.setup) c.setup(t, probe);
    Scene s(t);
    ASSERT_NE(s.filter, nullptr);
    s.azimuth = probe.azimuth;
    s.ratio = probe.ratio;
    s.filter->SetParams(s.azimuth.data(), s.elevation.data(), s.ratio.data());
    c.check(s);
  }
}

TEST(SpatialFilter, GainLimitBlendsHalfway) {
  SF_tunings t = FixtureSf();
  Scene full(t);
  // Changed only after full is built, so full keeps the fixture's limit and half gets 0.5.
  t.filter_gain_limit = 0.5f;
  Scene half(t);
  for (Scene* s : {&full, &half}) {
    for (int b = 3; b < 29; b += 3) s->azimuth[b] = 120.0f * kDeg;
    s->Run(5);
  }
  for (int b = 0; b < kBands; ++b) {
    // A full gain of 0.2 must become 0.6.
    EXPECT_NEAR(half.filter->bandGains[b], 0.5f * full.filter->bandGains[b] + 0.5f, 1e-6f) << b;
  }
  // Proves that band 3 is really attenuated; if all gains were 1, the blend would hold trivially.
  EXPECT_LT(full.filter->bandGains[3], 0.5f);
}

}  // namespace

namespace {

TEST(SpatialFilter, SingleSettersWrapAndClampButTheRecordIsStoredAsGiven) {
  SF_tunings const t = FixtureSf();
  auto f = algorithm::SpatialFilter::MakeSpatialFilter(&t, kChannels, getFreqBandLimitsBins(0));
  ASSERT_NE(f, nullptr);
  vrprocessor::FocusParams p;
  p.azimuth = 270.0f;
  p.elevation = 100.0f;
  p.sectorWidth = -5.0f;
  f->SetFocusParams(p);
  EXPECT_EQ(f->GetFocusAzimuth(), 270.0f);
  EXPECT_EQ(f->GetFocusElevation(), 100.0f);
  EXPECT_EQ(f->GetFocusSectorWidth(), -5.0f);
  // The same out-of-range values now go through the single setters, so any difference comes from
  // them.
  f->SetFocusAzimuth(270.0f);
  f->SetFocusElevation(100.0f);
  f->SetFocusSectorWidth(-5.0f);
  f->SetFocusSectorHeight(-1.0f);
  EXPECT_FLOAT_EQ(f->GetFocusAzimuth(), -90.0f);
  EXPECT_EQ(f->GetFocusElevation(), 90.0f);
  EXPECT_EQ(f->GetFocusSectorWidth(), 0.0f);
  EXPECT_EQ(f->GetFocusSectorHeight(), 0.0f);
  // -900 is -180 minus two full turns, so wrapping must remove more than one turn, and the edge
  // comes out as -180, not 180.
  f->SetFocusAzimuth(-900.0f);
  EXPECT_FLOAT_EQ(f->GetFocusAzimuth(), -180.0f);
}

}  // namespace

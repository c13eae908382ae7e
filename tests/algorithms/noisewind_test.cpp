// The wind-noise module: tuning check, pair coverage, modes and resets, the rebuilt bands, the
// transition and full-band blend, ASR mode, the metadata change, unusable buffers, and the
// "phone4mic" fixture on simulated wind bursts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bandest.h"
#include "bandtables.h"
#include "fio_trace.h"
#include "micarray.h"
#include "noisewind.h"
#include "phone_fixture.h"
#include "spatialmetadata.h"
#include "support/trace_dir.h"
#include "tuningparametermanager.h"

namespace {

using algorithm::NoiseWind;
using Mode = NoiseWind::WindNoiseControlModeLegacy;

constexpr int kFft = 2048;
constexpr int kBins = 1025;
constexpr int kRate = 48000;

algorithmUtils::BandLimits Limits() { return algorithmUtils::BandLimits(kRate, kBins, getFreqBandLimitsBins(0)); }

// Four microphones, five indicator bands over seven estimator bands (edges 0 6 13 26 51 102 205
// 410). Windy: weakest loud channel below a tenth of the strongest. The targets are the cross
// real parts (T[0] of -100 dB), so a channel pair of scene s and s + j w shares exactly |s|^2.
NoiseWindParameters Tuning() {
  NoiseWindParameters p;
  p.micPairDistances = {0.1f, 0.015f, 0.04f, 0.1011f, 0.1077f, 0.0427f};
  p.activeInputs = {1, 1, 1, 1};
  p.bandEstBandLimitsHz = {0, 150, 300, 600, 1200, 2400, 4800, 9600};
  p.bandEstSlowEstIIRfactor = 0.5f;
  p.bandEstEneTargetEstTh = {-100, 0};
  p.bandEstEneTargetSlowEstTh = {-100, 0};
  p.fullBandEstSlowEstIIRfactor = 0.5f;
  p.fullBandEstEneTargetEstTh = {0, 0};
  p.fullBandEstEneTargetSlowEstTh = {0, 0};
  p.eneMinTh = {1e-3f, 1e-3f, 1e-3f, 1e-3f, 1e-3f};
  p.eneDifTh = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
  p.eneMinStrongTh = p.eneMinTh;
  p.eneDifStrongTh = {0.03f, 0.03f, 0.03f, 0.03f, 0.03f};
  p.hangTh = {1, -1, -1, 20};
  p.hangStrongTh = {1, -1, -1, 20};
  p.hangUITh = {1, -0.5f, -1, 20};
  p.windLevelIncTh = {0.5f, 60, 40};
  p.windLevelDecTh = {0.4f, 60, 40};
  p.monoFactorEquation.assign(5, {0.5f, 0.0f});
  p.monoFactorLimitFullBandProcessingTh = 0.8f;
  p.extendedSuppressionBandwidthHz = 500;
  return p;
}

std::unique_ptr<NoiseWind> Make(NoiseWindParameters const& p, int channels = 4) {
  return NoiseWind::MakeNoiseWind(channels, kRate, 1.0f, kFft, kBins, Limits(), p);
}

// Scene: real amplitude 1 + 0.25 ch on every bin of channel ch. Wind: an imaginary part of 10 on
// channel 0 in bins below windTo.
void Fill(SplitComplexArray& s, int windTo) {
  for (int ch = 0; ch < s.channels; ++ch) {
    for (int k = 0; k < s.bins; ++k) {
      s.data[ch].real[k] = 1.0f + 0.25f * static_cast<float>(ch);
      s.data[ch].imag[k] = ch == 0 && k < windTo ? 10.0f : 0.0f;
    }
  }
}

bool SameBins(DSPSplitComplex const& a, DSPSplitComplex const& b, int from, int to) {
  for (int k = from; k < to; ++k) {
    if (a.real[k] != b.real[k] || a.imag[k] != b.imag[k]) return false;
  }
  return true;
}

struct Rig {
  explicit Rig(NoiseWindParameters const& p, int channels = 4) : in(channels, kBins), out(2, kBins), nw(Make(p, channels)) {
    nw->SetInputBufferF(in);
    nw->SetOutputBufferF(out);
  }
  void Run(int frames, int windTo) {
    Fill(in, windTo);
    for (int i = 0; i < frames; ++i) nw->Process();
  }
  SplitComplexArray in, out;
  std::unique_ptr<NoiseWind> nw;
};

// ---------------------------------------------------------------------------------------------
// Tuning check

TEST(NoiseWindCheckTest, RefusesWhatWouldBeReadOutOfBounds) {
  struct Case {
    const char* name;
    std::function<void(NoiseWindParameters&)> edit;
    bool indicator = false;  // the wind indicator refuses it too
  };
  std::vector<Case> const cases = {
      {"activeInputs shorter than the channels", [](NoiseWindParameters& p) { p.activeInputs.pop_back(); }},
      {"micPairDistances shorter than the pairs", [](NoiseWindParameters& p) { p.micPairDistances.pop_back(); }},
      {"one active input", [](NoiseWindParameters& p) { p.activeInputs = {0, 0, 1, 0}; }},
      {"bandEstBandLimitsHz of one value", [](NoiseWindParameters& p) { p.bandEstBandLimitsHz = {0}; }},
      {"eneMinTh empty", [](NoiseWindParameters& p) { p.eneMinTh.clear(); }},
      {"eneMinTh beyond the estimator's bands", [](NoiseWindParameters& p) { p.eneMinTh.assign(8, 1e-3f); }},
      {"eneDifTh shorter than eneMinTh", [](NoiseWindParameters& p) { p.eneDifTh.pop_back(); }, true},
      {"eneMinStrongTh shorter than eneMinTh", [](NoiseWindParameters& p) { p.eneMinStrongTh.pop_back(); }, true},
      {"eneDifStrongTh shorter than eneMinTh", [](NoiseWindParameters& p) { p.eneDifStrongTh.pop_back(); }, true},
      {"hangTh of 3", [](NoiseWindParameters& p) { p.hangTh.pop_back(); }, true},
      {"hangStrongTh of 3", [](NoiseWindParameters& p) { p.hangStrongTh.pop_back(); }, true},
      {"hangUITh of 3", [](NoiseWindParameters& p) { p.hangUITh.pop_back(); }, true},
      {"windLevelIncTh of 2", [](NoiseWindParameters& p) { p.windLevelIncTh.pop_back(); }, true},
      {"windLevelDecTh of 2", [](NoiseWindParameters& p) { p.windLevelDecTh.pop_back(); }, true},
      {"monoFactorEquation short of the indicator bands", [](NoiseWindParameters& p) { p.monoFactorEquation.pop_back(); }},
      {"monoFactorEquation of one row for one band",
       [](NoiseWindParameters& p) {
         p.eneMinTh.resize(1);
         p.monoFactorEquation.resize(1);
       }},
      {"a monoFactorEquation row of one value", [](NoiseWindParameters& p) { p.monoFactorEquation[3] = {0.5f}; }},
      {"bandEstEneTargetEstTh of one value", [](NoiseWindParameters& p) { p.bandEstEneTargetEstTh = {0}; }},
      {"bandEstEneTargetSlowEstTh empty", [](NoiseWindParameters& p) { p.bandEstEneTargetSlowEstTh.clear(); }},
  };
  std::string reason;
  ASSERT_TRUE(algorithm::CheckNoiseWindParameters(Tuning(), 4, &reason)) << reason;
  for (Case const& c : cases) {
    NoiseWindParameters p = Tuning();
    c.edit(p);
    reason.clear();
    EXPECT_FALSE(algorithm::CheckNoiseWindParameters(p, 4, &reason)) << c.name;
    EXPECT_FALSE(reason.empty()) << c.name;
    EXPECT_THROW(Make(p), std::invalid_argument) << c.name;
    if (c.indicator) {
      NoiseWind::WindInd ind;
      EXPECT_THROW(ind.SetParameters(4, p), std::invalid_argument) << c.name;
    }
  }
}

TEST(NoiseWindCheckTest, AcceptsWhatTheModuleDoesNotRead) {
  struct Case {
    const char* name;
    int channels;
    std::function<void(NoiseWindParameters&)> edit;
  };
  std::vector<Case> const cases = {
      {"disabled with no active input", 4,
       [](NoiseWindParameters& p) {
         p.disableNoiseWindProcessing = true;
         p.activeInputs = {0, 0, 0, 0};
         p.bandEstEneTargetEstTh.clear();
       }},
      {"two channels, one pair", 2,
       [](NoiseWindParameters& p) {
         p.activeInputs = {1, 1};
         p.micPairDistances = {0.1f};
       }},
      {"two active of four, short pair thresholds unread only without pairs", 4,
       [](NoiseWindParameters& p) { p.activeInputs = {1, 0, 0, 1}; }},
      {"one band, two mono rows", 4,
       [](NoiseWindParameters& p) {
         p.eneMinTh.resize(1);
         p.monoFactorEquation.resize(2);
       }},
  };
  for (Case const& c : cases) {
    NoiseWindParameters p = Tuning();
    c.edit(p);
    std::string reason;
    EXPECT_TRUE(algorithm::CheckNoiseWindParameters(p, c.channels, &reason)) << c.name << ": " << reason;
    EXPECT_NO_THROW(Make(p, c.channels)) << c.name;
  }
  EXPECT_THROW(NoiseWind::MakeNoiseWind(4, kRate, 1.0f, kFft, 513, Limits(), Tuning()), std::invalid_argument);
  EXPECT_THROW(NoiseWind::MakeNoiseWind(4, kRate, 1.0f, kFft, kBins, algorithmUtils::BandLimits(kRate, kBins, std::vector<int>{10, 20}),
                                        Tuning()),
               std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Construction

TEST(NoiseWindTest, BinsAndPairCoverage) {
  auto nw = Make(Tuning());
  EXPECT_EQ(nw->HzToBins({0, 150, 300, 9600, 30000, -100, std::numeric_limits<float>::quiet_NaN()}),
            (std::vector<int>{0, 6, 13, 410, 1024, 0, 0}));
  EXPECT_EQ(nw->ExtendedSuppressionBins(), 21);  // 500 / 48000 x 2048 + 0.5
  // A pair covers the bands whose upper frequency (edge - 1 bins) times its distance stays below
  // 31.115 m/s: 0.1 m reaches 281 Hz, 0.015 m 1172 Hz, 0.04 m 586 Hz.
  algorithm::BandEst const& est = nw->BandEstimator();
  std::vector<int> covered;
  for (auto const& pair : est.pairs) covered.push_back(pair.bandCount);
  EXPECT_EQ(covered, (std::vector<int>{2, 4, 3, 2, 2, 3}));
  EXPECT_EQ(est.maxPairBands, 4);
  EXPECT_EQ(nw->FullBandEstimator().bandCount, 31);

  NoiseWindParameters p = Tuning();
  p.micPairDistances.assign(6, 0.0f);
  auto zero = Make(p);
  for (auto const& pair : zero->BandEstimator().pairs) EXPECT_EQ(pair.bandCount, 7);
  // Inactive inputs leave their pairs out: mics 0 and 3 form the only pair (distance 0.04).
  p = Tuning();
  p.activeInputs = {1, 0, 0, 1};
  auto two = Make(p);
  ASSERT_EQ(two->BandEstimator().pairs.size(), 1u);
  EXPECT_EQ(two->BandEstimator().pairs[0].bandCount, 3);
  EXPECT_EQ(two->BandEstimator().channelCount, 2);
}

// ---------------------------------------------------------------------------------------------
// Modes

TEST(NoiseWindTest, ModesCopyIndicateOrProcess) {
  struct Case {
    const char* name;
    bool disable;
    vrprocessor::WindNoiseControlMode processing;
    vrprocessor::WindIndicationMode indication;
    bool copies;       // output equals working channels 0 and 1
    bool advances;     // the indicator's counters move
    bool reports;      // IsWindNoiseParamsChanged reports
    int levelAfter;    // the level after 10 frames of wind (10 reports)
  };
  using P = vrprocessor::WindNoiseControlMode;
  using I = vrprocessor::WindIndicationMode;
  Case const cases[] = {
      {"mode 0", false, P::Off, I::Off, true, false, false, 10},
      {"disabled: level decays from 10", true, P::On, I::On, true, false, true, 0},
      // Three windy bands of five: m1 = m2 = 0.03 per frame, the level 10 7 9 14 18 22 27 32 37
      // 42 47.
      {"indication only", false, P::Off, I::On, true, true, true, 47},
      {"processing without indications", false, P::On, I::Off, false, true, false, 10},
      {"processing with indications", false, P::On, I::On, false, true, true, 47},
  };
  for (Case const& c : cases) {
    NoiseWindParameters p = Tuning();
    p.disableNoiseWindProcessing = c.disable;
    Rig rig(p);
    rig.nw->SetProcessingMode(c.processing);
    rig.nw->SetIndicationMode(c.indication);
    Fill(rig.in, 26);
    SpatialMetaData* meta = nullptr;
    initSpatialMetaData(&meta, 32);
    ASSERT_NE(meta, nullptr);
    vrprocessor::WindParams params{false, -1};
    int reports = 0;
    for (int i = 0; i < 10; ++i) {
      rig.nw->Process();
      rig.nw->ModifyMetaData(meta);
      if (rig.nw->IsWindNoiseParamsChanged(params)) ++reports;
    }
    bool const copied = SameBins(rig.out.data[0], rig.in.data[0], 0, kBins) && SameBins(rig.out.data[1], rig.in.data[1], 0, kBins);
    EXPECT_EQ(copied, c.copies) << c.name;
    EXPECT_EQ(rig.nw->Indicator().hang[0] > 0.0f, c.advances) << c.name;
    EXPECT_EQ(reports > 0, c.reports) << c.name;
    EXPECT_EQ(rig.nw->StoredWindLevel(), c.levelAfter) << c.name;
    if (c.reports) {
      EXPECT_EQ(params.level, c.levelAfter) << c.name;
      EXPECT_EQ(params.windy, c.levelAfter > 0) << c.name;
    }
    // Only processing lowers the ratios.
    bool const lowered = meta->energyRatio[0] < 0.83f - 1e-6f;
    EXPECT_EQ(lowered, !c.copies) << c.name;
    freeSpatialMetaData(meta);
  }
}

TEST(NoiseWindTest, ModeChangesKeepOrResetTheHistory) {
  Rig rig(Tuning());
  rig.nw->SetIndicationMode(vrprocessor::WindIndicationMode::On);
  rig.nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
  EXPECT_EQ(rig.nw->GetMode(), Mode::Processing);
  rig.Run(8, 26);
  vrprocessor::WindParams params{};
  for (int i = 0; i < 3; ++i) rig.nw->IsWindNoiseParamsChanged(params);
  int const level = rig.nw->StoredWindLevel();
  EXPECT_GT(level, 10);
  EXPECT_FLOAT_EQ(rig.nw->Indicator().hang[0], 8.0f);
  EXPECT_GT(rig.nw->WindMeasure()[0], 0.0f);

  // Processing 1 -> 0 with indications on: indication only, the indicator and level kept, the
  // per-frame state cleared.
  rig.nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::Off);
  EXPECT_EQ(rig.nw->GetMode(), Mode::IndicationOnly);
  EXPECT_FLOAT_EQ(rig.nw->Indicator().hang[0], 8.0f);
  EXPECT_EQ(rig.nw->StoredWindLevel(), level);
  EXPECT_EQ(rig.nw->WindMeasure()[0], 0.0f);
  EXPECT_EQ(rig.nw->MonoFactors(0)[0], 0.0f);
  // Back to processing: still no full reset.
  rig.nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
  EXPECT_FLOAT_EQ(rig.nw->Indicator().hang[0], 8.0f);
  // Everything off: full reset, the level back at 10.
  rig.nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::Off);
  rig.nw->SetIndicationMode(vrprocessor::WindIndicationMode::Off);
  EXPECT_EQ(rig.nw->GetMode(), Mode::Off);
  EXPECT_EQ(rig.nw->Indicator().hang[0], 0.0f);
  EXPECT_EQ(rig.nw->StoredWindLevel(), 10);
  EXPECT_EQ(rig.nw->BandEstimator().smoothedEnergy[0][0], 0.0f);
  // The legacy setter goes the same way.
  rig.nw->SetMode(Mode::IndicationOnly);
  EXPECT_EQ(rig.nw->GetMode(), Mode::IndicationOnly);
  EXPECT_FALSE(rig.nw->IsWindNoiseParamsChanged(params));  // indications are still off
}

// ---------------------------------------------------------------------------------------------
// The rebuilt spectrum

TEST(NoiseWindTest, WindInTheLowBandsRebuildsOnlyThoseBands) {
  // Wind in bands 0 and 1 (bins below 13): two windy bands; the pairs reach band 4, so no
  // transition, and the strong counters of two of five bands keep e at 0.
  Rig rig(Tuning());
  rig.nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
  rig.Run(12, 13);
  ASSERT_EQ(rig.nw->Indicator().WindyBands(), 2);
  EXPECT_TRUE(SameBins(rig.out.data[0], rig.in.data[0], 13, kBins));
  EXPECT_TRUE(SameBins(rig.out.data[1], rig.in.data[1], 13, kBins));
  EXPECT_FALSE(SameBins(rig.out.data[0], rig.in.data[0], 0, 13));

  // Band 0 in closed form from the estimator's fields. Channel 0 holds 101 per bin there, so
  // the weakest channel, and the composite, is channel 1 (amplitude 1.25).
  algorithm::BandEst const& est = rig.nw->BandEstimator();
  float const limit = rig.nw->Indicator().MonoFactorLimit();
  EXPECT_FLOAT_EQ(limit, 24.0f / 100.0f);  // 12 strong frames in bands 0 and 1
  ASSERT_EQ(est.minEnergyChannel[0], 1);
  float const T = est.targetEnergy[0];
  float const r0 = std::sqrt(T / est.energy[0][0]);
  float const rs = std::sqrt(est.smoothedTargetEnergy[0] / est.smoothedEnergy[1][0]);
  float const g0 = std::min({rs, r0, 1.0f});
  float const m0 = std::min(std::max(limit, 0.5f * (1.0f - g0)), 1.0f);
  float const q = std::min(std::sqrt(T / est.energy[1][0]), 1.0f);
  EXPECT_NEAR(rig.nw->MonoFactors(0)[0], m0, 1e-6f);
  EXPECT_NEAR(rig.nw->MinEnergyGains()[0], q, 1e-6f);
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(rig.out.data[0].real[k], g0 * (1 - m0) * 1.0f + q * m0 * 1.25f, 1e-5f);
    EXPECT_NEAR(rig.out.data[0].imag[k], g0 * (1 - m0) * 10.0f, 1e-5f);
  }
  // Above the windy bands the mono factors and the measure are e = 0.
  EXPECT_EQ(rig.nw->MonoFactors(0)[2], 0.0f);
  EXPECT_EQ(rig.nw->WindMeasure()[13], 0.0f);
  EXPECT_NEAR(rig.nw->WindMeasure()[0], std::max(m0, rig.nw->MonoFactors(1)[0]), 1e-6f);
}

TEST(NoiseWindTest, TransitionOnlyWhenEveryPairBandIsWindy) {
  // All pairs at 0.1 m cover two bands, so two windy bands reach the largest pair band count and
  // the 21-bin transition fades from band 1's coherence gain to 1.
  NoiseWindParameters p = Tuning();
  p.micPairDistances.assign(6, 0.1f);
  Rig rig(p);
  rig.nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
  rig.Run(12, 13);
  ASSERT_EQ(rig.nw->Indicator().WindyBands(), 2);
  ASSERT_EQ(rig.nw->BandEstimator().maxPairBands, 2);
  algorithm::BandEst const& est = rig.nw->BandEstimator();
  float const c0 = std::min(std::sqrt(est.targetEnergy[1] / est.energy[0][1]), 1.0f);
  ASSERT_LT(c0, 0.5f);
  for (int k = 0; k < 21; ++k) {
    float const t = k / 21.0f;
    EXPECT_NEAR(rig.out.data[0].real[13 + k], (t + (1 - t) * c0) * rig.in.data[0].real[13 + k], 1e-5f) << k;
  }
  EXPECT_TRUE(SameBins(rig.out.data[0], rig.in.data[0], 13 + 21, kBins));
}

TEST(NoiseWindTest, FullBandThresholdBlendsTheCompositeAboveTheWindyBands) {
  struct Case {
    const char* name;
    float threshold;
    float e;
  };
  // After 12 frames the mono-factor limit is 0.24.
  Case const cases[] = {
      {"limit at the threshold: e 0", 0.24f, 0.0f},
      {"limit above the threshold plus 0.05: e 1", 0.19f, 1.0f},
      {"halfway", 0.215f, 0.5f},
  };
  for (Case const& c : cases) {
    NoiseWindParameters p = Tuning();
    p.monoFactorLimitFullBandProcessingTh = c.threshold;
    Rig rig(p);
    rig.nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
    rig.Run(12, 13);
    ASSERT_FLOAT_EQ(rig.nw->Indicator().MonoFactorLimit(), 0.24f) << c.name;
    // The composite from bin 14 on is channel 0's scene (amplitude 1), the weakest channel there
    // (the metadata band of bins 12 and 13 still holds wind).
    for (int k : {14, 40, 500, 1024}) {
      for (int j = 0; j < 2; ++j) {
        float const w = rig.in.data[j].real[k];
        EXPECT_NEAR(rig.out.data[j].real[k], (1 - c.e) * w + c.e * 1.0f, 1e-5f) << c.name << " bin " << k;
      }
    }
    EXPECT_NEAR(rig.nw->WindMeasure()[600], c.e, 1e-6f) << c.name;
    EXPECT_NEAR(rig.nw->MonoFactors(1).back(), c.e, 1e-6f) << c.name;
  }
}

TEST(NoiseWindTest, AsrModeWithoutWindGivesTheLoudestComposite) {
  NoiseWindParameters p = Tuning();
  p.asrMode = 1;
  Rig rig(p);
  rig.nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
  rig.Run(3, 0);
  ASSERT_EQ(rig.nw->Indicator().WindyBands(), 0);
  // Channel 3 (amplitude 1.75) is the strongest everywhere.
  for (int j = 0; j < 2; ++j) {
    for (int k = 0; k < kBins; ++k) {
      ASSERT_FLOAT_EQ(rig.out.data[j].real[k], 3.5f * 1.75f) << j << " " << k;
      ASSERT_EQ(rig.out.data[j].imag[k], 0.0f);
    }
  }
  // With wind the bins above the windy bands carry 3.5 x the loudest composite (e = 0).
  rig.Run(12, 13);
  ASSERT_EQ(rig.nw->Indicator().WindyBands(), 2);
  EXPECT_NEAR(rig.out.data[1].real[500], 3.5f * 1.75f, 1e-5f);
}

TEST(NoiseWindTest, BinsBelowTheFirstBandPassUnchanged) {
  // Bands from 100 Hz on (bin 4): bins 0 to 3 belong to no band. They pass as they come, also in
  // ASR mode, where they carry 3.5 x the loudest composite every frame instead of growing.
  for (int asr : {0, 1}) {
    NoiseWindParameters p = Tuning();
    p.asrMode = asr;
    p.bandEstBandLimitsHz[0] = 100;
    Rig rig(p);
    rig.nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
    rig.Run(12, 13);
    ASSERT_EQ(rig.nw->BandEstimator().bandEdges[0], 4);
    ASSERT_EQ(rig.nw->Indicator().WindyBands(), 2) << asr;
    float const gain = asr ? 3.5f : 1.0f;
    for (int k = 0; k < 4; ++k) {
      // The loudest channel there is channel 0 (1 + 10j).
      EXPECT_FLOAT_EQ(rig.out.data[0].real[k], gain * 1.0f) << asr << " bin " << k;
      EXPECT_FLOAT_EQ(rig.out.data[0].imag[k], gain * 10.0f) << asr << " bin " << k;
      EXPECT_FLOAT_EQ(rig.out.data[1].real[k], gain * (asr ? 1.0f : 1.25f)) << asr << " bin " << k;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Metadata

TEST(NoiseWindTest, MetadataRatiosFollowTheMonoFactors) {
  NoiseWindParameters p = Tuning();
  p.monoFactorLimitFullBandProcessingTh = 0.215f;  // e = 0.5 above the windy bands
  Rig rig(p);
  rig.nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
  rig.Run(12, 13);
  ASSERT_EQ(rig.nw->Indicator().WindyBands(), 2);
  EXPECT_NEAR(rig.nw->MonoFactors(0).back(), 0.5f, 1e-5f);
  // The per-bin measure in closed form from the mono factors: max(m0, m1) in the windy bands,
  // e (the factor of every band above them) from there on.
  std::vector<int> const& edge = rig.nw->BandEstimator().bandEdges;
  auto expectRatios = [&](SpatialMetaData const* meta, const char* when) {
    std::vector<float> measure(kBins, 0.0f);
    for (int b = 0; b < 2; ++b) {
      for (int k = edge[b]; k < edge[b + 1]; ++k) measure[k] = std::max(rig.nw->MonoFactors(0)[b], rig.nw->MonoFactors(1)[b]);
    }
    for (int k = edge[2]; k < kBins; ++k) measure[k] = rig.nw->MonoFactors(0).back();
    std::vector<int> const& L = rig.nw->MetadataBandLimits();
    for (int b = 0; b < 32; ++b) {
      int const lo = b == 0 ? 0 : L[b - 1] + 1;
      double sum = 0.0;
      for (int k = lo; k <= L[b]; ++k) sum += measure[k];
      double const factor = L[b] < lo ? 1.0 : std::min(std::max(1.0 - sum / (L[b] - lo + 1), 0.0), 1.0);
      EXPECT_NEAR(meta->energyRatio[b], 0.83 * factor, 1e-5) << when << " band " << b;
    }
  };
  SpatialMetaData* meta = nullptr;
  initSpatialMetaData(&meta, 32);
  ASSERT_NE(meta, nullptr);
  rig.nw->ModifyMetaData(meta);
  expectRatios(meta, "windy frame");

  // Wind-free frames: once the indicator lets go, frames pass through but the measure of the
  // last rebuilt frame keeps lowering the ratios.
  rig.Run(20, 0);
  ASSERT_EQ(rig.nw->Indicator().WindyBands(), 0);
  ASSERT_TRUE(SameBins(rig.out.data[0], rig.in.data[0], 0, kBins));
  for (int b = 0; b < 32; ++b) meta->energyRatio[b] = 0.83f;
  rig.nw->ModifyMetaData(meta);
  expectRatios(meta, "pass-through frame");
  freeSpatialMetaData(meta);
}

TEST(NoiseWindTest, FullMeasureZeroesTheRatio) {
  // A limit that reaches 1 forces every mono factor to 1.
  NoiseWindParameters p = Tuning();
  p.eneDifStrongTh.assign(5, 1.0f);  // every loud band counts as strong wind
  p.monoFactorLimitFullBandProcessingTh = 0.8f;
  Rig rig(p);
  rig.nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
  rig.Run(25, 410);
  ASSERT_FLOAT_EQ(rig.nw->Indicator().MonoFactorLimit(), 1.0f);
  SpatialMetaData* meta = nullptr;
  initSpatialMetaData(&meta, 32);
  rig.nw->ModifyMetaData(meta);
  // Every band to 0, except band 14, whose range (bins 21 to 20) is empty.
  std::vector<int> const& L = rig.nw->MetadataBandLimits();
  ASSERT_LT(L[14], L[13] + 1);
  for (int b = 0; b < 32; ++b) EXPECT_EQ(meta->energyRatio[b], b == 14 ? 0.83f : 0.0f) << b;
  freeSpatialMetaData(meta);
}

// ---------------------------------------------------------------------------------------------
// Unusable buffers

TEST(NoiseWindTest, ShortBuffersStayInBounds) {
  auto nw = Make(Tuning());
  nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
  nw->SetIndicationMode(vrprocessor::WindIndicationMode::On);
  // Spectra of two channels while the tuning names four: a plain copy.
  SplitComplexArray two(2, kBins), out(2, kBins);
  Fill(two, 26);
  nw->SetInputBufferF(two);
  nw->SetOutputBufferF(out);
  for (int i = 0; i < 10; ++i) nw->Process();
  EXPECT_TRUE(SameBins(out.data[0], two.data[0], 0, kBins));
  EXPECT_TRUE(SameBins(out.data[1], two.data[1], 0, kBins));
  // One channel: channel 1 comes out silent.
  SplitComplexArray one(1, kBins);
  Fill(one, 0);
  nw->SetInputBufferF(one);
  nw->Process();
  EXPECT_TRUE(SameBins(out.data[0], one.data[0], 0, kBins));
  EXPECT_EQ(out.data[1].real[100], 0.0f);
  // Spectra of 513 bins: copied, the rest silent.
  SplitComplexArray shortBins(4, 513);
  Fill(shortBins, 26);
  nw->SetInputBufferF(shortBins);
  nw->Process();
  EXPECT_TRUE(SameBins(out.data[0], shortBins.data[0], 0, 513));
  EXPECT_EQ(out.data[0].real[800], 0.0f);
  // An output of one channel is left alone.
  SplitComplexArray narrow(1, kBins);
  narrow.data[0].real[0] = 7.0f;
  nw->SetInputBufferF(two);
  nw->SetOutputBufferF(narrow);
  nw->Process();
  EXPECT_EQ(narrow.data[0].real[0], 7.0f);
}

// ---------------------------------------------------------------------------------------------
// Traces

TEST(NoiseWindTest, TracesTheModuleAndBothEstimators) {
  tracetest::TraceDir dir("vek_noisewind");
  ASSERT_TRUE(dir.ok());
  std::string const prefix = dir.prefix();
  auto nw = Make(Tuning());
  {
    FIO_TRACE trace;
    nw->AddTraces(&trace, 47);
    ASSERT_EQ(trace.groups.size(), 3u);
    char const* const names[] = {".noisewind", ".bandest", ".fullBandEst"};
    for (int g = 0; g < 3; ++g) {
      EXPECT_EQ(trace.groups[g]->name, names[g]);
      EXPECT_EQ(trace.groups[g]->optionLetter, 'M');
      EXPECT_EQ(trace.groups[g]->rate, 47);
    }
    EXPECT_EQ(trace.set_opt_arg('M', "*"), 0);
    std::string err;
    ASSERT_EQ(trace.open("", prefix.c_str(), &err), 0) << err;
    ASSERT_EQ(trace.write(0, &err, nullptr), 0) << err;
  }
  nw->AddTraces(nullptr, 47);  // no registry: nothing happens
  struct File {
    const char* name;
    unsigned channels, values;
  };
  File const files[] = {
      {".noisewind.monoFactor.wav", 2, 8},         {".noisewind.minEneEQ.wav", 1, 7},
      {".noisewind.windInd.eneMinTh.wav", 1, 5},   {".noisewind.windInd.hang.wav", 1, 5},
      {".noisewind.windInd.hangStrong.wav", 1, 5}, {".noisewind.windInd.monoFactorLimit.wav", 1, 1},
      {".noisewind.windInd.windlevel.wav", 1, 1},  {".noisewind.windyBands.wav", 1, 1},
      {".bandest.ene.wav", 4, 7},                  {".fullBandEst.ene.wav", 4, 31},
  };
  for (File const& f : files) {
    std::vector<unsigned char> const file = dir.bytes(f.name);
    ASSERT_EQ(file.size(), 44u + f.channels * f.values * 4) << f.name;
    EXPECT_EQ(file[22], f.channels) << f.name;
    EXPECT_EQ(tracetest::le32(file, 24), f.values * 47) << f.name;
  }
  // The level is written as an integer: 10 after construction.
  EXPECT_EQ(tracetest::le32(dir.bytes(".noisewind.windInd.windlevel.wav"), 44), 10u);
}

// ---------------------------------------------------------------------------------------------
// "phone4mic" on simulated wind

struct BandPowers {
  std::vector<double> in0, in1, out0, out1;  // per band-estimator band, summed over frames
};

void AddBands(std::vector<int> const& edge, DSPSplitComplex const& s, std::vector<double>& sum) {
  for (size_t b = 0; b + 1 < edge.size(); ++b) {
    for (int k = edge[b]; k < edge[b + 1]; ++k) sum[b] += double(s.real[k]) * s.real[k] + double(s.imag[k]) * s.imag[k];
  }
}

double Db(double a, double b) { return 10.0 * std::log10(a / b); }

class Phone4MicWindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    phonefixture::PhoneFixture fixture;
    ASSERT_TRUE(fixture.ok());
    ASSERT_TRUE(fixture.Load());
    KubCaptureDevicePtr device = phonefixture::Phone4MicDevice();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->config.noisewind);
    tuning = *device->config.noisewind;
    std::string reason;
    ASSERT_TRUE(algorithm::CheckNoiseWindParameters(tuning, 4, &reason)) << reason;
  }

  // A frontal white plane wave (RMS 0.03) and, when burstOn > 0, wind on microphone 0: noise
  // low-passed at 800 Hz, RMS 0.5 (about 24 dB above the scene below 800 Hz), in bursts.
  micarray::Simulator Scene(int burstOn, int burstOff) {
    micarray::Simulator sim(micarray::Phone4(), 7);
    micarray::PlaneWave wave;
    wave.level = 0.03;
    sim.AddPlaneWave(wave);
    if (burstOn > 0) {
      micarray::MicNoise wind;
      wind.level = 0.5;
      wind.lowPassHz = 800;
      wind.burstOnFrames = burstOn;
      wind.burstOffFrames = burstOff;
      wind.mics = {0};
      sim.AddMicNoise(wind);
    }
    return sim;
  }

  static void Next(micarray::Simulator& sim, SplitComplexArray& in) {
    std::vector<std::vector<float>> re, im;
    sim.NextSpectra(kFft, re, im);
    for (int m = 0; m < in.channels; ++m) {
      std::copy(re[m].begin(), re[m].end(), in.data[m].real);
      std::copy(im[m].begin(), im[m].end(), in.data[m].imag);
    }
  }

  // The module on in/out with indications on.
  std::unique_ptr<NoiseWind> Module(SplitComplexArray& in, SplitComplexArray& out) {
    auto nw = NoiseWind::MakeNoiseWind(4, kRate, 1.0f, kFft, kBins, Limits(), tuning);
    nw->SetInputBufferF(in);
    nw->SetOutputBufferF(out);
    nw->SetIndicationMode(vrprocessor::WindIndicationMode::On);
    return nw;
  }

  NoiseWindParameters tuning;
};

TEST(SimulatedWindTest, LowPassedBurstsOnChosenMicrophones) {
  micarray::Simulator sim(micarray::Phone4(), 7);
  micarray::MicNoise wind;
  wind.level = 0.5;
  wind.lowPassHz = 800;
  wind.burstOnFrames = 4;  // blocks of 512 samples
  wind.burstOffFrames = 4;
  wind.mics = {0, 2};
  sim.AddMicNoise(wind);
  std::vector<std::vector<float>> const pcm = sim.RenderPcm(8 * 512);
  auto power = [&](int mic, int from, int to) {
    double sum = 0.0;
    for (int i = from; i < to; ++i) sum += double(pcm[mic][i]) * pcm[mic][i];
    return sum / (to - from);
  };
  EXPECT_NEAR(power(0, 0, 2048), 0.25, 0.1);  // RMS 0.5 while on
  EXPECT_EQ(power(0, 2048, 4096), 0.0);       // off
  EXPECT_GT(power(2, 0, 2048), 0.1);
  EXPECT_EQ(power(1, 0, 4096), 0.0);  // not chosen
  EXPECT_EQ(power(3, 0, 4096), 0.0);
  // In the spectra: low-passed, on the chosen microphones only.
  std::vector<std::vector<float>> re, im;
  double low = 0.0, high = 0.0, other = 0.0;
  for (int frame = 0; frame < 4; ++frame) {
    sim.NextSpectra(kFft, re, im);
    for (int k = 1; k < 30; ++k) low += double(re[0][k]) * re[0][k] + double(im[0][k]) * im[0][k];
    for (int k = 400; k < 429; ++k) high += double(re[0][k]) * re[0][k] + double(im[0][k]) * im[0][k];
    for (int k = 0; k < kBins; ++k) other += std::fabs(re[1][k]) + std::fabs(im[3][k]);
  }
  EXPECT_GT(Db(low, high), 15.0);  // about 21 dB: 9400 Hz against 300 Hz at an 800 Hz corner
  EXPECT_EQ(other, 0.0);
}

// 1024-sample frames: 2 s are 94 frames.
constexpr int kTwoSeconds = 94;

TEST_F(Phone4MicWindTest, LevelFollowsTheBursts) {
  // Bursts of 2 s every 5 s; the first starts at frame 0, the second at frame 235.
  int const on = kTwoSeconds, off = 141, period = on + off;
  micarray::Simulator sim = Scene(on, off);
  SplitComplexArray in(4, kBins), out(2, kBins);
  auto nw = Module(in, out);
  int firstWindy = -1, peak = 0, zeroAt = -1, halfAt = -1;
  vrprocessor::WindParams params{false, 0};
  for (int frame = 0; frame < 2 * period; ++frame) {
    Next(sim, in);
    nw->Process();
    nw->IsWindNoiseParamsChanged(params);
    int const phase = frame - period;  // the second burst
    if (phase < 0) continue;
    if (phase < on) {
      if (params.windy && firstWindy < 0) firstWindy = phase;
      peak = std::max(peak, params.level);
      if (halfAt < 0 && params.level >= 50) halfAt = phase;
    } else if (zeroAt < 0 && params.level == 0) {
      zeroAt = phase - on;
    }
  }
  EXPECT_GE(firstWindy, 0);
  EXPECT_LE(firstWindy, 10);
  EXPECT_GE(peak, 50);
  EXPECT_GE(zeroAt, 0);
  EXPECT_LE(zeroAt, kTwoSeconds);
  RecordProperty("first_windy_frame", firstWindy);
  RecordProperty("peak_level", peak);
  RecordProperty("frames_to_level_50", halfAt);
  RecordProperty("frames_to_zero", zeroAt);
}

TEST_F(Phone4MicWindTest, NoWindNoIndication) {
  micarray::Simulator sim = Scene(0, 0);
  SplitComplexArray in(4, kBins), out(2, kBins);
  auto nw = Module(in, out);
  nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
  vrprocessor::WindParams params{true, -1};
  std::vector<int> levels;
  for (int frame = 0; frame < kTwoSeconds; ++frame) {
    Next(sim, in);
    nw->Process();
    ASSERT_EQ(nw->Indicator().WindyBands(), 0) << frame;
    if (nw->IsWindNoiseParamsChanged(params)) {
      levels.push_back(params.level);
      EXPECT_FALSE(params.windy) << frame;
    }
  }
  // From the start-up level 10 straight down to 0 (0.04 x 10 rounds to 0), and no report after
  // that.
  EXPECT_EQ(levels, (std::vector<int>{0}));
  EXPECT_TRUE(SameBins(out.data[0], in.data[0], 0, kBins));
}

TEST_F(Phone4MicWindTest, ProcessingRemovesTheWindOfMicrophoneZero) {
  micarray::Simulator sim = Scene(1000, 0);  // wind all along
  SplitComplexArray in(4, kBins), out(2, kBins);
  auto nw = Module(in, out);
  nw->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
  std::vector<int> const& edge = nw->BandEstimator().bandEdges;
  size_t const bands = edge.size() - 1;
  BandPowers p{std::vector<double>(bands), std::vector<double>(bands), std::vector<double>(bands), std::vector<double>(bands)};
  for (int frame = 0; frame < 80; ++frame) {
    Next(sim, in);
    nw->Process();
    if (frame < 30) continue;  // let the indicator settle
    AddBands(edge, in.data[0], p.in0);
    AddBands(edge, in.data[1], p.in1);
    AddBands(edge, out.data[0], p.out0);
    AddBands(edge, out.data[1], p.out1);
  }
  int const windy = nw->Indicator().WindyBands();
  ASSERT_GE(windy, 3);
  // Bands below 600 Hz: edges 0, 6, 13, 26. The simulated wind stands 20 dB or more above the
  // scene there.
  for (int b = 0; b < 3; ++b) {
    EXPECT_GE(Db(p.in0[b], p.in1[b]), 20.0) << "band " << b;
    double const drop = Db(p.in0[b], p.out0[b]);
    double const toWindFree = Db(p.out0[b], p.in1[b]);
    EXPECT_GE(drop, 10.0) << "band " << b;
    EXPECT_LE(std::fabs(toWindFree), 3.0) << "band " << b;
    RecordProperty("drop_db_band" + std::to_string(b), std::to_string(drop));
    RecordProperty("out0_vs_windfree_db_band" + std::to_string(b), std::to_string(toWindFree));
  }
  for (size_t b = 0; b < bands; ++b) {
    double const change = Db(p.out1[b], p.in1[b]);
    EXPECT_LT(std::fabs(change), 1.0) << "band " << b;
    RecordProperty("ch1_change_db_band" + std::to_string(b), std::to_string(change));
  }
}

}  // namespace

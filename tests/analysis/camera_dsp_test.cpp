// The camera-type analysis modules: delay correlation, the SPAC records and the microphone
// selector, the direction analysis and the stereo downmix, on exact simulated spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "camera_test_util.h"
#include "delaycorrelation.h"
#include "vektostereo.h"
#include "vrdevicetables.h"
#include "wexolhook.h"

using namespace cameratest;
using micarray::PlaneWave;
using micarray::Simulator;

namespace {

// The last bin of each of the 32 bands, inclusive: band b runs from the entry before it plus one
// up to its own entry, so band 12 holds bins 23 to 26. The list is written out here so that the
// tables the code builds can be compared with values it did not produce.
std::vector<int> UpperBins() {
  return {1, 2, 3, 4, 5, 7, 9, 11, 13, 16, 19, 22, 26, 31, 36, 42, 49, 56, 65, 75, 87, 100, 115, 133, 152, 175, 201, 231, 264, 303, 347, 512};
}

// Azimuth and elevation in degrees. The analysis metadata is in radians, so the comparisons
// multiply these by kPi / 180 first.
struct Direction {
  double az, el;
};

}  // namespace

// ---- Delay correlation ----------------------------------------------------------------------

TEST(DelayCorrelation, ZeroDistancePairHasTwentyZeroPhaseCandidates) {
  std::vector<int> upper = UpperBins();
  int const pair[2] = {0, 1};
  int const* pairs[1] = {pair};
  float const distance = 0.0f;
  // Without a distance between the microphones no candidate can have a delay, so the phase is 0 in
  // all twenty tables: cosine 1 and sine 0 from bin 1 on. Bin 0 is the exception, with its cosine
  // stored as 0, which is why the inner loop starts at 1.
  DelayCorrelationAnalysisData* d = nullptr;
  ASSERT_NE(initDelayCorrelationAnalysis(&d, 512, 1, pairs, &distance, 32, upper.data(), 48000.0f), nullptr);
  ASSERT_EQ(d->candidateCount[0], 20);
  for (int j = 0; j < 20; ++j) {
    for (int k = 1; k <= 512; ++k) {
      ASSERT_EQ(d->candidateTables[0][j].cosTheta[k], 1.0f);
      ASSERT_EQ(d->candidateTables[0][j].sinTheta[k], 0.0f);
    }
    EXPECT_EQ(d->candidateTables[0][j].cosTheta[0], 0.0f);
  }
  EXPECT_EQ(d->wideLowBand, 5);
  EXPECT_EQ(d->wideHighBand, 20);
  EXPECT_EQ(freeDelayCorrelationAnalysis(d), nullptr);
  EXPECT_EQ(freeDelayCorrelationAnalysis(nullptr), nullptr);
  // Unusable arguments give no record.
  int const far[2] = {0, -1};
  int const* bad[1] = {far};
  // The first refusal is for the microphone index -1, the second for 33 bands, one more than the
  // 32 accepted above.
  EXPECT_EQ(initDelayCorrelationAnalysis(&d, 512, 1, bad, &distance, 32, upper.data(), 48000.0f), nullptr);
  EXPECT_EQ(initDelayCorrelationAnalysis(&d, 512, 1, pairs, &distance, 33, upper.data(), 48000.0f), nullptr);
}

TEST(DelayCorrelation, PlaneWaveDelaysOfEveryWexolPairAndBand) {
  VrDeviceConfig const* dev = FetchVrDeviceConfig("wexol360p1");
  std::vector<int> upper = UpperBins();
  std::vector<int const*> pairs;
  for (auto const& p : dev->pairs) pairs.push_back(p.data());
  // One record serves all five directions without being initialised again, so whatever an earlier
  // direction leaves in it must not move the later delays by more than a step.
  DelayCorrelationAnalysisData* d = nullptr;
  ASSERT_NE(initDelayCorrelationAnalysis(&d, 512, 6, pairs.data(), dev->pairDistances.data(), 32, upper.data(), 48000.0f),
            nullptr);
  double worstSteps = 0.0;
  for (Direction dir : {Direction{0, 0}, Direction{50, 20}, Direction{-120, -35}, Direction{170, 60}, Direction{-60, 5}}) {
    Simulator sim = micarray::PlaneWaveSimulator(micarray::Wexol360p1(), dir.az, dir.el, 21);
    Frame f;
    // Frames are only gathered here; the delays are worked out once, after both have been added,
    // and normDelay is read after that.
    for (int frame = 0; frame < 2; ++frame) {
      f.Next(sim);
      delayCorrelationAnalysisAddFrame(d, f.views.data());
    }
    delayCorrelationAnalysisProcessNormDelays(d);
    micarray::Vec3 const u = micarray::Direction(dir.az, dir.el);
    for (int i = 0; i < 6; ++i) {
      auto const& mics = sim.array().mics;
      // The difference is positive when the pair's first microphone lies further along the
      // direction vector than the second. Swapping the two indices of a pair flips the sign of the
      // expected delay.
      double const dt = (micarray::Dot(u, mics[dev->pairs[i][0]].position) -
                         micarray::Dot(u, mics[dev->pairs[i][1]].position)) /
                        micarray::kSpeedOfSound;
      // The delay is expressed as a share of the pair distance, so a wave along the pair axis
      // gives about 1 or -1 and a wave from the side gives 0. The clamp keeps the expected value
      // within that range.
      double const want = std::max(-1.0, std::min(1.0, 343.2 * dt / dev->pairDistances[i]));
      // The candidates are taken as evenly spaced over a width of 2.4. With twenty of them a step
      // would be 2.4 / 19, about 0.126, and the error is counted in such steps because the
      // tolerance follows the grid and not a fixed delay.
      double const step = 2.4 / (d->candidateCount[i] - 1);
      for (int b = 0; b < 30; ++b) {
        double const steps = std::fabs(d->normDelay[i][b] - want) / step;
        worstSteps = std::max(worstSteps, steps);
        EXPECT_LE(steps, 1.0) << "direction " << dir.az << "/" << dir.el << " pair " << i << " band " << b;
      }
    }
  }
  std::printf("delay correlation: worst error %.2f candidate steps\n", worstSteps);
  freeDelayCorrelationAnalysis(d);
}

// ---- Records and selector -------------------------------------------------------------------

TEST(SpacRecords, FixedDataBandsCentresAndTables) {
  Rig rig("yr1");
  ASSERT_TRUE(rig.ok());
  FixedSpacData const* f = rig.fixed;
  std::vector<int> upper = UpperBins();
  struct Case {
    int band;
    int upperBin;
    float centre;
  };
  // A centre is the mean of the band's two edges after each is rounded to whole hertz, with bins
  // 46.875 Hz apart. Band 1 has edges at 1.5 and 2.5 bins, 70.3 and 117.2 Hz, so (70 + 117) / 2 =
  // 93.5. Band 0 does not follow this: its centre is 0.
  for (Case c : std::vector<Case>{{0, 1, 0.0f}, {1, 2, 93.5f}, {2, 3, 140.5f}, {12, 26, 1148.5f}, {30, 347, 15258.0f},
                                  {31, 512, 20156.0f}}) {
    EXPECT_EQ(f->bandUpperBin[c.band], c.upperBin) << c.band;
    EXPECT_FLOAT_EQ(f->bandCenterHz[c.band], c.centre) << c.band;
  }
  for (int b = 0; b < 32; ++b) EXPECT_EQ(f->bandUpperBin[b], upper[b]) << b;
  EXPECT_EQ(f->delayCandidateCount, 20);
  EXPECT_EQ(f->firstCoherenceBand, 5);
  EXPECT_FLOAT_EQ(f->delayCos[4][100], 1.0f);  // candidate 4: zero delay
  // One candidate further the delay is one sample of a 1024-point frame, so the phase at bin k is
  // 2 pi k / 1024; at bin 256 that is a quarter turn and the sine is 1.
  EXPECT_NEAR(f->delaySin[5][256], std::sin(2.0 * kPi * 256 / 1024), 1e-5);
  setSpeakerAngles(rig.fixed, 3, 90.0f, -45.0f);
  EXPECT_FLOAT_EQ(f->speakerAzimuth[3], 90.0f * 3.1415927f / 180.0f);
  setSpeakerAngles(rig.fixed, 36, 1.0f, 1.0f);  // outside the table: ignored

  AnalysisData const* a = rig.analysis;
  // The low bands are 0 to 12 and end at bin 26, so 28 low bins are enough to hold them. Band 13
  // is where the high-band method or a hook takes over.
  EXPECT_EQ(a->lowBandCount, 13);
  EXPECT_EQ(a->lowBinCount, 28);
  EXPECT_EQ(a->delayCorrelation, nullptr);  // yr1 has no microphone pairs
  EXPECT_FALSE(a->hfDoaAnalysis);          // and no hook
  for (int b = 0; b < 32; ++b) {
    EXPECT_GE(a->referenceCoherence[b], 0.0f);
    // From band 15 up the reference must be exactly 0, while band 0 has to stay close to 1.
    if (b >= 15) {
      EXPECT_EQ(a->referenceCoherence[b], 0.0f) << b;
    }
  }
  EXPECT_GT(a->referenceCoherence[0], 0.9f);

  Rig wexol("wexol360p1");
  ASSERT_TRUE(wexol.ok());
  EXPECT_NE(wexol.analysis->delayCorrelation, nullptr);
  EXPECT_TRUE(wexol.analysis->hfDoaAnalysis);

  CommonSpacData* c = nullptr;
  ASSERT_NE(initCommonSpacData(&c, 8, 36, 1024, 512, 2, 32), nullptr);
  EXPECT_EQ(c->bandValuesA[31], 0.5f);
  EXPECT_EQ(c->bandValuesB[0], 0.5f);
  EXPECT_EQ(c->level, 0.0f);
  EXPECT_EQ(freeCommonSpacData(c), nullptr);
  EXPECT_EQ(freeCommonSpacData(nullptr), nullptr);
  // The free functions accept null and return null, so a caller can assign the result to clear its
  // pointer. unInitMicSelectorForSpac gives nothing back, so there the call only has to return.
  EXPECT_EQ(freeFixedSpatialData(nullptr), nullptr);
  EXPECT_EQ(freeAnalysisData(nullptr), nullptr);
  EXPECT_EQ(freeAnalysisRuntimeData(nullptr), nullptr);
  EXPECT_EQ(micSelectorFree(nullptr), nullptr);
  unInitMicSelectorForSpac(nullptr);
  EXPECT_EQ(initMicSelectorForSpac(nullptr), -1);
}

TEST(SpacRecords, SelectorCases) {
  Rig rig("yr1");
  ASSERT_TRUE(rig.ok());
  MicSelector const* s = rig.fixed->selector;
  ASSERT_EQ(s->mode, 0);
  float gains[3];
  int idx[3];
  struct Case {
    float az, el;
    int row, column;
  };
  // Azimuth is rounded to a whole degree and wrapped into 0 to 359: 359.7 becomes 360 and then row
  // 0, and -721 becomes row 359. Elevation is limited to -90 to 90 and shifted by 90 to give the
  // column: 35.4 gives 125, and 95 ends at 180.
  for (Case c : std::vector<Case>{{-180.0f, 0.0f, 180, 90}, {0.0f, 95.0f, 0, 180}, {359.7f, -95.0f, 0, 0},
                                  {45.2f, 35.4f, 45, 125}, {-0.4f, 10.0f, 0, 100}, {-721.0f, 0.0f, 359, 90}}) {
    micSelectorGetTriplet(s, c.az, c.el, gains, idx);
    // The table holds 360 azimuth rows of 181 elevation columns, three microphone indices per
    // cell. Row 45, column 125 therefore starts at (45 x 181 + 125) x 3.
    int const* want = &s->table[(c.row * 181 + c.column) * 3];
    for (int k = 0; k < 3; ++k) EXPECT_EQ(idx[k], want[k]) << c.az << "/" << c.el;
  }
  // A direction at microphone 4 (45, +35.26) picks it first; the triplet names three microphones.
  micSelectorGetTriplet(s, 45.0f, 35.26f, gains, idx);
  EXPECT_EQ(idx[0], 4);
  EXPECT_NE(idx[0], idx[1]);
  EXPECT_NE(idx[1], idx[2]);
  EXPECT_NE(idx[0], idx[2]);
  // Goes through all 65160 cells, because a repeated microphone in a single one would show only
  // for that direction.
  for (int r = 0; r < 360 * 181; ++r) {
    int const* t = &s->table[r * 3];
    ASSERT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) << r;
  }
  micSelectorGetTriplet(s, NAN, 0.0f, gains, idx);  // counts as (0, 0)

  // Seven microphones: nearest pair, 0.70710677 each, microphone 0 third.
  Rig seven("yr1");
  // Changing the count and initialising again swaps the selector of a finished record: with seven
  // microphones it goes from the table (mode 0) to the nearest pair (mode 1).
  seven.fixed->micCount = 7;
  ASSERT_EQ(initMicSelectorForSpac(seven.fixed), 0);
  ASSERT_EQ(seven.fixed->selector->mode, 1);
  micSelectorGetTriplet(seven.fixed->selector, 135.0f, 35.0f, gains, idx);
  EXPECT_EQ(idx[0], 5);
  EXPECT_EQ(idx[2], 0);
  // 0.70710677 is 1 / sqrt(2), so the squares of the two gains add up to 1.
  EXPECT_EQ(gains[0], 0.70710677f);
  EXPECT_EQ(gains[1], 0.70710677f);
  EXPECT_EQ(gains[2], 0.0f);
  seven.fixed->micCount = 8;  // the arrays were made for eight

  FixedSpacData* none = nullptr;
  initFixedSpatialData(&none, 32, 2, 0, 1024, FetchVrDeviceConfig("yr1"), 48000);
  ASSERT_NE(none, nullptr);
  // With no positions and a count of 0 a selector must still be made, and its triplet falls back
  // to index 0 three times. No Rig holds this record, so the test frees it itself.
  micSelectorInit(none, nullptr, nullptr, 0);
  ASSERT_NE(none->selector, nullptr);
  micSelectorGetTriplet(none->selector, 10.0f, 10.0f, gains, idx);
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(idx[1], 0);
  EXPECT_EQ(idx[2], 0);
  freeFixedSpatialData(none);
}

// ---- Direction analysis ---------------------------------------------------------------------

namespace {

// The table includes steep elevations and an azimuth of 200, outside -180 to 180. Errors must
// therefore be measured as the angle between two directions; subtracting azimuths would count 200
// and -160 as 360 degrees apart.
std::vector<Direction> const kDirections = {{0, 0},     {30, 10},   {60, 0},    {100, -20}, {150, 40},  {-120, 5},
                                             {-45, -50}, {-170, 25}, {75, 70},   {10, -80},  {-90, 0},   {200, -10}};

// The worst direction error per band over the table of directions (one frame each).
std::vector<double> WorstErrors(char const* device, double alpha) {
  std::vector<double> worst(32, 0.0);
  for (Direction dir : kDirections) {
    // A fresh Rig for each direction keeps smoothed values from carrying over. Three frames are
    // analysed and the metadata is read once, after the last of them.
    Rig rig(device);
    // Any device name other than "yr1" selects the wexol360p1 array. The alpha is passed to the
    // array model: the callers use 0 for omnidirectional and 0.5 for cardioid microphones.
    Simulator sim = micarray::PlaneWaveSimulator(std::strcmp(device, "yr1") == 0 ? micarray::Yr1(alpha) : micarray::Wexol360p1(alpha), dir.az, dir.el, 5);
    Frame f;
    for (int frame = 0; frame < 3; ++frame) {
      f.Next(sim);
      rig.Analyse(f);
    }
    for (int b = 0; b < 32; ++b) {
      double const e = AngleDeg(rig.meta->azimuth[b], rig.meta->elevation[b], dir.az * kPi / 180, dir.el * kPi / 180);
      worst[b] = std::max(worst[b], e);
    }
  }
  return worst;
}

}  // namespace

TEST(DirectionAnalysis, PlaneWaveDirectionsOnYr1) {
  std::vector<double> omni = WorstErrors("yr1", 0.0);
  std::vector<double> cardioid = WorstErrors("yr1", 0.5);
  // The bounds follow the split at band 13: low bands are judged with omnidirectional microphones,
  // high bands with cardioid ones. Band 31 has no bound here.
  for (int b = 0; b <= 9; ++b) EXPECT_LE(omni[b], 3.0) << "band " << b;
  for (int b = 10; b <= 12; ++b) EXPECT_LE(omni[b], 8.0) << "band " << b;
  for (int b = 13; b <= 30; ++b) EXPECT_LE(cardioid[b], 5.0) << "band " << b;
  std::printf("yr1 worst errors (deg): omni bands 0-9 %.2f, 10-12 %.2f; cardioid bands 13-30 %.2f\n",
              *std::max_element(omni.begin(), omni.begin() + 10), *std::max_element(omni.begin() + 10, omni.begin() + 13),
              *std::max_element(cardioid.begin() + 13, cardioid.begin() + 31));
}

TEST(DirectionAnalysis, RatiosOfAPlaneWaveAndOfDiffuseNoise) {
  double minimum = 1.0;
  for (double az : {0.0, 70.0, -135.0}) {
    Rig rig("yr1");
    Simulator sim = micarray::PlaneWaveSimulator(micarray::Yr1(0.5), az, 0.0, 9);
    Frame f;
    for (int frame = 0; frame < 20; ++frame) {
      f.Next(sim);
      rig.Analyse(f);
    }
    for (int b = 0; b <= 30; ++b) {
      EXPECT_GE(rig.meta->energyRatio[b], 0.9f) << az << " band " << b;
      minimum = std::min(minimum, static_cast<double>(rig.meta->energyRatio[b]));
    }
  }
  Rig rig("yr1");
  Simulator sim(micarray::Yr1(0.5), 10);
  sim.AddDiffuse(1.0, 256);
  Frame f;
  double sum = 0.0;
  for (int frame = 0; frame < 50; ++frame) {
    f.Next(sim);
    rig.Analyse(f);
    // The first 40 frames only let the smoothed values settle. The mean is taken over frames 40 to
    // 49 and bands 1 to 30, hence the division by 10 x 30.
    if (frame >= 40)
      for (int b = 1; b <= 30; ++b) sum += rig.meta->energyRatio[b];
  }
  double const mean = sum / (10 * 30);
  EXPECT_LE(mean, 0.3);
  std::printf("ratios: plane wave minimum %.3f, diffuse mean %.3f\n", minimum, mean);
}

TEST(DirectionAnalysis, EdgeCases) {
  Rig rig("yr1");
  ASSERT_TRUE(rig.ok());
  Simulator sim = micarray::PlaneWaveSimulator(micarray::Yr1(0.5), 40.0, 0.0, 2);
  Frame f;
  for (int frame = 0; frame < 5; ++frame) {
    f.Next(sim);
    rig.Analyse(f);
  }
  // The last band repeats the ratio and delay indices of the band below it.
  EXPECT_EQ(rig.meta->energyRatio[31], rig.meta->energyRatio[30]);
  EXPECT_EQ(rig.meta->delayIndex[31], rig.meta->delayIndex[30]);
  EXPECT_EQ(rig.meta->delayIndex2[31], rig.meta->delayIndex2[30]);
  // A copy is needed because the next Analyse works on the same arrays, and the silent frame is
  // compared with the values from before it.
  std::vector<float> smoothRatio(rig.analysis->smoothCoherenceRatio, rig.analysis->smoothCoherenceRatio + 32);

  // Silence: directions (0, 0), energies 0, smoothed coherence ratios kept, ratio within range.
  f.Zero(8);
  rig.Analyse(f);
  for (int b = 0; b < 32; ++b) {
    EXPECT_EQ(rig.meta->azimuth[b], 0.0f) << b;
    EXPECT_EQ(rig.meta->elevation[b], 0.0f) << b;
    EXPECT_EQ(rig.meta->energy[b], 0.0f) << b;
    EXPECT_EQ(rig.meta->channelEnergy[7][b], 0.0f);
    EXPECT_GE(rig.meta->energyRatio[b], 0.1f);
    EXPECT_LE(rig.meta->energyRatio[b], 0.98f);
    // Coherence starts at band 5, and band 31 is left out since it takes its ratio from band 30.
    if (b >= 5 && b < 31) {
      EXPECT_FLOAT_EQ(rig.analysis->smoothCoherenceRatio[b], smoothRatio[b]) << b;
    }
  }

  // A NaN direction becomes (0, 0).
  Rig nanRig("yr1");
  f.Next(sim);
  for (int m = 0; m < 8; ++m) f.re[m][200] = NAN;
  nanRig.Analyse(f);
  // Bin 200 lies in band 26 (bins 176 .. 201).
  EXPECT_EQ(nanRig.meta->azimuth[26], 0.0f);
  EXPECT_EQ(nanRig.meta->elevation[26], 0.0f);

  // A hook replaces the high bands whatever the method; low bands stay the analysis'.
  Rig hooked("yr1");
  // The method is set to a non-default choice on purpose of the check: the hook has to win over
  // it.
  hooked.analysis->highBandMethod = 1;
  int calls = 0;
  // The last argument is the end of the band range and not a length: the loop runs from first up
  // to but not including count, here 13 to 31.
  hooked.analysis->hfDoaAnalysis = [&calls](DelayCorrelationAnalysisData*, SpatialMetaData* m, DSPSplitComplex*,
                                            int first, int count) {
    ++calls;
    for (int b = first; b < count; ++b) {
      m->azimuth[b] = 1.0f;
      m->elevation[b] = -0.5f;
    }
  };
  Simulator sim2 = micarray::PlaneWaveSimulator(micarray::Yr1(0.5), 40.0, 0.0, 2);
  f.Next(sim2);
  hooked.Analyse(f);
  EXPECT_EQ(calls, 1);
  for (int b = 13; b < 32; ++b) {
    EXPECT_EQ(hooked.meta->azimuth[b], 1.0f);
    EXPECT_EQ(hooked.meta->elevation[b], -0.5f);
  }
  // Band 3 must still show the source at 40 degrees, within 0.06 rad or about 3.4 degrees, and not
  // the hook's 1.0.
  EXPECT_NEAR(hooked.meta->azimuth[3], 40.0 * kPi / 180.0, 0.06);
}

// ---- The wexol360p1 hook --------------------------------------------------------------------

namespace {

// Feeds a plane wave into the delay correlation and leaves one more frame in place. That last
// frame is not added to the correlation; it is the spectrum the hook is then called on.
struct HookRig {
  Rig rig{"wexol360p1"};
  Frame frame;
  void Feed(double az, double el, int frames) {
    Simulator sim = micarray::PlaneWaveSimulator(micarray::Wexol360p1(), az, el, 4);
    for (int i = 0; i < frames; ++i) {
      frame.Next(sim);
      delayCorrelationAnalysisAddFrame(rig.analysis->delayCorrelation, frame.views.data());
    }
    frame.Next(sim);
  }
};

}  // namespace

TEST(WexolHook, ZeroTablesGiveTheLinearFormsAndLeaveSpectraUnchanged) {
  HookRig h;
  ASSERT_TRUE(h.rig.ok());
  h.Feed(35.0, 15.0, 1);
  // The hook scales spectra in place, so the comparison needs the values from before the call.
  Frame before = h.frame;
  for (int b = 0; b < 32; ++b) h.rig.meta->energyRatio[b] = 0.7f;
  fDoaHfAnalysisWexol360p1(h.rig.analysis->delayCorrelation, h.rig.meta, h.frame.views.data(), 13, 32);
  DelayCorrelationAnalysisData const* d = h.rig.analysis->delayCorrelation;
  for (int b = 13; b < 32; ++b) {
    float D[6];
    // The delays are read after the hook has run, as the test does not call
    // delayCorrelationAnalysisProcessNormDelays itself.
    for (int k = 0; k < 6; ++k) D[k] = d->normDelay[k][b];
    float X = 0.0f, Y = 0.0f, Z = 0.0f;
    // The products are added one at a time from pair 0 to pair 5 because the results are compared
    // for exact equality, and another order could round differently. The zero weights keep their
    // place in the sum for the same reason.
    X += -0.0f * D[0]; X += 0.4689f * D[1]; X += 0.2453f * D[2]; X += 0.4689f * D[3]; X += 0.2453f * D[4]; X += -0.0906f * D[5];
    Y += 0.5189f * D[0]; Y += 0.2887f * D[1]; Y += 0.2036f * D[2]; Y += -0.2887f * D[3]; Y += -0.2036f * D[4]; Y += 0.0f * D[5];
    Z += 0.0f * D[0]; Z += -0.203f * D[1]; Z += 0.2879f * D[2]; Z += -0.203f * D[3]; Z += 0.2879f * D[4]; Z += 0.4577f * D[5];
    EXPECT_EQ(h.rig.meta->azimuth[b], std::atan2(Y, X)) << b;
    // Both angles come from ratios of X, Y and Z, so the length of the vector cancels and only its
    // direction counts.
    EXPECT_EQ(h.rig.meta->elevation[b], std::atan2(Z, std::sqrt(X * X + Y * Y))) << b;
  }
  EXPECT_EQ(h.frame.re, before.re);
  EXPECT_EQ(h.frame.im, before.im);
}

TEST(WexolHook, EnergyCorrectionFollowsTheRatio) {
  // The energy table has 81 coefficients per band, so band b starts at b x 81. With everything
  // else zero the correction no longer depends on the direction found.
  std::vector<float> aziSin(160, 0.0f), eleCos(160, 0.0f), ene(32 * 81, 0.0f);
  for (int b = 0; b < 32; ++b) ene[b * 81] = 6.0f;  // coefficient 0 (W = 1): s = 6 dB in every band
  // 6 dB lowers the energy by the factor 10^-0.6, about 0.251. The spectra are amplitudes and take
  // the square root, about 0.501. A ratio of 1 applies all of it and a ratio of 0 leaves the gain
  // at 1.
  float const g = std::pow(10.0f, 6.0f / -10.0f);
  for (float ratio : {0.0f, 1.0f}) {
    HookRig h;
    h.Feed(-80.0, 0.0, 1);
    Frame before = h.frame;
    for (int b = 0; b < 32; ++b) h.rig.meta->energyRatio[b] = ratio;
    fDoaHfAnalysisWithTables(aziSin.data(), eleCos.data(), ene.data(), h.rig.analysis->delayCorrelation, h.rig.meta,
                             h.frame.views.data(), 13, 32);
    // Band 13 lies between the edges 1242 Hz and 1477 Hz, bins 26 and 31: bins 26 + 1 .. 31.
    float const G = ratio == 0.0f ? 1.0f : std::sqrt(g);
    for (int m = 0; m < 4; ++m) {
      // 1242 Hz x 1024 / 48000 = 26.496 is cut to bin 26, which is the last bin of band 12 and so
      // must not be scaled with band 13.
      EXPECT_EQ(h.frame.re[m][26], before.re[m][26]);  // the lower edge itself stays
      for (int k = 27; k <= 512; ++k) {
        ASSERT_FLOAT_EQ(h.frame.re[m][k], before.re[m][k] * G) << ratio << " " << k;
        ASSERT_FLOAT_EQ(h.frame.im[m][k], before.im[m][k] * G) << ratio << " " << k;
      }
    }
  }
  // A first band of 0 starts at bin 0 (bins 1 .. of band 0 are scaled); nothing past the table.
  HookRig h;
  h.Feed(10.0, 0.0, 1);
  for (int b = 0; b < 32; ++b) h.rig.meta->energyRatio[b] = 1.0f;
  Frame before = h.frame;
  fDoaHfAnalysisWithTables(aziSin.data(), eleCos.data(), ene.data(), h.rig.analysis->delayCorrelation, h.rig.meta,
                           h.frame.views.data(), 0, 32);
  EXPECT_EQ(h.frame.re[0][0], before.re[0][0]);
  EXPECT_FLOAT_EQ(h.frame.re[0][1], before.re[0][1] * std::sqrt(g));
  fDoaHfAnalysisWithTables(aziSin.data(), eleCos.data(), ene.data(), h.rig.analysis->delayCorrelation, h.rig.meta,
                           h.frame.views.data(), 0, 33);  // refused
}

TEST(WexolHook, PlaneWaveDirectionsInTheHighBands) {
  double worst = 0.0;
  for (Direction dir : kDirections) {
    Rig rig("wexol360p1");
    Simulator sim = micarray::PlaneWaveSimulator(micarray::Wexol360p1(), dir.az, dir.el, 6);
    Frame f;
    for (int frame = 0; frame < 3; ++frame) {
      f.Next(sim);
      // The directions here come through the whole analysis, which calls the hook set up for this
      // device, and not from a direct call as in the tests above.
      rig.Analyse(f);
    }
    for (int b = 13; b <= 29; ++b) {
      double const e = AngleDeg(rig.meta->azimuth[b], rig.meta->elevation[b], dir.az * kPi / 180, dir.el * kPi / 180);
      worst = std::max(worst, e);
      EXPECT_LE(e, 8.0) << dir.az << "/" << dir.el << " band " << b;
    }
  }
  std::printf("wexol hook: worst high-band error %.2f deg\n", worst);
}

// ---- Stereo downmix -------------------------------------------------------------------------

namespace {

// A downmix fed with made-up spectra and energies instead of a simulated wave, so that a test can
// tell from any output bin which microphone it came from.
struct StereoRig {
  Rig rig{"yr1"};
  VekToStereoData* stereo = nullptr;
  Frame in;
  std::vector<std::vector<float>> outRe{2, std::vector<float>(513)}, outIm{2, std::vector<float>(513)};
  // These hold pointers into outRe and outIm, so the vectors must not be resized, and a copied
  // StereoRig would still write into the original's buffers.
  DSPSplitComplex out[2];
  StereoRig() {
    // The last two numbers are the starting pair: microphone 0 on the left and 6 on the right.
    initVekToStereoData(&stereo, rig.fixed, 32, 8, 0, 6);
    // Microphone i has the spectrum (i + 1) + j (i + 1)^2: the imaginary-to-real ratio names it.
    in.re.assign(8, std::vector<float>(513));
    in.im.assign(8, std::vector<float>(513));
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < 513; ++k) {
        in.re[i][k] = static_cast<float>(i + 1);
        in.im[i][k] = static_cast<float>((i + 1) * (i + 1));
      }
    in.Bind();
    for (int b = 0; b < 32; ++b) {
      float total = 0.0f;
      for (int i = 0; i < 8; ++i) {
        rig.meta->channelEnergy[i][b] = static_cast<float>((i + 1) * (b + 2));
        total += rig.meta->channelEnergy[i][b];
      }
      rig.meta->energy[b] = total;
    }
    out[0] = {outRe[0].data(), outIm[0].data()};
    out[1] = {outRe[1].data(), outIm[1].data()};
  }
  // The destructor body runs before the members are destroyed, so the downmix record goes while
  // the fixed data it was made from still exists.
  ~StereoRig() { freeVekToStereoData(stereo); }
  // A real gain scales both parts alike and cancels in the ratio: microphone 6 has 49 / 7 = 7,
  // minus 1 gives 6. This needs a non-zero real part, so it is of no use on silent output.
  int MicAt(int channel, int bin) const { return static_cast<int>(std::lround(outIm[channel][bin] / outRe[channel][bin])) - 1; }
  void Run(double yaw) { processVekToStereo(stereo, rig.meta, in.views.data(), out, yaw, 0.0, 0.0); }
};

}  // namespace

TEST(VekToStereo, ConstantOrientationKeepsThePairWithTheEnergyGain) {
  StereoRig s;
  ASSERT_NE(s.stereo, nullptr);
  for (int frame = 0; frame < 3; ++frame) s.Run(0.0);
  EXPECT_EQ(s.stereo->left, 0);
  EXPECT_EQ(s.stereo->right, 6);
  EXPECT_FALSE(s.stereo->changing);
  for (int b = 0; b < 32; ++b) {
    int const k = s.stereo->bandHigh[b];
    float const T = s.rig.meta->energy[b];
    // The band factor b + 2 cancels: the total is 36 parts and the pair has 1 + 7 = 8, so u =
    // sqrt(2 x 36 / (8 x 8)) = sqrt(1.125), about 1.061 in every band. That is below the limit of
    // 2, which this test does not reach.
    float const u = std::min(std::sqrt(2.0f * T / (8.0f * (s.rig.meta->channelEnergy[0][b] + s.rig.meta->channelEnergy[6][b]))), 2.0f);
    EXPECT_NEAR(s.outRe[0][k], 1.0f * u, 1e-5f) << b;
    EXPECT_NEAR(s.outRe[1][k], 7.0f * u, 1e-5f) << b;
    EXPECT_EQ(s.MicAt(0, k), 0);
    EXPECT_EQ(s.MicAt(1, k), 6);
  }
}

TEST(VekToStereo, YawStartsABandByBandChangeover) {
  StereoRig s;
  s.Run(0.0);
  s.Run(90.0);  // microphones 1 and 5 are now furthest left; band 0 switches in this frame
  ASSERT_TRUE(s.stereo->changing);
  // Two microphones are equally far left, so the test takes the chosen one from the record instead
  // of fixing an index.
  int const newLeft = s.stereo->nextLeft;
  EXPECT_NE(newLeft, 0);
  // One band switches per call, from band 0 up. Before the call in pass n, bands 0 to n - 1 have
  // the new microphone, so the call in pass 31 switches band 31 and ends the changeover.
  for (int frame = 1; frame <= 31; ++frame) {
    for (int b = 0; b < 32; ++b) {
      int const k = s.stereo->bandLow[b];
      EXPECT_EQ(s.MicAt(0, k), b < frame ? newLeft : 0) << "frame " << frame << " band " << b;
    }
    s.Run(frame == 10 ? -90.0 : 90.0);  // a further rotation during the changeover is not examined
  }
  EXPECT_FALSE(s.stereo->changing);
  EXPECT_EQ(s.stereo->left, newLeft);
  for (int b = 0; b < 32; ++b) EXPECT_EQ(s.MicAt(0, s.stereo->bandLow[b]), newLeft);
}

TEST(VekToStereo, SilenceGivesSilence) {
  StereoRig s;
  for (int b = 0; b < 32; ++b) {
    for (int i = 0; i < 8; ++i) s.rig.meta->channelEnergy[i][b] = 0.0f;
    s.rig.meta->energy[b] = 0.0f;
  }
  s.in.Zero(8);
  // With all energies 0 the gain would be 0 / 0. A NaN equals nothing, so the exact comparisons
  // with 0 below would catch one in either output part.
  s.Run(0.0);
  s.Run(120.0);  // also during a changeover
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 513; ++k) {
      ASSERT_EQ(s.outRe[c][k], 0.0f);
      ASSERT_EQ(s.outIm[c][k], 0.0f);
    }
  VekToStereoData* bad = nullptr;
  // The right microphone 8 is out of range for eight channels, whose indices end at 7, so no
  // record is made.
  EXPECT_EQ(initVekToStereoData(&bad, s.rig.fixed, 32, 8, 0, 8), nullptr);
  EXPECT_EQ(freeVekToStereoData(nullptr), nullptr);
}

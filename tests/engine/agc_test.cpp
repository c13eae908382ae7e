// AGC: parameter conversion and checks, band tables, level followers and the gain paths.
#include "agc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "logger_registry.h"
#include "processorregistry.h"
#include "support/phone/phone_beams.h"
#include "support/phone/phone_fixture.h"
#include "vrprocessor/processor_factory.h"

namespace {

// Checks how AGC parameter records, given in decibels, become linear state, and how that state
// drives the gains. Most tests build a record with phoneRecord, create the state through initAgc,
// choose a set with SetAgcMode and only then call one of the processing paths. State carries over
// from call to call, so the order of calls within a test matters. Others spoil one field at a time
// and expect initAgc to refuse the list and log the reason. The last test brings the same refusal
// about through a tuning document and the processors' Init.
std::vector<std::vector<float>> directionalShape() {
  return {{0, 0, 0, 0.5f, 0.5f, 1, 1.5f, 1.5f, 2, 2, 2, 1.5f, 1, 0.5f, 0.25f, 0, 0, 0},
          {0, 0, 0, 1, 1.5f, 2, 3, 3.5f, 4, 4, 4, 3.5f, 3, 2, 1, 0, 0, 0},
          {0, 0, 0, 1, 1.5f, 2, 3, 4, 5, 5, 5, 4, 3, 2, 1.5f, 0.5f, 0, 0}};
}

// The built-in phone-analysis records: mode 0 and the mode-4 fallback.
AgcParameters phoneRecord(int mode) {
  AgcParameters p;
  p.AgcProcessor = 4;
  p.AgcMode = mode;
  p.pwBandFrequencyShape.assign(32, 0.0f);
  // The first nine bands, the same ones that bassPowerBands covers, are weighted 20 dB down.
  std::fill_n(p.pwBandFrequencyShape.begin(), 9, -20.0f);
  p.frameCounterInit = 1;
  p.fastGainMin = -24;
  p.slowGainIncrease = 0.7f;
  p.slowGainDecrease = 1.5f;
  p.slowHysteresis = 10;
  p.bassPowerBands = 9;
  p.bassRelease = 0.9655f;
  // Each limit is the last band of its group, inclusive: bands 0 to 23, 24 to 27 and 28 to 31.
  p.satBandLimit = {23, 27, 31};
  p.satRelease = 0.7893f;
  p.satMarginDirShape = directionalShape();
  if (mode == 0) {
    p.fastGainDefault = 28;
    p.fastGainIncrease = 1.2f;
    p.fastGainDecrease = 4;
    p.fastHighPoint = 9;
    p.fastKneePoint = -41;
    p.slowHighPoint = -30;
    p.slowKneePoint = -45;
    p.slowGainMin = -45;
    p.bassMargin = -19;
    // Any mode other than 0 gets the values in the other branch, so the caller's mode number is
    // stored even where the values are those of the fallback.
    p.satMargin = {-7, 0, 5};
  } else {
    p.fastGainDefault = 0;
    p.fastGainIncrease = 0.6f;
    p.fastGainDecrease = 2;
    p.fastHighPoint = -9;
    p.fastKneePoint = -9.1f;
    p.slowHighPoint = -32.9f;
    p.slowKneePoint = -49.8f;
    p.slowGainMin = 0;
    p.bassMargin = -22;
    p.satMargin = {-11, -4.3f, 1.5f};
  }
  return p;
}

struct AgcDeleter {
  // State made by initAgc has to go back through freeAgc, not delete.
  void operator()(AgcData* a) const { freeAgc(a); }
};
using AgcPtr = std::unique_ptr<AgcData, AgcDeleter>;

// Phone layout: 2048-point FFT, hop 1024, 32 bands.
AgcPtr makePhoneAgc(std::vector<const AgcParameters*> const& sets, int channels = 2) {
  // A 2048-point FFT has 2048 / 2 + 1 = 1025 bins.
  std::vector<int> const limits = GetAgcFreqBandLimitsBins(1025);
  AgcData* agc = nullptr;
  // If the parameters are refused, the pointer comes back null and so does the returned owner,
  // which is why the tests assert on it first.
  initAgc(&agc, 2048, 1024, 48000, channels, channels, 32, limits.data(), 1.0f, &sets);
  return AgcPtr(agc);
}

// Keeps what the library logs. It does not register itself: a test registers it and has to
// unregister it before it goes out of scope, or the registry would keep a dangling entry.
class CapturingLogger : public vekaudiocodec::Logger {
 public:
  void log(vekaudiocodec::LoggerLevel, const char* text) override {
    last = text;
    all += last + "\n";
  }
  std::string last;
  std::string all;  // every line
};

}  // namespace

TEST(Agc, ConvertsOneRecord) {
  AgcParameters const rec = phoneRecord(0);
  AgcPtr agc = makePhoneAgc({&rec});
  ASSERT_TRUE(agc);
  SetAgcMode(agc.get(), 0);
  // The rates are expected per step of 512 samples, half the hop of 1024, which is about 10.7 ms.
  float const t = 512.0f / 48000.0f;
  float const n = 2048 * 0.125f;  // power normalisation with fftScale 1
  AgcFastData const& f = agc->fast;
  // 28 dB as an amplitude: 10^(28/20) = 25.12.
  EXPECT_NEAR(f.maxGain, 25.118864f, 1e-4f);
  // Powers use a divisor of 10 and gains a divisor of 20, so the same 1.2 appears with both in
  // these two lines.
  EXPECT_NEAR(f.powerCoef, std::pow(10.0f, -1.2f * t / 10), 1e-6f);
  EXPECT_NEAR(f.increaseFactor, std::pow(10.0f, 1.2f * t / 20), 1e-6f);
  EXPECT_NEAR(f.powerClamp, std::pow(10.0f, 4 * t / 10), 1e-6f);
  EXPECT_NEAR(f.powerFloor, 3.1622777e-6f, 1e-11f);  // -55 dB
  EXPECT_NEAR(f.slope, 22.0f / 41.0f, 1e-6f);
  // fastGainMin of -24 dB gives 10^(-24/20) = 0.0631.
  EXPECT_NEAR(f.minGain, 0.0630957f, 1e-6f);
  EXPECT_NEAR(f.powerEst, 0.7134f / (25.118864f * 25.118864f), 1e-7f);
  EXPECT_FLOAT_EQ(f.gain, 0.0078f);
  AgcSlowData const& s = agc->slow;
  EXPECT_NEAR(s.powerFloor, 1e-6f, 1e-11f);  // -60 dB
  // A third is 15 / 45: the 15 dB between the slow high point of -30 and the knee point of -45,
  // over the knee's 45.
  EXPECT_NEAR(s.slope, 1.0f / 3.0f, 1e-6f);
  // A hysteresis of 10 dB is kept as a power ratio below one, 10^(-10/10).
  EXPECT_NEAR(s.hysteresis, 0.1f, 1e-7f);
  EXPECT_NEAR(s.minGain, 0.0056234f, 1e-6f);
  EXPECT_FLOAT_EQ(s.powerEst, 0.06f);
  // Band 8 ends at bin 8 (210 Hz), bands 23, 27 and 31 at bins 145, 298 and 1024.
  EXPECT_EQ(agc->bassBands, 9);
  // The 9 here counts bins 0 to 8, which happens to equal the number of bass bands.
  EXPECT_NEAR(agc->bassNorm, 1.0f / n / 9.0f, 1e-9f);
  // The margin enters with its sign turned: -19 dB becomes a threshold of 10^(19/10) = 79.43.
  EXPECT_NEAR(agc->bassThreshold, 79.432823f, 1e-3f);
  // Norms divide by the bins in a group: 0 to 145 are 146, 146 to 298 are 153, and 299 to 1024 are
  // 726.
  EXPECT_NEAR(agc->sat.norm[0], 1.0f / n / 146.0f, 1e-10f);
  EXPECT_NEAR(agc->sat.norm[1], 1.0f / n / 153.0f, 1e-10f);
  EXPECT_NEAR(agc->sat.norm[2], 1.0f / n / 726.0f, 1e-10f);
  // The stored index is one past the inclusive limit: 23 becomes 24, and 31 becomes 32.
  EXPECT_EQ(agc->sat.bandIndex[1], 24);
  EXPECT_EQ(agc->sat.bandIndex[3], 32);
  // The -20 dB shape turns into a power weight of 0.01 for band 0; band 9 has 0 dB and keeps
  // weight 1.
  EXPECT_NEAR(agc->bandWeights[0], 0.01f / n / 1025.0f, 1e-11f);
  EXPECT_NEAR(agc->bandWeights[9], 1.0f / n / 1025.0f, 1e-10f);
  EXPECT_EQ(agc->subFrameSize, 256);
}

TEST(Agc, SubFrameSizesAndBandTables) {
  EXPECT_EQ(SubFrameSize(960), 240);
  // The sub-frame can be longer than the hop: 128 still gives 256.
  EXPECT_EQ(SubFrameSize(128), 256);
  EXPECT_EQ(SubFrameSize(1024), 256);
  // 384 is a multiple of neither 240 nor 256 and gets 240.
  EXPECT_EQ(SubFrameSize(384), 240);

  std::vector<int> const bins = GetAgcFreqBandLimitsBins(513);
  ASSERT_EQ(bins.size(), 32u);
  EXPECT_EQ(std::vector<int>(bins.begin(), bins.begin() + 8),
            (std::vector<int>{1, 2, 3, 4, 5, 7, 9, 11}));
  // Limits name the last bin of a band, so the table ends at 512 for 513 bins.
  EXPECT_EQ(bins.back(), 512);
  std::vector<float> const centre = GetAgcFreqBandCenterHz(1025);
  ASSERT_EQ(centre.size(), 32u);
  EXPECT_EQ(std::vector<float>(centre.begin(), centre.begin() + 4),
            (std::vector<float>{10, 30, 50, 70}));
  EXPECT_EQ(GetAgcFreqBandLimitsHz(513).front(), 70.0f);
}

TEST(Agc, FastGainRisesFromFadeInOnQuietInput) {
  AgcParameters const rec = phoneRecord(0);
  AgcPtr agc = makePhoneAgc({&rec});
  ASSERT_TRUE(agc);
  SetAgcMode(agc.get(), 0);
  std::vector<float> zeros(1025, 0.0f);
  // Both channels share one zero buffer for real and imaginary parts. This works because scaling
  // zeros leaves them zero.
  std::vector<DSPSplitComplex> spectra(2, DSPSplitComplex{zeros.data(), zeros.data()});
  std::vector<int> const limits = GetAgcFreqBandLimitsBins(1025);
  // The camera path updates the followers once per call; the first update is the warm-up.
  ProcessAgcVekAnalysis(agc.get(), spectra.data(), limits.data(), false, 1.0f, 1.0f);
  // The warm-up call leaves the gain at its start value, so the growth counted below begins with
  // the next call.
  EXPECT_FLOAT_EQ(agc->fast.gain, 0.0078f);
  for (int k = 1; k <= 7; ++k) {
    ProcessAgcVekAnalysis(agc.get(), spectra.data(), limits.data(), false, 1.0f, 1.0f);
    // Each call multiplies the gain by about 2.3356, which reaches 2.96 after seven calls, still
    // well below the maximum of 25.12. The tolerance grows by the same factor.
    EXPECT_NEAR(agc->fast.gain, 0.0078f * std::pow(2.3356f, static_cast<float>(k)),
                1e-5f * std::pow(2.3356f, static_cast<float>(k)))
        << k;
  }
  // At that rate the gain would pass the maximum on the tenth call after the warm-up, so twenty
  // more calls leave plenty of room to settle exactly on the limit.
  for (int k = 0; k < 20; ++k) {
    ProcessAgcVekAnalysis(agc.get(), spectra.data(), limits.data(), false, 1.0f, 1.0f);
    ASSERT_LE(agc->fast.gain, agc->fast.maxGain);
  }
  EXPECT_FLOAT_EQ(agc->fast.gain, agc->fast.maxGain);
}

TEST(Agc, ModesAndUserGain) {
  AgcParameters const rec = phoneRecord(0);
  AgcPtr agc = makePhoneAgc({&rec});
  ASSERT_TRUE(agc);
  std::vector<float> zeros(32, 0.0f);
  std::vector<float*> energy(2, zeros.data());
  std::vector<float> scale(32, 1.0f);
  std::vector<float> out(32);
  using Path = std::function<float(float user, float inner)>;
  // Both paths work on the same state, captured by reference, and return a single value so that
  // the same expectations can be run on either.
  Path const reference = [&](float user, float inner) {
    ProcessAgc(agc.get(), energy.data(), scale.data(), zeros.data(), out.data(), user, inner);
    return out[5];
  };
  Path const lsSpac = [&](float user, float inner) {
    ProcessAgcLsSpac(agc.get(), out.data(), user, inner);
    return out[5];
  };
  for (Path const& path : {reference, lsSpac}) {
    SetAgcMode(agc.get(), 0);
    float const auto1 = path(1.0f, 2.0f);
    EXPECT_FLOAT_EQ(auto1, 0.0078f * 2.0f);
    // In mode 0 the user gain has no effect: 3 gives the same result as 1.
    EXPECT_FLOAT_EQ(path(3.0f, 2.0f), auto1);
    SetAgcMode(agc.get(), 1);
    // Mode 1 multiplies the automatic gain by the user gain: 3 * 0.0156 = 0.0468.
    EXPECT_FLOAT_EQ(path(3.0f, 2.0f), 3.0f * auto1);
    SetAgcMode(agc.get(), 3);
    // Mode 3 leaves the automatic gain out, so only user times inner gain remains: 3 * 0.5 = 1.5.
    EXPECT_FLOAT_EQ(path(3.0f, 0.5f), 1.5f);
  }
}

TEST(Agc, BassGainAtThresholdStaysAtOne) {
  AgcParameters const rec = phoneRecord(0);
  AgcPtr agc = makePhoneAgc({&rec}, 1);
  ASSERT_TRUE(agc);
  SetAgcMode(agc.get(), 1);
  std::vector<float> energy(32, 1e3f);
  float* rows[1] = {energy.data()};
  std::vector<float> scale(32, 1.0f);
  std::vector<float> azimuth(32, 0.0f);
  std::vector<float> out(32);
  ProcessAgc(agc.get(), rows, scale.data(), azimuth.data(), out.data(), 1.0f, 1.0f);
  // The first call is there to measure the bass power of this input, which then serves as the
  // threshold.
  float const bass = agc->bassPower;
  ASSERT_GT(bass, 0.0f);

  // With power exactly at the threshold the target is 1, so the gain must not move at all; hence
  // the exact comparison.
  agc->bassThreshold = bass;
  agc->bassGain = 1.0f;
  ProcessAgc(agc.get(), rows, scale.data(), azimuth.data(), out.data(), 1.0f, 1.0f);
  EXPECT_EQ(agc->bassPower, bass);
  EXPECT_EQ(agc->bassGain, 1.0f);

  agc->bassThreshold = 0.25f * bass;  // target 0.5, taken at once
  ProcessAgc(agc.get(), rows, scale.data(), azimuth.data(), out.data(), 1.0f, 1.0f);
  EXPECT_FLOAT_EQ(agc->bassGain, 0.5f);
  // Bands 0 and 8 are the first and last bass bands, and band 9 is the first one beyond them. All
  // three lie in the first saturation group, so the ratio shows the bass gain alone.
  EXPECT_FLOAT_EQ(out[0], 0.5f * out[9]);
  EXPECT_FLOAT_EQ(out[8], 0.5f * out[9]);
}

TEST(Agc, SaturationGroupsKeepRunningMinimum) {
  AgcSatMainBandData sat{};
  sat.bandIndex[0] = 0;
  sat.bandIndex[1] = 1;
  sat.bandIndex[2] = 2;
  sat.bandIndex[3] = 3;
  for (int i = 0; i < 3; ++i) {
    sat.norm[i] = 1.0f;
    sat.margin[i] = 0.0f;  // threshold 1
    sat.gain[i] = 1.0f;
  }
  sat.release = 0.9f;
  // With threshold 1 the target is the square root of 1 / power, limited to 1: a power of 4 gives
  // 0.5.
  float power[3] = {4.0f, 0.5f, 0.5f};  // targets 0.5, 1, 1
  float* rows[1] = {power};
  float gains[3] = {1.0f, 1.0f, 1.0f};
  EstimateAgcMainBandSatGainMobileAnalysis(&sat, rows, 1, gains);
  for (int i = 0; i < 3; ++i) {
    // Groups 1 and 2 are below the threshold and would keep a gain of 1, but a group may not have
    // more gain than the one before it, so the 0.5 carries upwards.
    EXPECT_FLOAT_EQ(sat.gain[i], 0.5f) << i;
    EXPECT_FLOAT_EQ(gains[i], 0.5f) << i;
  }
}

TEST(Agc, LowComplexityPathWithZeroGainClearsSpectra) {
  AgcParameters rec = phoneRecord(0);
  rec.AgcProcessor = 3;  // the built-in 27-band table
  rec.bassPowerBands = 2;
  rec.satBandLimit = {14, 19, 26};
  std::vector<const AgcParameters*> const sets{&rec};
  AgcData* raw = nullptr;
  // Zero bands and a null limit table are accepted here because this processor kind brings its own
  // table. The checks below confirm its 27 bands, ending at bin 128 of a 256-point FFT.
  initAgc(&raw, 256, 128, 48000, 2, 2, 0, nullptr, 1.0f, &sets);
  AgcPtr agc(raw);
  ASSERT_TRUE(agc);
  EXPECT_EQ(agc->bands, 27);
  EXPECT_EQ(agc->bandLimits.back(), 128);
  SetAgcMode(agc.get(), 0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<std::vector<float>> re(2, std::vector<float>(129)), im = re;
  for (int ch = 0; ch < 2; ++ch) {
    for (int k = 0; k < 129; ++k) {
      re[ch][k] = dist(rng);
      im[ch][k] = dist(rng);
    }
  }
  // The spectra point into the rows of `re` and `im`, so the result is read back from those
  // vectors and they must not be resized.
  std::vector<DSPSplitComplex> spectra{{re[0].data(), im[0].data()}, {re[1].data(), im[1].data()}};
  ProcessAgcBinauralLc(agc.get(), spectra.data(), 0.0f, 1.0f);
  EXPECT_EQ(agc->outputGain, 0.0f);
  for (int ch = 0; ch < 2; ++ch) {
    for (int k = 0; k < 129; ++k) {
      // Scaling a negative value by zero gives -0.0, which compares equal to 0.0f here.
      ASSERT_EQ(re[ch][k], 0.0f);
      ASSERT_EQ(im[ch][k], 0.0f);
    }
  }
}

TEST(Agc, RefusesSetsThatDoNotFitTheBands) {
  std::vector<int> const limits = GetAgcFreqBandLimitsBins(1025);
  std::vector<int> const lowLimits = GetAgcFreqBandLimitsBins(129);  // bands 0 to 4 all end at bin 0
  struct Case {
    char const* what;
    // Text expected in the refusal message, so that a case cannot pass by being refused for
    // another reason.
    char const* logged;
    std::function<void(AgcParameters&)> spoil;
    std::vector<int> const* limits;
  };
  // Each case spoils one property of a valid record. With the low limits, the saturation group
  // made of band 1 alone holds no bin, leaving nothing to average over. A default gain of -1000 dB
  // becomes 0 as a float, and 400 dB becomes 10^20, whose square overflows. The denormal knee is
  // not zero, yet dividing by it would be infinite.
  std::vector<Case> const cases = {
      {"short shape", "pwBandFrequencyShape", [](AgcParameters& p) { p.pwBandFrequencyShape.resize(31); }, &limits},
      {"no bass band", "bassPowerBands", [](AgcParameters& p) { p.bassPowerBands = 0; }, &limits},
      {"bass beyond bands", "bassPowerBands", [](AgcParameters& p) { p.bassPowerBands = 33; }, &limits},
      {"two sat limits", "satBandLimit", [](AgcParameters& p) { p.satBandLimit = {23, 27}; }, &limits},
      {"sat not increasing", "satBandLimit", [](AgcParameters& p) { p.satBandLimit = {27, 23, 31}; }, &limits},
      {"sat beyond bands", "satBandLimit", [](AgcParameters& p) { p.satBandLimit = {23, 27, 32}; }, &limits},
      {"negative sat limit", "satBandLimit", [](AgcParameters& p) { p.satBandLimit = {-1, 27, 31}; }, &limits},
      {"empty sat band", "empty saturation band", [](AgcParameters& p) { p.satBandLimit = {0, 1, 31}; }, &lowLimits},
      {"two margins", "satMargin", [](AgcParameters& p) { p.satMargin.resize(2); }, &limits},
      {"two shape rows", "satMarginDirShape", [](AgcParameters& p) { p.satMarginDirShape.resize(2); }, &limits},
      {"short shape row", "satMarginDirShape", [](AgcParameters& p) { p.satMarginDirShape[2].resize(17); }, &limits},
      // Values whose conversion would make the state infinite or NaN.
      {"fast knee 0", "fastKneePoint 0", [](AgcParameters& p) { p.fastKneePoint = 0; }, &limits},
      {"fast knee 0, +inf slope", "fastKneePoint 0", [](AgcParameters& p) { p.fastKneePoint = 0; p.fastHighPoint = -50; }, &limits},
      {"slow knee 0", "slowKneePoint 0", [](AgcParameters& p) { p.slowKneePoint = 0; }, &limits},
      {"denormal slow knee", "slowKneePoint", [](AgcParameters& p) { p.slowKneePoint = 1e-44f; }, &limits},
      {"infinite high point", "fastHighPoint", [](AgcParameters& p) { p.fastHighPoint = INFINITY; }, &limits},
      {"NaN release", "satRelease", [](AgcParameters& p) { p.satRelease = NAN; }, &limits},
      {"infinite band shape", "pwBandFrequencyShape[31]", [](AgcParameters& p) { p.pwBandFrequencyShape[31] = -INFINITY; }, &limits},
      {"infinite direction shape", "satMarginDirShape row 1", [](AgcParameters& p) { p.satMarginDirShape[1][17] = INFINITY; }, &limits},
      {"no start power", "fastGainDefault", [](AgcParameters& p) { p.fastGainDefault = -1000; }, &limits},
      {"infinite start gain", "fastGainDefault", [](AgcParameters& p) { p.fastGainDefault = 400; }, &limits},
      {"warm-up overflows", "frameCounterInit", [](AgcParameters& p) { p.frameCounterInit = 2147483647 - 27; }, &limits},
  };
  CapturingLogger logger;
  ASSERT_TRUE(vekaudiocodec::register_logger(logger, 2));
  AgcParameters const good = phoneRecord(4);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AgcParameters bad = phoneRecord(0);
    c.spoil(bad);
    std::vector<const AgcParameters*> const sets{&good, &bad};  // the second set is checked too
    AgcData sentinel{};
    // The pointer starts out non-null, so a refusal that merely left it alone would be noticed.
    // The sentinel is on the stack and must never reach freeAgc.
    AgcData* agc = &sentinel;  // must be overwritten with null
    EXPECT_EQ(initAgc(&agc, 2048, 1024, 48000, 2, 2, 32, c.limits->data(), 1.0f, &sets), nullptr);
    EXPECT_EQ(agc, nullptr);
    // Sets are counted from zero, so the spoiled second entry is reported as set 1.
    EXPECT_NE(logger.last.find("AGC: parameter set 1 refused"), std::string::npos) << logger.last;
    EXPECT_NE(logger.last.find(c.logged), std::string::npos) << logger.last;
  }
  vekaudiocodec::unregister_logger(logger);

  std::vector<const AgcParameters*> const none;
  AgcData* agc = nullptr;
  // An empty list is treated differently from a bad set: it throws instead of returning null.
  EXPECT_THROW(initAgc(&agc, 2048, 1024, 48000, 2, 2, 32, limits.data(), 1.0f, &none),
               std::out_of_range);
}

TEST(Agc, SelectsSetByModeWithFallbacks) {
  AgcParameters const auto0 = phoneRecord(0);
  AgcParameters const fallback = phoneRecord(4);
  // The fallback comes first in the list, so picking the mode-0 set below proves that the match is
  // by mode and not by position.
  AgcPtr agc = makePhoneAgc({&fallback, &auto0});
  ASSERT_TRUE(agc);
  SetAgcMode(agc.get(), 0);
  EXPECT_NEAR(agc->fast.maxGain, 25.118864f, 1e-4f);
  SetAgcMode(agc.get(), 2);  // no mode-2 set: the mode-4 set
  // The mode-4 record has a default gain of 0 dB, which is a factor of 1.
  EXPECT_FLOAT_EQ(agc->fast.maxGain, 1.0f);
  // The state keeps the requested mode, even though the values come from the set of another one.
  EXPECT_EQ(agc->mode, 2);

  // Neither a matching nor a mode-4 set: the first set of the list.
  AgcPtr only0 = makePhoneAgc({&auto0});
  ASSERT_TRUE(only0);
  SetAgcMode(only0.get(), 3);
  EXPECT_NEAR(only0->fast.maxGain, 25.118864f, 1e-4f);
}

namespace {

// A tuning document whose phone carries a set with a knee point of 0: the processors that take
// the phone's sets refuse it at Init and log why; the same phone unedited initialises.
TEST(Agc, DocumentSetWithKneePointZeroFailsProcessorInit) {
  // The processor registry is shared by the whole process. The test starts from an empty one and
  // clears it again at the end.
  vrprocessor::ClearProcessorRegistry();
  vrprocessor::RegisterAnalysisProcessors();
  vrprocessor::ProcessorFactory factory;
  vrprocessor::ProcessorConfig c;
  c.device = phonefixture::kPhone4Mic;
  c.inputChannels = 4;
  c.outputChannels = 2;
  c.frameSize = 1024;
  c.sampleRate = 48000;
  c.inputType = vrprocessor::DataType::Planar;
  c.outputType = vrprocessor::DataType::Planar;
  for (char const* knee : {"fastKneePoint", "slowKneePoint"}) {
    for (bool broken : {false, true}) {
      std::vector<phonefixture::DeviceEdit> edits;
      if (broken) {
        edits.push_back([knee](rapidjson::Value& device, phonefixture::Allocator& a) {
          // Only the first set of the phone is edited, which is why the message below names set 0.
          phonefixture::SetNumber(device["agc"][0], knee, 0.0, a);
        });
      }
      // Loading again with an empty edit list puts the unedited phone back, so each round starts
      // from the fixture and not from the previous round's edit.
      ASSERT_TRUE(phonefixture::LoadPhoneWithBeams(edits));
      for (auto type : {vrprocessor::ProcessorType::MicAnalysisProcessorMobile,
                        vrprocessor::ProcessorType::MicEnhancementProcessor}) {
        SCOPED_TRACE(std::string(knee) + (broken ? " 0, type " : " as committed, type ") +
                     std::to_string(static_cast<int>(type)));
        std::unique_ptr<vrprocessor::IProcessor> p(factory.CreateProcessor(type));
        ASSERT_NE(p, nullptr);
        CapturingLogger logger;
        ASSERT_TRUE(vekaudiocodec::register_logger(logger, 2));
        // Init returns 0 on success and 1 when the set is refused.
        EXPECT_EQ(p->Init(c), broken ? 1u : 0u);
        vekaudiocodec::unregister_logger(logger);
        if (broken) {
          // The search covers the whole log instead of the last line, so messages written after
          // the refusal do not hide it.
          EXPECT_NE(logger.all.find(std::string("AGC: parameter set 0 refused: ") + knee + " 0"), std::string::npos)
              << logger.all;
        }
      }
    }
  }
  vrprocessor::ClearProcessorRegistry();
}

}  // namespace

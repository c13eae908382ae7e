// Static, adaptive (MVDR) and wind-robust beamformers on simulated "phone4mic" spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "beamformer.h"
#include "devconfig.h"
#include "micarray.h"
#include "phone_beams.h"
#include "support/draw.h"

namespace {

using cf = std::complex<float>;
using phonefixture::BfValue;
using phonefixture::DeviceEdit;

constexpr int kBins = 1025;
constexpr int kMics = 4;
// Bin 512 is 12 kHz. The beamformer works below it; from it upwards the output is one equalised
// microphone. The loops below rely on this value and the next matching the loaded tuning.
constexpr int kK = 512;    // focus_beam_fft_bin_count_applied
constexpr int kLow = 20;   // lowest_beaming_bin

// The registry's phone4mic tunings with the generated beams and the edits.
BF_tunings PhoneBf(std::vector<DeviceEdit> const& edits = {}, phonefixture::PhoneBeamOptions options = {}) {
  EXPECT_TRUE(phonefixture::LoadPhoneWithBeams(edits, options));
  devconfig::DeviceConfig config(phonefixture::kPhone4Mic);
  EXPECT_NE(config.GetBfTunings(), nullptr);
  // The tunings are returned as a copy, because the config they belong to ends with this function.
  // If there are none, an empty set comes back, so the failed expectation is reported without a
  // null access.
  return config.GetBfTunings() ? *config.GetBfTunings() : BF_tunings();
}

vrprocessor::FocusParams Focus(float azimuth, float width = 60.0f) {
  vrprocessor::FocusParams p;
  p.azimuth = azimuth;
  p.sectorWidth = width;
  p.sectorHeight = 60.0f;
  p.gain = 5.0f;
  return p;
}

// One simulated frame of microphone spectra.
struct Source {
  // Each source has its own simulator and seed, so signals from different sources are independent
  // and can be told apart after mixing. Call Next before `at`, since re and im start out empty.
  explicit Source(float azimuth, double level, uint32_t seed) : sim(micarray::Phone4(0.0), seed) {
    micarray::PlaneWave w;
    w.azimuthDeg = azimuth;
    w.level = level;
    sim.AddPlaneWave(w);
  }
  void Next() { sim.NextSpectra(2048, re, im); }
  cf at(int m, int k) const { return {re[m][k], im[m][k]}; }
  micarray::Simulator sim;
  std::vector<std::vector<float>> re, im;
};

// A beamformer wired to its own input, equalised input (2 x input) and beam spectra.
struct Rig {
  explicit Rig(BF_tunings const& t) : tunings(t) {
    // The beamformer is given the address of the rig's own copy of the tunings, not of the
    // caller's. The copy is declared before `bf` and so outlives it.
    bf = algorithm::Beamformer::MakeBeamformer(&tunings, kOrientationDefault, kBins);
    EXPECT_NE(bf, nullptr);
    // A constructor cannot return a failure, so the buffers are left unset here and the tests
    // check `bf` before using it.
    if (!bf) return;
    bf->SetInputBufferF(in);
    bf->SetInputBufferEqualizedF(eq);
    bf->SetBeamBufferF(beam);
  }
  // in = sum of the sources' spectra (plus extra on microphone 0 when given); eq = 2 in.
  void Load(std::vector<Source const*> const& sources, std::vector<cf> const* extra = nullptr) {
    for (int m = 0; m < kMics; ++m) {
      for (int k = 0; k < kBins; ++k) {
        cf x(0.0f, 0.0f);
        for (Source const* s : sources) x += s->at(m, k);
        if (extra && m == 0) x += (*extra)[k];
        in.data[m].real[k] = x.real();
        in.data[m].imag[k] = x.imag();
        // Doubling the equalised input marks where an output bin came from: a factor of 2 shows
        // the equalised input, a factor of 1 the plain one.
        eq.data[m].real[k] = 2.0f * x.real();
        eq.data[m].imag[k] = 2.0f * x.imag();
      }
    }
  }
  cf out(int c, int k) const { return {beam.data[c].real[k], beam.data[c].imag[k]}; }
  BF_tunings tunings;
  std::unique_ptr<algorithm::Beamformer> bf;
  SplitComplexArray in{kMics, kBins}, eq{kMics, kBins}, beam{2, kBins};
};

// The source spectrum of a plane wave from tuned beam `beam` at the origin: X_0 conj(d_0).
cf SourceSpectrum(BF_tunings const& t, int beam, Source const& s, int k) {
  Beam const& b = t.beams[beam];
  // A plane wave reaches microphone 0 as S d_0 with |d_0| = 1, so multiplying by conj(d_0) gives S
  // back. The tests use beam 0 for 0 degrees, beam 1 for 45 and beam 2 for 90.
  return s.at(0, k) * std::conj(cf(b.steering_vectors_re[k], b.steering_vectors_im[k]));
}

TEST(AdaptiveBeamformer, DistortionlessTowardsTheFocus) {
  BF_tunings const t = PhoneBf();
  ASSERT_EQ(t.beamBinCount, phonefixture::kPhoneBeamBins);
  Rig rig(t);
  ASSERT_NE(rig.bf, nullptr);
  rig.bf->SetFocusParams(Focus(0.0f));
  Source target(0.0f, 1.0, 11);
  // Unit gain towards the focus must hold in every frame, not just after settling, while the
  // adaptive state is still changing.
  for (int frame = 0; frame < 5; ++frame) {
    target.Next();
    rig.Load({&target});
    rig.bf->Process();
    for (int k = kLow; k < kK; ++k) {
      cf const want = SourceSpectrum(t, 0, target, k);
      // The error is relative, 0.1 % of the source, so quiet bins are held to the same standard as
      // loud ones.
      ASSERT_NEAR(std::abs(rig.out(0, k) - want), 0.0f, 1e-3f * std::abs(want)) << "frame " << frame << " bin " << k;
    }
    // Below the lowest beaming bin the output is the plain mean of the four microphones, taken
    // from the unequalised input.
    for (int k = 0; k < kLow; ++k) {
      cf mean(0.0f, 0.0f);
      for (int m = 0; m < kMics; ++m) mean += target.at(m, k);
      mean /= static_cast<float>(kMics);
      ASSERT_NEAR(std::abs(rig.out(0, k) - mean), 0.0f, 1e-5f * (1.0f + std::abs(mean))) << k;
    }
    for (int k = kK; k < kBins; ++k) {
      ASSERT_EQ(rig.out(0, k), 2.0f * target.at(0, k)) << "HF microphone 0 equalised, bin " << k;
    }
    for (int k = 0; k < kBins; ++k) ASSERT_EQ(rig.out(0, k), rig.out(1, k)) << "mono beam, bin " << k;
  }
}

TEST(AdaptiveBeamformer, NullsAnInterfererOutsideTheSector) {
  BF_tunings const t = PhoneBf();
  Rig rig(t);
  ASSERT_NE(rig.bf, nullptr);
  rig.bf->SetFocusParams(Focus(0.0f));
  // The static delay-and-sum beam of the same direction, for comparison.
  BF_tunings const st = PhoneBf({BfValue("beamformingMethod", "1")});
  Rig das(st);
  ASSERT_NE(das.bf, nullptr);
  das.bf->SetFocusParams(Focus(0.0f));
  double dasResidual = 0.0, mvdrResidual = 0.0, total = 0.0;
  Source target(0.0f, 1.0, 21);
  Source interferer(90.0f, 2.0, 22);  // 6 dB louder
  // With 23.4375 Hz per bin, 1000 / 23.4375 = 42.7 rounds up to 43, and 6000 / 23.4375 is 256.
  // Both ends therefore lie within 1 to 6 kHz.
  int const first = static_cast<int>(std::ceil(1000.0 / (48000.0 / 2048)));
  int const last = static_cast<int>(6000.0 / (48000.0 / 2048));
  std::vector<double> residual(kBins, 0.0), interference(kBins, 0.0);
  for (int frame = 0; frame < 80; ++frame) {
    target.Next();
    interferer.Next();
    rig.Load({&target, &interferer});
    das.Load({&target, &interferer});
    rig.bf->Process();
    das.bf->Process();
    // The adaptive beam gets 60 frames to learn the interferer, and the last 20 are measured. The
    // static beam is measured over the same frames to keep the comparison fair.
    if (frame < 60) continue;
    for (int k = first; k <= last; ++k) {
      // The remainder counts leaked interference as well as any change to the target, so a beam
      // cannot do well here by turning the target down.
      residual[k] += std::norm(rig.out(0, k) - SourceSpectrum(t, 0, target, k));
      // The interferer's own spectrum at the origin is the reference, so 0 dB means that it passes
      // at full strength.
      interference[k] += std::norm(SourceSpectrum(t, 2, interferer, k));
      mvdrResidual += std::norm(rig.out(0, k) - SourceSpectrum(t, 0, target, k));
      dasResidual += std::norm(das.out(0, k) - SourceSpectrum(t, 0, target, k));
      total += std::norm(SourceSpectrum(t, 2, interferer, k));
    }
  }
  double worst = -1e9;
  // Taking the worst bin stops strong nulls at some frequencies from hiding a weak one elsewhere.
  // The limit of -10 dB is a tenth of the interferer's power.
  for (int k = first; k <= last; ++k) worst = std::max(worst, 10.0 * std::log10(residual[k] / interference[k]));
  EXPECT_LE(worst, -10.0);
  double const mvdrDb = 10.0 * std::log10(mvdrResidual / total);
  double const dasDb = 10.0 * std::log10(dasResidual / total);
  // The adaptive beam must leave less than about a quarter of the power that the static beam
  // leaves, summed over all measured bins.
  EXPECT_LT(mvdrDb, dasDb - 6.0);
  std::printf("interferer at 90 deg, 1-6 kHz: MVDR worst bin %.1f dB, all bins %.1f dB; static %.1f dB\n",
              worst, mvdrDb, dasDb);
}

TEST(StaticBeamformer, UnitGainTowardsATunedBeamAndPlainSumBelowBin9) {
  struct Case {
    const char* name;
    bool steering;
    vrprocessor::WindNoiseControlMode wnr;
  };
  // Turning wind control on must not change the result when the beam has no steering vectors, so
  // both cases share the same expected values.
  Case const cases[] = {
      {"wind off", true, vrprocessor::WindNoiseControlMode::Off},
      {"wind on, beam without steering vectors", false, vrprocessor::WindNoiseControlMode::On},
  };
  for (Case const& c : cases) {
    phonefixture::PhoneBeamOptions options;
    options.steering = c.steering;
    BF_tunings t = PhoneBf({BfValue("beamformingMethod", "1")}, options);
    // Steering vectors to compute the source spectrum even when the tuning has none.
    BF_tunings const withSteering = PhoneBf({BfValue("beamformingMethod", "1")});
    Rig rig(t);
    ASSERT_NE(rig.bf, nullptr) << c.name;
    rig.bf->SetWnrMode(c.wnr);
    // 45 degrees is the direction of tuned beam 1, so the fixed weights should pass the wave with
    // a gain of 1 and no interpolation error.
    rig.bf->SetFocusParams(Focus(45.0f));
    Source wave(45.0f, 1.0, 31);
    double worst = 0.0;
    for (int frame = 0; frame < 3; ++frame) {
      wave.Next();
      rig.Load({&wave});
      rig.bf->Process();
      for (int k = 9; k < kK; ++k) {
        cf const want = SourceSpectrum(withSteering, 1, wave, k);
        double const err = std::abs(rig.out(0, k) - want) / std::abs(want);
        worst = std::max(worst, err);
        ASSERT_LT(err, 1e-4) << c.name << " bin " << k;
      }
      // The static beam falls back to the mean of the four microphones, 0.25 times their sum,
      // below bin 9. The adaptive one does so below bin 20.
      for (int k = 0; k < 9; ++k) {
        cf sum(0.0f, 0.0f);
        for (int m = 0; m < kMics; ++m) sum += wave.at(m, k);
        ASSERT_NEAR(std::abs(rig.out(0, k) - 0.25f * sum), 0.0f, 1e-5f * (1.0f + std::abs(sum))) << c.name << k;
      }
      for (int k = kK; k < kBins; ++k) ASSERT_EQ(rig.out(0, k), 2.0f * wave.at(0, k)) << c.name;
    }
    std::printf("static %s: largest relative error bins 9-511 %.2g\n", c.name, worst);
  }
}

// Incoherent noise 20 dB above the scene on microphone 0, bins 1 .. kWindBins - 1.
constexpr int kWindBins = 40;
std::vector<cf> WindOnMic0(Source const& scene, std::mt19937& rng) {
  std::normal_distribution<float> g;
  std::vector<cf> n(kBins, cf(0.0f, 0.0f));
  // The noise follows the scene bin by bin with a factor of 10 in amplitude, which is 20 dB, so
  // the wind is equally strong relative to the scene at each of these bins. Call this after the
  // scene's Next, whose spectra it reads.
  for (int k = 1; k < kWindBins; ++k) n[k] = 10.0f * std::abs(scene.at(0, k)) * testsupport::ComplexDraw<float>(g, rng) / std::sqrt(2.0f);
  return n;
}

TEST(WindRobustBeam, TakesTheWindBeamWhereMicrophoneZeroIsWindy) {
  struct Case {
    const char* name;
    int method;
  };
  for (Case const& c : {Case{"adaptive", 0}, Case{"static", 1}}) {
    BF_tunings const t = PhoneBf({BfValue("beamformingMethod", c.method == 0 ? "0" : "1")});
    // Both rigs have the same tunings and input. The wind mode is the one difference, so any gap
    // in output power comes from the wind stage.
    Rig wind(t), plain(t);
    ASSERT_NE(wind.bf, nullptr);
    wind.bf->SetWnrMode(vrprocessor::WindNoiseControlMode::On);
    wind.bf->SetFocusParams(Focus(0.0f));
    plain.bf->SetFocusParams(Focus(0.0f));
    Source scene(0.0f, 1.0, 41);
    std::mt19937 rng(42);
    double windPower = 0.0, plainPower = 0.0;
    int flags = 0;
    for (int frame = 0; frame < 30; ++frame) {
      scene.Next();
      std::vector<cf> const noise = WindOnMic0(scene, rng);
      wind.Load({&scene}, &noise);
      plain.Load({&scene}, &noise);
      wind.bf->Process();
      plain.bf->Process();
      // The first 20 frames give the wind detection time to settle, which leaves 10 frames for the
      // sums.
      if (frame < 20) continue;
      for (int k = 1; k < kWindBins; ++k) {
        windPower += std::norm(wind.out(0, k));
        plainPower += std::norm(plain.out(0, k));
        // The flags are added up as counts, one for each flagged bin in a frame.
        flags += wind.bf->GetBeamformingData()->windFlags[0][k];
      }
    }
    // Ten frames of 39 windy bins make 390 possible flags, and more than 80 % of them, 312, must
    // be set.
    EXPECT_GT(flags, 0.8 * 10 * (kWindBins - 1)) << c.name;
    EXPECT_LT(windPower, 0.5 * plainPower) << c.name;
    std::printf("wind beam %s: %.1f dB below the plain beam, %d of %d flags\n", c.name,
                10.0 * std::log10(plainPower / windPower), flags, 10 * (kWindBins - 1));
    // With wind control left alone, no bin may be flagged, although this rig gets the same windy
    // input.
    for (int k = 0; k < kK; ++k) EXPECT_EQ(plain.bf->GetBeamformingData()->windFlags[0][k], 0) << c.name;
  }
}

TEST(WindRobustBeam, StereoPairAgreesBinByBin) {
  for (const char* method : {"0", "1"}) {
    BF_tunings const t = PhoneBf({BfValue("beamformingMethod", method), BfValue("supported_output_mode", "2"),
                                  BfValue("stereo_beam_angle_diff", "60")});
    Rig rig(t);
    ASSERT_NE(rig.bf, nullptr);
    // The comparison of two channels below means something just when the tuning really produces a
    // stereo beam.
    ASSERT_EQ(rig.bf->GetBeamformingData()->activeChannelCount, 2);
    rig.bf->SetWnrMode(vrprocessor::WindNoiseControlMode::On);
    rig.bf->SetFocusParams(Focus(0.0f));
    Source scene(30.0f, 1.0, 51);
    std::mt19937 rng(52);
    int both = 0;
    for (int frame = 0; frame < 10; ++frame) {
      scene.Next();
      std::vector<cf> const noise = WindOnMic0(scene, rng);
      rig.Load({&scene}, &noise);
      rig.bf->Process();
      BeamformingData const* d = rig.bf->GetBeamformingData();
      for (int k = 0; k < kK; ++k) {
        // Both channels have to switch at the same bins. If one took the wind beam and the other
        // did not, the stereo image would jump at that bin.
        ASSERT_EQ(d->windFlags[0][k], d->windFlags[1][k]) << method << " bin " << k;
        if (!d->windFlags[0][k]) continue;
        ++both;
        // In a flagged bin the output is the wind beam itself, not a blend, so the values must
        // match exactly.
        for (int c = 0; c < 2; ++c) ASSERT_EQ(rig.out(c, k), d->windBeams[c][k]) << method << " bin " << k;
      }
    }
    // Without a single flagged bin the checks above would be skipped and the test would pass
    // without testing anything.
    EXPECT_GT(both, 0) << method;
  }
}

TEST(WindRobustBeam, RobustBeamAlwaysRunsTheStageForTheAdaptiveBeamformerOnly) {
  for (int method : {0, 1}) {
    BF_tunings const t =
        PhoneBf({BfValue("beamformingMethod", method == 0 ? "0" : "1"), BfValue("robustBeamAlways", "true")});
    // This confirms that the edit reached the tunings, since the static case expects no flags and
    // would pass without it.
    ASSERT_TRUE(t.robustBeamAlways);
    Rig rig(t);
    ASSERT_NE(rig.bf, nullptr);
    // The wind mode is deliberately not set here, so flags can come from the tuning's switch
    // alone.
    rig.bf->SetFocusParams(Focus(0.0f));
    Source scene(0.0f, 1.0, 61);
    std::mt19937 rng(62);
    int flags = 0;
    for (int frame = 0; frame < 5; ++frame) {
      scene.Next();
      std::vector<cf> const noise = WindOnMic0(scene, rng);
      rig.Load({&scene}, &noise);
      rig.bf->Process();
      for (int k = 0; k < kK; ++k) flags += rig.bf->GetBeamformingData()->windFlags[0][k];
    }
    if (method == 0) {
      EXPECT_GT(flags, 0);
    } else {
      EXPECT_EQ(flags, 0);
    }
  }
}

TEST(AdaptiveBeamformer, ResteersOnDirectionAndSectorOnly) {
  BF_tunings const t = PhoneBf();
  struct Case {
    const char* name;
    void (*edit)(vrprocessor::FocusParams&);
    bool resteers;
  };
  Case const cases[] = {
      {"gain", [](vrprocessor::FocusParams& p) { p.gain = 2.0f; }, false},
      {"mode", [](vrprocessor::FocusParams& p) { p.mode = vrprocessor::FocusMode::Mode0; }, false},
      {"enable", [](vrprocessor::FocusParams& p) { p.enable = vrprocessor::FocusEnable::Off; }, false},
      {"output mode (mono only)", [](vrprocessor::FocusParams& p) { p.outputMode = vrprocessor::OutputMode::Stereo; },
       false},
      {"azimuth", [](vrprocessor::FocusParams& p) { p.azimuth = 1.0f; }, true},
      {"elevation", [](vrprocessor::FocusParams& p) { p.elevation = 1.0f; }, true},
      {"sector width", [](vrprocessor::FocusParams& p) { p.sectorWidth = 61.0f; }, true},
      {"sector height", [](vrprocessor::FocusParams& p) { p.sectorHeight = 61.0f; }, true},
  };
  for (Case const& c : cases) {
    // A new beamformer for each case keeps the edits from adding up, so a result belongs to the
    // one parameter that was changed.
    auto bf = algorithm::Beamformer::MakeBeamformer(&t, kOrientationDefault, kBins);
    ASSERT_NE(bf, nullptr);
    vrprocessor::FocusParams p = Focus(0.0f);
    bf->SetFocusParams(p);
    BeamformingData* d = bf->GetBeamformingData();
    cf* steering = d->steeringVectors[0][2];
    // The vector is wiped by hand, which the beamformer cannot notice. If bin 100 is non-zero
    // after the second SetFocusParams, the steering was computed again; if it is still zero, the
    // old state was kept.
    std::fill(steering, steering + kK, cf(0.0f, 0.0f));
    c.edit(p);
    bf->SetFocusParams(p);
    EXPECT_EQ(steering[100] != cf(0.0f, 0.0f), c.resteers) << c.name;
    // The tuning is mono, so a request for Stereo is turned down and the stored parameters read
    // Mono.
    EXPECT_EQ(bf->GetFocusParams().outputMode, vrprocessor::OutputMode::Mono) << c.name;
    EXPECT_EQ(d->activeChannelCount, 1) << c.name;
  }
}

TEST(Beamformer, HfChannelIsAListPositionForStaticAndAMicrophoneForAdaptive) {
  // Stereo with mappings {0, 2} and {1, 3}, every beam's hf_channel 1.
  std::vector<DeviceEdit> const common = {BfValue("supported_output_mode", "2"),
                                          BfValue("left_channel_mapping", "[0, 2]"),
                                          BfValue("right_channel_mapping", "[1, 3]")};
  phonefixture::PhoneBeamOptions options;
  options.hfChannel = 1;
  struct Case {
    const char* name;
    int method;
    int hf[2];
  };
  // For the static beam, position 1 of {0, 2} is microphone 2 and of {1, 3} microphone 3. The
  // adaptive beam takes the 1 as a microphone number, so both channels use microphone 1.
  for (Case const& c : {Case{"static", 1, {2, 3}}, Case{"adaptive", 0, {1, 1}}}) {
    std::vector<DeviceEdit> edits = common;
    edits.push_back(BfValue("beamformingMethod", c.method == 1 ? "1" : "0"));
    phonefixture::PhoneBeamOptions left = options, right = options;
    // The coefficients of each side are made for just the two microphones in its mapping, so that
    // each pair alone gives unit gain.
    left.coefficientMics = {0, 2};
    right.coefficientMics = {1, 3};
    edits.push_back(phonefixture::PhoneBeams(left, "beams_left_channel"));
    edits.push_back(phonefixture::PhoneBeams(right, "beams_right_channel"));
    BF_tunings const t = PhoneBf(edits, options);
    ASSERT_EQ(t.beamBinCount, phonefixture::kPhoneBeamBins) << c.name;
    Rig rig(t);
    ASSERT_NE(rig.bf, nullptr) << c.name;
    rig.bf->SetFocusParams(Focus(45.0f));
    Source wave(45.0f, 1.0, 71);
    wave.Next();
    rig.Load({&wave});
    rig.bf->Process();
    for (int ch = 0; ch < 2; ++ch) {
      // The factor of 2 shows that these bins come from the equalised input, and the microphone
      // index shows which meaning of the channel number was used.
      for (int k = kK; k < kBins; ++k) ASSERT_EQ(rig.out(ch, k), 2.0f * wave.at(c.hf[ch], k)) << c.name << ch;
      // Both channels' beams reach the wave with unit gain through their own two microphones.
      for (int k = 20; k < kK; k += 7) {
        // Both channels are compared with the same source at the origin, worked out from
        // microphone 0, even though the right channel does not use that microphone.
        cf const want = SourceSpectrum(t, 1, wave, k);
        ASSERT_NEAR(std::abs(rig.out(ch, k) - want), 0.0f, 1e-3f * std::abs(want)) << c.name << ch << " bin " << k;
      }
    }
  }
}

TEST(Beamformer, FewerInputChannelsThanTheTuningNamesGiveASilentBeam) {
  BF_tunings const t = PhoneBf();
  auto bf = algorithm::Beamformer::MakeBeamformer(&t, kOrientationDefault, kBins);
  ASSERT_NE(bf, nullptr);
  // The tuning names four microphones and the input has three. Process has to cope with this
  // without reading a fourth channel.
  SplitComplexArray in(3, kBins), beam(2, kBins);
  // The buffer starts at 1, so silence has to be written by Process. If it merely returned early,
  // the old values would stay and fail the check.
  for (int c = 0; c < 2; ++c) std::fill(beam.data[c].real, beam.data[c].real + kBins, 1.0f);
  bf->SetInputBufferF(in);
  bf->SetInputBufferEqualizedF(in);
  bf->SetBeamBufferF(beam);
  bf->SetFocusParams(Focus(0.0f));
  bf->Process();
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < kBins; ++k) ASSERT_EQ(beam.data[c].real[k], 0.0f);
  }
}

}  // namespace

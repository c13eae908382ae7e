// Focus beams and the audio focus on simulated "phone4mic" spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "audiofocus.h"
#include "bandtables.h"
#include "controls.h"
#include "fio_trace.h"
#include "devconfig.h"
#include "micarray.h"
#include "phone_beams.h"

namespace {

using cf = std::complex<float>;
using phonefixture::BfValue;
using phonefixture::DeviceEdit;
using phonefixture::SfValue;

// A 2048-point real transform has 2048 / 2 + 1 = 1025 distinct bins. At 48 kHz they lie 23.4375 Hz
// apart, so bin 512 is 12 kHz.
constexpr int kBins = 1025;
constexpr int kMics = 4;

// The sector stays at 60 by 60 degrees, so a test varies just the direction, the gain and the
// switch. A gain of 5 gives the beam its full share in most tests below.
vrprocessor::FocusParams Focus(float azimuth, float gain, bool enable = true) {
  vrprocessor::FocusParams p;
  p.azimuth = azimuth;
  p.sectorWidth = 60.0f;
  p.sectorHeight = 60.0f;
  p.gain = gain;
  p.enable = enable ? vrprocessor::FocusEnable::On : vrprocessor::FocusEnable::Off;
  return p;
}

// Plane waves on the phone (omni microphones), summed into the input spectra each frame.
struct Scene {
  void Add(float azimuth, double level) {
    // One simulator per source keeps the sources' spectra apart, which SourceAtOrigin needs after
    // the sum is formed. The size is read before the new element exists, so the seeds run 100, 101
    // and so on.
    sims.emplace_back(micarray::Phone4(0.0), static_cast<uint32_t>(100 + sims.size()));
    micarray::PlaneWave w;
    w.azimuthDeg = azimuth;
    w.level = level;
    sims.back().AddPlaneWave(w);
    // re and im grow together with sims, since Next and SourceAtOrigin use one index s for all
    // three.
    re.emplace_back();
    im.emplace_back();
  }
  void Next() {
    // The spectra of every source are renewed before the sum below reads them. Call Next before
    // Process or SourceAtOrigin, because Add leaves re and im empty for a new source.
    for (size_t s = 0; s < sims.size(); ++s) sims[s].NextSpectra(2048, re[s], im[s]);
    for (int m = 0; m < kMics; ++m) {
      for (int k = 0; k < kBins; ++k) {
        float r = 0.0f, i = 0.0f;
        for (size_t s = 0; s < sims.size(); ++s) {
          r += re[s][m][k];
          i += im[s][m][k];
        }
        in.data[m].real[k] = r;
        in.data[m].imag[k] = i;
      }
    }
  }
  // Source s at the origin (microphone 0 lies on the y axis: phase exp(j w 0.05 sin(az) / c)).
  cf SourceAtOrigin(size_t s, float azimuthDeg, int k) const {
    // The phase is the travel time over 0.05 m times the angular frequency. At bin 512 and 90
    // degrees that is 2 pi * 12000 * 0.05 / 343, about 11 rad. At 0 degrees it is 0, and the
    // source equals microphone 0. Multiplying by the conjugate phase takes the delay out again.
    double const phase = 2.0 * M_PI * k * (48000.0 / 2048.0) * 0.05 * std::sin(azimuthDeg * M_PI / 180.0) / 343.0;
    return cf(re[s][0][k], im[s][0][k]) * std::conj(cf(std::cos(phase), std::sin(phase)));
  }
  std::vector<micarray::Simulator> sims;
  std::vector<std::vector<std::vector<float>>> re, im;
  SplitComplexArray in{kMics, kBins};
};

// An audio focus of `beams` beams on phone4mic with the generated beams and the edits; the
// spatial filter's effect is off (filter_gain_limit 0) unless an edit says otherwise.
struct FocusRig {
  // A negative `controls` means one control per beam. A smaller number leaves the last beams
  // without a control, which one test uses on purpose. The edits come in by value because the
  // constructor adds its own.
  FocusRig(int beams, std::vector<DeviceEdit> edits = {}, int controls = -1, bool withAnalysis = false) {
    // The default goes in front of the caller's edits, so that an edit of the same setting in a
    // test comes later and can replace it.
    edits.insert(edits.begin(), SfValue("filter_gain_limit", "0"));
    // Loading comes before the DeviceConfig is built, as the config is given just the device name
    // and no edits.
    EXPECT_TRUE(phonefixture::LoadPhoneWithBeams(edits));
    config = std::make_unique<devconfig::DeviceConfig>(phonefixture::kPhone4Mic);
    AP_Tunings const* ap = config->GetApTunings();
    if (withAnalysis) {
      // The analysis data has to exist before the focus, whose constructor takes the pointer by
      // value. Without `withAnalysis` that pointer stays null.
      initAnalysisDataMobile(&analysis, ap, kBins, false);
      EXPECT_NE(analysis, nullptr);
    }
    algorithmUtils::BandLimits const limits(48000, kBins, getFreqBandLimitsBins(ap ? ap->subband_q_index : 0));
    focus = std::make_unique<algorithm::AudioFocus>(*config, analysis, kOrientationDefault, 1.0f, kBins, beams,
                                                    kMics, limits);
    control = std::make_unique<FocusControl>(controls < 0 ? beams : controls);
    focus->SetFocusControl(control.get());
    // The focus gets bare pointers into these vectors, so they must not be resized while it is in
    // use. They are members with initialisers and thus already hold their 32 entries here.
    focus->SetSpatialParams(azimuth.data(), elevation.data(), ratio.data());
  }
  void Set(unsigned long beam, vrprocessor::FocusParams p) { control->GetBeam(beam)->SetFocusParams(p); }
  // One frame of the scene; the pipeline signal is microphones 0 and 1.
  void Process(Scene& scene) {
    focus->SetInputBuffer(scene.in);
    focus->SetInputBufferEqualized(scene.in);
    focus->SetOutputBuffer(out);
    // The output starts as a copy of the pipeline signal because the focus mixes its beam into
    // what it finds there. A silent beam must therefore leave this copy as it is.
    for (int c = 0; c < 2; ++c) {
      std::copy(scene.in.data[c].real, scene.in.data[c].real + kBins, out.data[c].real);
      std::copy(scene.in.data[c].imag, scene.in.data[c].imag + kBins, out.data[c].imag);
    }
    focus->Process();
  }
  cf Out(int c, int k) const { return {out.data[c].real[k], out.data[c].imag[k]}; }
  cf Beam(unsigned long b, int c, int k) {
    SplitComplexArray const& s = *focus->GetBeamImpl(b)->GetBeamBufferF();
    return {s.data[c].real[k], s.data[c].imag[k]};
  }
  ~FocusRig() {
    // The focus goes first, since it was built with the analysis pointer that the next line frees.
    // Members are destroyed after this body, so relying on their order would free the analysis too
    // early.
    focus.reset();
    freeAnalysisDataMobile(analysis);
  }
  AnalysisDataMobile* analysis = nullptr;
  std::unique_ptr<devconfig::DeviceConfig> config;
  std::unique_ptr<algorithm::AudioFocus> focus;
  std::unique_ptr<FocusControl> control;
  std::vector<float> azimuth = std::vector<float>(32, 0.0f);
  std::vector<float> elevation = std::vector<float>(32, 0.0f);
  std::vector<float> ratio = std::vector<float>(32, 1.0f);
  SplitComplexArray out{2, kBins};
};

void ExpectNear(cf got, cf want, const char* what, int k) {
  // The bound has an absolute and a relative part: 1e-5 where `want` is 0, and 1.1e-4 where its
  // magnitude is 10. Since this is an ASSERT inside a helper, a miss leaves the helper but not the
  // caller's loop.
  ASSERT_NEAR(std::abs(got - want), 0.0f, 1e-5f * (1.0f + std::abs(want))) << what << " bin " << k;
}

TEST(FocusBeam, SilentWhenDisabledOrAtGainZeroAndMonoChannelsEqual) {
  struct Case {
    const char* name;
    vrprocessor::FocusParams p;
    bool silent;
  };
  Case const cases[] = {
      {"gain 0, enabled", Focus(0, 0.0f), true},
      {"gain 5, disabled", Focus(0, 5.0f, false), true},
      {"gain 5, enabled", Focus(0, 5.0f), false},
  };
  for (Case const& c : cases) {
    FocusRig rig(1);
    rig.Set(0, c.p);
    Scene scene;
    scene.Add(30.0f, 1.0);
    scene.Next();
    SplitComplexArray& beam = *rig.focus->GetBeamImpl(0)->GetBeamBufferF();
    // The beam buffer is filled with 3 so that a silent beam has to be written as zeros. A beam
    // that was merely skipped would leave this energy behind and fail the check.
    for (auto& ch : beam.data) std::fill(ch.real, ch.real + kBins, 3.0f);
    rig.Process(scene);
    double energy = 0.0;
    for (int k = 0; k < kBins; ++k) {
      energy += std::norm(rig.Beam(0, 0, k)) + std::norm(rig.Beam(0, 1, k));
      ASSERT_EQ(rig.Beam(0, 0, k), rig.Beam(0, 1, k)) << c.name << " bin " << k;
    }
    // The comparison with 0.0 is exact on purpose: a silent beam is cleared, not just made small.
    EXPECT_EQ(energy == 0.0, c.silent) << c.name;
    if (c.silent) {
      // With no beam share the input must come through unchanged to the last bit, so this is an
      // equality without tolerance.
      for (int k = 0; k < kBins; ++k) ASSERT_EQ(rig.Out(0, k), cf(scene.in.data[0].real[k], scene.in.data[0].imag[k]));
    }
  }
}

TEST(FocusBeam, DeviceEqualisationScalesTheBeamformedBins) {
  // Every microphone equalised by 2: the combined equalisation is 2 on every bin.
  DeviceEdit const eq = [](rapidjson::Value& device, phonefixture::Allocator& a) {
    // The list holds 4 * 1025 = 4100 values, one for each microphone and bin.
    phonefixture::SetFloats(device["ap_tunings"], "deviceEqMicsBins", std::vector<float>(kMics * kBins, 2.0f), a);
  };
  FocusRig plain(1), equalised(1, {eq}, -1, true);
  ASSERT_NE(equalised.analysis, nullptr);
  Scene scene;
  scene.Add(30.0f, 1.0);
  // Both rigs get the same focus and the same frames, so the device equalisation is the one thing
  // that can make their beams differ.
  for (FocusRig* rig : {&plain, &equalised}) rig->Set(0, Focus(30.0f, 5.0f));
  for (int frame = 0; frame < 2; ++frame) {
    scene.Next();
    plain.Process(scene);
    equalised.Process(scene);
    for (int k = 0; k < kBins; ++k) {
      // Bins from 512 up are taken from the equalised input instead of being beamformed. This rig
      // passes the plain scene as that input, so the factor there stays 1 and not 2.
      cf const want = (k < 512 ? 2.0f : 1.0f) * plain.Beam(0, 0, k);
      ExpectNear(equalised.Beam(0, 0, k), want, "equalised beam", k);
    }
  }
}

TEST(AudioFocus, OneBeamPassesTheTargetAndAttenuatesTheInterferer) {
  FocusRig rig(1);
  rig.Set(0, Focus(0.0f, 5.0f));
  Scene scene;
  scene.Add(0.0f, 1.0);
  scene.Add(90.0f, 2.0);
  cf cross(0.0f, 0.0f);
  double target = 0.0, residual = 0.0, interference = 0.0;
  for (int frame = 0; frame < 80; ++frame) {
    scene.Next();
    rig.Process(scene);
    // The first 60 frames let the adaptive beam settle; the last 20 are measured. The rig still
    // has to process the early ones, because the beam learns from them.
    if (frame < 60) continue;
    for (int k = 20; k < 512; ++k) {
      cf const s = scene.SourceAtOrigin(0, 0.0f, k);
      // Correlating the output with the clean source and dividing by the source's energy gives the
      // target's gain. The interferer is independent of the target and largely averages out of
      // this sum.
      cross += rig.Out(0, k) * std::conj(s);
      target += std::norm(s);
      // What remains after taking the source away holds the interferer's leakage and also any
      // distortion of the target, so the figure is on the strict side.
      residual += std::norm(rig.Out(0, k) - s);
      interference += std::norm(scene.SourceAtOrigin(1, 90.0f, k));
    }
  }
  // The correlation ratio is an amplitude, hence 20 log10, while the residual ratio below is a
  // power, hence 10 log10. A gain of 1 gives 0 dB, and the 0.5 dB margin allows about 0.94 to
  // 1.06.
  double const gainDb = 20.0 * std::log10(std::abs(cross) / target);
  double const interfererDb = 10.0 * std::log10(residual / interference);
  EXPECT_NEAR(gainDb, 0.0, 0.5);
  EXPECT_LE(interfererDb, -10.0);
  std::printf("focus: target %.2f dB, interferer %.1f dB\n", gainDb, interfererDb);
}

TEST(AudioFocus, GainBlendsTheBeamIntoTheSignal) {
  struct Case {
    const char* name;
    std::vector<DeviceEdit> edits;
    float gain;
    float share;
    float fullScale;
  };
  // The share is the gain over 5, limited by the full scale: 2.5 / 5 = 0.5, 5 / 5 = 1, and for the
  // stereo case 4.75 / 5 = 0.95. The capped case keeps 5 % of the input in the mix.
  Case const cases[] = {
      {"gain 2.5: half and half", {}, 2.5f, 0.5f, 5.0f},
      {"gain 5: the beam", {}, 5.0f, 1.0f, 5.0f},
      {"stereo only, zoom 5: capped at 0.95",
       {BfValue("supported_output_mode", "2"), BfValue("stereo_beam_angle_diff", "60")}, 5.0f, 0.95f, 4.75f},
  };
  for (Case const& c : cases) {
    FocusRig rig(1, c.edits);
    EXPECT_FLOAT_EQ(rig.focus->FullScale(), c.fullScale) << c.name;
    rig.Set(0, Focus(0.0f, c.gain));
    Scene scene;
    scene.Add(20.0f, 1.0);
    for (int frame = 0; frame < 2; ++frame) {
      scene.Next();
      rig.Process(scene);
      for (int ch = 0; ch < 2; ++ch) {
        for (int k = 0; k < kBins; ++k) {
          cf const in(scene.in.data[ch].real[k], scene.in.data[ch].imag[k]);
          // The share and its complement add up to 1, so the input fades out as the beam fades in.
          // Each output channel blends with its own channel of the beam, which matters once the
          // beam is stereo.
          ExpectNear(rig.Out(ch, k), (1.0f - c.share) * in + c.share * rig.Beam(0, ch, k), c.name, k);
        }
      }
    }
  }
}

TEST(AudioFocus, SwitchableOutputCapFollowsBeamZerosOutputMode) {
  FocusRig rig(1, {BfValue("supported_output_mode", "0"), BfValue("stereo_beam_angle_diff", "60")});
  Scene scene;
  scene.Add(0.0f, 1.0);
  scene.Next();
  vrprocessor::FocusParams p = Focus(0.0f, 5.0f);
  p.outputMode = vrprocessor::OutputMode::Stereo;
  rig.Set(0, p);
  rig.Process(scene);
  EXPECT_FLOAT_EQ(rig.focus->FullScale(), 4.75f);
  // The same rig goes on from Stereo to Mono, so the cap must follow the current parameters and
  // not stay at the value found first.
  p.outputMode = vrprocessor::OutputMode::Mono;
  rig.Set(0, p);
  rig.Process(scene);
  EXPECT_FLOAT_EQ(rig.focus->FullScale(), 5.0f);
}

TEST(AudioFocus, TwoBeamsAreScaledThenSummedOrAveraged) {
  for (auto mode : {vrprocessor::BeamMixingMode::Sum, vrprocessor::BeamMixingMode::Average}) {
    FocusRig pair(2), single(1);
    pair.focus->SetMixingMode(mode);
    pair.Set(0, Focus(0.0f, 5.0f));
    // A gain of 2.5 scales this beam by 2.5 / 5 = 0.5. At 180 degrees it does not overlap beam 0,
    // which keeps the common beam out of the mix.
    pair.Set(1, Focus(180.0f, 2.5f));
    single.Set(0, Focus(180.0f, 5.0f));
    Scene scene;
    scene.Add(0.0f, 1.0);
    scene.Add(180.0f, 1.0);
    for (int frame = 0; frame < 3; ++frame) {
      scene.Next();
      pair.Process(scene);
      // The single rig must see the same frames as the pair, since an adaptive beam depends on the
      // frames before it.
      single.Process(scene);
      float const divisor = mode == vrprocessor::BeamMixingMode::Average ? 2.0f : 1.0f;
      for (int ch = 0; ch < 2; ++ch) {
        for (int k = 0; k < kBins; ++k) {
          ExpectNear(pair.Beam(1, ch, k), 0.5f * single.Beam(0, ch, k), "beam 1 scaled by 0.5", k);
          // Beam 0 has full gain, so no input is left in the output. The beams already carry their
          // gains, which makes the sum b0 + b1 and the average (b0 + b1) / 2, with no further
          // scaling.
          ExpectNear(pair.Out(ch, k), (pair.Beam(0, ch, k) + pair.Beam(1, ch, k)) / divisor, "mix", k);
        }
      }
    }
  }
}

TEST(AudioFocus, OverlappingBeamsShareTheCommonBeamBelowItsTopBin) {
  FocusRig pair(2), middle(1);
  pair.Set(0, Focus(0.0f, 5.0f));
  pair.Set(1, Focus(20.0f, 5.0f));
  // The mean of 0 and 20 degrees is 10, so a lone beam aimed there is the reference for the common
  // beam.
  middle.Set(0, Focus(10.0f, 5.0f));
  Scene scene;
  scene.Add(10.0f, 1.0);
  scene.Add(-60.0f, 1.0);
  for (int frame = 0; frame < 3; ++frame) {
    scene.Next();
    pair.Process(scene);
    middle.Process(scene);
    EXPECT_NEAR(pair.focus->GetCommonBeam()->GetFocusParams().azimuth, 10.0f, 1e-4f);
    SplitComplexArray const& common = *pair.focus->GetCommonBeam()->GetBeamBufferF();
    for (int ch = 0; ch < 2; ++ch) {
      for (int k = 0; k < kBins; ++k) {
        // Bin 128 is 3 kHz. Below it the common beam replaces both beams and is taken once, not
        // doubled; from it upwards the two beams are summed as usual.
        if (k < 128) {
          cf const c(common.data[ch].real[k], common.data[ch].imag[k]);
          ExpectNear(c, middle.Beam(0, ch, k), "common beam aimed at the mean direction", k);
          ExpectNear(pair.Out(ch, k), c, "below the top bin", k);
        } else {
          ExpectNear(pair.Out(ch, k), pair.Beam(0, ch, k) + pair.Beam(1, ch, k), "above the top bin", k);
        }
      }
    }
  }
  // Beams 0 and 180 do not overlap: no common beam.
  FocusRig apart(2);
  apart.Set(0, Focus(0.0f, 5.0f));
  apart.Set(1, Focus(180.0f, 5.0f));
  scene.Next();
  apart.Process(scene);
  for (int k = 0; k < kBins; ++k) ExpectNear(apart.Out(0, k), apart.Beam(0, 0, k) + apart.Beam(1, 0, k), "apart", k);
}

TEST(AudioFocus, SingleEnabledBeamOtherThanZeroBlendsBeamZero) {
  struct Case {
    const char* name;
    int controls;
  };
  // Beam 0 disabled at gain 2.5 and beam 1 enabled: the mix is beam 0's cleared spectrum, the share
  // beam 0's gain. With one control only, beam 1 has no control and counts as disabled.
  for (Case const& c : {Case{"beam 1 enabled", 2}, Case{"beam 1 without control", 1}}) {
    FocusRig rig(2, {}, c.controls);
    // Beam 0 is enabled in the one-control case and disabled in the other, so one beam is active
    // either way. Its gain of 2.5 gives a share of 0.5 in both.
    rig.Set(0, Focus(0.0f, 2.5f, c.controls == 1));
    if (c.controls == 2) rig.Set(1, Focus(90.0f, 5.0f));
    Scene scene;
    scene.Add(90.0f, 1.0);
    scene.Next();
    rig.Process(scene);
    EXPECT_EQ(rig.focus->ActiveBeamCount(), 1u) << c.name;
    for (int k = 0; k < kBins; ++k) {
      cf const in(scene.in.data[0].real[k], scene.in.data[0].imag[k]);
      // With beam 1 enabled, beam 0's spectrum is zero and the blend leaves half of the input.
      // With one control, beam 0 runs and supplies the other half.
      cf const want = c.controls == 2 ? 0.5f * in : 0.5f * in + 0.5f * rig.Beam(0, 0, k);
      ExpectNear(rig.Out(0, k), want, c.name, k);
    }
  }
}

TEST(FocusGain, AppendsTheFocusLevelAndEq) {
  BF_tunings t;
  t.focusLevelGain = 2.0f;
  for (int b = 0; b < 32; ++b) t.focusEq[b] = 0.1f * b;
  algorithm::FocusGain gain(&t);
  for (bool on : {true, false}) {
    std::vector<float> g(32, 2.0f);
    gain.AppendGain(g.data(), 32, 2.5f, on);
    for (int b = 0; b < 32; ++b) {
      // The gain 2.5 scales the level and band value in dB by 0.5, and the level of 2 dB is taken
      // off whether the focus is on or not. Band 0 starts at 2 and becomes 2 * 10^(1/20) *
      // 10^(-2/20), about 1.78; when off it becomes about 1.59.
      float const want = 2.0f * (on ? std::pow(10.0f, 0.5f * (2.0f + 0.1f * b) / 20.0f) : 1.0f) *
                         std::pow(10.0f, -2.0f / 20.0f);
      EXPECT_NEAR(g[b], want, 1e-5f) << (on ? "on" : "off") << " band " << b;
    }
  }
  std::vector<float> g(32, 2.0f);
  // A band count of 0 must leave the gains alone, including the fixed level reduction.
  gain.AppendGain(g.data(), 0, 5.0f, true);
  EXPECT_EQ(g, std::vector<float>(32, 2.0f));
}

}  // namespace

namespace {

TEST(AudioFocus, TracesOfEachBeamUnderItsOwnPrefix) {
  FocusRig rig(2);
  FIO_TRACE trace;
  trace.namePrefix = "phone";
  rig.focus->AddTraces(&trace, 23);
  std::vector<std::string> names;
  for (FIO_GROUP const* g : trace.groups) names.push_back(g->name);
  std::vector<std::string> const want = {"phone.beam0.sf", "phone.beam0.bf", "phone.beam1.sf", "phone.beam1.bf"};
  // The noise microphone registers its own groups between the two.
  std::vector<std::string> ours;
  for (std::string const& n : names) {
    // The length test comes first because size() - 3 is unsigned and would wrap round for a
    // shorter name, making compare throw.
    if (n.size() > 3 && (n.compare(n.size() - 3, 3, ".sf") == 0 || n.compare(n.size() - 3, 3, ".bf") == 0)) ours.push_back(n);
  }
  EXPECT_EQ(ours, want);
  // The beam part of the prefix has to be taken off again, or groups registered afterwards would
  // carry it.
  EXPECT_EQ(trace.namePrefix, "phone");
}

}  // namespace

// Host values the renderers of loudspeaker-layout and ambisonic input are handed: gains, angles,
// positions and channel counts. Each one takes effect or is refused; none gives a non-finite
// sample, nor a louder one than the input and the gain call for, and a negative output gain gives
// the negated output of its positive twin. One table per family: the
// positioned-input renderers (types 2, 5, 6, 7, 8) and the ambisonic-input ones (23, 25, 26).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "baseprocessor.h"
#include "lsinput_test_util.h"
#include "lateralprocessor.h"
#include "lsbinprocessor.h"
#include "lsbinprocessorvek.h"
#include "lslsprocessor.h"
#include "lsshprocessor.h"
#include "shanalysisprocessor.h"
#include "shbinprocessor.h"
#include "shlsprocessor.h"
#include "vrprocessor/controls.h"

using vrprocessor::AGC_MODE;
using vrprocessor::ChannelMetadata;
using vrprocessor::ProcessorConfig;

namespace {

double const kNan = std::numeric_limits<double>::quiet_NaN();
double const kInf = std::numeric_limits<double>::infinity();
// Every bad value of the tables: not a number, infinite, huge and beyond the range where degrees
// still convert to radians in float (about 1.08e38).
double const kBadValues[] = {kNan, kInf, -kInf, 1e38, -1e38, 3e38, -3e38};
constexpr int kFrame = 512;
constexpr float kLevel = 0.1f;  // peak of every input channel
// The loudest any renderer here makes a sample, relative to the sum of its input peaks at gain 1
// (HRTF and reverb gains of the binaural renderers included, with margin).
constexpr float kRendererGain = 4.0f;

struct Kind {
  char const* name;
  std::function<BaseProcessor*()> make;
  int inputs;
  int outputs;
  bool limited;  // the default AGC mode runs a limiter (output within full scale)
};

// A renderer with one frame of host buffers. Frame f of the input is the same seeded noise in
// every rig, so two rigs that receive the same host calls give the same output.
struct Rig {
  explicit Rig(Kind const& k, int inputs = -1, int outputs = -1)
      : kind(k),
        config(lsinputtest::Config(inputs < 0 ? k.inputs : inputs, kFrame, "", outputs < 0 ? k.outputs : outputs)),
        p(k.make()),
        in(static_cast<size_t>(std::max(config.inputChannels, 0)), std::vector<float>(kFrame)),
        out(static_cast<size_t>(std::max(config.outputChannels, 0)), std::vector<float>(kFrame, 9.0f)) {
    for (auto& ch : in) inPtr.push_back(ch.data());
    for (auto& ch : out) outPtr.push_back(ch.data());
    status = p->Init(config);
    if (status != 0) return;
    p->SetInputBuffer(inPtr.data());
    p->SetOutputBuffer(outPtr.data());
  }
  void Frame() {
    std::mt19937 rng(1000u + static_cast<unsigned>(frames++));
    std::uniform_real_distribution<float> d(-kLevel, kLevel);
    for (auto& ch : in)
      for (float& v : ch) v = d(rng);
    ASSERT_EQ(p->Process(), 0u);
  }
  // Renders n frames and checks each is finite and within `bound`.
  void Frames(int n, float bound) {
    for (int f = 0; f < n; ++f) {
      Frame();
      ExpectWithin(bound);
    }
  }
  void ExpectWithin(float bound) const {
    for (auto const& ch : out)
      for (float v : ch) {
        ASSERT_TRUE(std::isfinite(v)) << "frame " << frames;
        ASSERT_LE(std::fabs(v), bound) << "frame " << frames;
      }
  }
  void ExpectSilent() const {
    for (auto const& ch : out)
      for (float v : ch) ASSERT_EQ(v, 0.0f) << "frame " << frames;
  }
  // The bound for output gain g: the input level times the gain, within full scale when limited.
  float Bound(double g) const {
    double b = static_cast<double>(kRendererGain) * kLevel * static_cast<double>(in.size()) * std::fabs(g);
    if (kind.limited) b = std::min(b, 1.0);
    return static_cast<float>(std::min(b, static_cast<double>(std::numeric_limits<float>::max())));
  }
  vrprocessor::IOutputChannelControl* output() const { return p->GetOutputChannelControl(); }

  Kind kind;
  ProcessorConfig config;
  std::unique_ptr<BaseProcessor> p;
  std::vector<std::vector<float>> in, out;
  std::vector<float const*> inPtr;
  std::vector<float*> outPtr;
  unsigned status = 1;
  int frames = 0;
};

std::vector<Kind> PositionedRenderers() {
  return {{"lateral (2)", [] { return new LateralProcessor(); }, 2, 2, false},
          {"lsbin (5)", [] { return new LsBinProcessor(); }, 2, 2, true},
          {"lsbinvek (6)", [] { return new LsBinProcessorVek(); }, 2, 2, true},
          {"lsls (7)", [] { return new LsLsProcessor(); }, 2, 4, true},
          {"lssh (8)", [] { return new LsShProcessor(); }, 2, 4, true}};
}

std::vector<Kind> AmbisonicRenderers() {
  return {{"shanalysis (23)", [] { return new ShAnalysisProcessor(); }, 4, 2, true},
          {"shbin (25)", [] { return new ShBinProcessor(); }, 4, 2, true},
          {"shls (26)", [] { return new ShLsProcessor(); }, 25, 5, true}};
}

// Output gains of NaN and +-inf render a silent frame after which the renderer goes on as it
// would after a frame at gain 0 (`sameAsZeroGain`) or at least finite and within the bound;
// +-1e38 and beyond are finite gains: the output stays finite and, limited, within full scale.
void CheckOutputGains(Kind const& k, bool sameAsZeroGain) {
  for (double bad : kBadValues) {
    SCOPED_TRACE(testing::Message() << k.name << " output gain " << bad);
    float const g = static_cast<float>(bad);
    bool const compare = sameAsZeroGain && !std::isfinite(g);
    Rig r(k), ref(k, compare ? -1 : 0);  // the reference is built only where it is compared
    ASSERT_EQ(r.status, 0u);
    r.Frames(2, r.Bound(1.0));
    if (compare) ref.Frames(2, ref.Bound(1.0));
    r.output()->SetGain(g);
    if (compare) ref.output()->SetGain(0.0f);
    r.Frame();
    if (compare) ref.Frame();
    if (!std::isfinite(g)) {
      r.ExpectSilent();
    } else {
      r.ExpectWithin(r.Bound(bad));
    }
    r.output()->SetGain(1.0f);
    if (compare) ref.output()->SetGain(1.0f);
    // Back at gain 1. After a huge finite gain the limiter ramps down from it over the first 64
    // samples, so full scale is the bound there.
    float const after = std::isfinite(g) && k.limited ? 1.0f : r.Bound(1.0);
    for (int f = 0; f < 2; ++f) {
      r.Frame();
      r.ExpectWithin(after);
      if (compare) {
        ref.Frame();
        EXPECT_EQ(r.out, ref.out) << "frame after " << f;
      }
    }
  }
}

// A negative output gain renders the negated output of its positive twin, the limiter included:
// gain -1 against 1, and finite gains so large that only the limiter bounds the output, each set
// before the first frame. Such a gain brings the output up to full scale, and after the first
// frame it keeps the sign and, in part, the shape of the output at gain 1 (the limiter's ramps to
// and from a huge gain clip or zero part of every subframe).
void CheckNegatedGains(Kind const& k) {
  constexpr int kFrames = 3;
  std::vector<std::vector<std::vector<float>>> unit;  // [frame] the output at gain 1
  for (double g : {1.0, 1e38, 3e38}) {
    if (g > 1.0 && !k.limited) continue;
    SCOPED_TRACE(testing::Message() << k.name << " output gains " << g << " and " << -g);
    Rig pos(k), neg(k);
    ASSERT_EQ(pos.status, 0u);
    pos.output()->SetGain(static_cast<float>(g));
    neg.output()->SetGain(static_cast<float>(-g));
    for (int f = 0; f < kFrames; ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      pos.Frame();
      neg.Frame();
      pos.ExpectWithin(pos.Bound(g));
      if (g == 1.0) unit.push_back(pos.out);
      double cross = 0.0, posEnergy = 0.0, unitEnergy = 0.0;
      float peak = 0.0f;
      int unlike = 0;  // samples of the negative gain's output other than the negated twin's
      for (size_t ch = 0; ch < pos.out.size(); ++ch) {
        for (int n = 0; n < kFrame; ++n) {
          float const v = pos.out[ch][n], u = unit[f][ch][n];
          unlike += neg.out[ch][n] != -v;
          peak = std::max(peak, std::fabs(v));
          cross += static_cast<double>(v) * u;
          posEnergy += static_cast<double>(v) * v;
          unitEnergy += static_cast<double>(u) * u;
        }
      }
      EXPECT_EQ(unlike, 0);
      if (g == 1.0 || f == 0) continue;
      EXPECT_GE(peak, 0.5f);
      ASSERT_GT(unitEnergy, 0.0);
      EXPECT_GT(cross / std::sqrt(posEnergy * unitEnergy + 1e-300), 0.3)
          << "correlation with the output at gain 1";
    }
  }
}

}  // namespace

TEST(PositionedInputRenderers, HostValuesTakeEffectOrAreRefused) {
  for (Kind const& k : PositionedRenderers()) {
    // Angles, the bad value as input 0's azimuth and input 1's elevation: a non-finite one is
    // refused and changes nothing; a finite one, however large, is the same direction as its
    // remainder modulo 360.
    for (double bad : kBadValues) {
      SCOPED_TRACE(testing::Message() << k.name << " angle " << bad);
      Rig r(k), ref(k);
      ASSERT_EQ(r.status, 0u);
      vrprocessor::IInputSpatialControl* spatial = r.p->GetInputSpatialControl();
      int const expected = std::isfinite(bad) ? 0 : 1;
      EXPECT_EQ(spatial->SetChannelPosition(0, bad, 10.0, 1.0), expected) << "azimuth";
      EXPECT_EQ(spatial->SetChannelPosition(1, 20.0, bad, 1.0), expected) << "elevation";
      if (std::isfinite(bad)) {
        double const reduced = std::fmod(bad, 360.0);
        ASSERT_EQ(ref.p->GetInputSpatialControl()->SetChannelPosition(0, reduced, 10.0, 1.0), 0);
        ASSERT_EQ(ref.p->GetInputSpatialControl()->SetChannelPosition(1, 20.0, reduced, 1.0), 0);
      }
      bool same = true;
      for (int f = 0; f < 2; ++f) {
        r.Frame();
        ref.Frame();
        r.ExpectWithin(r.Bound(1.0));
        same = same && r.out == ref.out;
      }
      EXPECT_TRUE(same) << "the output differs from that of the directions modulo 360";
    }
    // Elevations beyond +-90: the same direction as the elevation folded into [-90, 90] with the
    // azimuth turned by 180, in every renderer (270 is the nadir, not the zenith).
    struct Fold {
      double azimuth, elevation, foldedAzimuth, foldedElevation;
    } const folds[] = {{30.0, 100.0, 210.0, 80.0}, {30.0, 270.0, 30.0, -90.0}, {-40.0, -135.0, 140.0, -45.0}};
    for (Fold const& f : folds) {
      SCOPED_TRACE(testing::Message() << k.name << " direction " << f.azimuth << ", " << f.elevation);
      Rig r(k), ref(k);
      ASSERT_EQ(r.status, 0u);
      for (int ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(
            r.p->GetInputSpatialControl()->SetChannelPosition(ch, f.azimuth + 20.0 * ch, f.elevation, 1.0),
            0);
        ASSERT_EQ(ref.p->GetInputSpatialControl()->SetChannelPosition(ch, f.foldedAzimuth + 20.0 * ch,
                                                                      f.foldedElevation, 1.0),
                  0);
      }
      for (int fr = 0; fr < 2; ++fr) {
        r.Frame();
        ref.Frame();
        ASSERT_EQ(r.out, ref.out) << "frame " << fr;
      }
    }
    // Distance of a positioned source, and an input gain: refused when not finite, else finite
    // output within the bound of the gain.
    for (double bad : kBadValues) {
      SCOPED_TRACE(testing::Message() << k.name << " distance and input gain " << bad);
      Rig r(k);
      ASSERT_EQ(r.status, 0u);
      ASSERT_EQ(r.p->GetInputSpatialControl()->SetChannelMetadata(0, ChannelMetadata::Object), 0);
      EXPECT_EQ(r.p->GetInputSpatialControl()->SetChannelPosition(0, 30.0, 0.0, bad), std::isfinite(bad) ? 0 : 1);
      r.Frames(2, r.Bound(1.0 / 0.25));  // a near source is at most 4 times louder
      r.p->GetInputChannelControl()->SetChannelGain(1, static_cast<float>(bad));
      r.Frames(2, r.Bound(std::isfinite(bad) ? bad : 4.0));
    }
    CheckOutputGains(k, false);
    CheckNegatedGains(k);
    // Counts: no input, and no output or one where two are expected, are refused.
    SCOPED_TRACE(k.name);
    EXPECT_NE(Rig(k, 0).status, 0u);
    EXPECT_NE(Rig(k, k.inputs, 0).status, 0u);
    Rig one(k, 1, 1);
    if (k.outputs == 2) {
      EXPECT_NE(one.status, 0u);
    } else {
      ASSERT_EQ(one.status, 0u);
      one.Frames(2, one.Bound(1.0));
    }
  }
}

TEST(AmbisonicInputRenderers, HostValuesTakeEffectOrAreRefused) {
  for (Kind const& k : AmbisonicRenderers()) {
    CheckOutputGains(k, true);
    CheckNegatedGains(k);
    // Listener angles and the focus beam as the host stored them: finite output within the bound.
    for (double bad : kBadValues) {
      SCOPED_TRACE(testing::Message() << k.name << " listener and focus " << bad);
      Rig r(k);
      ASSERT_EQ(r.status, 0u);
      if (auto* listener = r.p->GetListenerControl()) {
        listener->SetYaw(bad);
        listener->SetPitch(-bad);
        listener->SetRoll(bad);
      }
      r.Frames(2, r.Bound(1.0));
      if (auto* focus = r.p->GetFocusControl()) {
        vrprocessor::FocusParams beam = focus->GetBeam(0)->GetFocusParams();
        beam.enable = vrprocessor::FocusEnable::On;
        for (float* field : {&beam.azimuth, &beam.elevation, &beam.gain}) {
          float const keep = *field;
          *field = static_cast<float>(bad);
          focus->GetBeam(0)->SetFocusParams(beam);
          r.Frames(2, r.Bound(1.0));
          *field = keep;
        }
      }
    }
    // Counts: inputs below the first order and no output or one where two are expected.
    SCOPED_TRACE(k.name);
    for (int inputs : {0, 1, 2}) EXPECT_NE(Rig(k, inputs).status, 0u) << inputs;
    for (int outputs : {0, 1}) EXPECT_NE(Rig(k, k.inputs, outputs).status, 0u) << outputs;
  }
}

TEST(AmbisonicInputRenderers, MuteMidStreamWithTheLimiterIsSilentFromTheFirstSample) {
  std::vector<Kind> const kinds = AmbisonicRenderers();
  for (Kind const& k : {kinds[1], kinds[2]}) {
    SCOPED_TRACE(k.name);
    Rig r(k), ref(k);
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(ref.status, 0u);
    r.Frames(4, 1.0f);
    ref.Frames(4, 1.0f);
    // Muted and at gain 0 alike: exact silence from the first muted sample, and afterwards the
    // same fade-in from silence.
    r.output()->SetMute(true);
    ref.output()->SetGain(0.0f);
    for (int f = 0; f < 2; ++f) {
      r.Frame();
      ref.Frame();
      r.ExpectSilent();
      ref.ExpectSilent();
    }
    r.output()->SetMute(false);
    ref.output()->SetGain(1.0f);
    r.Frame();
    ref.Frame();
    EXPECT_EQ(r.out, ref.out);
    EXPECT_NE(r.out[0][kFrame - 1], 0.0f);
  }
}

// The five synthesis processors (types 27 to 31) through the registry, against what a host or a
// stream hands them: the output gain is measured (half the gain, exactly half the output), and
// values no renderer can use (output gains that are NaN, infinite or huge, static records of 0 or
// 1 microphone or band where more are expected, with or without the binaural bit, dynamic records
// of 0 or 3 directions) are either refused, with the host's output untouched, or rendered to
// finite samples within the input's level times the gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bandtables.h"
#include "buffers.h"
#include "support/noise.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/metadata.h"
#include "vrprocessor/processor_factory.h"
#include "support/processor_config.h"

namespace {

using vrprocessor::ControlFactory;
using vrprocessor::ProcessorType;
using vrprocessor::metadatacontrol::DynamicMetadata;
using vrprocessor::metadatacontrol::StaticMetadata;

constexpr int kFrame = 512;
constexpr int kBands = 32;
constexpr float kLevel = 0.1f;  // input noise peak
constexpr float kSentinel = 4321.0f;
constexpr unsigned int kNotReady = ~0u;
constexpr double kPi = 3.14159265358979323846;

struct Kind {
  char const* name;
  ProcessorType type;
  int inputs, outputs;
};

Kind const kKinds[] = {
    {"binaural (27)", ProcessorType::SynthesisBinProcessor, 2, 2},
    {"binaural from microphones (28)", ProcessorType::SynthesisBinProcessorVek, 8, 2},
    {"loudspeakers (29)", ProcessorType::SynthesisLsProcessor, 2, 5},
    {"decomposition (30)", ProcessorType::SynthesisLsProcessorDec, 2, 4},
    {"ambisonics (31)", ProcessorType::SynthesisShProcessor, 2, 4},
};

// The kinds that take any input count, with a single transport channel.
Kind const kOneChannelKinds[] = {
    {"loudspeakers, one channel (29)", ProcessorType::SynthesisLsProcessor, 1, 2},
    {"decomposition, one channel (30)", ProcessorType::SynthesisLsProcessorDec, 1, 4},
};

StaticMetadata Static(int mics, int bands = kBands, bool binaural = false) {
  StaticMetadata s(bands, 1, mics);
  std::vector<float> limits = getFreqBandLimitsHz(16, 513);
  limits.resize(static_cast<size_t>(std::max(bands, 1)), 24000.0f);
  s.SetFreqBandHighLimits(limits.data());
  std::vector<float> const ones(limits.size(), 1.0f);
  s.SetDirectAndAmbientEq(ones.data(), ones.data());
  if (mics == 8) {  // the corners of a cube
    std::vector<float> x(8), y(8), z(8);
    for (int m = 0; m < 8; ++m) {
      x[m] = (m & 1) ? 0.03f : -0.03f;
      y[m] = (m & 2) ? 0.03f : -0.03f;
      z[m] = (m & 4) ? 0.03f : -0.03f;
    }
    s.SetMicPositionsCartesian(x.data(), y.data(), z.data());
  } else {  // round the horizon from +90 degrees
    std::vector<float> az(static_cast<size_t>(mics)), el(az.size(), 0.0f), r(az.size(), 0.05f);
    for (int m = 0; m < mics; ++m) az[m] = static_cast<float>(kPi / 2 - 2 * kPi * m / mics);
    s.SetMicPositionsSpherical(az.data(), el.data(), r.data());
  }
  s.SetBinauralMode(binaural);
  return s;
}

DynamicMetadata Dynamic(int directions, int bands = kBands) {
  DynamicMetadata d(bands, directions);
  for (int i = 0; i < directions; ++i) {
    auto* dm = d.GetDirectionMetadata(i);
    std::fill(dm->azimuth.begin(), dm->azimuth.end(), static_cast<float>((30 + 60 * i) * kPi / 180));
    std::fill(dm->ratio.begin(), dm->ratio.end(), 0.5f / static_cast<float>(directions));
  }
  return d;
}

// One processor of a kind, its host buffers and the noise it is fed.
struct Host {
  Kind kind;
  std::unique_ptr<vrprocessor::IProcessor> p;
  BufferArray<float> in, out;
  unsigned seed = 3;
  unsigned int status = 1;

  explicit Host(Kind const& k)
      : kind(k), in(static_cast<size_t>(k.inputs), kFrame), out(static_cast<size_t>(k.outputs), kFrame) {
    vrprocessor::VRProcessorInit();
    vrprocessor::ProcessorFactory factory;
    p.reset(factory.CreateProcessor(k.type));
    status = p->Init(testsupport::PlanarConfig("", k.inputs, k.outputs, kFrame));
    p->SetInputBuffer(const_cast<float const* const*>(in.pointers.data()));
    p->SetOutputBuffer(out.pointers.data());
  }
  vrprocessor::ISynthesisMetadataControl* Meta() {
    return ControlFactory::GetControl<vrprocessor::ISynthesisMetadataControl>(p.get());
  }
  vrprocessor::IOutputChannelControl* Output() {
    return ControlFactory::GetControl<vrprocessor::IOutputChannelControl>(p.get());
  }
  void Agc(vrprocessor::AGC_MODE m) { ControlFactory::GetControl<vrprocessor::IAgcControl>(p.get())->SetMode(m); }
  unsigned int Frame() {
    for (auto& ch : in.data) {
      std::vector<float> const x = testsupport::UniformNoise(kFrame, seed++, kLevel);
      std::copy(x.begin(), x.end(), ch.begin());
    }
    for (auto& ch : out.data) std::fill(ch.begin(), ch.end(), kSentinel);
    return p->Process();
  }
  bool Untouched() const {
    for (auto const& ch : out.data)
      for (float v : ch)
        if (v != kSentinel) return false;
    return true;
  }
  // Largest |sample| of the frame, or infinity when any sample is not finite.
  float Peak() const {
    float peak = 0.0f;
    for (auto const& ch : out.data) {
      for (float v : ch) {
        if (!std::isfinite(v)) return std::numeric_limits<float>::infinity();
        peak = std::max(peak, std::fabs(v));
      }
    }
    return peak;
  }
};

}  // namespace

// The output gain scales the rendered frame and nothing else: two processors fed the same
// stream, one at gain 0.5, give outputs in the ratio 0.5 sample by sample.
TEST(SynthesisFamily, OutputGainScalesTheOutput) {
  for (Kind const& k : kKinds) {
    SCOPED_TRACE(k.name);
    Host full(k), half(k);
    ASSERT_EQ(full.status, 0u);
    ASSERT_EQ(half.status, 0u);
    StaticMetadata const s = Static(k.inputs);
    DynamicMetadata const d = Dynamic(1);
    for (Host* h : {&full, &half}) {
      h->Agc(vrprocessor::AGC_MODE::Off);
      h->Meta()->SetStaticMetadata(&s);
      h->Meta()->SetDynamicMetadata(&d);
    }
    half.Output()->SetGain(0.5f);
    double energy = 0.0;
    for (int f = 0; f < 6; ++f) {
      ASSERT_EQ(full.Frame(), 0u) << f;
      ASSERT_EQ(half.Frame(), 0u) << f;
      float const tolerance = 1e-5f * std::max(full.Peak(), 1e-3f);
      for (int ch = 0; ch < k.outputs; ++ch) {
        for (int n = 0; n < kFrame; ++n) {
          float const y = full.out.data[ch][n];
          energy += static_cast<double>(y) * y;
          ASSERT_NEAR(half.out.data[ch][n], 0.5f * y, tolerance) << "frame " << f << " channel " << ch;
        }
      }
    }
    EXPECT_GT(energy, 0.0);
  }
}

// Output gains a host may store: a non-finite gain gives a silent frame and leaves no trace in
// the frames after it; a huge finite one gives finite samples, within full scale when the limiter
// runs.
TEST(SynthesisFamily, WildOutputGainsStayFinite) {
  float const inf = std::numeric_limits<float>::infinity();
  float const wild[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e38f, -1e38f};
  for (Kind const& k : kKinds) {
    for (bool limiter : {true, false}) {
      for (float g : wild) {
        SCOPED_TRACE(std::string(k.name) + (limiter ? " limiter" : " no limiter") + " gain " + std::to_string(g));
        Host h(k);
        ASSERT_EQ(h.status, 0u);
        h.Agc(limiter ? vrprocessor::AGC_MODE::Limiter : vrprocessor::AGC_MODE::Off);
        StaticMetadata const s = Static(k.inputs);
        DynamicMetadata const d = Dynamic(1);
        h.Meta()->SetStaticMetadata(&s);
        h.Meta()->SetDynamicMetadata(&d);
        float normal = 0.0f;
        for (int f = 0; f < 4; ++f) {
          ASSERT_EQ(h.Frame(), 0u);
          normal = std::max(normal, h.Peak());
        }
        ASSERT_GT(normal, 0.0f);
        ASSERT_LT(normal, 1.0f);
        h.Output()->SetGain(g);
        for (int f = 0; f < 2; ++f) {
          ASSERT_EQ(h.Frame(), 0u);
          float const peak = h.Peak();
          ASSERT_TRUE(std::isfinite(peak)) << "frame " << f;
          if (!std::isfinite(g)) {
            ASSERT_LE(peak, 2.0f * normal) << "frame " << f;  // at most what earlier blocks left behind
          } else if (limiter) {
            ASSERT_LE(peak, 1.0f) << "frame " << f;
          }
        }
        h.Output()->SetGain(1.0f);
        for (int f = 0; f < 3; ++f) {
          ASSERT_EQ(h.Frame(), 0u);
          float const peak = h.Peak();
          ASSERT_TRUE(std::isfinite(peak)) << "frame back at gain 1: " << f;
          if (!std::isfinite(g)) {
            ASSERT_LE(peak, 2.0f * normal) << "frame back at gain 1: " << f;
          }
        }
      }
    }
  }
}

// Static records whose counts the input cannot carry, and dynamic records of no usable direction
// count: every frame is refused with the output untouched, or renders finite samples within ten
// times the input's level.
TEST(SynthesisFamily, RecordsWithTooFewChannelsOrBandsAreRefusedOrRenderFinite) {
  struct Case {
    char const* name;
    int mics;  // -1: the kind's input count
    int bands;
    bool binaural;
    int directions;
  };
  Case const cases[] = {
      {"0 microphones", 0, kBands, false, 1},          {"1 microphone", 1, kBands, false, 1},
      {"1 microphone, binaural", 1, kBands, true, 1},  {"0 microphones, binaural", 0, kBands, true, 1},
      {"0 bands", -1, 0, false, 1},                    {"1 band", -1, 1, false, 1},
      {"1 band, binaural", -1, 1, true, 1},            {"binaural", -1, kBands, true, 1},
      {"binaural, 2 directions", -1, kBands, true, 2}, {"0 directions", -1, kBands, false, 0},
      {"3 directions", -1, kBands, true, 3},
  };
  std::vector<Kind> kinds(std::begin(kKinds), std::end(kKinds));
  kinds.insert(kinds.end(), std::begin(kOneChannelKinds), std::end(kOneChannelKinds));
  for (Kind const& k : kinds) {
    for (Case const& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ": " + c.name);
      Host h(k);
      ASSERT_EQ(h.status, 0u);
      StaticMetadata const s = Static(c.mics < 0 ? k.inputs : c.mics, c.bands, c.binaural);
      DynamicMetadata const d = Dynamic(c.directions, std::max(c.bands, 1));
      h.Meta()->SetStaticMetadata(&s);
      h.Meta()->SetDynamicMetadata(&d);
      for (int f = 0; f < 4; ++f) {
        unsigned int const status = h.Frame();
        if (status == kNotReady) {
          ASSERT_TRUE(h.Untouched()) << "frame " << f;
          continue;
        }
        ASSERT_EQ(status, 0u);
        ASSERT_LE(h.Peak(), 10.0f * kLevel) << "frame " << f;
      }
    }
  }
}

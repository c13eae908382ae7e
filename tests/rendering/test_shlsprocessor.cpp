// ShLsProcessor (type 26): fourth-order plane waves land on the right loudspeaker of the default
// layouts, the LFE stays silent, gain, mute and the limiter on any frame size, planar against
// interleaved output, refused configurations and calls that cannot be processed.
#include "shlsprocessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "micarray.h"
#include "shlsmixer.h"
#include "support/processor_config.h"

using vrprocessor::AGC_MODE;
using vrprocessor::ChannelMetadata;
using vrprocessor::DataType;
using vrprocessor::LoudspeakerConfig;
using vrprocessor::ProcessorConfig;

namespace {

// Runs the renderer through the calls a host would make and compares the samples it writes with
// values worked out in the tests or with a second renderer. A Host owns the processor and its
// sample vectors; a test fills the inputs, calls Process and reads the outputs in place. The
// processor keeps raw pointers into those vectors, so inputs are overwritten without resizing.
// Init has to succeed before Process does, and Host::Init hands over buffers and limiter mode
// after that success. Where two hosts are compared, both get identical input and differ in one
// setting.
constexpr double kPi = 3.14159265358979323846;
constexpr float kSentinel = 77.5f;

// Exposes the mixer record.
class ShLsProbe : public ShLsProcessor {
 public:
  using ShLsProcessor::Mixer;
};

// Fourth order needs (4 + 1) * (4 + 1) = 25 input channels. With the default argument the
// processor itself picks the default layout for the output count.
ProcessorConfig Config(int outputs, int frame = 512, LoudspeakerConfig layout = LoudspeakerConfig()) {
  ProcessorConfig c = testsupport::PlanarConfig("", 25, outputs, frame);
  c.lsConfig = layout;
  return c;
}

// A processor with its host buffers; outputs start at a sentinel. Interleaved output uses out[0].
struct Host {
  // Planar output gets one vector of frameSize samples per channel, interleaved output one vector
  // for all: 7 channels of 300 samples make 2100 floats.
  explicit Host(ProcessorConfig const& c)
      : config(c),
        processor(new ShLsProbe()),
        in(25, std::vector<float>(static_cast<size_t>(c.frameSize))),
        out(c.outputType == DataType::Planar ? static_cast<size_t>(c.outputChannels) : 1,
            std::vector<float>(static_cast<size_t>(c.frameSize) *
                                   (c.outputType == DataType::Planar ? 1 : static_cast<size_t>(c.outputChannels)),
                               kSentinel)) {
    for (auto& ch : in) inPtr.push_back(ch.data());
    for (auto& ch : out) outPtr.push_back(ch.data());
  }
  unsigned int Init(AGC_MODE mode = AGC_MODE::Off) {
    unsigned int const s = processor->Init(config);
    if (s == 0) {
      processor->SetInputBuffer(inPtr.data());
      processor->SetOutputBuffer(outPtr.data());
      processor->GetAgcControl()->SetMode(mode);
    }
    return s;
  }
  unsigned int Process() { return processor->Process(); }
  vrprocessor::IOutputChannelControl* output() const { return processor->GetOutputChannelControl(); }
  // A plane wave from (az, el) DEGREES: every channel is the signal times its SN3D gain.
  void PlaneWave(double az, double el, std::vector<float> const& signal) {
    // Order 4 yields the 25 gains in input channel order. The signal must not be longer than
    // frameSize, since it is written without a bounds check.
    std::vector<double> const g = micarray::Sn3dCoefficients(4, az, el);
    for (int k = 0; k < 25; ++k)
      for (size_t t = 0; t < signal.size(); ++t) in[k][t] = static_cast<float>(g[k] * signal[t]);
  }
  // Sum of squares over one output vector. It fits planar output only, because an interleaved
  // vector holds all channels at once.
  double Energy(int channel) const {
    double e = 0.0;
    for (float v : out[channel]) e += static_cast<double>(v) * v;
    return e;
  }

  ProcessorConfig config;
  std::unique_ptr<ShLsProbe> processor;
  std::vector<std::vector<float>> in, out;
  // These tables point into the heap blocks of in and out; reallocating a channel would leave the
  // processor with dangling pointers.
  std::vector<float const*> inPtr;
  std::vector<float*> outPtr;
};

std::vector<float> Noise(int samples, float level, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, level);
  std::vector<float> s(static_cast<size_t>(samples));
  for (float& v : s) v = dist(rng);
  return s;
}

void FillNoise(Host& h, float level, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, level);
  for (auto& ch : h.in)
    for (float& v : ch) v = dist(rng);
}

// Copies the input samples in place, so the host pointers stay valid.
void CopyInput(Host& to, Host const& from) {
  for (size_t k = 0; k < to.in.size(); ++k) std::copy(from.in[k].begin(), from.in[k].end(), to.in[k].begin());
}

struct Unit {
  double x, y, z;
};

// Azimuth turns from x towards y and elevation lifts towards z: (90, 0) gives (0, 1, 0) and (0,
// 90) gives (0, 0, 1).
Unit UnitOf(double az_deg, double el_deg) {
  double const a = az_deg * kPi / 180.0, e = el_deg * kPi / 180.0;
  return {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
}

}  // namespace

// Sends a wave from each loudspeaker's own direction and judges it twice: that loudspeaker must
// dominate the others, and the energy-weighted mean direction must point at it.
TEST(ShLsProcessor, PlaneWaveAtEachLoudspeakerOfTheDefaultLayouts) {
  std::vector<float> const signal = Noise(512, 0.1f, 9);
  for (int count : {5, 7, 14}) {
    // This copy only supplies positions. The host is configured without it, so the processor has
    // to choose the same layout from the count.
    LoudspeakerConfig const layout(count);
    Host h(Config(count));
    ASSERT_EQ(h.Init(AGC_MODE::Off), 0u) << count;
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(testing::Message() << count << " channels, loudspeaker " << i);
      double az = 0, el = 0;
      ASSERT_EQ(layout.GetLoudspeakerPosition(i, az, el), 0);
      h.PlaneWave(az, el, signal);
      ASSERT_EQ(h.Process(), 0u);
      std::vector<double> e(static_cast<size_t>(count));
      Unit sum{0, 0, 0};
      for (int o = 0; o < count; ++o) {
        e[o] = h.Energy(o);
        double ao = 0, eo = 0;
        layout.GetLoudspeakerPosition(o, ao, eo);
        Unit const u = UnitOf(ao, eo);
        sum = {sum.x + e[o] * u.x, sum.y + e[o] * u.y, sum.z + e[o] * u.z};
      }
      double const target = e[i];
      double second = 0.0;
      for (int o = 0; o < count; ++o)
        if (o != i) second = std::max(second, e[o]);
      // 6 dB in energy is a factor of about 4 over the next loudest output. A silent target fails
      // here: log10 of 0 is minus infinity, and 0 / 0 is NaN, which fails the comparison too.
      EXPECT_GE(10.0 * std::log10(target / second), 6.0);
      Unit const s = UnitOf(az, el);
      double const len = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
      double const c = (sum.x * s.x + sum.y * s.y + sum.z * s.z) / len;
      // Rounding can lift the cosine slightly above 1, where acos would return NaN and fail a
      // perfect result.
      EXPECT_LE(std::acos(std::min(1.0, c)) * 180.0 / kPi, 5.0);
    }
  }
}

TEST(ShLsProcessor, SingleLoudspeakerWithLfe) {
  // The LFE comes first, so output 1 is the loudspeaker and output 0 the silent LFE.
  LoudspeakerConfig layout(2);
  ASSERT_EQ(layout.SetChannelMetadata(0, ChannelMetadata::Lfe), 0);
  ASSERT_EQ(layout.SetLoudspeakerPosition(1, 20.0, 0.0), 0);
  Host h(Config(2, 256, layout));
  ASSERT_EQ(h.Init(AGC_MODE::Limiter), 0u);
  ShLsMixerData const* m = h.processor->Mixer();
  ASSERT_NE(m, nullptr);
  // The mixer counts real loudspeakers only, so matrix row 0 belongs to output 1.
  ASSERT_EQ(m->loudspeakers, 1);
  EXPECT_NEAR(m->matrix[0][0], 1.0f, 1e-5f);
  // With a single loudspeaker there is no direction to render: input channel 0 passes at gain 1
  // and the 24 others add nothing, even though it stands at 20 degrees.
  for (int k = 1; k < 25; ++k) EXPECT_NEAR(m->matrix[0][k], 0.0f, 1e-5f) << k;
  for (int f = 0; f < 3; ++f) {
    FillNoise(h, 0.05f, 20 + f);
    ASSERT_EQ(h.Process(), 0u);
    for (float v : h.out[0]) ASSERT_EQ(v, 0.0f);
    // The quiet field stays below the limiter, so output 1 follows input channel 0 at the same
    // index, without delay.
    for (size_t t = 0; t < h.out[1].size(); ++t) ASSERT_NEAR(h.out[1][t], h.in[0][t], 2e-6f) << t;
  }
}

TEST(ShLsProcessor, LayoutEntriesThatAreNoLoudspeakerGetSilence) {
  // A positioned-source entry (kind 0) and an LFE among four loudspeakers: the loudspeaker outputs
  // are those of the four-loudspeaker layout alone, the two other entries stay silent.
  double const az[6] = {30.0, -30.0, 0.0, 0.0, 110.0, -120.0};
  LoudspeakerConfig layout(6), plain(4);
  // j advances only on the entries kept as loudspeakers, so layout entries 1, 2, 4, 5 become plain
  // entries 0, 1, 2, 3.
  for (int i = 0, j = 0; i < 6; ++i) {
    ASSERT_EQ(layout.SetLoudspeakerPosition(i, az[i], 0.0), 0);
    if (i != 0 && i != 3) {
      ASSERT_EQ(plain.SetLoudspeakerPosition(j++, az[i], 0.0), 0);
    }
  }
  ASSERT_EQ(layout.SetChannelMetadata(0, ChannelMetadata::Object), 0);
  ASSERT_EQ(layout.SetChannelMetadata(3, ChannelMetadata::Lfe), 0);
  Host h(Config(6, 512, layout)), ref(Config(4, 512, plain));
  ASSERT_EQ(h.Init(AGC_MODE::Limiter), 0u);
  ASSERT_EQ(ref.Init(AGC_MODE::Limiter), 0u);
  ASSERT_EQ(h.processor->Mixer()->loudspeakers, 4);
  int const routed[4] = {1, 2, 4, 5};
  for (int f = 0; f < 3; ++f) {
    FillNoise(h, 0.05f, 70 + f);
    CopyInput(ref, h);
    ASSERT_EQ(h.Process(), 0u);
    ASSERT_EQ(ref.Process(), 0u);
    for (float v : h.out[0]) ASSERT_EQ(v, 0.0f);
    for (float v : h.out[3]) ASSERT_EQ(v, 0.0f);
    // Compares whole vectors value for value, so the extra entries may not shift the matrix or the
    // limiter gain even slightly.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h.out[routed[i]], ref.out[i]) << "loudspeaker " << i;
  }
}

TEST(ShLsProcessor, GainMuteAndAgcOff) {
  // Mute and gain 0 silence every output, with and without the limiter.
  for (AGC_MODE mode : {AGC_MODE::Limiter, AGC_MODE::Off}) {
    for (bool mute : {true, false}) {
      SCOPED_TRACE(testing::Message() << (mode == AGC_MODE::Off ? "off " : "limiter ") << mute);
      Host h(Config(7));
      ASSERT_EQ(h.Init(mode), 0u);
      if (mute) h.output()->SetMute(true);
      else h.output()->SetGain(0.0f);
      // The first frame has to be silent already, so a ramp down from the earlier gain would fail.
      for (int f = 0; f < 2; ++f) {
        FillNoise(h, 0.3f, 40 + f);
        ASSERT_EQ(h.Process(), 0u);
        for (auto const& ch : h.out)
          for (float v : ch) ASSERT_EQ(v, 0.0f);
      }
    }
  }
  // AGC mode 0 applies only the gain: a loud field exceeds full scale, the limiter bounds it.
  Host off(Config(5));
  Host lim(Config(5));
  ASSERT_EQ(off.Init(AGC_MODE::Off), 0u);
  ASSERT_EQ(lim.Init(AGC_MODE::Limiter), 0u);
  Host unity(Config(5));
  ASSERT_EQ(unity.Init(AGC_MODE::Off), 0u);
  off.output()->SetGain(4.0f);
  lim.output()->SetGain(4.0f);
  FillNoise(off, 1.0f, 5);
  CopyInput(lim, off);
  CopyInput(unity, off);
  ASSERT_EQ(off.Process(), 0u);
  ASSERT_EQ(lim.Process(), 0u);
  ASSERT_EQ(unity.Process(), 0u);
  float loudest = 0.0f;
  for (int o = 0; o < 5; ++o) {
    for (size_t t = 0; t < off.out[o].size(); ++t) {
      // 4 is a power of two, so the product is exact in float and equality can be demanded.
      ASSERT_EQ(off.out[o][t], 4.0f * unity.out[o][t]);
      loudest = std::max(loudest, std::fabs(off.out[o][t]));
      ASSERT_LE(std::fabs(lim.out[o][t]), 1.0f);
    }
  }
  // Shows that the field was really loud; otherwise the bound of 1 on lim would prove nothing.
  EXPECT_GT(loudest, 1.5f);
}

TEST(ShLsProcessor, FrameOf480CarriesTheGainOnEverySample) {
  // A quiet field never engages the limiter, so the limited output equals the plainly scaled one
  // on every sample, including the 224 after the last whole 256-sample subframe.
  Host off(Config(5, 480));
  Host lim(Config(5, 480));
  ASSERT_EQ(off.Init(AGC_MODE::Off), 0u);
  ASSERT_EQ(lim.Init(AGC_MODE::Limiter), 0u);
  off.output()->SetGain(0.5f);
  lim.output()->SetGain(0.5f);
  for (int f = 0; f < 3; ++f) {
    FillNoise(off, 0.02f, 60 + f);
    CopyInput(lim, off);
    ASSERT_EQ(off.Process(), 0u);
    ASSERT_EQ(lim.Process(), 0u);
    ASSERT_EQ(off.out, lim.out) << f;
  }
}

TEST(ShLsProcessor, InterleavedOutputEqualsPlanar) {
  ProcessorConfig ci = Config(7, 300);
  ci.outputType = DataType::Interleaved;
  Host planar(Config(7, 300));
  Host inter(ci);
  ASSERT_EQ(planar.Init(AGC_MODE::Limiter), 0u);
  ASSERT_EQ(inter.Init(AGC_MODE::Limiter), 0u);
  planar.output()->SetGain(3.0f);
  inter.output()->SetGain(3.0f);
  for (int f = 0; f < 3; ++f) {
    FillNoise(planar, 0.5f, 80 + f);
    CopyInput(inter, planar);
    ASSERT_EQ(planar.Process(), 0u);
    ASSERT_EQ(inter.Process(), 0u);
    // Sample t of channel o sits at t * 7 + o: t = 2, o = 3 is element 17.
    for (int o = 0; o < 7; ++o)
      for (int t = 0; t < 300; ++t) ASSERT_EQ(inter.out[0][static_cast<size_t>(t) * 7 + o], planar.out[o][t]);
  }
}

// Each case edits a configuration that is accepted as it stands, so the status can be put down to
// that edit.
TEST(ShLsProcessor, RefusedConfigurations) {
  LoudspeakerConfig twoLfe(4);
  twoLfe.SetChannelMetadata(2, ChannelMetadata::Lfe);
  twoLfe.SetChannelMetadata(3, ChannelMetadata::Lfe);
  struct Case {
    char const* name;
    ProcessorConfig config;
    unsigned int status;
  };
  std::vector<Case> cases;
  auto add = [&](char const* name, unsigned int status, auto edit) {
    ProcessorConfig c = Config(5);
    edit(c);
    cases.push_back({name, c, status});
  };
  add("accepted", 0, [](ProcessorConfig&) {});
  add("first order", 13, [](ProcessorConfig& c) { c.inputChannels = 4; });
  add("24 channels", 13, [](ProcessorConfig& c) { c.inputChannels = 24; });
  add("44100 Hz", 11, [](ProcessorConfig& c) { c.sampleRate = 44100; });
  add("frame 0", 12, [](ProcessorConfig& c) { c.frameSize = 0; });
  add("one output", 14, [](ProcessorConfig& c) { c.outputChannels = 1; });
  add("capture device", 10, [](ProcessorConfig& c) { c.device = "foa4"; });
  add("interleaved input", 15, [](ProcessorConfig& c) { c.inputType = DataType::Interleaved; });
  add("no default layout for 3", 17, [](ProcessorConfig& c) { c.outputChannels = 3; });
  // The count goes to 4 to agree with the layout, leaving the two LFE entries as the reason for
  // refusal; a layout with one LFE is accepted in the tests above.
  add("two LFE", 9, [&](ProcessorConfig& c) {
    c.outputChannels = 4;
    c.lsConfig = twoLfe;
  });
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ShLsProcessor p;
    EXPECT_EQ(p.Init(c.config), c.status);
    EXPECT_EQ(p.GetLatency(), 0);
  }
}

TEST(ShLsProcessor, CallsThatCannotBeProcessedWriteNothing) {
  Host h(Config(5, 64));
  FillNoise(h, 0.1f, 1);
  h.processor->SetOutputBuffer(h.outPtr.data());
  EXPECT_EQ(h.Process(), 1u);  // before Init
  ASSERT_EQ(h.Init(), 0u);
  h.processor->SetInputBuffer(nullptr);
  EXPECT_EQ(h.Process(), 1u);
  std::vector<float const*> missing = h.inPtr;
  // The last of the 25 inputs is the one missing, so a check that stops early would not notice it.
  missing[24] = nullptr;
  h.processor->SetInputBuffer(missing.data());
  EXPECT_EQ(h.Process(), 1u);
  h.processor->SetInputBuffer(h.inPtr.data());
  h.processor->SetOutputBuffer(nullptr);
  EXPECT_EQ(h.Process(), 1u);
  std::vector<float*> outMissing = h.outPtr;
  // Outputs 0 to 2 are valid here and must still stay untouched, so all pointers have to be
  // checked before the first sample is written.
  outMissing[3] = nullptr;
  h.processor->SetOutputBuffer(outMissing.data());
  EXPECT_EQ(h.Process(), 1u);
  // One pass covers all five refused calls, as nothing resets the buffers in between.
  for (auto const& ch : h.out)
    for (float v : ch) ASSERT_EQ(v, kSentinel);
  h.processor->SetOutputBuffer(h.outPtr.data());
  EXPECT_EQ(h.Process(), 0u);
  h.processor->Uninit();
  EXPECT_EQ(h.Process(), 1u);
  // A second Init rebuilds everything.
  ASSERT_EQ(h.Init(), 0u);
  EXPECT_EQ(h.Process(), 0u);
}

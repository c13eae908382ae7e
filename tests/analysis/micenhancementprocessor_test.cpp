// MicEnhancementProcessor on the "phone4mic" fixture: configurations, the identity path, channel
// selection, controls, muting and the host's buffers.
#include "micenhancementprocessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "phone_test_util.h"
#include "support/phone/phone_fixture.h"
#include "support/processor_config.h"

using vrprocessor::DataType;
using vrprocessor::ProcessorConfig;

namespace {

constexpr int kFrame = 1024;

ProcessorConfig Config(int inputs, int outputs, int frame = kFrame) {
  return testsupport::PlanarConfig(phonefixture::kPhone4Mic, inputs, outputs, frame);
}

// A processor with planar host buffers, AGC and noise suppression off and the high-pass filter at
// its lowest cutoff.
struct Harness {
  std::unique_ptr<MicEnhancementProcessor> p{static_cast<MicEnhancementProcessor*>(MicEnhancementProcessor::Create())};
  BufferArray<float> in, out;
  unsigned int status = 99;
  explicit Harness(ProcessorConfig const& c) {
    status = p->Init(c);
    if (status != 0) return;
    in = BufferArray<float>(c.inputChannels, kFrame);
    out = BufferArray<float>(c.outputChannels, kFrame);
    p->SetInputBuffer(in.pointers.data());
    p->SetOutputBuffer(out.pointers.data());
    p->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
    p->GetAgcControl()->SetNoiseSuppression(vrprocessor::NoiseSuppressionMode::Off);
    p->GetHpFilterControl()->SetCutoff(vrprocessor::HpFilterCutoff::Off);
  }
};

// Distinct noise on every input channel, frame by frame.
std::vector<std::vector<float>> Noise(int channels, int frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0.0f, 0.05f);
  std::vector<std::vector<float>> x(channels, std::vector<float>(frames * kFrame));
  for (auto& ch : x)
    for (float& v : ch) v = n(rng);
  return x;
}

// Runs the frames and returns the worst |out - ref| - 0.0013 |ref| over the frames after the
// first, ref being input source[j] high-passed and delayed by one frame.
double RunIdentity(Harness& h, std::vector<std::vector<float>> const& x, std::vector<int> const& source) {
  int const frames = static_cast<int>(x[0].size()) / kFrame;
  auto const filtered = phonetest::HighPassed(x);
  double worst = -1.0;
  for (int f = 0; f < frames; ++f) {
    for (size_t ch = 0; ch < x.size(); ++ch) std::copy_n(x[ch].data() + f * kFrame, kFrame, h.in.pointers[ch]);
    EXPECT_EQ(h.p->Process(), 0u);
    if (f == 0) continue;
    for (size_t j = 0; j < source.size(); ++j) {
      float const* ref = filtered[source[j]].data() + (f - 1) * kFrame;
      for (int n = 0; n < kFrame; ++n)
        worst = std::max(worst, std::fabs(h.out.pointers[j][n] - ref[n]) - 0.0013 * std::fabs(ref[n]));
    }
  }
  return worst;
}

class MicEnhancement : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fixture.ok() && fixture.Load()); }
  phonefixture::PhoneFixture fixture;
};

}  // namespace

TEST_F(MicEnhancement, ConfigurationsAndLatency) {
  struct Case {
    const char* name;
    ProcessorConfig config;
    unsigned int status;
  };
  ProcessorConfig unknown = Config(4, 2);
  unknown.device = "nosuchphone";
  ProcessorConfig noDevice = Config(4, 2);
  noDevice.device = "";
  Case const cases[] = {
      {"four in, two out", Config(4, 2), 0},
      {"four in, four out", Config(4, 4), 0},
      {"fewer inputs than outputs", Config(4, 5), 14},
      {"960-sample frames", Config(4, 2, 960), 1},
  };
  for (Case const& c : cases) {
    std::unique_ptr<MicEnhancementProcessor> p(static_cast<MicEnhancementProcessor*>(MicEnhancementProcessor::Create()));
    unsigned int const status = p->Init(c.config);
    if (c.status == 0) {
      EXPECT_EQ(status, 0u) << c.name;
      EXPECT_EQ(p->GetLatency(), 1024) << c.name;
    } else {
      EXPECT_NE(status, 0u) << c.name;
      if (c.status == 14) {
        EXPECT_EQ(status, 14u) << c.name;
      }
    }
  }
  for (ProcessorConfig const& c : {unknown, noDevice}) {
    std::unique_ptr<MicEnhancementProcessor> p(static_cast<MicEnhancementProcessor*>(MicEnhancementProcessor::Create()));
    EXPECT_NE(p->Init(c), 0u) << c.device;
  }
}

// With AGC and noise suppression off, the high-pass filter at its lowest cutoff and a flat device
// equaliser, each output is its mapped input, high-passed, delayed by one frame, within the 0.12 % overlap ripple of the phone analysis
// window with the sine synthesis window. The host's input buffers are never written.
TEST_F(MicEnhancement, PassesTheMappedInputsDelayedByOneFrame) {
  Harness h(Config(4, 2));
  ASSERT_EQ(h.status, 0u);
  auto const x = Noise(4, 5, 7);
  EXPECT_LT(RunIdentity(h, x, {0, 1}), 1e-5);
}

TEST_F(MicEnhancement, OnlyTheFirstMappedPositionsAreProcessed) {
  fixture.SetApValue("input_mapping", "[3, 1, 0, 2]");
  ASSERT_TRUE(fixture.Load());
  Harness h(Config(4, 2));
  ASSERT_EQ(h.status, 0u);
  auto const x = Noise(4, 4, 9);
  EXPECT_LT(RunIdentity(h, x, {3, 1}), 1e-5);
}

TEST_F(MicEnhancement, LeavesTheHostInputUntouchedWithTheFilterOn) {
  Harness h(Config(4, 2));
  ASSERT_EQ(h.status, 0u);
  ASSERT_EQ(h.p->GetHpFilterControl()->SetCutoff(vrprocessor::HpFilterCutoff::High), 0);
  auto const x = Noise(4, 3, 11);
  for (int f = 0; f < 3; ++f) {
    for (int ch = 0; ch < 4; ++ch) std::copy_n(x[ch].data() + f * kFrame, kFrame, h.in.pointers[ch]);
    ASSERT_EQ(h.p->Process(), 0u);
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_EQ(std::memcmp(h.in.pointers[ch], x[ch].data() + f * kFrame, kFrame * sizeof(float)), 0) << ch;
  }
}

TEST_F(MicEnhancement, MutedOutputBypassesTheTransform) {
  Harness h(Config(4, 2));
  ASSERT_EQ(h.status, 0u);
  auto const x = Noise(4, 3, 13);
  h.p->GetOutputChannelControl()->SetMute(true);
  for (int f = 0; f < 3; ++f) {
    for (int ch = 0; ch < 4; ++ch) std::copy_n(x[ch].data() + f * kFrame, kFrame, h.in.pointers[ch]);
    ASSERT_EQ(h.p->Process(), 0u);
  }
  for (int j = 0; j < 2; ++j)
    for (int n = 0; n < kFrame; ++n) ASSERT_EQ(h.out.pointers[j][n], 0.0f);
}

// Auto AGC switches noise suppression on, any other new mode off; the current mode again changes
// nothing.
TEST_F(MicEnhancement, AgcModeDrivesNoiseSuppression) {
  Harness h(Config(4, 2));
  ASSERT_EQ(h.status, 0u);
  vrprocessor::IAgcControl* agc = h.p->GetAgcControl();
  vrprocessor::NoiseSuppressionMode ns = vrprocessor::NoiseSuppressionMode::On;
  auto noiseSuppression = [&] {
    h.p->GetNoiseSuppressionMode(ns);
    return ns;
  };
  ASSERT_EQ(agc->SetMode(vrprocessor::AGC_MODE::Auto), 0);
  EXPECT_EQ(noiseSuppression(), vrprocessor::NoiseSuppressionMode::On);
  ASSERT_EQ(agc->SetMode(vrprocessor::AGC_MODE::Limiter), 0);
  EXPECT_EQ(noiseSuppression(), vrprocessor::NoiseSuppressionMode::Off);
  ASSERT_EQ(h.p->SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode::On), 0);
  ASSERT_EQ(agc->SetMode(vrprocessor::AGC_MODE::Limiter), 0);
  EXPECT_EQ(noiseSuppression(), vrprocessor::NoiseSuppressionMode::On);
  ASSERT_EQ(agc->SetMode(vrprocessor::AGC_MODE::User), 0);
  EXPECT_EQ(noiseSuppression(), vrprocessor::NoiseSuppressionMode::Off);
  // Before Init the callbacks refuse.
  std::unique_ptr<MicEnhancementProcessor> fresh(static_cast<MicEnhancementProcessor*>(MicEnhancementProcessor::Create()));
  EXPECT_EQ(fresh->SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode::On), 1);
  EXPECT_EQ(fresh->SetCutoff(vrprocessor::HpFilterCutoff::Low), 1);
}

TEST_F(MicEnhancement, RefusesTuningsItCannotServe) {
  struct Case {
    const char* name;
    const char* key;
    const char* json;
  };
  Case const cases[] = {
      {"input mapping beyond the inputs", "input_mapping", "[0, 7, 2, 3]"},
      {"negative input mapping", "input_mapping", "[-1, 1, 2, 3]"},
  };
  for (Case const& c : cases) {
    phonefixture::PhoneFixture f;
    f.SetApValue(c.key, c.json);
    ASSERT_TRUE(f.Load()) << c.name;
    std::unique_ptr<MicEnhancementProcessor> p(static_cast<MicEnhancementProcessor*>(MicEnhancementProcessor::Create()));
    EXPECT_EQ(p->Init(Config(4, 2)), 1u) << c.name;
  }
  // An entry beyond the used positions is never read.
  phonefixture::PhoneFixture tail;
  tail.SetApValue("input_mapping", "[0, 1, 9]");
  ASSERT_TRUE(tail.Load());
  std::unique_ptr<MicEnhancementProcessor> p(static_cast<MicEnhancementProcessor*>(MicEnhancementProcessor::Create()));
  EXPECT_EQ(p->Init(Config(4, 2)), 0u);
  // Fewer high-pass gains than outputs.
  phonefixture::PhoneFixture hp;
  hp.Edit([](rapidjson::Value& device, phonefixture::Allocator& a) { phonefixture::SetFloats(device, "hptune", {1.0f}, a); });
  ASSERT_TRUE(hp.Load());
  EXPECT_EQ(p->Init(Config(4, 2)), 1u);
}

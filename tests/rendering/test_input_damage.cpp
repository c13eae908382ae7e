// The loudspeaker- and ambisonic-input processors' input stage, through the registry: one NaN,
// infinite or huge sample frame in the input costs at most the blocks around it; the filters,
// reverb, AGC and analysis states stay finite. Float input above full scale keeps its headroom.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "support/damaged_pcm.h"
#include "support/processor_config.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

using vrprocessor::DataType;
using vrprocessor::IProcessor;
using vrprocessor::LoudspeakerConfig;
using vrprocessor::ProcessorConfig;
using vrprocessor::ProcessorType;

ProcessorConfig Config(int inputs, int outputs, LoudspeakerConfig layout = LoudspeakerConfig(0)) {
  ProcessorConfig c = testsupport::PlanarConfig("", inputs, outputs, 512);
  c.lsConfig = std::move(layout);
  return c;
}

TEST(LsShInputDamage, StaysWithinTheDamagedBlocks) {
  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  struct Case {
    char const* name;
    ProcessorType type;
    ProcessorConfig config;
  };
  Case const cases[] = {
      {"5.0 to binaural", ProcessorType::LsBinProcessor, Config(5, 2)},
      {"5.0 to virtual binaural", ProcessorType::LsBinProcessorVek, Config(5, 2)},
      {"5.0 to stereo", ProcessorType::LateralProcessor, Config(5, 2)},
      {"5.0 to loudspeakers", ProcessorType::LsLsProcessor, Config(5, 2)},
      {"5.0 to ambisonics", ProcessorType::LsShProcessor, Config(5, 4)},
      {"5.0 analysis", ProcessorType::LsAnalysisProcessor, Config(5, 2, LoudspeakerConfig(5))},
      {"first order to binaural", ProcessorType::ShBinProcessor, Config(4, 2)},
      {"fourth order to loudspeakers", ProcessorType::ShLsProcessor, Config(25, 5)},
      {"first order analysis", ProcessorType::ShAnalysisProcessor, Config(4, 2)},
  };
  vrprocessor::ProcessorFactory factory;
  for (Case const& c : cases) {
    damagetest::ExpectEveryDamageLocal(
        c.name, [&] { return factory.CreateProcessor(c.type); }, c.config, 10, 4);
  }
}

// Magnitude of the Hann-windowed signal at `hz` (48000 Hz sampling).
double WindowedMagnitude(std::vector<float> const& x, std::size_t from, std::size_t n, double hz) {
  double re = 0.0, im = 0.0;
  double const pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < n; ++i) {
    double const w = 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / n);
    double const phase = 2.0 * pi * hz * static_cast<double>(i) / 48000.0;
    re += w * x[from + i] * std::cos(phase);
    im -= w * x[from + i] * std::sin(phase);
  }
  return std::hypot(re, im);
}

// A 1 kHz sine at +1 dBFS (peak 1.122) from the front, as float audio with headroom may carry it:
// the input stage passes it unchanged, so its third harmonic stays far down in every renderer
// (clamped to full scale it was 15 dB under the fundamental).
TEST(LsShInputDamage, HeadroomAboveFullScaleKeepsTheSineClean) {
  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  struct Case {
    char const* name;
    ProcessorType type;
    ProcessorConfig config;
    std::vector<int> carriers;  // the channels that carry the sine: the centre, or W and X
  };
  Case const cases[] = {
      {"5.0 to binaural", ProcessorType::LsBinProcessor, Config(5, 2), {2}},
      {"5.0 to virtual binaural", ProcessorType::LsBinProcessorVek, Config(5, 2), {2}},
      {"first order analysis", ProcessorType::ShAnalysisProcessor, Config(4, 2), {0, 3}},
      {"first order to binaural", ProcessorType::ShBinProcessor, Config(4, 2), {0, 3}},
  };
  constexpr int kBlocks = 40;
  constexpr std::size_t kWindow = 9600;  // 200 periods at the end of the run
  double const amplitude = std::pow(10.0, 1.0 / 20.0);
  vrprocessor::ProcessorFactory factory;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    damagetest::Planar in(c.config.inputChannels, std::vector<float>(kBlocks * 512, 0.0f));
    for (int ch : c.carriers) {
      for (std::size_t i = 0; i < in[ch].size(); ++i)
        in[ch][i] =
            static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979323846 * 1000.0 * i / 48000.0));
    }
    std::unique_ptr<IProcessor> p(factory.CreateProcessor(c.type));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->Init(c.config), 0u);
    damagetest::Planar const out = damagetest::Run(*p, in, 512, c.config.outputChannels);
    std::size_t const from = out[0].size() - kWindow;
    for (int ear = 0; ear < 2; ++ear) {
      double const fundamental = WindowedMagnitude(out[ear], from, kWindow, 1000.0);
      double const third = WindowedMagnitude(out[ear], from, kWindow, 3000.0);
      ASSERT_GT(fundamental, 0.0);
      double const dB = 20.0 * std::log10(third / fundamental + 1e-30);
      std::printf("  %s, ear %d: third harmonic %.1f dB under the fundamental\n", c.name, ear, -dB);
      EXPECT_LT(dB, -100.0) << "ear " << ear;
    }
  }
}

}  // namespace

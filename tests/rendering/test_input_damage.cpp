// The loudspeaker- and ambisonic-input processors' input stage, through the registry: one NaN,
// infinite or huge sample frame in the input costs at most the blocks around it; the filters,
// reverb, AGC and analysis states stay finite.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/damaged_pcm.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vrprocessor/processor_factory.h"
#include "support/processor_config.h"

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

}  // namespace

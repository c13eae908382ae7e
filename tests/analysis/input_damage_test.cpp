// The capture processors' input stage: one NaN, infinite or huge sample frame in a capture costs
// at most the blocks around it; the filters, analysis, noise and AGC states stay finite.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "micanalysisprocessormobile.h"
#include "micanalysisprocessorvek.h"
#include "micenhancementprocessor.h"
#include "support/damaged_pcm.h"
#include "support/phone/phone_fixture.h"
#include "support/processor_config.h"

using vrprocessor::DataType;
using vrprocessor::IProcessor;
using vrprocessor::ProcessorConfig;

namespace {

ProcessorConfig Config(char const* device, int inputs, int outputs, int frame) {
  return testsupport::PlanarConfig(device, inputs, outputs, frame);
}

TEST(CaptureInputDamage, StaysWithinTheDamagedBlocks) {
  ASSERT_TRUE(phonefixture::PhoneFixture().Load());
  struct Case {
    char const* name;
    std::function<IProcessor*()> make;
    ProcessorConfig config;
  };
  Case const cases[] = {
      {"camera 8 -> 2", &MicAnalysisProcessorVek::Create, Config("yr1", 8, 2, 512)},
      {"camera 4 -> 4", &MicAnalysisProcessorVek::Create, Config("wexol360p1", 4, 4, 512)},
      {"phone analysis", &MicAnalysisProcessorMobile::Create, Config(phonefixture::kPhone4Mic, 4, 2, 1024)},
      {"phone enhancement", &MicEnhancementProcessor::Create, Config(phonefixture::kPhone4Mic, 4, 2, 1024)},
  };
  for (Case const& c : cases) damagetest::ExpectEveryDamageLocal(c.name, c.make, c.config, 8, 3);
}

}  // namespace

// The capture processors' input stage: one NaN, infinite or huge sample frame in a capture costs
// at most the blocks around it; the filters, analysis, noise and AGC states stay finite.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "micanalysisprocessormobile.h"
#include "micanalysisprocessorvek.h"
#include "micenhancementprocessor.h"
#include "support/damaged_pcm.h"
#include "support/phone/phone_fixture.h"

using vrprocessor::DataType;
using vrprocessor::IProcessor;
using vrprocessor::ProcessorConfig;

namespace {

ProcessorConfig Config(char const* device, int inputs, int outputs, int frame) {
  ProcessorConfig c;
  c.device = device;
  c.inputChannels = inputs;
  c.outputChannels = outputs;
  c.frameSize = frame;
  c.sampleRate = 48000;
  c.inputType = DataType::Planar;
  c.outputType = DataType::Planar;
  return c;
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
  for (Case const& c : cases) {
    int const frame = c.config.frameSize;
    std::size_t const blocks = 8, damagedBlock = 3;
    damagetest::Planar const noise = damagetest::Noise(c.config.inputChannels, blocks * frame);
    auto run = [&](damagetest::Planar const& in) {
      std::unique_ptr<IProcessor> p(c.make());
      EXPECT_EQ(p->Init(c.config), 0u) << c.name;
      return damagetest::Run(*p, in, frame, c.config.outputChannels);
    };
    damagetest::Planar const clean = run(noise);
    for (damagetest::Damage const& d : damagetest::Cases()) {
      SCOPED_TRACE(std::string(c.name) + ", " + d.name);
      std::size_t const at = damagedBlock * frame + 100;
      damagetest::ExpectLocal(d, clean, run(damagetest::Damaged(noise, d, at, true)),
                              run(damagetest::Damaged(noise, d, at)), frame, damagedBlock);
    }
  }
}

}  // namespace

// The processor registry, the 32 registered classes and the configuration record.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "analysis_stubs.h"
#include "bypassprocessor.h"
#include "chain_stubs.h"
#include "gainestimationprocessor.h"
#include "mixerprocessor.h"
#include "processor_test_util.h"
#include "processorregistry.h"
#include "rendering_stubs.h"
#include "synthesisbinprocessor.h"
#include "synthesisbinprocessorvek.h"
#include "synthesislsprocessor.h"
#include "synthesislsprocessordec.h"
#include "synthesisshprocessor.h"
#include "vrprocessor/processor_factory.h"

using vrprocessor::IProcessor;
using vrprocessor::ProcessorFactory;
using vrprocessor::ProcessorType;

namespace {

// Read during static initialisation, before any test can fill the registry.
const bool kRegistryEmptyAtStart = vrprocessor::RegisteredProcessorTypes().empty();

std::unique_ptr<IProcessor> Make(int type) {
  ProcessorFactory factory;
  return std::unique_ptr<IProcessor>(factory.CreateProcessor(static_cast<ProcessorType>(type)));
}

template <class T>
bool Is(IProcessor* p) {
  return p && typeid(*p) == typeid(T);
}

TEST(ProcessorRegistry, EmptyUntilInitThenExactlyTheThirtyTwoTypes) {
  EXPECT_TRUE(kRegistryEmptyAtStart);
  vrprocessor::ClearProcessorRegistry();
  EXPECT_EQ(Make(5), nullptr);

  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  auto p = Make(5);
  EXPECT_NE(dynamic_cast<LsBinProcessor*>(p.get()), nullptr);
  EXPECT_TRUE(Is<LsBinProcessor>(p.get()));
  EXPECT_TRUE(Is<LsBinProcessorVek>(Make(6).get()));
  EXPECT_EQ(Make(32), nullptr);
  EXPECT_EQ(Make(-1), nullptr);

  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  auto keys = vrprocessor::RegisteredProcessorTypes();
  ASSERT_EQ(keys.size(), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<int>(keys[i]), i);
}

TEST(ProcessorRegistry, TestRegistrationIsUndoneByTheNextInit) {
  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  int made = 0;
  vrprocessor::RegisterProcessor(ProcessorType::LsBinProcessor, [&made]() -> IProcessor* {
    ++made;
    return new proctest::TestProcessor(proctest::OpenRules());
  });
  vrprocessor::RegisterProcessor(static_cast<ProcessorType>(40),
                                 []() -> IProcessor* { throw std::bad_alloc(); });
  EXPECT_TRUE(Is<proctest::TestProcessor>(Make(5).get()));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(Make(40), nullptr);  // a failing creator gives null

  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  EXPECT_TRUE(Is<LsBinProcessor>(Make(5).get()));
  EXPECT_EQ(vrprocessor::RegisteredProcessorTypes().size(), 32u);
}

TEST(ProcessorRegistry, EveryTypeCreatesItsClassAndStandInsFailInitAndProcess) {
  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  struct Case {
    int type;
    bool (*is)(IProcessor*);
    bool built;
  };
  const Case cases[] = {
      {0, Is<BypassProcessor>, true},
      {1, Is<GainEstimationProcessor>, true},
      {2, Is<LateralProcessor>, false},
      {3, Is<LsAnalysisProcessor>, false},
      {4, Is<LsAnalysisProcessorBin>, false},
      {5, Is<LsBinProcessor>, false},
      {6, Is<LsBinProcessorVek>, false},
      {7, Is<LsLsProcessor>, false},
      {8, Is<LsShProcessor>, false},
      {9, Is<MicAnalysisProcessorMobile>, true},
      {10, Is<MicAnalysisProcessorMobileBin>, false},
      {11, Is<MicAnalysisProcessorVek>, true},
      {12, Is<MicAnalysisProcessorVekBin>, false},
      {13, Is<MicAnalysisProcessorVekFocus>, false},
      {14, Is<MicAnalysisProcessorVekFocusBin>, false},
      {15, Is<MicBinProcessor>, false},
      {16, Is<MicBinProcessorVek>, false},
      {17, Is<MicEnhancementProcessor>, true},
      {18, Is<MicLsProcessorHoa>, false},
      {19, Is<MicLsProcessorMobile>, false},
      {20, Is<MicLsProcessorVek>, false},
      {21, Is<MicShProcessor>, false},
      {22, Is<MixerProcessor>, true},
      {23, Is<ShAnalysisProcessor>, false},
      {24, Is<ShAnalysisProcessorBin>, false},
      {25, Is<ShBinProcessor>, false},
      {26, Is<ShLsProcessor>, false},
      {27, Is<SynthesisBinProcessor>, true},
      {28, Is<SynthesisBinProcessorVek>, true},
      {29, Is<SynthesisLsProcessor>, true},
      {30, Is<SynthesisLsProcessorDec>, true},
      {31, Is<SynthesisShProcessor>, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type);
    auto p = Make(c.type);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(c.is(p.get()));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.get()) % 32u, 0u);
    if (c.built) continue;
    EXPECT_EQ(dynamic_cast<BaseProcessor*>(p.get())->GetSupportedConfig().controls.size(), 0u);
    // Plausible configurations of the kinds these processors take.
    vrprocessor::ProcessorConfig planar = proctest::PlanarConfig(2, 2, 1024);
    vrprocessor::ProcessorConfig layout = proctest::PlanarConfig(6, 5, 512);
    layout.device = "phone3mic";
    for (auto const& config : {planar, layout}) {
      EXPECT_EQ(p->Init(config), 1u);
      EXPECT_EQ(p->Process(), 1u);
      EXPECT_EQ(p->GetLatency(), 0);
    }
    p->Uninit();
  }
  EXPECT_TRUE(Is<LsAnalysisProcessor>(Make(3).get()));
  EXPECT_NE(dynamic_cast<LsAnalysisProcessor*>(Make(4).get()), nullptr);  // derives from type 3
}

TEST(ProcessorRegistry, VersionString) {
  EXPECT_STREQ(ProcessorFactory::VersionString(), "VekAudioSDK-3.6.0-HEAD-31182676");
}

TEST(ProcessorConfig, DefaultsAndFieldByFieldEquality) {
  vrprocessor::ProcessorConfig a;
  EXPECT_EQ(a.inputType, vrprocessor::DataType::Planar);
  EXPECT_EQ(a.outputType, vrprocessor::DataType::Planar);
  EXPECT_EQ(a.lsConfig.ChannelCount(), 0);

  a = proctest::PlanarConfig(2, 5, 1024);
  a.device = "phone3mic";
  a.lsConfig = vrprocessor::LoudspeakerConfig(5);
  vrprocessor::ProcessorConfig b = a;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);

  b.device = "phone3mix";
  EXPECT_TRUE(a != b);
  b = a;
  b.device += '\0';  // same bytes up to the shorter length
  EXPECT_TRUE(a != b);
  b = a;
  double az = 0, el = 0;
  ASSERT_EQ(b.lsConfig.GetLoudspeakerPosition(1, az, el), 0);
  ASSERT_EQ(b.lsConfig.SetLoudspeakerPosition(1, az + 1.0, el), 0);
  EXPECT_TRUE(a != b);
  b = a;
  b.outputType = vrprocessor::DataType::Interleaved;
  EXPECT_TRUE(a != b);
}

}  // namespace

// The processor registry, the 32 registered classes and the configuration record.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "analysis_stubs.h"
#include "bypassprocessor.h"
#include "gainestimationprocessor.h"
#include "lateralprocessor.h"
#include "lsanalysisprocessor.h"
#include "lsanalysisprocessorbin.h"
#include "lsbinprocessor.h"
#include "lsbinprocessorvek.h"
#include "lslsprocessor.h"
#include "lsshprocessor.h"
#include "micanalysisprocessormobilebin.h"
#include "micanalysisprocessorvekbin.h"
#include "micanalysisprocessorvekfocus.h"
#include "micanalysisprocessorvekfocusbin.h"
#include "micbinprocessor.h"
#include "micbinprocessorvek.h"
#include "miclsprocessorhoa.h"
#include "miclsprocessormobile.h"
#include "miclsprocessorvek.h"
#include "micshprocessor.h"
#include "shanalysisprocessor.h"
#include "shanalysisprocessorbin.h"
#include "shbinprocessor.h"
#include "shlsprocessor.h"
#include "mixerprocessor.h"
#include "processor_test_util.h"
#include "processorregistry.h"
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

// A new factory is built for the call, so whatever comes back depends on the registry shared by
// all factories and not on factory state. The caller owns the result, or holds null when creation
// fails. The cast lets tests ask for numbers outside the registered range, such as 32 or -1.
std::unique_ptr<IProcessor> Make(int type) {
  ProcessorFactory factory;
  return std::unique_ptr<IProcessor>(factory.CreateProcessor(static_cast<ProcessorType>(type)));
}

// Compares the exact dynamic type, so a subclass of T is rejected where dynamic_cast would accept
// it. The null test comes first because typeid on a dereferenced null polymorphic pointer throws
// std::bad_typeid.
template <class T>
bool Is(IProcessor* p) {
  return p && typeid(*p) == typeid(T);
}

TEST(ProcessorRegistry, EmptyUntilInitThenExactlyTheThirtyTwoTypes) {
  EXPECT_TRUE(kRegistryEmptyAtStart);
  // Clearing makes the null check below independent of tests that ran earlier in this process; the
  // constant above covers the untouched start state.
  vrprocessor::ClearProcessorRegistry();
  EXPECT_EQ(Make(5), nullptr);

  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  auto p = Make(5);
  EXPECT_NE(dynamic_cast<LsBinProcessor*>(p.get()), nullptr);
  EXPECT_TRUE(Is<LsBinProcessor>(p.get()));
  // The temporary from Make lives until the end of the full expression, so the raw pointer stays
  // valid while Is reads it.
  EXPECT_TRUE(Is<LsBinProcessorVek>(Make(6).get()));
  // 32 is the first number past the registered range 0 to 31, and -1 lies just below it.
  EXPECT_EQ(Make(32), nullptr);
  EXPECT_EQ(Make(-1), nullptr);

  // A repeated init must leave the same set, with no entry added twice.
  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  auto keys = vrprocessor::RegisteredProcessorTypes();
  ASSERT_EQ(keys.size(), 32u);
  // With the size fixed at 32, keys[i] == i proves ascending order without gaps or duplicates.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<int>(keys[i]), i);
}

TEST(ProcessorRegistry, TestRegistrationIsUndoneByTheNextInit) {
  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  int made = 0;
  // The creator holds a reference to the local counter, so it has to leave the registry before
  // this test returns; the init further down replaces it.
  vrprocessor::RegisterProcessor(ProcessorType::LsBinProcessor, [&made]() -> IProcessor* {
    ++made;
    return new proctest::TestProcessor(proctest::OpenRules());
  });
  vrprocessor::RegisterProcessor(static_cast<ProcessorType>(40),
                                 []() -> IProcessor* { throw std::bad_alloc(); });
  EXPECT_TRUE(Is<proctest::TestProcessor>(Make(5).get()));
  // One Make call runs the creator once, and registering it runs nothing.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(Make(40), nullptr);  // a failing creator gives null

  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  EXPECT_TRUE(Is<LsBinProcessor>(Make(5).get()));
  // Type 5 is back to its own class and the extra type 40 is gone, so init resets the whole table
  // and does not merely overwrite its own entries.
  EXPECT_EQ(vrprocessor::RegisteredProcessorTypes().size(), 32u);
}

TEST(ProcessorRegistry, EveryTypeCreatesItsClassAndInitialisesWithAValidConfiguration) {
  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  ASSERT_TRUE(proctest::LoadFixture());  // the capture devices of the chains
  struct Case {
    int type;
    // Holds an instantiation of Is, which lets one loop check a different class per row.
    bool (*is)(IProcessor*);
    int inputs, outputs, frame;
    char const* device;
  };
  // Rows run in type order. The phone4mic rows pair 4 inputs with frames of 1024, while the yr1
  // rows pair 8 inputs with frames of 512; a changed device needs its channel count changed with
  // it.
  const Case cases[] = {
      {0, Is<BypassProcessor>, 2, 2, 512, ""},
      {1, Is<GainEstimationProcessor>, 2, 2, 512, ""},
      {2, Is<LateralProcessor>, 5, 2, 512, ""},
      {3, Is<LsAnalysisProcessor>, 5, 2, 512, ""},
      {4, Is<LsAnalysisProcessorBin>, 5, 2, 512, ""},
      {5, Is<LsBinProcessor>, 6, 2, 512, ""},
      {6, Is<LsBinProcessorVek>, 6, 2, 512, ""},
      {7, Is<LsLsProcessor>, 6, 5, 512, ""},
      {8, Is<LsShProcessor>, 6, 16, 512, ""},
      {9, Is<MicAnalysisProcessorMobile>, 4, 2, 1024, "phone4mic"},
      {10, Is<MicAnalysisProcessorMobileBin>, 4, 2, 1024, "phone4mic"},
      {11, Is<MicAnalysisProcessorVek>, 8, 2, 512, "yr1AnalysisMicEq"},
      {12, Is<MicAnalysisProcessorVekBin>, 8, 2, 512, "yr1"},
      {13, Is<MicAnalysisProcessorVekFocus>, 8, 2, 512, "yr1"},
      {14, Is<MicAnalysisProcessorVekFocusBin>, 8, 2, 512, "yr1"},
      {15, Is<MicBinProcessor>, 8, 2, 512, "yr1"},
      {16, Is<MicBinProcessorVek>, 8, 2, 512, "yr1"},
      {17, Is<MicEnhancementProcessor>, 4, 2, 1024, "phone4mic"},
      {18, Is<MicLsProcessorHoa>, 8, 5, 512, "yr1"},
      {19, Is<MicLsProcessorMobile>, 4, 5, 1024, "phone4mic"},
      {20, Is<MicLsProcessorVek>, 8, 5, 512, "yr1"},
      {21, Is<MicShProcessor>, 8, 4, 512, "yr1"},
      {22, Is<MixerProcessor>, 2, 2, 512, ""},
      {23, Is<ShAnalysisProcessor>, 4, 2, 512, ""},
      {24, Is<ShAnalysisProcessorBin>, 4, 2, 512, ""},
      {25, Is<ShBinProcessor>, 4, 2, 512, ""},
      {26, Is<ShLsProcessor>, 25, 5, 512, ""},
      {27, Is<SynthesisBinProcessor>, 2, 2, 512, ""},
      {28, Is<SynthesisBinProcessorVek>, 8, 2, 512, ""},
      {29, Is<SynthesisLsProcessor>, 2, 5, 512, ""},
      {30, Is<SynthesisLsProcessorDec>, 2, 4, 512, ""},
      {31, Is<SynthesisShProcessor>, 2, 4, 512, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type);
    auto p = Make(c.type);
    // Stops here on null, since the lines below dereference p.
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(c.is(p.get()));
    // The object must start on a 32-byte boundary: an address ending in 0x10 leaves remainder 16
    // and fails.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.get()) % 32u, 0u);
    vrprocessor::ProcessorConfig config = proctest::PlanarConfig(c.inputs, c.outputs, c.frame);
    config.device = c.device;
    EXPECT_EQ(p->Init(config), 0u);
    p->Uninit();
  }
  // Type 4 derives from type 3, so only the exact comparison shows that type 3 does not hand out
  // the derived class.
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
  // The string grows from 9 to 10 characters while its C-string view stays the same, so an
  // equality that stops at the first NUL would miss the change.
  b.device += '\0';  // same bytes up to the shorter length
  EXPECT_TRUE(a != b);
  b = a;
  double az = 0, el = 0;
  // The current position is read first so that only the azimuth changes. Copying a back into b
  // between steps keeps every difference tested on its own.
  ASSERT_EQ(b.lsConfig.GetLoudspeakerPosition(1, az, el), 0);
  ASSERT_EQ(b.lsConfig.SetLoudspeakerPosition(1, az + 1.0, el), 0);
  EXPECT_TRUE(a != b);
  b = a;
  b.outputType = vrprocessor::DataType::Interleaved;
  EXPECT_TRUE(a != b);
}

}  // namespace

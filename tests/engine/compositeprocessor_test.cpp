// The composite processor with test stages (stage 1 the metadata stage, stage 2 a delay
// processor), and the processor chains built on it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "chains.h"
#include "engine_test_processors.h"
#include "fio_trace.h"
#include "vrprocessor/control_factory.h"

using enginetest::DelayProcessor;
using enginetest::MetadataStage;
using enginetest::TestComposite;
using vrprocessor::ControlFactory;
using vrprocessor::DataType;
using vrprocessor::IProcessor;

namespace {

constexpr int kFrame = 512;

// Lets a test name just the control interface and fills in IProcessor as the processor type, so
// the same call works on the composite and on either of its stages.
template <class I>
I* Control(IProcessor const* p) {
  return ControlFactory::GetControl<I, IProcessor>(p);
}

class CompositeTest : public ::testing::Test {
 protected:
  // The fixture data is loaded once for the whole suite, before the first SetUp.
  static void SetUpTestSuite() { ASSERT_TRUE(proctest::LoadFixture()); }
  void SetUp() override {
    // The library is initialised before the test type for stage 1 is registered. Stage 2 is
    // registered in each test, with the latency and status it needs, and that has to happen before
    // the composite's Init, which creates the stages.
    ASSERT_TRUE(vrprocessor::VRProcessorInit());
    vrprocessor::RegisterProcessor(enginetest::kStageKey,
                                   []() -> IProcessor* { return new MetadataStage(); });
  }
  void TearDown() override { vrprocessor::VRProcessorInit(); }

  // A phone device, so that the wind and localisation controls exist.
  static vrprocessor::ProcessorConfig Config(DataType outputType = DataType::Planar) {
    vrprocessor::ProcessorConfig c = proctest::PlanarConfig(2, 2, kFrame);
    c.device = "phone3mic";
    c.outputType = outputType;
    return c;
  }
  // Only constructs the composite. Init is left to the test, which can edit the record first and
  // check a refused Init.
  static std::unique_ptr<TestComposite> Make(CompositeConfig record) {
    return std::unique_ptr<TestComposite>(new TestComposite(record));
  }
};

// Energy band 0 of the composite's published metadata: the block counter of the stage.
float PublishedBlock(TestComposite const& c) {
  auto const* m = Control<vrprocessor::IAnalysisMetadataControl>(&c)->GetDynamicMetadata();
  // -100 means that nothing was published. It cannot be confused with -1, expected while the
  // metadata is still delayed, or with the block counter, which starts at 0.
  return m && !m->GetEnergyBands().empty() ? m->GetEnergyBands()[0] : -100.0f;
}

TEST_F(CompositeTest, SynchronisationDelaysAudioAndMetadataByWholeBlocks) {
  struct Case {
    int stage2Latency;
    int syncDelay;
    int blocks;  // n
  };
  // The sync delay fills stage 2's latency up to whole blocks: 100 + 412 = 512 is one block, 1024
  // is already two and needs no filling, and 0 needs neither delay nor queue.
  for (Case k : {Case{0, 0, 0}, Case{100, 412, 1}, Case{1024, 0, 2}}) {
    SCOPED_TRACE(k.stage2Latency);
    enginetest::RegisterDelay(enginetest::kDelayKey, k.stage2Latency);
    auto c = Make(enginetest::TestChain());
    ASSERT_EQ(c->Init(Config()), 0u);
    EXPECT_TRUE(c->IsAnalysisProcessor());
    EXPECT_FALSE(c->IsSynthesisProcessor());
    EXPECT_EQ(c->SyncDelay(), k.syncDelay);
    EXPECT_EQ(c->GetLatency(), k.blocks * kFrame);  // stage-1 latency 0 + n blocks

    BufferArray<float> in(2, kFrame), out(2, kFrame);
    c->SetInputBuffer(in.pointers.data());
    c->SetOutputBuffer(out.pointers.data());
    // Four blocks cover the longest delay, where the impulse leaves at sample 1029, in the third
    // block.
    constexpr int kBlocks = 4;
    std::vector<int> impulseAt;
    for (int b = 0; b < kBlocks; ++b) {
      std::fill_n(in.pointers[1], kFrame, 0.0f);
      // The input is cleared at the start of each pass, so channel 1 carries one impulse in the
      // first block and silence afterwards.
      if (b == 0) in.pointers[1][5] = 0.5f;
      ASSERT_EQ(c->Process(), 0u);
      // With one block of delay the four blocks publish -1, 0, 1, 2; with two they publish -1, -1,
      // 0, 1. The metadata thus belongs to the same block as the audio that leaves with it.
      EXPECT_EQ(PublishedBlock(*c), b < k.blocks ? -1.0f : static_cast<float>(b - k.blocks)) << b;
      for (int n = 0; n < kFrame; ++n) {
        if (out.data[1][n] != 0.0f) impulseAt.push_back(b * kFrame + n);
        ASSERT_EQ(out.data[0][n], 0.0f);
      }
    }
    // Comparing the whole list demands exactly one nonzero sample, at 5, 517 or 1029. A lost,
    // doubled or smeared impulse fails as well as a misplaced one.
    EXPECT_EQ(impulseAt, std::vector<int>{5 + k.blocks * kFrame});
  }
}

TEST_F(CompositeTest, InterleavedOutputThroughTheSyncLine) {
  enginetest::RegisterDelay(enginetest::kDelayKey, 100);
  auto c = Make(enginetest::TestChain());
  ASSERT_EQ(c->Init(Config(DataType::Interleaved)), 0u);
  BufferArray<float> in(2, kFrame);
  // Prefilled with -1, so that counting 1024 zeros after the first block proves that each sample
  // of both channels was written with the delay's silence.
  std::vector<float> out(2 * kFrame, -1.0f);
  float* table[] = {out.data()};
  c->SetInputBuffer(in.pointers.data());
  c->SetOutputBuffer(table);
  in.pointers[0][0] = 0.25f;
  ASSERT_EQ(c->Process(), 0u);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 2 * kFrame);
  // With the input cleared, a 0.25 in the second block can only be the sample from the first. It
  // entered at 0 and leaves after 100 + 412 = 512 samples.
  in.pointers[0][0] = 0.0f;
  ASSERT_EQ(c->Process(), 0u);
  EXPECT_EQ(out[0], 0.25f);  // sample 512 of channel 0
}

TEST_F(CompositeTest, SpectralLinkHoldsFrameSizePlusOneBins) {
  enginetest::RegisterDelay(enginetest::kDelayKey, 0);
  CompositeConfig record = enginetest::TestChain();
  // The link between the stages has its own format and width, apart from the outer configuration:
  // 3 channels of 512 + 1 = 513 bins here, although the composite takes and gives 2 planar
  // channels.
  record.linkDataType = DataType::SplitComplex;
  record.linkChannels = 3;
  // With synchronisation off the metadata is not queued, so the second block publishes its own
  // counter, 1.
  record.syncAudioAndMetadata = false;
  auto c = Make(record);
  ASSERT_EQ(c->Init(Config()), 0u);
  // The casts reach the buffer sizes the test stages recorded. They give null if Init created some
  // other type, which the assertion below catches before any use.
  auto* first = dynamic_cast<MetadataStage*>(c->Stage1());
  auto* second = dynamic_cast<DelayProcessor*>(c->Stage2());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->SeenOutputBins(), kFrame + 1);
  EXPECT_EQ(second->SeenInputBins(), kFrame + 1);
  EXPECT_EQ(second->SeenInputChannels(), 3);
  EXPECT_EQ(second->GetConfig().inputType, DataType::SplitComplex);

  // Without synchronisation each block publishes its own metadata.
  ASSERT_EQ(c->Process(), 0u);
  ASSERT_EQ(c->Process(), 0u);
  EXPECT_EQ(PublishedBlock(*c), 1.0f);
}

TEST_F(CompositeTest, FailedInitLeavesNoStages) {
  enginetest::RegisterDelay(enginetest::kDelayKey, 0);
  // The third argument is the status stage 2 returns from Process and the fourth the one it
  // returns from Init, so this key stands for a stage that refuses its configuration with 7.
  enginetest::RegisterDelay(enginetest::kDelayKey2, 0, 0, 7);
  struct Case {
    char const* what;
    void (*edit)(CompositeConfig&);
    unsigned int status;
  };
  // Each entry changes one field of a record that otherwise initialises, so the status can be
  // traced to that field. The composite's own refusals are 1, while a refusal by a stage comes
  // through unchanged, as the 7 shows. The lambdas capture nothing and so convert to plain
  // function pointers.
  Case const cases[] = {
      {"unregistered stage 2", [](CompositeConfig& r) { r.stage2Type = enginetest::kUnregisteredKey; }, 1u},
      {"interleaved link", [](CompositeConfig& r) { r.linkDataType = DataType::Interleaved; }, 1u},
      {"stage 2 refuses", [](CompositeConfig& r) { r.stage2Type = enginetest::kDelayKey2; }, 7u},
      {"no analysis control on stage 2", [](CompositeConfig& r) { r.analysisMetadataOwner = 1; }, 1u},
      {"no synthesis control on stage 2", [](CompositeConfig& r) { r.synthesisMetadataLink = 1; }, 1u},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    CompositeConfig record = enginetest::TestChain();
    k.edit(record);
    auto c = Make(record);
    EXPECT_EQ(c->Init(Config()), k.status);
    // A failed Init must not keep a half-built pair, even when stage 1 was fine. With both stages
    // gone, Process refuses and the latency is 0, although the record asked for a chain.
    EXPECT_FALSE(c->HasStages());
    EXPECT_EQ(c->Process(), 1u);
    EXPECT_EQ(c->GetLatency(), 0);
  }
}

TEST_F(CompositeTest, FailingStageProcessStatusIsReturned) {
  // A latency of 100 brings one block of sync delay, and the third argument makes stage 2 fail
  // each Process call with 6.
  enginetest::RegisterDelay(enginetest::kDelayKey, 100, 6);
  auto c = Make(enginetest::TestChain());
  ASSERT_EQ(c->Init(Config()), 0u);
  BufferArray<float> in(2, kFrame), out(2, kFrame);
  c->SetInputBuffer(in.pointers.data());
  c->SetOutputBuffer(out.pointers.data());
  EXPECT_EQ(c->Process(), 6u);
  EXPECT_EQ(c->Process(), 6u);
  // One block of delay means the first call publishes -1 and the second the counter 0. The queue
  // therefore moved on in both calls although stage 2 failed; stopping it would pair later audio
  // with the wrong metadata.
  EXPECT_EQ(PublishedBlock(*c), 0.0f);  // the metadata queue keeps its timing
}

struct IndicationSink : vrprocessor::IWindNoiseIndicatorObserver,
                        vrprocessor::ISourceLocalizationIndicationObserver {
  void Update(vrprocessor::WindParams p) override { wind.push_back(p.level); }
  // at() throws on an empty list, so an indication must carry at least one source.
  void Update(vrprocessor::SourceLocalizationParams const& p) override { sources.push_back(p.at(0).id); }
  std::vector<int> wind;
  std::vector<int> sources;
};

TEST_F(CompositeTest, ControlsAreForwardedToTheirOwners) {
  enginetest::RegisterDelay(enginetest::kDelayKey, 0);
  auto c = Make(enginetest::TestChain());
  ASSERT_EQ(c->Init(Config()), 0u);
  IProcessor* s1 = c->Stage1();
  IProcessor* s2 = c->Stage2();
  // Gives direct access to the fields in which the test stage keeps what it was told, so
  // forwarding can be checked without going through another control.
  auto& stage = *dynamic_cast<MetadataStage*>(s1);

  // AGC: the owner's mode is set to the limiter at Init and follows the composite's modes that
  // its own list holds.
  auto* agc = Control<vrprocessor::IAgcControl>(c.get());
  // Starts with a value other than the expected one, so a getter that writes nothing is noticed.
  vrprocessor::AGC_MODE mode = vrprocessor::AGC_MODE::Auto;
  Control<vrprocessor::IAgcControl>(s1)->GetMode(mode);
  EXPECT_EQ(mode, vrprocessor::AGC_MODE::Limiter);
  EXPECT_EQ(agc->SetMode(vrprocessor::AGC_MODE::Off), 0);
  Control<vrprocessor::IAgcControl>(s1)->GetMode(mode);
  EXPECT_EQ(mode, vrprocessor::AGC_MODE::Off);
  // Auto is refused with 1, and the owner must stay at Off. A refused mode must not reach the
  // stage, or the composite and its owner would disagree.
  EXPECT_EQ(agc->SetMode(vrprocessor::AGC_MODE::Auto), 1);
  Control<vrprocessor::IAgcControl>(s1)->GetMode(mode);
  EXPECT_EQ(mode, vrprocessor::AGC_MODE::Off);

  // Mode controls reach stage 1 when set, and their getters ask it.
  EXPECT_EQ(Control<vrprocessor::IHpFilterControl>(c.get())->SetCutoff(vrprocessor::HpFilterCutoff::Mid), 0);
  EXPECT_EQ(stage.cutoff, vrprocessor::HpFilterCutoff::Mid);
  vrprocessor::HpFilterCutoff cutoff = vrprocessor::HpFilterCutoff::Off;
  Control<vrprocessor::IHpFilterControl>(c.get())->GetCutoff(cutoff);
  EXPECT_EQ(cutoff, vrprocessor::HpFilterCutoff::Mid);
  EXPECT_EQ(Control<vrprocessor::ICustomControl>(c.get())->SetMode(vrprocessor::CustomControlMode::Mode2), 0);
  EXPECT_EQ(stage.custom, vrprocessor::CustomControlMode::Mode2);
  EXPECT_EQ(Control<vrprocessor::ICustomControl>(c.get())->GetMode(), vrprocessor::CustomControlMode::Mode2);
  auto* wind = Control<vrprocessor::IWindNoiseControl>(c.get());
  ASSERT_NE(wind, nullptr);
  EXPECT_EQ(wind->SetProcessingMode(vrprocessor::WindNoiseControlMode::On), 0);
  EXPECT_EQ(stage.windProcessing, vrprocessor::WindNoiseControlMode::On);
  EXPECT_EQ(wind->SetIndicationMode(vrprocessor::WindIndicationMode::On), 0);
  vrprocessor::WindIndicationMode windIndication = vrprocessor::WindIndicationMode::Off;
  wind->GetIndicationMode(windIndication);
  EXPECT_EQ(windIndication, vrprocessor::WindIndicationMode::On);
  auto* localization = Control<vrprocessor::ISourceLocalizationControl>(c.get());
  ASSERT_NE(localization, nullptr);
  EXPECT_EQ(localization->SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode::On), 0);
  EXPECT_EQ(stage.localizationIndication, vrprocessor::SourceLocalizationIndicationMode::On);
  // The status comes from the stage and is handed back as it is; the getter below nevertheless
  // reads On, so a status of 1 here does not mean that the mode stayed as it was.
  EXPECT_EQ(localization->SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode::On),
            1);  // stage's answer
  EXPECT_EQ(localization->GetProcessingMode(), vrprocessor::SourceLocalizationProcessingMode::On);

  // Block-rate values: output gain to stage 2, mute to both, beams, yaw but not pitch, flip.
  auto* focus = Control<vrprocessor::IFocusControl>(c.get());
  ASSERT_EQ(focus->GetBeamsAvailable(), static_cast<unsigned int>(MetadataStage::kBeams));
  // Set on the composite's beam 1 and looked for on stage 1's beam 1 after processing, so the
  // beams have to be matched by index.
  ASSERT_EQ(focus->GetBeam(1)->SetFocusAzi(40.0f), 0);
  Control<vrprocessor::IOutputChannelControl>(c.get())->SetGain(0.5f);
  Control<vrprocessor::IOutputChannelControl>(c.get())->SetMute(true);
  auto* orientation = Control<vrprocessor::ISourceOrientationControl>(c.get());
  orientation->SetYaw(30.0);
  // Pitch and roll get nonzero values to show that they stay behind: stage 1 must still report 0
  // for both while the yaw of 30 arrives.
  orientation->SetPitch(10.0);
  orientation->SetRoll(5.0);
  Control<vrprocessor::ISourceFlipControl>(c.get())->SetFlip(vrprocessor::Flip::On);

  IndicationSink sink;
  // The sink derives from two observer interfaces, and the cast names the one meant. It is
  // attached before the first Process, so the indication of block 0 is not missed.
  wind->Attach(static_cast<vrprocessor::IWindNoiseIndicatorObserver*>(&sink));
  localization->Attach(static_cast<vrprocessor::ISourceLocalizationIndicationObserver*>(&sink));
  BufferArray<float> in(2, kFrame), out(2, kFrame);
  c->SetInputBuffer(in.pointers.data());
  c->SetOutputBuffer(out.pointers.data());
  ASSERT_EQ(c->Process(), 0u);
  ASSERT_EQ(c->Process(), 0u);

  EXPECT_EQ(Control<vrprocessor::IOutputChannelControl>(s2)->GetGain(), 0.5f);
  // The gain belongs to stage 2 alone. If stage 1 applied it too, the output would be scaled by
  // 0.5 * 0.5 = 0.25.
  EXPECT_EQ(Control<vrprocessor::IOutputChannelControl>(s1)->GetGain(), 1.0f);
  EXPECT_TRUE(Control<vrprocessor::IOutputChannelControl>(s1)->GetMute());
  EXPECT_TRUE(Control<vrprocessor::IOutputChannelControl>(s2)->GetMute());
  float azimuth = 0.0f;
  Control<vrprocessor::IFocusControl>(s1)->GetBeam(1)->GetFocusAzi(azimuth);
  EXPECT_EQ(azimuth, 40.0f);
  double yaw = 0, pitch = 0, roll = 0;
  auto* stageOrientation = Control<vrprocessor::ISourceOrientationControl>(s1);
  stageOrientation->GetYaw(yaw);
  stageOrientation->GetPitch(pitch);
  stageOrientation->GetRoll(roll);
  EXPECT_EQ(yaw, 30.0);
  EXPECT_EQ(pitch, 0.0);
  EXPECT_EQ(roll, 0.0);
  vrprocessor::Flip flip = vrprocessor::Flip::Off;
  Control<vrprocessor::ISourceFlipControl>(s1)->GetFlip(flip);
  EXPECT_EQ(flip, vrprocessor::Flip::On);

  // Stage 1's indications arrive through the composite's own controls.
  EXPECT_EQ(sink.wind, (std::vector<int>{0, 1}));
  // Two Process calls bring two indications in block order, neither dropped nor repeated on the
  // way through the composite.
  EXPECT_EQ(sink.sources, (std::vector<int>{0, 1}));
}

TEST_F(CompositeTest, AddTracesNamesTheStagesAndRestoresThePrefix) {
  enginetest::RegisterDelay(enginetest::kDelayKey, 0);
  auto c = Make(enginetest::TestChain());
  ASSERT_EQ(c->Init(Config()), 0u);
  FIO_TRACE trace;
  // Each stage sees the caller's prefix with its own suffix, and the caller's prefix is put back
  // at the end. Without going back to it between the stages, the second would be named
  // take.ma1.ma2.
  trace.namePrefix = "take";
  c->AddTraces(&trace);
  EXPECT_EQ(trace.namePrefix, "take");
  EXPECT_EQ(dynamic_cast<MetadataStage*>(c->Stage1())->tracePrefix, "take.ma1");
  EXPECT_EQ(dynamic_cast<DelayProcessor*>(c->Stage2())->tracePrefix, "take.ma2");
  // A null trace is a valid argument and must simply be ignored.
  c->AddTraces(nullptr);
}

TEST(ProcessorChains, EveryChainIsACompositeThatBuildsNothingOnARefusedConfiguration) {
  ASSERT_TRUE(vrprocessor::VRProcessorInit());
  vrprocessor::ProcessorFactory factory;
  for (int type : {10, 12, 13, 14, 15, 16, 18, 19, 20, 21, 24}) {
    SCOPED_TRACE(type);
    std::unique_ptr<IProcessor> p(factory.CreateProcessor(static_cast<vrprocessor::ProcessorType>(type)));
    // The cast gives null for a processor that is not built on the composite, so it checks the
    // type behind each number before Init is tried.
    auto* composite = dynamic_cast<CompositeProcessor*>(p.get());
    ASSERT_NE(composite, nullptr);
    // No chain takes 44.1 kHz: the rule refuses it before any stage is made.
    vrprocessor::ProcessorConfig config = proctest::PlanarConfig(4, 2, 1024);
    config.sampleRate = 44100;
    EXPECT_EQ(p->Init(config), 11u);
    // After the refusal the chain behaves like one that was never initialised: Process returns 1
    // and the latency is 0.
    EXPECT_EQ(p->Process(), 1u);
    EXPECT_EQ(p->GetLatency(), 0);
  }
}

}  // namespace

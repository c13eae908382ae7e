// The observer adapter: the byte records the host's wind and sound-source observers receive, and
// which observer of an encoder's list is attached; the ambisonic output order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "spatialenc_test_util.h"
#include "vrprocessor/control_factory.h"

namespace {

using namespace spatialenctest;
using vraudio::EncodingMode;
using vraudio::SpatialCodecObserverControl;

// Pins down what a host observer gets from the encoder side, first on a bare adapter and then on
// whole encoders. Parameters passed to Update reach a recording observer as raw bytes, which are
// compared byte for byte or decoded again with Sources. The encoder tests load the device fixture
// first, then look at the adapter and processor controls that init has set up. The last test runs
// two ambisonic encoders on the same capture and compares their samples.
TEST(SpatialCodecObserverControl, WindRecords) {
  SpatialCodecObserverControl adapter;
  adapter.Update(vrprocessor::WindParams{true, 57});  // no observer: nothing happens
  RecordingObserver wind(2);
  adapter.windObserver = &wind;
  struct Case {
    bool windy;
    int level;
    Bytes record;
  };
  // The record is a flag byte and a level byte. The level keeps only its low 8 bits and is not
  // clamped, so 0x1234 arrives as 0x34.
  const std::vector<Case> cases = {{true, 57, {1, 57}}, {false, 57, {0, 57}}, {true, 0, {1, 0}},
                                   {false, 100, {0, 100}}, {true, 0x1234, {1, 0x34}}};
  for (const Case& c : cases) adapter.Update(vrprocessor::WindParams{c.windy, c.level});
  ASSERT_EQ(wind.records.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(wind.records[i], cases[i].record) << i;
  // A source indication without a source observer reaches nobody.
  adapter.Update(vrprocessor::SourceLocalizationParams{{7, -45, 10, 80}});
  // The wind observer is still attached here, so an unchanged count shows that source indications
  // do not spill over to it.
  EXPECT_EQ(wind.records.size(), cases.size());
}

TEST(SpatialCodecObserverControl, SoundSourceRecords) {
  SpatialCodecObserverControl adapter;
  RecordingObserver sources(3);
  adapter.soundSourceObserver = &sources;
  adapter.Update(vrprocessor::SourceLocalizationParams{{7, -45, 10, 80}});
  // An empty list still produces a call, with a null pointer and length 0, so an observer must
  // check before it reads.
  adapter.Update(vrprocessor::SourceLocalizationParams{});
  // Fields cut by truncation: azimuth to 16 bits, elevation and strength to 8, the identifier to 32.
  adapter.Update(vrprocessor::SourceLocalizationParams{{1, 0, 0, 0}, {-1, 70000, 200, 300}});
  ASSERT_EQ(sources.records.size(), 3u);
  // Host byte order (little-endian here): int16 azimuth, int8 elevation, uint8 strength, uint32 id.
  EXPECT_EQ(sources.records[0], Bytes({0xD3, 0xFF, 0x0A, 0x50, 0x07, 0x00, 0x00, 0x00}));
  // RecordingObserver stores an empty record for null data as well, so the pointer test needs its
  // own flag.
  EXPECT_TRUE(sources.nullData[1]);
  EXPECT_EQ(sources.lengths[1], 0u);
  ASSERT_EQ(sources.lengths[2], 16u);
  const auto two = Sources(sources.records[2]);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].identifier, 1u);
  // 70000 does not fit in 16 bits; the low 16 bits give 70000 - 65536 = 4464.
  EXPECT_EQ(two[1].azimuth, static_cast<int16_t>(70000 - 65536));
  EXPECT_EQ(two[1].elevation, static_cast<int8_t>(200 - 256));
  // The low 8 bits of 300 leave 44. Strength is cut like the other fields, not limited to 100.
  EXPECT_EQ(two[1].strength, 300 - 256);
  EXPECT_EQ(two[1].identifier, 0xFFFFFFFFu);
  // A list longer than the reserved records is delivered whole.
  vrprocessor::SourceLocalizationParams many;
  for (int i = 0; i < 100; ++i) many.push_back({i, i, 0, 50});
  adapter.Update(many);
  const auto all = Sources(sources.records.back());
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all[99].identifier, 99u);
  EXPECT_EQ(all[99].azimuth, 99);
}

// Which observers an encoder attaches: the later of two wind observers, a sound-source observer
// (which turns localisation processing on), none of another mode.
TEST(SpatialEncoderObservers, AttachedByMode) {
  ASSERT_TRUE(LoadDevices());
  Attributes a(false);
  RecordingObserver first(2), second(2), source(3), pcm(0);
  vraudio::EncoderConfig config = Config("phone4mic", 4, 2, &a.store);
  // The order matters: `second` must come after `first` to win the wind slot. The null entry and
  // the mode-0 observer must be passed over without disturbing the others.
  config.observers = {&first, &pcm, nullptr, &source, &second};
  vraudio::SpacMetaEncoderImpl enc(EncodingMode::Spac);
  vraudio::EncoderInfo info;
  ASSERT_TRUE(enc.init(config, info));
  // A pointer to member named through a derived class can be applied to any encoder object, which
  // lets the test read inner state without an accessor. The raw pointers it returns are valid only
  // while the encoder lives.
  struct Peek : vraudio::SpacMetaEncoderImpl {
    static const SpatialCodecObserverControl* Of(const vraudio::SpacMetaEncoderImpl& e) {
      return (e.*(&Peek::observerControl_)).get();
    }
    static vrprocessor::IProcessor* ProcessorOf(const vraudio::SpacMetaEncoderImpl& e) {
      return (e.*(&Peek::processor_)).get();
    }
  };
  const SpatialCodecObserverControl* adapter = Peek::Of(enc);
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->windObserver, &second);
  EXPECT_EQ(adapter->soundSourceObserver, &source);
  auto* localisation =
      vrprocessor::ControlFactory::GetControl<vrprocessor::ISourceLocalizationControl>(Peek::ProcessorOf(enc));
  ASSERT_NE(localisation, nullptr);
  EXPECT_EQ(localisation->GetProcessingMode(), vrprocessor::SourceLocalizationProcessingMode::On);
  EXPECT_EQ(localisation->GetIndicationMode(), vrprocessor::SourceLocalizationIndicationMode::On);
  auto* wind = vrprocessor::ControlFactory::GetControl<vrprocessor::IWindNoiseControl>(Peek::ProcessorOf(enc));
  ASSERT_NE(wind, nullptr);
  // Starting from Off means that the check below passes only if GetIndicationMode really writes
  // On.
  vrprocessor::WindIndicationMode mode = vrprocessor::WindIndicationMode::Off;
  wind->GetIndicationMode(mode);
  EXPECT_EQ(mode, vrprocessor::WindIndicationMode::On);

  // Without a mode-3 observer localisation stays off.
  vraudio::SpacMetaEncoderImpl quiet(EncodingMode::Spac);
  config.observers = {&first};
  ASSERT_TRUE(quiet.init(config, info));
  localisation = vrprocessor::ControlFactory::GetControl<vrprocessor::ISourceLocalizationControl>(Peek::ProcessorOf(quiet));
  ASSERT_NE(localisation, nullptr);
  EXPECT_EQ(localisation->GetProcessingMode(), vrprocessor::SourceLocalizationProcessingMode::Off);
  EXPECT_EQ(Peek::Of(quiet)->soundSourceObserver, nullptr);
}

// Four-channel ambisonic output is reordered (2, 0, 1, 3) only with "encode-processor-output";
// one-channel output never.
TEST(SpatialEncoderAmbisonics, OutputOrderWithProcessorOutputEncoding) {
  ASSERT_TRUE(LoadDevices());
  for (int outputs : {4, 1}) {
    SCOPED_TRACE(outputs);
    // The encoder configurations hold the addresses of these stores, so they are declared before
    // the encoders and outlive them.
    Attributes plainAttributes(false), codedAttributes(false, 1, true);
    std::unique_ptr<vraudio::VREncoder> plain(vraudio::VREncoder::create(EncodingMode::Ambisonics));
    std::unique_ptr<vraudio::VREncoder> coded(vraudio::VREncoder::create(EncodingMode::Ambisonics));
    vraudio::EncoderInfo info;
    ASSERT_TRUE(plain->init(Config("yr1", 8, outputs, &plainAttributes.store), info));
    ASSERT_TRUE(coded->init(Config("yr1", 8, outputs, &codedAttributes.store), info));
    const auto pcm = micarray::PlaneWaveSimulator(micarray::Yr1(0.5), 50.0, 20.0, 5, 0.1).RenderPcm(6 * 512);
    Feeder a(pcm, 512), b(pcm, 512);
    // Entry k names the plain channel expected in coded channel k: coded channel 0 carries plain
    // channel 2.
    const int m[4] = {2, 0, 1, 3};
    double energy = 0.0;
    for (int block = 0; block < 6; ++block) {
      vraudio::FrameInfo fa, fb;
      ASSERT_TRUE(plain->encode(a.Next(), fa));
      ASSERT_TRUE(coded->encode(b.Next(), fb));
      for (int n = 0; n < 512; ++n) {
        for (int k = 0; k < outputs; ++k) {
          // Samples are interleaved. With four outputs, n = 1 and k = 0 compares coded sample 4
          // with plain sample 6.
          const float expected = fa.output[n * outputs + (outputs == 4 ? m[k] : k)];
          ASSERT_EQ(fb.output[n * outputs + k], expected) << "block " << block << " sample " << n << " channel " << k;
          energy += double(expected) * expected;
        }
      }
    }
    // Two silent outputs would match in any order, so the comparison counts only if there was
    // signal.
    EXPECT_GT(energy, 0.0);
  }
}

}  // namespace

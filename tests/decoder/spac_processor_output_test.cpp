// Metadata of real analysis processors through the whole chain: raw records from the processor's
// StaticMetadata, quantisation of every frame, the writer facade (version 0, and version 1 in the
// processor's frames per group), the reader facade and dequantisation. Every direction and ratio
// read back lies within the quantiser's bounds of what the processor published.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codec/spac_test_util.h"
#include "decoder/spac_decoder_util.h"
#include "baseprocessor.h"
#include "micanalysisprocessormobile.h"
#include "micanalysisprocessorvek.h"
#include "micarray.h"
#include "spac_bitstream_reader.h"
#include "spac_bitstream_writer.h"
#include "support/phone/phone_fixture.h"
#include "vekaudioencoder/tuning.h"
#include "support/processor_config.h"

namespace {

using namespace vraudio;
namespace mdc = vrprocessor::metadatacontrol;
using spactest::OwnedRecords;
using spactest::ReaderFacade;
using Bytes = std::vector<uint8_t>;

// Simulates plane waves on a microphone array, lets an analysis processor turn them into
// directional metadata and checks that the metadata comes back from the bitstream nearly
// unchanged. A test fills a Source with an initialised processor and its PCM, and RunChain does
// the rest. One box and one sample, shared by both layouts, take the quantised frame, while each
// layout has its own writer, reader and records. The processor must be initialised before
// RunChain, because the sizes of the boxes come from its static metadata.
struct WriterDeleter {
  void operator()(SpacMetaBitstreamWriter* w) const {
    if (w) w->destroy();
  }
};

struct Source {
  const char* what;
  std::unique_ptr<BaseProcessor> processor;
  vrprocessor::ProcessorConfig config;
  int framesPerGroup;
  // Indexed by channel, then by sample. RunChain takes the number of frames from channel 0.
  std::vector<std::vector<float>> pcm;
  bool focus = false;  // frames with focus on are expected
};

vrprocessor::ProcessorConfig Config(const char* device, int inputs, int outputs, int frame) {
  return testsupport::PlanarConfig(device, inputs, outputs, frame);
}

// Runs the processor over its capture; every frame goes through both layouts and is compared.
void RunChain(Source& s) {
  SCOPED_TRACE(s.what);
  BaseProcessor& p = *s.processor;
  const int n = s.config.frameSize;
  std::vector<std::vector<float>> in(s.config.inputChannels, std::vector<float>(n)),
      out(s.config.outputChannels, std::vector<float>(n));
  // The processor gets these tables once, and the loop refills the same buffers before each
  // Process call, so the channel vectors must not be reallocated afterwards.
  std::vector<float*> inPtr, outPtr;
  for (auto& ch : in) inPtr.push_back(ch.data());
  for (auto& ch : out) outPtr.push_back(ch.data());
  p.SetInputBuffer(inPtr.data());
  p.SetOutputBuffer(outPtr.data());
  const mdc::StaticMetadata* sm = p.GetAnalysisMetadataControl()->GetStaticMetadata();
  ASSERT_NE(sm, nullptr);

  SPACConfigBox templ{};
  templ.frameLength = static_cast<uint16_t>(n);
  templ.directions = static_cast<uint16_t>(sm->directions);
  templ.bands = static_cast<uint16_t>(sm->bands);
  templ.micGroupCount = 1;
  templ.micsPerGroup[0] = static_cast<uint8_t>(sm->mics);
  templ.micCount = static_cast<uint16_t>(sm->mics);
  templ.subframes = static_cast<uint8_t>(s.framesPerGroup);
  SPACSample* sample = nullptr;
  SPACConfigBox* box = nullptr;
  ASSERT_TRUE(createSpacBoxes(&sample, &box, &templ, true));
  // From here on a failed ASSERT returns through these owners, which free the sample first and the
  // box second, the reverse of their declaration.
  std::unique_ptr<SPACConfigBox, void (*)(SPACConfigBox*)> boxOwner(box, freeSpacConfigBox);
  std::unique_ptr<SPACSample, void (*)(SPACSample*)> sampleOwner(sample, freeSpacSample);
  convertStaticMetadata(box, sm);

  struct Layout {
    unsigned long version;
    std::unique_ptr<SpacMetaBitstreamWriter, WriterDeleter> writer;
    ReaderFacade reader;
    std::unique_ptr<OwnedRecords> records;
    std::vector<mdc::DynamicMetadata> pending;  // frames of the group being gathered
  };
  Layout layouts[2];
  for (unsigned long v : {0ul, 1ul}) {
    Layout& l = layouts[v];
    l.version = v;
    l.writer.reset(SpacMetaBitstreamWriter::create(EncodingMode::Spac, v, static_cast<unsigned long>(s.framesPerGroup)));
    l.reader.reset(SpacMetaBitstreamReader::create(v));
    vekaudiocodec::CodecData config;
    ASSERT_TRUE(l.writer->writeConfig(box, config)) << v;
    // Version 0 has its configuration read up front, so its records can be made here. Version 1
    // keeps null records until its first unit arrives, and that unit is peeked for the
    // configuration.
    if (v == 0) {
      Bytes bytes(config.data, config.data + config.size);
      l.reader->setBitstreamBuffer(bytes.data(), bytes.size());
      SPACConfigBox peek{};
      ASSERT_TRUE(l.reader->peekConfig(peek));
      l.records = std::make_unique<OwnedRecords>(peek);
      ASSERT_TRUE(l.reader->readConfig(*l.records->box));
    }
  }

  micarray::PcmStream stream(s.pcm);
  const int frames = static_cast<int>(s.pcm[0].size()) / n;
  int compared = 0, focusFrames = 0;
  for (int f = 0; f < frames; ++f) {
    stream.Next(n, inPtr.data());
    ASSERT_EQ(p.Process(), 0u);
    const mdc::DynamicMetadata* md = p.GetAnalysisMetadataControl()->GetDynamicMetadata();
    quantizeDynamicMeta(box, sample, md);
    focusFrames += (sample->extensionFlags & kSpacFocusExtension) != 0;
    for (Layout& l : layouts) {
      SCOPED_TRACE(l.version);
      // The writer may hold a frame back until its group is full, so the original waits here. With
      // two frames per group, version 1 returns null at f = 0 and a unit at f = 1, when two
      // originals are pending.
      l.pending.push_back(*md);
      int bytes = 0;
      const uint8_t* unit = l.writer->writeSample(box, sample, bytes);
      // Version 0 must produce a unit for every frame; a null unit is accepted from version 1
      // alone.
      if (!unit) {
        ASSERT_EQ(l.version, 1ul);
        continue;
      }
      Bytes copy(unit, unit + bytes);
      l.reader->setBitstreamBuffer(copy.data(), copy.size());
      if (!l.records) {
        SPACConfigBox peek{};
        ASSERT_TRUE(l.reader->peekConfig(peek));
        peek.frameLength = static_cast<uint16_t>(n);
        l.records = std::make_unique<OwnedRecords>(peek);
      }
      // One unit is read as many times as there are pending originals, and the samples must come
      // out in the order they were written.
      for (const mdc::DynamicMetadata& original : l.pending) {
        ASSERT_TRUE(l.reader->readSample(l.records->box, l.records->sample));
        SPACSample* got = l.records->sample;
        // The focus record equals its codes (the writer's sample keeps the last frame's codes).
        EXPECT_EQ(got->focusGain, sample->focusGain);
        EXPECT_EQ(got->focusAzimuth & 0x1FF, sample->focusAzimuth & 0x1FF);
        dequantizeDynamicMeta(got);
        for (int d = 0; d < original.Directions(); ++d) {
          const mdc::DirectionMetadata* a = original.GetDirectionMetadata(d);
          const mdc::DirectionMetadata* b = got->dynamicMetadata->GetDirectionMetadata(d);
          for (int k = 0; k < original.Bands(); ++k) {
            // The remainder wraps the difference into -pi to pi, so 3.14 against -3.14 counts as
            // about 0.003 and not 6.28. The bound is half a step of 2 pi / 512.
            EXPECT_LE(std::fabs(std::remainder(double(b->azimuth[k]) - a->azimuth[k], 2 * M_PI)), M_PI / 512 + 1e-5);
            // The published elevation is clamped to a quarter turn either way before comparing, so
            // a value outside that range must read back as the limit.
            const double el = std::max(-M_PI / 2, std::min(M_PI / 2, double(a->elevation[k])));
            EXPECT_LE(std::fabs(double(b->elevation[k]) - el), (M_PI / 2) / 126 + 1e-5);
            // Ratios are clamped to 0 to 1 first, so 1.2 has to read back as 1. The bound is half
            // of 1/255.
            const double r = std::max(0.0, std::min(1.0, double(a->ratio[k])));
            EXPECT_LE(std::fabs(double(b->ratio[k]) - r), 1.0 / 510 + 1e-5);
          }
        }
        ++compared;
      }
      l.pending.clear();
    }
  }
  // Also catches frames left in an unfinished group: the frame count must be a multiple of
  // framesPerGroup, or version 1 falls short.
  EXPECT_EQ(compared, 2 * frames);
  EXPECT_EQ(focusFrames > 0, s.focus);
}

TEST(SpacProcessorOutput, CameraAnalysisMetadataSurvivesBothLayouts) {
  std::ifstream file(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const std::string doc = text.str();
  ASSERT_TRUE(vekaudioencoder::loadTuningDocument(doc.data(), doc.size()));
  Source s{"camera yr1", std::unique_ptr<BaseProcessor>(static_cast<BaseProcessor*>(MicAnalysisProcessorVek::Create())),
           Config("yr1", 8, 4, 512), 2, {}};
  ASSERT_EQ(s.processor->Init(s.config), 0u);
  s.processor->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
  const mdc::StaticMetadata* sm = s.processor->GetAnalysisMetadataControl()->GetStaticMetadata();
  ASSERT_NE(sm, nullptr);
  EXPECT_EQ(sm->GetFreqBandIndex(), 16);
  // Twelve whole frames of 512 samples make six full groups of two, so 24 comparisons are expected
  // over both layouts.
  s.pcm = micarray::PlaneWaveSimulator(micarray::Yr1(), 60.0, 20.0, 7, 0.05).RenderPcm(12 * 512);
  RunChain(s);
}

TEST(SpacProcessorOutput, PhoneAnalysisMetadataSurvivesBothLayouts) {
  phonefixture::PhoneFixture fixture;
  ASSERT_TRUE(fixture.ok());
  ASSERT_TRUE(fixture.Load());
  Source s{"phone4mic", std::unique_ptr<BaseProcessor>(static_cast<BaseProcessor*>(MicAnalysisProcessorMobile::Create())),
           Config(phonefixture::kPhone4Mic, 4, 2, 1024), 1, {}};
  ASSERT_EQ(s.processor->Init(s.config), 0u);
  s.processor->GetAgcControl()->SetMode(vrprocessor::AGC_MODE::Off);
  auto* beam = s.processor->GetFocusControl()->GetBeam(0);
  beam->SetFocusAzi(30.0f);
  beam->SetFocusGain(3.0f);
  beam->SetFocusEnable(vrprocessor::FocusEnable::On);
  s.pcm = micarray::PlaneWaveSimulator(micarray::Phone4(), -45.0, 0.0, 5, 0.05).RenderPcm(8 * 1024);
  // Beam 0 was switched on above, so at least one frame must carry the focus extension; the camera
  // test leaves this false and must see none.
  s.focus = true;
  RunChain(s);
}

}  // namespace

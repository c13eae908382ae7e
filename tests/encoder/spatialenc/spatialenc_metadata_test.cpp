// The metadata units the SPAC encoder emits per block: when a unit appears (every block, or once
// per group of blocks), its size by the layout's bit counts taken from the records read back, the
// decoder's readers accepting every unit, and a failing block writing nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "decoder/spac_decoder_util.h"
#include "spac_bitstream_reader.h"
#include "spatialenc_test_util.h"

namespace {

using namespace spatialenctest;
using vraudio::EncodingMode;

// Version 1 configuration: identifier 16, version 4, binaural 1, focus 1, subframes 2, band row 5,
// bands 6, directions 1, microphone count 4, the indices, reserved 8.
int Version1ConfigBits(int mics) { return 48 + (mics > 2 ? 6 * mics : 4); }
// Version 1 sample: elevation flag, 17 or 24 bits per direction and band, the focus record when
// the configuration enables focus, the 5-bit empty extension.
int Version1SampleBits(int directions, int bands, bool elevation, bool focus) {
  return 1 + directions * bands * (elevation ? 24 : 17) + (focus ? 40 : 0) + 5;
}
// Version 0 sample: 24 bits per direction and band, the 16-bit flags and the focus record when
// flagged, padded to a byte.
int Version0SampleBytes(int directions, int bands, bool focus) {
  return (directions * bands * 24 + 16 + (focus ? 40 : 0) + 7) / 8;
}

// The owned sample holds codes until dequantised: any non-zero elevation code.
bool HasElevation(const vraudio::SPACSample* s) {
  const auto* md = s->dynamicMetadata;
  for (int d = 0; d < md->Directions(); ++d)
    for (float e : md->GetDirectionMetadata(d)->elevation)
      if (e != 0.0f) return true;
  return false;
}

struct Stream {
  const char* device;
  int inputs;
  micarray::Array array;
  int framesPerGroup;
};

class SpatialEncoderMetadata : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(LoadDevices()); }
};

// Runs 8 blocks (one group more for the camera) and reads every unit back.
TEST_P(SpatialEncoderMetadata, UnitPerCallAndSize) {
  const int version = GetParam();
  for (const Stream& s : {Stream{"phone4mic", 4, micarray::Phone4(), 1}, Stream{"yr1", 8, micarray::Yr1(0.5), 2}}) {
    SCOPED_TRACE(std::string(s.device) + " version " + std::to_string(version));
    Attributes a(false, version);
    std::unique_ptr<vraudio::VREncoder> enc(vraudio::VREncoder::create(EncodingMode::Spac));
    vraudio::EncoderInfo info;
    ASSERT_TRUE(enc->init(Config(s.device, s.inputs, 2, &a.store), info));
    ASSERT_EQ(info.framesPerGroup, s.framesPerGroup);

    spactest::ReaderFacade reader(vraudio::SpacMetaBitstreamReader::create(static_cast<unsigned long>(version)));
    std::unique_ptr<spactest::OwnedRecords> records;
    Bytes config;
    if (version == 0) {
      ASSERT_GT(info.metaConfig.size, 0u);
      config.assign(info.metaConfig.data, info.metaConfig.data + info.metaConfig.size);
      reader->setBitstreamBuffer(config.data(), config.size());
      vraudio::SPACConfigBox peek{};
      ASSERT_TRUE(reader->peekConfig(peek));
      records = std::make_unique<spactest::OwnedRecords>(peek);
      ASSERT_TRUE(reader->readConfig(*records->box));
      EXPECT_EQ(records->box->frameLength, info.frameSize);
    }

    Feeder feed(micarray::PlaneWaveSimulator(s.array, 30.0, 15.0, 3, 0.05).RenderPcm(8 * info.frameSize), info.frameSize);
    int units = 0;
    for (int call = 1; call <= 8; ++call) {
      SCOPED_TRACE(call);
      vraudio::FrameInfo frame;
      ASSERT_TRUE(enc->encode(feed.Next(), frame));
      const bool expectUnit = version == 0 || call % s.framesPerGroup == 0;
      ASSERT_EQ(frame.meta != nullptr, expectUnit);
      if (!frame.meta) {
        EXPECT_EQ(frame.metaBytes, 0);
        continue;
      }
      ++units;
      Bytes unit(frame.meta, frame.meta + frame.metaBytes);
      reader->setBitstreamBuffer(unit.data(), unit.size());
      if (!records) {
        vraudio::SPACConfigBox peek{};
        ASSERT_TRUE(reader->peekConfig(peek));
        peek.frameLength = static_cast<uint16_t>(info.frameSize);
        records = std::make_unique<spactest::OwnedRecords>(peek);
      }
      int bits = version == 1 ? Version1ConfigBits(records->box->micCount) : 0;
      const int reads = version == 1 ? s.framesPerGroup : 1;
      for (int r = 0; r < reads; ++r) {
        ASSERT_TRUE(reader->readSample(records->box, records->sample));
        const auto* sm = records->box->staticMetadata;
        if (version == 1) {
          EXPECT_EQ(records->box->subframes, s.framesPerGroup);
          bits += Version1SampleBits(sm->directions, sm->bands, HasElevation(records->sample), sm->focus.GetFocusEnable());
        } else {
          EXPECT_EQ(frame.metaBytes, Version0SampleBytes(sm->directions, sm->bands,
                                                         (records->sample->extensionFlags & vraudio::kSpacFocusExtension) != 0));
        }
      }
      if (version == 1) {
        EXPECT_EQ(frame.metaBytes, (bits + 7) / 8);
      }
    }
    EXPECT_EQ(units, version == 0 ? 8 : 8 / s.framesPerGroup);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, SpatialEncoderMetadata, ::testing::Values(0, 1));

// Forwards to the encoder's processor and fails Process on request.
struct FailingProcessor : vrprocessor::IProcessor {
  explicit FailingProcessor(std::unique_ptr<vrprocessor::IProcessor> p) : inner(std::move(p)) {}
  unsigned int Init(vrprocessor::ProcessorConfig const& c) override { return inner->Init(c); }
  void Uninit() override { inner->Uninit(); }
  vrprocessor::ProcessorConfig const& GetConfig() const override { return inner->GetConfig(); }
  void SetInputBuffer(float const* const* in) override { inner->SetInputBuffer(in); }
  void SetInputBuffer(SplitComplexArray& in) override { inner->SetInputBuffer(in); }
  void SetOutputBuffer(float* const* out) override { inner->SetOutputBuffer(out); }
  void SetOutputBuffer(SplitComplexArray& out) override { inner->SetOutputBuffer(out); }
  unsigned int Process() override { return fail ? 7u : inner->Process(); }
  int GetLatency() const override { return inner->GetLatency(); }
  std::unique_ptr<vrprocessor::IProcessor> inner;
  bool fail = false;
};

struct ProbeSpac : vraudio::SpacMetaEncoderImpl {
  ProbeSpac() : SpacMetaEncoderImpl(EncodingMode::Spac) {}
  FailingProcessor* Wrap() {
    auto* w = new FailingProcessor(std::move(processor_));
    processor_.reset(w);
    return w;
  }
};

// A block whose Process fails returns false and adds no sample: a group of two is made of the two
// blocks that succeeded.
TEST_F(SpatialEncoderMetadata, FailingBlockWritesNoSample) {
  for (int version : {1, 0}) {
    SCOPED_TRACE(version);
    Attributes a(false, version);
    ProbeSpac enc;
    vraudio::EncoderInfo info;
    ASSERT_TRUE(enc.init(Config("yr1", 8, 2, &a.store), info));
    FailingProcessor* p = enc.Wrap();
    Feeder feed(micarray::PlaneWaveSimulator(micarray::Yr1(0.5), 30.0, 0.0, 3, 0.05).RenderPcm(4 * 512), 512);
    vraudio::FrameInfo frame;
    ASSERT_TRUE(enc.encode(feed.Next(), frame));
    EXPECT_EQ(frame.meta != nullptr, version == 0);
    p->fail = true;
    EXPECT_FALSE(enc.encode(feed.Next(), frame));
    EXPECT_EQ(frame.meta, nullptr);
    EXPECT_EQ(frame.metaBytes, 0);
    EXPECT_EQ(frame.output, nullptr);
    p->fail = false;
    ASSERT_TRUE(enc.encode(feed.Next(), frame));
    EXPECT_NE(frame.meta, nullptr) << "the group completes with the second good block";
    ASSERT_TRUE(enc.encode(feed.Next(), frame));
    EXPECT_EQ(frame.meta != nullptr, version == 0);
  }
}

}  // namespace

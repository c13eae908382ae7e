// Spatial encoder set-up: the chain each device and mode gets (block size, blocks per codec frame,
// latency, channel-layout payload, metadata configuration), the refusals of host configurations
// and the encoder's state rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "processorregistry.h"
#include "spatialenc_test_util.h"
#include "vekaudiocodec/channel_layout.h"
#include "vrprocessor/processor_factory.h"

namespace {

using namespace spatialenctest;
using vraudio::EncodingMode;
using vraudio::VREncoder;
using vrprocessor::ProcessorType;

const Bytes kStereoPayload = {0x01, 0x00, 0x7E, 0x00, 0x1E, 0x00, 0x7E, 0xFF, 0xE2, 0x00};

std::unique_ptr<VREncoder> Make(EncodingMode mode) { return std::unique_ptr<VREncoder>(VREncoder::create(mode)); }

// The latency of the processor the table names, made and initialised here with the configuration
// the encoder must have given it.
int ReferenceLatency(ProcessorType type, const char* device, int inputs, int outputs, int frame,
                     const char* inputLayout, const char* outputLayout) {
  vrprocessor::VRProcessorInit();
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> p(factory.CreateProcessor(type));
  if (!p) return -2;
  vrprocessor::ProcessorConfig c;
  c.inputChannels = inputs;
  c.outputChannels = outputs;
  c.inputType = vrprocessor::DataType::Planar;
  c.outputType = vrprocessor::DataType::Interleaved;
  c.frameSize = frame;
  c.sampleRate = 48000;
  c.device = device;
  vekaudiocodec::AudioCodecError error = 0;
  if (outputLayout) {
    ISOChannelLayout q = {outputLayout, outputs, nullptr, -1, 0};
    c.lsConfig = vraudio::SetLoudSpeakerConfig(&q, error);
  }
  if (inputLayout) {
    ISOChannelLayout q = {inputLayout, inputs, nullptr, -1, 0};
    c.lsConfig = vraudio::SetLoudSpeakerConfig(&q, error);
  }
  if (error != 0 || p->Init(c) != 0) return -3;
  return p->GetLatency();
}

class SpatialEncoderInit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(LoadDevices()); }
};

struct InitCase {
  const char* device;
  EncodingMode mode;
  int inputs;
  int outputs;
  const char* inputLayout;
  const char* outputLayout;
  bool binaural;
  bool ok;
  int frameSize;
  int framesPerGroup;
  ProcessorType type;  // the chain's processor (latency reference)
  int latency;         // -1: that of the reference processor
  Bytes layout;        // channel-layout payload (metadata modes)
  const char* message; // a message init must log, or null
};

TEST_F(SpatialEncoderInit, DevicesByModes) {
  const Bytes camera = {0x02, 0x02};
  const auto M = [](int m) { return static_cast<EncodingMode>(m); };
  const std::vector<InitCase> cases = {
      {"phone4mic", M(0), 4, 1, nullptr, "mono", false, true, 1024, 1, ProcessorType::MicLsProcessorMobile, -1, {}, nullptr},
      {"phone4mic", M(1), 4, 2, nullptr, nullptr, false, true, 1024, 1, ProcessorType::MicAnalysisProcessorMobile, -1, kStereoPayload, nullptr},
      {"phone4mic", M(2), 4, 4, nullptr, nullptr, false, true, 1024, 1, ProcessorType::MicShProcessor, -1, {}, nullptr},
      {"phone4mic", M(3), 4, 2, nullptr, nullptr, false, true, 1024, 1, ProcessorType::MicEnhancementProcessor, -1, {}, nullptr},
      {"phone4mic", M(4), 4, 2, nullptr, nullptr, false, true, 960, 1, ProcessorType::MicAnalysisProcessorMobile, -1, kStereoPayload, nullptr},
      {"yr1", M(0), 8, 2, nullptr, "stereo", false, true, 512, 2, ProcessorType::MicLsProcessorVek, -1, {}, nullptr},
      {"yr1", M(1), 8, 2, nullptr, nullptr, false, true, 512, 2, ProcessorType::MicAnalysisProcessorVek, -1, camera, nullptr},
      {"yr1", M(1), 8, 2, nullptr, nullptr, true, true, 512, 2, ProcessorType::MicAnalysisProcessorVekBin, -1, camera, nullptr},
      {"yr1", M(2), 8, 4, nullptr, nullptr, false, true, 512, 2, ProcessorType::MicShProcessor, -1, {}, nullptr},
      {"yr1", M(3), 8, 2, nullptr, nullptr, false, true, 1024, 1, ProcessorType::MicEnhancementProcessor, -1, {}, nullptr},
      {"yr1", M(4), 8, 2, nullptr, nullptr, false, false, 0, 1, ProcessorType::MicAnalysisProcessorMobile, -1, {}, nullptr},
      {"wexol360p1", M(0), 4, 2, nullptr, "stereo", false, true, 512, 2, ProcessorType::MicLsProcessorVek, -1, {}, nullptr},
      {"wexol360p1", M(1), 4, 2, nullptr, nullptr, false, true, 512, 2, ProcessorType::MicAnalysisProcessorVek, -1, camera, nullptr},
      {"wexol360p1", M(2), 4, 4, nullptr, nullptr, false, true, 512, 2, ProcessorType::MicShProcessor, -1, {}, nullptr},
      {"wexol360p1", M(3), 4, 2, nullptr, nullptr, false, true, 1024, 1, ProcessorType::MicEnhancementProcessor, -1, {}, nullptr},
      {"wexol360p1", M(4), 4, 2, nullptr, nullptr, false, false, 0, 1, ProcessorType::MicAnalysisProcessorMobile, -1, {}, nullptr},
      {"lsinput50", M(0), 5, 2, "5.0", "stereo", false, false, 0, 1, ProcessorType::LsAnalysisProcessor, -1, {}, nullptr},
      {"lsinput50", M(1), 5, 2, "5.0", nullptr, false, true, 512, 2, ProcessorType::LsAnalysisProcessor, 603, kStereoPayload, nullptr},
      {"lsinput50", M(1), 5, 2, "5.0", nullptr, true, true, 512, 2, ProcessorType::LsAnalysisProcessorBin, 1115, kStereoPayload, nullptr},
      {"lsinput50", M(2), 5, 4, "5.0", nullptr, false, false, 0, 1, ProcessorType::MicShProcessor, -1, {}, nullptr},
      {"lsinput50", M(3), 5, 2, "5.0", nullptr, false, true, 1024, 1, ProcessorType::MicEnhancementProcessor, -1, {}, nullptr},
      {"lsinput50", M(4), 5, 2, "5.0", nullptr, false, false, 0, 1, ProcessorType::MicAnalysisProcessorMobile, -1, {}, nullptr},
      {"foa4", M(0), 4, 2, nullptr, "stereo", false, false, 0, 1, ProcessorType::MicLsProcessorVek, -1, {}, nullptr},
      {"foa4", M(1), 4, 2, nullptr, nullptr, false, true, 512, 2, ProcessorType::ShAnalysisProcessor, 2048, kStereoPayload, nullptr},
      {"foa4", M(1), 4, 2, nullptr, nullptr, true, false, 0, 1, ProcessorType::ShAnalysisProcessor, -1, {},
       "Capture manager: Binaural meta not supported"},
      {"foa4", M(2), 4, 4, nullptr, nullptr, false, false, 0, 1, ProcessorType::MicShProcessor, -1, {}, nullptr},
      {"foa4", M(3), 4, 2, nullptr, nullptr, false, true, 1024, 1, ProcessorType::MicEnhancementProcessor, -1, {}, nullptr},
      {"foa4", M(4), 4, 2, nullptr, nullptr, false, false, 0, 1, ProcessorType::MicAnalysisProcessorMobile, -1, {}, nullptr},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " mode " + std::to_string(static_cast<int>(c.mode)) +
                 (c.binaural ? " binaural" : ""));
    const bool metadataMode = c.mode == EncodingMode::Spac || c.mode == EncodingMode::Masa;
    Attributes a(c.binaural, c.mode == EncodingMode::Masa ? 0 : 1);
    vraudio::EncoderConfig config = Config(c.device, c.inputs, c.outputs, &a.store);
    config.inputLayout = c.inputLayout;
    config.outputLayout = c.outputLayout;
    CapturingLogger log;
    auto enc = Make(c.mode);
    ASSERT_NE(enc, nullptr);
    vraudio::EncoderInfo info;
    info.frameSize = 77;  // init resets every field first
    info.channelLayoutLength = 99;
    ASSERT_EQ(enc->init(config, info), c.ok);
    if (c.message) {
      EXPECT_TRUE(log.Has(c.message));
    }
    if (!c.ok) {
      EXPECT_EQ(info.frameSize, 0);
      EXPECT_EQ(info.channelLayoutLength, 0u);
      EXPECT_EQ(enc->getControl(), nullptr);
      continue;
    }
    EXPECT_EQ(info.frameSize, c.frameSize);
    EXPECT_EQ(info.framesPerGroup, c.framesPerGroup);
    const int latency = c.latency >= 0 ? c.latency
                                       : ReferenceLatency(c.type, c.device, c.inputs, c.outputs, c.frameSize,
                                                          c.inputLayout, c.outputLayout);
    EXPECT_EQ(enc->getLatency(), latency);
    EXPECT_NE(enc->getControl(), nullptr);
    const Bytes layout = info.channelLayout ? Bytes(info.channelLayout, info.channelLayout + info.channelLayoutLength)
                                            : Bytes();
    EXPECT_EQ(layout, c.layout);
    if (metadataMode) {
      // The writer facade's whole buffer: the largest unit a delay ring slot must take.
      EXPECT_EQ(info.metaBufferSize, 2048);
      EXPECT_EQ(info.metaConfig.version, c.mode == EncodingMode::Masa ? 0 : 1);  // the "version" attribute
      // Version 1 carries its configuration in every group, not beside the stream.
      EXPECT_EQ(info.metaConfig.size == 0, c.mode == EncodingMode::Spac);
    } else {
      EXPECT_EQ(info.metaBufferSize, 0);
      EXPECT_EQ(info.metaConfig.version, -1);
      EXPECT_EQ(info.metaConfig.data, nullptr);
    }
  }
}

TEST_F(SpatialEncoderInit, RegistryAndState) {
  EXPECT_EQ(VREncoder::create(static_cast<EncodingMode>(5)), nullptr);
  EXPECT_EQ(VREncoder::create(static_cast<EncodingMode>(-1)), nullptr);
  for (int m = 0; m <= 4; ++m) {
    auto enc = Make(static_cast<EncodingMode>(m));
    ASSERT_NE(enc, nullptr) << m;
    EXPECT_EQ(enc->getLatency(), -1);
    EXPECT_EQ(enc->getControl(), nullptr);
    std::vector<float> ch(1024);
    float* in[8] = {ch.data(), ch.data(), ch.data(), ch.data(), ch.data(), ch.data(), ch.data(), ch.data()};
    vraudio::FrameInfo frame;
    frame.metaBytes = 5;
    EXPECT_FALSE(enc->encode(in, frame)) << "before init, mode " << m;
    EXPECT_EQ(frame.metaBytes, 0);
    EXPECT_EQ(frame.output, nullptr);
  }
  EXPECT_NE(dynamic_cast<vraudio::MasaMetaEncoderImpl*>(Make(EncodingMode::Masa).get()), nullptr);
  EXPECT_NE(dynamic_cast<vraudio::AmbisonicsEncoderImpl*>(Make(EncodingMode::Ambisonics).get()), nullptr);
  EXPECT_NE(dynamic_cast<vraudio::EnhancementEncoderImpl*>(Make(EncodingMode::Enhancement).get()), nullptr);

  // Each creation re-registers the processor types, even after the registry was cleared.
  vrprocessor::ClearProcessorRegistry();
  Attributes a(false);
  auto spac = Make(EncodingMode::Spac);
  vraudio::EncoderInfo info;
  ASSERT_TRUE(spac->init(Config("yr1", 8, 2, &a.store), info));
  EXPECT_FALSE(spac->init(Config("yr1", 8, 2, &a.store), info)) << "a second init is refused";
  std::vector<std::vector<float>> silence(8, std::vector<float>(512));
  std::vector<float*> in;
  for (auto& ch : silence) in.push_back(ch.data());
  vraudio::FrameInfo frame;
  EXPECT_FALSE(spac->encode(nullptr, frame));
  EXPECT_TRUE(spac->encode(in.data(), frame));
  EXPECT_NE(frame.output, nullptr);

  // The base encoders may be set up again, for another device.
  auto base = Make(EncodingMode::Enhancement);
  ASSERT_TRUE(base->init(Config("yr1", 8, 2, &a.store), info));
  EXPECT_EQ(info.frameSize, 1024);
  ASSERT_TRUE(base->init(Config("phone4mic", 4, 2, &a.store), info));
  EXPECT_EQ(info.frameSize, 1024);
  EXPECT_NE(base->getControl(), nullptr);
  // After a failed set-up the encoder refuses blocks.
  EXPECT_FALSE(base->init(Config("phone4mic", 0, 2, &a.store), info));
  EXPECT_FALSE(base->encode(in.data(), frame));
}

// Host configurations the encoder must refuse without touching memory it does not own.
TEST_F(SpatialEncoderInit, RefusedHostConfigurations) {
  Attributes a(false);
  struct Case {
    const char* what;
    EncodingMode mode;
    const char* device;
    int inputs;
    int outputs;
    const char* inputLayout;
    const char* outputLayout;
    bool ok;
  };
  const EncodingMode ls = EncodingMode::Base, spac = EncodingMode::Spac;
  const std::vector<Case> cases = {
      {"no input channels", spac, "yr1", 0, 2, nullptr, nullptr, false},
      {"negative input channels", spac, "yr1", -8, 2, nullptr, nullptr, false},
      {"no output channels", spac, "yr1", 8, 0, nullptr, nullptr, false},
      {"output count -1 (the any-count key)", spac, "yr1", 8, -1, nullptr, nullptr, false},
      {"output count beyond 16 bits", ls, "phone4mic", 4, 65537, nullptr, "mono", false},
      {"huge input count", spac, "yr1", 0x7FFFFFFF, 2, nullptr, nullptr, false},
      {"no device name", spac, nullptr, 8, 2, nullptr, nullptr, false},
      {"unregistered device", spac, "no-such-device", 8, 2, nullptr, nullptr, false},
      {"device by uuid", spac, "00000000-0000-4000-8000-000000000002", 8, 2, nullptr, nullptr, true},
      {"ls on a phone with two outputs", ls, "phone4mic", 4, 2, nullptr, "stereo", false},
      {"ls without output layout", ls, "yr1", 8, 2, nullptr, nullptr, false},
      {"ls output layout with a trailing blank", ls, "yr1", 8, 6, nullptr, "5.1 ", false},
      {"ls output layout of another count", ls, "yr1", 8, 2, nullptr, "5.1", false},
      {"ls output layout 5.1", ls, "yr1", 8, 6, nullptr, "5.1", true},
      {"loudspeaker input without input layout", spac, "lsinput50", 5, 2, nullptr, nullptr, false},
      {"loudspeaker input layout of another count", spac, "lsinput50", 4, 2, "5.0", nullptr, false},
      {"unknown loudspeaker input layout", spac, "lsinput50", 5, 2, "5.0 ", nullptr, false},
      {"loudspeaker input of another named layout", spac, "lsinput50", 6, 2, "5.1", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vraudio::EncoderConfig config = Config(c.device, c.inputs, c.outputs, &a.store);
    config.inputLayout = c.inputLayout;
    config.outputLayout = c.outputLayout;
    auto enc = Make(c.mode);
    vraudio::EncoderInfo info;
    CapturingLogger log;
    EXPECT_EQ(enc->init(config, info), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(log.messages.empty()) << "a refusal says why";
    }
  }
}

// Device types outside 0-4 give no chain, except in the enhancement mode, which ignores the type;
// a type-2 variant of yr1 (found by nickname) runs the focus chain.
TEST(SpatialEncoderDeviceTypes, VariantsOfYr1) {
  Attributes a(false);
  {
    ASSERT_TRUE(LoadDevices("yr1", 7));
    for (int m = 0; m <= 4; ++m) {
      SCOPED_TRACE(m);
      CapturingLogger log;
      auto enc = Make(static_cast<EncodingMode>(m));
      vraudio::EncoderConfig config = Config("yr1", 8, 2, &a.store);
      config.outputLayout = "stereo";
      vraudio::EncoderInfo info;
      EXPECT_EQ(enc->init(config, info), m == 3);
      if (m == 1) {
        EXPECT_TRUE(log.Has("Capture manager: Unknown device ID"));
      }
    }
  }
  ASSERT_TRUE(LoadDevices("yr1", 2));
  auto enc = Make(EncodingMode::Spac);
  vraudio::EncoderInfo info;
  ASSERT_TRUE(enc->init(Config("yr1", 8, 2, &a.store), info));
  EXPECT_EQ(enc->getLatency(), ReferenceLatency(ProcessorType::MicAnalysisProcessorVekFocus, "yr1", 8, 2, 512,
                                                nullptr, nullptr));
  EXPECT_EQ(Bytes(info.channelLayout, info.channelLayout + info.channelLayoutLength), Bytes({0x02, 0x02}));
  ASSERT_TRUE(LoadDevices());
}

// A device whose tuning the processor refuses fails the processor's Init, and so init.
TEST(SpatialEncoderDeviceTypes, RefusedTuning) {
  phonefixture::PhoneFixture f;
  f.Edit(phonefixture::PhoneBeams()).Apply(phonefixture::BrokenApTunings().front());
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f.Load());
  Attributes a(false);
  auto enc = Make(EncodingMode::Spac);
  vraudio::EncoderInfo info;
  EXPECT_FALSE(enc->init(Config("phone4mic", 4, 2, &a.store), info));
  ASSERT_TRUE(LoadDevices());
}

}  // namespace

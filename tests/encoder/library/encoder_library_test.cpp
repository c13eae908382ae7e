// The encoder library's entry surface: the registry, init and encode over the bundled tuning
// document, the five encoder variants and their metadata, with and without the AAC adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "support/alloc_count.h"
#include "base_encoder.h"
#include "encoder_library_util.h"
#include "phone_beams.h"
#include "phone_fixture.h"
#include "vek_audio_encoder_impl.h"
#include "vekaudiocodec/kubc.h"
#include "vekaudioencoder/capability_manager.h"
#include "vekaudioencoder/post_writer.h"
#include "vrprocessor/processor_factory.h"

namespace {

using namespace enclibtest;
using vekaudiocodec::AudioDataContainer;
using vekaudiocodec::kSampleFormatFloat;
using vekaudiocodec::kSampleFormatInt16;
using vekaudiocodec::kSampleFormatInt24;
using vekaudiocodec::kSampleFormatNone;
using vekaudiocodec::fourcc;

class EncoderLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(LoadFixture()); }
  // Tests that load an edited document put the bundled one back.
  void TearDown() override { ASSERT_TRUE(LoadFixture()); }
};

// --- Registry -------------------------------------------------------------------------------

TEST_F(EncoderLibrary, RegistryNamesAndVersion) {
  const char* names[] = {"vekaudio", "ls", "ambisonics", "enhancement", "vekaudio-masa"};
  std::vector<EncoderPtr> made;
  std::vector<std::string> types;
  for (const char* name : names) {
    made.push_back(Make(name));
    ASSERT_NE(made.back(), nullptr) << name;
    const VekAudioEncoder& made_encoder = *made.back();
    types.push_back(typeid(made_encoder).name());
    auto* base = dynamic_cast<vekaudioencoder::VekAudioBaseEncoder*>(made.back().get());
    ASSERT_NE(base, nullptr);
    EXPECT_STREQ(base->creationName(), name);
  }
  for (size_t i = 0; i < types.size(); ++i)
    for (size_t j = i + 1; j < types.size(); ++j) EXPECT_NE(types[i], types[j]) << names[i] << " / " << names[j];
  // Two creations give two objects.
  EncoderPtr again = Make("vekaudio");
  EXPECT_NE(again.get(), made[0].get());

  for (const char* bad : {"VEKAUDIO", "", "masa", "vekaudio ", "ls-"}) EXPECT_EQ(Make(bad), nullptr) << bad;
  EXPECT_EQ(VekAudioEncoder::create(nullptr), nullptr);
  VekAudioEncoder::destroy(nullptr);

  EXPECT_STREQ(VekAudioEncoder::version(), vrprocessor::ProcessorFactory::VersionString());
  EXPECT_STREQ(VekAudioEncoder::version(), vekaudioencoder::VekAudioCapabilityManager::version());
}

// --- init and encode ------------------------------------------------------------------------

enum class Host { None, Aac };

struct InitCase {
  const char* name;
  const char* encoder;
  Host host;
  InitRecords setup;
  int expected;
  std::function<void(VekAudioEncoder&)> before = nullptr;  // attributes, observers
};

// A refused init leaves no live encoder.
void ExpectUninitialised(VekAudioEncoder& e, const std::string& what) {
  EXPECT_EQ(e.getControl(), nullptr) << what;
  AudioDataContainer out;
  const std::vector<float> pcm(1024 * 25, 0.0f);
  EXPECT_EQ(e.encode(reinterpret_cast<const uint8_t*>(pcm.data()), out), -4) << what;
}

TEST_F(EncoderLibrary, InitCases) {
  const InitRecords phone("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatNone);
  const InitRecords phoneRaw("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatFloat);
  InitRecords phoneOut1 = phone;
  phoneOut1.init.outputFormat = kSampleFormatInt16;
  InitRecords raw24 = phoneRaw;
  raw24.init.outputFormat = kSampleFormatInt24;
  InitRecords badInput = phoneRaw;
  badInput.init.inputFormat = static_cast<vekaudiocodec::SampleFormat>(4);
  // An unknown device: if anything past the channel check ran, the result would be -4.
  const InitRecords wide("no-such-device", 26, 2, kSampleFormatFloat, kSampleFormatFloat);
  const InitRecords unknown("no-such-device", 4, 2, kSampleFormatFloat, kSampleFormatFloat);
  // Stereo AAC below 96 kbit/s would code at 32 kHz: the adapter refuses, the library says -3.
  InitRecords lowRate = phone;
  lowRate.codec.codecParameter = 64;
  InitRecords noChannels = phoneRaw;
  noChannels.init.outputChannels = 0;

  const std::vector<InitCase> cases = {
      {"with the adapter, output format 1", "vekaudio", Host::Aac, phoneOut1, -11},
      {"without it, output format 2", "vekaudio", Host::None, raw24, -11},
      {"input format 4", "vekaudio", Host::None, badInput, -11},
      {"26 inputs", "vekaudio", Host::None, wide, -7},
      {"unregistered device", "vekaudio", Host::None, unknown, -4},
      {"no output channels", "vekaudio", Host::None, noChannels, -4},
      {"AAC at 64 kbit/s", "vekaudio", Host::Aac, lowRate, -3},
      {"MASA with the adapter", "vekaudio-masa", Host::Aac, phone, -9},
      {"ambisonics on a loudspeaker-input device", "ambisonics", Host::None,
       InitRecords("lsinput50", 5, 4, kSampleFormatFloat, kSampleFormatFloat, nullptr, "5.0"), -4},
      {"the static line refused", "vekaudio", Host::None, phoneRaw, -25,
       [](VekAudioEncoder& e) {
         static Recorder refusing(1, false);
         e.setObserver(&refusing);
       }},
  };
  for (const InitCase& c : cases) {
    CapturingLogger log;
    EncoderPtr e = Make(c.encoder);
    ASSERT_NE(e, nullptr);
    if (c.before) c.before(*e);
    SpyAac aac;
    InitRecords s = c.setup;
    EXPECT_EQ(e->init(s.config, c.host == Host::Aac ? &aac : nullptr), c.expected) << c.name;
    ExpectUninitialised(*e, c.name);
    const bool unknownLogged = log.Has("Capture manager: Unknown device ID");
    if (std::string(c.name) == "26 inputs") {
      EXPECT_FALSE(unknownLogged) << "no processor set-up before the count check";
    }
    // The attribute store stays writable after a failure.
    EXPECT_FALSE(e->getInitMetaControl()->isReadOnly()) << c.name;
  }

  // The config pointers are checked before anything else.
  EncoderPtr e = Make("vekaudio");
  vekaudioencoder::VekAudioEncoderConfig none{};
  EXPECT_EQ(e->init(none, nullptr), -9);
  SpyAac aac;
  InitRecords noCodecConfig = phone;
  noCodecConfig.config.codecConfig = nullptr;
  EXPECT_EQ(e->init(noCodecConfig.config, &aac), -9);
  ExpectUninitialised(*e, "no codec config");
  // A later init without a host codec does not inherit the refused one.
  InitRecords raw = phoneRaw;
  EXPECT_EQ(e->init(raw.config, nullptr), 0);
  EXPECT_EQ(raw.config.codecConfigLength, 6u);
}

TEST_F(EncoderLibrary, StateAndArguments) {
  EncoderPtr e = Make("vekaudio");
  AudioDataContainer out;
  const std::vector<float> pcm(1024 * 4, 0.0f);
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  EXPECT_EQ(e->encode(bytes, out), -4) << "before init";
  EXPECT_EQ(e->setObserver(nullptr), -2);

  InitRecords s("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatFloat);
  ASSERT_EQ(e->init(s.config, nullptr), 0);
  EXPECT_NE(e->getControl(), nullptr);
  EXPECT_TRUE(e->getInitMetaControl()->isReadOnly());
  EXPECT_FALSE(e->getInitMetaControl()->setInt32Data("version", 0));
  InitRecords again = s;
  EXPECT_EQ(e->init(again.config, nullptr), -4) << "a second init";
  EXPECT_EQ(e->encode(nullptr, out), -9);
  EXPECT_EQ(e->encode(bytes, out), 0);
}

// A device of a type the capture-device table does not know: -4, and the table says why.
TEST_F(EncoderLibrary, UnknownDeviceType) {
  phonefixture::PhoneFixture f;
  f.Edit([](rapidjson::Value& d, phonefixture::Allocator& a) { phonefixture::SetInt(d, "devicetype", 7, a); }, "yr1");
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f.Load());
  CapturingLogger log;
  EncoderPtr e = Make("vekaudio");
  InitRecords s("yr1", 8, 2, kSampleFormatFloat, kSampleFormatFloat);
  EXPECT_EQ(e->init(s.config, nullptr), -4);
  EXPECT_TRUE(log.Has("Capture manager: Unknown device ID"));
  ExpectUninitialised(*e, "unknown type");

  // A name the registry does not hold at all, with the logger registered through the library.
  CapturingLogger unregistered;
  InitRecords missing("no-such-device", 8, 2, kSampleFormatFloat, kSampleFormatFloat);
  EXPECT_EQ(e->init(missing.config, nullptr), -4);
  EXPECT_TRUE(unregistered.Has("Capture manager: Unknown device ID"));
  ExpectUninitialised(*e, "unregistered name");
}

// A device whose beam and sound-source records the phone chain refuses.
TEST_F(EncoderLibrary, RefusedDeviceTuning) {
  phonefixture::PhoneFixture f;
  f.Edit(phonefixture::BfValue("beamformingMethod", "2")).Edit([](rapidjson::Value& d, phonefixture::Allocator& a) {
    phonefixture::SetInt(d["soundsource"], "source_freq", 0, a);
  });
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f.Load());
  EncoderPtr e = Make("vekaudio");
  InitRecords s("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatFloat);
  EXPECT_EQ(e->init(s.config, nullptr), -4);
  ExpectUninitialised(*e, "refused tuning");
}

// Runs the tuning document's actions for phone4mic with the given lists.
bool LoadPhoneActions(std::vector<const char*> pre, std::vector<const char*> post) {
  phonefixture::PhoneFixture f;
  f.Edit([&](rapidjson::Value& d, phonefixture::Allocator& a) {
    rapidjson::Value& actions = d["actions"];
    rapidjson::Value preList(rapidjson::kArrayType), postList(rapidjson::kArrayType);
    for (const char* s : pre) preList.PushBack(rapidjson::Value(s, a), a);
    for (const char* s : post) postList.PushBack(rapidjson::Value(s, a), a);
    actions["pre-init"] = preList;
    actions["post-init"] = postList;
  });
  return f.ok() && f.Load();
}

TEST_F(EncoderLibrary, TuningActions) {
  const InitRecords s("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatFloat);
  {
    // A controller the encoder lacks: its code comes back, and the encoder is not left live.
    ASSERT_TRUE(LoadPhoneActions({}, {"common;1818850115;1"}));  // 'lisC'
    EncoderPtr e = Make("vekaudio");
    Recorder text(1);
    e->setObserver(&text);
    InitRecords a = s;
    EXPECT_EQ(e->init(a.config, nullptr), -15);
    ExpectUninitialised(*e, "lisC");
    EXPECT_TRUE(text.records.empty()) << "no static line for an encoder that did not start";
    // The same object initialises once the document is fixed.
    ASSERT_TRUE(LoadFixture());
    InitRecords b = s;
    EXPECT_EQ(e->init(b.config, nullptr), 0);
    EXPECT_NE(e->getControl(), nullptr);
    ASSERT_EQ(text.records.size(), 1u);
  }
  {
    ASSERT_TRUE(LoadPhoneActions({}, {"common;1634165571;1;2;3;1634165601"}));
    EncoderPtr e = Make("vekaudio");
    InitRecords a = s;
    EXPECT_EQ(e->init(a.config, nullptr), -9) << "six tokens";
    ExpectUninitialised(*e, "six tokens");
  }
  {
    ASSERT_TRUE(LoadPhoneActions({"stereo-meta", "other"}, {}));
    EncoderPtr e = Make("vekaudio");
    InitRecords a = s;
    EXPECT_EQ(e->init(a.config, nullptr), -9);
    // The list stopped at "other"; what "stereo-meta" set went with the failed init.
    int binaural = -1;
    EXPECT_FALSE(e->getInitMetaControl()->getInt32Data("binaural", binaural));
  }
}

// The bundled document's post-init actions: AGC auto for every encoder, the low high-pass filter
// only in the "vekaudio" scope.
TEST_F(EncoderLibrary, BundledPostInitActions) {
  EncoderPtr spac = Make("vekaudio");
  InitRecords s("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatFloat);
  ASSERT_EQ(spac->init(s.config, nullptr), 0);
  unsigned agc = 0, hpf = 0;
  ASSERT_EQ(spac->getControl()->getState(vekaudiocodec::kControllerAgc, agc), 0);
  EXPECT_EQ(agc, vekaudiocodec::kValueAgcAuto);
  ASSERT_EQ(spac->getControl()->getState(vekaudiocodec::kControllerHpFilter, hpf), 0);
  EXPECT_EQ(hpf, vekaudiocodec::kValueHpFilterLow);

  EncoderPtr ls = Make("ls");
  InitRecords m("phone4mic", 4, 1, kSampleFormatFloat, kSampleFormatFloat, "mono");
  ASSERT_EQ(ls->init(m.config, nullptr), 0);
  agc = hpf = 0;
  ASSERT_EQ(ls->getControl()->getState(vekaudiocodec::kControllerAgc, agc), 0);
  EXPECT_EQ(agc, vekaudiocodec::kValueAgcAuto);
  const int rc = ls->getControl()->getState(vekaudiocodec::kControllerHpFilter, hpf);
  EXPECT_TRUE(rc != 0 || hpf != vekaudiocodec::kValueHpFilterLow) << "the \"vekaudio\" action is skipped";
}

TEST(EncoderConversion, PackedInt24) {
  struct Case {
    uint8_t bytes[3];
    float expected;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x80}, -1.0f},
      {{0xFF, 0xFF, 0x7F}, static_cast<float>(0x7FFFFF00) / 2147483648.0f},
      {{0x00, 0x00, 0x00}, 0.0f},
      {{0x01, 0x00, 0x00}, 1.0f / 8388608.0f},
      {{0xFF, 0xFF, 0xFF}, -1.0f / 8388608.0f},
      {{0x00, 0x00, 0x40}, 0.5f},
  };
  for (const Case& c : cases) {
    float v = 99.0f;
    float* dst[1] = {&v};
    vekaudioencoder::deinterleaveBlock(c.bytes, kSampleFormatInt24, 1, 0, 1, dst);
    EXPECT_EQ(v, c.expected) << int(c.bytes[0]) << " " << int(c.bytes[1]) << " " << int(c.bytes[2]);
  }
  float top = 0.0f;
  float* dst[1] = {&top};
  const uint8_t max[3] = {0xFF, 0xFF, 0x7F};
  vekaudioencoder::deinterleaveBlock(max, kSampleFormatInt24, 1, 0, 1, dst);
  EXPECT_LT(top, 1.0f);
  EXPECT_GT(top, 0.99999f);

  // Channel j of frame i comes from sample i x channels + j, for every format.
  const int16_t pcm16[6] = {-32768, 16384, 1, 2, 3, 4};  // 3 frames of 2 channels
  float a[2], b[2];
  float* two[2] = {a, b};
  vekaudioencoder::deinterleaveBlock(reinterpret_cast<const uint8_t*>(pcm16), kSampleFormatInt16, 2, 1, 2, two);
  EXPECT_EQ(a[0], 1.0f / 32768);
  EXPECT_EQ(b[0], 2.0f / 32768);
  EXPECT_EQ(a[1], 3.0f / 32768);
  EXPECT_EQ(b[1], 4.0f / 32768);
  vekaudioencoder::deinterleaveBlock(reinterpret_cast<const uint8_t*>(pcm16), kSampleFormatInt16, 2, 0, 1, two);
  EXPECT_EQ(a[0], -1.0f);
  EXPECT_EQ(b[0], 0.5f);
}

// --- Observers ------------------------------------------------------------------------------

TEST_F(EncoderLibrary, ObserversWithoutHostCodec) {
  EncoderPtr e = Make("vekaudio");
  Recorder input(0), text(1), other(5);
  ASSERT_EQ(e->setObserver(&input), 0);
  ASSERT_EQ(e->setObserver(&text), 0);
  ASSERT_EQ(e->setObserver(&other), 0);
  InitRecords s("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatFloat);
  ASSERT_EQ(e->init(s.config, nullptr), 0);
  ASSERT_EQ(text.records.size(), 1u);
  const std::string staticText = text.Text();
  EXPECT_EQ(staticText.rfind("1\nvekaudio null 3 4 2 null phone4mic 3 48000 0 ", 0), 0u) << staticText;

  const std::vector<float> pcm = Capture(micarray::Phone4(), 1024);
  AudioDataContainer out;
  ASSERT_EQ(e->encode(Frame(pcm, 4, 1024, 0), out), 0);
  EXPECT_TRUE(input.records.empty()) << "encode serves no observer without a host codec";
  // A control change of the frame is written by postWriter, with the input.
  ASSERT_EQ(e->getControl()->setState(vekaudiocodec::kControllerAgc, vekaudiocodec::kValueAgcLimiter), 0);
  EXPECT_EQ(text.records.size(), 1u);
  auto* base = dynamic_cast<vekaudioencoder::VekAudioBaseEncoder*>(e.get());
  ASSERT_EQ(base->postWriter(Frame(pcm, 4, 1024, 0), 1024 * 4 * sizeof(float)), 0);
  ASSERT_EQ(input.records.size(), 1u);
  EXPECT_EQ(input.records[0], Bytes(Frame(pcm, 4, 1024, 0), Frame(pcm, 4, 1024, 1)));
  // The frame's lines: the device's post-init actions, then the change.
  ASSERT_GE(text.records.size(), 2u);
  EXPECT_EQ(std::string(text.records.back().begin(), text.records.back().end()), "frame: 0 event: kAgcLimiterMode\n");
  EXPECT_NE(text.Text().find("frame: 0 event: kAgcAutoMode\n"), std::string::npos);
  EXPECT_TRUE(other.records.empty());

  Recorder refusing(0, false);
  e->setObserver(&refusing);
  EXPECT_EQ(base->postWriter(Frame(pcm, 4, 1024, 0), 16), -25);
}

// The static line names the encoder as it was created, so that a re-encode creates the same one.
TEST_F(EncoderLibrary, StaticLineCarriesTheCreationName) {
  struct Case {
    const char* encoder;
    InitRecords setup;
  };
  const Case cases[] = {
      {"vekaudio", InitRecords("phone4mic", 4, 2, kSampleFormatInt16, kSampleFormatInt16)},
      {"ls", InitRecords("yr1", 8, 2, kSampleFormatInt16, kSampleFormatInt16, "stereo")},
      {"ambisonics", InitRecords("yr1", 8, 4, kSampleFormatInt16, kSampleFormatInt16)},
      {"enhancement", InitRecords("phone4mic", 4, 2, kSampleFormatInt16, kSampleFormatInt16)},
      {"vekaudio-masa", InitRecords("phone4mic", 4, 2, kSampleFormatInt16, kSampleFormatInt16)},
  };
  for (const Case& c : cases) {
    EncoderPtr e = Make(c.encoder);
    Recorder text(1);
    e->setObserver(&text);
    InitRecords s = c.setup;
    ASSERT_EQ(e->init(s.config, nullptr), 0) << c.encoder;
    const std::string line = text.Text();
    EXPECT_EQ(line.rfind(std::string("1\n") + c.encoder + " ", 0), 0u) << line;
  }
}

// --- Variants -------------------------------------------------------------------------------

TEST_F(EncoderLibrary, SpacWithoutHostCodec) {
  EncoderPtr e = Make("vekaudio");
  InitRecords s("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatInt16);
  ASSERT_EQ(e->init(s.config, nullptr), 0);
  EXPECT_EQ(s.config.frameLength, 1024);
  EXPECT_EQ(s.config.metaOutOfBand, 0);
  EXPECT_EQ(Bytes(s.config.codecConfigData, s.config.codecConfigData + s.config.codecConfigLength),
            Bytes({0x00, 0x00, 0xBB, 0x80, 0x00, 0x02}));
  EXPECT_EQ(s.config.metaConfig.version, 1);
  EXPECT_EQ(s.config.metaConfig.size, 0u) << "embedded metadata carries its configuration in-band";
  auto* spac = dynamic_cast<vekaudioencoder::VekAudioSpacEncoder*>(e.get());
  EXPECT_EQ(spac->ringDelay(), 0);
  EXPECT_EQ(spac->ringCapacity(), 1);

  const std::vector<float> pcm = Capture(micarray::Phone4(), 2048);
  AudioDataContainer out;
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(e->encode(Frame(pcm, 4, 1024, k), out), 0);
    EXPECT_EQ(out.frame.size, 1024u * 2 * 2) << "16-bit PCM of both output channels";
    EXPECT_EQ(out.metaCount, 1);
    EXPECT_GT(out.meta[0].size, 0u);
  }
}

TEST_F(EncoderLibrary, SpacVersion0AndMasaWithoutHostCodec) {
  {
    EncoderPtr e = Make("vekaudio");
    ASSERT_TRUE(e->getInitMetaControl()->setInt32Data("version", 0));
    InitRecords s("yr1", 8, 2, kSampleFormatFloat, kSampleFormatFloat);
    ASSERT_EQ(e->init(s.config, nullptr), 0);
    EXPECT_EQ(s.config.frameLength, 512) << "the camera chain's block";
    EXPECT_EQ(s.config.metaOutOfBand, 1);
    EXPECT_EQ(s.config.codecConfigLength, 6u);
    EXPECT_EQ(s.config.metaConfig.version, 0);
    EXPECT_GT(s.config.metaConfig.size, 0u);
  }
  {
    EncoderPtr e = Make("vekaudio-masa");
    ASSERT_TRUE(e->getInitMetaControl()->setInt32Data("version", 1));
    InitRecords s("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatFloat);
    ASSERT_EQ(e->init(s.config, nullptr), 0);
    EXPECT_EQ(s.config.frameLength, 960);
    EXPECT_EQ(s.config.metaOutOfBand, 1);
    int version = -1;
    EXPECT_TRUE(e->getInitMetaControl()->getInt32Data("version", version));
    EXPECT_EQ(version, 0);
    const std::vector<float> pcm = Capture(micarray::Phone4(), 960);
    AudioDataContainer out;
    ASSERT_EQ(e->encode(Frame(pcm, 4, 960, 0), out), 0);
    EXPECT_EQ(out.frame.size, 960u * 2 * 4);
    EXPECT_EQ(out.metaCount, 1) << "the unit beside the frame";
    EXPECT_GT(out.meta[0].size, 0u);
  }
}

// The camera SPAC encoder with metadata beside the frames and the AAC adapter: two 512-sample
// blocks per coded frame, each unit delayed by the codec's 2 frames = 4 blocks, the first four
// coming twice. The units are those of the same capture encoded without a host codec.
TEST_F(EncoderLibrary, CameraUnitsBesideCodedFrames) {
  constexpr int kFrames = 6;
  const std::vector<float> pcm = Capture(micarray::Yr1(), kFrames * 1024);

  std::vector<Bytes> units;  // one per 512-sample block, without a host codec
  {
    EncoderPtr e = Make("vekaudio");
    e->getInitMetaControl()->setInt32Data("version", 0);
    InitRecords s("yr1", 8, 2, kSampleFormatFloat, kSampleFormatFloat);
    ASSERT_EQ(e->init(s.config, nullptr), 0);
    AudioDataContainer out;
    for (int b = 0; b < 2 * kFrames; ++b) {
      ASSERT_EQ(e->encode(Frame(pcm, 8, 512, b), out), 0);
      ASSERT_EQ(out.metaCount, 1);
      units.push_back(Copy(out.meta[0]));
    }
  }

  EncoderPtr e = Make("vekaudio");
  e->getInitMetaControl()->setInt32Data("version", 0);
  SpyAac aac;
  InitRecords s("yr1", 8, 2, kSampleFormatFloat, kSampleFormatNone);
  ASSERT_EQ(e->init(s.config, &aac), 0);
  EXPECT_EQ(aac.encoderName, "array");
  EXPECT_EQ(aac.options, "") << "nothing to reserve for metadata beside the frames";
  EXPECT_EQ(s.config.frameLength, 1024);
  EXPECT_EQ(s.config.metaOutOfBand, 1);
  EXPECT_GT(s.config.totalDelay, 2048);
  auto* spac = dynamic_cast<vekaudioencoder::VekAudioSpacEncoder*>(e.get());
  EXPECT_EQ(spac->ringDelay(), 4);
  EXPECT_EQ(spac->ringCapacity(), 8);
  AudioDataContainer out;
  for (int k = 0; k < kFrames; ++k) {
    ASSERT_EQ(e->encode(Frame(pcm, 8, 1024, k), out), 0);
    EXPECT_GT(out.frame.size, 0u);
    ASSERT_EQ(out.metaCount, 2) << k;
    for (int j = 0; j < 2; ++j) {
      const int item = 2 * k + j;
      const int due = item < 4 ? item : item - 4;
      EXPECT_EQ(Copy(out.meta[j]), units[static_cast<size_t>(due)]) << "frame " << k << " item " << j;
    }
  }
}

// The data stream payloads of tags 0 and 1 of a raw AAC frame, joined.
Bytes EmbeddedPayload(const vekaudiocodec::CodecData& frame) {
  KUBC_Options o;
  KUBC_OptionsSetDefaults(&o);
  o.inputFormat = o.outputFormat = 2;
  o.sampleRateCode = KUBC_GetSampleRate(48000);
  Bytes a(1024), b(1024);
  KUBC_Buffer items[2] = {{a.data(), a.size(), 0}, {b.data(), b.size(), 0}};
  uint8_t tags[2] = {0, 1};
  KUBC_Buffer in = {const_cast<uint8_t*>(frame.data), frame.size, 0};
  KUBC_Result r = {};
  KUBC_GetDataStream(&o, &r, &in, items, tags, 2);
  EXPECT_EQ(r.apiCode, 0);
  a.resize(items[0].used);
  a.insert(a.end(), b.begin(), b.begin() + static_cast<long>(items[1].used));
  return a;
}

// Embedded metadata with the AAC adapter: coded frame k carries unit u(k) of the same capture
// encoded without a host codec, delayed by the codec's two frames after a warm-up that gives the
// first two units twice: u = 0, 1, 0, 1, 2, 3, ...
TEST_F(EncoderLibrary, EmbeddedUnitsFollowTheCodecDelay) {
  constexpr int kFrames = 8;
  const std::vector<float> pcm = Capture(micarray::Phone4(), kFrames * 1024);
  std::vector<Bytes> units;
  {
    EncoderPtr e = Make("vekaudio");
    InitRecords s("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatInt16);
    ASSERT_EQ(e->init(s.config, nullptr), 0);
    AudioDataContainer out;
    for (int k = 0; k < kFrames; ++k) {
      ASSERT_EQ(e->encode(Frame(pcm, 4, 1024, k), out), 0);
      units.push_back(Copy(out.meta[0]));
    }
  }
  EncoderPtr e = Make("vekaudio");
  vekhost::AacEncoderAdapter aac;
  InitRecords s("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatNone);
  ASSERT_EQ(e->init(s.config, &aac), 0);
  AudioDataContainer out;
  size_t largestUnit = 0, largestFrame = 0;
  for (int k = 0; k < kFrames; ++k) {
    ASSERT_EQ(e->encode(Frame(pcm, 4, 1024, k), out), 0) << k;
    EXPECT_EQ(out.metaCount, 0) << "the unit went into the frame";
    const int due = k < 2 ? k : k - 2;
    EXPECT_EQ(EmbeddedPayload(out.frame), units[static_cast<size_t>(due)]) << "frame " << k;
    largestUnit = std::max(largestUnit, units[static_cast<size_t>(k)].size());
    largestFrame = std::max(largestFrame, static_cast<size_t>(out.frame.size));
  }
  EXPECT_LE(largestFrame, 1836u);
  RecordProperty("largest_unit_bytes", static_cast<int>(largestUnit));
  RecordProperty("largest_frame_bytes", static_cast<int>(largestFrame));
}

// The loudspeaker family tells the host codec "loudspeakers" and fills no metadata slot.
TEST_F(EncoderLibrary, LoudspeakerFamilyWithAdapter) {
  struct Case {
    const char* encoder;
    InitRecords setup;
    int inputs;
  };
  const Case cases[] = {
      {"ls", InitRecords("yr1", 8, 2, kSampleFormatFloat, kSampleFormatNone, "stereo"), 8},
      // Our AAC encoder codes four channels by a layout name only.
      {"ambisonics", InitRecords("yr1", 8, 4, kSampleFormatFloat, kSampleFormatNone, "4.0"), 8},
      {"enhancement", InitRecords("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatNone), 4},
  };
  for (const Case& c : cases) {
    EncoderPtr e = Make(c.encoder);
    SpyAac aac;
    Recorder input(0), text(1);
    e->setObserver(&input);
    e->setObserver(&text);
    InitRecords s = c.setup;
    ASSERT_EQ(e->init(s.config, &aac), 0) << c.encoder;
    EXPECT_EQ(aac.encoderName, "loudspeakers") << c.encoder;
    EXPECT_EQ(aac.options, "") << c.encoder;
    EXPECT_EQ(s.config.frameLength, 1024) << c.encoder;
    EXPECT_EQ(s.config.metaConfig.size, 0u) << c.encoder;
    EXPECT_NE(s.config.channelLayout, nullptr) << c.encoder;
    EXPECT_GT(s.config.channelLayoutLength, 0u) << c.encoder;
    const std::vector<float> pcm = Capture(c.inputs == 8 ? micarray::Yr1() : micarray::Phone4(), 2048);
    AudioDataContainer out;
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(e->encode(Frame(pcm, c.inputs, 1024, k), out), 0) << c.encoder;
      EXPECT_GT(out.frame.size, 0u);
      EXPECT_EQ(out.metaCount, 0) << c.encoder;
      for (const auto& m : out.meta) EXPECT_EQ(m.data, nullptr);
    }
    // With a host codec the observers are served per coded frame.
    ASSERT_EQ(input.records.size(), 2u) << c.encoder;
    EXPECT_EQ(input.records[1], Bytes(Frame(pcm, c.inputs, 1024, 1), Frame(pcm, c.inputs, 1024, 2)));
  }
}

// Embedded metadata: the adapter is asked to keep room for it; a frame whose metadata does not fit
// still comes back coded, and the capture keeps the frame's input and control text.
TEST_F(EncoderLibrary, EmbeddedMetadataThatDoesNotFit) {
  {
    EncoderPtr e = Make("vekaudio");
    SpyAac aac;
    InitRecords s("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatNone);
    ASSERT_EQ(e->init(s.config, &aac), 0);
    EXPECT_EQ(aac.encoderName, "array");
    EXPECT_EQ(aac.options, "payload-overhead=2400;");
    EXPECT_EQ(s.config.metaOutOfBand, 0);
    auto* spac = dynamic_cast<vekaudioencoder::VekAudioSpacEncoder*>(e.get());
    EXPECT_EQ(spac->ringDelay(), 2);
    EXPECT_EQ(spac->ringCapacity(), 4);
    EXPECT_EQ(Bytes(s.config.codecConfigData, s.config.codecConfigData + s.config.codecConfigLength),
              Bytes({0x11, 0x90, 0x00, 0x00, 0xAE, 0x6E, 0x0C, 0x28, 0x70, 0x00}));
  }
  EncoderPtr e = Make("vekaudio");
  FillerAac filler(1830);
  Recorder input(0), text(1);
  e->setObserver(&input);
  e->setObserver(&text);
  InitRecords s("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatNone);
  ASSERT_EQ(e->init(s.config, &filler), 0);
  const std::vector<float> pcm = Capture(micarray::Phone4(), 1024);
  e->getControl()->setState(vekaudiocodec::kControllerAgc, vekaudiocodec::kValueAgcOff);
  AudioDataContainer out;
  EXPECT_EQ(e->encode(Frame(pcm, 4, 1024, 0), out), -22);
  EXPECT_EQ(out.frame.size, 1830u) << "the coded frame, without its metadata";
  ASSERT_EQ(input.records.size(), 1u);
  EXPECT_EQ(input.records[0].size(), 1024u * 4 * sizeof(float));
  EXPECT_NE(text.Text().find("frame: 0 event: kAgcOffMode\n"), std::string::npos) << text.Text();
}

// A processing block that fails: encode reports -4, codes nothing, and the capture still keeps
// the frame's input and its control lines.
TEST_F(EncoderLibrary, FailedProcessingKeepsTheCapture) {
  struct FailingBlocks : vraudio::VREncoder {
    bool init(vraudio::EncoderConfig const&, vraudio::EncoderInfo&) override { return false; }
    bool encode(float**, vraudio::FrameInfo& frameInfo) override {
      frameInfo = vraudio::FrameInfo{};
      return false;
    }
    vraudio::SpatialCodecControl* getControl() override { return nullptr; }
    int getLatency() override { return 0; }
  };
  struct Probe : vekaudioencoder::VekAudioSpacEncoder {
    Probe() : VekAudioBaseEncoder(vraudio::EncodingMode::Spac, "vekaudio") {}
    void FailFromNowOn() { vr_.reset(new FailingBlocks()); }
  };
  Probe e;
  // Metadata beside the frames: the filler frames need no room for it.
  e.getInitMetaControl()->setInt32Data("version", 0);
  FillerAac filler(400);
  Recorder input(0), text(1);
  e.setObserver(&input);
  e.setObserver(&text);
  InitRecords s("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatNone);
  ASSERT_EQ(e.init(s.config, &filler), 0);
  const std::vector<float> pcm = Capture(micarray::Phone4(), 2048);
  AudioDataContainer out;
  ASSERT_EQ(e.encode(Frame(pcm, 4, 1024, 0), out), 0);
  EXPECT_EQ(filler.frames, 1);
  ASSERT_EQ(e.getControl()->setState(vekaudiocodec::kControllerAgc, vekaudiocodec::kValueAgcOff), 0);
  e.FailFromNowOn();
  EXPECT_EQ(e.encode(Frame(pcm, 4, 1024, 1), out), -4);
  EXPECT_EQ(filler.frames, 1) << "nothing coded from a failed block";
  EXPECT_EQ(out.frame.size, 0u);
  ASSERT_EQ(input.records.size(), 2u);
  EXPECT_EQ(input.records[1], Bytes(Frame(pcm, 4, 1024, 1), Frame(pcm, 4, 1024, 2)));
  EXPECT_NE(text.Text().find("frame: 1 event: kAgcOffMode\n"), std::string::npos) << text.Text();
}

// One encode call's output: the frame's bytes, then each metadata item's bytes.
std::vector<Bytes> Outputs(const AudioDataContainer& out) {
  std::vector<Bytes> o{Bytes(out.frame.data, out.frame.data + out.frame.size)};
  for (int i = 0; i < out.metaCount; ++i) o.push_back(Copy(out.meta[i]));
  return o;
}

// A failed init leaves the object as a new one: initialised again, it gives the output and the
// control text of a fresh encoder, byte for byte.
TEST_F(EncoderLibrary, InitAfterAFailureBehavesAsANewEncoder) {
  // "aac" as the validator knows it, but with 960-sample frames, which it refuses for AAC.
  struct Aac960 : FillerAac {
    Aac960() : FillerAac(400) {}
    int init(vekaudioencoder::AudioEncoderConfig& c) override {
      FillerAac::init(c);
      c.frameLength = 960;
      return 0;
    }
  };
  struct Case {
    const char* name;
    const char* encoder;
    std::vector<const char*> postActions;  // phone4mic's post-init actions for the refused init
    bool failWithCodec;
    int failure;
    InitRecords good;  // both encoders' init, without a host codec
    micarray::Array array;
  };
  const std::vector<Case> cases = {
      // Wind-noise reduction on, then a controller the encoder lacks: the first action's control
      // line must not reach the next capture's text.
      {"a refused post-init action after a recorded one", "vekaudio",
       {"common;2003726915;2003726964;2003726897", "common;1818850115;1"}, false, -15,
       InitRecords("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatFloat), micarray::Phone4()},
      // The host codec's init sets "encode-processor-output", which reorders ambisonic output.
      {"a refused host codec", "ambisonics", {}, true, -10,
       InitRecords("yr1", 8, 4, kSampleFormatFloat, kSampleFormatFloat), micarray::Yr1()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderPtr retried = Make(c.encoder);
    Recorder retriedText(1);
    retried->setObserver(&retriedText);
    if (!c.postActions.empty()) {
      ASSERT_TRUE(LoadPhoneActions({}, c.postActions));
    }
    Aac960 aac;
    InitRecords refused = c.good;
    refused.init.outputFormat = c.failWithCodec ? kSampleFormatNone : c.good.init.outputFormat;
    ASSERT_EQ(retried->init(refused.config, c.failWithCodec ? &aac : nullptr), c.failure);
    ASSERT_TRUE(LoadFixture());

    EncoderPtr fresh = Make(c.encoder);
    Recorder freshText(1);
    fresh->setObserver(&freshText);
    InitRecords a = c.good, b = c.good;
    ASSERT_EQ(retried->init(a.config, nullptr), 0);
    ASSERT_EQ(fresh->init(b.config, nullptr), 0);
    ASSERT_EQ(a.config.frameLength, b.config.frameLength);
    const int frameLength = a.config.frameLength;
    const int inputs = c.good.init.inputChannels;
    const std::vector<float> pcm = Capture(c.array, 3 * frameLength);
    const size_t frameBytes = size_t(frameLength) * size_t(inputs) * sizeof(float);
    for (int k = 0; k < 3; ++k) {
      AudioDataContainer outA, outB;
      ASSERT_EQ(retried->encode(Frame(pcm, inputs, frameLength, k), outA), 0);
      ASSERT_EQ(fresh->encode(Frame(pcm, inputs, frameLength, k), outB), 0);
      EXPECT_EQ(Outputs(outA), Outputs(outB)) << "frame " << k;
      EXPECT_EQ(vekaudioencoder::postWriter(retried.get(), Frame(pcm, inputs, frameLength, k), frameBytes), 0);
      EXPECT_EQ(vekaudioencoder::postWriter(fresh.get(), Frame(pcm, inputs, frameLength, k), frameBytes), 0);
    }
    EXPECT_EQ(retriedText.Text(), freshText.Text());
  }
}

// The raw-input observer refusing a frame does not stop the control text: with or without a host
// codec, a change made before frame 1 is written as frame 1.
TEST_F(EncoderLibrary, ARefusedRawInputKeepsTheControlTextsFrameCounter) {
  for (const bool withCodec : {false, true}) {
    SCOPED_TRACE(withCodec ? "AAC adapter" : "no host codec");
    EncoderPtr e = Make("vekaudio");
    Recorder input(0, false), text(1);
    e->setObserver(&input);
    e->setObserver(&text);
    InitRecords s("phone4mic", 4, 2, kSampleFormatFloat, withCodec ? kSampleFormatNone : kSampleFormatFloat);
    vekhost::AacEncoderAdapter aac;
    ASSERT_EQ(e->init(s.config, withCodec ? &aac : nullptr), 0);
    const std::vector<float> pcm = Capture(micarray::Phone4(), 2 * 1024);
    const size_t frameBytes = 1024 * 4 * sizeof(float);
    for (int k = 0; k < 2; ++k) {
      if (k == 1) {
        ASSERT_EQ(e->getControl()->setState(vekaudiocodec::kControllerAgc, vekaudiocodec::kValueAgcOff), 0);
      }
      AudioDataContainer out;
      if (withCodec) {
        EXPECT_EQ(e->encode(Frame(pcm, 4, 1024, k), out), -25) << "frame " << k;
      } else {
        ASSERT_EQ(e->encode(Frame(pcm, 4, 1024, k), out), 0);
        EXPECT_EQ(vekaudioencoder::postWriter(e.get(), Frame(pcm, 4, 1024, k), frameBytes), -25) << "frame " << k;
      }
    }
    EXPECT_EQ(input.records.size(), 2u);
    EXPECT_NE(text.Text().find("frame: 1 event: kAgcOffMode\n"), std::string::npos) << text.Text();
    EXPECT_EQ(text.Text().find("frame: 0 event: kAgcOffMode"), std::string::npos) << text.Text();
  }
}

// A frame whose second block fails leaves the metadata ring as it was: the later frames carry the
// units they would carry had the failed frame never been encoded, in step with the host codec,
// which did not code it either. yr1 with metadata beside the frames: two 512-sample blocks per
// frame and a ring delay of 4 blocks (units 0 to 3 come at once, then again, then one per block).
TEST_F(EncoderLibrary, AFailedBlockLeavesTheMetadataRingAsItWas) {
  // The real encoder, whose units are replaced by one byte: the index of the encode call that
  // made them (a failed call is the frame's last).
  struct LabelledBlocks : vraudio::VREncoder {
    LabelledBlocks(std::unique_ptr<vraudio::VREncoder> inner, int failing) : inner(std::move(inner)), failing(failing) {}
    bool init(vraudio::EncoderConfig const& c, vraudio::EncoderInfo& i) override { return inner->init(c, i); }
    bool encode(float** input, vraudio::FrameInfo& frameInfo) override {
      const int block = calls++;
      if (block == failing) {
        frameInfo = vraudio::FrameInfo{};
        return false;
      }
      if (!inner->encode(input, frameInfo)) return false;
      label = uint8_t(block);
      frameInfo.meta = &label;
      frameInfo.metaBytes = 1;
      return true;
    }
    vraudio::SpatialCodecControl* getControl() override { return inner->getControl(); }
    int getLatency() override { return inner->getLatency(); }
    std::unique_ptr<vraudio::VREncoder> inner;
    int failing;
    int calls = 0;
    uint8_t label = 0;
  };
  struct Probe : vekaudioencoder::VekAudioSpacEncoder {
    Probe() : VekAudioBaseEncoder(vraudio::EncodingMode::Spac, "vekaudio") {}
    void Label(int failingBlock) { vr_.reset(new LabelledBlocks(std::move(vr_), failingBlock)); }
  };
  // Frames 0 to 5; -1: no block fails.
  const auto run = [](int failingBlock) {
    Probe e;
    e.getInitMetaControl()->setInt32Data("version", 0);
    FillerAac filler(400);
    InitRecords s("yr1", 8, 2, kSampleFormatFloat, kSampleFormatNone);
    EXPECT_EQ(e.init(s.config, &filler), 0);
    EXPECT_EQ(e.ringDelay(), 4);
    e.Label(failingBlock);
    const std::vector<float> pcm = Capture(micarray::Yr1(), 6 * 1024);
    std::vector<Bytes> units;  // per frame, its units' labels
    for (int k = 0; k < 6; ++k) {
      AudioDataContainer out;
      const int rc = e.encode(Frame(pcm, 8, 1024, k), out);
      Bytes labels;
      for (int i = 0; i < out.metaCount; ++i) labels.insert(labels.end(), out.meta[i].data, out.meta[i].data + out.meta[i].size);
      if (rc != 0) {
        EXPECT_EQ(rc, -4);
        EXPECT_EQ(out.metaCount, 0) << "no unit from a failed frame";
        labels = {0xFF};
      }
      units.push_back(labels);
    }
    return units;
  };
  EXPECT_EQ(run(-1), (std::vector<Bytes>{{0, 1}, {2, 3}, {0, 1}, {2, 3}, {4, 5}, {6, 7}}));
  // Block 5 (frame 2's second) fails: frames 3 to 5 go on as frames 2 to 4 of a run without frame
  // 2, with the units of blocks 0 to 3 and 6, 7.
  EXPECT_EQ(run(5), (std::vector<Bytes>{{0, 1}, {2, 3}, {0xFF}, {0, 1}, {2, 3}, {6, 7}}));
  // Block 4 (frame 2's first) fails: nothing of frame 2 entered the ring; frame 3's blocks are
  // calls 5 and 6.
  EXPECT_EQ(run(4), (std::vector<Bytes>{{0, 1}, {2, 3}, {0xFF}, {0, 1}, {2, 3}, {5, 6}}));
}

// --- Allocation -----------------------------------------------------------------------------

TEST_F(EncoderLibrary, EncodeAllocatesNothingPerFrame) {
#ifndef VEK_TEST_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocation hooks need the sanitizer build";
#else
  struct Case {
    const char* device;
    int inputs;
    micarray::Array array;
  };
  const Case cases[] = {{"phone4mic", 4, micarray::Phone4()}, {"yr1", 8, micarray::Yr1()}};
  // Host observers that keep nothing: only the library's own allocations are counted.
  struct Sink : vekaudioencoder::VekEncoderObserver {
    explicit Sink(int mode) : mode(mode) {}
    int getMode() const override { return mode; }
    bool process(const void*, size_t) override { return true; }
    int mode;
  };
  for (const Case& c : cases) {
    EncoderPtr e = Make("vekaudio");
    vekhost::AacEncoderAdapter aac;
    Sink input(0), text(1);
    e->setObserver(&input);
    e->setObserver(&text);
    InitRecords s(c.device, c.inputs, 2, kSampleFormatFloat, kSampleFormatNone);
    ASSERT_EQ(e->init(s.config, &aac), 0) << c.device;
    const std::vector<float> pcm = Capture(c.array, 6 * 1024);
    AudioDataContainer out;
    ASSERT_EQ(e->encode(Frame(pcm, c.inputs, 1024, 0), out), 0);
    testsupport::AllocationCounter counter;
    for (int k = 1; k < 4; ++k) ASSERT_EQ(e->encode(Frame(pcm, c.inputs, 1024, k), out), 0);
    EXPECT_EQ(counter.Stop(), 0) << c.device;
    // A recorder thread that the host starts anew: its first frames allocate nothing either.
    int failures = 0;
    EXPECT_EQ(testsupport::CountOnNewThread([&] {
                for (int k = 4; k < 6; ++k) failures += e->encode(Frame(pcm, c.inputs, 1024, k), out) != 0;
              }),
              0)
        << c.device;
    EXPECT_EQ(failures, 0) << c.device;
  }
#endif
}

}  // namespace

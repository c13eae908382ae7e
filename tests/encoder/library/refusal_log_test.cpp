// Every refused set-up of the encoder says why at info level, the level a host logs at in
// production: one line that names the cause (the device, the count or rate it got and what it
// takes), beside the result code of the refusal.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "encoder_library_util.h"

namespace {

using namespace enclibtest;
using vekaudiocodec::kSampleFormatFloat;
using vekaudiocodec::kSampleFormatInt24;
using vekaudiocodec::kSampleFormatNone;

// Info messages only, as a production host registers its logger.
struct InfoLogger : vekaudiocodec::Logger {
  std::vector<std::string> lines;
  // The library gets a reference to this object, so the logger must stay where it was built until
  // the destructor takes it off again.
  InfoLogger() { vekaudioencoder::registerLogger(*this, vekaudiocodec::kLoggerLevelInfo); }
  ~InfoLogger() override { vekaudioencoder::removeLogger(*this); }
  void log(vekaudiocodec::LoggerLevel, const char* text) override { lines.emplace_back(text); }
  std::string All() const {
    std::string s;
    // The newline after each message keeps a search from matching across two messages, so a cause
    // has to stand within a single one.
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }
};

// A host codec that answers "aac" with a frame length and delay of the test's choice.
struct ShapedAac : vekaudioencoder::AudioEncoder {
  ShapedAac(int frameLength, int delay) : frameLength(frameLength), delay(delay) {}
  int init(vekaudioencoder::AudioEncoderConfig& c) override {
    c.maxOutputBytes = 1536;
    c.frameLength = frameLength;
    c.delay = delay;
    // The same two bytes as in FillerAac, for 48 kHz stereo, which agrees with the two outputs of
    // the set-ups here and leaves only the frame length or delay to object to.
    c.codecConfigData[0] = 0x11;
    c.codecConfigData[1] = 0x90;
    c.codecConfigLength = 2;
    // Success, so the refusal must come from the library's own check of the reported values (-10)
    // and not from a failing codec (-3).
    return 0;
  }
  int encode(const uint8_t*, uint8_t*, int* outLength, const void*, const void*, int) override {
    *outLength = 0;
    return 0;
  }
  int reset() override { return 0; }
  const char* name() override { return "aac"; }
  int frameLength;
  int delay;
};

struct Refusal {
  const char* name;
  const char* encoder;
  // A function, so each row builds its records only when it runs. InitRecords points into itself,
  // and its copy constructor binds those pointers anew.
  std::function<InitRecords()> setup;
  std::function<vekaudioencoder::AudioEncoder*()> codec;  // null: none
  int expected;
  // Matched as a substring, so a row may stop early, as "parameter 64" does before the rest of its
  // line.
  const char* cause;  // text the info line must hold
  // Runs between create and init, for settings that are made on the encoder itself.
  std::function<void(VekAudioEncoder&)> before = nullptr;
};

class EncoderRefusals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(LoadFixture()); }
};

TEST_F(EncoderRefusals, EachRefusedInitLogsItsCauseAtInfoLevel) {
  // A set-up that init accepts, as the end of this test shows, so a row that alters one value of
  // it is refused for that value.
  const auto phone = [] { return InitRecords("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatFloat); };
  const auto coded = [] { return InitRecords("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatNone); };
  // The codecs are static so that the captureless lambdas of the table can return their addresses
  // and the objects outlive every encoder that gets them.
  static vekhost::AacEncoderAdapter aac;
  static ShapedAac shortDelay(1024, 1024);
  static ShapedAac noDelay(1024, 0);
  static ShapedAac longDelay(1024, 4096);
  // The delay is the accepted 2048 here, so the frame length alone is at fault.
  static ShapedAac frame960(960, 2048);
  // Several rows share a code, -4 above all, so only the text tells their causes apart. In the
  // MASA row a 1024-sample frame holds one 960-sample block and leaves 64 samples over.
  const std::vector<Refusal> cases = {
      {"unknown device", "vekaudio", [] { return InitRecords("no-such-device", 4, 2, kSampleFormatFloat,
                                                             kSampleFormatFloat); },
       nullptr, -4, "device \"no-such-device\" is not in the loaded tuning document"},
      {"three microphones on a four-microphone phone", "vekaudio",
       [] { return InitRecords("phone4mic", 3, 2, kSampleFormatFloat, kSampleFormatFloat); }, nullptr, -4,
       "device \"phone4mic\" takes 4 microphone channels, got 3"},
      {"44.1 kHz", "vekaudio",
       [phone] {
         InitRecords s = phone();
         // The config record points at init, so it sees the new rate without another Bind.
         s.init.sampleRate = 44100;
         return s;
       },
       nullptr, -4, "sample rate 44100 Hz, the processing chains take 48000 Hz"},
      {"three output channels", "vekaudio",
       [] { return InitRecords("phone4mic", 4, 3, kSampleFormatFloat, kSampleFormatFloat); }, nullptr, -4,
       "the processing chain of device \"phone4mic\" does not take 3 output channels"},
      {"metadata version 5", "vekaudio", phone, nullptr, -4, "attribute \"version\" is 5, it takes 0 or 1",
       [](VekAudioEncoder& e) { e.getInitMetaControl()->setInt32Data("version", 5); }},
      {"MASA with a host codec", "vekaudio-masa", coded, [] { return &aac; }, -9,
       "a frame of 1024 samples is not a whole number of the processing chain's 960-sample blocks"},
      {"26 inputs", "vekaudio", [] { return InitRecords("phone4mic", 26, 2, kSampleFormatFloat, kSampleFormatFloat); },
       nullptr, -7, "26 input channels, the encoder takes at most 25"},
      {"24-bit output", "vekaudio",
       [] { return InitRecords("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatInt24); }, nullptr, -11,
       "output sample format 2, this set-up takes 1, 3"},
      {"AAC at 64 kbit/s", "vekaudio",
       [coded] {
         InitRecords s = coded();
         s.codec.codecParameter = 64;
         return s;
       },
       [] { return &aac; }, -3, "the host codec refused its configuration (2 channels, 48000 Hz, parameter 64"},
      {"codec delay 1024", "vekaudio", coded, [] { return &shortDelay; }, -10,
       "delay 1024, the library takes 2048 samples"},
      {"codec delay 0", "vekaudio", coded, [] { return &noDelay; }, -10, "delay 0, the library takes 2048 samples"},
      {"codec delay 4096", "vekaudio", coded, [] { return &longDelay; }, -10,
       "delay 4096, the library takes 2048 samples"},
      {"codec frames of 960", "vekaudio", coded, [] { return &frame960; }, -10,
       "frame length 960, the library takes 1024 samples per channel"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // A new encoder for each row, since one that had been initialised would refuse for that reason
    // instead.
    EncoderPtr e = Make(c.encoder);
    ASSERT_NE(e, nullptr);
    if (c.before) c.before(*e);
    InitRecords s = c.setup();
    // Registered after creation and set-up, so it gathers only what init logs. It is destroyed
    // before the encoder, which keeps messages of the teardown out as well.
    InfoLogger log;
    EXPECT_EQ(e->init(s.config, c.codec ? c.codec() : nullptr), c.expected);
    EXPECT_NE(log.All().find(c.cause), std::string::npos) << log.All();
  }

  // No init configuration, then a second init.
  EncoderPtr e = Make("vekaudio");
  {
    vekaudioencoder::VekAudioEncoderConfig none{};
    InfoLogger log;
    // The same encoder is initialised with success below, which shows that this refusal leaves it
    // usable.
    EXPECT_EQ(e->init(none, nullptr), -9);
    EXPECT_NE(log.All().find("no init configuration"), std::string::npos) << log.All();
  }
  InitRecords first = phone();
  // Fatal on failure, because the next check means nothing unless the encoder is initialised.
  ASSERT_EQ(e->init(first.config, nullptr), 0);
  InitRecords again = phone();
  InfoLogger log;
  // The records equal those just accepted, so only the state of the encoder can cause the refusal.
  EXPECT_EQ(e->init(again.config, nullptr), -4);
  EXPECT_NE(log.All().find("the encoder is initialised already"), std::string::npos) << log.All();
}

}  // namespace

// The attribute store, the encoder's named options, the host codec check and the settings
// validators.
#include <gtest/gtest.h>

#include <string>

#include "codec.h"
#include "encoder_attributes.h"

namespace {

using vekaudiocodec::AudioCodecError;
using vekaudiocodec::kCodecErrorFormatNotAllowed;
using vekaudiocodec::kCodecErrorInvalidArgument;
using vekaudiocodec::kCodecErrorInvalidLayout;
using vekaudiocodec::kCodecSuccess;
using vekaudiocodec::VekAudioMetaAttributes;
using vekaudiocodec::VekAudioTrackValidator;
using vekaudiocodec::VekCodecAPISettings;
using vekaudioencoder::VekAudioEncoderAttributes;

// A snapshot of the six options, so that a test of one key also shows that it left the others as
// they were.
struct Options {
  int version;
  bool embedded;
  bool binaural;
  bool payloadCompensation;
  bool encodingOutput;
  bool decoderConfig;
};

// The values are matched to the fields of Options by position. Five of them are bool, so a swapped
// pair would compile and compare the wrong options.
Options optionsOf(const VekAudioEncoderAttributes& a) {
  return {a.getVersion(),
          a.isEmbeddedMeta(),
          a.isBinauralMeta(),
          a.useAudioEncoderPayloadCompensation(),
          a.isEncodingOutput(),
          a.userDataVekConfig()};
}

// Compares field by field, so a failure names the option that differs.
void expectOptions(const Options& got, const Options& want) {
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.embedded, want.embedded);
  EXPECT_EQ(got.binaural, want.binaural);
  EXPECT_EQ(got.payloadCompensation, want.payloadCompensation);
  EXPECT_EQ(got.encodingOutput, want.encodingOutput);
  EXPECT_EQ(got.decoderConfig, want.decoderConfig);
}

// Each row stores at most one number in a fresh attribute store and states the complete set of
// options that must follow from it.
TEST(EncoderAttributes, OptionsFromOneStoredKey) {
  constexpr Options kDefaults{1, true, true, true, false, false};
  struct Case {
    const char* key;  // null: nothing stored
    int value;
    // Options do not all treat odd values alike. Any tested version other than 1 also turns
    // embedded metadata off. For binaural, both 0 and 2 switch the option off, because only 1
    // keeps it on. The two options that start off are turned on by 1 alone, so 2 or 255 leaves
    // them at their default.
    Options expected;
  } const cases[] = {
      {nullptr, 0, kDefaults},
      {"version", 0, {0, false, true, true, false, false}},
      {"version", 1, kDefaults},
      {"version", 2, {2, false, true, true, false, false}},
      {"binaural", 2, {1, true, false, true, false, false}},
      {"binaural", 0, {1, true, false, true, false, false}},
      {"binaural", 1, kDefaults},
      {"payload-compensation", 0, {1, true, true, false, false, false}},
      {"payload-compensation", -1, {1, true, true, false, false, false}},
      {"encode-processor-output", 1, {1, true, true, true, true, false}},
      {"encode-processor-output", 2, kDefaults},
      {"vek-decoder-config", 1, {1, true, true, true, false, true}},
      {"vek-decoder-config", 255, kDefaults},
      {"Version", 0, kDefaults},    // keys are case sensitive
      {"binaural ", 0, kDefaults},  // and compared whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key ? c.key : "(none)") + " = " + std::to_string(c.value));
    VekAudioEncoderAttributes attributes;
    // The row without a key leaves the store empty and so checks the defaults themselves.
    if (c.key) {
      ASSERT_TRUE(attributes.setInt32Data(c.key, c.value));
    }
    expectOptions(optionsOf(attributes), c.expected);
  }
}

// Numbers and texts are kept apart, and the options are taken from numbers only. The text "0"
// under "version" therefore leaves the version at 1.
TEST(EncoderAttributes, TextsDoNotSetOptions) {
  VekAudioEncoderAttributes attributes;
  ASSERT_TRUE(attributes.setString("version", "0"));
  ASSERT_TRUE(attributes.setString("encode-processor-output", "1"));
  expectOptions(optionsOf(attributes), {1, true, true, true, false, false});
}

TEST(EncoderAttributes, ProcessorOutputEncodingAndReadOnly) {
  VekAudioEncoderAttributes attributes;
  // The setter works through the store: the option becomes the number 1 under its key, where a
  // caller can read it back like any other attribute.
  attributes.setProcessorOutputEncoding();
  EXPECT_TRUE(attributes.isEncodingOutput());
  int value = 0;
  ASSERT_TRUE(attributes.getInt32Data("encode-processor-output", value));
  EXPECT_EQ(value, 1);

  VekAudioEncoderAttributes locked;
  // Has to be stored before the lock, so the final check can show that the value survives the
  // refused write.
  ASSERT_TRUE(locked.setInt32Data("version", 0));
  locked.setReadOnly();
  // This setter returns nothing, so on a locked store the request is dropped without a sign; only
  // reading the option back reveals it.
  locked.setProcessorOutputEncoding();
  EXPECT_FALSE(locked.isEncodingOutput());
  EXPECT_FALSE(locked.setInt32Data("version", 1));
  EXPECT_EQ(locked.getVersion(), 0);
}

TEST(MetaAttributes, StoreReadOnlyAndClear) {
  VekAudioMetaAttributes store;
  EXPECT_FALSE(store.isReadOnly());
  // A recognisable start value, to show that a failed lookup does not write to the output
  // argument.
  int value = 42;
  EXPECT_FALSE(store.getInt32Data("a", value));
  EXPECT_EQ(value, 42);  // untouched when absent
  EXPECT_EQ(store.getString("a"), nullptr);

  // One key holds a number and a text side by side.
  ASSERT_TRUE(store.setInt32Data("a", 7));
  ASSERT_TRUE(store.setString("a", "seven"));
  ASSERT_TRUE(store.setInt32Data("a", -8));  // replaces
  ASSERT_TRUE(store.getInt32Data("a", value));
  EXPECT_EQ(value, -8);
  EXPECT_STREQ(store.getString("a"), "seven");

  // The text is a copy; its pointer lives until the key's text is set again.
  std::string host = "first";
  ASSERT_TRUE(store.setString("b", host.c_str()));
  host = "changed";
  const char* kept = store.getString("b");
  EXPECT_STREQ(kept, "first");
  ASSERT_TRUE(store.setString("c", "other"));
  // Compares the pointers, not just the text: adding another key must not move a string that a
  // caller already holds.
  EXPECT_EQ(store.getString("b"), kept);
  EXPECT_STREQ(kept, "first");

  // A null key or null text is refused by the setters, and a lookup with a null key finds nothing.
  EXPECT_FALSE(store.setInt32Data(nullptr, 1));
  EXPECT_FALSE(store.setString("d", nullptr));
  EXPECT_FALSE(store.getInt32Data(nullptr, value));
  EXPECT_EQ(store.getString(nullptr), nullptr);

  // The lock covers existing keys and new ones, numbers and texts alike, while reading goes on as
  // before.
  store.setReadOnly();
  EXPECT_TRUE(store.isReadOnly());
  EXPECT_FALSE(store.setInt32Data("a", 1));
  EXPECT_FALSE(store.setInt32Data("new", 1));
  EXPECT_FALSE(store.setString("a", "changed"));
  ASSERT_TRUE(store.getInt32Data("a", value));
  EXPECT_EQ(value, -8);
  EXPECT_STREQ(store.getString("a"), "seven");
  // The refused write must not have left an entry behind for the new key.
  EXPECT_FALSE(store.getInt32Data("new", value));

  // clear empties both maps; the store stays read-only.
  store.clear();
  // The lock stops the setters but not clear. Once a locked store has been cleared, it refuses to
  // be filled again.
  EXPECT_FALSE(store.getInt32Data("a", value));
  EXPECT_EQ(store.getString("a"), nullptr);
  EXPECT_TRUE(store.isReadOnly());
  EXPECT_FALSE(store.setInt32Data("a", 1));
}

// The setters ask the virtual isReadOnly, so a derived store can lock itself.
TEST(MetaAttributes, SettersAskTheVirtualReadOnlyFlag) {
  // Overrides the query only and never calls setReadOnly, so a setter that looked at the stored
  // flag directly would accept these writes.
  struct Locked : VekAudioMetaAttributes {
    bool isReadOnly() const override { return true; }
  } locked;
  // The calls go through the base interface, as they would from code that does not know the
  // derived type.
  vekaudiocodec::VekAudioMeta& meta = locked;
  EXPECT_FALSE(meta.setInt32Data("a", 1));
  EXPECT_FALSE(meta.setString("a", "x"));
  int value = 0;
  EXPECT_FALSE(meta.getInt32Data("a", value));
}

// Fills in the four values that the table varies and leaves the rest of the configuration zero.
// The length is cast because its field has 16 bits.
vekaudioencoder::AudioEncoderConfig reported(int frameLength, int delay, int maxOutputBytes,
                                             int configLength) {
  vekaudioencoder::AudioEncoderConfig c{};
  c.frameLength = frameLength;
  c.delay = delay;
  c.maxOutputBytes = maxOutputBytes;
  c.codecConfigLength = static_cast<uint16_t>(configLength);
  return c;
}

// The codec name must match "aac" exactly: upper case, a trailing space, an empty name and null
// all fail.
TEST(TrackValidator, CodecNamesAndReportedConfigurations) {
  EXPECT_TRUE(VekAudioTrackValidator("aac").validCodec());
  EXPECT_FALSE(VekAudioTrackValidator("AAC").validCodec());
  EXPECT_FALSE(VekAudioTrackValidator("aac ").validCodec());
  EXPECT_FALSE(VekAudioTrackValidator("").validCodec());
  EXPECT_FALSE(VekAudioTrackValidator(nullptr).validCodec());

  // Most refused rows change one value of the first accepted row, so each isolates one rule: frame
  // length 1024, a delay of 2047 is too short, at least one output byte and a non-empty codec
  // configuration. The last two rows show that good numbers do not make up for a wrong codec name.
  struct Case {
    const char* codec;
    vekaudioencoder::AudioEncoderConfig config;
    bool valid;
  } const cases[] = {
      {"aac", reported(1024, 2048, 1, 2), true},
      {"aac", reported(1024, 2048, 6144, 5), true},
      {"aac", reported(960, 2048, 1, 2), false},
      {"aac", reported(2048, 1024, 1, 2), false},
      {"aac", reported(1024, 2047, 1, 2), false},
      {"aac", reported(1024, 2048, 0, 2), false},
      {"aac", reported(1024, 2048, -1, 2), false},
      {"aac", reported(1024, 2048, 1, 0), false},
      {"AAC", reported(1024, 2048, 1, 2), false},
      {"opus", reported(1024, 2048, 1, 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.config.frameLength) + " " +
                 std::to_string(c.config.delay) + " " + std::to_string(c.config.maxOutputBytes) +
                 " " + std::to_string(c.config.codecConfigLength));
    EXPECT_EQ(VekAudioTrackValidator(c.codec).validConfig(c.config), c.valid);
  }
}

// Takes plain integers and casts them, so the tables can also hold format numbers that the
// validator has to refuse.
vekaudioencoder::VekAudioEncoderInitConfig encoderFormats(int input, int output) {
  vekaudioencoder::VekAudioEncoderInitConfig c{};
  c.inputFormat = static_cast<vekaudiocodec::SampleFormat>(input);
  c.outputFormat = static_cast<vekaudiocodec::SampleFormat>(output);
  return c;
}

TEST(SettingsValidators, EncoderFormats) {
  const VekCodecAPISettings* without = &vekaudiocodec::encoderApiSettingsWithoutHostCodec();
  const VekCodecAPISettings* with = &vekaudiocodec::encoderApiSettingsWithHostCodec();
  // Empty lists allow nothing; they do not mean that there is no restriction.
  const VekCodecAPISettings empty{};
  // Input 1 is listed here but no output is, so the check must consult both lists.
  const VekCodecAPISettings inputsOnly{{1, 2, 3}, {}};
  // Input and output have separate sets. Without the host codec, 2 is accepted as input but
  // refused as output. With it, output 0 is the one that passes, and 0 is still refused as input.
  struct Case {
    const VekCodecAPISettings* settings;
    int input, output;
    AudioCodecError result;
  } const cases[] = {
      {without, 1, 1, kCodecSuccess},  {without, 2, 3, kCodecSuccess},
      {without, 3, 3, kCodecSuccess},  {without, 1, 2, kCodecErrorFormatNotAllowed},
      {without, 1, 0, kCodecErrorFormatNotAllowed}, {without, 0, 1, kCodecErrorFormatNotAllowed},
      {without, 4, 1, kCodecErrorFormatNotAllowed}, {with, 1, 0, kCodecSuccess},
      {with, 3, 0, kCodecSuccess},     {with, 1, 1, kCodecErrorFormatNotAllowed},
      {with, 0, 0, kCodecErrorFormatNotAllowed},    {&empty, 1, 1, kCodecErrorFormatNotAllowed},
      {&inputsOnly, 1, 1, kCodecErrorFormatNotAllowed}, {nullptr, 1, 1, kCodecErrorFormatNotAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + " -> " + std::to_string(c.output));
    EXPECT_EQ(vekaudiocodec::validateCodecAPISettings(encoderFormats(c.input, c.output), c.settings),
              c.result);
  }
}

TEST(SettingsValidators, DecoderTrackFormats) {
  const VekCodecAPISettings* raw = &vekaudiocodec::decoderApiSettingsRaw();
  const VekCodecAPISettings* coded = &vekaudiocodec::decoderApiSettingsCoded();
  // The two settings do not overlap in these rows: raw takes formats 1 to 3 and refuses 0, coded
  // takes 0 and refuses 1. Null settings refuse the format instead of being dereferenced.
  struct Case {
    const VekCodecAPISettings* settings;
    int format;
    AudioCodecError result;
  } const cases[] = {
      {raw, 1, kCodecSuccess},  {raw, 2, kCodecSuccess},
      {raw, 3, kCodecSuccess},  {raw, 0, kCodecErrorFormatNotAllowed},
      {raw, 4, kCodecErrorFormatNotAllowed},  {coded, 0, kCodecSuccess},
      {coded, 1, kCodecErrorFormatNotAllowed}, {nullptr, 1, kCodecErrorFormatNotAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // The rest of the track stays zero, so the result depends on the format alone.
    vekaudiodecoder::VekAudioMultiTrackDecoderConfig track{};
    track.format = static_cast<vekaudiocodec::SampleFormat>(c.format);
    EXPECT_EQ(vekaudiocodec::validateDecoderInputAPISettings(track, c.settings), c.result);
  }
}

TEST(SettingsValidators, DecoderRenderSettings) {
  const VekCodecAPISettings* raw = &vekaudiocodec::decoderApiSettingsRaw();
  // Format 1 is among the inputs but not the outputs. The binaural row with format 1 must fail,
  // which shows that rendering is checked against the second list.
  const VekCodecAPISettings onlyFloat{{1, 2, 3}, {3}};
  // The channel rule depends on the mode. Binaural takes 2 and refuses 1 and 6; decomposition
  // takes 4 and refuses 2. Ambisonics needs (order + 1) squared: 9 is order 2 and 25 is order 4,
  // while 36, order 5, is already refused. For loudspeakers a bad count gives the layout error,
  // not the argument error. Mode names are compared whole and with case.
  struct Case {
    const VekCodecAPISettings* settings;
    const char* mode;
    int channels;
    int format;
    AudioCodecError result;
  } const cases[] = {
      {raw, "binaural", 2, 1, kCodecSuccess},
      {raw, "binaural", 1, 1, kCodecErrorInvalidArgument},
      {raw, "binaural", 6, 1, kCodecErrorInvalidArgument},
      {raw, "decomposition", 4, 2, kCodecSuccess},
      {raw, "decomposition", 2, 1, kCodecErrorInvalidArgument},
      {raw, "ambisonics", 9, 3, kCodecSuccess},
      {raw, "ambisonics", 1, 3, kCodecSuccess},
      {raw, "ambisonics", 25, 3, kCodecSuccess},
      // No ambisonic order has 5 or 36 channels that a renderer makes.
      {raw, "ambisonics", 5, 3, kCodecErrorInvalidArgument},
      {raw, "ambisonics", 36, 3, kCodecErrorInvalidArgument},
      {raw, "loudspeakers", 6, 1, kCodecSuccess},
      // No layout has 0 or 37 channels.
      {raw, "loudspeakers", 0, 1, kCodecErrorInvalidLayout},
      {raw, "loudspeakers", 37, 1, kCodecErrorInvalidLayout},
      {raw, "Binaural", 2, 1, kCodecErrorInvalidArgument},
      {raw, "binaural ", 2, 1, kCodecErrorInvalidArgument},
      {raw, "", 2, 1, kCodecErrorInvalidArgument},
      {raw, nullptr, 2, 1, kCodecErrorInvalidArgument},
      {raw, "loudspeakers", 6, 0, kCodecErrorFormatNotAllowed},
      {raw, "binaural", 2, 4, kCodecErrorFormatNotAllowed},
      {&onlyFloat, "binaural", 2, 1, kCodecErrorFormatNotAllowed},
      {&onlyFloat, "binaural", 2, 3, kCodecSuccess},
      {nullptr, "binaural", 2, 1, kCodecErrorFormatNotAllowed},
      // The render mode is checked before the formats.
      {nullptr, "binaural", 1, 1, kCodecErrorInvalidArgument},
  };
  for (const Case& c : cases) {
    // A null mode is a valid table entry, and building a std::string from null is not allowed, so
    // it is replaced for the trace text.
    SCOPED_TRACE(std::string(c.mode ? c.mode : "(null)") + " " + std::to_string(c.channels) +
                 " format " + std::to_string(c.format));
    vekaudiodecoder::VekAudioDecoderMixerConfig mixer{};
    mixer.format = c.format;
    mixer.channels = static_cast<int16_t>(c.channels);
    mixer.renderMode = c.mode;
    EXPECT_EQ(vekaudiocodec::validateDecoderRenderSettings(mixer, c.settings), c.result);
  }
}

}  // namespace

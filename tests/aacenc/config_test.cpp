// Configuration loading, channel layouts, tuning rows and AudioSpecificConfig bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "aacenc/aac_encoder_config.h"

namespace {

// The layout pointer is stored as it is, so the string has to outlive the returned struct.
AACEncoderUserConfig user(int channels, int rate, int kbps, const char* layout = nullptr) {
  AACEncoderUserConfig u{};
  u.msSwitch = u.isSwitch = u.pnsSwitch = 2;  // keep the row
  u.channels = int16_t(channels);
  u.sampleRate = uint32_t(rate);
  u.bitrateKbps = int16_t(kbps);
  u.layoutName = layout;
  return u;
}

// Checks both the return value and the record, because a result of 0 for a missing row still
// leaves a usable record: the coded rate stays at the input rate, and the element fields are
// filled as for a match. A matched row may lower the rate, as 48000 Hz at 64 kbit/s is coded at
// 32000 Hz.
TEST(Config, StereoTuningRows) {
  struct Case {
    int rate, kbps;
    int result, codedRate, bandwidth;
    uint32_t tools;
    int isStart;
  } cases[] = {
      {48000, 128, 1, 48000, 18500, 0x18, 15000}, {48000, 64, 1, 32000, 13500, 0x18, 8000},
      {96000, 128, 1, 48000, 18500, 0x18, 15000}, {44100, 512, 1, 44100, 22050, 0x8, 0},
      {48000, 10, 0, 48000, 48000, 0, 8000},   // below every row: defaults
      {50000, 128, 0, 50000, 48000, 0, 8000},  // rate outside the index table
  };
  for (const Case& c : cases) {
    // Packs rate and bitrate into one number for the failure message, so 48000 and 128 show as
    // 48000128.
    SCOPED_TRACE(c.rate * 1000 + c.kbps);
    AACEncoderConfig cfg{};
    AACEncoderUserConfig u = user(2, c.rate, c.kbps);
    EXPECT_EQ(LoadAACEncoderConfiguration(&cfg, &u), c.result);
    EXPECT_EQ(cfg.sampleRate, c.codedRate);
    EXPECT_EQ(cfg.inputSampleRate, c.rate);
    EXPECT_EQ(cfg.bandwidth, c.bandwidth);
    EXPECT_EQ(cfg.tools, c.tools);
    EXPECT_EQ(cfg.isParams.isStartFreq, c.isStart);
    EXPECT_EQ(cfg.numElements, 1);
    EXPECT_EQ(cfg.elementType[0], kAacElementCpe);
    EXPECT_EQ(cfg.channelConfiguration, 2);
    EXPECT_EQ(cfg.profile, 1);
  }
}

TEST(Config, MonoRowAndSwitches) {
  AACEncoderConfig cfg{};
  AACEncoderUserConfig u = user(1, 44100, 64);
  u.pnsSwitch = 1;
  u.msSwitch = 1;
  ASSERT_EQ(LoadAACEncoderConfiguration(&cfg, &u), 1);
  EXPECT_EQ(cfg.bandwidth, 15500);
  // The noise parameters come from the row even though the tool bit is cleared, so a filled
  // startFreq does not mean that the tool is on.
  EXPECT_EQ(cfg.pnsParams.startFreq, 12500);
  EXPECT_EQ(cfg.tools & kAacToolPns, 0u);  // PNS bit always clear after loading
  EXPECT_EQ(cfg.tools & kAacToolTns, 0u);
  // A switch value of 1 sets the M/S bit even for this mono stream.
  EXPECT_EQ(cfg.tools & kAacToolMs, kAacToolMs);
}

TEST(Config, Layouts) {
  {
    AACEncoderConfig cfg{};
    AACEncoderUserConfig u = user(6, 48000, 320, "5.1");
    ASSERT_EQ(LoadAACEncoderConfiguration(&cfg, &u), 1);
    EXPECT_EQ(cfg.sampleRate, 32000);  // 64 kbit/s per channel pair row
    EXPECT_EQ(cfg.bandwidth, 13500);
    // The map uses each index from 0 to 5 once. The 5.0 map below is the same without entry 5.
    const int16_t map[6] = {1, 2, 0, 5, 3, 4};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(cfg.channelMap[i], map[i]);
    // The loader writes to the user struct as well: it replaces the layout name with the one it
    // settled on. A caller that reuses the struct passes the new name.
    EXPECT_STREQ(u.layoutName, "5.1_iso");
    EXPECT_EQ(cfg.channelConfiguration, 6);
  }
  {
    AACEncoderConfig cfg{};
    AACEncoderUserConfig u = user(5, 48000, 320, "5.0");
    LoadAACEncoderConfiguration(&cfg, &u);
    ASSERT_EQ(cfg.numElements, 3);
    EXPECT_EQ(cfg.elementType[0], kAacElementSce);
    EXPECT_EQ(cfg.elementType[1], kAacElementCpe);
    EXPECT_EQ(cfg.elementType[2], kAacElementCpe);
    EXPECT_EQ(cfg.channelConfiguration, 5);
    const int16_t map[5] = {1, 2, 0, 3, 4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cfg.channelMap[i], map[i]);
  }
  {
    AACEncoderConfig cfg{};
    AACEncoderUserConfig u = user(5, 48000, 320, "5.1");
    int16_t ch = 5, br = 320;
    // Five channels do not fit a 5.1 layout. The two functions report this with opposite values:
    // the layout call returns 1, the loader 0.
    EXPECT_EQ(SetEncodingChannelLayoutConfig(&cfg, &u, &ch, &br), 1);
    EXPECT_EQ(LoadAACEncoderConfiguration(&cfg, &u), 0);
    EXPECT_EQ(cfg.numElements, 0);
  }
  {
    AACEncoderConfig cfg;
    // A non-zero pattern is used so that clearing the record would show up as well. An unsupported
    // channel count has to leave each byte as it was.
    std::memset(&cfg, 0x5a, sizeof cfg);
    AACEncoderConfig before = cfg;
    AACEncoderUserConfig u = user(15, 48000, 320);
    EXPECT_EQ(LoadAACEncoderConfiguration(&cfg, &u), 0);
    EXPECT_EQ(std::memcmp(&cfg, &before, sizeof cfg), 0);
  }
  {
    AACEncoderConfig cfg{};
    AACEncoderUserConfig u = user(2, 48000, 128, "nonsense");
    EXPECT_EQ(LoadAACEncoderConfiguration(&cfg, &u), 0);
    EXPECT_EQ(cfg.numElements, 0);
    // The user struct is rebuilt with valid values, so arrayMode alone causes the next refusal.
    u = user(2, 48000, 128);
    u.arrayMode = 5;
    EXPECT_EQ(LoadAACEncoderConfiguration(&cfg, &u), 0);
    EXPECT_EQ(LoadAACEncoderConfiguration(nullptr, &u), 0);
    EXPECT_EQ(LoadAACEncoderConfiguration(&cfg, nullptr), 0);
  }
}

TEST(Config, SampleRateIndex) {
  const int rates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(GetSampleRateIndex(rates[i]), i);
  // 15 is the answer for a rate outside the twelve above, zero included.
  EXPECT_EQ(GetSampleRateIndex(7350), 15);
  EXPECT_EQ(GetSampleRateIndex(0), 15);
}

// The vector is cut to the returned length, so a refused write gives an empty vector and fails the
// comparison in the caller.
std::vector<uint8_t> asc(const AACEncoderConfig& cfg, int size = 64) {
  std::vector<uint8_t> buf(size, 0xEE);
  const int n = AACGetMP4ConfigInfo(&cfg, buf.data(), size);
  buf.resize(n);
  return buf;
}

TEST(Asc, Bytes) {
  AACEncoderConfig cfg{};
  AACEncoderUserConfig u = user(2, 48000, 128);
  LoadAACEncoderConfiguration(&cfg, &u);
  // The 16 bits are 00010 (AAC LC), 0011 (48000 Hz), 0010 (two channels) and three zero flags,
  // which gives 0x11 0x90.
  EXPECT_EQ(asc(cfg), (std::vector<uint8_t>{0x11, 0x90}));

  const uint8_t ext[5] = {0x73, 0x70, 0x61, 0x43, 0x80};
  cfg.ascExtension = ext;
  cfg.ascExtensionLength = 5;
  cfg.ascExtensionInPce = 0;
  // The extension starts three bits into the fifth byte, so its bytes straddle the output bytes:
  // 0x73 is the low five bits of 0xAE (01110) followed by the top three of 0x6E (011). Zero bits
  // fill up the last byte.
  EXPECT_EQ(asc(cfg), (std::vector<uint8_t>{0x11, 0x90, 0x00, 0x00, 0xAE, 0x6E, 0x0C, 0x28, 0x70, 0x00}));

  // A buffer too small gives 0 and nothing lands past its size.
  uint8_t small[6] = {1, 2, 3, 4, 5, 0x77};
  // The full config takes ten bytes, so five cannot hold it. The sixth array element lies beyond
  // the stated size and acts as a guard.
  EXPECT_EQ(AACGetMP4ConfigInfo(&cfg, small, 5), 0);
  EXPECT_EQ(small[5], 0x77);
  EXPECT_EQ(AACGetMP4ConfigInfo(&cfg, nullptr, 10), 0);

  AACEncoderConfig c44{};
  AACEncoderUserConfig u44 = user(2, 44100, 128);
  LoadAACEncoderConfiguration(&c44, &u44);
  // Only the rate index differs from the 48000 Hz case: 4 instead of 3 turns 0x11 0x90 into 0x12
  // 0x10.
  EXPECT_EQ(asc(c44), (std::vector<uint8_t>{0x12, 0x10}));
  c44.frameLength = 960;
  EXPECT_EQ(asc(c44), (std::vector<uint8_t>{0x12, 0x14}));  // frameLengthFlag
}

TEST(Asc, ProgramConfigElement) {
  AACEncoderConfig cfg{};
  AACEncoderUserConfig u = user(8, 48000, 1024);  // 128 kbit/s per pair: 48000 Hz row
  u.arrayMode = 1;
  LoadAACEncoderConfiguration(&cfg, &u);
  ASSERT_EQ(cfg.usePce, 1);
  std::vector<uint8_t> b = asc(cfg);
  // Read the fields back MSB first.
  size_t pos = 0;
  // Each call moves the shared bit position, so the reads below must stay in bitstream order and
  // none can be dropped. There is no bounds check on b.
  auto get = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((b[pos / 8] >> (7 - pos % 8)) & 1);
    return v;
  };
  EXPECT_EQ(get(5), 2u);  // AAC LC
  EXPECT_EQ(get(4), 3u);  // 48000 Hz
  EXPECT_EQ(get(4), 0u);  // channel configuration 0
  EXPECT_EQ(get(3), 0u);  // frameLengthFlag, dependsOnCoreCoder, extensionFlag
  EXPECT_EQ(get(4), 4u);  // element_instance_tag = numElements
  EXPECT_EQ(get(2), 1u);  // object_type
  EXPECT_EQ(get(4), 3u);  // sampling_frequency_index
  EXPECT_EQ(get(4), 4u);  // front elements
  // The eight channels are declared as four front pairs, so the side, back, LFE, associated-data
  // and coupling counts that follow are zero.
  EXPECT_EQ(get(4), 0u);
  EXPECT_EQ(get(4), 0u);
  EXPECT_EQ(get(2), 0u);
  EXPECT_EQ(get(3), 0u);
  EXPECT_EQ(get(4), 0u);
  EXPECT_EQ(get(3), 0u);  // mixdown flags
  for (uint32_t tag = 0; tag < 4; ++tag) {
    EXPECT_EQ(get(1), 1u);  // is_cpe
    EXPECT_EQ(get(4), tag);
  }
  while (pos % 8) get(1);
  EXPECT_EQ(get(8), 0u);  // comment_field_bytes
  // The fields end at bit 70, alignment takes that to 72 and the comment length to 80, so the
  // config has to be exactly ten bytes long.
  EXPECT_EQ(pos, b.size() * 8);
}

}  // namespace

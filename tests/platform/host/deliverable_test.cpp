// A host program as a customer builds it: the public headers and the shared libvekaudioencoder,
// nothing else of the SDK (this program links no folder library). The AAC encoder adapter finds
// the AAC encoder and the channel layouts in the shared library, and one second of a phone
// capture comes out as coded frames with the metadata embedded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "aacenc/aac_encoder.h"
#include "vekaudiocodec/channel_layout.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace {

using vekaudioencoder::VekAudioEncoder;
constexpr double kPi = 3.14159265358979323846;

struct EncoderDeleter {
  void operator()(VekAudioEncoder* e) const { VekAudioEncoder::destroy(e); }
};

TEST(SharedEncoderLibrary, AdapterEncodesOneSecondOfAPhoneCapture) {
  std::ifstream file(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  ASSERT_TRUE(vekaudioencoder::loadTuningDocument(text.data(), text.size()));

  std::unique_ptr<VekAudioEncoder, EncoderDeleter> encoder(VekAudioEncoder::create("vekaudio"));
  ASSERT_TRUE(encoder);
  EXPECT_NE(std::string(VekAudioEncoder::version()).find("VekAudioSDK-"), std::string::npos);
  vekaudioencoder::VekAudioEncoderInitConfig init = {};
  init.inputChannels = 4;
  init.inputFormat = vekaudiocodec::kSampleFormatInt16;
  init.sampleRate = 48000;
  init.outputChannels = 2;
  init.outputFormat = vekaudiocodec::kSampleFormatNone;
  init.deviceName = "phone4mic";
  vekaudioencoder::VekAudioEncoderCodecConfig codec = {0};
  vekaudioencoder::VekAudioEncoderConfig config = {};
  config.initConfig = &init;
  config.codecConfig = &codec;
  vekhost::AacEncoderAdapter aac;
  ASSERT_EQ(encoder->init(config, &aac), 0);
  ASSERT_EQ(config.frameLength, 1024);
  EXPECT_GE(config.totalDelay, 2048);
  EXPECT_EQ(std::vector<uint8_t>(config.codecConfigData, config.codecConfigData + config.codecConfigLength),
            (std::vector<uint8_t>{0x11, 0x90, 0x00, 0x00, 0xAE, 0x6E, 0x0C, 0x28, 0x70, 0x00}));
  uint8_t stereo[ISO_CHNL_MAX_PAYLOAD_BYTES];
  const int stereoBytes = iso_chnl_create(stereo, "stereo", 2, false);
  ASSERT_GT(stereoBytes, 0);
  EXPECT_EQ(std::vector<uint8_t>(config.channelLayout, config.channelLayout + config.channelLayoutLength),
            std::vector<uint8_t>(stereo, stereo + stereoBytes));

  // A 700 Hz tone reaching the four microphones with small delays, one second.
  std::vector<int16_t> pcm(size_t(config.frameLength) * 4);
  long long bytes = 0;
  size_t largest = 0;
  const int frames = 48000 / config.frameLength + 1;
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < config.frameLength; ++i) {
      const double t = double(f * config.frameLength + i) / 48000.0;
      for (int m = 0; m < 4; ++m)
        pcm[size_t(i) * 4 + size_t(m)] = int16_t(3000.0 * std::sin(2.0 * kPi * 700.0 * (t - m * 1e-4)));
    }
    vekaudiocodec::AudioDataContainer out;
    ASSERT_EQ(encoder->encode(reinterpret_cast<const uint8_t*>(pcm.data()), out), 0) << "frame " << f;
    ASSERT_NE(out.frame.data, nullptr);
    ASSERT_GT(out.frame.size, 0u);
    EXPECT_LE(out.frame.size, 1836u);
    EXPECT_EQ(out.metaCount, 0);  // the metadata went into the frame
    bytes += out.frame.size;
    largest = std::max(largest, size_t(out.frame.size));
  }
  std::printf("[ deliverable ] %d frames, %lld bytes, largest %zu\n", frames, bytes, largest);
}

}  // namespace

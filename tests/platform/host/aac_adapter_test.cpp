// The AAC encoder adapter on its own: what init answers, what it refuses, the bitrate it codes at
// and streams our decoder plays back with the announced delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"
#include "vekaudiocodec/channel_layout.h"

namespace {

using vekaudioencoder::AudioEncoderConfig;
using vekhost::AacEncoderAdapter;

AudioEncoderConfig Record(int channels, const char* layout = nullptr, int kbps = 0, const char* options = nullptr) {
  AudioEncoderConfig c = {};
  c.codecParameter = int16_t(kbps);
  c.encoderName = "array";
  c.inputFormat = "raw";
  c.options = options;
  c.channels = int16_t(channels);
  c.outputLayout = layout;
  c.sampleRate = 48000;
  c.hostFlag = 1;
  return c;
}

std::vector<uint8_t> Chnl(const char* name, int channels) {
  std::vector<uint8_t> b(ISO_CHNL_MAX_PAYLOAD_BYTES);
  b.resize(size_t(iso_chnl_create(b.data(), name, channels, false)));
  return b;
}

// Codes pcm (interleaved, whole frames) frame by frame; empty on a failed frame.
std::vector<std::vector<uint8_t>> CodeAll(AacEncoderAdapter& aac, const AudioEncoderConfig& c, const aactest::Pcm& pcm) {
  std::vector<std::vector<uint8_t>> blocks;
  const size_t frame = size_t(c.frameLength) * size_t(c.channels);
  std::vector<uint8_t> out(size_t(c.maxOutputBytes));
  for (size_t at = 0; at + frame <= pcm.size(); at += frame) {
    int n = -1;
    if (aac.encode(reinterpret_cast<const uint8_t*>(pcm.data() + at), out.data(), &n, nullptr, nullptr, 0) != 0)
      return {};
    EXPECT_GT(n, 0);
    EXPECT_LE(n, c.maxOutputBytes);
    blocks.emplace_back(out.begin(), out.begin() + n);
  }
  return blocks;
}

TEST(AacEncoderAdapter, AnswersTheContractForEachLayout) {
  // The AudioSpecificConfig's first two bytes: object type 2 (AAC-LC), rate index 3 (48000 Hz),
  // then the channel configuration (0 for a program config element) and three zero flags.
  const struct {
    int channels;
    const char* layout;
    uint8_t asc0, asc1;
    const char* chnlName;  // the 'chnl' layout expected (by name, or by count when null)
  } rows[] = {
      {2, nullptr, 0x11, 0x90, nullptr},
      {2, "stereo", 0x11, 0x90, "stereo"},
      {2, "binaural", 0x11, 0x90, nullptr},  // a name neither table knows: by count
      {1, "mono", 0x11, 0x88, "mono"},
      {5, "5.0", 0x11, 0xA8, "5.0"},
      {4, "quad", 0x11, 0x80, "quad"},  // a program config element layout
      {4, "4.0", 0x11, 0xA0, "4.0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.channels) + " " + (r.layout ? r.layout : "(null)"));
    AacEncoderAdapter aac;
    AudioEncoderConfig c = Record(r.channels, r.layout);
    ASSERT_EQ(aac.init(c), 0);
    EXPECT_STREQ(aac.name(), "aac");
    EXPECT_EQ(c.frameLength, 1024);
    EXPECT_EQ(c.delay, 2048);
    EXPECT_EQ(c.sampleRate, 48000u);
    EXPECT_EQ(c.maxOutputBytes, 768 * r.channels);
    ASSERT_GE(c.codecConfigLength, 2);
    EXPECT_EQ(c.codecConfigData[0], r.asc0);
    EXPECT_EQ(c.codecConfigData[1], r.asc1);
    const std::vector<uint8_t> chnl = Chnl(r.chnlName, r.channels);
    ASSERT_FALSE(chnl.empty());
    EXPECT_EQ(std::vector<uint8_t>(c.channelLayout, c.channelLayout + c.channelLayoutLength), chnl);
    EXPECT_EQ(aac.audioBitrateKbps(), 128 * r.channels);
    EXPECT_EQ(aac.codingConfig().sampleRate, 48000);
  }
}

TEST(AacEncoderAdapter, RefusesWhatItCannotCodeAsAsked) {
  using namespace vekhost;
  const struct {
    int channels;
    const char* layout;
    int kbps;
    const char* options;
    int status;
  } rows[] = {
      // Stereo below 96 kbit/s codes at 32 kHz: refused, never coded at the wrong speed.
      {2, nullptr, 64, nullptr, kAacAdapterOtherSampleRate},
      {2, nullptr, 95, nullptr, kAacAdapterOtherSampleRate},
      {2, nullptr, 96, nullptr, kAacAdapterOk},
      // A mean frame that fills the largest block (768 bytes per channel at 288 kbit/s per
      // channel) leaves the encoder no bit reservoir: refused at set-up.
      {2, nullptr, 575, nullptr, kAacAdapterOk},
      {2, nullptr, 576, nullptr, kAacAdapterBitrateTooHigh},
      {2, nullptr, 1792, nullptr, kAacAdapterBitrateTooHigh},
      {1, "mono", 287, nullptr, kAacAdapterOk},
      {1, "mono", 288, nullptr, kAacAdapterBitrateTooHigh},
      {0, nullptr, 0, nullptr, kAacAdapterBadArgument},
      {15, nullptr, 0, nullptr, kAacAdapterBadArgument},
      {2, nullptr, -1, nullptr, kAacAdapterBadArgument},
      {2, "5.0", 0, nullptr, kAacAdapterNoLayout},  // a known name that does not fit the count
      // Without a layout name only a layout whose channels are all full band: 5.1 would code
      // the sixth channel as LFE.
      {6, nullptr, 0, nullptr, kAacAdapterNoLayout},
      {6, "6.0", 0, nullptr, kAacAdapterNoLayout},
      {12, nullptr, 0, nullptr, kAacAdapterNoLayout},
      // The payload bound: 768 x channels + ceil(N / 8) <= 1836.
      {2, nullptr, 0, "payload-overhead=2400;", kAacAdapterOk},
      {2, nullptr, 0, "payload-overhead=2400", kAacAdapterOk},
      {2, nullptr, 0, "payload-overhead=2401;", kAacAdapterNoPayloadRoom},
      {2, nullptr, 0, "payload-overhead=1;payload-overhead=2408;", kAacAdapterNoPayloadRoom},
      {1, "mono", 0, "payload-overhead=8544;", kAacAdapterOk},
      {1, "mono", 0, "payload-overhead=8545;", kAacAdapterNoPayloadRoom},
      {3, nullptr, 0, "payload-overhead=0;", kAacAdapterNoPayloadRoom},
      {3, nullptr, 0, nullptr, kAacAdapterOk},  // no payload, no bound
      {2, nullptr, 0, "mode=fast;other;", kAacAdapterOk},
      {2, nullptr, 0, "", kAacAdapterOk},
      {2, nullptr, 0, "payload-overhead=;", kAacAdapterBadOptions},
      {2, nullptr, 0, "payload-overhead=12x;", kAacAdapterBadOptions},
      {2, nullptr, 0, "payload-overhead=-8;", kAacAdapterBadOptions},
      {2, nullptr, 0, "payload-overhead= 8;", kAacAdapterBadOptions},
      {2, nullptr, 0, "payload-overhead=99999999999999999999;", kAacAdapterBadOptions},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.channels) + " ch, " + std::to_string(r.kbps) + " kbit/s, " +
                 (r.options ? r.options : "(no options)"));
    AacEncoderAdapter aac;
    AudioEncoderConfig c = Record(r.channels, r.layout, r.kbps, r.options);
    EXPECT_EQ(aac.init(c), r.status);
    if (r.status != kAacAdapterOk) {
      // Nothing stays open after a refusal.
      std::vector<int16_t> pcm(1024 * 16);
      std::vector<uint8_t> out(768 * 16);
      int n = -1;
      EXPECT_EQ(aac.encode(reinterpret_cast<const uint8_t*>(pcm.data()), out.data(), &n, nullptr, nullptr, 0),
                kAacAdapterNotOpen);
      EXPECT_EQ(n, 0);
    }
  }
  AacEncoderAdapter aac;
  AudioEncoderConfig c = Record(2);
  c.sampleRate = 44100;
  EXPECT_EQ(aac.init(c), kAacAdapterOtherSampleRate);
}

// The level in dBFS of a tone of freqHz in one channel of interleaved 16-bit PCM, from `from` on.
double ToneDb(const aactest::Pcm& pcm, int channels, int channel, double freqHz, size_t from) {
  double re = 0, im = 0;
  const size_t frames = pcm.size() / size_t(channels);
  for (size_t i = from; i < frames; ++i) {
    const double w = 2.0 * M_PI * freqHz * double(i) / 48000.0;
    const double x = pcm[i * size_t(channels) + size_t(channel)] / 32767.0;
    re += x * std::cos(w);
    im += x * std::sin(w);
  }
  return 20.0 * std::log10(2.0 * std::sqrt(re * re + im * im) / double(frames - from) + 1e-12);
}

// Without a layout name every channel count init accepts is coded with every channel full band:
// a tone per channel well above any LFE band comes back at its level. The counts init refuses
// are exactly those that codesWithoutLfe denies.
TEST(AacEncoderAdapter, EveryCountWithoutALayoutNameCodesEveryChannelFullBand) {
  const std::vector<int> expected = {1, 2, 3, 4, 5, 7, 8, 10, 13, 14};
  std::vector<int> coded;
  for (int channels = 1; channels <= 14; ++channels) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    AacEncoderAdapter aac;
    AudioEncoderConfig c = Record(channels, nullptr, 96 * channels);
    const int status = aac.init(c);
    EXPECT_EQ(status == 0, AacEncoderAdapter::codesWithoutLfe(channels));
    if (status != 0) {
      EXPECT_EQ(status, vekhost::kAacAdapterNoLayout);
      continue;
    }
    coded.push_back(channels);
    std::vector<double> freqs;
    for (int ch = 0; ch < channels; ++ch) freqs.push_back(700.0 + 150.0 * ch);
    aactest::Pcm pcm = aactest::sine(48000, channels, 0.5, freqs, -20.0);
    pcm.resize((pcm.size() / (1024 * size_t(channels)) + 2) * 1024 * size_t(channels), 0);
    const auto blocks = CodeAll(aac, c, pcm);
    ASSERT_FALSE(blocks.empty());
    const std::vector<uint8_t> asc(c.codecConfigData, c.codecConfigData + c.codecConfigLength);
    const aactest::OwnDecoded d = aactest::decodeOwnRaw(asc, blocks, 1);
    ASSERT_EQ(d.failedFrames, 0);
    ASSERT_EQ(d.channels, unsigned(channels));
    aactest::Pcm decoded(d.pcm.size() / 2);
    std::memcpy(decoded.data(), d.pcm.data(), decoded.size() * 2);
    // Past the coding delay, within the tones: 2048 to 2048 + 0.4 s.
    decoded.resize(size_t(2048 + 19200) * size_t(channels));
    // Each tone in the decoded channel that carries it (layouts decode in their own order).
    for (int tone = 0; tone < channels; ++tone) {
      double db = -300.0;
      for (int ch = 0; ch < channels; ++ch) db = std::max(db, ToneDb(decoded, channels, ch, freqs[size_t(tone)], 2048));
      EXPECT_NEAR(db, -20.0, 1.0) << "the tone of input channel " << tone;
    }
  }
  EXPECT_EQ(coded, expected);
}

TEST(AacEncoderAdapter, CodesAtTheRequestedRateWithTheAnnouncedDelay) {
  // codecParameter is the rate of all transport channels; 0 is 128 kbit/s per channel.
  const struct {
    int channels;
    int kbps;
    double expectKbps;
  } rows[] = {{2, 0, 256}, {2, 160, 160}, {1, 0, 128}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.channels) + " ch at " + std::to_string(r.kbps));
    AacEncoderAdapter aac;
    AudioEncoderConfig c = Record(r.channels, nullptr, r.kbps);
    ASSERT_EQ(aac.init(c), 0);
    const aactest::Pcm pcm = aactest::whiteNoise(48000, r.channels, 2.0, -12.0, 5);
    const aactest::Pcm padded = [&] {
      aactest::Pcm p = pcm;
      p.resize((pcm.size() / (1024 * size_t(r.channels)) + 2) * 1024 * size_t(r.channels), 0);
      return p;
    }();
    const auto blocks = CodeAll(aac, c, padded);
    ASSERT_FALSE(blocks.empty());
    double bytes = 0;
    for (const auto& b : blocks) bytes += double(b.size());
    const double kbps = bytes * 8.0 / (double(blocks.size()) * 1024.0 / 48000.0) / 1000.0;
    EXPECT_NEAR(kbps, r.expectKbps, 0.1 * r.expectKbps);

    const std::vector<uint8_t> asc(c.codecConfigData, c.codecConfigData + c.codecConfigLength);
    const aactest::OwnDecoded d = aactest::decodeOwnRaw(asc, blocks, 1);
    ASSERT_EQ(d.failedFrames, 0);
    ASSERT_EQ(d.channels, unsigned(r.channels));
    aactest::Pcm decoded(d.pcm.size() / 2);
    std::memcpy(decoded.data(), d.pcm.data(), decoded.size() * 2);
    // The cross-correlation peak over a quarter second of the input.
    for (int ch = 0; ch < r.channels; ++ch) {
      std::vector<double> reference = aactest::channelOf(pcm, r.channels, ch);
      reference.resize(12000);
      EXPECT_EQ(aactest::findDelay(reference, aactest::channelOf(decoded, r.channels, ch), 3072), c.delay);
    }
  }
}

TEST(AacEncoderAdapter, ResetClosesAndTheNextInitStartsAfresh) {
  const aactest::Pcm pcm = aactest::musicLike(48000, 2, 0.25);
  const aactest::Pcm frames(pcm.begin(), pcm.begin() + 10 * 2048);
  AacEncoderAdapter fresh;
  AudioEncoderConfig c = Record(2);
  ASSERT_EQ(fresh.init(c), 0);
  const auto reference = CodeAll(fresh, c, frames);
  ASSERT_EQ(reference.size(), 10u);

  AacEncoderAdapter aac;
  ASSERT_EQ(aac.init(c), 0);
  ASSERT_EQ(CodeAll(aac, c, frames).size(), 10u);
  EXPECT_EQ(aac.reset(), 0);
  std::vector<uint8_t> out(size_t(c.maxOutputBytes));
  int n = -1;
  EXPECT_EQ(aac.encode(reinterpret_cast<const uint8_t*>(frames.data()), out.data(), &n, nullptr, nullptr, 0),
            vekhost::kAacAdapterNotOpen);
  // After reset, and after a second init without reset, the stream starts from silence again.
  ASSERT_EQ(aac.init(c), 0);
  EXPECT_EQ(CodeAll(aac, c, frames), reference);
  ASSERT_EQ(aac.init(c), 0);
  EXPECT_EQ(CodeAll(aac, c, frames), reference);
}

TEST(AacEncoderAdapter, EncodeArgumentsAndUnalignedPcm) {
  AacEncoderAdapter aac;
  AudioEncoderConfig c = Record(2);
  std::vector<uint8_t> out(1536);
  int n = -1;
  const aactest::Pcm pcm = aactest::musicLike(48000, 2, 0.1);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  EXPECT_EQ(aac.encode(bytes, out.data(), &n, nullptr, nullptr, 0), vekhost::kAacAdapterNotOpen);
  ASSERT_EQ(aac.init(c), 0);
  EXPECT_EQ(aac.encode(nullptr, out.data(), &n, nullptr, nullptr, 0), vekhost::kAacAdapterBadArgument);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(aac.encode(bytes, nullptr, &n, nullptr, nullptr, 0), vekhost::kAacAdapterBadArgument);
  EXPECT_EQ(aac.encode(bytes, out.data(), nullptr, nullptr, nullptr, 0), vekhost::kAacAdapterBadArgument);

  // The same frames from an odd address code to the same bytes.
  const auto aligned = CodeAll(aac, c, aactest::Pcm(pcm.begin(), pcm.begin() + 3 * 2048));
  ASSERT_EQ(aac.init(c), 0);
  std::vector<uint8_t> shifted(3 * 2048 * 2 + 1);
  std::memcpy(shifted.data() + 1, pcm.data(), 3 * 2048 * 2);
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(aac.encode(shifted.data() + 1 + f * 4096, out.data(), &n, nullptr, nullptr, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), aligned[size_t(f)]);
  }
}

}  // namespace

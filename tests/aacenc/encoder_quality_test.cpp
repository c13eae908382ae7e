// Streams of the encoder judged by independent decoders: acceptance, delay, level, SNR, rate
// control, bandwidth and multichannel order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>

#include "aac_encoder_internal.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"
#include "encoder_harness.h"

namespace {

using namespace aactest;

// Delay in samples per channel between the input and each decoder's output for 1024-sample frames,
// two frames for ffmpeg and one for faad, which drops the first frame it decodes.
constexpr int kFfmpegDelay = 2048;
constexpr int kFaadDelay = 1024;

struct Judged : enctest::Decodes {  // own: the SDK's AAC decoder
  AACEncoderConfig cfg{};
  enctest::Encoded encoded;
  // An ADTS stream of a channel configuration as raw blocks with the encoder's AudioSpecificConfig
  // in an MP4 file, decoded by ffmpeg and by ours (the configuration form of Init).
  Decoded ffRaw, ownRaw;
  // Copied from the encoder's statistics before it is closed, for the check against
  // kAacMaxQuantPasses in the acceptance test.
  int maxPasses = 0;
};

// The raw data blocks of single-block ADTS frames (header and CRC removed).
std::vector<Bytes> adtsPayloads(const Bytes& stream) {
  std::vector<Bytes> blocks;
  for (const Bytes& f : splitAdts(stream)) {
    // The lowest bit of the second byte is set when there is no CRC, which leaves a 7-byte header.
    // Otherwise two CRC bytes follow and the payload starts at 9. The minimum below turns a frame
    // shorter than its header into an empty block instead of stepping past its end.
    const size_t header = (f[1] & 1) ? 7 : 9;
    blocks.emplace_back(f.begin() + long(std::min(header, f.size())), f.end());
  }
  return blocks;
}

// Common path of the quality tests: load the configuration, encode, close, then decode the stream
// with each decoder. It returns a value, so it cannot use the ASSERT macros. A failed open is
// recorded as a failure and gives back a result without decodes, which expectAccepted then
// rejects.
Judged codeAndDecode(const enctest::Settings& s, const Pcm& pcm, bool decodeFaad = true) {
  Judged j;
  EXPECT_TRUE(enctest::loadConfig(s, &j.cfg));
  AACEncoder* enc = AACEncoderOpen(&j.cfg);
  EXPECT_NE(enc, nullptr);
  if (!enc) return j;
  j.encoded = enctest::encodeAll(enc, j.cfg, pcm);
  j.maxPasses = enc->quantStats.maxPasses;
  AACEncoderClose(enc);
  // Assigns only the Decodes base of the result, so cfg, encoded and maxPasses set above stay as
  // they are.
  static_cast<enctest::Decodes&>(j) = enctest::decodeStream(j.cfg, j.encoded, "quality", decodeFaad);
  // A stream with ADTS headers and a plain channel configuration is checked a second time without
  // them: the same payloads go into an MP4 file that is described by the AudioSpecificConfig
  // alone. For other streams ffRaw and ownRaw keep their initial state.
  if (j.cfg.outputFormat == 1 && !j.cfg.usePce) {
    uint8_t asc[64];
    const int n = AACGetMP4ConfigInfo(&j.cfg, asc, sizeof asc);
    const std::string mp4 = scratchPath("quality_raw", "m4a");
    writeMp4(mp4, Bytes(asc, asc + n), adtsPayloads(j.encoded.stream), j.cfg.sampleRate, j.cfg.channels);
    j.ffRaw = decodeStrictFfmpeg(mp4, j.cfg.channels);
    j.ownRaw = decodeStrictOwn(mp4);
    // Setting AACENC_KEEP in the environment leaves the MP4 file in place for inspection.
    if (!getenv("AACENC_KEEP")) std::remove(mp4.c_str());
  }
  return j;
}

// Samples per channel a decoder should give: every call's frame, less faad's dropped first frame.
void expectAccepted(const Judged& j, const std::string& what, bool faad = true, int ffChannels = 0) {
  const size_t frames = j.encoded.frames.size();
  const size_t frameLength = size_t(j.cfg.frameLength);
  EXPECT_TRUE(j.ff.accepted) << what << ": " << j.ff.complaints;
  EXPECT_EQ(j.ff.pcm.size(), frames * frameLength * size_t(ffChannels ? ffChannels : j.cfg.channels)) << what;
  // The SDK's decoder decodes 1024-sample frames; it refuses a 960-sample configuration at Init.
  if (frameLength == 1024) {
    EXPECT_TRUE(j.own.accepted) << what << ": our decoder: " << j.own.complaints;
    EXPECT_EQ(j.own.pcm.size(), frames * frameLength * size_t(j.cfg.channels)) << what;
  } else {
    EXPECT_FALSE(j.own.ran) << what;
  }
  // ffmpeg plays "8.0-array" with another channel count: nothing to pair our channels with.
  if (!ffChannels) {
    enctest::expectOwnMatchesFfmpeg(j.cfg, j.own, j.ff, faad ? &j.fa : nullptr, what);
    // True only where codeAndDecode built the additional MP4 file. One decoder having run is
    // enough to demand that both accept it.
    if (j.ffRaw.ran || j.ownRaw.ran) {
      EXPECT_TRUE(j.ffRaw.accepted) << what << " as raw blocks: " << j.ffRaw.complaints;
      EXPECT_TRUE(j.ownRaw.accepted) << what << " as raw blocks: our decoder: " << j.ownRaw.complaints;
      enctest::expectOwnMatchesFfmpeg(j.cfg, j.ownRaw, j.ffRaw, faad ? &j.fa : nullptr, what + " as raw blocks");
    }
  }
  if (!faad) return;
  EXPECT_TRUE(j.fa.accepted) << what << ": " << j.fa.complaints;
  // faad plays a mono stream as two channels.
  EXPECT_EQ(j.fa.pcm.size(), (frames - 1) * frameLength * std::max<size_t>(size_t(j.fa.channels), 1)) << what;
  if (j.cfg.channels > 1) {
    EXPECT_EQ(j.fa.channels, j.cfg.channels) << what;
  }
}

// ffmpeg's own AAC encoder on the same input, decoded by ffmpeg (for comparison figures only).
std::vector<int16_t> ffmpegReference(const Pcm& pcm, int rate, int channels, int kbps) {
  Wav w;
  w.sampleRate_Hz = rate;
  w.channels = channels;
  w.samples = pcm;
  const std::string in = scratchPath("ffref", "wav"), out = scratchPath("ffref", "aac");
  writeWav(in, w);
  run("ffmpeg -nostdin -v error -y -threads 1 -i '" + in + "' -c:a aac -b:a " + std::to_string(kbps) + "k '" + out + "'");
  const Decoded d = decodeStrictFfmpeg(out, channels);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return d.pcm;
}

// The signal is made on demand from a rate and a channel count, so one entry serves all rows of
// kConfigs.
struct SignalCase {
  const char* name;
  std::function<Pcm(int rate, int channels)> make;
};

const SignalCase kSignals[] = {
    {"sine", [](int r, int c) { return sine(r, c, 3.0, std::vector<double>(size_t(c), 1000.0), -6.0); }},
    {"music", [](int r, int c) { return musicLike(r, c, 3.0); }},
    {"noise", [](int r, int c) { return whiteNoise(r, c, 3.0, 0.0); }},
    {"square", [](int r, int c) { return square(r, c, 3.0, 100.0); }},
    {"silence", [](int r, int c) { return Pcm(size_t(r) * 3 * c, 0); }},
    {"clicks", [](int r, int c) { return clicks(r, c, 3.0); }},
};

struct ConfigCase {
  enctest::Settings s;
  // When false, only music, clicks and noise are coded, which keeps the less common layouts short.
  bool allSignals;
  bool faad = true;  // the installed faad refuses the "8.0" program_config_element (ffmpeg plays it)
  int ffChannels = 0;  // channels ffmpeg outputs; 0: the stream's (ffmpeg 5.1 maps four front pairs to 4)
};

// The settings are bitrate in kbit/s, sample rate, channels, layout, output format (0 for raw
// blocks, ADTS if left out) and frame length. The test parameter is an index into this table, and
// its range follows the table's size, so a new row is run without further changes.
const ConfigCase kConfigs[] = {
    {{64, 48000, 1}, true},
    {{96, 48000, 2}, false},
    {{128, 48000, 2}, true},
    {{192, 48000, 2}, false},
    {{512, 48000, 2}, false},
    {{64, 32000, 2}, false},
    {{128, 44100, 2}, false},
    {{288, 48000, 3}, false},
    {{384, 48000, 4, "4.0"}, false},
    {{480, 48000, 5, "5.0"}, false},
    {{480, 48000, 6, "5.1"}, true},
    {{672, 48000, 8, "7.1_iso"}, false},
    {{128, 48000, 2, nullptr, 0}, false},
    {{384, 48000, 4, "quad", 0}, false},
    {{672, 48000, 7, "7.0", 0}, false},
    {{768, 48000, 8, "8.0", 0}, false, false},
    {{768, 48000, 8, "8.0-array", 0}, false, true, 4},
    {{512, 48000, 2, nullptr, 0, 960}, false},
};

class EncoderAcceptance : public ::testing::TestWithParam<int> {};

TEST_P(EncoderAcceptance, DecodersAcceptEverySignal) {
  const ConfigCase& c = kConfigs[GetParam()];
  int worstPasses = 0;
  for (const SignalCase& sig : kSignals) {
    const std::string name = std::string(sig.name);
    if (!c.allSignals && name != "music" && name != "clicks" && name != "noise") continue;
    const std::string what = name + " " + std::to_string(c.s.bitrateKbps) + "k " + std::to_string(c.s.channels) +
                             "ch " + (c.s.layout ? c.s.layout : "") + (c.s.outputFormat ? " adts" : " mp4");
    // Loaded here only for the sample rate the signal has to be made at. codeAndDecode loads its
    // own copy from the same settings.
    AACEncoderConfig cfg;
    ASSERT_TRUE(enctest::loadConfig(c.s, &cfg)) << what;
    const Pcm pcm = sig.make(cfg.sampleRate, c.s.channels);
    const Judged j = codeAndDecode(c.s, pcm, c.faad);
    expectAccepted(j, what, c.faad, c.ffChannels);
    worstPasses = std::max(worstPasses, j.maxPasses);
  }
  printf("largest pass count of a rate loop: %d\n", worstPasses);
  // Checked once over all signals of the configuration: the worst rate loop must have ended before
  // its pass limit.
  EXPECT_LT(worstPasses, kAacMaxQuantPasses);
}

INSTANTIATE_TEST_SUITE_P(Layouts, EncoderAcceptance, ::testing::Range(0, int(std::size(kConfigs))));

TEST(EncoderQuality, SineLevelAndSnr) {
  struct Row {
    int kbps, rate;
    double floorDb;
  } rows[] = {{128, 48000, 25.0}, {96, 48000, 25.0}, {64, 32000, 20.0}};
  for (const Row& r : rows) {
    // The channels carry different tones, so swapped or mixed channels would ruin the SNR of both.
    const Pcm pcm = sine(r.rate, 2, 3.0, {1000.0, 1500.0}, -6.0);
    const Judged j = codeAndDecode({r.kbps, r.rate, 2}, pcm);
    expectAccepted(j, "sine " + std::to_string(r.kbps));
    for (int c = 0; c < 2; ++c) {
      const auto ref = channelOf(pcm, 2, c), ff = channelOf(j.ff.pcm, 2, c), fa = channelOf(j.fa.pcm, 2, c);
      const double snrFf = snrDb(ref, ff, kFfmpegDelay, 4096), snrFa = snrDb(ref, fa, kFaadDelay, 4096);
      // The decoder's delay is cut off first, so that the two levels are taken over the same part
      // of the signal. The gain of the whole chain must then be 1 within 0.2 dB.
      const double lvl = levelDb(std::vector<double>(ff.begin() + kFfmpegDelay, ff.end()), 4096) - levelDb(ref, 4096);
      const auto refDec = channelOf(ffmpegReference(pcm, r.rate, 2, r.kbps), 2, c);
      printf("sine %dk ch%d: snr ffmpeg %.2f faad %.2f, level %+.3f dB; ffmpeg's encoder: snr %.2f\n", r.kbps, c,
             snrFf, snrFa, lvl, snrDb(ref, refDec, 1024, 4096));
      EXPECT_GE(snrFf, r.floorDb);
      // Two independent decoders must reach nearly the same SNR on one stream. A gap would point
      // to syntax that they read differently, even if both stay above the floor.
      EXPECT_NEAR(snrFf, snrFa, 0.5);
      EXPECT_NEAR(lvl, 0.0, 0.2);
    }
  }
}

TEST(EncoderQuality, Frames960DecodeAtLevelAndDelay) {
  // 960-sample frames (raw blocks + AudioSpecificConfig): two frames of delay with ffmpeg, one with
  // faad, which drops the first frame. A sine's correlation peaks every period, so the delays are
  // shown by the SNR they give.
  const Pcm pcm = sine(48000, 2, 3.0, {1000.0, 1500.0}, -6.0);
  const Judged j = codeAndDecode({512, 48000, 2, nullptr, 0, 960}, pcm);
  expectAccepted(j, "sine 960");
  for (int c = 0; c < 2; ++c) {
    const auto ref = channelOf(pcm, 2, c), ff = channelOf(j.ff.pcm, 2, c), fa = channelOf(j.fa.pcm, 2, c);
    // The delays scale with the frame: 2 * 960 = 1920 samples for ffmpeg and 960 for faad. A wrong
    // delay would shift the sine against its reference and push the SNR below the floor.
    const double snrFf = snrDb(ref, ff, 2 * 960, 4096), snrFa = snrDb(ref, fa, 960, 4096);
    const double lvl = levelDb(std::vector<double>(ff.begin() + 2 * 960, ff.end()), 4096) - levelDb(ref, 4096);
    printf("sine 960-sample frames 512k ch%d: snr ffmpeg %.2f faad %.2f, level %+.3f dB\n", c, snrFf, snrFa, lvl);
    EXPECT_GE(snrFf, 25.0);
    EXPECT_NEAR(snrFf, snrFa, 0.5);
    EXPECT_NEAR(lvl, 0.0, 0.2);
  }
}

TEST(EncoderQuality, MusicSegmentalSnrAndDelay) {
  struct Row {
    int kbps, rate;
    double floorDb;
  } rows[] = {{128, 48000, 12.0}, {96, 48000, 10.0}, {64, 32000, 8.0}};
  for (const Row& r : rows) {
    const Pcm pcm = musicLike(r.rate, 2, 3.0);
    const Judged j = codeAndDecode({r.kbps, r.rate, 2}, pcm);
    expectAccepted(j, "music " + std::to_string(r.kbps));
    const auto ref = channelOf(pcm, 2, 0), ff = channelOf(j.ff.pcm, 2, 0), fa = channelOf(j.fa.pcm, 2, 0);
    // Unlike a steady sine, this signal lets the delay be measured by correlation, so the two
    // constants are verified here. The segmental SNR below depends on them.
    EXPECT_EQ(findDelay(ref, ff, 4096), kFfmpegDelay);
    EXPECT_EQ(findDelay(ref, fa, 4096), kFaadDelay);
    const double sFf = segmentalSnrDb(ref, ff, kFfmpegDelay, 4096), sFa = segmentalSnrDb(ref, fa, kFaadDelay, 4096);
    const auto refDec = channelOf(ffmpegReference(pcm, r.rate, 2, r.kbps), 2, 0);
    // The other encoder's delay is measured, not assumed, so that its printed SNR is not spoiled
    // by a shift.
    const int refDelay = findDelay(ref, refDec, 4096);
    printf("music %dk: segmental snr ffmpeg %.2f faad %.2f; ffmpeg's encoder: %.2f (delay %d)\n", r.kbps, sFf, sFa,
           segmentalSnrDb(ref, refDec, refDelay, 4096), refDelay);
    EXPECT_GE(sFf, r.floorDb);
    EXPECT_NEAR(sFf, sFa, 0.5);
  }
}

}  // namespace

namespace {

struct RateResult : enctest::RateReplay {
  int maxPasses = 0, extra = 0;
};

// Codes ADTS and replays the frame sizes through the reservoir model.
RateResult measureRate(const enctest::Settings& s, const Pcm& pcm) {
  AACEncoderConfig cfg;
  EXPECT_TRUE(enctest::loadConfig(s, &cfg));
  AACEncoder* enc = AACEncoderOpen(&cfg);
  RateResult r;
  if (!enc) {
    // A function that returns a value cannot use ASSERT, so the failure is added by hand and an
    // empty result is returned.
    ADD_FAILURE() << "open";
    return r;
  }
  // Both figures must be read while the encoder is open. The average is converted from bytes to
  // bits, so that it has the unit of the reservoir size.
  const int size = enc->budget.reservoirSize, avg = 8 * enc->budget.averageBytes;
  const enctest::Encoded e = enctest::encodeAll(enc, cfg, pcm);
  r.maxPasses = enc->quantStats.maxPasses;
  r.extra = enc->quantStats.extraPasses;
  AACEncoderClose(enc);
  // Fills only the RateReplay base, so the pass counts stored above survive.
  static_cast<enctest::RateReplay&>(r) = enctest::replayRate(cfg, e, size, avg);
  return r;
}

// Ten seconds per row let the reservoir settle, so that the mean rate reflects the rate control
// more than the start.
TEST(EncoderRate, MeanBitrateAndReservoir) {
  struct Row {
    enctest::Settings s;
    const char* signal;
  } rows[] = {
      {{64, 32000, 2}, "music"},  {{96, 48000, 2}, "music"}, {{128, 48000, 2}, "music"},
      {{64, 32000, 2}, "sine"},   {{96, 48000, 2}, "sine"},  {{128, 48000, 2}, "sine"},
      {{480, 48000, 6, "5.1"}, "music"},
  };
  for (const Row& row : rows) {
    AACEncoderConfig cfg;
    ASSERT_TRUE(enctest::loadConfig(row.s, &cfg));
    const bool music = std::string(row.signal) == "music";
    const Pcm pcm = music ? musicLike(cfg.sampleRate, row.s.channels, 10.0)
                          : sine(cfg.sampleRate, row.s.channels, 10.0, std::vector<double>(size_t(row.s.channels), 1000.0), -6.0);
    const RateResult r = measureRate(row.s, pcm);
    printf("%s %dk %dch: %.2f kbit/s, reservoir model min %lld over %lld, largest block %d bits, passes %d (+%d)\n",
           row.signal, row.s.bitrateKbps, row.s.channels, r.kbps, (long long)r.minModel, (long long)r.maxOver,
           r.largestBlockBits, r.maxPasses, r.extra);
    // The tolerance is 5 percent of the nominal rate, so 128 kbit/s may come out between 121.6 and
    // 134.4.
    EXPECT_NEAR(r.kbps, row.s.bitrateKbps, 0.05 * row.s.bitrateKbps);
    // A minimum below 0 would mean that a frame used bits the reservoir did not hold, and a
    // decoder with the standard buffer could run dry. On the upper side 16 bits of excess are
    // tolerated.
    EXPECT_GE(r.minModel, 0);
    EXPECT_LE(r.maxOver, 16);
    // No block may exceed 6144 bits per channel, the size of the decoder's input buffer: 12288
    // bits for stereo and 36864 for the six-channel row.
    EXPECT_LE(r.largestBlockBits, 6144 * row.s.channels);
  }
}

}  // namespace

// One stream by every route into the decoder: ADTS, raw data blocks with an AudioSpecificConfig,
// the same blocks inside an ADIF file and old-syntax ADTS give the same samples; a damaged ADIF
// block gives silence and code 8 without disturbing the blocks behind it; faad reads the ADIF file
// as the same audio; our encoder's raw blocks with its AudioSpecificConfig decode as ffmpeg
// decodes them from an MP4 file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "aacdec/aacdec_decode_util.h"
#include "aacdec/aacdec_stream_build.h"
#include "aacdec/aacdec_test_util.h"
#include "aacenc/encoder_harness.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"

namespace aacdectest {
namespace {

// One call's output: its record and its samples as bytes.
struct Block {
  _DECODERFRAMEINFO info;
  Bytes pcm;
};

// Decodes raw data blocks one per call from `pos` on, after `init` configured the decoder.
// A failed call consumes nothing: block i is then stepped over by clean_lengths[i].
template <typename InitFn>
std::vector<Block> DecodeBlocks(const Bytes& data, size_t pos, int output_type, InitFn init,
                                const std::vector<int>& clean_lengths = {}) {
  std::vector<Block> out;
  Decoder d;
  d->GetCurrentConfiguration()->output_type = output_type;
  if (!init(d)) return out;
  Bytes buf = data;
  const int bytes_per_sample = output_type == 1 ? 2 : 4;
  while (pos < data.size()) {
    Block b;
    const void* s = d->Decode(&b.info, buf.data() + pos, static_cast<int>(data.size() - pos));
    if (s) {
      const uint8_t* p = static_cast<const uint8_t*>(s);
      b.pcm.assign(p, p + size_t(b.info.num_samples) * bytes_per_sample);
    }
    int step = b.info.bytes_consumed;
    if (step <= 0 && out.size() < clean_lengths.size()) step = clean_lengths[out.size()];
    out.push_back(std::move(b));
    if (step <= 0) break;
    pos += size_t(step);
  }
  return out;
}

Bytes Joined(const std::vector<Block>& blocks) {
  Bytes all;
  for (const Block& b : blocks) all.insert(all.end(), b.pcm.begin(), b.pcm.end());
  return all;
}

struct Routes {
  Bytes adts;
  Bytes raw;
  Bytes asc;
  Bytes adif;
  size_t adif_header = 0;
  Bytes old_adts;
  int frames = 0;
};

// A PNS-free stereo 48 kHz ffmpeg stream in every framing.
Routes MakeRoutes() {
  Routes r;
  const aactest::CorpusStream* s = aactest::findCorpusStream("stereo_48k");
  if (!s) return r;
  const std::string path = MakeStream(*s, "-aac_pns 0", "nopns");
  if (path.empty()) return r;
  r.adts = aactest::readFile(path);
  if (r.adts.size() < 7) return r;
  r.frames = static_cast<int>(aactest::splitAdts(r.adts).size());
  const int sf_index = (r.adts[2] >> 2) & 15;
  const int channel_configuration = ((r.adts[2] & 1) << 2) | (r.adts[3] >> 6);
  r.asc = LcConfig(sf_index, channel_configuration);
  r.raw = ToRawBlocks(r.adts);
  r.adif = MakeStereoAdif(r.raw, sf_index, &r.adif_header);
  r.old_adts = ToOldSyntax(r.adts, nullptr);
  return r;
}

TEST(AacdecRoutes, EveryFramingGivesTheSameSamples) {
  const Routes r = MakeRoutes();
  ASSERT_GT(r.frames, 10);
  ASSERT_FALSE(r.raw.empty());
  ASSERT_EQ(r.asc.size(), 2u);
  for (const int type : {1, 4}) {
    SCOPED_TRACE("output type " + std::to_string(type));
    const DecodedStream ref = DecodeFile(r.adts, type);
    ASSERT_EQ(ref.init_result, 0);
    ASSERT_EQ(ref.failed_frames, 0);
    ASSERT_EQ(ref.frames, r.frames);
    ASSERT_EQ(ref.pcm.size(), size_t(r.frames) * 1024 * 2 * ref.sample_bytes);
    // The reference is audio, not silence.
    const std::vector<double> x = Samples(ref, type);
    double peak = 0;
    for (double v : x) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, type == 1 ? 1000.0 : 0.03);

    struct Route {
      const char* name;
      std::function<Bytes(std::vector<int>* errors)> decode;
    };
    const auto errors_of = [](const std::vector<Block>& blocks, std::vector<int>* errors) {
      for (const Block& b : blocks)
        if (b.info.error) errors->push_back(b.info.error);
    };
    const std::vector<Route> routes = {
        {"raw blocks + AudioSpecificConfig",
         [&](std::vector<int>* errors) {
           Bytes asc = r.asc;
           const std::vector<Block> blocks = DecodeBlocks(r.raw, 0, type, [&](const Decoder& d) {
             unsigned long rate = 0, channels = 0;
             int frame_length = 0;
             return d->Init(asc.data(), asc.size(), &rate, &channels, &frame_length) == 0 &&
                    rate == 48000 && channels == 2 && d->GetStreamType() == 2;
           });
           errors_of(blocks, errors);
           return Joined(blocks);
         }},
        {"ADIF (stream form)",
         [&](std::vector<int>* errors) {
           const DecodedStream s = DecodeFile(r.adif, type);
           EXPECT_EQ(s.init_result, static_cast<int>(r.adif_header));
           *errors = s.errors;
           return s.pcm;
         }},
        {"old-syntax ADTS after SetOldSyntax",
         [&](std::vector<int>* errors) {
           // Each payload is handed over with exactly GetADTSAACPayloadLength bytes, as a host
           // does: a length one byte short would cut the block's last bits.
           const DecodedStream s =
               DecodeFile(r.old_adts, type, [](IDecoder* d) { d->SetOldSyntax(); });
           EXPECT_EQ(s.init_result, 0);
           EXPECT_EQ(s.frames, r.frames);
           *errors = s.errors;
           return s.pcm;
         }},
    };
    for (const Route& route : routes) {
      SCOPED_TRACE(route.name);
      std::vector<int> errors;
      const Bytes pcm = route.decode(&errors);
      EXPECT_TRUE(errors.empty()) << "first error " << errors.front();
      ASSERT_EQ(pcm.size(), ref.pcm.size());
      size_t first_diff = pcm.size();
      for (size_t i = 0; i < pcm.size() && first_diff == pcm.size(); ++i)
        if (pcm[i] != ref.pcm[i]) first_diff = i;
      EXPECT_EQ(first_diff, pcm.size()) << "first differing sample "
                                        << first_diff / ref.sample_bytes;
    }
  }
}

// The ADIF file is read by an independent decoder too, as the same audio: faad drops the first
// frame and otherwise stays within its agreement with us on ADTS.
TEST(AacdecRoutes, AdifIsAlsoDecodedByFaad) {
  const Routes r = MakeRoutes();
  ASSERT_GT(r.frames, 10);
  const std::string path = aactest::scratchPath("routes_adif", "aac");
  ASSERT_TRUE(aactest::writeFile(path, r.adif));
  const aactest::Decoded ours = aactest::decodeStrictOwn(path);
  const aactest::Decoded faad = aactest::decodeStrictFaad(path);
  std::remove(path.c_str());
  ASSERT_TRUE(ours.accepted) << ours.complaints;
  ASSERT_TRUE(faad.accepted) << faad.complaints;
  EXPECT_EQ(faad.channels, 2);
  EXPECT_EQ(faad.sampleRate, 48000);
  EXPECT_EQ(faad.pcm.size(), size_t(r.frames - 1) * 1024 * 2);
  const aactest::PcmDifference d = aactest::comparePcm(ours, faad, 1024);
  ASSERT_TRUE(d.compared);
  std::printf("ADIF: largest difference from faad %d LSB, rms %.3f\n", d.max, d.rms);
  EXPECT_EQ(d.pairing, (std::vector<int>{0, 1}));
  EXPECT_LE(d.max, 2);
  EXPECT_LE(d.rms, 0.5);
}

TEST(AacdecRoutes, DamagedAdifBlockIsSilentAndTheNextDecodes) {
  const Routes r = MakeRoutes();
  ASSERT_GT(r.frames, 20);
  const auto init_stream = [](Bytes* file) {
    return [file](const Decoder& d) {
      int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 1;
      unsigned long rate = 0, channels = 0;
      return d->Init(file->data(), file->size(), &consumed, &needed, &frame_bytes, &rate,
                     &channels, &frame_length, &sync) > 0;
    };
  };
  Bytes clean_file = r.adif;
  const std::vector<Block> clean = DecodeBlocks(clean_file, r.adif_header, 1, init_stream(&clean_file));
  ASSERT_EQ(static_cast<int>(clean.size()), r.frames);
  std::vector<int> lengths;
  size_t damaged_at = r.adif_header;
  constexpr int kDamaged = 10;
  for (int i = 0; i < r.frames; ++i) {
    ASSERT_EQ(clean[i].info.error, 0) << "block " << i;
    lengths.push_back(clean[i].info.bytes_consumed);
    if (i < kDamaged) damaged_at += size_t(clean[i].info.bytes_consumed);
  }

  // The damaged block starts with a coupling channel element, which is not decoded.
  Bytes bad_file = r.adif;
  bad_file[damaged_at] = static_cast<uint8_t>((bad_file[damaged_at] & 0x1F) | (2 << 5));
  const std::vector<Block> bad =
      DecodeBlocks(bad_file, r.adif_header, 1, init_stream(&bad_file), lengths);
  ASSERT_EQ(bad.size(), clean.size());
  for (int i = 0; i < r.frames; ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const _DECODERFRAMEINFO& info = bad[i].info;
    if (i == kDamaged) {
      EXPECT_EQ(info.error, 8);
      EXPECT_EQ(info.bytes_consumed, 0);
      EXPECT_EQ(info.num_samples, 1024 * 2);
      ASSERT_EQ(bad[i].pcm.size(), 1024u * 2 * 2);
      EXPECT_EQ(bad[i].pcm, Bytes(bad[i].pcm.size(), 0));
      continue;
    }
    EXPECT_EQ(info.error, 0);
    EXPECT_EQ(info.bytes_consumed, lengths[i]);
    EXPECT_EQ(info.num_samples, 1024 * 2);
    if (i == kDamaged + 1) {
      // Its overlap comes from the lost block, so it only has to carry audio.
      int peak = 0;
      for (size_t k = 0; k + 1 < bad[i].pcm.size(); k += 2) {
        int16_t v;
        std::memcpy(&v, &bad[i].pcm[k], 2);
        peak = std::max(peak, std::abs(int(v)));
      }
      EXPECT_GT(peak, 100);
    } else {
      EXPECT_EQ(bad[i].pcm, clean[i].pcm);  // before the damage, and once the overlap is its own
    }
  }
}

TEST(AacdecRoutes, OwnRawBlocksMatchFfmpegDecodingTheMp4) {
  struct Case {
    int channels;
    const char* layout;
    int kbps;
    std::vector<double> tones;  // one per input channel, all within the LFE's band for 5.1
  };
  const Case cases[] = {
      {2, nullptr, 128, {440, 1250}},
      {6, "5.1", 480, {110, 150, 190, 70, 230, 260}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels");
    enctest::Settings settings;
    settings.bitrateKbps = c.kbps;
    settings.channels = c.channels;
    settings.layout = c.layout;
    settings.outputFormat = 0;  // raw blocks
    AACEncoderConfig config{};
    ASSERT_TRUE(enctest::loadConfig(settings, &config));
    AACEncoder* encoder = AACEncoderOpen(&config);
    ASSERT_NE(encoder, nullptr);
    // A tone per channel plus a burst every 0.25 s, so that short windows are coded too.
    aactest::Pcm pcm = aactest::sine(48000, c.channels, 1.0, c.tones, -6.0);
    for (size_t i = 0; i < pcm.size(); ++i) {
      const size_t n = i / size_t(c.channels);
      if (n % 12000 < 64) pcm[i] = static_cast<int16_t>(pcm[i] / 2 + ((n * 7919 + i) % 17 - 8) * 1000);
    }
    const enctest::Encoded encoded = enctest::encodeAll(encoder, config, pcm);
    AACEncoderClose(encoder);
    const std::string path = enctest::writeStream(config, encoded, "own_raw");
    const aactest::Decoded ff = aactest::decodeStrictFfmpeg(path, config.channels);
    std::remove(path.c_str());
    ASSERT_TRUE(ff.accepted) << ff.complaints;

    Bytes asc(64);
    asc.resize(size_t(AACGetMP4ConfigInfo(&config, asc.data(), static_cast<int>(asc.size()))));
    Decoder d;
    unsigned long rate = 0, channels = 0;
    ASSERT_EQ(InitRaw(d, asc, &rate, &channels), 0);
    ASSERT_EQ(channels, static_cast<unsigned long>(c.channels));
    std::vector<int16_t> ours;
    for (const std::vector<uint8_t>& block : encoded.frames) {
      if (block.empty()) continue;
      Bytes copy = block;
      _DECODERFRAMEINFO info;
      const auto* s = static_cast<const int16_t*>(d->Decode(&info, copy.data(), int(copy.size())));
      ASSERT_EQ(info.error, 0);
      ASSERT_EQ(info.bytes_consumed, static_cast<int>(copy.size()));
      ours.insert(ours.end(), s, s + info.num_samples);
    }
    ASSERT_EQ(ours.size(), ff.pcm.size());
    // Our channels are in element order, ffmpeg's in its own: each of ours is paired with a
    // distinct ffmpeg channel. The LFE is held to the same 1 LSB as the others: its stream codes
    // only the lines an LFE may carry.
    aactest::Decoded own;
    own.channels = c.channels;
    own.pcm = ours;
    const aactest::PcmDifference diff = aactest::comparePcm(own, ff);
    ASSERT_TRUE(diff.compared);
    std::printf("largest difference from ffmpeg %d LSB, rms %.3f\n", diff.max, diff.rms);
    EXPECT_LE(diff.max, 1);
    const size_t frames = ours.size() / size_t(c.channels);
    for (int ch = 0; ch < c.channels; ++ch) {
      double e = 0;
      for (size_t i = 0; i < frames; ++i) {
        const double v = ours[i * size_t(c.channels) + size_t(ch)];
        e += v * v;
      }
      EXPECT_GT(std::sqrt(e / double(frames)), 5000.0) << "channel " << ch << " is nearly silent";
    }
  }
}

TEST(AacdecRoutes, OwnFourteenChannelLayoutCarriesEachTone) {
  // "14.0": seven channel pairs described by a program_config_element, raw blocks with the
  // AudioSpecificConfig, at the lowest rate that keeps 48 kHz. The installed ffmpeg plays eight of
  // its channels, so the tones are the reference.
  enctest::Settings settings;
  settings.bitrateKbps = 96 * 14;
  settings.channels = 14;
  settings.layout = "14.0";
  settings.outputFormat = 0;
  AACEncoderConfig config{};
  ASSERT_TRUE(enctest::loadConfig(settings, &config));
  ASSERT_EQ(config.usePce, 1);
  AACEncoder* encoder = AACEncoderOpen(&config);
  ASSERT_NE(encoder, nullptr);
  std::vector<double> tones;
  for (int c = 0; c < 14; ++c) tones.push_back(300.0 + 250.0 * c);
  const aactest::Pcm pcm = aactest::sine(48000, 14, 1.0, tones, -20.0);
  const enctest::Encoded encoded = enctest::encodeAll(encoder, config, pcm);
  AACEncoderClose(encoder);
  Bytes asc(64);
  asc.resize(size_t(AACGetMP4ConfigInfo(&config, asc.data(), static_cast<int>(asc.size()))));

  const aactest::OwnDecoded own = aactest::decodeOwnRaw(asc, encoded.frames, 1);
  ASSERT_EQ(own.initResult, 0);
  EXPECT_EQ(own.channels, 14u);
  EXPECT_EQ(own.rate, 48000u);
  EXPECT_EQ(own.failedFrames, 0) << "first error " << (own.errors.empty() ? 0 : own.errors.front());
  ASSERT_EQ(own.pcm.size(), encoded.frames.size() * 1024 * 14 * 2);
  aactest::Pcm decoded(own.pcm.size() / 2);
  std::memcpy(decoded.data(), own.pcm.data(), own.pcm.size());
  // Channels come out in element order: input channel c at its coded position channelMap[c].
  for (int c = 0; c < 14; ++c) {
    const std::vector<double> x = aactest::channelOf(decoded, 14, config.channelMap[c]);
    EXPECT_NEAR(aactest::dominantFrequency(x, 48000), tones[size_t(c)], 12.0) << "channel " << c;
    EXPECT_NEAR(aactest::levelDb(x, 4096), -23.0, 1.0) << "channel " << c;
  }
}

}  // namespace
}  // namespace aacdectest

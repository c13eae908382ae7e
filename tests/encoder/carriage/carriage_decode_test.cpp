// Embedded metadata carried through the wrapper into real coded streams: the independent decoders
// play every stream exactly as the stream without metadata, and the payloads read back intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "aacenc/encoder_harness.h"
#include "core_audio_encoder.h"
#include "encoder_attributes.h"
#include "fake_host_codec.h"
#include "meta_extractor.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"
#include "vekaudiocodec/kubc.h"

using vekaudiocodec::AudioDataContainer;
using vekaudiocodec::CodecData;
using Bytes = std::vector<uint8_t>;
using Frames = std::vector<Bytes>;

namespace {

constexpr int kRate = 48000;
// Most bytes a returned frame may have, metadata included. The loop below measures both its
// must-fit and its must-refuse condition against this number.
constexpr uint32_t kLimit = 1836;

// Raw AAC blocks have no header to state their sampling rate, so the rate code has to be set here.
// Callers that want another output format overwrite that one field.
KUBC_Options rawOptions() {
  KUBC_Options o;
  KUBC_OptionsSetDefaults(&o);
  o.inputFormat = o.outputFormat = 2;
  o.sampleRateCode = KUBC_GetSampleRate(kRate);
  return o;
}

// Converts each ADTS frame on its own, so that one element of the result is one raw block. A
// missing stream or a failed conversion gives an empty list, which the size check at the start of
// the test turns into a failure.
Frames corpusFrames() {
  const aactest::CorpusStream* s = aactest::findCorpusStream("stereo_48k");
  if (!s) return {};
  Frames frames;
  for (const Bytes& adts : aactest::splitAdts(aactest::readFile(aactest::corpusStreamPath(*s)))) {
    KUBC_Options o;
    KUBC_OptionsSetDefaults(&o);
    o.outputFormat = 2;
    Bytes raw(adts.size());
    KUBC_Buffer in = {const_cast<uint8_t*>(adts.data()), adts.size(), 0};
    KUBC_Buffer out = {raw.data(), raw.size(), 0};
    KUBC_Result r = {};
    KUBC_ConvertStream(&o, &r, &in, &out);
    if (r.apiCode != 0) return {};
    raw.resize(out.used);
    frames.push_back(raw);
  }
  return frames;
}

Frames ownFrames(int kbps) {
  enctest::Settings s;
  s.bitrateKbps = kbps;
  s.outputFormat = 0;
  AACEncoderConfig config;
  // The raw options, the MP4 writer and the wrapper are all set up for kRate, so a configuration
  // loaded at another rate is refused here.
  if (!enctest::loadConfig(s, &config) || config.sampleRate != kRate) return {};
  AACEncoder* enc = AACEncoderOpen(&config);
  if (!enc) return {};
  const enctest::Encoded e = enctest::encodeAll(enc, config, aactest::musicLike(kRate, 2, 0.5));
  AACEncoderClose(enc);
  return e.frames;
}

// Joins the blocks and converts them in one call. The frame lengths are not passed on, so the
// converter has to find each block's end by parsing it, metadata included.
Bytes toAdts(const Frames& frames) {
  Bytes joined;
  for (const Bytes& f : frames) joined.insert(joined.end(), f.begin(), f.end());
  // Leaves 16 bytes per frame and 64 more for the headers. Twenty frames of 300 bytes get 6000 +
  // 320 + 64 = 6384 bytes, while 7-byte ADTS headers need only 140 of the extra 384.
  Bytes out(joined.size() + 16 * frames.size() + 64);
  KUBC_Options o = rawOptions();
  o.outputFormat = 0;
  KUBC_Buffer in = {joined.data(), joined.size(), 0};
  KUBC_Buffer ob = {out.data(), out.size(), 0};
  KUBC_Result r = {};
  KUBC_ConvertStream(&o, &r, &in, &ob);
  EXPECT_EQ(r.apiCode, 0);
  out.resize(ob.used);
  return out;
}

// The metadata the decoder's extractor finds in a raw 48 kHz frame.
Bytes payloadOf(const Bytes& frame) {
  static vekaudiodecoder::MetaExtractorAAC extractor;
  vekaudiocodec::CodecData in;
  in.data = frame.data();
  in.size = static_cast<uint32_t>(frame.size());
  vekaudiocodec::CodecData meta;
  EXPECT_EQ(extractor.extract(in, meta, 48000), 0);
  // Returns a copy, so a result does not depend on the memory meta points to once the shared
  // extractor runs again. No metadata gives an empty vector.
  return Bytes(meta.data, meta.data + meta.size);
}

struct Decodes {
  aactest::Decoded ff, fa, own;
};

Decodes decodeFile(const std::string& stem, const std::string& ext, bool own,
                   const std::function<bool(const std::string&)>& write) {
  const std::string path = aactest::scratchPath(stem, ext);
  Decodes d;
  EXPECT_TRUE(write(path)) << path;
  d.ff = aactest::decodeStrictFfmpeg(path, 2);
  d.fa = aactest::decodeStrictFaad(path);
  // Without this decode d.own stays default-constructed, so callers that pass false must not
  // compare it.
  if (own) d.own = aactest::decodeStrictOwn(path);
  std::remove(path.c_str());
  return d;
}

// samePcm false: the decoder's noise substitution runs from a process-wide generator seeded from
// the clock, so two decodes of a stream with noise-filled bands differ there; only the decode
// itself and its length are compared.
void expectSame(const aactest::Decoded& got, const aactest::Decoded& ref, const char* who, bool samePcm = true) {
  SCOPED_TRACE(who);
  // ASSERT leaves only this helper, not the test that called it, so the remaining comparisons
  // still run after a refused reference.
  ASSERT_TRUE(ref.accepted) << ref.complaints;
  EXPECT_TRUE(got.accepted) << got.complaints;
  EXPECT_EQ(got.channels, 2);
  EXPECT_FALSE(got.pcm.empty());
  if (samePcm) {
    EXPECT_TRUE(got.pcm == ref.pcm);
  } else {
    EXPECT_EQ(got.pcm.size(), ref.pcm.size());
  }
}

class MetaCarriage : public testing::TestWithParam<int> {};  // 0: corpus; else our encoder kbit/s

}  // namespace

TEST_P(MetaCarriage, DecodersPlayTheStreamUnchangedAndPayloadsReadBack) {
  const Frames source = GetParam() == 0 ? corpusFrames() : ownFrames(GetParam());
  // More than ten frames also means that each of the five payload sizes below is used at least
  // twice.
  ASSERT_GT(source.size(), 10u);
  const std::string stem = "carriage_" + std::to_string(GetParam());
  const Bytes plainAsc = {0x11, 0x90};
  // The sizes lie on both sides of the 510-byte chunk border: 1, 300 and 510 need one chunk, 511
  // and 700 need two.
  const uint32_t sizes[] = {1, 300, 510, 511, 700};
  size_t largest = 0;

  const Decodes refAdts = decodeFile(stem + "_ref", "aac", false, [&](const std::string& p) {
    return aactest::writeFile(p, toAdts(source));
  });
  const Decodes refMp4 = decodeFile(stem + "_ref", "mp4", true, [&](const std::string& p) {
    return aactest::writeMp4(p, plainAsc, source, kRate, 2);
  });
  // The source must hold no metadata of its own, or a payload read back later would not prove that
  // the wrapper inserted it.
  for (const Bytes& f : source) EXPECT_TRUE(payloadOf(f).empty());

  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    carriagetest::FakeHostCodec host;
    // The fake host serves one of these frames per encode call, in order, so call i can be
    // compared with source[i].
    host.frames = source;
    vekaudioencoder::VekAudioEncoderAttributes attributes;
    attributes.setInt32Data("vek-decoder-config", mode);
    vekaudioencoder::VekAudioEncoderInitConfig init = {};
    init.sampleRate = kRate;
    init.outputChannels = 2;
    vekaudioencoder::VekAudioEncoderCodecConfig codec = {};
    vekaudioencoder::VekAudioEncoderConfig config = {};
    config.initConfig = &init;
    config.codecConfig = &codec;
    vekaudioencoder::VekCoreAudioEncoder wrapper;
    wrapper.setInitAttributes(&attributes);
    ASSERT_EQ(wrapper.init(config, &host, "stereo", "array", true), 0);
    const Bytes asc(config.codecConfigData, config.codecConfigData + config.codecConfigLength);

    Frames coded;
    int refused = 0;
    for (size_t i = 0; i < source.size(); ++i) {
      const uint32_t M = sizes[i % 5];
      const uint32_t F = uint32_t(source[i].size());
      // Rounds up, as an AAC data stream element holds at most 510 bytes: 510 gives 1019 / 510 = 1
      // and 511 gives 1020 / 510 = 2.
      const uint32_t chunks = (M + 509) / 510;
      Bytes meta(M);
      // k * 7 alone repeats every 256 bytes in the low byte. The k >> 8 term breaks that, so bytes
      // 0 and 256 of frame 0 are 0 and 1, and a shifted or swapped part shows up.
      for (uint32_t k = 0; k < M; ++k) meta[k] = uint8_t(i * 31 + k * 7 + (k >> 8));
      AudioDataContainer out;
      out.metaCount = 1;
      out.meta[0] = {meta.data(), M, 0};
      const int rc = wrapper.encode(nullptr, out);
      ASSERT_TRUE(rc == 0 || rc == -22) << rc;
      // Allowing 4 bytes of overhead per chunk the payload must fit, and below, with only 1 per
      // chunk, it must be refused; between the two either code passes. With M = 700, F = 1100
      // gives 1808 and must succeed, F = 1130 gives 1838 here but 1832 below and is left open, and
      // F = 1135 gives 1837 below and must fail.
      if (F + M + 4 * chunks <= kLimit) {
        EXPECT_EQ(rc, 0) << F << " " << M;
      }
      if (chunks + M + F > kLimit) {
        EXPECT_EQ(rc, -22) << F << " " << M;
      }
      const Bytes frame(out.frame.data, out.frame.data + out.frame.size);
      ASSERT_LE(frame.size(), kLimit);
      if (rc == 0) {
        EXPECT_EQ(payloadOf(frame), meta);
        largest = std::max(largest, frame.size());
      } else {
        // A refusal costs only the metadata: the host's frame comes back unchanged and still joins
        // the stream, so the frame count matches the reference.
        ++refused;
        EXPECT_EQ(frame, source[i]);
        EXPECT_TRUE(payloadOf(frame).empty());
      }
      coded.push_back(frame);
    }
    // Both modes write the same file name, which works because decodeFile removes the file after
    // decoding.
    const Decodes adts = decodeFile(stem + "_adts", "aac", false, [&](const std::string& p) {
      return aactest::writeFile(p, toAdts(coded));
    });
    expectSame(adts.ff, refAdts.ff, "ffmpeg ADTS");
    expectSame(adts.fa, refAdts.fa, "faad ADTS");
    const Decodes mp4 = decodeFile(stem + "_m" + std::to_string(mode), "mp4", true,
                                   [&](const std::string& p) {
                                     // Uses the configuration the wrapper returned, so the
                                     // decoders meet the rewritten form as well as the changed
                                     // frames.
                                     return aactest::writeMp4(p, asc, coded, kRate, 2);
                                   });
    expectSame(mp4.ff, refMp4.ff, "ffmpeg MP4");
    // faad's MP4 front-end does not open a track whose configuration describes the channels by a
    // program config element (it reports "Error opening file"); ffmpeg and our decoder play it.
    if (mode == 0) {
      expectSame(mp4.fa, refMp4.fa, "faad MP4");
    } else {
      EXPECT_FALSE(mp4.fa.accepted) << "faad now opens the program-config form; check it too";
    }
    // The corpus stream (ffmpeg's encoder) fills bands with noise; our own encoder's streams here
    // do not, and decode to identical PCM.
    expectSame(mp4.own, refMp4.own, "own MP4", GetParam() != 0);
    std::printf("[ carriage ] source %d mode %d: %zu frames, %d refused, largest %zu bytes\n",
                GetParam(), mode, coded.size(), refused, largest);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, MetaCarriage, testing::Values(0, 128, 256));

// The AAC decoder adapter on its own: what init answers and refuses, PCM that an independent
// decoder agrees with, the delay a host sees, and a damaged frame that fails alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "aac_decoder_adapter.h"
#include "aac_encoder_adapter.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"
#include "support/alloc_count.h"

namespace {

using vekaudiocodec::AudioDataContainer;
using vekaudiodecoder::AudioDecoderConfig;
using vekhost::AacDecoderAdapter;
using vekhost::AacEncoderAdapter;

struct Stream {
  std::vector<uint8_t> asc;
  std::vector<std::vector<uint8_t>> blocks;
};

// Codes interleaved whole frames with our encoder through its host adapter.
Stream Code(const aactest::Pcm& pcm, int channels) {
  AacEncoderAdapter enc;
  vekaudioencoder::AudioEncoderConfig c = {};
  c.encoderName = "array";
  c.inputFormat = "raw";
  c.channels = int16_t(channels);
  c.sampleRate = 48000;
  c.hostFlag = 1;
  Stream s;
  if (enc.init(c) != 0) return s;
  s.asc.assign(c.codecConfigData, c.codecConfigData + c.codecConfigLength);
  std::vector<uint8_t> out(size_t(c.maxOutputBytes));
  const size_t frame = 1024 * size_t(channels);
  for (size_t at = 0; at + frame <= pcm.size(); at += frame) {
    int n = 0;
    if (enc.encode(reinterpret_cast<const uint8_t*>(pcm.data() + at), out.data(), &n, nullptr, nullptr, 0) != 0)
      return {};
    s.blocks.emplace_back(out.begin(), out.begin() + n);
  }
  return s;
}

AudioDataContainer Csd(const std::vector<uint8_t>& asc) {
  AudioDataContainer csd;
  csd.frame.data = asc.data();
  csd.frame.size = uint32_t(asc.size());
  return csd;
}

// Decodes every block; a failed block adds 1024 silent samples per channel.
aactest::Decoded DecodeAll(AacDecoderAdapter& dec, const Stream& s, int channels, int* failed,
                           std::vector<int>* errors = nullptr) {
  aactest::Decoded d;
  d.ran = true;
  d.channels = channels;
  d.sampleRate = 48000;
  *failed = 0;
  for (const auto& b : s.blocks) {
    const uint8_t* pcm = nullptr;
    if (dec.decode(b.data(), uint32_t(b.size()), &pcm) != 0) {
      ++*failed;
      EXPECT_EQ(pcm, nullptr);
      if (errors) errors->push_back(dec.lastFrameError());
      d.pcm.insert(d.pcm.end(), 1024 * size_t(channels), 0);
      continue;
    }
    const int16_t* p = reinterpret_cast<const int16_t*>(pcm);
    d.pcm.insert(d.pcm.end(), p, p + 1024 * size_t(channels));
  }
  d.accepted = *failed == 0;
  return d;
}

TEST(AacDecoderAdapter, InitAnswersFromTheConfiguration) {
  const struct {
    std::vector<uint8_t> asc;
    int status;
    int channels, rate;
  } rows[] = {
      {{0x11, 0x90}, 0, 2, 48000},            // AAC-LC, 48 kHz, stereo
      {{0x11, 0x88}, 0, 1, 48000},            // mono
      {{0x12, 0x10}, 0, 2, 44100},            // 44.1 kHz
      {{0x11, 0xB0}, 0, 6, 48000},            // channel configuration 6
      {{0x11, 0x94}, vekhost::kAacDecoderBadConfig, 0, 0},  // the 960-sample frame-length flag
      {{0x11}, vekhost::kAacDecoderBadConfig, 0, 0},        // too short
      {{0x0F, 0x90}, vekhost::kAacDecoderBadConfig, 0, 0},  // object type 1 (Main)
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.asc[0]) + " " + std::to_string(r.asc.size()));
    AacDecoderAdapter dec;
    AudioDecoderConfig cfg = {};
    cfg.frameLength = -7;
    EXPECT_EQ(dec.init(Csd(r.asc), cfg), r.status);
    EXPECT_STREQ(dec.codecName(), "aac");
    if (r.status != 0) {
      EXPECT_EQ(cfg.frameLength, -7);  // nothing answered
      const uint8_t frame[8] = {};
      const uint8_t* pcm = reinterpret_cast<const uint8_t*>(frame);
      EXPECT_EQ(dec.decode(frame, sizeof frame, &pcm), vekhost::kAacDecoderNotOpen);
      EXPECT_EQ(pcm, nullptr);
      continue;
    }
    EXPECT_EQ(cfg.channels, r.channels);
    EXPECT_EQ(cfg.sampleRate, r.rate);
    EXPECT_EQ(cfg.frameLength, 1024);
    EXPECT_EQ(cfg.delay, 0);
  }
}

TEST(AacDecoderAdapter, RefusesCallsOutOfOrderAndNullArguments) {
  AacDecoderAdapter dec;
  AudioDecoderConfig cfg = {};
  EXPECT_EQ(dec.init(AudioDataContainer{}, cfg), vekhost::kAacDecoderBadArgument);
  EXPECT_EQ(dec.flush(), vekhost::kAacDecoderNotOpen);
  const std::vector<uint8_t> asc = {0x11, 0x90};
  ASSERT_EQ(dec.init(Csd(asc), cfg), 0);
  const uint8_t* pcm = nullptr;
  const uint8_t byte = 0;
  EXPECT_EQ(dec.decode(nullptr, 4, &pcm), vekhost::kAacDecoderBadArgument);
  EXPECT_EQ(dec.decode(&byte, 0, &pcm), vekhost::kAacDecoderBadArgument);
  EXPECT_EQ(dec.decode(&byte, 1, nullptr), vekhost::kAacDecoderBadArgument);
  EXPECT_EQ(dec.flush(), 0);
}

// The adapter's PCM is what ffmpeg decodes from the same stream, from the first frame on, and the
// encoder's 2048 samples are the whole delay a host sees: the first decoded frame is kept.
TEST(AacDecoderAdapter, DecodesWhatAnIndependentDecoderDecodes) {
  const aactest::Pcm in = aactest::musicLike(48000, 2, 1.0);
  const Stream s = Code(in, 2);
  ASSERT_FALSE(s.blocks.empty());
  AacDecoderAdapter dec;
  AudioDecoderConfig cfg = {};
  ASSERT_EQ(dec.init(Csd(s.asc), cfg), 0);
  int failed = -1;
  const aactest::Decoded ours = DecodeAll(dec, s, 2, &failed);
  EXPECT_EQ(failed, 0);
  ASSERT_EQ(ours.pcm.size(), s.blocks.size() * 2048);

  for (int ch = 0; ch < 2; ++ch) {
    const std::vector<double> ref = aactest::channelOf(in, 2, ch);
    const std::vector<double> got = aactest::channelOf(ours.pcm, 2, ch);
    EXPECT_EQ(aactest::findDelay(ref, got, 4096), 2048) << "channel " << ch;
    EXPECT_GT(aactest::snrDb(ref, got, 2048, 4096), 10.0) << "channel " << ch;
  }

  const std::string path = std::string(VEK_BINARY_DIR) + "/aac_decoder_adapter_test.m4a";
  ASSERT_TRUE(aactest::writeMp4(path, s.asc, s.blocks, 48000, 2));
  const aactest::Decoded ff = aactest::decodeStrictFfmpeg(path, 2);
  ASSERT_TRUE(ff.accepted) << ff.complaints;
  const aactest::PcmDifference diff = aactest::comparePcm(ours, ff);
  ASSERT_TRUE(diff.compared);
  EXPECT_LE(diff.max, 4);
  EXPECT_EQ(diff.pairing, (std::vector<int>{0, 1}));
}

// A damaged frame fails alone: no PCM for it, and the frames after it decode as before.
TEST(AacDecoderAdapter, ADamagedFrameFailsAloneAndFlushKeepsTheDecoderUsable) {
  const aactest::Pcm in = aactest::whiteNoise(48000, 2, 0.25, -20.0);
  Stream s = Code(in, 2);
  ASSERT_GE(s.blocks.size(), 10u);
  AacDecoderAdapter clean;
  AudioDecoderConfig cfg = {};
  ASSERT_EQ(clean.init(Csd(s.asc), cfg), 0);
  int failed = -1;
  const aactest::Decoded reference = DecodeAll(clean, s, 2, &failed);
  ASSERT_EQ(failed, 0);

  Stream damaged = s;
  std::vector<uint8_t>& bad = damaged.blocks[5];
  bad.assign(bad.size(), 0xFF);  // an element id of 7 (END) never comes first: a broken frame
  bad[0] = 0x20;                 // a CPE ...
  bad[1] = 0xFF;                 // ... with a global gain and an impossible section layout
  AacDecoderAdapter dec;
  ASSERT_EQ(dec.init(Csd(s.asc), cfg), 0);
  std::vector<int> errors;
  const aactest::Decoded got = DecodeAll(dec, damaged, 2, &failed, &errors);
  EXPECT_EQ(failed, 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0], 0);
  EXPECT_EQ(dec.lastFrameError(), 0);
  // From two frames after the damage (the overlap of frame 6 still holds what frame 5 left) the
  // output equals the clean decode.
  const size_t from = 7 * 2048;
  ASSERT_EQ(got.pcm.size(), reference.pcm.size());
  EXPECT_TRUE(std::equal(got.pcm.begin() + long(from), got.pcm.end(), reference.pcm.begin() + long(from)));

  // flush drops the history: the next frame decodes like a first frame.
  ASSERT_EQ(dec.flush(), 0);
  AacDecoderAdapter fresh;
  ASSERT_EQ(fresh.init(Csd(s.asc), cfg), 0);
  const uint8_t *a = nullptr, *b = nullptr;
  ASSERT_EQ(dec.decode(s.blocks[3].data(), uint32_t(s.blocks[3].size()), &a), 0);
  ASSERT_EQ(fresh.decode(s.blocks[3].data(), uint32_t(s.blocks[3].size()), &b), 0);
  EXPECT_EQ(std::memcmp(a, b, 2048 * sizeof(int16_t)), 0);
}

// After init, decoding (and flushing) allocates nothing: frames of the stream's channel count fit
// the buffers made at init.
TEST(AacDecoderAdapter, DecodeAllocatesNothing) {
#ifndef VEK_TEST_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "needs the AddressSanitizer runtime's allocation hooks";
#else
  const Stream s = Code(aactest::musicLike(48000, 2, 0.5), 2);
  ASSERT_GE(s.blocks.size(), 8u);
  AacDecoderAdapter dec;
  AudioDecoderConfig cfg = {};
  ASSERT_EQ(dec.init(Csd(s.asc), cfg), 0);
  testsupport::AllocationCounter counter;
  for (const auto& b : s.blocks) {
    const uint8_t* pcm = nullptr;
    ASSERT_EQ(dec.decode(b.data(), uint32_t(b.size()), &pcm), 0);
  }
  ASSERT_EQ(dec.flush(), 0);
  EXPECT_EQ(counter.Stop(), 0);
#endif
}

}  // namespace

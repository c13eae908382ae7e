// Metadata extraction from the raw frames of our own AAC-LC encoder (stereo, 48 kHz, 128 and
// 256 kbit/s): the coded frames carry nothing, and payloads the data-stream editor inserts come back
// byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "aacenc/encoder_harness.h"
#include "meta_extractor.h"
#include "support/aac/aac_signals.h"
#include "vekaudiocodec/kubc.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vekaudiocodec::CodecData;

constexpr int kRateHz = 48000;
constexpr size_t kFrameCapacity = 1836;  // largest stereo raw data block plus 300 bytes

// Borrows the bytes without copying them, so the vector must outlive the view and not be resized
// while it is in use.
CodecData view(const Bytes& b) {
  CodecData d;
  d.data = b.data();
  d.size = static_cast<uint32_t>(b.size());
  return d;
}

TEST(MetaExtractorStreams, PayloadsInsertedIntoEncoderFramesComeBack) {
  // The lengths sit around the 510-byte split made below: 510 still fits one element, 511 needs a
  // second one holding a single byte.
  const size_t sizes[] = {1, 300, 510, 511, 700};
  vekaudiodecoder::MetaExtractor* x = vekaudiodecoder::MetaExtractor::create("aac");
  ASSERT_NE(x, nullptr);
  for (int kbps : {128, 256}) {
    SCOPED_TRACE(kbps);
    enctest::Settings s;
    s.sampleRate = kRateHz;
    s.bitrateKbps = kbps;
    s.outputFormat = 0;  // raw data blocks
    AACEncoderConfig config;
    ASSERT_TRUE(enctest::loadConfig(s, &config));
    ASSERT_EQ(config.sampleRate, kRateHz);
    AACEncoder* enc = AACEncoderOpen(&config);
    ASSERT_NE(enc, nullptr);
    const enctest::Encoded e = enctest::encodeAll(enc, config, aactest::musicLike(kRateHz, 2, 0.5));
    AACEncoderClose(enc);
    ASSERT_GT(e.frames.size(), 20u);
    int carried = 0;
    for (size_t f = 0; f < e.frames.size(); ++f) {
      SCOPED_TRACE(f);
      const Bytes& frame = e.frames[f];
      CodecData meta;
      ASSERT_EQ(x->extract(view(frame), meta, kRateHz), 0);
      // One extractor serves every frame at both bitrates, so a payload kept from the frame before
      // would show up here.
      EXPECT_EQ(meta.size, 0u);

      const size_t size = sizes[f % 5];
      Bytes payload(size);
      // The start value moves by 13 per frame and neighbouring bytes differ by 7, so stale,
      // shifted or swapped data fails the comparison.
      for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(f * 13 + i * 7);
      const size_t first = size < 510 ? size : 510;
      KUBC_Options o;
      KUBC_OptionsSetDefaults(&o);
      o.inputFormat = o.outputFormat = 2;
      o.sampleRateCode = KUBC_GetSampleRate(kRateHz);
      KUBC_Buffer in{const_cast<uint8_t*>(frame.data()), frame.size(), 0};
      // Both items point into payload, which must stay alive through the insert. Up to 510 bytes
      // the second item is empty and the count passed below leaves it out.
      KUBC_Buffer items[2] = {{payload.data(), first, 0}, {payload.data() + first, size - first, 0}};
      const uint8_t tags[2] = {0, 1};
      Bytes out(kFrameCapacity);
      KUBC_Buffer outBuf{out.data(), out.size(), 0};
      KUBC_Result r{};
      KUBC_InsertDataStream(&o, &r, &in, items, tags, size > first ? 2 : 1, &outBuf);
      if (r.apiCode != 0) {
        // With 700 payload bytes, for example, a refusal passes only if the frame is larger than
        // 1128 bytes.
        EXPECT_GT(frame.size() + size, kFrameCapacity - 8);  // refused only when it cannot fit
        continue;
      }
      out.resize(outBuf.used);
      ASSERT_EQ(x->extract(view(out), meta, kRateHz), 0);
      ASSERT_EQ(meta.size, size);
      EXPECT_EQ(Bytes(meta.data, meta.data + meta.size), payload);
      ++carried;
    }
    // Keeps the test from passing when most inserts are refused: of 24 frames, at least 19 must
    // carry their payload.
    EXPECT_GT(carried, static_cast<int>(e.frames.size()) * 3 / 4);
  }
  x->destroy();
}

}  // namespace

// Encoder limits: standard ranges in every frame, the bounded rate loop, channel order,
// bandwidth, the multiplexer's element costs, multi-block ADTS frames, refusals and bad calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "aac_encoder_internal.h"
#include "encoder_harness.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"

namespace {

using namespace aactest;

// The coded ranges, with the global gains counted as scalefactors, and the frames whose band count
// or last band edge lies beyond the frame.
struct LimitStats : enctest::CodedRanges {
  // Counted per channel and frame, so one bad stereo frame can add two.
  // LoudSignalsStayInStandardRanges expects it to stay 0.
  int badMaxSfb = 0;
};

// Callback that LoudSignalsStayInStandardRanges hands to encodeAll together with a LimitStats. The
// void pointer must be cast back to LimitStats first, the type it came from, and only then to the
// CodedRanges base that recordRanges fills. The loop then widens the scalefactor range and checks
// the band count of each coded channel.
void checkFrame(AACEncoder* enc, void* user) {
  LimitStats* st = static_cast<LimitStats*>(user);
  enctest::recordRanges(enc, static_cast<enctest::CodedRanges*>(st));
  for (int c = 0; c < enc->config->channels; ++c) {
    const AACChannelData* ch = enc->channel[c];
    // The order of the two tests matters: maxSfb is compared with numSfb before it serves as an
    // index, so the offset is read only for a band count the layout has. The last group lies
    // highest in the spectrum, so its entry at maxSfb is the end of the highest coded line.
    if (ch->maxSfb > ch->numSfb || ch->sfbOffset[ch->numWindowGroups - 1][ch->maxSfb] > ch->frameLength) ++st->badMaxSfb;
    // The global gain is written as an absolute value and the scalefactors follow from it by
    // differences, so it has to fit the same 0..255 range and is folded into the same minimum and
    // maximum.
    st->minSf = std::min<int>(st->minSf, ch->globalGain);
    st->maxSf = std::max<int>(st->maxSf, ch->globalGain);
  }
}

// Five signals that are loud, wide or abrupt are coded at two bitrates while checkFrame gathers
// the extremes over the whole stream. The expectations look at these extremes after the run, so a
// single frame out of range fails the test.
TEST(EncoderLimits, LoudSignalsStayInStandardRanges) {
  const int rate = 48000;
  const struct {
    const char* name;
    Pcm pcm;
  } signals[] = {
      {"square", square(rate, 2, 2.0, 100.0)},
      {"noise", whiteNoise(rate, 2, 2.0, 0.0)},
      {"sweep", sweep(rate, 2, 2.0, 20.0, 20000.0, 0.0)},
      {"dc", dc(rate, 2, 2.0, 16384)},
      {"clicks", clicks(rate, 2, 2.0, 0.2, 0.0)},
  };
  for (const auto& s : signals) {
    for (int kbps : {96, 128}) {
      AACEncoderConfig cfg;
      ASSERT_TRUE(enctest::loadConfig({kbps, rate, 2}, &cfg));
      // The record that the loader returns may carry another sample rate than the one asked for.
      // The signals were made for 48 kHz, so such a bitrate is skipped rather than coded at the
      // wrong speed.
      if (cfg.sampleRate != rate) continue;
      AACEncoder* enc = AACEncoderOpen(&cfg);
      ASSERT_NE(enc, nullptr);
      LimitStats st;
      enctest::encodeAll(enc, cfg, s.pcm, &checkFrame, &st);
      printf("%s %dk: max |q| %d, scalefactors %d..%d, largest difference %d\n", s.name, kbps, st.maxQ, st.minSf,
             st.maxSf, st.maxDiff);
      // The limits come from the AAC syntax: 8191 is the largest magnitude an escape-coded line
      // can hold, a global gain has 8 bits (0..255), and the scalefactor codebook covers
      // differences from -60 to 60. A value beyond them could not be written in the stream at all.
      EXPECT_LE(st.maxQ, 8191) << s.name;
      EXPECT_GE(st.minSf, 0) << s.name;
      EXPECT_LE(st.maxSf, 255) << s.name;
      EXPECT_LE(st.maxDiff, 60) << s.name;
      EXPECT_EQ(st.badMaxSfb, 0) << s.name;
      AACEncoderClose(enc);
    }
  }
}

// At 4 kbit/s a 1024-sample frame at 48 kHz has 4000 * 1024 / 48000, about 85 bits, and the 7-byte
// ADTS header alone takes 56 of them. The rate loop cannot reach such a budget with full-scale
// noise, so it has to stop by itself, and the frames it leaves must still decode.
TEST(EncoderLimits, BudgetBelowAnEmptyFrameStillEnds) {
  // 4 kbit/s stereo at 48 kHz has no tuning row: the loader's fallback record (full bandwidth).
  AACEncoderConfig cfg;
  ASSERT_TRUE(enctest::loadConfig({4, 48000, 2}, &cfg));
  EXPECT_EQ(cfg.sampleRate, 48000);
  AACEncoder* enc = AACEncoderOpen(&cfg);
  ASSERT_NE(enc, nullptr);
  const Pcm pcm = whiteNoise(48000, 2, 1.0, 0.0);
  const enctest::Encoded e = enctest::encodeAll(enc, cfg, pcm);
  printf("4 kbit/s: largest pass count %d, extra passes %d\n", enc->quantStats.maxPasses, enc->quantStats.extraPasses);
  // The comparison is strict: a count equal to kAacMaxQuantPasses would mean that a loop was
  // stopped by its cap. The statistics belong to the encoder, so they are read before
  // AACEncoderClose.
  EXPECT_LT(enc->quantStats.maxPasses, kAacMaxQuantPasses);
  AACEncoderClose(enc);
  const enctest::Decodes d = enctest::decodeStream(cfg, e, "lowrate");
  EXPECT_TRUE(d.ff.accepted) << d.ff.complaints;
  EXPECT_TRUE(d.fa.accepted) << d.fa.complaints;
  EXPECT_TRUE(d.own.accepted) << "our decoder: " << d.own.complaints;
  enctest::expectOwnMatchesFfmpeg(cfg, d.own, d.ff, &d.fa, "4 kbit/s");
}

// Each input channel carries its own tone; every decoded channel must hold exactly one of them.
TEST(EncoderLimits, MultichannelOrder) {
  const struct {
    int channels;
    const char* layout;
    int kbps;
  } rows[] = {{3, nullptr, 288}, {4, "4.0", 384}, {5, "5.0", 480}, {6, "5.1", 480}, {8, "7.1_iso", 672}};
  // After the replacements below the tones in use lie at least 200 Hz apart, so the 20 Hz window
  // of the search further down can match one of them at most.
  const double tones[8] = {500, 700, 1000, 60, 1300, 1700, 2100, 2600};
  for (const auto& r : rows) {
    AACEncoderConfig cfg;
    ASSERT_TRUE(enctest::loadConfig({r.kbps, 48000, r.channels, r.layout}, &cfg));
    std::vector<double> f(tones, tones + r.channels);
    if (r.channels > 3) f[3] = 1500;  // 60 Hz only on the LFE input: an LFE carries nothing higher
    int lfeCoded = -1;
    // Finds the index of the LFE among the coded channels by summing the channels of the elements
    // before it, two for a pair and one for the others. With the elements SCE, CPE, CPE, LFE the
    // sum at the LFE is 0 + 1 + 2 + 2 = 5. Without an LFE the index stays -1.
    for (int el = 0, coded = 0; el < cfg.numElements; ++el) {
      if (cfg.elementType[el] == kAacElementLfe) lfeCoded = coded;
      coded += cfg.elementType[el] == kAacElementCpe ? 2 : 1;
    }
    // channelMap leads from an input channel to its coded channel, so the input whose entry equals
    // lfeCoded is the one that feeds the LFE. It gets the 60 Hz tone, which may overwrite the 1500
    // Hz just put at index 3.
    for (int j = 0; j < r.channels; ++j) {
      if (cfg.channelMap[j] == lfeCoded) f[size_t(j)] = 60;
    }
    const Pcm pcm = sine(48000, r.channels, 1.5, f, -12.0);
    AACEncoder* enc = AACEncoderOpen(&cfg);
    ASSERT_NE(enc, nullptr);
    const enctest::Encoded e = enctest::encodeAll(enc, cfg, pcm);
    AACEncoderClose(enc);
    const std::string path = enctest::writeStream(cfg, e, "order");
    const Decoded ff = decodeStrictFfmpeg(path, r.channels), own = decodeStrictOwn(path);
    EXPECT_TRUE(own.accepted) << "our decoder: " << own.complaints;
    enctest::expectOwnMatchesFfmpeg(cfg, own, ff, nullptr, std::to_string(r.channels) + " channel tones");
    // Pass 0 reuses the ffmpeg result from above and pass 1 decodes the same file with faad, so
    // the file must stay on disk until this loop is over.
    for (int decoder = 0; decoder < 2; ++decoder) {
      const Decoded d = decoder == 0 ? ff : decodeStrictFaad(path);
      ASSERT_TRUE(d.accepted) << d.complaints;
      std::vector<int> found(r.channels, -1);
      std::string order;
      for (int c = 0; c < r.channels; ++c) {
        // Identifies the input by the strongest frequency of the decoded channel. A channel whose
        // peak is near none of the tones keeps -1 and is caught by the assertion below.
        const double peak = dominantFrequency(channelOf(d.pcm, r.channels, c), 48000);
        for (int k = 0; k < r.channels; ++k) {
          if (std::fabs(peak - f[k]) < 20.0) found[c] = k;
        }
        order += std::to_string(found[c]) + " ";
      }
      printf("%d channels %s, %s: decoded channels carry inputs %s\n", r.channels, r.layout ? r.layout : "",
             decoder == 0 ? "ffmpeg" : "faad", order.c_str());
      // Shows that the decoded channels are a permutation of the inputs: a lost channel leaves a
      // count of 0 and a doubled one a count of 2. The assertion on k has to come before the
      // increment, since -1 would index in front of the vector.
      std::vector<int> seen(r.channels, 0);
      for (int k : found) {
        ASSERT_GE(k, 0);
        ++seen[k];
      }
      for (int n : seen) EXPECT_EQ(n, 1);
      // Only 5.1 is held to an exact order. The other layouts pass with any order in which each
      // input turns up once, and the printed line shows which one it was.
      if (r.channels == 6) {
        // Both decoders give 5.1 in the WAV order L R C LFE Ls Rs; C comes from the SCE.
        for (int c = 0; c < 6; ++c) EXPECT_EQ(found[c], c);
      }
    }
    std::remove(path.c_str());
  }
}

// Compares the energy of decoded noise with that of the input in two bands on either side of the
// configured cutoff. White noise has energy in both bands, so a missing part can only come from
// the coding.
TEST(EncoderLimits, Bandwidth) {
  AACEncoderConfig cfg;
  ASSERT_TRUE(enctest::loadConfig({192, 48000, 2}, &cfg));
  EXPECT_EQ(cfg.bandwidth, 21000);
  const Pcm pcm = whiteNoise(48000, 2, 2.0, -20.0);
  AACEncoder* enc = AACEncoderOpen(&cfg);
  ASSERT_NE(enc, nullptr);
  const enctest::Encoded e = enctest::encodeAll(enc, cfg, pcm);
  AACEncoderClose(enc);
  const std::string path = enctest::writeStream(cfg, e, "bandwidth");
  const Decoded d = decodeStrictFfmpeg(path, 2);
  ASSERT_TRUE(d.accepted) << d.complaints;
  const auto in = channelOf(pcm, 2, 0);
  auto out = channelOf(d.pcm, 2, 0);
  // Removes the 2048 samples by which ffmpeg's output lags the input, so the start-up does not
  // count in the energy.
  out.erase(out.begin(), out.begin() + 2048);
  // Measuring from 21500 Hz leaves 500 Hz above the 21000 Hz bandwidth for the slope of the last
  // band. These are energy ratios, so -30 dB means a thousandth of the input's energy, and the 6
  // dB allowed in the band below is a factor of about four.
  const double above = 10 * std::log10(bandEnergy(out, 48000, 21500, 24000) / bandEnergy(in, 48000, 21500, 24000));
  const double band = 10 * std::log10(bandEnergy(out, 48000, 18000, 20000) / bandEnergy(in, 48000, 18000, 20000));
  printf("bandwidth: above 21.5 kHz %.1f dB, 18-20 kHz %.1f dB\n", above, band);
  EXPECT_LE(above, -30.0);
  EXPECT_NEAR(band, 0.0, 6.0);
  std::remove(path.c_str());
}

// With a null bit stream and a last argument of 0 the writers only return the number of bits they
// would use. The multiplexer depends on this count being the same as when writing, which is why
// both ways are checked here.
TEST(EncoderMux, ElementCosts) {
  // A data stream element costs 4 bits of tag, 1 align bit and 8 bits of count, 13 in all. From
  // 255 bytes on an escape count adds 8 more, giving 21. The 3-bit element identifier is not part
  // of the result.
  EXPECT_EQ(WriteDataStreamElement(nullptr, 0, 500, nullptr, 0), 21 + 4000);
  EXPECT_EQ(WriteDataStreamElement(nullptr, 0, 100, nullptr, 0), 13 + 800);
  EXPECT_EQ(WriteDataStreamElement(nullptr, 0, 254, nullptr, 0), 13 + 254 * 8);
  // Twelve fill bytes cost 4 bits of count and 96 bits of content. The caller adds the 3 bits of
  // the element identifier, which makes 103, the figure used again in CallerBytesAndFill.
  EXPECT_EQ(3 + WriteFilElement(nullptr, 12, nullptr, 0), 103);
  // A 255-byte chunk: count 255 and esc_count 0, then the bytes.
  uint8_t bytes[255], out[300] = {};
  for (int i = 0; i < 255; ++i) bytes[i] = uint8_t(i);
  AACBitStream bs;
  BsInit1(&bs, out, sizeof out);
  BsSetWrapSize(&bs, 0);
  // 255 is the smallest size that needs the escape, so the escape count must be written even
  // though it is 0. A reader would otherwise take the first data byte for it.
  EXPECT_EQ(WriteDataStreamElement(&bs, 0, 255, bytes, 1), 21 + 255 * 8);
  EXPECT_EQ(out[0] >> 3, 0);                              // tag 0 and align flag 0
  // Tag and align flag fill the top five bits of the first byte, so the count straddles the first
  // two bytes, three bits in one and five in the other. The escape count straddles the next two in
  // the same way.
  EXPECT_EQ(((out[0] & 7) << 5) | (out[1] >> 3), 255);    // count
  EXPECT_EQ(((out[1] & 7) << 5) | (out[2] >> 3), 0);      // esc_count
  // A fill count of 20: 15 and esc_count 6.
  uint8_t fill[40] = {};
  BsInit1(&bs, fill, sizeof fill);
  // The 4-bit count stops at 15 and the escape byte continues from there with one subtracted: 15 +
  // 6 - 1 = 20 bytes.
  EXPECT_EQ(WriteFilElement(&bs, 20, nullptr, 1), 4 + 8 + 160);
  EXPECT_EQ(fill[0] >> 4, 15);
  EXPECT_EQ(((fill[0] & 15) << 4) | (fill[1] >> 4), 6);
  // The result has one bit for each of windows 1 to 7, highest bit first, set when the window
  // shares the group of the one before it. Groups of 3 and 5 give 1101111, which is 0x6F: only
  // window 3 starts a new group.
  EXPECT_EQ(GetGroupBits(std::vector<int16_t>{8}.data(), 1), 127);
  EXPECT_EQ(GetGroupBits(std::vector<int16_t>{1, 1, 1, 1, 1, 1, 1, 1}.data(), 8), 0);
  EXPECT_EQ(GetGroupBits(std::vector<int16_t>{3, 5}.data(), 2), 0x6F);
}

// One real frame is coded first, because AAC_Bitmux works on the channel data that it leaves in
// the encoder. The same coded frame is then multiplexed several times, so the differences in size
// come from the caller bytes and the fill alone.
TEST(EncoderMux, CallerBytesAndFill) {
  AACEncoderConfig cfg;
  ASSERT_TRUE(enctest::loadConfig({128, 48000, 2, nullptr, 0}, &cfg));
  AACEncoder* enc = AACEncoderOpen(&cfg);
  ASSERT_NE(enc, nullptr);
  std::vector<int16_t> pcm(2048, 0);
  std::vector<uint8_t> out(size_t(AACEncoderMaxOutputBytes(&cfg, 600)));
  std::vector<uint8_t> dse(600, 0x5A);
  ASSERT_GT(AACEncodeFrame(enc, pcm.data(), out.data(), int(out.size()), nullptr, 0), 0);
  const int plain = AAC_Bitmux(enc, nullptr, 0, nullptr, 0, 1, 0);
  const int with = AAC_Bitmux(enc, nullptr, 0, dse.data(), 600, 1, 0);
  // The 600 bytes are counted as two data stream elements, one with the escape count and one
  // without, each with its 3-bit identifier: 4024 + 816 = 4840 bits.
  EXPECT_NEAR(with - plain, 3 + 21 + 4000 + 3 + 13 + 800, 7);  // both counts are byte-rounded
  // A fullness 100 bits above the reservoir: one 103-bit fill element.
  enc->budget.reservoirFullness = 0;
  const int written0 = AAC_Bitmux(enc, out.data(), int(out.size()), nullptr, 0, 1, 1);
  ASSERT_GT(written0, 0);
  // Solves for the fullness at which adding the average frame and taking off the bits just written
  // ends 100 bits above the reservoir size. Eleven fill bytes would cost 95 bits and fall short,
  // so twelve are needed, at 103 bits. An empty reservoir gave the size without fill just before.
  enc->budget.reservoirFullness = enc->budget.reservoirSize + 100 - 8 * enc->budget.averageBytes + written0;
  const int written = AAC_Bitmux(enc, out.data(), int(out.size()), nullptr, 0, 1, 1);
  EXPECT_GE(written - written0, 103 - 7);
  EXPECT_LE(written - written0, 103 + 7);
  // Caller bytes of any length, and an output buffer too small for the frame.
  std::vector<uint8_t> big(65535, 0x33);
  std::vector<uint8_t> large(size_t(AACEncoderMaxOutputBytes(&cfg, 65535)));
  // The caller bytes are carried uncompressed, so the frame has to come out larger than the 65535
  // bytes put in.
  EXPECT_GT(AACEncodeFrame(enc, pcm.data(), large.data(), int(large.size()), big.data(), 65535), 65535);
  std::vector<uint8_t> small(40, 0xEE);
  // The call is told of 20 bytes, though the vector holds 40. The upper half is a guard: it must
  // keep its 0xEE when the frame does not fit and the call returns 0.
  EXPECT_EQ(AACEncodeFrame(enc, pcm.data(), small.data(), 20, dse.data(), 600), 0);
  for (size_t i = 20; i < small.size(); ++i) EXPECT_EQ(small[i], 0xEE);
  EXPECT_EQ(AACEncodeFrame(nullptr, pcm.data(), out.data(), int(out.size()), nullptr, 0), 0);
  EXPECT_EQ(AACEncodeFrame(enc, nullptr, out.data(), int(out.size()), nullptr, 0), 0);
  EXPECT_EQ(AACEncodeFrame(enc, pcm.data(), nullptr, int(out.size()), nullptr, 0), 0);
  AACEncoderClose(enc);
}

// adtsRawBlocks counts the blocks beyond the first, so a value of 2 puts three blocks in each ADTS
// frame. Two calls return 0 while their blocks are held back, and the third returns the whole
// frame. The value is set before the encoder is opened.
TEST(EncoderMux, SeveralRawBlocksPerAdtsFrame) {
  AACEncoderConfig cfg;
  ASSERT_TRUE(enctest::loadConfig({128, 48000, 2}, &cfg));
  cfg.adtsRawBlocks = 2;
  AACEncoder* enc = AACEncoderOpen(&cfg);
  ASSERT_NE(enc, nullptr);
  const Pcm pcm = musicLike(48000, 2, 0.2);
  std::vector<uint8_t> out(size_t(AACEncoderMaxOutputBytes(&cfg, 0)));
  int results[6];
  for (int f = 0; f < 6; ++f) {
    results[f] = AACEncodeFrame(enc, pcm.data() + f * 2048, out.data(), int(out.size()), nullptr, 0);
    // The counter runs 1, 2, 0, so it is back at 0 exactly when a call has delivered a complete
    // ADTS frame.
    EXPECT_EQ(enc->rawBlockCounter, (f + 1) % 3);
  }
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  ASSERT_GT(results[2], 7);
  EXPECT_EQ(results[3], 0);
  EXPECT_EQ(results[4], 0);
  ASSERT_GT(results[5], 7);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xF1);
  // Since the buffer is reused, this is the header of the second ADTS frame, the one from the
  // sixth call. Its 13-bit length is spread over three bytes (2, 8 and 3 bits) and covers header
  // and blocks together. The last two header bits hold the number of blocks less one.
  const int length = ((out[3] & 3) << 11) | (out[4] << 3) | (out[5] >> 5);
  EXPECT_EQ(length, results[5]);
  EXPECT_EQ(out[6] & 3, 2);
  AACEncoderReset(enc);
  EXPECT_EQ(enc->rawBlockCounter, 0);
  EXPECT_EQ(enc->pendingAdtsBytes, 0);
  AACEncoderClose(enc);
}

TEST(EncoderMux, StandaloneAdtsHeaders) {
  uint8_t h[7];
  // The length is stored as given, and the fullness occupies 11 bits over the last two bytes.
  WriteADTSFormat(h, 1, 48000, 2, 0, 0x123, 371);
  EXPECT_EQ(h[0], 0xFF);
  EXPECT_EQ(h[1], 0xF1);
  EXPECT_EQ(h[2], 0x40 | (3 << 2) | 0);
  EXPECT_EQ(h[3] >> 6, 2);
  EXPECT_EQ(((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5), 371);
  EXPECT_EQ(((h[5] & 31) << 6) | (h[6] >> 2), 0x123);
  EXPECT_EQ(h[6] & 3, 0);
  // The bare count: 8 writes 7, 6 writes 6, 9 its low bits; 7350 Hz has no index (0).
  const struct {
    int channels, field;
  } counts[] = {{8, 7}, {6, 6}, {9, 1}, {1, 1}};
  for (const auto& c : counts) {
    WriteADTSFormat(h, 1, 44100, c.channels, 0, 0, 100);
    // The 3-bit channel field is split, with its top bit at the end of byte 2 and the other two at
    // the start of byte 3. For 9 channels, binary 1001, the low three bits leave 1.
    EXPECT_EQ(((h[2] & 1) << 2) | (h[3] >> 6), c.field) << c.channels;
  }
  // With the fifth argument set the fullness passed in is ignored and all 11 bits are ones, the
  // mark for a variable rate.
  WriteADTSFormat(h, 1, 7350, 2, 1, 0, 100);
  EXPECT_EQ((h[2] >> 2) & 15, 0);
  EXPECT_EQ(((h[5] & 31) << 6) | (h[6] >> 2), 0x7FF);
  EXPECT_EQ(WriteADTSVariableHeader(1, 100, 5) & 3, 0u);
}

// Band offsets of every grouping of the eight short windows against where SortShortBlocks puts
// the bands' lines, and the long layouts' band starts, for 1024- and 960-sample frames.
TEST(EncoderOpen, BandOffsetsOfEveryGrouping) {
  for (int is960 : {0, 1}) {
    AACSfbInfo info{};
    ASSERT_EQ(AACSfbInfoInit(&info, 3, is960), 0);
    const int N = is960 ? 960 : 1024, window = N / 8;
    const uint16_t* longStarts = is960 ? aac_swb_offset_960[3] : aac_swb_offset_1024[3];
    int16_t off[kAacMaxGroups][kAacMaxSfb + 1];
    const int16_t one[1] = {1};
    ASSERT_EQ(InitSfbParameters(&info.longLayout, N, 1, one, off), 0);
    for (int b = 0; b <= info.longLayout.numSfb; ++b) EXPECT_EQ(off[0][b], longStarts[b]) << N << " band " << b;
    const AACSfbLayout& s = info.shortLayout;
    std::vector<float> lines(1024);
    // The seven inner window borders can each split or not, so 128 masks cover all groupings. Mask
    // 4 has only bit 2 set and gives groups of 3 and 5 windows. Window 7 always closes the last
    // group, which keeps the sum at eight.
    for (int mask = 0; mask < 128; ++mask) {  // bit w: a group ends after window w
      AACChannelData ch{};
      ch.frameLength = int16_t(N);
      ch.windowSequence = kEightShort;
      ch.numSfb = s.numSfb;
      int len = 0;
      for (int w = 0; w < 8; ++w) {
        ++len;
        if (w == 7 || (mask >> w & 1)) {
          ch.groupLen[ch.numWindowGroups++] = int16_t(len);
          len = 0;
        }
      }
      ASSERT_EQ(InitSfbParameters(&s, N, ch.numWindowGroups, ch.groupLen, off), 0);
      // Line i holds the number i, so after sorting each value tells where it came from. The
      // refill is needed for each mask, because SortShortBlocks reorders the buffer in place.
      for (int i = 0; i < 1024; ++i) lines[size_t(i)] = float(i);
      ch.spectrum[0] = lines.data();
      SortShortBlocks(&ch, &s);
      int w0 = 0;
      for (int g = 0; g < ch.numWindowGroups; ++g) {
        for (int b = 0; b <= s.numSfb; ++b) ASSERT_EQ(off[g][b], ch.sfbOffset[g][b]) << mask << " " << g << " " << b;
        // Each band of a group starts with the band's first line of the group's first window.
        for (int b = 0; b < s.numSfb; ++b) {
          ASSERT_EQ(lines[size_t(off[g][b])], float(w0 * window + (b ? s.bandEnd[b - 1] : 0))) << mask;
        }
        w0 += ch.groupLen[g];
      }
    }
  }
  // Groups that do not cover the windows, or a long layout split in groups, are refused untouched.
  AACSfbInfo info{};
  ASSERT_EQ(AACSfbInfoInit(&info, 3, 0), 0);
  const struct {
    const char* what;
    const AACSfbLayout* layout;
    int numGroups;
    int16_t groups[9];
  } refused[] = {
      {"seven windows", &info.shortLayout, 2, {3, 4}},
      {"nine windows", &info.shortLayout, 9, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"an empty group", &info.shortLayout, 3, {4, 0, 4}},
      {"no group", &info.shortLayout, 0, {}},
      {"a long block in two groups", &info.longLayout, 2, {1, 1}},
  };
  for (const auto& r : refused) {
    int16_t off[kAacMaxGroups][kAacMaxSfb + 1];
    // The fill value shows whether a refused call wrote anything. The entry examined is the end of
    // the first band in the first group, which a successful call sets.
    std::fill(&off[0][0], &off[0][0] + kAacMaxGroups * (kAacMaxSfb + 1), int16_t(-7));
    EXPECT_EQ(InitSfbParameters(r.layout, 1024, r.numGroups, r.groups, off), 1) << r.what;
    EXPECT_EQ(off[0][1], -7) << r.what;
  }
  // The 1024-line layout does not fit a 960-sample frame.
  const int16_t one[1] = {1};
  int16_t off[kAacMaxGroups][kAacMaxSfb + 1];
  EXPECT_EQ(InitSfbParameters(&info.longLayout, 960, 1, one, off), 1);
  EXPECT_EQ(InitSfbParameters(nullptr, 1024, 1, one, off), 1);
}

// The tool states one coded channel gets, by the record's tools and the element type, and the
// failures that leave nothing behind (the sanitizer build checks for leaks).
TEST(EncoderOpen, ChannelToolStates) {
  AACEncoderConfig cfg;
  ASSERT_TRUE(enctest::loadConfig({128, 48000, 2}, &cfg));
  cfg.tools = kAacToolTns | kAacToolPns;
  AACEncoder* enc = AACEncoderOpen(&cfg);
  ASSERT_NE(enc, nullptr);
  const struct {
    uint32_t tools;
    uint8_t type;
    bool tns, pns;
  } rows[] = {
      {0, kAacElementSce, false, false},
      {kAacToolTns, kAacElementSce, true, false},
      {kAacToolTns | kAacToolPns, kAacElementCpe, true, true},
      {kAacToolTns | kAacToolPns, kAacElementLfe, false, true},  // an LFE carries no TNS data
      {kAacToolMs | kAacToolIs, kAacElementCpe, false, false},   // pair tools are not a channel's
  };
  for (const auto& r : rows) {
    // The encoder keeps a pointer to this cfg, not a copy, as the check on ch.config confirms.
    // Changing the tools here therefore changes what SCECreate sees, and cfg has to outlive the
    // encoder.
    cfg.tools = r.tools;
    AACChannelData ch{};
    ASSERT_EQ(SCECreate(enc, &ch, r.type), 0) << r.tools;
    EXPECT_EQ(ch.config, &cfg);
    EXPECT_EQ(ch.quantTables[0], enc->quantTables);
    EXPECT_EQ(ch.counters[1], &enc->counters[1]);
    EXPECT_EQ(ch.tnsState != nullptr, r.tns) << r.tools;
    EXPECT_EQ(ch.pnsState != nullptr, r.pns) << r.tools;
    if (ch.tnsState) {
      // 64000 bit/s per channel: the last parameter row, set up for 48 kHz.
      const AACTnsInfo* tns = static_cast<const AACTnsInfo*>(ch.tnsState);
      EXPECT_EQ(tns->longParams, &tns_64000_stereo_long);
      EXPECT_EQ(tns->maxBandLong, 40);
    }
    if (ch.pnsState) {
      const AACPNSInfo* pns = static_cast<const AACPNSInfo*>(ch.pnsState);
      EXPECT_EQ(pns->lowCut, pnsSfbLowCutBorderLong[3]);
      EXPECT_EQ(pns->dct, enc->dct);
    }
    CloseAACSceTools(&ch);
    EXPECT_EQ(ch.tnsState, nullptr);
    EXPECT_EQ(ch.pnsState, nullptr);
  }
  // TNS at a rate without TNS bands, and PNS without the instance's DCT table, fail.
  cfg.tools = kAacToolTns;
  cfg.sampleRate = 7350;
  AACChannelData bad{};
  // The same channel is used for both failures, with CloseAACSceTools after each, so closing must
  // cope with a channel that was only partly set up.
  EXPECT_EQ(SCECreate(enc, &bad, kAacElementSce), 1);
  CloseAACSceTools(&bad);
  cfg.sampleRate = 48000;
  cfg.tools = kAacToolPns;
  AACDCT2Table* dct = enc->dct;
  enc->dct = nullptr;
  EXPECT_EQ(SCECreate(enc, &bad, kAacElementSce), 1);
  CloseAACSceTools(&bad);
  // The table goes back before the encoder is closed, since it still belongs to the instance. The
  // tools also return to the value they had at open.
  enc->dct = dct;
  cfg.tools = kAacToolTns | kAacToolPns;
  AACEncoderClose(enc);
}

TEST(EncoderOpen, Refusals) {
  AACEncoderConfig base;
  ASSERT_TRUE(enctest::loadConfig({128, 48000, 2}, &base));
  const struct {
    const char* what;
    void (*change)(AACEncoderConfig*);
  } rows[] = {
      {"no elements", [](AACEncoderConfig* c) { c->numElements = 0; }},
      {"channels 0", [](AACEncoderConfig* c) { c->channels = 0; }},
      {"channels 15", [](AACEncoderConfig* c) { c->channels = 15; }},
      {"channels unequal to elements", [](AACEncoderConfig* c) { c->channels = 3; }},
      {"frame length 960 in ADTS", [](AACEncoderConfig* c) { c->frameLength = 960; }},
      {"frame length 512", [](AACEncoderConfig* c) { c->frameLength = 512; }},
      {"rate 7350", [](AACEncoderConfig* c) { c->sampleRate = 7350; }},
      {"adtsRawBlocks 4", [](AACEncoderConfig* c) { c->adtsRawBlocks = 4; }},
      {"ADTS without channel configuration", [](AACEncoderConfig* c) { c->channelConfiguration = -1; }},
      {"psyModelType 3", [](AACEncoderConfig* c) { c->psyModelType = 3; }},
  };
  for (const auto& r : rows) {
    // Each row changes a fresh copy of a configuration that opens elsewhere, so a refusal is due
    // to that one change.
    AACEncoderConfig c = base;
    r.change(&c);
    EXPECT_EQ(AACEncoderOpen(&c), nullptr) << r.what;
  }
  // ADTS frames of 8 channels with 2 extra raw blocks pass 8191 bytes; raw output is fine.
  AACEncoderConfig eight;
  ASSERT_TRUE(enctest::loadConfig({672, 48000, 8, "7.1_iso"}, &eight));
  // A value of 1 already means two blocks per frame. At 6144 bits per channel, two blocks of eight
  // channels can reach 12288 bytes, more than the 13-bit length field can state. Raw output has no
  // such field.
  eight.adtsRawBlocks = 1;
  EXPECT_EQ(AACEncoderOpen(&eight), nullptr);
  eight.outputFormat = 0;
  AACEncoder* ok = AACEncoderOpen(&eight);
  EXPECT_NE(ok, nullptr);
  AACEncoderClose(ok);
  AACEncoderConfig quad;
  ASSERT_TRUE(enctest::loadConfig({384, 48000, 4, "quad"}, &quad));
  EXPECT_EQ(AACEncoderOpen(&quad), nullptr);  // ADTS cannot describe the program_config_element
  AACEncoderConfig short960 = base;  // raw blocks signal 960-sample frames in the AudioSpecificConfig
  short960.outputFormat = 0;
  short960.frameLength = 960;
  AACEncoder* raw960 = AACEncoderOpen(&short960);
  EXPECT_NE(raw960, nullptr);
  AACEncoderClose(raw960);
  EXPECT_EQ(AACEncoderOpen(nullptr), nullptr);
  EXPECT_EQ(AACEncoderClose(nullptr), 0);
  AACEncoderReset(nullptr);
  // The bitrate is clamped at open.
  AACEncoderConfig fast = base;
  fast.bitrateKbps = 600;
  AACEncoder* e = AACEncoderOpen(&fast);
  ASSERT_NE(e, nullptr);
  // The open call writes the clamped rate back into the caller's configuration. The ceiling is
  // 6144 bits per channel and frame: 6144 * 48000 / 1024 is 288 kbit/s, or 576 for two channels.
  EXPECT_EQ(fast.bitrateKbps, 576);
  AACEncoderClose(e);
}

TEST(EncoderOpen, CallerPcmIsNotWritten) {
  AACEncoderConfig cfg;
  ASSERT_TRUE(enctest::loadConfig({96, 48000, 2}, &cfg));
  cfg.stereoPreAttenuation = 3.0f;
  AACEncoder* enc = AACEncoderOpen(&cfg);
  ASSERT_NE(enc, nullptr);
  EXPECT_TRUE(enc->narrowing.enabled);
  // The tone is in the left channel only, so the two channels differ and the narrowing has a side
  // signal to reduce. Any processing done in the caller's buffer would show up in the comparison
  // with the copy.
  const Pcm pcm = sine(48000, 2, 0.05, {1000.0, 0.0}, -1.0);
  const Pcm copy = pcm;
  std::vector<uint8_t> out(size_t(AACEncoderMaxOutputBytes(&cfg, 0)));
  AACEncodeFrame(enc, pcm.data(), out.data(), int(out.size()), nullptr, 0);
  EXPECT_EQ(pcm, copy);
  AACEncoderClose(enc);
}

TEST(EncoderSfc, ScalefactorHelpers) {
  // Both forms give 100 + int(19.25) = 119. The second has the logarithm of 8191 already
  // multiplied out.
  EXPECT_EQ(GetMinScf(8191.0f, 1.0e5f), int(17.716949 * (5.0 - std::log10(8191.0))) + 100);
  EXPECT_EQ(GetMinScf(8191.0f, 1.0e5f), 100 + int(17.716949 * 5.0 - 69.3324));
  EXPECT_EQ(TestQuantizerNoZeroOutput(150, 0.0f), 150);
  // The result must be the border itself: at sf the line still quantizes to a non-zero value, and
  // one step coarser it vanishes. A line of exactly 0 has no such border, so the start value comes
  // back unchanged.
  const int sf = TestQuantizerNoZeroOutput(200, 10.0f);
  int16_t q = 0;
  float v = 10.0f;
  QuantAACLines(&v, &q, 1, sf, 1.0f);
  EXPECT_NE(q, 0);
  QuantAACLines(&v, &q, 1, sf + 1, 1.0f);
  EXPECT_EQ(q, 0);
  float lines[3] = {16.0f, -81.0f, 0.0f}, raw[3];
  // Replaces each line by its magnitude to the power 3/4 with the sign kept, and saves the
  // original values in raw: 16 becomes 8 and -81 becomes -27.
  PowSpectraLines(lines, raw, 3);
  EXPECT_FLOAT_EQ(lines[0], 8.0f);
  EXPECT_FLOAT_EQ(lines[1], -27.0f);
  EXPECT_EQ(lines[2], 0.0f);
  EXPECT_EQ(raw[1], -81.0f);
}

}  // namespace

// Variable-rate coding (vbrMode with the loudness model) at a nominal 128 kbit/s stereo: ADTS
// fullness 0x7FF and no fill elements, the bits follow the signal, every frame stays within the
// standard's limits and decodes, and a band already below its threshold is coarsened to the edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "aac_encoder_internal.h"
#include "encoder_harness.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"

namespace {

using namespace aactest;

bool loadVbr(AACEncoderConfig* cfg, int outputFormat = 1) {
  if (!enctest::loadConfig({128, 48000, 2, nullptr, outputFormat}, cfg)) return false;
  cfg->vbrMode = 1;
  cfg->psyModelType = 0;  // as the loader sets it for variable-rate coding
  return true;
}

struct VbrRun {
  enctest::Encoded encoded;
  enctest::CodedRanges limits;
  int64_t bytes = 0;
  double kbps = 0.0;
};

VbrRun runVbr(const Pcm& pcm, int outputFormat = 1) {
  VbrRun r;
  AACEncoderConfig cfg;
  EXPECT_TRUE(loadVbr(&cfg, outputFormat));
  AACEncoder* enc = AACEncoderOpen(&cfg);
  EXPECT_NE(enc, nullptr);
  if (!enc) return r;
  r.encoded = enctest::encodeAll(enc, cfg, pcm, &enctest::recordRanges, &r.limits);
  AACEncoderClose(enc);
  for (const auto& f : r.encoded.frames) r.bytes += int64_t(f.size());
  r.kbps = double(r.bytes) * 8.0 / (double(r.encoded.frames.size()) * 1024.0 / 48000.0) / 1000.0;
  return r;
}

void expectLimits(const enctest::CodedRanges& st, const std::string& what) {
  EXPECT_LE(st.maxQ, 8191) << what;
  EXPECT_GE(st.minSf, 0) << what;
  EXPECT_LE(st.maxSf, 255) << what;
  EXPECT_LE(st.maxDiff, 60) << what;
}

TEST(Vbr, FullnessAndNoFill) {
  const VbrRun silence = runVbr(Pcm(size_t(48000) * 2, 0));
  ASSERT_FALSE(silence.encoded.frames.empty());
  for (const auto& f : silence.encoded.frames) {
    ASSERT_GE(f.size(), 7u);
    EXPECT_EQ(((f[5] & 0x1F) << 6) | (f[6] >> 2), 0x7FF);
    // A silent CBR frame would be padded with fill elements to the average size.
    EXPECT_LT(f.size(), 64u);
  }
  // A reservoir fuller than its size still writes no fill element.
  AACEncoderConfig cfg;
  ASSERT_TRUE(loadVbr(&cfg, 0));
  AACEncoder* enc = AACEncoderOpen(&cfg);
  ASSERT_NE(enc, nullptr);
  std::vector<int16_t> pcm(2048, 0);
  std::vector<uint8_t> out(size_t(AACEncoderMaxOutputBytes(&cfg, 0)));
  ASSERT_GT(AACEncodeFrame(enc, pcm.data(), out.data(), int(out.size()), nullptr, 0), 0);
  enc->budget.reservoirFullness = 0;
  const int written0 = AAC_Bitmux(enc, out.data(), int(out.size()), nullptr, 0, 1, 1);
  enc->budget.reservoirFullness = enc->budget.reservoirSize + 4000;
  EXPECT_EQ(AAC_Bitmux(enc, out.data(), int(out.size()), nullptr, 0, 1, 1), written0);
  AACEncoderClose(enc);
}

TEST(Vbr, BitsFollowTheSignal) {
  const VbrRun silence = runVbr(Pcm(size_t(48000) * 10 * 2, 0));
  const VbrRun noise = runVbr(whiteNoise(48000, 2, 10.0, -6.0));
  const Pcm music = musicLike(48000, 2, 10.0);
  const VbrRun tune = runVbr(music);
  printf("vbr 128k nominal: silence %.2f kbit/s, white noise %.2f kbit/s, music %.2f kbit/s\n", silence.kbps, noise.kbps,
         tune.kbps);
  EXPECT_LT(3 * silence.bytes, noise.bytes);
  EXPECT_GE(tune.kbps, 0.5 * 128);
  EXPECT_LE(tune.kbps, 1.5 * 128);
  expectLimits(silence.limits, "silence");
  expectLimits(noise.limits, "noise");
  expectLimits(tune.limits, "music");
  // Every frame fits the standard's decoder buffer and both decoders take the music stream.
  for (const auto& f : tune.encoded.frames) EXPECT_LE(8 * int(f.size()) - 56, 6144 * 2);
  AACEncoderConfig cfg;
  ASSERT_TRUE(loadVbr(&cfg));
  const enctest::Decodes d = enctest::decodeStream(cfg, tune.encoded, "vbr");
  EXPECT_TRUE(d.ff.accepted) << d.ff.complaints;
  EXPECT_TRUE(d.fa.accepted) << d.fa.complaints;
  EXPECT_TRUE(d.own.accepted) << "our decoder: " << d.own.complaints;
  enctest::expectOwnMatchesFfmpeg(cfg, d.own, d.ff, &d.fa, "vbr music");
  EXPECT_EQ(d.ff.pcm.size(), tune.encoded.frames.size() * 1024 * 2);
  const double snr = segmentalSnrDb(channelOf(music, 2, 0), channelOf(d.ff.pcm, 2, 0), 2048, 4096);
  printf("vbr music segmental SNR %.2f dB\n", snr);
  EXPECT_GT(snr, 8.0);
}

// A band below its threshold is coarsened until one more step would pass it: at the chosen
// scalefactor the noise stays below the threshold, one step coarser it does not.
TEST(Vbr, BandsCoarsenedToTheThreshold) {
  AACEncoderConfig cfg;
  ASSERT_TRUE(loadVbr(&cfg, 0));
  AACEncoder* enc = AACEncoderOpen(&cfg);
  ASSERT_NE(enc, nullptr);
  const Pcm pcm = musicLike(48000, 2, 0.5);
  std::vector<uint8_t> out(size_t(AACEncoderMaxOutputBytes(&cfg, 0)));
  for (int f = 0; f < 12; ++f) {
    ASSERT_GE(AACEncodeFrame(enc, pcm.data() + size_t(f) * 2048, out.data(), int(out.size()), nullptr, 0), 0);
  }
  // Rerun the stages of one frame up to the variable-rate loop with a budget it does not reach.
  AAC_PsychModel(enc);
  AAC_Tools(enc);
  AAC_ThresholdChange(enc, 8 * enc->budget.averageBytes - AAC_Bitmux(enc, nullptr, 0, nullptr, 0, 1, 0));
  AACChannelData* ch = enc->channel[0];
  // The first estimate of each band, before the loop.
  int16_t start[kAacMaxGroups][kAacMaxSfb];
  std::copy(&ch->scalefactor[0][0], &ch->scalefactor[0][0] + kAacMaxGroups * kAacMaxSfb, &start[0][0]);
  AACChannelData* chs[2] = {enc->channel[0], enc->channel[1]};
  QuantVBR(enc, chs, 2, 1 << 20);
  std::vector<int16_t> q(kAacFrameLines);
  std::vector<float> dq(kAacFrameLines);
  int checked = 0;
  for (int b = 0; b < ch->maxSfb; ++b) {
    const float inv = ch->sfbInvThr[0][b];
    if (IsSpecialHCbBand(ch->codebook[0][b]) || inv <= 1e-20f || start[0][b] == kAacUnsetScalefactor) continue;
    const int peak = ch->sfbPeakIndex[0][b];
    const float r0 = ProcessAACSfbBand(ch, start[0][b], q.data(), dq.data(), 0, b, 1.0f) * inv;
    if (!(r0 < 1.0f) || q[size_t(peak)] == 0) continue;  // only bands that started below the threshold
    const int sf = ch->scalefactor[0][b];
    EXPECT_GE(sf, start[0][b]) << b;
    const float r = ProcessAACSfbBand(ch, sf, q.data(), dq.data(), 0, b, 1.0f) * inv;
    EXPECT_LT(r, 1.0f) << b;
    EXPECT_NE(q[size_t(peak)], 0) << b;
    if (sf < 255) {
      const float next = ProcessAACSfbBand(ch, sf + 1, q.data(), dq.data(), 0, b, 1.0f) * inv;
      EXPECT_TRUE(next >= 1.0f || q[size_t(peak)] == 0) << b << " sf " << sf;
    }
    ++checked;
  }
  EXPECT_GT(checked, 5);
  AACEncoderClose(enc);
}

}  // namespace

// Noise substitution of the encoder: the DCT-II against a direct sum, the band decisions on a
// built channel, streams with the tool on and off judged by ffmpeg and faad, and the decoded
// level of noise bands measured by re-analysing both decoders' output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

#include "aac_encoder_internal.h"
#include "encoder_harness.h"
#include "stereo_tools_support.h"
#include "support/aac/aac_signals.h"
#include "transform/aac_transform.h"

namespace {

using namespace aactest;
using stereotest::ToolRun;

TEST(PnsTools, Dct2MatchesTheDirectSum) {
  AACDCT2Table table;
  ASSERT_EQ(InitDCT2(&table, 64), 0);
  AACDCT2Table bad;
  EXPECT_EQ(InitDCT2(&bad, 48), 1);  // not a power of two
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int n : {2, 4, 8, 16, 32, 64}) {
    float x[64], y[64];
    for (int i = 0; i < n; ++i) y[i] = x[i] = u(rng);
    DCT2(&table, y, n);
    for (int k = 0; k < n; ++k) {
      double direct = 0.0;
      for (int i = 0; i < n; ++i) direct += x[i] * std::cos(3.14159265358979323846 * (2 * i + 1) * k / (2.0 * n));
      EXPECT_NEAR(y[k], direct, 2e-5 * n) << "n " << n << " k " << k;
    }
  }
}

// A long block of white noise lines at 48 kHz with a few special bands.
struct ChannelFixture {
  AACChannelElement* el = CreateChannelElement(0);
  AACSfbInfo bands{};
  AACDCT2Table dct{};
  AACPNSInfo* pns = nullptr;
  AACChannelData* ch() { return el->single; }
  ChannelFixture() {
    AACSfbInfoInit(&bands, 3, 0);
    InitDCT2(&dct, 64);
    pns = CreatePNSInfo(&dct);
    AACPnsParams params{1, 5000, 2.5f, 3.0f};
    InitPNSInfo(pns, &params, &bands, 3);
    stereotest::describeLongBlock(el->single, &bands.longLayout, 46);
  }
  ~ChannelFixture() {
    ClosePNSInfo(pns);
    CloseChannelElement(el);
  }
  void noise(float level, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, level);
    AACChannelData* c = el->single;
    for (int i = 0; i < 1024; ++i) c->spectrum[0][i] = n(rng);
    SfbMDCTEnergy(c);
  }
};

TEST(PnsTools, InitBordersAndNoiseDecisions) {
  ChannelFixture f;
  EXPECT_EQ(f.pns->lowCut, 19);
  EXPECT_EQ(f.pns->midCutLong, 25);  // 5000 Hz maps below the border
  EXPECT_EQ(f.pns->midCutShort, 6);
  EXPECT_FLOAT_EQ(f.pns->flatness[0], 0.39810717f);
  EXPECT_NEAR(f.pns->flatness[1], std::pow(10.0, -0.25), 1e-6);
  int noiseBands = 0;
  for (int frame = 0; frame < 200; ++frame) {
    AACChannelData* c = f.ch();
    // Every fourth frame holds lines below the energy floor; they must never become noise.
    const bool floor = frame % 4 == 3;
    f.noise(floor ? 1e-6f : 1000.0f, 10 + frame);
    PNS_Spectra(c, f.pns);
    if (floor) {
      for (int b = 0; b < c->maxSfb; ++b) EXPECT_NE(c->codebook[0][b], 13) << "band " << b;
      continue;
    }
    for (int b = 0; b < c->maxSfb; ++b) {
      if (c->codebook[0][b] != 13) continue;
      ++noiseBands;
      EXPECT_GE(b, f.pns->lowCut);
      const int width = c->sfbOffset[0][b + 1] - c->sfbOffset[0][b];
      EXPECT_EQ(c->scalefactor[0][b], int(std::lround(PnsNoiseEnergy(width, c->sfbEnergy[0][b]))));
    }
  }
  printf("noise bands of 150 white-noise frames: %d\n", noiseBands);
  EXPECT_GT(noiseBands, 0);
  // Short blocks take no noise substitution.
  f.ch()->windowSequence = kEightShort;
  for (int b = 0; b < kAacMaxSfb; ++b) f.ch()->codebook[0][b] = 0;
  PNS_Spectra(f.ch(), f.pns);
  for (int b = 0; b < kAacMaxSfb; ++b) EXPECT_NE(f.ch()->codebook[0][b], 13);
}

// The energy value a decoder turns into a band energy of 2^(e/2).
TEST(PnsTools, NoiseEnergyFollowsTheDecoderRule) {
  for (int width : {4, 16, 32, 64}) {
    for (float energy : {1e-3f, 1.0f, 1e4f, 1e8f, 1e11f}) {
      const float e = PnsNoiseEnergy(width, energy);
      EXPECT_NEAR(std::exp2(e / 2.0), energy, 1e-4 * energy) << width << " " << energy;
    }
  }
}

struct PnsCase {
  const char* name;
  enctest::Settings s;
  std::function<Pcm(int rate, int channels)> make;
};

const PnsCase kPnsCases[] = {
    {"white noise stereo 96k", {96, 48000, 2}, [](int r, int c) { return whiteNoise(r, c, 4.0, -12.0); }},
    {"pink noise stereo 96k", {96, 48000, 2}, [](int r, int c) { return pinkNoise(r, c, 4.0, -12.0); }},
    {"white noise mono 48k", {48, 48000, 1}, [](int r, int c) { return whiteNoise(r, c, 4.0, -12.0); }},
    {"pink noise mono 48k", {48, 48000, 1}, [](int r, int c) { return pinkNoise(r, c, 4.0, -12.0); }},
    {"music 5.1 (never on the LFE)", {480, 48000, 6, "5.1"}, [](int r, int c) { return musicLike(r, c, 2.0); }},
};

class PnsStreams : public ::testing::TestWithParam<int> {};

TEST_P(PnsStreams, OnAndOff) {
  const PnsCase& c = kPnsCases[GetParam()];
  stereotest::runOnAndOff(c.s, kAacToolPns, c.name, c.make, [](const ToolRun& run, bool on, const std::string& what) {
    if (on) {
      EXPECT_GT(run.stats.codebooks[13], 0) << what;
    } else {
      EXPECT_EQ(run.stats.codebooks[13], 0) << what;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Signals, PnsStreams, ::testing::Range(0, int(std::size(kPnsCases))));

// MDCT band energies of the 2048-sample block of call j (samples [start, start + 2048) of x),
// analysed the way the encoder does.
void blockEnergies(const std::vector<double>& x, long start, uint8_t shapePrev, uint8_t shape,
                   const AACFilterBankTables* tables, const AACSfbLayout* layout, float* out) {
  float older[1024], newer[1024], buf[2048], mdct[1024];
  for (int i = 0; i < 1024; ++i) {
    const long a = start + i, b = start + 1024 + i;
    older[i] = a >= 0 && a < long(x.size()) ? float(x[size_t(a)]) : 0.0f;
    newer[i] = b >= 0 && b < long(x.size()) ? float(x[size_t(b)]) : 0.0f;
  }
  const uint8_t shapes[2] = {shape, shapePrev};
  WindowLongData(older, newer, buf, kOnlyLong, 1024, shapes, tables);
  SDFT(buf, 2048, 1.0 / 2048);
  SDFT2MDCT(mdct, buf, 1024, 1024, 1, 0);
  int lo = 0;
  for (int b = 0; b < layout->numSfb; ++b) {
    out[b] = GetEnergy(mdct + lo, layout->bandEnd[b] - lo);
    lo = layout->bandEnd[b];
  }
}

// White noise with noise substitution on: per band, the decoded energy of the frames in which the
// band was noise against the input's energy in the same frames, and the same over all noise bands.
// Noise bands are rare in white noise (the decision wants an untypical tonality), so the sums run
// over the whole stream.
TEST(PnsTools, DecodedNoiseLevel) {
  const Pcm pcm = whiteNoise(48000, 1, 6.0, -12.0);
  const ToolRun run = stereotest::runTools({48, 48000, 1}, kAacToolPns, pcm, "pns level");
  stereotest::expectStreamOk(run, "pns level");
  AACFilterBankTables tables;
  ASSERT_EQ(InitInvMCDTWindows(&tables, 1024, 0), 0);
  AACSfbInfo bands;
  ASSERT_EQ(AACSfbInfoInit(&bands, 3, 0), 0);
  const auto input = channelOf(pcm, 1, 0);
  const auto ff = channelOf(run.ff.pcm, 1, 0);
  const auto fa = channelOf(run.fa.pcm, run.fa.channels, 0);
  double in[kAacMaxSfb] = {}, outFf[kAacMaxSfb] = {}, outFa[kAacMaxSfb] = {};
  int count[kAacMaxSfb] = {};
  const int firstCall = 3, lastCall = int(run.stats.sequence.size()) - 2;
  for (const stereotest::NoiseBand& n : run.stats.noise) {
    const int j = n.call;
    if (j < firstCall || j >= lastCall || run.stats.sequence[size_t(j)] != kOnlyLong) continue;
    const uint8_t shape = run.stats.shape[size_t(j)], prev = run.stats.shape[size_t(j - 1)];
    float eIn[kAacMaxSfb], eFf[kAacMaxSfb], eFa[kAacMaxSfb];
    blockEnergies(input, long(j - 2) * 1024, prev, shape, &tables, &bands.longLayout, eIn);
    blockEnergies(ff, long(j) * 1024, prev, shape, &tables, &bands.longLayout, eFf);
    blockEnergies(fa, long(j - 1) * 1024, prev, shape, &tables, &bands.longLayout, eFa);
    in[n.band] += eIn[n.band];
    outFf[n.band] += eFf[n.band];
    outFa[n.band] += eFa[n.band];
    ++count[n.band];
  }
  int bandsSeen = 0;
  double sumIn = 0, sumFf = 0, sumFa = 0;
  for (int b = 0; b < kAacMaxSfb; ++b) {
    sumIn += in[b];
    sumFf += outFf[b];
    sumFa += outFa[b];
    if (count[b] < 2) continue;
    ++bandsSeen;
    const double dFf = 10.0 * std::log10(outFf[b] / in[b]), dFa = 10.0 * std::log10(outFa[b] / in[b]);
    printf("noise band %d (%d frames): ffmpeg %+.2f dB, faad %+.2f dB\n", b, count[b], dFf, dFa);
    EXPECT_NEAR(dFf, 0.0, 1.5) << "band " << b;
    EXPECT_NEAR(dFa, 0.0, 1.5) << "band " << b;
  }
  printf("all %zu noise bands: ffmpeg %+.2f dB, faad %+.2f dB\n", run.stats.noise.size(),
         10.0 * std::log10(sumFf / sumIn), 10.0 * std::log10(sumFa / sumIn));
  EXPECT_GT(bandsSeen, 0);
  EXPECT_NEAR(10.0 * std::log10(sumFf / sumIn), 0.0, 1.5);
  EXPECT_NEAR(10.0 * std::log10(sumFa / sumIn), 0.0, 1.5);
}

}  // namespace

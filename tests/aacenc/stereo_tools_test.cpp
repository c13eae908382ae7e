// Stereo tools of the encoder: mid/side and intensity decisions on built pairs, and whole streams
// with each tool on and off judged by ffmpeg and faad (acceptance, rate control, SNR, the records
// showing the tool acted), M/S exactness for L = R, the intensity level, out-of-phase coding and
// degenerate stereo signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "aac_encoder_internal.h"
#include "encoder_harness.h"
#include "stereo_tools_support.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"

namespace {

using namespace aactest;
using stereotest::ToolRun;

// ---------------------------------------------------------------------------------------------
// Built pairs

struct PairFixture {
  AACChannelElement* el = CreateChannelElement(2);
  AACSfbInfo bands{};
  AACChannelPair* pair() { return el->pair; }
  PairFixture() {
    AACSfbInfoInit(&bands, 3, 0);  // 48 kHz
    for (int k = 0; k < 2; ++k) {
      AACChannelData* ch = &el->pair->channel[k];
      stereotest::describeLongBlock(ch, &bands.longLayout, 40);
      for (int b = 0; b < kAacMaxSfb; ++b) ch->sfbInvThr[0][b] = 1.0f;
    }
  }
  ~PairFixture() { CloseChannelElement(el); }
  void setBand(int k, int b, float value) {
    AACChannelData* ch = &el->pair->channel[k];
    for (int i = ch->sfbOffset[0][b]; i < ch->sfbOffset[0][b + 1]; ++i) ch->spectrum[0][i] = (i & 1) ? -value : value;
    ch->sfbEnergy[0][b] = GetEnergy(ch->spectrum[0] + ch->sfbOffset[0][b], ch->sfbOffset[0][b + 1] - ch->sfbOffset[0][b]);
    ch->sfbSdftEnergy[0][b] = ch->sfbEnergy[0][b];
  }
};

struct MsCase {
  const char* name;
  float loud;      // level of band 0, coded L = R
  int force;       // force flag
  int bandLimit;   // M/S band limit
  int expectFlag;  // resulting M/S flag
};

TEST(StereoTools, MsDecisionNeedsOneBitPerBandAndForceCoversEligibleBands) {
  const MsCase cases[] = {
      {"saving below one bit per band stays L/R", 0.6f, 0, 10, 0},
      {"saving above: only the gaining band", 1000.0f, 0, 10, 1},
      {"forced below the coded bands: per band", 1000.0f, 1, 10, 1},
      {"forced up to the coded bands: all bands", 1000.0f, 1, 40, 2},
  };
  for (const MsCase& c : cases) {
    PairFixture f;
    AACMSInfo* ms = CreateMSInfo();
    ASSERT_NE(ms, nullptr);
    ms->decisionFactor = 1.0f;
    ms->sideFactor = 1.0f;
    ms->force = uint8_t(c.force);
    ms->bandLimitLong = int16_t(c.bandLimit);
    f.setBand(0, 0, c.loud);
    f.setBand(1, 0, c.loud);
    for (int b = 0; b < kAacMaxSfb; ++b) f.pair()->msThr[0][b] = 1.0f;
    AACEvalPE(&f.pair()->channel[0], 0);
    AACEvalPE(&f.pair()->channel[1], 0);
    const float peLeft = f.pair()->channel[0].sfbPe[0][0];
    MS_Spectra(f.pair(), ms);
    EXPECT_EQ(f.pair()->msMaskPresent, c.expectFlag) << c.name << " (band PE " << peLeft << ")";
    if (c.expectFlag == 1 && !c.force) {
      EXPECT_EQ(f.pair()->msUsed[0][0], 1) << c.name;
      EXPECT_EQ(f.pair()->msUsed[0][1], 0) << c.name;
    }
    if (c.expectFlag) {
      // L = R: the side lines are exactly zero and the mid lines keep the input.
      EXPECT_EQ(f.pair()->channel[1].sfbEnergy[0][0], 0.0f) << c.name;
      EXPECT_FLOAT_EQ(f.pair()->channel[0].spectrum[0][0], c.loud) << c.name;
      EXPECT_TRUE(IsSideChannel(f.pair(), 0, 0));
    }
    if (c.force) {
      for (int b = 0; b < c.bandLimit; ++b) EXPECT_TRUE(IsSideChannel(f.pair(), b, 0)) << c.name << " band " << b;
    }
    CloseMSInfo(ms);
  }
}

// The energy balance alone: the quieter channel's thresholds rise by the smoothed imbalance
// g = 0.3 max/min + 0.7 g_prev (at most 10); the louder channel and special bands keep theirs.
TEST(StereoTools, MsThrQuantRaisesTheQuieterChannel) {
  struct Case {
    const char* name;
    float left, right;  // SDFT energy totals
    float previous;     // smoothed imbalance of the last frame
    int quiet;          // channel whose thresholds rise (-1: none)
    float g;            // new smoothed imbalance
  } cases[] = {
      {"left four times louder", 4.0f, 1.0f, 0.0f, 1, 1.2f},
      {"right four times louder, smoothed", 1.0f, 4.0f, 1.2f, 0, 1.2f + 0.84f},
      {"a large imbalance is capped at 10", 100.0f, 1.0f, 0.0f, 1, 30.0f},
      {"a silent channel changes nothing", 0.0f, 1.0f, 2.0f, -1, 2.0f},
  };
  for (const Case& c : cases) {
    PairFixture f;
    AACMSInfo* ms = CreateMSInfo();
    ASSERT_NE(ms, nullptr);
    f.pair()->msState = ms;
    ms->energyLeft = c.left;
    ms->energyRight = c.right;
    ms->balanceAdjust = c.previous;
    f.pair()->channel[0].codebook[0][3] = 13;
    f.pair()->channel[1].codebook[0][3] = 15;
    MsThrQuant(f.pair());
    EXPECT_FLOAT_EQ(ms->balanceAdjust, c.g) << c.name;
    const float raised = 1.0f / std::min(c.g, 10.0f);
    for (int k = 0; k < 2; ++k) {
      const AACChannelData& ch = f.pair()->channel[k];
      for (int b = 0; b < 40; ++b) {
        const float expected = (k == c.quiet && b != 3) ? raised : 1.0f;
        EXPECT_FLOAT_EQ(ch.sfbInvThr[0][b], expected) << c.name << " channel " << k << " band " << b;
      }
    }
    f.pair()->msState = CloseMSInfo(ms);
  }
  // Without an M/S record nothing happens.
  PairFixture f;
  MsThrQuant(f.pair());
  EXPECT_EQ(f.pair()->channel[1].sfbInvThr[0][0], 1.0f);
}

TEST(StereoTools, IntensityPositionGainAndStartBand) {
  struct Row {
    float left, right;  // band levels
    int position;
    float leftGain;  // decoded left / input left
  } rows[] = {
      {1.0f, 1.0f, 0, 1.0f},     // equal energies: position 0 and no gain
      {2.0f, 1.0f, 4, 1.0f},     // 6 dB to the left
      {1.0f, 2.0f, -4, 1.0f},    // the mirror image
      {1.0f, 0.0f, 0, 1.0f},     // a silent side: no intensity coding
  };
  for (const Row& r : rows) {
    PairFixture f;
    AACISInfo* is = CreateISInfo();
    ASSERT_NE(is, nullptr);
    AACStereoParams params{0, 1.0f, 1.0f, 15000, 0, 12000};
    InitISInfo(is, &params, 1024, 3);
    // 12000 Hz is line 512, the end of band 34: intensity from band 35, where M/S ends.
    EXPECT_EQ(is->startLong, 35);
    int msLong = 0;
    MapToSfb(12000.0f, 1024, 3, &msLong, nullptr);
    EXPECT_EQ(msLong, 35);
    const int b = 37;
    f.setBand(0, b, r.left);
    f.setBand(1, b, r.right);
    for (int k = 0; k < 2; ++k) f.pair()->msEnergy[k][0][b] = 1.0f;
    GetISFlags(is, 0, b, f.pair()->channel[0].sfbSdftEnergy[0][b], f.pair()->channel[1].sfbSdftEnergy[0][b]);
    IS_Spectra(f.pair(), is);
    const AACChannelData* c0 = &f.pair()->channel[0];
    const AACChannelData* c1 = &f.pair()->channel[1];
    if (r.right == 0.0f) {
      EXPECT_EQ(c1->codebook[0][b], 0);
      EXPECT_EQ(is->active, 0);
      CloseISInfo(is);
      continue;
    }
    EXPECT_EQ(c1->codebook[0][b], 15);
    EXPECT_EQ(c1->scalefactor[0][b], r.position);
    // What a decoder rebuilds: left as coded, right = left x 2^(-p/4), in phase.
    const float decodedLeft = c0->spectrum[0][c0->sfbOffset[0][b]];
    EXPECT_NEAR(decodedLeft, r.left * r.leftGain, 1e-5f * r.left);
    EXPECT_NEAR(decodedLeft * std::exp2(-r.position / 4.0f), r.right, 1e-5f * r.right);
    EXPECT_EQ(is->active, 1);
    CloseISInfo(is);
  }
}

TEST(StereoTools, OutOfPhaseDecisionFromTheCrossSpectrum) {
  AACISInfo* is = CreateISInfo();
  ASSERT_NE(is, nullptr);
  struct Row {
    double phase;
    uint8_t expect;
  } rows[] = {{0.0, 0}, {2.0, 0}, {2.5, kAacIsOutOfPhase}, {3.0, kAacIsStrongPhase}, {-3.0, 0}};
  for (const Row& r : rows) {
    float left[2] = {1.0f, 0.0f};
    // right = e^(-j phase): the cross term L R* then has the phase `phase`.
    float right[2] = {float(std::cos(r.phase)), float(-std::sin(r.phase))};
    is->crossRe[0][0] = is->crossIm[0][0] = 0.0f;
    is->flags[0][0] = kAacIsLeft;
    GetISOutOfPhaseComponents(is, 0, 0, left, right, 0, 1);
    MakeISOutOfPhaseDecision(is, 0, 0);
    EXPECT_EQ(is->flags[0][0] & 0xF0, r.expect) << r.phase;
    EXPECT_EQ(is->flags[0][0] & 0x0F, kAacIsLeft);
  }
  CloseISInfo(is);
}

// ---------------------------------------------------------------------------------------------
// Streams

Pcm nearMono(const Pcm& stereo) {
  Pcm out(stereo.size());
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    const double m = 0.5 * (stereo[i] + stereo[i + 1]), s = 0.5 * (stereo[i] - stereo[i + 1]);
    out[i] = int16_t(std::lround(m + 0.1 * s));
    out[i + 1] = int16_t(std::lround(m - 0.1 * s));
  }
  return out;
}

struct ToolCase {
  const char* name;
  enctest::Settings s;
  uint32_t tool;
  std::function<Pcm(int rate, int channels)> make;
  bool compareSnr;
};

const ToolCase kToolCases[] = {
    {"M/S near-mono music 128k", {128, 48000, 2}, kAacToolMs,
     [](int r, int c) { return nearMono(musicLike(r, c, 4.0)); }, true},
    {"intensity music 96k", {96, 48000, 2}, kAacToolIs, [](int r, int c) { return musicLike(r, c, 4.0); }, false},
};

class StereoToolStreams : public ::testing::TestWithParam<int> {};

TEST_P(StereoToolStreams, EachToolOnAndOff) {
  const ToolCase& c = kToolCases[GetParam()];
  double snr[2] = {0, 0};
  stereotest::runOnAndOff(c.s, c.tool, c.name, c.make, [&](const ToolRun& run, bool on, const std::string& what) {
    snr[on] = run.snrFfmpeg;
    if (on) {
      const int acted = c.tool == kAacToolMs ? run.stats.msBands : run.stats.codebooks[15];
      EXPECT_GT(acted, 0) << what;
      printf("%s: snr off %.2f dB, on %.2f dB\n", what.c_str(), snr[0], snr[1]);
      if (c.compareSnr) {
        EXPECT_GE(snr[1], snr[0] - 1.0) << what;
      }
    } else {
      EXPECT_EQ(run.stats.msBands + run.stats.codebooks[13] + run.stats.codebooks[14] + run.stats.codebooks[15], 0)
          << what;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Tools, StereoToolStreams, ::testing::Range(0, int(std::size(kToolCases))));

// With L = R every band below the M/S frequency is coded M/S with a zero side, the bands above
// are intensity-coded at position 0, and both decoders give identical channels.
TEST(StereoToolStreams, MsExactnessForEqualChannels) {
  const Pcm music = musicLike(48000, 2, 2.0);
  Pcm same(music.size());
  for (size_t i = 0; i + 1 < music.size(); i += 2) same[i] = same[i + 1] = music[i];
  for (int format : {1, 0}) {
    enctest::Settings s{96, 48000, 2};
    s.outputFormat = format;
    const ToolRun run = stereotest::runTools(s, kAacToolMs | kAacToolIs, same, "L = R");
    stereotest::expectStreamOk(run, "L = R");
    EXPECT_GT(run.stats.msFrames, 0);
    EXPECT_EQ(run.stats.lrBandsBelowMs, 0);
    EXPECT_EQ(run.stats.sideNonZero, 0);
    EXPECT_GT(run.stats.codebooks[15], 0);
    EXPECT_EQ(run.stats.positionNonZero, 0);
    for (const Decoded* d : {&run.ff, &run.fa, &run.own}) {
      size_t differing = 0;
      int largest = 0;
      for (size_t i = 0; i + 1 < d->pcm.size(); i += 2) {
        differing += d->pcm[i] != d->pcm[i + 1];
        largest = std::max(largest, std::abs(d->pcm[i] - d->pcm[i + 1]));
      }
      EXPECT_EQ(differing, 0u) << (d == &run.ff ? "ffmpeg" : d == &run.fa ? "faad" : "own") << ", largest difference "
                               << largest;
    }
  }
}

// A 13 kHz tone 6 dB louder on the left, above the 12 kHz intensity start of 96 kbit/s.
TEST(StereoToolStreams, IntensityLevel) {
  const Pcm tone = sine(48000, 2, 2.0, {13000.0, 13000.0}, -12.0);
  Pcm panned(tone.size());
  for (size_t i = 0; i + 1 < tone.size(); i += 2) {
    panned[i] = tone[i];
    panned[i + 1] = int16_t(std::lround(tone[i + 1] * 0.5));
  }
  for (int format : {1, 0}) {
    enctest::Settings s{96, 48000, 2};
    s.outputFormat = format;
    const ToolRun run = stereotest::runTools(s, kAacToolMs | kAacToolIs, panned, "panned tone");
    stereotest::expectStreamOk(run, "panned tone");
    EXPECT_GT(run.stats.codebooks[15], 0);
    for (const Decoded* d : {&run.ff, &run.fa}) {
      const auto l = channelOf(d->pcm, 2, 0), r = channelOf(d->pcm, 2, 1);
      const double ratio = 10.0 * std::log10(bandEnergy(r, 48000, 12500, 13500) / bandEnergy(l, 48000, 12500, 13500));
      printf("intensity level %s %s: right/left %.2f dB\n", d == &run.ff ? "ffmpeg" : "faad", format ? "adts" : "mp4",
             ratio);
      EXPECT_NEAR(ratio, -6.0, 1.5);
    }
  }
}

// Out-of-phase intensity coding is off by default; enabled, an anti-phase high band uses codebook 14.
TEST(StereoToolStreams, OutOfPhaseIntensity) {
  const Pcm noise = whiteNoise(48000, 2, 2.0, -20.0);
  Pcm anti(noise.size());
  for (size_t i = 0; i + 1 < noise.size(); i += 2) {
    anti[i] = noise[i];
    anti[i + 1] = int16_t(std::max(-32767, -int(noise[i]) / 2));
  }
  for (int enable : {0, 1}) {
    enctest::Settings s{96, 48000, 2};
    const ToolRun run = stereotest::runTools(s, kAacToolIs, anti, "anti-phase", [enable](AACEncoderConfig* cfg) {
      cfg->isParams.isOutOfPhase = uint8_t(enable);
    });
    stereotest::expectStreamOk(run, enable ? "out of phase on" : "out of phase off", false);
    if (enable) {
      EXPECT_GT(run.stats.codebooks[14], 0);
    } else {
      EXPECT_EQ(run.stats.codebooks[14], 0);
    }
  }
}

// Degenerate stereo input with every stereo tool and noise substitution on: decodable, in range.
TEST(StereoToolStreams, DegenerateSignals) {
  const int rate = 48000;
  const Pcm noise = whiteNoise(rate, 2, 1.5, 0.0);
  Pcm oneSilent = musicLike(rate, 2, 1.5), opposite = oneSilent, click(noise.size(), 0), edge;
  for (size_t i = 1; i < oneSilent.size(); i += 2) oneSilent[i] = 0;
  for (size_t i = 0; i + 1 < opposite.size(); i += 2) opposite[i + 1] = int16_t(std::max(-32767, -int(opposite[i])));
  click[2 * 30000] = 32767;
  click[2 * 30000 + 1] = -32768;
  // A tone exactly on the 48 kHz band edge at line 512 (12000 Hz).
  edge = sine(rate, 2, 1.5, {12000.0, 12000.0 * 0.999}, -1.0);
  const struct {
    const char* name;
    const Pcm* pcm;
  } rows[] = {{"one channel silent", &oneSilent}, {"L = -R", &opposite}, {"full-scale noise", &noise},
              {"one click", &click}, {"tone on a band edge", &edge}};
  for (const auto& r : rows) {
    for (int kbps : {96, 128}) {
      enctest::Settings s{kbps, rate, 2};
      const ToolRun run = stereotest::runTools(s, kAacToolMs | kAacToolIs | kAacToolPns, *r.pcm, r.name,
                                               [](AACEncoderConfig* cfg) { cfg->isParams.isOutOfPhase = 1; });
      stereotest::expectStreamOk(run, std::string(r.name) + " " + std::to_string(kbps) + "k", false);
    }
  }
}

// Every combination of the noise and stereo tool bits on clicks (short blocks) and on a 5.1 mix.
TEST(StereoToolStreams, ToolCombinationsWithShortBlocks) {
  const Pcm click = clicks(48000, 2, 1.5, 0.25, -3.0);
  for (uint32_t combo = 0; combo < 8; ++combo) {
    const uint32_t tools = (combo & 1 ? kAacToolPns : 0) | (combo & 2 ? kAacToolMs : 0) | (combo & 4 ? kAacToolIs : 0);
    char what[40];
    snprintf(what, sizeof what, "clicks with tools 0x%02x", unsigned(tools));
    const ToolRun run = stereotest::runTools({96, 48000, 2}, tools, click, what);
    stereotest::expectStreamOk(run, what, false);
    EXPECT_GT(std::count(run.stats.sequence.begin(), run.stats.sequence.end(), kEightShort), 0) << what;
  }
  const ToolRun surround = stereotest::runTools({480, 48000, 6, "5.1"}, kAacToolPns | kAacToolMs | kAacToolIs,
                                                musicLike(48000, 6, 1.5), "5.1 with all stereo tools");
  stereotest::expectStreamOk(surround, "5.1 with all stereo tools", false);
  EXPECT_GT(surround.stats.msBands, 0);
}

}  // namespace

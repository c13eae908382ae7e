// Loudness model: the ERB band table and the bin mapping, thresholds of bands without masking
// headroom, the pair threshold offset, the two-model combination, and loudness-model streams
// with every tool combination on degenerate and loud signals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "aac_encoder_internal.h"
#include "encoder_harness.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"

namespace {

using namespace aactest;

// Each row's highest ERB number lies within one ERB of half its sampling rate on the ERB scale, and
// the row's other columns follow from it.
TEST(Loudness, ErbRateRowsFollowMaxErb) {
  // The rates stand in the order of the table's rows, because the loop index selects both.
  const int rates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  for (int i = 0; i < 12; ++i) {
    const AACErbRateRow& row = AAC_ERBSampleRateInfo[i];
    const double nyquist = rates[i] / 2.0;
    EXPECT_LT(erb2hz(row.maxERB - 1.0), nyquist) << rates[i];
    EXPECT_GT(erb2hz(row.maxERB + 1.0), nyquist) << rates[i];
    EXPECT_EQ(row.maxERB, std::floor(row.maxERB)) << rates[i];
    EXPECT_FLOAT_EQ(row.limit, row.maxERB + 0.5f) << rates[i];
    EXPECT_EQ(row.twiceMaxErb, int(2 * row.maxERB)) << rates[i];
    // With two bands per ERB, a highest number of 27 gives 2 * 27 + 1 = 55 bands, and 49 gives 99.
    EXPECT_EQ(row.numBands, int(2 * row.maxERB) + 1) << rates[i];
  }
  EXPECT_EQ(AAC_ERBSampleRateInfo[11].numBands, 55);  // 8000 Hz
  EXPECT_EQ(AAC_ERBSampleRateInfo[0].numBands, 99);   // 96000 Hz
}

// Recomputes each band's width in bins from its ERB edges and compares it with the stored weights,
// for long and short transforms. The end of the test covers an unsupported rate and null
// arguments.
TEST(Loudness, ErbBandsAndBinWeights) {
  for (int rate : {8000, 16000, 32000, 44100, 48000, 96000}) {
    const int index = GetSampleRateIndex(rate);
    AACSfbInfo bands{};
    // The two set-up calls report success differently: AACSfbInfoInit returns 0,
    // InitPsychMooreData returns 1.
    ASSERT_EQ(AACSfbInfoInit(&bands, index, 0), 0);
    AACMooreData d{};
    ASSERT_EQ(InitPsychMooreData(&d, &bands, bands.longLayout.numSfb, bands.shortLayout.numSfb, rate), 1);
    EXPECT_EQ(d.numBands, AAC_ERBSampleRateInfo[index].numBands);
    // The literal counts do not depend on the table, unlike the comparison above, so a changed row
    // cannot agree with itself unnoticed.
    if (rate == 8000) {
      EXPECT_EQ(d.numBands, 55);
    }
    if (rate == 96000) {
      EXPECT_EQ(d.numBands, 99);
    }
    EXPECT_FLOAT_EQ(d.roex[10], 1.0f);
    for (int kind = 0; kind < 2; ++kind) {
      const AACErbBinMap& m = d.map[kind];
      // Kind 0 is the long transform and kind 1 the short one. At 48000 Hz their bins are 23.4375
      // Hz and 187.5 Hz wide.
      const int N = kind == 0 ? 2048 : 256;
      const double binHz = double(rate) / N;
      EXPECT_GT(m.numBands, 0);
      EXPECT_LE(m.numBands, d.numBands);
      EXPECT_LE(m.lineLimit, N / 2);
      for (int j = 1; j < m.numBands; ++j) {
        // The weights of a band sum to the bins it covers.
        const double lo = std::max(erb2hz(0.25 + 0.5 * j), (m.first[j] - 0.5) * binHz);
        // Band j runs from ERB number 0.25 + 0.5 * j to half an ERB higher. Bin k covers k - 0.5
        // to k + 0.5 bin widths, and the band is clipped to the outer edges of its first and last
        // bin.
        const double hi = std::min(erb2hz(0.25 + 0.5 * (j + 1)), (m.last[j] + 0.5) * binHz);
        // Bins strictly between the first and last count in full, so a band from bin 3 to bin 6
        // adds 2 to its two edge weights. A band inside a single bin has its whole share in
        // wFirst, and adding wLast would count it wrongly.
        const double weights = m.last[j] > m.first[j] ? m.wFirst[j] + m.wLast[j] + (m.last[j] - m.first[j] - 1) : m.wFirst[j];
        EXPECT_NEAR(weights, (hi - lo) / binHz, 1e-3) << rate << " kind " << kind << " band " << j;
        EXPECT_GE(m.wFirst[j], 0.0f);
        EXPECT_LE(m.wFirst[j], 1.0f + 1e-6f);
      }
      // The bands partition the bins: inside their range every bin is shared out in full.
      std::vector<double> cover(size_t(N / 2), 0.0);
      for (int j = 0; j < m.numBands; ++j) {
        // Adds up what each bin gives to all bands, using the same single-bin rule as above: wLast
        // counts only when the last bin differs from the first.
        cover[size_t(m.first[j])] += m.wFirst[j];
        for (int k = m.first[j] + 1; k < m.last[j]; ++k) cover[size_t(k)] += 1.0;
        if (m.last[j] > m.first[j]) cover[size_t(m.last[j])] += m.wLast[j];
      }
      // The bins at both ends of the range are left out, since the bands may cover them only in
      // part. Between them, neighbouring bands that share a bin must add up to 1.
      for (int k = m.last[0] + 1; k < m.last[m.numBands - 1]; ++k) {
        EXPECT_NEAR(cover[size_t(k)], 1.0, 1e-3) << rate << " kind " << kind << " bin " << k;
      }
    }
    ClosePsychMoreData(&d);
    EXPECT_EQ(d.row, nullptr);
  }
  ClosePsychMoreData(nullptr);
  AACMooreData d{};
  AACSfbInfo bands{};
  ASSERT_EQ(AACSfbInfoInit(&bands, 3, 0), 0);
  // 7350 Hz is not among the twelve rates of the table, so the set-up reports 0. A model can still
  // be created from this record, and its history starts at zero.
  EXPECT_EQ(InitPsychMooreData(&d, &bands, 49, 14, 7350), 0);
  AACMooreModel* m = CreatePsychMooreModel(&d);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->previous[0], 0.0f);
  EXPECT_EQ(ClosePsychMooreModel(m), 0);
  EXPECT_EQ(ClosePsychMooreModel(nullptr), 0);
}

TEST(Loudness, ThresholdAboveTenTimesTheEnergyMeansNone) {
  AACSfbInfo bands{};
  ASSERT_EQ(AACSfbInfoInit(&bands, 3, 0), 0);
  // Static storage keeps these records off the stack and starts them at zero.
  static AACMooreData d{};
  ASSERT_EQ(InitPsychMooreData(&d, &bands, 49, 14, 48000), 1);
  static AACChannelData ch{};
  AACMooreModel memory;
  // Both histories start at a huge value, not at the zero a newly created model has in previous,
  // so the frame is not judged against a silent past.
  std::fill(std::begin(memory.previous), std::end(memory.previous), 1e20f);
  std::fill(std::begin(memory.older), std::end(memory.older), 1e20f);
  // Loud lines below 4 kHz, nearly nothing above: the quiet bands get no threshold.
  const AACSfbLayout& l = bands.longLayout;
  std::vector<float> power(1024, 1e-4f);
  for (int k = 0; k < 170; ++k) power[size_t(k)] = 1e4f;
  int start = 0;
  for (int b = 0; b < l.numSfb; ++b) {
    // The band energies are summed from the same power array the model receives, so the two inputs
    // agree.
    float e = 0;
    for (int k = start; k < l.bandEnd[b]; ++k) e += power[size_t(k)];
    ch.sfbSdftEnergy[0][b] = e;
    start = l.bandEnd[b];
  }
  std::vector<float> tonality(kAacMaxSfb, 0.0f), lines(1024);
  LoudnessThreshold(power.data(), lines.data(), &d, &memory, &ch, 0.9f, 1.3f, tonality.data(), &l, 0, 1);
  int none = 0, finite = 0;
  start = 0;
  for (int b = 0; b < l.numSfb; ++b) {
    const float t = ch.sfbInvThr[0][b];
    if (l.bandEnd[b] <= 170) {
      EXPECT_LT(t, ch.sfbSdftEnergy[0][b]) << b;  // masked well below the energy
      ++finite;
    } else if (start > 200 && start < d.map[0].lineLimit) {
      EXPECT_EQ(t, kAacNoThreshold) << b;
      ++none;
    }
    start = l.bandEnd[b];
  }
  // These minimum counts make sure both branches above really ran. Without them the loop could
  // pass without checking a band.
  EXPECT_GT(finite, 10);
  EXPECT_GT(none, 10);
  // Inverted by the tools stage, such a band has no threshold, and the quantiser codes zeros there.
  ch.numWindowGroups = 1;
  ch.numSfb = l.numSfb;
  SfbAllowedNoise(&ch, ch.sfbInvThr);
  // The reciprocal of the no-threshold marker is 1e-20, the same limit checkRanges uses to find
  // such bands.
  EXPECT_EQ(ch.sfbInvThr[0][l.numSfb - 3], 1e-20f);
}

// Runs one frame's model on a fresh encoder for the record and returns the first channel's
// thresholds (long window) right after the model.
std::vector<float> modelThresholds(AACEncoderConfig cfg, const Pcm& pcm, std::vector<float>* minSnr = nullptr,
                                   std::vector<float>* spread = nullptr) {
  AACEncoder* enc = AACEncoderOpen(&cfg);
  EXPECT_NE(enc, nullptr);
  if (!enc) return {};
  std::vector<uint8_t> out(size_t(AACEncoderMaxOutputBytes(&cfg, 0)));
  const size_t frame = size_t(1024) * cfg.channels;
  // Encodes all whole frames first, so the model call below sees the history of a running encoder.
  // Samples after the last whole frame are dropped: 12000 per channel give 11 frames and leave
  // 736.
  for (size_t f = 0; (f + 1) * frame <= pcm.size(); ++f) AACEncodeFrame(enc, pcm.data() + f * frame, out.data(), int(out.size()), nullptr, 0);
  // Encoding leaves inverted thresholds behind, because the tools stage replaces them. Running the
  // model once more, with no later stage, leaves the plain thresholds to be copied.
  AAC_PsychModel(enc);
  const AACChannelData* ch = enc->channel[0];
  // The values are copied into vectors because the channel record belongs to the encoder, which is
  // closed before the return.
  std::vector<float> t(ch->sfbInvThr[0], ch->sfbInvThr[0] + ch->maxSfb);
  if (minSnr) minSnr->assign(ch->sfbMinSnr[0], ch->sfbMinSnr[0] + ch->maxSfb);
  if (spread) spread->assign(ch->sfbSpreadEnergy[0], ch->sfbSpreadEnergy[0] + ch->maxSfb);
  // Row 0 describes the whole frame only when there is a single long window. With short windows
  // the comparison would cover just the first group.
  EXPECT_EQ(ch->windowSequence, kOnlyLong);
  AACEncoderClose(enc);
  return t;
}

// Compares a mono encoder with a stereo one fed the same signal twice, then checks which results
// the combined mode takes from each model.
TEST(Loudness, PairThresholdsAndModelCombination) {
  const Pcm mono = pinkNoise(48000, 1, 0.25, -12.0);
  Pcm stereo(mono.size() * 2);
  // With identical channels, the first channel of the pair has the same input as the mono encoder,
  // so a difference in thresholds comes from the pair offset.
  for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
  for (int vbr = 0; vbr < 2; ++vbr) {
    AACEncoderConfig single, pair;
    ASSERT_TRUE(enctest::loadConfig({64, 48000, 1}, &single));
    ASSERT_TRUE(enctest::loadConfig({128, 48000, 2}, &pair));
    // 64 kbit/s for one channel and 128 for two give the same rate per channel. The fixed
    // bandwidth keeps the number of bands equal, which the element-by-element comparison needs.
    for (AACEncoderConfig* c : {&single, &pair}) {
      c->psyModelType = 0;
      c->vbrMode = uint8_t(vbr);
      c->bandwidth = 15000;
    }
    const std::vector<float> a = modelThresholds(single, mono), b = modelThresholds(pair, stereo);
    ASSERT_EQ(a.size(), b.size());
    int compared = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      // Bands without a threshold carry a marker, not a level, so a ratio in dB would mean nothing
      // there.
      if (a[i] >= 1e20f || b[i] >= 1e20f) continue;
      // A positive result means the pair's threshold is the lower one, by 1.0 dB at constant rate
      // and 1.2 dB at variable rate.
      EXPECT_NEAR(10.0 * std::log10(a[i] / b[i]), vbr ? 1.2 : 1.0, 1e-3) << i;
      ++compared;
    }
    EXPECT_GT(compared, 20) << vbr;
  }
  // psyModelType 2: thresholds of the loudness model, minimum SNRs and spreaded energies of the
  // spreading model.
  AACEncoderConfig loud, spreadCfg, both;
  ASSERT_TRUE(enctest::loadConfig({128, 48000, 2}, &loud));
  // spreadCfg keeps the model type that loadConfig set, while the other two copies are changed
  // below.
  spreadCfg = both = loud;
  loud.psyModelType = 0;
  both.psyModelType = 2;
  std::vector<float> snrLoud, snrSpread, snrBoth, spLoud, spSpread, spBoth;
  const std::vector<float> tLoud = modelThresholds(loud, stereo, &snrLoud, &spLoud);
  const std::vector<float> tSpread = modelThresholds(spreadCfg, stereo, &snrSpread, &spSpread);
  const std::vector<float> tBoth = modelThresholds(both, stereo, &snrBoth, &spBoth);
  ASSERT_EQ(tBoth.size(), tLoud.size());
  int differs = 0;
  for (size_t i = 0; i < tBoth.size(); ++i) {
    EXPECT_FLOAT_EQ(tBoth[i], tLoud[i]) << i;
    EXPECT_FLOAT_EQ(snrBoth[i], snrSpread[i]) << i;
    EXPECT_FLOAT_EQ(spBoth[i], spSpread[i]) << i;
    EXPECT_GT(snrBoth[i], 0.0f) << i;
    // Counts the bands where the two models disagree. If they gave equal thresholds, the match
    // with tLoud would not show which model was used.
    differs += tBoth[i] != tSpread[i];
  }
  EXPECT_GT(differs, int(tBoth.size()) / 2);
}

// ---------------------------------------------------------------------------------------------
// Records with any tool bits, either model or both, and variable rate, on degenerate signals.

Pcm degenerateSignals(int rate) {
  // Five parts of a quarter second each are joined into one signal, so the encoder also meets the
  // abrupt changes between them.
  const double part = 0.25;
  std::vector<Pcm> parts;
  Pcm leftOnly = sine(rate, 2, part, {1000.0, 0.0}, -3.0);  // digital silence in one channel
  parts.push_back(leftOnly);
  Pcm inverse = musicLike(rate, 2, part);  // L = -R
  for (size_t i = 0; i < inverse.size(); i += 2) inverse[i + 1] = int16_t(std::max(-32767, -int(inverse[i])));
  parts.push_back(inverse);
  parts.push_back(whiteNoise(rate, 2, part, 0.0));  // full-scale noise
  Pcm click(size_t(rate * part) * 2, 0);  // one click in silence
  // At 48 kHz the vector holds 24000 interleaved samples. Index 12000 is therefore a left sample,
  // and the right one after it jumps to the opposite limit.
  click[click.size() / 2] = 32767;
  click[click.size() / 2 + 1] = -32768;
  parts.push_back(click);
  // A tone exactly at a band edge (line 160 of the 48 kHz long bands: 3750 Hz).
  parts.push_back(sine(rate, 2, part, {3750.0, 3750.0}, 0.0));
  Pcm all;
  for (const Pcm& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Deriving from CodedRanges lets one user pointer carry both the shared range figures and the two
// extra counters.
struct RangeStats : enctest::CodedRanges {
  int badTns = 0;
  int codedWithoutThreshold = 0;  // non-zero lines in a band without a threshold
};

// Callback for encodeAll. The user pointer must be a RangeStats, because the cast from void cannot
// check it. Results are only counted here and judged by the test after the run.
void checkRanges(AACEncoder* enc, void* user) {
  RangeStats* st = static_cast<RangeStats*>(user);
  enctest::recordRanges(enc, static_cast<enctest::CodedRanges*>(st));
  for (int c = 0; c < enc->config->channels; ++c) {
    const AACChannelData* ch = enc->channel[c];
    for (int g = 0; g < ch->numWindowGroups; ++g) {
      for (int b = 0; b < ch->maxSfb; ++b) {
        // Special codebooks carry no quantised lines, and an inverse above 1e-20 means the band
        // has a threshold. What remains are bands whose lines must all be zero.
        if (IsSpecialHCbBand(ch->codebook[g][b]) || ch->sfbInvThr[g][b] > 1e-20f) continue;
        for (int i = ch->sfbOffset[g][b]; i < ch->sfbOffset[g][b + 1]; ++i) st->codedWithoutThreshold += ch->quantSpec[i] != 0;
      }
    }
    const AACTnsInfo* tns = static_cast<const AACTnsInfo*>(ch->tnsState);
    // The state pointer can be null, as it is for the LFE in the 5.1 run, so it is tested before
    // present is read.
    if (!tns || !tns->present) continue;
    const bool isLong = ch->windowSequence != kEightShort;
    for (int w = 0; w < (isLong ? 1 : 8); ++w) {
      const AACTnsWindow& win = tns->window[w];
      if (!win.numFilters) continue;
      const int maxBands = isLong ? tns->maxBandLong : tns->maxBandShort;
      // A filter may have order 12 at most in a long window and 7 in a short one, must end within
      // the allowed bands, and must be the only one in its window.
      if (win.filter.order > (isLong ? 12 : 7) || win.filter.topBand > maxBands || win.numFilters > 1) ++st->badTns;
    }
  }
}

// Runs 3 tool sets, 3 models and 2 rate modes, 18 streams in all, over the same difficult signal
// and checks the coded ranges of each.
TEST(Loudness, EveryToolAndModelCombinationStaysInRange) {
  const int rate = 48000;
  const Pcm pcm = degenerateSignals(rate);
  const uint32_t toolSets[] = {0u, kAacToolTns, kAacToolTns | kAacToolPns | kAacToolMs | kAacToolIs};
  int decoded = 0;
  for (uint32_t tools : toolSets) {
    for (int model = 0; model <= 2; ++model) {
      for (int vbr = 0; vbr < 2; ++vbr) {
        AACEncoderConfig cfg;
        ASSERT_TRUE(enctest::loadConfig({128, rate, 2}, &cfg));
        cfg.tools = tools;
        cfg.psyModelType = uint8_t(model);
        cfg.vbrMode = uint8_t(vbr);
        const std::string what = "tools " + std::to_string(tools) + " model " + std::to_string(model) + " vbr " +
                                 std::to_string(vbr);
        AACEncoder* enc = AACEncoderOpen(&cfg);
        ASSERT_NE(enc, nullptr) << what;
        RangeStats st;
        const enctest::Encoded e = enctest::encodeAll(enc, cfg, pcm, &checkRanges, &st);
        AACEncoderClose(enc);
        // The callback counts frames by itself, so this shows that no coded frame escaped the
        // range checks.
        EXPECT_EQ(e.frames.size(), size_t(st.frames)) << what;
        EXPECT_LE(st.maxQ, 8191) << what;
        EXPECT_GE(st.minSf, 0) << what;
        EXPECT_LE(st.maxSf, 255) << what;
        // Scalefactor differences have 121 codes, for -60 to 60. A larger step could not be
        // written.
        EXPECT_LE(st.maxDiff, 60) << what;
        EXPECT_EQ(st.badTns, 0) << what;
        EXPECT_EQ(st.codedWithoutThreshold, 0) << what;
        // A channel may use 6144 bits, so a pair may use 12288. The 56 bits taken off are 7 bytes
        // of each frame that are not held against this limit.
        for (const auto& f : e.frames) EXPECT_LE(8 * int(f.size()) - 56, 6144 * 2) << what;
        // The loudness-model streams (the combinations the earlier steps never coded) also decode.
        if (model != 1 && (tools == 0 || tools == toolSets[2])) {
          const enctest::Decodes d = enctest::decodeStream(cfg, e, "loudness");
          EXPECT_TRUE(d.ff.accepted) << what << ": " << d.ff.complaints;
          EXPECT_TRUE(d.fa.accepted) << what << ": " << d.fa.complaints;
          EXPECT_TRUE(d.own.accepted) << what << ": our decoder: " << d.own.complaints;
          enctest::expectOwnMatchesFfmpeg(cfg, d.own, d.ff, &d.fa, what);
          ++decoded;
        }
      }
    }
  }
  // Two models, two tool sets and two rate modes make 8 decoded streams. The count fails if the
  // condition above stops selecting them.
  EXPECT_EQ(decoded, 8);
  // 5.1 with every tool on the loudness model: no TNS and no noise substitution on the LFE.
  {
    AACEncoderConfig cfg;
    ASSERT_TRUE(enctest::loadConfig({480, rate, 6, "5.1"}, &cfg));
    cfg.tools = toolSets[2];
    cfg.psyModelType = 0;
    AACEncoder* enc = AACEncoderOpen(&cfg);
    ASSERT_NE(enc, nullptr);
    Pcm six;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
      // Even channels take the left sample and odd ones the right, so the LFE at index 5 gets real
      // signal and is not merely silent.
      for (int c = 0; c < 6; ++c) six.push_back(pcm[i + (c & 1)]);
    }
    RangeStats st;
    enctest::encodeAll(enc, cfg, six, &checkRanges, &st);
    EXPECT_EQ(st.badTns, 0);
    EXPECT_LE(st.maxQ, 8191);
    EXPECT_LE(st.maxDiff, 60);
    // This has to be read before the encoder is closed, since the channel belongs to it.
    EXPECT_EQ(enc->channel[5]->tnsState, nullptr);  // the LFE, last in the coded order
    AACEncoderClose(enc);
  }
  // Mono at 40 kbit/s: below one bit per sample the loudness model's thresholds are smoothed.
  {
    AACEncoderConfig cfg;
    ASSERT_TRUE(enctest::loadConfig({40, rate, 1}, &cfg));
    cfg.tools |= kAacToolTns | kAacToolPns;
    cfg.psyModelType = 0;
    AACEncoder* enc = AACEncoderOpen(&cfg);
    ASSERT_NE(enc, nullptr);
    // 40000 bits over 48000 samples is about 0.83 bits per sample. The assertion stops the run if
    // the settings no longer reach the smoothing case.
    ASSERT_LT(cfg.bitsPerSample, 1.0f);
    Pcm mono;
    for (size_t i = 0; i < pcm.size(); i += 2) mono.push_back(pcm[i]);
    RangeStats st;
    const enctest::Encoded e = enctest::encodeAll(enc, cfg, mono, &checkRanges, &st);
    AACEncoderClose(enc);
    EXPECT_EQ(st.badTns, 0);
    EXPECT_LE(st.maxQ, 8191);
    EXPECT_LE(st.maxDiff, 60);
    const enctest::Decodes d = enctest::decodeStream(cfg, e, "loudness", false);
    EXPECT_TRUE(d.ff.accepted) << d.ff.complaints;
    EXPECT_TRUE(d.own.accepted) << "our decoder: " << d.own.complaints;
    enctest::expectOwnMatchesFfmpeg(cfg, d.own, d.ff, nullptr, "mono 40k loudness model");
  }
  AACEncoderConfig cfg;
  ASSERT_TRUE(enctest::loadConfig({128, rate, 2}, &cfg));
  // Model types run from 0 to 2, so opening with 3 must fail and return null.
  cfg.psyModelType = 3;
  EXPECT_EQ(AACEncoderOpen(&cfg), nullptr);
}

// Constant-rate streams of the loudness model alone (0) and of both models (2) against the
// spreading model (1): decoders accept them, the rate control holds, and the quality is close.
TEST(Loudness, ModelStreamsKeepRateAndQuality) {
  const Pcm music = musicLike(48000, 2, 6.0);
  // Results are stored by model number, so the comparisons after the loop do not depend on the
  // order of the runs.
  double snr[3] = {};
  for (int model : {1, 0, 2}) {
    AACEncoderConfig cfg;
    ASSERT_TRUE(enctest::loadConfig({128, 48000, 2}, &cfg));
    cfg.psyModelType = uint8_t(model);
    AACEncoder* enc = AACEncoderOpen(&cfg);
    ASSERT_NE(enc, nullptr);
    // Both figures are copied out now because the encoder is closed before the replay needs them.
    const int reservoir = enc->budget.reservoirSize, average = 8 * enc->budget.averageBytes;
    const enctest::Encoded e = enctest::encodeAll(enc, cfg, music);
    AACEncoderClose(enc);
    const enctest::RateReplay rate = enctest::replayRate(cfg, e, reservoir, average);
    const enctest::Decodes d = enctest::decodeStream(cfg, e, "loudness");
    EXPECT_TRUE(d.ff.accepted) << model << ": " << d.ff.complaints;
    EXPECT_TRUE(d.fa.accepted) << model << ": " << d.fa.complaints;
    EXPECT_TRUE(d.own.accepted) << model << ": our decoder: " << d.own.complaints;
    enctest::expectOwnMatchesFfmpeg(cfg, d.own, d.ff, &d.fa, "psyModelType " + std::to_string(model));
    snr[model] = segmentalSnrDb(channelOf(music, 2, 0), channelOf(d.ff.pcm, 2, 0), 2048, 4096);
    printf("psyModelType %d: %.2f kbit/s, reservoir min %lld over %lld, segmental SNR %.2f dB\n", model, rate.kbps,
           (long long)rate.minModel, (long long)rate.maxOver, snr[model]);
    // Five percent of 128 allows 121.6 to 134.4 kbit/s.
    EXPECT_NEAR(rate.kbps, 128.0, 0.05 * 128.0) << model;
    EXPECT_GE(rate.minModel, 0) << model;
    EXPECT_LE(rate.maxOver, 16) << model;
    EXPECT_LE(rate.largestBlockBits, 6144 * 2) << model;
  }
  // The margin of 3 dB is relative to the spreading model, so the test asks for similar quality
  // and not for an absolute level.
  EXPECT_GT(snr[0], snr[1] - 3.0);
  EXPECT_GT(snr[2], snr[1] - 3.0);
}

}  // namespace

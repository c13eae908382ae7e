// Temporal noise shaping: the coefficient quantiser, the Levinson recursion against a direct
// Toeplitz solve, the parameter rows, and transient streams with TNS on and off judged by ffmpeg and
// faad (acceptance, rate control, SNR around the transients and the filters' AAC-LC limits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <vector>

#include "aac_encoder_internal.h"
#include "encoder_harness.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"

namespace {

using namespace aactest;

constexpr double kPi = 3.14159265358979323846;

TEST(TnsParts, QuantiserAndTruncation) {
  // Resolution 4: asin(0.3) x 15 / pi = 1.455 gives code 1 and sin(pi / 15).
  float parcor[4] = {0.0f, 0.3f, -0.3f, 0.05f};
  int8_t codes[3] = {};
  EXPECT_EQ(TruncateCoeffs(3, parcor, 0.1f), 2);  // 0.05 is dropped before quantisation
  EXPECT_EQ(parcor[3], 0.0f);
  EXPECT_EQ(QuantizeReflectionCoeffs(2, 4, parcor, codes), 1);
  EXPECT_EQ(codes[0], 1);
  EXPECT_EQ(codes[1], -2);  // asin(-0.3) x 17 / pi = -1.649
  EXPECT_NEAR(parcor[1], std::sin(kPi / 15.0), 1e-6);
  EXPECT_NEAR(parcor[2], -std::sin(2.0 * kPi / 17.0), 1e-6);
  EXPECT_NEAR(tnsQTable[4], 15.0 / kPi, 1e-5);
  EXPECT_NEAR(tnsQTableM[4], 17.0 / kPi, 1e-5);
  EXPECT_NEAR(tnsIQTable[3] * tnsQTable[3], 1.0, 1e-6);
  // Codes within -3..3 allow coef_compress; 4 does not. Every code stays in the 4-bit range.
  float big[4] = {0.0f, 0.62f, -0.99999f, 0.99999f};
  EXPECT_EQ(QuantizeReflectionCoeffs(3, 4, big, codes), 0);
  EXPECT_EQ(codes[0], 3);
  EXPECT_EQ(codes[1], -8);
  EXPECT_EQ(codes[2], 7);
  // The dequantised values are the decoders' table values.
  for (int c = -8; c <= 7; ++c) {
    const float expected = std::sin(c * (kPi / 2) / (c >= 0 ? 7.5 : 8.5));
    EXPECT_NEAR(c >= 0 ? std::sin(c * tnsIQTable[4]) : std::sin(c * tnsIQTableM[4]), expected, 1e-6);
  }
  float none[3] = {0.0f, 0.1f, -0.05f};
  EXPECT_EQ(TruncateCoeffs(2, none, 0.1f), kAacTnsNoCoefficient);
}

TEST(TnsParts, TnsDataBits) {
  // Long block: n_filt 2, coef_res 1, length 6, order 5, direction 1, coef_compress 1, codes in 3 bits.
  AACTnsInfo info{};
  info.present = 1;
  AACTnsWindow& w = info.window[0];
  w.numFilters = 1;
  w.resolution = 4;
  w.filter.length = 27;
  w.filter.order = 3;
  w.filter.coefCompress = 1;
  w.filter.code[0] = 1;
  w.filter.code[1] = -2;
  w.filter.code[2] = 3;
  uint8_t buf[16] = {};
  AACBitStream bs;
  BsInit1(&bs, buf, sizeof buf);
  EXPECT_EQ(WriteTNSData(&bs, &info, 1, 0), 25);  // counting writes nothing
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(WriteTNSData(&bs, &info, 1, 1), 25);
  AACBitStream rd;
  BsInit1(&rd, buf, sizeof buf);
  const int widths[] = {2, 1, 6, 5, 1, 1, 3, 3, 3};
  const uint32_t values[] = {1, 1, 27, 3, 0, 1, 1, 6, 3};  // -2 in 3 bits is 110
  for (size_t i = 0; i < std::size(widths); ++i) EXPECT_EQ(BsGetBits(&rd, widths[i]), values[i]) << i;
  // Short block: one bit n_filt per window, 4-bit length and 3-bit order for a filter.
  info.window[3] = w;
  info.window[3].resolution = 3;
  info.window[3].filter.coefCompress = 0;
  info.window[3].filter.length = 9;
  info.window[0].numFilters = 0;
  EXPECT_EQ(WriteTNSData(nullptr, &info, 0, 0), 8 + 1 + 4 + 3 + 2 + 3 * 3);
  EXPECT_EQ(WriteTNSData(nullptr, nullptr, 1, 0), 0);
  EXPECT_EQ(TnsDataPresent(&info), 1);
  EXPECT_EQ(TnsDataPresent(nullptr), 0);
}

// Solves R a = -r (R the Toeplitz matrix of r[0 .. p-1]) by Gaussian elimination.
std::vector<double> toeplitzSolve(const std::vector<double>& r, int p) {
  std::vector<std::vector<double>> m(size_t(p), std::vector<double>(size_t(p) + 1));
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < p; ++j) m[size_t(i)][size_t(j)] = r[size_t(std::abs(i - j))];
    m[size_t(i)][size_t(p)] = -r[size_t(i) + 1];
  }
  for (int c = 0; c < p; ++c) {
    for (int i = c + 1; i < p; ++i) {
      const double f = m[size_t(i)][size_t(c)] / m[size_t(c)][size_t(c)];
      for (int j = c; j <= p; ++j) m[size_t(i)][size_t(j)] -= f * m[size_t(c)][size_t(j)];
    }
  }
  std::vector<double> a(static_cast<size_t>(p));
  for (int i = p - 1; i >= 0; --i) {
    double s = m[size_t(i)][size_t(p)];
    for (int j = i + 1; j < p; ++j) s -= m[size_t(i)][size_t(j)] * a[size_t(j)];
    a[size_t(i)] = s / m[size_t(i)][size_t(i)];
  }
  return a;
}

// An AR(2) sequence of white noise of the given deviation (along frequency: a click in time),
// predictable enough for a filter.
void arLines(float* out, int n, std::mt19937& rng, float deviation) {
  std::normal_distribution<float> g(0.0f, deviation);
  float y1 = 0, y2 = 0;
  for (int i = 0; i < n; ++i) {
    out[i] = g(rng) + 1.3f * y1 - 0.6f * y2;
    y2 = y1;
    y1 = out[i];
  }
}

// The configuration whose TNS parameters the tests use: 128 kbit/s stereo at 48 kHz.
AACEncoderConfig tnsConfig128kStereo() {
  AACEncoderConfig cfg{};
  cfg.bitrateKbps = 128;
  cfg.channels = 2;
  cfg.sampleRate = 48000;
  cfg.frameLength = 1024;
  cfg.psyModelType = 1;
  return cfg;
}

TEST(TnsParts, LevinsonMatchesToeplitzSolve) {
  // An AR(2)-coloured sequence with a lag window as the 128 kbit/s stereo long set builds it.
  std::mt19937 rng(5);
  std::vector<float> x(600);
  arLines(x.data(), int(x.size()), rng, 1.0f);
  AACEncoderConfig cfg = tnsConfig128kStereo();
  AACTnsInfo* info = CreateTNSInfo(0);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(InitTNSInfo(&cfg, info), 0);
  const int order = 12;
  float lpc[13], parcor[13], acf[13];
  const float gain = Levinson(x.data(), info->lagLong, int(x.size()), order, lpc, parcor, acf);
  std::vector<double> r(order + 1);
  for (int i = 0; i <= order; ++i) {
    double s = 0;
    for (size_t j = 0; j + size_t(i) < x.size(); ++j) s += double(x[j]) * x[j + size_t(i)];
    r[size_t(i)] = s * info->lagLong[i];
  }
  const std::vector<double> a = toeplitzSolve(r, order);
  for (int i = 1; i <= order; ++i) EXPECT_NEAR(lpc[i], a[size_t(i) - 1], 2e-3) << i;
  double e = r[0];
  for (int i = 1; i <= order; ++i) e += a[size_t(i) - 1] * r[size_t(i)];
  EXPECT_NEAR(gain, r[0] / e, 0.01 * gain);
  EXPECT_GT(gain, 1.5f);
  EXPECT_FLOAT_EQ(acf[0], gain);
  // The step-up recursion rebuilds the same LPC from the PARCOR values.
  float rebuilt[13];
  TNS_ParcorToLP(order, parcor, nullptr, rebuilt);
  for (int i = 0; i <= order; ++i) EXPECT_NEAR(rebuilt[i], lpc[i], 1e-4) << i;
  // A zero range gives gain 0, so no filter.
  std::vector<float> zero(100, 0.0f);
  EXPECT_EQ(Levinson(zero.data(), info->lagLong, 100, order, lpc, parcor, acf), 0.0f);
  CloseTNSInfo(info);
  EXPECT_EQ(CloseTNSInfo(nullptr), nullptr);
}

TEST(TnsParts, ParameterRowsAndBands) {
  AACEncoderConfig cfg{};
  cfg.sampleRate = 48000;
  cfg.frameLength = 1024;
  cfg.psyModelType = 1;
  struct Row {
    int kbps, channels;
    const AACTnsParams *longSet, *shortSet;
  } rows[] = {
      {128, 2, &tns_64000_stereo_long, &tns_64000_stereo_short},  // 64000 bit/s per channel: row 5
      {96, 2, &tns_48000_stereo_long, &tns_48000_stereo_short},   // 48000: row 4
      {64, 2, &tns_32000_stereo_long, &tns_32000_stereo_short},   // 32000: row 3
      {32, 2, &tns_16000_stereo_long, &tns_16000_stereo_short},   // 16000: row 1
      {16, 1, &tns_16000_mono_long, &tns_16000_mono_short},
      {8, 1, &tns_8000_mono_long, &tns_8000_mono_short},
  };
  for (const Row& r : rows) {
    cfg.bitrateKbps = int16_t(r.kbps);
    cfg.channels = uint8_t(r.channels);
    AACTnsInfo info{};
    ASSERT_EQ(InitTNSInfo(&cfg, &info), 0);
    EXPECT_EQ(info.longParams, r.longSet) << r.kbps;
    EXPECT_EQ(info.shortParams, r.shortSet) << r.kbps;
  }
  cfg.bitrateKbps = 128;
  cfg.channels = 2;
  AACTnsInfo info{};
  ASSERT_EQ(InitTNSInfo(&cfg, &info), 0);
  EXPECT_EQ(info.longParams->startFrequency, 2500);
  EXPECT_EQ(info.shortParams->startFrequency, 3750);
  EXPECT_FLOAT_EQ(info.longParams->bandwidthFactor, 0.3f);
  EXPECT_FLOAT_EQ(info.shortParams->bandwidthFactor, 0.1f);
  EXPECT_EQ(info.maxBandLong, 40);
  EXPECT_EQ(info.maxBandShort, 14);
  EXPECT_EQ(info.maxOrderLong, 12);
  EXPECT_EQ(info.maxOrderShort, 7);
  // The nearest band edges at 48 kHz: 2531.25 Hz for 2500 Hz, 3750 Hz for 3600 Hz (long) and 3750 Hz.
  EXPECT_DOUBLE_EQ(info.offsetLong[info.analysisStartLong] * 23.4375, 2531.25);
  EXPECT_DOUBLE_EQ(info.offsetLong[info.encodeStartLong] * 23.4375, 3750.0);
  EXPECT_DOUBLE_EQ(info.offsetShort[info.encodeStartShort] * 187.5, 3750.0);
  const double f = 48000 * kPi * 0.001 * 0.3 / 1024;
  EXPECT_NEAR(info.lagLong[12], std::exp(-0.5 * std::pow(f * 12.5, 2)), 1e-6);
  // The loudness model's band indices are ERB bands.
  cfg.psyModelType = 0;
  ASSERT_EQ(InitTNSInfo(&cfg, &info), 0);
  EXPECT_EQ(info.psyStartLong, GetERBBandIndex(380.0, 0.5));
  EXPECT_EQ(info.psyStopShort, GetERBBandIndex(3750.0, 0.5));
  cfg.sampleRate = 7350;
  EXPECT_EQ(InitTNSInfo(&cfg, &info), 1);
}

// What a decoder does with a window's tns_data: dequantise the codes at the filter's resolution,
// step up to LPC and run the all-pole filter upward over [start, end).
void decoderInverse(const AACTnsWindow& w, float* lines, int start, int end) {
  const int r = w.resolution;
  double k[kAacTnsMaxOrder + 1] = {}, a[kAacTnsMaxOrder + 1] = {1.0}, prev[kAacTnsMaxOrder + 1];
  const int order = w.filter.order;
  for (int i = 1; i <= order; ++i) {
    const int c = w.filter.code[i - 1];
    k[i] = std::sin(c * (kPi / 2) / ((1 << (r - 1)) + (c >= 0 ? -0.5 : 0.5)));
  }
  for (int m = 1; m <= order; ++m) {
    std::copy(a, a + m, prev);
    for (int i = 1; i < m; ++i) a[i] = prev[i] + k[m] * prev[m - i];
    a[m] = k[m];
  }
  std::vector<double> y(size_t(end - start));
  for (int n = 0; n < end - start; ++n) {
    double v = lines[start + n];
    for (int m = 1; m <= order && m <= n; ++m) v -= a[m] * y[size_t(n - m)];
    y[size_t(n)] = v;
  }
  for (int n = 0; n < end - start; ++n) lines[start + n] = float(y[size_t(n)]);
}

// The long and short entry points: the analysis marks exactly the predictable block or window, the
// filtering leaves every other line alone, and a decoder's inverse filter from the filter's own
// description gives the lines back.
TEST(TnsParts, LongAndShortEntriesFilterWhatADecoderUndoes) {
  AACEncoderConfig cfg = tnsConfig128kStereo();
  AACTnsInfo* info = CreateTNSInfo(0);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(InitTNSInfo(&cfg, info), 0);
  std::mt19937 rng(11);
  std::vector<float> scratch(1024);
  {
    std::vector<float> lines(1024);
    arLines(lines.data(), 1024, rng, 100.0f);
    const std::vector<float> original = lines;
    TNS_Analysis(info, lines.data(), 1, info->numBandsLong, 1024, 0, info->offsetLong, scratch.data());
    ASSERT_EQ(info->window[0].active, 1);
    EXPECT_EQ(lines, original);  // the analysis only reads
    TNS_Encode(info, lines.data(), 1, info->numBandsLong, 1024, 0, info->offsetLong, scratch.data());
    const AACTnsWindow& w = info->window[0];
    ASSERT_EQ(w.numFilters, 1);
    EXPECT_EQ(TnsDataPresent(info), 1);
    const int start = info->offsetLong[w.filter.startBand], end = info->offsetLong[w.filter.topBand];
    EXPECT_EQ(w.filter.topBand, 40);  // TNS_MAX_BANDS at 48 kHz
    for (int i = 0; i < 1024; ++i) {
      if (i < start || i >= end) {
        EXPECT_EQ(lines[size_t(i)], original[size_t(i)]) << i;
      }
    }
    decoderInverse(w, lines.data(), start, end);
    for (int i = start; i < end; ++i) EXPECT_NEAR(lines[size_t(i)], original[size_t(i)], 0.05f) << i;
  }
  {
    // Eight windows of 128 lines: only window 5 holds the predictable sequence, the others white noise.
    std::vector<float> lines(1024);
    std::normal_distribution<float> g(0.0f, 100.0f);
    for (float& v : lines) v = g(rng);
    arLines(lines.data() + 5 * 128, 128, rng, 100.0f);
    const std::vector<float> original = lines;
    info->present = 0;
    for (int w = 0; w < 8; ++w) {
      TNS_AnalysisShort(info, lines.data(), info->numBandsShort, 128, w, info->offsetShort, scratch.data(), 1);
      EXPECT_EQ(info->window[w].active, w == 5 ? 1 : 0) << "window " << w << " gain " << info->window[w].gain;
    }
    for (int w = 0; w < 8; ++w) {
      TNS_AnalysisShort(info, lines.data(), info->numBandsShort, 128, w, info->offsetShort, scratch.data(), 0);
    }
    const AACTnsWindow& w5 = info->window[5];
    ASSERT_EQ(w5.numFilters, 1);
    const int start = 5 * 128 + info->offsetShort[w5.filter.startBand];
    const int end = 5 * 128 + info->offsetShort[w5.filter.topBand];
    for (int i = 0; i < 1024; ++i) {
      if (i < start || i >= end) {
        EXPECT_EQ(lines[size_t(i)], original[size_t(i)]) << i;
      }
    }
    decoderInverse(w5, lines.data(), start, end);
    for (int i = start; i < end; ++i) EXPECT_NEAR(lines[size_t(i)], original[size_t(i)], 0.05f) << i;
    // A window outside 0..7 is ignored.
    TNS_AnalysisShort(info, lines.data(), info->numBandsShort, 128, 8, info->offsetShort, scratch.data(), 1);
  }
  CloseTNSInfo(info);
}

// ---------------------------------------------------------------------------------------------
// Streams

struct TnsStats {
  int frames = 0, filters = 0, longFilters = 0, shortFilters = 0;
  int maxOrderLong = 0, maxOrderShort = 0, maxFilters = 0, outsideRegion = 0, badCodes = 0;
  int codebooks[16] = {};
  int msFrames = 0;
};

void recordTns(AACEncoder* enc, void* user) {
  TnsStats* st = static_cast<TnsStats*>(user);
  ++st->frames;
  const int rateIndex = GetSampleRateIndex(enc->config->sampleRate);
  for (int e = 0; e < enc->config->numElements; ++e) {
    const AACChannelElement* el = enc->core.element[e];
    if (el->isCpe && el->pair->msMaskPresent) ++st->msFrames;
  }
  for (int c = 0; c < enc->config->channels; ++c) {
    const AACChannelData* ch = enc->channel[c];
    for (int g = 0; g < ch->numWindowGroups; ++g) {
      for (int b = 0; b < ch->maxSfb; ++b) st->codebooks[ch->codebook[g][b] & 15]++;
    }
    const AACTnsInfo* tns = static_cast<const AACTnsInfo*>(ch->tnsState);
    if (!tns || !TnsDataPresent(tns)) continue;
    const bool isLong = ch->windowSequence != kEightShort;
    for (int w = 0; w < (isLong ? 1 : 8); ++w) {
      const AACTnsWindow& win = tns->window[w];
      st->maxFilters = std::max<int>(st->maxFilters, win.numFilters);
      if (!win.numFilters) continue;
      ++st->filters;
      const AACTnsFilter& f = win.filter;
      int& maxOrder = isLong ? st->maxOrderLong : st->maxOrderShort;
      maxOrder = std::max<int>(maxOrder, f.order);
      (isLong ? st->longFilters : st->shortFilters)++;
      // The decoder's region: counted down from the band count, clamped by TNS_MAX_BANDS.
      const int maxBands = isLong ? tnsMaxBandsLongLow[rateIndex] : tnsMaxBandsShortLow[rateIndex];
      const int bottom = ch->numSfb - f.length;
      if (bottom < 0 || f.topBand > maxBands || bottom != f.startBand || f.length > (isLong ? 63 : 15)) {
        ++st->outsideRegion;
      }
      const int width = win.resolution - f.coefCompress;
      for (int i = 0; i < f.order; ++i) {
        if (f.code[i] < -(1 << (width - 1)) || f.code[i] >= (1 << (width - 1))) ++st->badCodes;
      }
    }
  }
}

struct TnsRun : enctest::Decodes {  // own: the SDK's AAC decoder
  AACEncoderConfig cfg{};
  enctest::Encoded encoded;
  TnsStats stats;
  enctest::RateReplay rate;
};

// Codes with the settings' record, TNS when asked and extraTools added to its tools.
TnsRun runTns(const Pcm& pcm, bool tns, int outputFormat, const char* stem,
              enctest::Settings settings = {128, 48000, 2}, uint32_t extraTools = 0) {
  TnsRun r;
  settings.outputFormat = outputFormat;
  EXPECT_TRUE(enctest::loadConfig(settings, &r.cfg));
  if (tns) r.cfg.tools |= kAacToolTns;
  r.cfg.tools |= extraTools;
  AACEncoder* enc = AACEncoderOpen(&r.cfg);
  EXPECT_NE(enc, nullptr);
  if (!enc) return r;
  const int reservoir = enc->budget.reservoirSize, average = 8 * enc->budget.averageBytes;
  r.encoded = enctest::encodeAll(enc, r.cfg, pcm, &recordTns, &r.stats);
  AACEncoderClose(enc);
  r.rate = enctest::replayRate(r.cfg, r.encoded, reservoir, average);
  static_cast<enctest::Decodes&>(r) = enctest::decodeStream(r.cfg, r.encoded, stem);
  return r;
}

// Mean SNR (dB) of the windows [start - 512, start + 1536) around each transient, over both channels.
double transientSnr(const Pcm& ref, const std::vector<int16_t>& dec, int delay, const std::vector<size_t>& starts) {
  double sum = 0.0;
  int count = 0;
  for (int c = 0; c < 2; ++c) {
    for (size_t s : starts) {
      double e = 0, n = 0;
      for (size_t i = s > 512 ? s - 512 : 0; i < s + 1536 && (i + delay) * 2 + 1 < dec.size() && i * 2 + 1 < ref.size(); ++i) {
        const double x = ref[i * 2 + c], y = dec[(i + delay) * 2 + c];
        e += x * x;
        n += (x - y) * (x - y);
      }
      if (e <= 0) continue;
      sum += 10.0 * std::log10(e / std::max(n, 1e-9));
      ++count;
    }
  }
  return count ? sum / count : 0.0;
}

TEST(TnsStreams, TransientsWithTnsOnAndOff) {
  constexpr double kSeconds = 2.0;
  const int rate = 48000;
  // Clicks in silence, and castanet-like clicks over a held tone.
  const double interval = 0.25;
  const Pcm clickPcm = clicks(rate, 2, kSeconds, interval, -1.0);
  Pcm castanets = sine(rate, 2, kSeconds, {440.0, 660.0}, -20.0);
  {
    const Pcm hits = clicks(rate, 2, kSeconds, 0.125, -3.0);
    for (size_t i = 0; i < castanets.size(); ++i) {
      castanets[i] = int16_t(std::clamp(int(castanets[i]) + int(hits[i]), -32768, 32767));
    }
  }
  struct Case {
    const char* name;
    const Pcm* pcm;
    double interval;
  } cases[] = {{"clicks", &clickPcm, interval}, {"castanets", &castanets, 0.125}};
  for (const Case& c : cases) {
    std::vector<size_t> starts;
    const size_t period = size_t(c.interval * rate);
    for (size_t s = period / 2; s < size_t(kSeconds * rate); s += period) starts.push_back(s);
    for (int format : {1, 0}) {
      double snr[2] = {};
      for (int on = 0; on < 2; ++on) {
        const std::string what = std::string(c.name) + (on ? " tns" : " plain") + (format ? " adts" : " mp4");
        const TnsRun r = runTns(*c.pcm, on != 0, format, "tns");
        EXPECT_TRUE(r.ff.accepted) << what << ": " << r.ff.complaints;
        EXPECT_TRUE(r.fa.accepted) << what << ": " << r.fa.complaints;
        EXPECT_TRUE(r.own.accepted) << what << ": our decoder: " << r.own.complaints;
        enctest::expectOwnMatchesFfmpeg(r.cfg, r.own, r.ff, &r.fa, what);
        EXPECT_EQ(r.ff.pcm.size(), r.encoded.frames.size() * 1024 * 2) << what;
        EXPECT_EQ(r.fa.pcm.size(), (r.encoded.frames.size() - 1) * 1024 * 2) << what;
        EXPECT_NEAR(r.rate.kbps, 128.0, 0.05 * 128.0) << what;
        EXPECT_GE(r.rate.minModel, 0) << what;
        EXPECT_LE(r.rate.maxOver, 16) << what;
        EXPECT_LE(r.rate.largestBlockBits, 6144 * 2) << what;
        snr[on] = transientSnr(*c.pcm, r.ff.pcm, 2048, starts);
        const double snrFaad = transientSnr(*c.pcm, r.fa.pcm, 1024, starts);
        EXPECT_NEAR(snr[on], snrFaad, 0.5) << what;
        if (on) {
          EXPECT_GT(r.stats.filters, 0) << what;
          EXPECT_LE(r.stats.maxOrderLong, 12) << what;
          EXPECT_LE(r.stats.maxOrderShort, 7) << what;
          EXPECT_LE(r.stats.maxFilters, 1) << what;
          EXPECT_EQ(r.stats.outsideRegion, 0) << what;
          EXPECT_EQ(r.stats.badCodes, 0) << what;
        } else {
          EXPECT_EQ(r.stats.filters, 0) << what;
        }
        printf("%s: %.2f kbit/s, SNR around transients %.2f dB (faad %.2f), filters %d (long %d, short %d)\n",
               what.c_str(), r.rate.kbps, snr[on], snrFaad, r.stats.filters, r.stats.longFilters,
               r.stats.shortFilters);
      }
      EXPECT_GE(snr[1], snr[0] - 1.0) << c.name << (format ? " adts" : " mp4");
    }
  }
}

// Every tool on the music-like signal at 64 kbit/s stereo (coded at 32 kHz).
TEST(TnsStreams, AllToolsTogether) {
  const Pcm music = musicLike(32000, 2, 10.0);
  for (int format : {1, 0}) {
    const std::string what = std::string("all tools") + (format ? " adts" : " mp4");
    const TnsRun r = runTns(music, true, format, "alltools", {64, 48000, 2}, kAacToolPns | kAacToolMs | kAacToolIs);
    ASSERT_EQ(r.cfg.sampleRate, 32000);
    EXPECT_TRUE(r.ff.accepted) << what << ": " << r.ff.complaints;
    EXPECT_TRUE(r.fa.accepted) << what << ": " << r.fa.complaints;
    EXPECT_TRUE(r.own.accepted) << what << ": our decoder: " << r.own.complaints;
    enctest::expectOwnMatchesFfmpeg(r.cfg, r.own, r.ff, &r.fa, what);
    EXPECT_EQ(r.ff.pcm.size(), r.encoded.frames.size() * 1024 * 2) << what;
    EXPECT_NEAR(r.rate.kbps, 64.0, 0.05 * 64.0) << what;
    EXPECT_GE(r.rate.minModel, 0) << what;
    EXPECT_LE(r.rate.maxOver, 16) << what;
    EXPECT_LE(r.rate.largestBlockBits, 6144 * 2) << what;
    EXPECT_GT(r.stats.filters, 0) << what;
    EXPECT_GT(r.stats.msFrames, 0) << what;
    EXPECT_GT(r.stats.codebooks[13] + r.stats.codebooks[14] + r.stats.codebooks[15], 0) << what;
    EXPECT_EQ(r.stats.outsideRegion, 0) << what;
    EXPECT_LE(r.stats.maxOrderLong, 12) << what;
    EXPECT_LE(r.stats.maxOrderShort, 7) << what;
    const double snr = segmentalSnrDb(channelOf(music, 2, 0), channelOf(r.ff.pcm, 2, 0), 2048, 4096);
    printf("%s: %.2f kbit/s, segmental SNR %.2f dB, TNS filters %d, M/S frames %d, codebooks 13/14/15 %d/%d/%d\n",
           what.c_str(), r.rate.kbps, snr, r.stats.filters, r.stats.msFrames, r.stats.codebooks[13],
           r.stats.codebooks[14], r.stats.codebooks[15]);
  }
}

}  // namespace

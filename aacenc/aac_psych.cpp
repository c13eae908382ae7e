// AAC encoder psychoacoustic model: Bark-domain spreading of the shifted-DFT band energies with a
// threshold in quiet and pre-echo control; it also derives each channel's MDCT spectrum.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

#include "aac_encoder_internal.h"
#include "transform/aac_transform.h"

namespace {

constexpr float kLongScale = 262144.0f;  // 2^18
constexpr float kShortScale = 4096.0f;   // 2^12
// The power scales must stay exact reciprocals of the two scales above. bandPowers multiplies by
// 2^-18 or 2^-12 and rescaleEnergies later by 2^18 or 2^12, which leaves the plain sum of squares.
constexpr float kLongPowerScale = 1.0f / 262144.0f;
constexpr float kShortPowerScale = 1.0f / 4096.0f;

// Indexed by whole Bark from 0 to 24, which is why initThrQuiet caps its indices at 24. The values
// are in dB, before the common offset of -20 dB applied there.
const float BARC_THR_QUIET[25] = {15, 10, 7, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 10, 20, 30};

// Rational arctangent for the non-negative arguments that barkOf passes. From 1 upwards it uses
// atan(x) = pi/2 - atan(1/x), where x / (x^2 + 0.280872) is the first form written for 1/x.
double atanApprox(double x) {
  if (x < 1.0) return x / (1.0 + 0.280872 * x * x);
  return 1.57079632679489661923 - x / (x * x + 0.280872);
}

double barkOf(double f) {
  const double b = atanApprox(f / 7500.0);
  return 13.3 * atanApprox(0.00076 * f) + 3.5 * b * b;
}

// Places a band at the mean of the Bark values of its two edges. The end of the last band stands
// for half the sampling rate, so 1024 lines at 48000 Hz lie 23.4375 Hz apart.
void buildBark(AACPsyConfig* c, const AACSfbLayout* l, int sampleRate) {
  const int last = l->bandEnd[l->numSfb - 1];
  const double lineHz = sampleRate / 2.0 / last;
  int start = 0;
  for (int b = 0; b < l->numSfb; ++b) {
    const int end = l->bandEnd[b];
    c->bark[b] = float((barkOf(start * lineHz) + barkOf(end * lineHz)) / 2.0);
    start = end;
  }
  c->numBands = l->numSfb;
}

// The Bark positions come first, because the threshold in quiet, the slopes and the minimum SNRs
// below are computed from them.
void buildTables(AACPsyConfig* c, const AACSfbLayout* l, int sampleRate, int bitratePerChannel, int bandwidth,
                 bool isLong) {
  const int lines = l->bandEnd[l->numSfb - 1];  // 1024 or 960 (long), 128 or 120 (short)
  buildBark(c, l, sampleRate);
  initThrQuiet(c, l);
  const int n = l->numSfb;
  // Line index of the bandwidth: 16000 Hz at 48000 Hz with 1024 lines gives 16000 x 2048 / 48000 =
  // 682. The product is formed in 64 bits and capped to fit the int16_t field.
  c->lowpassLine = int16_t(std::min<int64_t>(int64_t(bandwidth) * (2 * lines) / sampleRate, 32767));
  c->numActiveBands = 0;
  for (int b = 0; b < n; ++b) {
    const int start = b ? l->bandEnd[b - 1] : 0;
    // Band starts ascend, so the last hit leaves the number of bands that begin below the cutoff.
    // The band containing the cutoff counts as active.
    if (start < c->lowpassLine) c->numActiveBands = int16_t(b + 1);
  }
  // Limits for the pre-echo control in PsychSpreadingThr. The short clip energy is the long one
  // divided by 64, the same ratio as 2^18 to 2^12.
  c->riseLimit = isLong ? 40.0f : 2.0f;
  c->riseFloor = 0.01f;
  c->clipEnergy = isLong ? 1.0e11f : 1.5625e9f;
  std::fill_n(c->slopeUp, kAacMaxSfb, 0.0f);
  std::fill_n(c->slopeDown, kAacMaxSfb, 0.0f);
  std::fill_n(c->spreadUp, kAacMaxSfb, 0.0f);
  std::fill_n(c->spreadDown, kAacMaxSfb, 0.0f);
  for (int b = 1; b < n; ++b) {
    const double d = c->bark[b] - c->bark[b - 1];
    // Entry b of an upward table carries band b - 1 into b, and entry b - 1 of a downward table
    // carries b into b - 1. The exponents mean 13 dB per Bark up and 28 dB down, so 0.5 Bark
    // upward gives 10^-0.65 = 0.22.
    c->slopeUp[b] = float(std::pow(10.0, -1.3 * d));
    c->slopeDown[b - 1] = float(std::pow(10.0, -2.8 * d));
    c->spreadUp[b] = float(std::pow(10.0, (isLong && bitratePerChannel > 22000 ? -2.0 : -1.5) * d));
    c->spreadDown[b - 1] = float(std::pow(10.0, (isLong ? -3.0 : -2.0) * d));
  }
  // Minimum SNR of the active bands.
  std::fill_n(c->minSnr, kAacMaxSfb, 0.0f);
  if (c->numActiveBands > 0) {
    const double windowPe = 1.18 * (double(bitratePerChannel) / sampleRate * lines);
    // Makes up for active bands that end below 24 Bark: a last position of 18 gives a factor of 24
    // / 18 = 1.33, and from 24 Bark on the factor is 1.
    const double barkFactor = 1.0 / std::min(c->bark[c->numActiveBands - 1] / 24.0, 1.0);
    double lower = 0.0;
    for (int b = 0; b < c->numActiveBands; ++b) {
      // bark[b] is the middle of the band, so mirroring the lower edge about it gives back the
      // upper edge: middles 0.5 and 1.5 yield edges 1.0 and 2.0. The start value 0 is right
      // because barkOf(0) is 0.
      const double upper = 2.0 * c->bark[b] - lower;
      const double share = windowPe * 0.024 * barkFactor * (upper - lower) / l->bandWidth[b];
      // A larger share gives a smaller ratio: a share of 3 gives 1 / (8 - 1.5) = 0.154. Shares up
      // to about 1.32 hit the inner limit of 1, and the clamp then turns the ratio into 0.8.
      const double snr = 1.0 / std::max(std::pow(2.0, share) - 1.5, 1.0);
      c->minSnr[b] = float(std::clamp(snr, 0.003, 0.8));
      lower = upper;
    }
  }
}

// Power spectrum in the scaled domain and the band energies of one window.
void bandPowers(const float* sdft, const AACSfbLayout* l, float scale, float* out) {
  int start = 0;
  for (int b = 0; b < l->numSfb; ++b) {
    const int end = l->bandEnd[b];
    float e = 0.0f;
    // Line k occupies two neighbouring values of sdft, whose squares add up to its power, so the
    // spectrum must hold twice as many values as the layout has lines.
    for (int k = start; k < end; ++k) e += (sdft[2 * k] * sdft[2 * k] + sdft[2 * k + 1] * sdft[2 * k + 1]) * scale;
    out[b] = e;
    start = end;
  }
}

void mdctBandEnergies(const float* mdct, const AACSfbLayout* l, float* out) {
  int start = 0;
  for (int b = 0; b < l->numSfb; ++b) {
    out[b] = GetEnergy(mdct + start, l->bandEnd[b] - start);
    start = l->bandEnd[b];
  }
}

// Restores the no-threshold marker in both histories. This happens at creation, before window 0 of
// an eight-short frame and for a kLongStop frame, so thresholds of an earlier frame do not limit
// the ones that follow.
void resetMemory(AACMooreModel* m) {
  std::fill(std::begin(m->previous), std::end(m->previous), kAacNoThreshold);
  std::fill(std::begin(m->older), std::end(m->older), kAacNoThreshold);
}

// Loudness-model thresholds go back to the unscaled domain with the energies; pairs lie 1 dB
// (1.2 dB with vbrMode) lower.
constexpr float kPairLongScale = 208228.375f, kPairShortScale = 3253.568f;
constexpr float kPairVbrLongScale = 198856.56f, kPairVbrShortScale = 3107.134f;

int windowCount(const AACChannelData* ch) { return ch->windowSequence == kEightShort ? 8 : 1; }

// vbrMode: the thresholds of bands above the window's mean SDFT band energy are halved.
void halveAboveMean(AACChannelData* ch) {
  for (int w = 0; w < windowCount(ch); ++w) {
    float mean = 0.0f;
    for (int b = 0; b < ch->numSfb; ++b) mean += ch->sfbSdftEnergy[w][b];
    mean /= float(std::max<int>(ch->numSfb, 1));
    if (mean <= 0.0f) continue;
    for (int b = 0; b < ch->numSfb; ++b) {
      // The comparison is strict, so a window of equal energies keeps its thresholds. Energies 1,
      // 1 and 4 have the mean 2, and only the third band is halved.
      if (ch->sfbSdftEnergy[w][b] > mean && ch->sfbInvThr[w][b] != kAacNoThreshold) ch->sfbInvThr[w][b] *= 0.5f;
    }
  }
}

void rescaleThresholds(AACChannelData* ch, float factor) {
  for (int w = 0; w < windowCount(ch); ++w) {
    for (int b = 0; b < ch->numSfb; ++b) {
      // The marker must keep its exact value, since other code recognises it by comparison; a
      // scaled marker would pass for a real threshold.
      if (ch->sfbInvThr[w][b] != kAacNoThreshold) ch->sfbInvThr[w][b] *= factor;
    }
  }
}

// Spreaded energy: the rescaled SDFT band energies spread with the spreading slopes.
void spreadEnergies(const AACPsyConfig* c, const float* energy, float* spread, int n, float scale) {
  // The energies are still in the scaled-down domain here, because psychChannel rescales them only
  // after its last window. The spreaded copy therefore takes the scale itself.
  for (int b = 0; b < n; ++b) spread[b] = scale * energy[b];
  PsychSpreadingThr2(spread, c->spreadUp, c->spreadDown, n);
}

// TNS analysis, the second channel's synchronisation with the first, and filtering of one window
// of the MDCT spectrum.
void applyTns(AACEncoder* enc, AACChannelData* ch, int w, bool isLong) {
  if (!(enc->config->tools & kAacToolTns) || !ch->tnsState) return;
  AACTnsInfo* tns = static_cast<AACTnsInfo*>(ch->tnsState);
  const int16_t* offsets = isLong ? tns->offsetLong : tns->offsetShort;
  const int lines = ch->frameLength / 8;
  float* scratch = enc->psych->moore.lines;
  TNS_Analysis(tns, ch->spectrum[0], isLong, ch->numSfb, lines, w, offsets, scratch);
  // Synchronisation sits between analysis and filtering so that TNS_Encode works with the filter
  // data both channels agreed on. It relies on the first channel of a pair having been analysed
  // already.
  if (tns->syncSource) TNS_Sync(tns->syncSource, tns, w);
  TNS_Encode(tns, ch->spectrum[0], isLong, ch->numSfb, lines, w, offsets, scratch);
}

// Spreading model with a TNS filter in the window: the SDFT band energies follow the MDCT band
// energies through the filter, and the thresholds between the TNS start and stop bands drop.
void tnsAdjust(const AACChannelData* ch, const float* mdct, const AACSfbLayout* l, int w, bool isLong,
               float* energy, float* thr) {
  const AACTnsInfo* tns = static_cast<const AACTnsInfo*>(ch->tnsState);
  if (!tns || !tns->window[w].active) return;
  int start = 0;
  for (int b = 0; b < l->numSfb; ++b) {
    const float after = GetEnergy(mdct + start, l->bandEnd[b] - start);
    const float before = ch->sfbEnergy[w][b];
    // The power ratio is applied squared: a filter that halves the MDCT band energy lowers the
    // SDFT energy to a quarter. Bands that are silent before or after the filter are left alone,
    // which also avoids a division by zero.
    if (after > 0.0f && before > 0.0f) energy[b] *= (after / before) * (after / before);
    start = l->bandEnd[b];
  }
  const int from = isLong ? tns->psyStartLong : tns->psyStartShort;
  const int to = std::min<int>(isLong ? tns->psyStopLong : tns->psyStopShort, l->numSfb);
  for (int b = std::max(from, 0); b < to; ++b) thr[b] *= 0.25f;
}

// Thresholds, spreaded energies and minimum SNRs of one window by psyModelType: the spreading
// model (1), its minimum SNRs and spreaded energies with loudness thresholds (2), or the loudness
// model alone (0, whose spreading tables are empty, so the spreaded energy is the band energy).
void windowThresholds(AACEncoder* enc, AACChannelData* ch, AACMooreModel* memory, int w, bool isLong,
                      const float* sdft, const float* mdct) {
  AACPsychInfo* info = enc->psych;
  const AACEncoderConfig* cfg = enc->config;
  const AACSfbLayout* l = isLong ? &enc->sfbInfo.longLayout : &enc->sfbInfo.shortLayout;
  const AACPsyConfig* c = isLong ? &info->longConfig : &info->shortConfig;
  const float scale = isLong ? kLongScale : kShortScale;
  float* energy = ch->sfbSdftEnergy[w];
  if (cfg->psyModelType == 1) {
    // The long configuration supplies the threshold ratio for both block kinds, as the short
    // configuration stores 0 there.
    PsychSpreadingThr(c, &info->longConfig, energy, ch->sfbInvThr[w], ch->sfbSpreadEnergy[w], memory, l->numSfb,
                      isLong);
    if (ch->tnsState && static_cast<const AACTnsInfo*>(ch->tnsState)->window[w].active) {
      tnsAdjust(ch, mdct, l, w, isLong, energy, ch->sfbInvThr[w]);
      // tnsAdjust changed the band energies after PsychSpreadingThr had already spread them, so
      // the spreaded copy is built again.
      spreadEnergies(c, energy, ch->sfbSpreadEnergy[w], l->numSfb, scale);
    }
  } else {
    AACMooreData* d = &info->moore;
    const AACErbBinMap* m = &d->map[isLong ? 0 : 1];
    const float powerScale = isLong ? kLongPowerScale : kShortPowerScale;
    for (int k = 0; k < m->lineLimit; ++k) d->power[k] = (sdft[2 * k] * sdft[2 * k] + sdft[2 * k + 1] * sdft[2 * k + 1]) * powerScale;
    LoudnessTonality(sdft, l, isLong ? d->lineSpacingLong : d->lineSpacingShort, d->tonality);
    LoudnessThreshold(d->power, d->lines, d, memory, ch, isLong ? 0.9f : 1.2f, cfg->bitsPerSample, d->tonality, l, w,
                      isLong);
    spreadEnergies(c, energy, ch->sfbSpreadEnergy[w], l->numSfb, scale);
  }
  std::copy_n(c->minSnr, kAacMaxSfb, ch->sfbMinSnr[w]);
}

// Rescales the SDFT energies of every window of a channel back to the unscaled power domain.
void rescaleEnergies(AACChannelData* ch, float factor) {
  const int windows = ch->windowSequence == kEightShort ? 8 : 1;
  for (int w = 0; w < windows; ++w) {
    for (int b = 0; b < ch->numSfb; ++b) {
      if (ch->sfbSdftEnergy[w][b] != kAacNoThreshold) ch->sfbSdftEnergy[w][b] *= factor;
    }
  }
}

// The window functions fill energies and thresholds first, and the rescaling follows once for the
// whole channel. Rescaling inside the window loop would apply the factor repeatedly to the earlier
// short windows.
void psychChannel(AACEncoder* enc, AACChannelData* ch, AACMooreModel* memory, bool inPair = false) {
  const AACEncoderConfig* cfg = enc->config;
  if ((cfg->tools & kAacToolTns) && ch->tnsState) static_cast<AACTnsInfo*>(ch->tnsState)->present = 0;
  if (ch->windowSequence == kEightShort) {
    resetMemory(memory);
    for (int w = 0; w < 8; ++w) ShortBlockThreshold(enc, ch, memory, w);
  } else {
    LongBlockThreshold(enc, ch, memory);
  }
  const bool isShort = ch->windowSequence == kEightShort;
  if (cfg->vbrMode) halveAboveMean(ch);
  rescaleEnergies(ch, isShort ? kShortScale : kLongScale);
  // With psyModelType 1 the thresholds already carry the scale, because PsychSpreadingThr
  // multiplies by it; a second factor would put them out of step with the energies.
  if (cfg->psyModelType != 1) {
    float factor = isShort ? kShortScale : kLongScale;
    if (inPair) factor = cfg->vbrMode ? (isShort ? kPairVbrShortScale : kPairVbrLongScale)
                                      : (isShort ? kPairShortScale : kPairLongScale);
    rescaleThresholds(ch, factor);
  }
}

}  // namespace

void initThrQuiet(AACPsyConfig* c, const AACSfbLayout* l) {
  const int n = l->numSfb;
  for (int b = 0; b < n; ++b) {
    const float lowBark = b == 0 ? c->bark[0] * 0.5f : (c->bark[b - 1] + c->bark[b]) * 0.5f;
    const float highBark = b == n - 1 ? c->bark[b] : (c->bark[b] + c->bark[b + 1]) * 0.5f;
    const int lo = std::min(int(lowBark), 24);
    const int hi = std::min(int(highBark), 24);
    // The lower of the two table values around the band wins, so the more sensitive edge decides.
    // A value of 0 dB gives 10^-2 x 16887.8 = 168.9 per line, or about 675.5 for a band of four
    // lines.
    const float q = std::min(BARC_THR_QUIET[std::max(lo, 0)], BARC_THR_QUIET[std::max(hi, 0)]);
    c->thrQuiet[b] = float(std::pow(10.0, (q - 20.0) / 10.0) * 16887.8 * l->bandWidth[b]);
  }
}

void psyMainInit(AACPsychInfo* info, const AACSfbInfo* bands, int sampleRate, int bitrate, int channels,
                 int bandwidth) {
  const int perChannel = bitrate / std::max(channels, 1);
  buildTables(&info->longConfig, &bands->longLayout, sampleRate, perChannel, bandwidth, true);
  buildTables(&info->shortConfig, &bands->shortLayout, sampleRate, perChannel, bandwidth, false);
  // 10^-2.7 is about 0.002, which puts the unspread threshold 27 dB below the band energy.
  info->longConfig.thrRatio = float(std::pow(10.0, -2.7));
  info->shortConfig.thrRatio = 0.0f;  // the long set's ratio serves both block kinds
}

AACPsychInfo* CreatePsychInfo(const AACSfbInfo* bands, const AACEncoderConfig* config, int longBandLimit,
                              int shortBandLimit) {
  if (!bands || !config || bands->longLayout.numSfb <= 0 || bands->shortLayout.numSfb <= 0) return nullptr;
  AACPsychInfo* info = new (std::nothrow) AACPsychInfo{};
  if (!info) return nullptr;
  if (!InitPsychMooreData(&info->moore, bands, longBandLimit, shortBandLimit, config->sampleRate)) {
    return ClosePsychInfo(info);
  }
  for (auto& m : info->memory) resetMemory(&m);
  // Type 0 skips this step and keeps the zeros from the value initialisation. Zero slopes make
  // PsychSpreadingThr2 leave non-negative values as they are.
  if (config->psyModelType != 0) {
    psyMainInit(info, bands, config->sampleRate, config->bitrateKbps * 1000, config->channels, config->bandwidth);
  }
  info->invFrameLength = 1.0f / float(config->frameLength);
  info->invShortLength = 1.0f / float(config->frameLength / 8);
  return info;
}

AACPsychInfo* ClosePsychInfo(AACPsychInfo* info) {
  if (info) ClosePsychMoreData(&info->moore);
  delete info;
  return nullptr;
}

// Spreads in place by maximum, not by sum, first upwards and then downwards. Because each step
// reads the result of the one before, a strong band reaches over several: {100, 1, 1} with slopes
// of 0.5 upwards becomes {100, 50, 25}.
void PsychSpreadingThr2(float* v, const float* up, const float* down, int n) {
  for (int b = 1; b < n; ++b) v[b] = std::max(v[b], v[b - 1] * up[b]);
  for (int b = n - 2; b >= 0; --b) v[b] = std::max(v[b], v[b + 1] * down[b]);
}

void PsychSpreadingThr(const AACPsyConfig* c, const AACPsyConfig* ratioConfig, const float* energy, float* thr,
                       float* spread, AACMooreModel* m, int n, int isLong) {
  const float scale = isLong ? kLongScale : kShortScale;
  for (int b = 0; b < n; ++b) thr[b] = std::min(ratioConfig->thrRatio * scale * energy[b], c->clipEnergy);
  PsychSpreadingThr2(thr, c->slopeUp, c->slopeDown, n);
  for (int b = 0; b < n; ++b) {
    // The threshold in quiet enters after the spreading, so it bounds its own band from below
    // without leaking into the neighbours.
    thr[b] = std::max(thr[b], c->thrQuiet[b]);
    float t = thr[b];
    // Pre-echo control: a threshold that jumps past riseLimit times the previous one falls back to
    // the previous one. With a limit of 40 and a previous value of 10, 300 passes but 500 becomes
    // 10.
    if (t > c->riseLimit * m->previous[b]) t = m->previous[b];
    const float older = m->previous[b];
    m->older[b] = older;
    if (t > c->riseLimit * older) t = older;
    // Keeps the limited value at 1% of the spread threshold or more: if 2000 was held back to 10,
    // this lifts it to 20. The result is also the history for the next window.
    t = std::max(t, c->riseFloor * thr[b]);
    m->previous[b] = t;
    thr[b] = t;
  }
  // A window with a TNS filter adjusts energies and thresholds and spreads again (windowThresholds).
  for (int b = 0; b < n; ++b) spread[b] = scale * energy[b];
  PsychSpreadingThr2(spread, c->spreadUp, c->spreadDown, n);
}

void ShortTf(const float* block, float* sdft, int N, const uint8_t* shapes, const AACFilterBankTables* t) {
  const int n = N / 8;
  const float* rising0 = t->window[shapes[1] ? 1 : 0][1];
  const float* current = t->window[shapes[0] ? 1 : 0][1];
  // The eight windows of 2n samples start n apart around the middle of the block. For N = 1024
  // they begin at 448, 576 and so on, and the last one ends at 1600.
  const int offset = (N - n) / 2;  // 448 for N = 1024
  for (int w = 0; w < 8; ++w) {
    const float* in = block + offset + w * n;
    float* out = sdft + w * 2 * n;
    // The first window overlaps the previous frame and so rises with that frame's shape; the other
    // seven use the current shape on both sides.
    const float* rising = w == 0 ? rising0 : current;
    for (int i = 0; i < n; ++i) {
      out[i] = in[i] * rising[i];
      // The falling half is the same rising table read backwards.
      out[n + i] = in[n + i] * current[n - 1 - i];
    }
    SDFT(out, 2 * n, 1.0 / (2 * n));
  }
}

namespace {
void tfChannel(AACEncoder* enc, AACChannelData* ch, AACModBuffer* ring, const AACPsyWindowState* ws) {
  const int N = enc->config->frameLength;
  const uint8_t shapes[2] = {ws->currentShape, ws->previousShape};
  const float* older = GetModBuffer(ring, 2);
  const float* newer = GetModBuffer(ring, 1);
  if (ws->currentSequence == kEightShort) {
    // Short windows can straddle the two stored frames, as window 3 does with samples 832 to 1087
    // for N = 1024, so both are joined into one contiguous block first.
    float block[2 * kAacFrameLines];
    std::copy_n(older, N, block);
    std::copy_n(newer, N, block + N);
    ShortTf(block, ch->sdft, N, shapes, &enc->windows);
  } else {
    WindowLongData(older, newer, ch->sdft, ws->currentSequence, N, shapes, &enc->windows);
    SDFT(ch->sdft, 2 * N, 1.0 / (2 * N));
  }
}
}  // namespace

void TfAnalysisSCE(AACEncoder* enc, AACChannelData* ch, AACModBuffer* ring, const AACPsyWindowState* ws) {
  tfChannel(enc, ch, ring, ws);
}

void TfAnalysisCPE(AACEncoder* enc, AACChannelPair* pair, AACModBuffer* const* rings, const AACPsyWindowState* ws) {
  tfChannel(enc, &pair->channel[0], rings[0], ws);
  tfChannel(enc, &pair->channel[1], rings[1], ws);
}

void LongBlockThreshold(AACEncoder* enc, AACChannelData* ch, AACMooreModel* memory) {
  const AACSfbLayout* l = &enc->sfbInfo.longLayout;
  if (ch->windowSequence == kLongStop) resetMemory(memory);
  SDFT2MDCT(ch->spectrum[0], ch->sdft, enc->core.longLineLimit, ch->frameLength, 1, enc->config->windowShapeMode);
  // The band energies are taken before TNS filters the spectrum in place, because tnsAdjust later
  // compares them with the filtered energies. The SDFT itself stays unfiltered.
  mdctBandEnergies(ch->spectrum[0], l, ch->sfbEnergy[0]);
  applyTns(enc, ch, 0, true);
  bandPowers(ch->sdft, l, kLongPowerScale, ch->sfbSdftEnergy[0]);
  windowThresholds(enc, ch, memory, 0, true, ch->sdft, ch->spectrum[0]);
}

void ShortBlockThreshold(AACEncoder* enc, AACChannelData* ch, AACMooreModel* memory, int w) {
  const AACSfbLayout* l = &enc->sfbInfo.shortLayout;
  const int n = ch->frameLength / 8;
  // The SDFT holds 2n values per window and the MDCT n, so the two offsets differ: window 3 with n
  // = 128 starts at 768 and 384.
  const float* sdft = ch->sdft + w * 2 * n;
  float* mdct = ch->spectrum[0] + w * n;
  SDFT2MDCT(mdct, sdft, enc->core.shortLineLimit, n, 0, enc->config->windowShapeMode);
  mdctBandEnergies(mdct, l, ch->sfbEnergy[w]);
  applyTns(enc, ch, w, false);
  bandPowers(sdft, l, kShortPowerScale, ch->sfbSdftEnergy[w]);
  windowThresholds(enc, ch, memory, w, false, sdft, mdct);
}

void PsychSCE(AACEncoder* enc, AACChannelData* ch, AACMooreModel* memory) { psychChannel(enc, ch, memory); }

// The first channel must be finished before the second, whose TNS synchronisation reads from it,
// and the stereo step follows once both have energies and thresholds.
void PsychCPE(AACEncoder* enc, AACChannelPair* pair, AACMooreModel* memory) {
  psychChannel(enc, &pair->channel[0], &memory[0], true);
  psychChannel(enc, &pair->channel[1], &memory[1], true);
  PsychStereoPair(pair, enc->sfbInfo.slot[pair->channel[0].windowSequence & 3], enc->config->tools);
}

int AAC_PsychModel(AACEncoder* enc) {
  const AACEncoderConfig* cfg = enc->config;
  // Counts channels, not elements, because rings and threshold memories are held per channel. A
  // single channel followed by a pair uses index 0 and then 1 and 2.
  int ch = 0;
  for (int e = 0; e < cfg->numElements; ++e) {
    const AACPsyWindowState* ws = &enc->psych->window[e];
    AACChannelElement* el = enc->core.element[e];
    const int type = cfg->elementType[e];
    if (type == kAacElementSce || type == kAacElementLfe) {
      TfAnalysisSCE(enc, el->single, enc->ring[ch], ws);
      PsychSCE(enc, el->single, &enc->psych->memory[ch]);
      ch += 1;
    } else if (type == kAacElementCpe) {
      TfAnalysisCPE(enc, el->pair, &enc->ring[ch], ws);
      PsychCPE(enc, el->pair, &enc->psych->memory[ch]);
      ch += 2;
    }
  }
  return 0;
}

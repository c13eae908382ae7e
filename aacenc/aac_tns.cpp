// AAC encoder temporal noise shaping: parameter sets, per-channel set-up, analysis, coefficient
// quantisation and filtering.
#include "aac_tns.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "aac_filterbank.h"
#include "aac_tables.h"
#include "aac_tns_common.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Trailing reflection coefficients up to this size are dropped: one of 0.1 improves the prediction
// gain by a factor of just 1 / (1 - 0.01), about 1 %.
constexpr float kTruncateThreshold = 0.1f;

}  // namespace

// Rows 0..5 of the bitrate table (named by the middle of their range).
const AACTnsParams tns_8000_mono_long = {4, 1.5f, 1800, 0.6f};
const AACTnsParams tns_8000_stereo_long = {4, 1.5f, 1800, 0.6f};
const AACTnsParams tns_8000_mono_short = {3, 1.5f, 2500, 0.6f};
const AACTnsParams tns_8000_stereo_short = {3, 1.5f, 2500, 0.6f};
const AACTnsParams tns_16000_mono_long = {4, 1.5f, 2000, 0.6f};
const AACTnsParams tns_16000_stereo_long = {4, 1.5f, 2500, 0.6f};
const AACTnsParams tns_16000_mono_short = {3, 1.5f, 3750, 0.6f};
const AACTnsParams tns_16000_stereo_short = {3, 1.5f, 3750, 0.6f};
const AACTnsParams tns_24000_mono_long = {4, 1.5f, 2500, 0.5f};
const AACTnsParams tns_24000_stereo_long = {4, 1.5f, 2500, 0.5f};
const AACTnsParams tns_24000_mono_short = {3, 1.5f, 3750, 0.5f};
const AACTnsParams tns_24000_stereo_short = {3, 1.5f, 3750, 0.5f};
const AACTnsParams tns_32000_mono_long = {4, 1.5f, 2500, 0.8f};
const AACTnsParams tns_32000_stereo_long = {4, 1.5f, 2500, 0.5f};
const AACTnsParams tns_32000_mono_short = {3, 1.5f, 3750, 0.3f};
const AACTnsParams tns_32000_stereo_short = {3, 1.5f, 3750, 0.3f};
const AACTnsParams tns_48000_mono_long = {4, 1.5f, 2500, 0.5f};
const AACTnsParams tns_48000_stereo_long = {4, 1.5f, 2500, 0.5f};
const AACTnsParams tns_48000_mono_short = {4, 1.5f, 3750, 0.2f};
const AACTnsParams tns_48000_stereo_short = {4, 1.5f, 3750, 0.2f};
const AACTnsParams tns_64000_mono_long = {4, 1.5f, 2500, 0.3f};
const AACTnsParams tns_64000_stereo_long = {4, 1.5f, 2500, 0.3f};
const AACTnsParams tns_64000_mono_short = {4, 1.5f, 3750, 0.1f};
const AACTnsParams tns_64000_stereo_short = {4, 1.5f, 3750, 0.1f};

// Ranges of bitrate per channel, both ends inclusive. InitTNSInfo searches the first five rows;
// the last one is the fallback for rates outside them, so its 0, 0 bounds are not compared. 64
// kbit/s stereo is 32000 per channel and takes the fourth row.
const AACTnsInfoRow tnsInfoTable[6] = {
    {4000, 12000, &tns_8000_mono_long, &tns_8000_stereo_long, &tns_8000_mono_short, &tns_8000_stereo_short},
    {12001, 20000, &tns_16000_mono_long, &tns_16000_stereo_long, &tns_16000_mono_short, &tns_16000_stereo_short},
    {20001, 28000, &tns_24000_mono_long, &tns_24000_stereo_long, &tns_24000_mono_short, &tns_24000_stereo_short},
    {28001, 36000, &tns_32000_mono_long, &tns_32000_stereo_long, &tns_32000_mono_short, &tns_32000_stereo_short},
    {36001, 52000, &tns_48000_mono_long, &tns_48000_stereo_long, &tns_48000_mono_short, &tns_48000_stereo_short},
    {0, 0, &tns_64000_mono_long, &tns_64000_stereo_long, &tns_64000_mono_short, &tns_64000_stereo_short},
};

namespace {
// (2^(r-1) + d) / (pi / 2): the quantiser step of resolution r, d = -0.5 (k >= 0) or +0.5 (k < 0).
constexpr float tnsStep(int r, double d) { return float(((1 << (r - 1)) + d) / (kPi / 2.0)); }
}  // namespace

// Indexed directly by the resolution in bits, so entry 0 is a filler. The codes are asymmetric,
// -8..7 at 4 bits, so each sign needs its own step: 7.5 / (pi/2) = 4.77 for k >= 0 and, in
// tnsQTableM, 8.5 / (pi/2) = 5.41 for k < 0.
const float tnsQTable[5] = {0.0f, tnsStep(1, -0.5), tnsStep(2, -0.5), tnsStep(3, -0.5), tnsStep(4, -0.5)};
const float tnsQTableM[5] = {0.0f, tnsStep(1, 0.5), tnsStep(2, 0.5), tnsStep(3, 0.5), tnsStep(4, 0.5)};
// Reciprocals of the two step tables; they must stay matched to them, or the dequantised
// coefficients would drift from the codes.
const float tnsIQTable[5] = {0.0f, 1.0f / tnsStep(1, -0.5), 1.0f / tnsStep(2, -0.5), 1.0f / tnsStep(3, -0.5),
                             1.0f / tnsStep(4, -0.5)};
const float tnsIQTableM[5] = {0.0f, 1.0f / tnsStep(1, 0.5), 1.0f / tnsStep(2, 0.5), 1.0f / tnsStep(3, 0.5),
                              1.0f / tnsStep(4, 0.5)};

const uint8_t* const tnsMaxBandsLongLow = aac_tns_max_bands_1024;
const uint8_t* const tnsMaxBandsShortLow = aac_tns_max_bands_128;

// Returns a zeroed object, or null when memory runs out.
AACTnsInfo* CreateTNSInfo(int channel) {
  AACTnsInfo* info = new (std::nothrow) AACTnsInfo{};
  if (info) info->channel = channel;
  return info;
}

// Returns null so that the caller can clear its pointer in the same statement; a null argument is
// harmless.
AACTnsInfo* CloseTNSInfo(AACTnsInfo* info) {
  delete info;
  return nullptr;
}

// Derives the per-channel constants from the configuration: parameter set by bitrate, band limits,
// lag windows and band offsets. Returns 0, or 1 on failure. A failure of the band layout comes
// after most fields are written, so info is then only partly set up.
int InitTNSInfo(const AACEncoderConfig* cfg, AACTnsInfo* info) {
  if (!cfg || !info) return 1;
  const int rateIndex = GetSampleRateIndex(cfg->sampleRate);
  // Refused before the index is used to read the maximum-band tables.
  if (rateIndex > 11) return 1;
  const int perChannel = cfg->bitrateKbps * 1000 / std::max<int>(cfg->channels, 1);
  const AACTnsInfoRow* row = &tnsInfoTable[5];
  for (int r = 0; r < 5; ++r) {
    if (perChannel >= tnsInfoTable[r].minBitrate && perChannel <= tnsInfoTable[r].maxBitrate) {
      row = &tnsInfoTable[r];
      break;
    }
  }
  // More than two channels also take the stereo sets.
  const bool mono = cfg->channels == 1;
  info->longParams = mono ? row->monoLong : row->stereoLong;
  info->shortParams = mono ? row->monoShort : row->stereoShort;
  info->maxOrderLong = kAacTnsMaxOrderLong;
  info->maxOrderShort = kAacTnsMaxOrderShort;
  info->maxBandLong = tnsMaxBandsLongLow[rateIndex];
  info->maxBandShort = tnsMaxBandsShortLow[rateIndex];

  const int N = cfg->frameLength > 0 ? cfg->frameLength : 1024;
  // One lookup yields both the long and the short band; a null pointer discards the one not
  // wanted, as the two block types use different frequencies.
  auto bands = [&](float hz, int16_t* l, int16_t* s) {
    int lb = 0, sb = 0;
    MapToSfb(hz, N, rateIndex, &lb, &sb);
    if (l) *l = int16_t(lb);
    if (s) *s = int16_t(sb);
  };
  bands(3600.0f, &info->encodeStartLong, nullptr);
  bands(3750.0f, nullptr, &info->encodeStartShort);
  bands(float(info->longParams->startFrequency), &info->analysisStartLong, nullptr);
  bands(float(info->shortParams->startFrequency), nullptr, &info->analysisStartShort);
  bands(16000.0f, &info->analysisTopLong, &info->analysisTopShort);
  // The psy bounds count in the band units of the selected model: scalefactor bands for type 1,
  // ERB bands at half-band resolution otherwise. They cannot be mixed with the other band fields
  // without checking the type.
  if (cfg->psyModelType == 1) {
    bands(380.0f, &info->psyStartLong, &info->psyStartShort);
    bands(3600.0f, &info->psyStopLong, nullptr);
    bands(3750.0f, nullptr, &info->psyStopShort);
  } else {
    info->psyStartLong = info->psyStartShort = int16_t(GetERBBandIndex(380.0, 0.5));
    info->psyStopLong = int16_t(GetERBBandIndex(3600.0, 0.5));
    info->psyStopShort = int16_t(GetERBBandIndex(3750.0, 0.5));
  }

  // Gaussian lag windows that damp the autocorrelation at higher lags, which smooths the
  // prediction and steadies the recursion. At 48000 Hz with bandwidthFactor 0.5 the long scale is
  // 0.0736, giving 0.742 at lag 10. The short scale is divided by 128 lines instead of 1024, so
  // for an equal factor it decays eight times as fast.
  const double fl = cfg->sampleRate * kPi * 0.001 * (info->longParams->bandwidthFactor / 1024.0);
  const double fs = cfg->sampleRate * kPi * 0.001 * (info->shortParams->bandwidthFactor / 128.0);
  for (int i = 0; i <= kAacTnsMaxOrderLong; ++i) info->lagLong[i] = float(std::exp(-0.5 * std::pow(fl * (i + 0.5), 2)));
  for (int i = 0; i <= kAacTnsMaxOrderShort; ++i) info->lagShort[i] = float(std::exp(-0.5 * std::pow(fs * (i + 0.5), 2)));

  AACSfbInfo layout{};
  if (AACSfbInfoInit(&layout, rateIndex, N == 960)) return 1;
  // Turns band ends into offsets with a leading 0, so band b covers lines out[b] up to but not
  // including out[b + 1]. The count is capped to fit the arrays.
  auto offsets = [](const AACSfbLayout& l, int16_t* out, int16_t* count) {
    *count = std::min<int16_t>(l.numSfb, kAacMaxSfb);
    out[0] = 0;
    for (int b = 0; b < *count; ++b) out[b + 1] = int16_t(l.bandEnd[b]);
  };
  offsets(layout.longLayout, info->offsetLong, &info->numBandsLong);
  offsets(layout.shortLayout, info->offsetShort, &info->numBandsShort);
  return 0;
}

// Flattens the spectrum by dividing each line by a smoothed magnitude envelope, so that strong
// lines do not dominate the autocorrelation. The output starts at weighted[0] for startLine.
// weighted must not overlap the spectrum range, because the original lines are read again after
// the envelope has been built.
void CalcWeightedSpectrum(const float* spectrum, float* weighted, int startLine, int endLine) {
  const int n = endLine - startLine;
  if (n <= 0) return;
  const float* x = spectrum + startLine;
  // The envelope is built in `weighted`, then replaced by the weighted lines.
  float* e = weighted;
  for (int i = 0; i < n; ++i) e[i] = std::fabs(x[i]);
  // One-pole smoothing run three times upwards and three times downwards; alternating the
  // direction cancels the shift a single direction would give the envelope.
  for (int pass = 0; pass < 6; ++pass) {
    float state = 0.0f;
    if (pass % 2 == 0) {
      for (int i = 0; i < n; ++i) e[i] = state = 0.8f * state + 0.19999999f * e[i];
    } else {
      for (int i = n - 1; i >= 0; --i) e[i] = state = 0.8f * state + 0.19999999f * e[i];
    }
  }
  float smallest = e[0];
  for (int i = 1; i < n; ++i) smallest = std::min(smallest, e[i]);
  // Together with the 1e-30 below this prevents division by zero: silent lines yield 0.
  const float floorValue = 1000.0f * std::min(1e-30f, smallest);
  for (int i = 0; i < n; ++i) {
    const float env = std::max(e[i], floorValue);
    weighted[i] = x[i] / (env + 1e-30f);
  }
}

// Levinson-Durbin recursion on the lag-windowed autocorrelation of x. It fills lpc[0..order] with
// lpc[0] = 1 and parcor[1..order], and returns the prediction gain r0 / E, also left in acf[0].
// Example of order 1: windowed values 1 and 0.8 give k = -0.8, E = 0.36 and gain 2.78. The arrays
// need order + 1 entries, and order must not exceed kAacTnsMaxOrder.
float Levinson(const float* x, const float* lag, int n, int order, float* lpc, float* parcor, float* acf) {
  for (int i = 0; i <= order; ++i) {
    double r = 0.0;
    for (int j = 0; j + i < n; ++j) r += double(x[j]) * x[j + i];
    acf[i] = float(r);
    lpc[i] = 0.0f;
    parcor[i] = 0.0f;
  }
  lpc[0] = 1.0f;
  // Silence gives gain 0, which stays below a positive gain threshold; the outputs are already set
  // to the identity filter.
  if (acf[0] == 0.0f) return 0.0f;
  for (int i = 0; i <= order; ++i) acf[i] *= lag[i];
  const float r0 = acf[0];
  float E = acf[0];
  float a[kAacTnsMaxOrder + 1] = {1.0f};
  for (int i = 1; i <= order; ++i) {
    // A residual that is no longer positive ends the recursion; the remaining coefficients stay 0
    // and the returned gain is -1.
    if (E <= 0.0f) break;
    float acc = 0.0f;
    for (int j = 0; j < i; ++j) acc += acf[i - j] * a[j];
    const float k = -acc / E;
    parcor[i] = k;
    // The update reads a[j] and a[i - j] from the previous order, so the new set is built apart
    // and copied back.
    float next[kAacTnsMaxOrder + 1];
    std::copy_n(a, i, next);
    for (int j = 1; j < i; ++j) next[j] = a[j] + k * a[i - j];
    next[i] = k;
    std::copy_n(next, i + 1, a);
    E *= 1.0f - k * k;
  }
  std::copy_n(a, order + 1, lpc);
  const float gain = E > 0.0f ? r0 / E : -1.0f;
  acf[0] = gain;
  return gain;
}

// Quantises parcor[1..order] on an arcsine scale, which is finer near |k| = 1 where the filter is
// most sensitive. At 4 bits k = 0.6 gives asin 0.6435 x 4.775 = 3.07, code 3, and back sin(3 /
// 4.775) = 0.588. codes counts from 0, parcor from 1.
int QuantizeReflectionCoeffs(int order, int resolution, float* parcor, int8_t* codes) {
  const int r = std::clamp(resolution, 1, 4);
  const int range = 1 << (r - 1);
  int compress = 1;
  for (int i = 1; i <= order; ++i) {
    // |k| < 1 always holds for a stable analysis; the clamp keeps asin and the code defined.
    const float k = std::clamp(parcor[i], -1.0f, 1.0f);
    const float q = k >= 0.0f ? tnsQTable[r] : tnsQTableM[r];
    const float v = std::asin(k) * q;
    int code = int(v >= 0.0f ? std::floor(v + 0.5f) : -std::floor(-v + 0.5f));
    // k = 1 would round to 8 at 4 bits, one past the largest code 7.
    code = std::clamp(code, -range, range - 1);
    codes[i - 1] = int8_t(code);
    // Overwrites the input with the value a decoder rebuilds from the code, so the encoder's
    // filter and its inverse match.
    parcor[i] = std::sin(float(code) * (code >= 0 ? tnsIQTable[r] : tnsIQTableM[r]));
    // Compression holds while each magnitude is below a quarter of the code span, 4 at 4 bits; the
    // top bit then carries nothing. One larger code disables it for the whole filter.
    if (r >= 2 && std::abs(code) >= (1 << (r - 2))) compress = 0;
  }
  return r >= 2 ? compress : 0;
}

// parcor[0] is a placeholder, so the step-up starts at parcor + 1.
void TNS_ParcorToLP(int order, const float* parcor, float*, float* lpc) { AacTnsStepUp(parcor + 1, order, lpc); }

void TNS_MAFilter(float* spectrum, int n, int downward, const float* lpc, float*, int order) {
  AacTnsMaFilter(spectrum, n, downward, lpc, order);
}

// Zeroes trailing coefficients and returns the index of the last one above the threshold, or
// kAacTnsNoCoefficient. Small values before that index stay: 0.6, 0.05, 0.3, 0.04 with threshold
// 0.1 gives order 3 and keeps the 0.05.
int TruncateCoeffs(int order, float* parcor, float threshold) {
  for (int i = order; i >= 1; --i) {
    if (std::fabs(parcor[i]) > threshold) return i;
    parcor[i] = 0.0f;
  }
  return kAacTnsNoCoefficient;
}

// Turns the analysed coefficients into the final filter and applies it to the lines in place.
// Returns 1 when the spectrum was filtered and 0 when it was left alone; numFilters agrees with
// that, as it is set just at the end.
int TNS_OneAnalysisFilter(AACTnsWindow* w, float* spectrum, int startLine, int endLine, int maxOrder) {
  AACTnsFilter* f = &w->filter;
  w->numFilters = 0;
  if (endLine <= startLine) return 0;
  int order = TruncateCoeffs(std::min<int>(std::min<int>(f->order, maxOrder), kAacTnsMaxOrder), f->parcor,
                             kTruncateThreshold);
  if (order == kAacTnsNoCoefficient) return 0;
  const int compress = QuantizeReflectionCoeffs(order, w->resolution, f->parcor, f->code);
  // Quantising can round trailing coefficients to zero, so the order is cut again before the LPC
  // conversion and no useless codes are counted.
  order = TruncateCoeffs(order, f->parcor, 0.0f);
  if (order == kAacTnsNoCoefficient) return 0;
  f->order = int16_t(order);
  f->direction = 0;
  f->coefCompress = uint8_t(compress);
  // Uses the quantised coefficients; filtering with the original ones would leave an error the
  // decoder could not undo.
  TNS_ParcorToLP(order, f->parcor, nullptr, f->lpc);
  TNS_MAFilter(spectrum + startLine, endLine - startLine, 0, f->lpc, nullptr, order);
  w->numFilters = 1;
  return 1;
}

namespace {

// The long or short settings gathered in one view, so that a single routine serves both block
// types.
struct BlockKind {
  const AACTnsParams* params;
  const float* lag;
  int maxOrder, maxBand, analysisStart, analysisTop, encodeStart;
};

BlockKind kindOf(const AACTnsInfo* info, bool isLong) {
  if (isLong) {
    return {info->longParams, info->lagLong, info->maxOrderLong, info->maxBandLong, info->analysisStartLong,
            info->analysisTopLong, info->encodeStartLong};
  }
  return {info->shortParams, info->lagShort, info->maxOrderShort, info->maxBandShort, info->analysisStartShort,
          info->analysisTopShort, info->encodeStartShort};
}

// One block (long) or window (short) whose lines start at `base`.
void analyseOrEncode(AACTnsInfo* info, bool isLong, float* base, int numBands, int window, const int16_t* offsets,
                     float* scratch, bool analyse) {
  // longParams is null until InitTNSInfo has chosen the parameter set, so an uninitialised state
  // is ignored.
  if (!info || !info->longParams || window < 0 || window >= kAacTnsWindows) return;
  const BlockKind k = kindOf(info, isLong);
  numBands = std::clamp(numBands, 0, kAacMaxSfb);
  AACTnsWindow* w = &info->window[window];
  if (analyse) {
    w->numFilters = 0;
    w->active = 0;
    // The results are reset before the range check, so an empty band range leaves the window
    // inactive and not with an earlier frame's decision.
    w->gain = 0.0f;
    w->resolution = uint8_t(k.params->resolution);
    const int start = std::min(k.analysisStart, numBands);
    const int top = std::min({k.analysisTop, numBands, k.maxBand});
    if (top <= start) return;
    const int a = offsets[start], b = offsets[top];
    // The prediction is computed on the flattened copy in scratch; the spectrum itself is not
    // changed in this step.
    CalcWeightedSpectrum(base, scratch, a, b);
    float acf[kAacTnsMaxOrder + 1];
    AACTnsFilter* f = &w->filter;
    w->gain = Levinson(scratch, k.lag, b - a, k.maxOrder, f->lpc, f->parcor, acf);
    // Just the decision and the coefficients are stored here. The encode step reads them later,
    // which leaves room for TNS_Sync in between.
    w->active = w->gain > k.params->gainThreshold ? 1 : 0;
    f->order = int16_t(k.maxOrder);
    return;
  }
  if (!w->active) {
    w->numFilters = 0;
    return;
  }
  AACTnsFilter* f = &w->filter;
  // The filter range may differ from the analysed one: it starts at encodeStart and is not limited
  // by analysisTop.
  const int start = std::min(k.encodeStart, numBands);
  const int top = std::min(numBands, k.maxBand);
  f->startBand = int16_t(start);
  f->topBand = int16_t(top);
  // The length counts down from numBands, while the lines actually filtered end at top. With 49
  // bands, start 20 and top 40 it is 29, yet 20 bands are filtered.
  f->length = int16_t(numBands - start);
  w->resolution = uint8_t(k.params->resolution);
  if (top <= start) {
    w->numFilters = 0;
    return;
  }
  // present is set but not cleared here, so it covers all windows encoded since it was last zero.
  if (TNS_OneAnalysisFilter(w, base, offsets[start], offsets[top], k.maxOrder)) info->present = 1;
}

}  // namespace

// A long block uses window slot 0.
void TNS_AnalysisLong(AACTnsInfo* info, float* spectrum, int numBands, const int16_t* offsets, float* scratch,
                      int analyse) {
  analyseOrEncode(info, true, spectrum, numBands, 0, offsets, scratch, analyse != 0);
}

// offsets are relative to the window; its lines begin at window x lines. The index is checked
// before that address is formed.
void TNS_AnalysisShort(AACTnsInfo* info, float* spectrum, int numBands, int lines, int window,
                       const int16_t* offsets, float* scratch, int analyse) {
  if (window < 0 || window >= kAacTnsWindows) return;
  analyseOrEncode(info, false, spectrum + window * lines, numBands, window, offsets, scratch, analyse != 0);
}

// Has to run before TNS_Encode for the same window, since it supplies the active flag, the order
// and the coefficients.
void TNS_Analysis(AACTnsInfo* info, float* spectrum, int isLong, int numBands, int lines, int window,
                  const int16_t* offsets, float* scratch) {
  if (isLong) {
    TNS_AnalysisLong(info, spectrum, numBands, offsets, scratch, 1);
  } else {
    TNS_AnalysisShort(info, spectrum, numBands, lines, window, offsets, scratch, 1);
  }
}

// Filters the spectrum in place according to the stored analysis. A second call would filter the
// already filtered lines again.
void TNS_Encode(AACTnsInfo* info, float* spectrum, int isLong, int numBands, int lines, int window,
                const int16_t* offsets, float* scratch) {
  if (isLong) {
    TNS_AnalysisLong(info, spectrum, numBands, offsets, scratch, 0);
  } else {
    TNS_AnalysisShort(info, spectrum, numBands, lines, window, offsets, scratch, 0);
  }
}

// Gives b the filter of a when both are active and their gains differ by less than 3 % of b's:
// 2.00 against 2.05 qualifies, as 0.05 < 0.0615. It belongs between analysis and encoding of b;
// afterwards b's coefficients would no longer match its filtered lines.
void TNS_Sync(const AACTnsInfo* a, AACTnsInfo* b, int window) {
  if (!a || !b || window < 0 || window >= kAacTnsWindows) return;
  const AACTnsWindow& wa = a->window[window];
  AACTnsWindow& wb = b->window[window];
  if (!wa.active || !wb.active) return;
  if (std::fabs(wa.gain - wb.gain) >= 0.03f * wb.gain) return;
  wb.filter.order = wa.filter.order;
  std::copy_n(wa.filter.parcor, wa.filter.order + 1, wb.filter.parcor);
  wb.active = wa.active;
}

// Takes an untyped pointer that must refer to an AACTnsInfo; null reads as no TNS data.
int TnsDataPresent(const void* state) {
  return state && static_cast<const AACTnsInfo*>(state)->present ? 1 : 0;
}

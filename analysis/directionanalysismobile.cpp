/*
 * Estimates per-band direction and energy ratio for small microphone arrays by searching time lags
 * in cross-spectra. For a frame, directionAnalysisMobileFreqDomain gets left/right lags and
 * coherence from the main pair, optional lags from a second pair, and a front/back decision, then
 * converts these to angles. Bands without a usable lag carry kMobileSpacNoDelay through all
 * stages. The lag searches keep their work on the stack; what persists is the record built by
 * initAnalysisDataMobile and the caller's output, whose previous ratio fades in bands without a
 * lag, so the same output must be passed for successive frames.
 */
#include "directionanalysismobile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>

#include "../engine/bandtables.h"
#include "allocation_note.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.14159265f;
constexpr float kMetresPerSample = 0.007145833f;  // 343 / 48000
constexpr int kTableBins = kCorrelationTableLength;
constexpr int kCombinedBins = 1024;
// The front/back wide-band array: lags -S .. S with S = maxshift_fb + 30.
constexpr int kFbWideband = 2 * (kMobileSpacMaxShiftFb + kMobileSpacMaxFbOffset) + 1;

// Band-energy and coherence thresholds of the main-pair search.
constexpr float kThresholdLow = 0.00628233f;   // bands up to 8
constexpr float kThresholdMid = 0.2618228f;    // bands 9 to 15
constexpr float kThresholdHigh = 0.441833f;    // bands from 16 on

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The row index is clamped so that a tuning passed straight to the helpers cannot read outside the
// table; initAnalysisDataMobile refuses such a tuning instead.
int32_t const* BandRow(AP_Tunings const* t) {
  return FREQ_BAND_EDGE_TABLE[Clamp(t->subband_q_index, 0, kFreqBandTableRows - 1)];
}

bool ResolutionUsable(float r) { return std::isfinite(r) && r > 0.0f; }

// The first lag index of the main-pair search for spacing s at resolution r, before and after the
// clamp to 1 .. 40 (index 40 is lag 0, so the search covers lo .. 80 - lo).
struct LagRange {
  int unclamped;
  int lo;
};

LagRange SearchRange(float s, float r) {
  float const steps = s * 48000.0f / (r * 343.0f);
  int L = 0;
  // The range is tested before the conversion because casting a NaN or an oversized float to int
  // is undefined. NaN fails both tests and leaves L at 0.
  if (steps > 100.0f) {
    L = 100;
  } else if (steps > -100.0f) {
    L = static_cast<int>(steps);
  }
  int lo = kMobileSpacLagCentre - L;
  float const perStep = s / r;
  if (perStep > 0.12f) {
    lo -= 2;
  } else if (perStep > 0.08f) {
    lo -= 1;
  }
  return {lo, Clamp(lo, 1, kMobileSpacLagCentre)};
}

// Correlation bin range of the tuning: 0 <= low <= high <= 700.
void WideRange(AP_Tunings const* t, int& low, int& high) {
  high = Clamp(t->widecorr_high, 0, kTableBins);
  // Limited by the already clamped high, so the range can be empty but not reversed.
  low = Clamp(t->widecorr_low, 0, high);
}

float Energy(float const* re, float const* im, int from, int to) {
  float e = 0.0f;
  for (int k = from; k < to; ++k) e += re[k] * re[k] + im[k] * im[k];
  return e;
}

float BandThreshold(int b) {
  if (b <= 8) return kThresholdLow;
  if (b <= 15) return kThresholdMid;
  return kThresholdHigh;
}

// Channel layout the record derives from the tuning (shared with the tuning check).
struct ChannelLayout {
  bool mainPair;
  // Takes effect only together with mainPair, because the second search runs inside the main-pair
  // branch.
  bool secondPair;
  bool frontBack;
  // The analysis reads fb0 only when mainPair is false; otherwise the combined signal takes its
  // place as first input of the front/back search.
  int main0, main1, second0, second1, fb0, fb1;
};

ChannelLayout Layout(AP_Tunings const& t) {
  ChannelLayout c{};
  c.mainPair = true;
  c.secondPair = t.num_analysis_inputs > 3;
  c.frontBack = t.num_analysis_inputs > 2;
  c.main0 = 0;
  c.main1 = 1;
  c.second0 = t.down_up_ref_mic;
  c.second1 = 3;
  // Swapping the two channels conjugates their cross-spectrum, which negates the lag found and
  // with it the sign of the elevation.
  if (t.mic_4_up > 0) std::swap(c.second0, c.second1);
  c.fb0 = 2;
  c.fb1 = 2;
  // Two inputs with d under 0.02 skip the left/right search. Their non-empty searched bands get
  // lag 0, and the front/back search compares channel 0 with channel fb1.
  if (t.num_analysis_inputs == 2 && t.d < 0.02f) {
    c.mainPair = false;
    c.frontBack = true;
    c.fb0 = 0;
    if (t.spac_max_num_inputs == 2) c.fb1 = 1;
  }
  return c;
}

// Front/back lag offset of a band with main-pair lag `delay`.
int FrontBackOffset(AP_Tunings const* t, int band, int delay) {
  int offset;
  if (delay >= 0) {
    offset = band > 28 ? t->offset_left_high : t->offset_left;
  } else if (delay > -6) {
    offset = band > 25 ? t->offset_right_high_mid : t->offset_right_mid;
  } else {
    offset = band > 25 ? t->offset_right_high : t->offset_right;
  }
  return Clamp(offset, -kMobileSpacMaxFbOffset, kMobileSpacMaxFbOffset);
}

// Tells the caller whether a margin of 15 lags is enough. Only upper limits are tested; for
// strongly negative offsets the caller's cap on the step count keeps the search within the
// weights.
bool FrontBackNarrow(AP_Tunings const* t) {
  return t->offset_left <= 15 && t->offset_left_high <= 15 && t->offset_right <= 15 && t->offset_right_high <= 15 &&
         t->offset_right_mid <= 15 && t->offset_right_high_mid < 16;
}

// The cross-spectrum sum of one band rotated step by step: `steps` lags of the rotation
// (cosTable + sign i sinTable), the value at each lag weighted by weights[sign * j].
void FrontBackSearch(float const* qr0, float const* qi0, int from, int to, float const* cosT, float const* sinT,
                     int steps, int sign, float const* weights, void* trace, int band, float& bestValue, int& best) {
  // Rotates copies, because the caller starts the negative search from the same unrotated
  // products.
  float qr[kTableBins];
  float qi[kTableBins];
  for (int k = from; k < to; ++k) {
    qr[k] = qr0[k];
    qi[k] = qi0[k];
  }
  for (int j = 1; j <= steps; ++j) {
    float sum = 0.0f;
    for (int k = from; k < to; ++k) {
      float const c = cosT[k];
      float const s = sign > 0 ? sinT[k] : -sinT[k];
      // Multiplies by c + i s once per lag, so after j steps the phase has advanced j times
      // without new trigonometry. The new real part waits in r because the imaginary part still
      // needs the old one.
      float const r = qr[k] * c - qi[k] * s;
      qi[k] = qr[k] * s + qi[k] * c;
      qr[k] = r;
      sum += r;
    }
    float const value = sum * weights[sign * j];
    traceFrequencyBandCorrelationEstimatesFrontBack(trace, band, sign * j, value);
    // bestValue and best come in with the result so far, lag 0 first. The strict comparison keeps
    // the earlier candidate on a tie, so the smaller shift wins, and a positive lag wins over an
    // equal negative one.
    if (value > bestValue) {
      bestValue = value;
      best = sign * j;
    }
  }
}

}  // namespace

AnalysisDataMobile* initAnalysisDataMobile(AnalysisDataMobile** out, AP_Tunings const* tunings, int bins,
                                           bool frame960) {
  if (out) *out = nullptr;
  if (!tunings || bins < 1) return nullptr;
  // The failure paths below hand a partly built record to freeAnalysisDataMobile, which relies on
  // unset pointers being null; the empty parentheses value-initialise them.
  AnalysisDataMobile* a = new (vrprocessor::noted) AnalysisDataMobile();
  if (!a) return nullptr;
  try {
    // The record owns its own copy, so the row change below does not reach the caller's tuning.
    a->tunings = new AP_Tunings(*tunings);
  } catch (std::bad_alloc const&) {
    vrprocessor::NoteAllocationFailure();
    return freeAnalysisDataMobile(a);
  }
  AP_Tunings& t = *a->tunings;
  // Has to precede the range check and the band-centre lookup, both of which depend on the row.
  if (frame960) t.subband_q_index = 17;
  a->bins = bins;
  if (t.subband_q_index < 0 || t.subband_q_index >= kFreqBandTableRows) return freeAnalysisDataMobile(a);
  size_t const mics = t.spac_max_num_inputs > 0 ? static_cast<size_t>(t.spac_max_num_inputs) : 0;
  // The gains are stored microphone after microphone, with bins values for each, so a table
  // shorter than mics * bins would be read past its end.
  if (!t.deviceEqMicsBins.empty() && (mics < 1 || t.deviceEqMicsBins.size() < mics * static_cast<size_t>(bins))) {
    return freeAnalysisDataMobile(a);
  }

  a->diffuseCoherence = static_cast<float*>(vrprocessor::NotedCalloc(kMobileSpacBands, sizeof(float)));
  if (!a->diffuseCoherence) return freeAnalysisDataMobile(a);
  float centres[kMobileSpacBands];
  getBandCenterFrequencies(&t, centres, kMobileSpacBands);
  a->diffuseCoherence[0] = 1.0f;
  for (int b = 1; b < kMobileSpacBands; ++b) {
    // Coherence that a diffuse sound field gives two microphones at this spacing, sin(x) / x. A
    // centre of 850 with d = 0.1 gives x = 1.571 and a coherence of about 0.64.
    // convertMobileSpacData treats this value as zero directness.
    float const x = kTwoPi * centres[b] * t.d / 340.0f;
    a->diffuseCoherence[b] = x != 0.0f ? std::sin(x) / x : 1.0f;
  }

  if (!t.deviceEqMicsBins.empty()) {
    a->combinedEq = static_cast<float*>(vrprocessor::NotedCalloc(static_cast<size_t>(bins), sizeof(float)));
    if (!a->combinedEq) return freeAnalysisDataMobile(a);
    float const* g = t.deviceEqMicsBins.data();
    for (int k = 0; k < bins; ++k) {
      float sum = 0.0f;
      for (size_t m = 0; m < mics; ++m) {
        float const gain = g[m * static_cast<size_t>(bins) + static_cast<size_t>(k)];
        // The floor keeps a zero gain from dividing by zero. The result is the root of the
        // harmonic mean of the squared gains: gains 1 and 2 give sqrt(2 / 1.25), about 1.26, and
        // one gain near zero pulls the whole bin near zero.
        sum += 1.0f / std::max(gain * gain, 1e-12f);
      }
      a->combinedEq[k] = std::sqrt(static_cast<float>(mics) / sum);
    }
  }

  ChannelLayout const c = Layout(t);
  a->mainPairEnabled = c.mainPair ? 1 : 0;
  a->secondPairEnabled = c.secondPair ? 1 : 0;
  a->frontBackEnabled = c.frontBack ? 1 : 0;
  a->main0 = c.main0;
  a->main1 = c.main1;
  a->second0 = c.second0;
  a->second1 = c.second1;
  a->fb0 = c.fb0;
  a->fb1 = c.fb1;
  // Set last, so the caller's pointer stays null on each failure path above.
  if (out) *out = a;
  return a;
}

// Accepts a partly built record, since delete and free ignore null. The tuning and the record come
// from new and the arrays from calloc, so the two kinds of release must not be mixed.
AnalysisDataMobile* freeAnalysisDataMobile(AnalysisDataMobile* state) {
  if (!state) return nullptr;
  freeMobileSpacTraceData(state->traceData);
  delete state->tunings;
  std::free(state->diffuseCoherence);
  std::free(state->combinedEq);
  delete state;
  return nullptr;
}

void directionAnalysisMobileFreqDomain(AnalysisDataMobile* state, SpatialMetaData* out,
                                       DSPSplitComplex const* X) {
  if (!state || !state->tunings || !out || !X || out->count < kMobileSpacBands) return;
  AP_Tunings const* t = state->tunings;
  int32_t const* row = BandRow(t);
  int delays[kMobileSpacBands];
  float coherence[kMobileSpacBands];
  int delays2[kMobileSpacBands];
  int frontBack[kMobileSpacBands];
  for (int b = 0; b < kMobileSpacBands; ++b) {
    // Defaults for whatever the searches below do not run: no lag, no coherence, a second lag of
    // 0, which means level, and front.
    delays[b] = kMobileSpacNoDelay;
    coherence[b] = 0.0f;
    delays2[b] = 0;
    frontBack[b] = 1;
  }

  if (state->mainPairEnabled) {
    SpacMicPair const main{X[state->main0].real, X[state->main0].imag, X[state->main1].real, X[state->main1].imag};
    spacDelayCorAnalysis(main, delays, coherence, t, state->traceData, t->d);
    if (state->secondPairEnabled) {
      SpacMicPair const second{X[state->second0].real, X[state->second0].imag, X[state->second1].real,
                               X[state->second1].imag};
      // A null coherence asks for lag 0 in weak bands, so an unclear second pair makes the band
      // level instead of discarding it.
      spacDelayCorAnalysis(second, delays2, nullptr, t, state->traceData, t->h);
    }
    if (state->frontBackEnabled) {
      float combRe[kCombinedBins];
      float combIm[kCombinedBins];
      // Must run before the front/back search, which shifts delays in place by alfafix; the
      // alignment needs the lags as measured.
      spacGetCombinedSignal(X, combRe, combIm, delays, t);
      SpacMicPair const fb{combRe, combIm, X[state->fb1].real, X[state->fb1].imag};
      spacDetermineFrontBack(fb, delays, frontBack, state->traceData, t);
    }
  } else {
    for (int b = 3; b <= 29; ++b) {
      // A band whose two edges are equal holds no bins and keeps kMobileSpacNoDelay.
      if (row[b + 1] != row[b]) {
        coherence[b] = 1.0f;
        delays[b] = 0;
      }
    }
    SpacMicPair const fb{X[state->fb0].real, X[state->fb0].imag, X[state->fb1].real, X[state->fb1].imag};
    spacDetermineFrontBack(fb, delays, frontBack, state->traceData, t);
  }

  calculateBandEnergies(X, row, t->num_analysis_inputs, kMobileSpacBands, out->energy);
  convertMobileSpacData(state, frontBack, delays, delays2, coherence, out);
}

// Sums the real part of X1 * conj(X2), rotated by each lag's phase, over bands and over lowBin to
// highBin. It adds to the output arrays, so callers zero them first, and centre must leave room
// for the lags on both sides. Without bandEdges or perBand only the wide band is filled.
void correlationWbPb(float const* re1, float const* im1, float const* re2, float const* im2, float const* sinTable,
                     float const* cosTable, int negativeLags, int positiveLags, float* wideband, float** perBand,
                     int centre, int lowBin, int highBin, int const* bandEdges, int firstBand, int lastBand) {
  bool const banded = bandEdges != nullptr && perBand != nullptr;
  int const high = Clamp(highBin, 0, kTableBins);
  int const low = Clamp(lowBin, 0, high);
  negativeLags = std::max(negativeLags, 0);
  positiveLags = std::max(positiveLags, 0);

  // Segments of bins that share a band and their place in the wide band.
  struct Segment {
    int from, to, band;
    bool wide;
  };
  Segment segments[2 * kFreqBands + 4];
  int segmentCount = 0;
  int from = low;
  int to = high;
  if (banded) {
    firstBand = Clamp(firstBand, 0, kFreqBands);
    lastBand = Clamp(lastBand, firstBand, kFreqBands);
    from = Clamp(bandEdges[firstBand], 0, kTableBins);
    // The sweep runs on to high when that lies past the last band, and those bins are still added
    // to the band they fall in, so perBand needs a valid array for all kFreqBands bands and not
    // just the requested ones. Bins below the first band's edge do not enter the wide sum.
    to = Clamp(std::max(bandEdges[lastBand], high), from, kTableBins);
  }
  int band = banded ? firstBand : -1;
  for (int k = from; k < to;) {
    if (banded) {
      while (band < kFreqBands && bandEdges[band + 1] <= k) ++band;
    }
    int end = to;
    // A segment ends wherever the band or the wide-band membership changes, so its sum can serve
    // both. A band of bins 10 to 19 with low = 14 splits into 10 to 13, for the band only, and 14
    // to 19, for both. The k + 1 guarantees progress.
    if (banded && band < kFreqBands) end = std::min(end, std::max(bandEdges[band + 1], k + 1));
    if (k < low) end = std::min(end, low);
    if (k < high) end = std::min(end, high);
    segments[segmentCount++] = {k, end, band < kFreqBands ? band : -1, k >= low && k < high};
    k = end;
    if (segmentCount == static_cast<int>(sizeof(segments) / sizeof(segments[0]))) break;
  }

  float pr[kTableBins], pi[kTableBins], nr[kTableBins], ni[kTableBins];
  for (int k = from; k < to; ++k) {
    pr[k] = re1[k] * re2[k] + im1[k] * im2[k];
    pi[k] = im1[k] * re2[k] - re1[k] * im2[k];
    // Both directions start from the same products; one copy is then turned forwards and the other
    // backwards.
    nr[k] = pr[k];
    ni[k] = pi[k];
  }
  auto add = [&](int lag, float const* q) {
    for (int s = 0; s < segmentCount; ++s) {
      Segment const& g = segments[s];
      float sum = 0.0f;
      for (int k = g.from; k < g.to; ++k) sum += q[k];
      if (banded && g.band >= 0) perBand[g.band][centre + lag] += sum;
      if (g.wide) wideband[centre + lag] += sum;
    }
  };
  // Lag 0 is added once, before any rotation, and so is not counted for both directions.
  add(0, pr);
  int const lags = std::max(negativeLags, positiveLags);
  for (int j = 1; j <= lags; ++j) {
    for (int k = from; k < to; ++k) {
      float const c = cosTable[k];
      float const s = sinTable[k];
      float const r = pr[k] * c - pi[k] * s;
      pi[k] = pr[k] * s + pi[k] * c;
      pr[k] = r;
      // Multiplication by c - i s, the opposite turn to the one above, which yields lag -j in the
      // same pass. When the two lag counts differ, the loop runs to the larger one and the shorter
      // side just stops adding.
      float const rn = nr[k] * c + ni[k] * s;
      ni[k] = ni[k] * c - nr[k] * s;
      nr[k] = rn;
    }
    if (j <= positiveLags) add(j, pr);
    if (j <= negativeLags) add(-j, nr);
  }
}

// Finds the best lag of bands 3 to 29 for one pair: a wide-band correlation first weights the
// lags, then each band picks its own peak and is tested against a threshold. Returns one past the
// last lag index searched.
int spacDelayCorAnalysis(SpacMicPair const& pair, int delays[kMobileSpacBands], float* coherence,
                         AP_Tunings const* tunings, void* traceData, float s) {
  // The value for weak or unsearched bands: with coherence requested they are marked as having no
  // lag, otherwise they read as lag 0.
  int const e = coherence ? kMobileSpacNoDelay : 0;
  float const r = tunings->lr_corr_resolution;
  if (!ResolutionUsable(r)) {
    for (int b = 0; b < kMobileSpacBands; ++b) {
      delays[b] = kMobileSpacNoDelay;
      if (coherence) coherence[b] = 0.0f;
    }
    return kMobileSpacLags - kMobileSpacLagCentre;
  }
  int const lo = SearchRange(s, r).lo;
  int const hi = kMobileSpacLags - lo;  // one past the last index searched
  for (int b : {0, 1, 2, 30, 31}) {
    delays[b] = e;
    if (coherence) coherence[b] = 0.0f;
  }

  int32_t const* row = BandRow(tunings);
  int low, high;
  WideRange(tunings, low, high);
  // Zeroed because correlationWbPb adds to it. It is filled for 41 - lo lags each way, one more
  // than is searched; at the smallest lo of 1 that is 40 each way, exactly the 81 entries.
  float bandLags[kMobileSpacBands][kMobileSpacLags] = {};
  float* bandArrays[kMobileSpacBands];
  for (int b = 0; b < kMobileSpacBands; ++b) bandArrays[b] = bandLags[b];
  float wb[kMobileSpacLags] = {};
  correlationWbPb(pair.re1, pair.im1, pair.re2, pair.im2, getSinTable(tunings), getCosTable(tunings),
                  kMobileSpacLags - kMobileSpacLagCentre - lo, kMobileSpacLags - kMobileSpacLagCentre - lo, wb,
                  bandArrays, kMobileSpacLagCentre, low, high, row, 3, 30);

  float m = -FLT_MAX;
  for (int j = lo; j < hi; ++j) m = std::max(m, wb[j]);
  // The 1e-8 terms keep silence from dividing by zero: D is then 0 and the weights stay flat.
  float const wideNorm = std::sqrt((1e-8f + Energy(pair.re1, pair.im1, low, high)) *
                                   (1e-8f + Energy(pair.re2, pair.im2, low, high)));
  float const D = m / wideNorm;
  float wgt[kMobileSpacLags];
  // Favours lags that the whole spectrum supports. With leftright_weight = 0.5, the wide-band peak
  // gets 1.5 and a lag with no wide-band correlation gets 1. The test on D also guarantees that m
  // is positive before it is used as a divisor.
  for (int j = lo; j < hi; ++j) wgt[j] = D > 0.23f ? wb[j] / m * tunings->leftright_weight + 1.0f : 1.0f;

  for (int b = 3; b <= 29; ++b) {
    float best = -FLT_MAX;
    int bestIndex = -1;
    for (int j = lo; j < hi; ++j) {
      float const v = bandLags[b][j] * wgt[j];
      traceFrequencyBandCorrelationEstimates(traceData, b, j - kMobileSpacLagCentre, v);
      // Ties go to the lowest index. NaN values do not win, so a band of NaN leaves bestIndex at
      // -1 and E at 0, which fails the thresholds.
      if (v > best) {
        best = v;
        bestIndex = j;
      }
    }
    float E = 0.0f;
    if (bestIndex >= 0) {
      delays[b] = bestIndex - kMobileSpacLagCentre;
      int const from = std::min(row[b], kTableBins);
      int const to = std::min(row[b + 1], kTableBins);
      // The weight only helps to choose the lag; the reported coherence is the plain correlation
      // normalised by both energies. The weight enters E again only when no coherence is
      // requested, where E serves just for the threshold.
      E = bandLags[b][bestIndex] / std::sqrt((1e-8f + Energy(pair.re1, pair.im1, from, to)) *
                                             (1e-8f + Energy(pair.re2, pair.im2, from, to)));
      if (!coherence) E *= wgt[bestIndex];
    }
    // The negated comparison also rejects a NaN. Coherence is stored even for a rejected band, but
    // the marked lag makes the conversion ignore it.
    if (!(E >= BandThreshold(b))) delays[b] = e;
    if (coherence) coherence[b] = E;
  }
  return hi;
}

// Builds one signal from the two main microphones for the front/back search. The first
// num_bands_shifted bands are aligned by their lag and averaged; the bands above carry the
// reference microphone alone, as do all bins when mixing is off or the reference is not one of the
// main microphones.
void spacGetCombinedSignal(DSPSplitComplex const* X, float* re, float* im, int const delays[kMobileSpacBands],
                           AP_Tunings const* tunings) {
  int32_t const* row = BandRow(tunings);
  int const ref = std::max(tunings->frontback_ref_mic, 0);
  int const end = std::min(static_cast<int>(row[kFreqBands]), kCombinedBins);
  DSPSplitComplex const& x = X[ref];
  if (ref > 1 || tunings->use_comb_signal == 0) {
    for (int k = 0; k < end; ++k) {
      re[k] = x.real[k];
      im[k] = x.imag[k];
    }
    return;
  }
  DSPSplitComplex const& o = X[1 - ref];
  float const* cosT = getCosTable(tunings);
  float const* sinT = getSinTable(tunings);
  float const r = tunings->lr_corr_resolution;
  int const shifted = Clamp(tunings->num_bands_shifted, 0, kFreqBands);
  for (int k = 0; k < std::min(static_cast<int>(row[0]), end); ++k) {
    re[k] = 0.0f;
    im[k] = 0.0f;
  }
  for (int b = 0; b < shifted; ++b) {
    int const from = row[b];
    int const to = std::min(static_cast<int>(row[b + 1]), end);
    // Without a lag there is nothing to align, and the two microphones are averaged as they are.
    if (delays[b] == kMobileSpacNoDelay) {
      for (int k = from; k < to; ++k) {
        re[k] = 0.5f * x.real[k] + 0.5f * o.real[k];
        im[k] = 0.5f * x.imag[k] + 0.5f * o.imag[k];
      }
      continue;
    }
    // (cos - i sin) delays the other microphone towards the reference.
    bool const conjugate = (delays[b] >= 0 && ref == 0) || (delays[b] <= 0 && ref == 1);
    // One rotation per lag step. The 64-bit absolute value stays defined even for the most
    // negative int, whose magnitude does not fit an int.
    long long const steps = std::llabs(static_cast<long long>(delays[b]));
    for (int k = from; k < to; ++k) {
      float c, s;
      if (k < kTableBins) {
        c = cosT[k];
        s = sinT[k];
      } else {
        // Past the tables: the same rotation evaluated directly.
        float const step = ResolutionUsable(r) && (r == 1.0f || r == 0.5f) ? r : 0.25f;
        // Bin 768 with a step of 0.5 turns by 768 * 0.5 / 2048 of a circle, which is 67.5 degrees
        // per lag.
        float const phase = kTwoPi * static_cast<float>(k) * step / 2048.0f;
        c = std::cos(phase);
        s = -std::sin(phase);
      }
      if (conjugate) s = -s;
      float vr = o.real[k];
      float vi = o.imag[k];
      for (long long n = 0; n < steps; ++n) {
        float const t = vr * c - vi * s;
        vi = vr * s + vi * c;
        vr = t;
      }
      re[k] = 0.5f * vr + 0.5f * x.real[k];
      im[k] = 0.5f * vi + 0.5f * x.imag[k];
    }
  }
  for (int k = std::max(static_cast<int>(row[shifted]), 0); k < end; ++k) {
    re[k] = x.real[k];
    im[k] = x.imag[k];
  }
}

// Decides front or back per band from the lag between the pair, compared with the band's offset.
// It also changes delays in place, so a second call on the same lags would shift them again.
void spacDetermineFrontBack(SpacMicPair const& pair, int delays[kMobileSpacBands], int frontBack[kMobileSpacBands],
                            void* traceData, AP_Tunings const* tunings) {
  CorrelationTables const& tables = GetCorrelationTables();
  int const maxShift = Clamp(tunings->maxshift_fb, 0, kMobileSpacMaxShiftFb);
  int const S = maxShift + 30;
  int low, high;
  WideRange(tunings, low, high);
  float wb[kFbWideband] = {};
  correlationWbPb(pair.re1, pair.im1, pair.re2, pair.im2, tables.sin8192, tables.cos8192, S, S, wb, nullptr, S, low,
                  high, nullptr, -1, -1);
  // Smaller offsets allow a narrower window. Only weights with a lag of at most H are written; the
  // rest of wfb is uninitialised, which is why the searches below are capped at H.
  int const H = FrontBackNarrow(tunings) ? maxShift + 15 : maxShift + 30;
  float m = -999.9f;
  for (int j = S - H; j <= S + H; ++j) m = std::max(m, wb[j]);
  float wfb[kFbWideband];
  for (int j = S - H; j <= S + H; ++j) {
    // Without any correlation (silence) the weights are flat.
    wfb[j] = m != 0.0f ? tunings->frontback_weight / m * wb[j] + 0.9f : 0.9f;
  }
  float const* weights = wfb + S;  // weights[lag], |lag| <= H

  int32_t const* row = BandRow(tunings);
  float qr[kTableBins];
  float qi[kTableBins];
  for (int b = 0; b < kMobileSpacBands; ++b) {
    if (b < 3 || delays[b] == kMobileSpacNoDelay) {
      frontBack[b] = 1;
      continue;
    }
    int const offset = FrontBackOffset(tunings, b, delays[b]);
    int const from = std::min(static_cast<int>(row[b]), kTableBins);
    int const to = std::min(static_cast<int>(row[b + 1]), kTableBins);
    float sum = 0.0f;
    for (int k = from; k < to; ++k) {
      qr[k] = pair.re1[k] * pair.re2[k] + pair.im1[k] * pair.im2[k];
      qi[k] = pair.im1[k] * pair.re2[k] - pair.re1[k] * pair.im2[k];
      sum += qr[k];
    }
    // Lag 0 is scored here because both searches start at one step.
    float bestValue = sum * weights[0];
    traceFrequencyBandCorrelationEstimatesFrontBack(traceData, b, 0, bestValue);
    int best = 0;
    // Each search ends at the last lag with a weight.
    int const positive = std::min(maxShift + offset - 1, H);
    int const negative = std::min(maxShift - offset - 1, H);
    // The step counts centre the search on the offset: with maxShift = 10 and offset = 4 it covers
    // lags -5 to 13, which is -9 to 9 once the offset is subtracted. A count below 1 skips that
    // direction.
    FrontBackSearch(qr, qi, from, to, tables.cos8192, tables.sin8192, positive, 1, weights, traceData, b, bestValue,
                    best);
    FrontBackSearch(qr, qi, from, to, tables.cos8192, tables.sin8192, negative, -1, weights, traceData, b, bestValue,
                    best);
    int tLag = best - offset;
    if (tunings->third_mic_on_camera_side == 1) tLag = -tLag;
    frontBack[b] = tLag >= 0 ? 1 : 0;
    // Moves the left/right lag by alfafix, upwards for a result of 1 and downwards for 0. The
    // changed lag goes on to the angle conversion, also in the mode without a main pair, where it
    // starts from 0.
    delays[b] += frontBack[b] == 1 ? tunings->alfafix : -tunings->alfafix;
  }
}

// Averages over channels rather than summing, so the level does not grow with the microphone
// count. Bands are half-open, so bandEdges needs bands + 1 entries.
void calculateBandEnergies(DSPSplitComplex const* X, int const* bandEdges, int channels, int bands,
                           float* energies) {
  bands = Clamp(bands, 0, kFreqBands);
  for (int b = 0; b < bands; ++b) {
    float e = 0.0f;
    for (int c = 0; c < channels; ++c) e += Energy(X[c].real, X[c].imag, bandEdges[b], bandEdges[b + 1]);
    energies[b] = channels > 0 ? e / static_cast<float>(channels) : 0.0f;
  }
}

// Treats the two normalised lags as components of a unit vector and solves for the third, which is
// taken as positive; the front/back flag then decides its side. Bands without a lag keep their
// previous angles.
void convertMobileSpacData(AnalysisDataMobile const* state, int const frontBack[kMobileSpacBands],
                           int const delays[kMobileSpacBands], int const delays2[kMobileSpacBands],
                           float const coherence[kMobileSpacBands], SpatialMetaData* out) {
  AP_Tunings const* t = state->tunings;
  float const r = t->lr_corr_resolution;
  bool const usable = ResolutionUsable(r);
  // The spacing in whole lags, at least 1 so that the divisions below are defined: d = 0.1 at r =
  // 1 gives 13.99, rounded to 14. fmax also returns 1 if the spacing is NaN.
  float const maxD = usable ? std::fmax(std::floor(t->d / r / kMetresPerSample + 0.5f), 1.0f) : 1.0f;
  float const maxH = usable ? std::fmax(std::floor(t->h / r / kMetresPerSample + 0.5f), 1.0f) : 1.0f;
  for (int b = 0; b < kMobileSpacBands; ++b) {
    if (!usable || delays[b] == kMobileSpacNoDelay) {
      // Fades the previous frame's ratio instead of dropping it: from 1.0 it takes about 40 frames
      // without a lag to reach 0.
      out->energyRatio[b] = std::max(out->energyRatio[b] - 0.025f, 0.0f);
      continue;
    }
    float dl = static_cast<float>(delays[b]);
    float d2 = static_cast<float>(delays2[b]);
    if (t->z_rotate == 1) {
      dl = -dl;
      d2 = -d2;
    }
    // A lag of 7 with maxD = 14 gives y = 0.5; with no second lag z is 0.866 and the azimuth is 30
    // degrees.
    float const y = std::clamp(dl / maxD, -1.0f, 1.0f);
    float const xLimit = std::sqrt(std::max(1.0f - y * y, 0.0f));
    // The main pair has priority: y = 0.8 leaves at most 0.6 for x, so the square root for z does
    // not get a negative argument from conflicting lags.
    float const x = std::clamp(std::clamp(d2 / maxH, -1.0f, 1.0f), -xLimit, xLimit);
    float const z = std::sqrt(std::max(1.0f - y * y - x * x, 0.0f));
    float azimuth = std::atan2(y, z);
    out->elevation[b] = std::atan2(x, std::sqrt(y * y + z * z));
    bool const front = t->frontback_switch == 1 ? frontBack[b] != 1 : frontBack[b] != 0;
    // Mirrors the angle to the rear half while keeping its side: 30 degrees becomes 150 and -30
    // becomes -150.
    if (!front) azimuth = azimuth >= 0.0f ? kPi - azimuth : -kPi - azimuth;
    out->azimuth[b] = azimuth;
    if (b == 0) {
      out->energyRatio[b] = 0.0f;
    } else {
      float const diffuse = state->diffuseCoherence[b];
      // Maps the diffuse value to 0 and full coherence to 1: 0.8 against a diffuse 0.6 gives 0.5.
      // The lower bound on the divisor covers a diffuse coherence of 1, as with zero spacing.
      out->energyRatio[b] =
          std::clamp((coherence[b] - diffuse) / std::max(1.0f - diffuse, 1e-10f), 0.0f, 1.0f);
    }
  }
}

void traceAlfaOrElfa(int const delays[kMobileSpacBands], int const* frontBack, int angles[kMobileSpacBands], float s) {
  // Largest lag for the spacing, rounded; the clamp comes first so that the conversion to int
  // stays in range.
  int const M = static_cast<int>(std::floor(std::clamp(s / kMetresPerSample + 0.5f, -1e6f, 1e6f)));
  for (int b = 0; b < kMobileSpacBands; ++b) {
    if (delays[b] == kMobileSpacNoDelay) {
      // 200 lies outside the -180 to 180 of real results and so marks a band without a lag.
      angles[b] = 200;
      continue;
    }
    int a = 0;
    if (M != 0) {
      long long const lag = std::llabs(static_cast<long long>(delays[b]));
      float const v = static_cast<float>(std::min<long long>(lag, M)) / static_cast<float>(M);
      a = std::min(static_cast<int>(std::atan2(v, 1.0f - v * v) * 360.0f / kTwoPi + 0.5f), 90);
    }
    // A null frontBack counts as front. The mirroring works on the unsigned angle and the sign
    // follows, so 30 at the rear with a negative lag becomes -150.
    if (frontBack && frontBack[b] <= 0) a = 180 - a;
    if (delays[b] < 0) a = -a;
    angles[b] = a;
  }
}

// Scales the spectra by their microphone's gains and the pair by the combined gain, all in place,
// so a second call on the same frame would apply the gains twice.
void applyPerMicEQ(AnalysisDataMobile const* state, DSPSplitComplex* spectra, SpacMicPair const& pair, int bins) {
  if (!state || !state->tunings || state->tunings->deviceEqMicsBins.empty() || !state->combinedEq) return;
  bins = Clamp(bins, 0, state->bins);
  float const* g = state->tunings->deviceEqMicsBins.data();
  int const mics = state->tunings->spac_max_num_inputs;
  for (int m = 0; m < mics; ++m) {
    float const* gm = g + static_cast<size_t>(m) * static_cast<size_t>(bins);
    for (int k = 0; k < bins; ++k) {
      spectra[m].real[k] *= gm[k];
      spectra[m].imag[k] *= gm[k];
    }
  }
  for (int k = 0; k < bins; ++k) {
    float const c = state->combinedEq[k];
    pair.re1[k] *= c;
    pair.im1[k] *= c;
    pair.re2[k] *= c;
    pair.im2[k] *= c;
  }
}

void initMobileSpacTraceData(void** out) {
  if (!out) return;
  *out = nullptr;
  *out = vrprocessor::NotedCalloc(1, kMobileSpacTraceBytes);
}

void freeMobileSpacTraceData(void* block) { std::free(block); }

// The searches call these hooks for each lag they score. Their bodies ignore the arguments, so a
// null traceData is fine.
void traceFrequencyBandCorrelationEstimates(void*, int, int, float) {}
void traceFrequencyBandCorrelationEstimatesFrontBack(void*, int, int, float) {}
int DirAnaMobileTraceGroup(FIO_GROUP*) { return 0; }

// Collects all problems instead of stopping at the first and joins them with "; " in reason, which
// is left empty on success. Warnings do not affect the result. The ranges mirror those the
// analysis clamps to silently, so a bad value is reported here rather than quietly altered.
bool checkAnalysisMobileTunings(AP_Tunings const* t, int inputChannels, std::string* reason,
                                std::vector<std::string>* warnings) {
  std::vector<std::string> problems;
  auto refuse = [&](std::string text) { problems.push_back(std::move(text)); };
  auto warn = [&](std::string text) {
    if (warnings) warnings->push_back(std::move(text));
  };
  if (!t) {
    if (reason) *reason = "no ap_tunings";
    return false;
  }
  if (t->spac_max_num_inputs < 0) refuse("spac_max_num_inputs is negative");
  if (!ResolutionUsable(t->lr_corr_resolution)) refuse("lr_corr_resolution must be a positive finite number");
  if (t->widecorr_high < 0 || t->widecorr_high > kTableBins) refuse("widecorr_high outside 0..700");
  if (t->widecorr_low < 0 || t->widecorr_low > t->widecorr_high) refuse("widecorr_low outside 0..widecorr_high");
  if (t->maxshift_fb < 0 || t->maxshift_fb > kMobileSpacMaxShiftFb) refuse("maxshift_fb outside 0..128");
  struct Offset {
    const char* name;
    int value;
  };
  for (Offset o : {Offset{"offset_left", t->offset_left}, Offset{"offset_left_high", t->offset_left_high},
                   Offset{"offset_right", t->offset_right}, Offset{"offset_right_high", t->offset_right_high},
                   Offset{"offset_right_mid", t->offset_right_mid},
                   Offset{"offset_right_high_mid", t->offset_right_high_mid}}) {
    if (o.value < -kMobileSpacMaxFbOffset || o.value > kMobileSpacMaxFbOffset) {
      refuse(std::string(o.name) + " outside -30..30");
    }
  }
  if (t->num_bands_shifted < 0 || t->num_bands_shifted > kFreqBands) refuse("num_bands_shifted outside 0..32");
  if (t->subband_q_index < 0 || t->subband_q_index >= kFreqBandTableRows) refuse("subband_q_index outside 0..17");
  if (t->num_analysis_inputs < 2) refuse("num_analysis_inputs below 2");
  if (t->num_analysis_inputs > inputChannels) refuse("num_analysis_inputs above the input channel count");
  if (!t->deviceEqMicsBins.empty()) {
    size_t const need = static_cast<size_t>(std::max(t->spac_max_num_inputs, 0)) * 1025u;
    if (t->spac_max_num_inputs < 1 || t->deviceEqMicsBins.size() < need) {
      refuse("deviceEqMicsBins shorter than spac_max_num_inputs x 1025");
    }
  }

  // Uses the same layout function as initAnalysisDataMobile, so the channels tested are the ones
  // the analysis will index.
  ChannelLayout const c = Layout(*t);
  auto channel = [&](const char* what, int index) {
    if (index < 0 || index >= inputChannels) refuse(std::string(what) + " channel outside the input channels");
  };
  if (c.mainPair) {
    channel("main pair", c.main0);
    channel("main pair", c.main1);
  }
  if (c.mainPair && c.secondPair) {
    channel("down_up_ref_mic", t->down_up_ref_mic);
    channel("second pair", 3);
  }
  if (c.frontBack) {
    channel("front/back", c.fb0);
    channel("front/back", c.fb1);
    // The combined signal reads frontback_ref_mic (and, mixing, the other main microphone).
    if (c.mainPair) channel("frontback_ref_mic", t->frontback_ref_mic);
  }

  // SearchRange divides by the resolution, so it is called only for a usable one.
  if (ResolutionUsable(t->lr_corr_resolution)) {
    LagRange const mainRange = SearchRange(t->d, t->lr_corr_resolution);
    // The value before the clamp shows whether the window was cut: d = 0.2 at a resolution of 0.5
    // needs 55 steps, giving 40 - 55 - 2 = -17.
    if (c.mainPair && mainRange.unclamped < 1) {
      warn("main pair d beyond the lag search: sources past +-39 steps read the largest lag");
    }
    if (c.mainPair && c.secondPair && SearchRange(t->h, t->lr_corr_resolution).unclamped < 1) {
      warn("second pair h beyond the lag search: sources past +-39 steps read the largest lag");
    }
  }

  if (reason) {
    reason->clear();
    for (size_t i = 0; i < problems.size(); ++i) {
      if (i) *reason += "; ";
      *reason += problems[i];
    }
  }
  return problems.empty();
}

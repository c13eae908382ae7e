/*
 * Measures the energy of each band over all input channels, then searches per band for the delay
 * templates that best align two microphones with a third. Directions already in the metadata pick
 * the three microphones; their bin powers, computed first for the energies, are reused to
 * normalise the cross-spectra. Each cross-spectrum is scored against the templates, and the
 * winning indices go back into the metadata. Work arrays belong to the caller's analysis record,
 * so a block needs no allocation but two threads must not share a record. A separate create/free
 * pair manages a stand-alone record with similar arrays.
 */
#include "directionanalysisdecoder.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "allocation_note.h"
#include "spacalloc.h"

namespace {

constexpr float kRadiansToDegrees = 180.0f / 3.1415927f;
// Keeps the normalisation finite for a silent band, whose scores then are all 0.
constexpr float kScoreFloor = 1.17549435e-35f;
// Below every normalised score, so that the first template always takes the lead.
constexpr float kScoreStart = -2.0f;

// Last bin of band b, clamped to -1 .. bins - 1 (-1: the band ends before bin 0).
int BandLast(int const* upperBin, int b, int bins) { return std::min(std::max(upperBin[b], -1), bins - 1); }

// The first template with the largest normalised score of X against A over bins u..e, where the
// caller has stored conj(A) X in crossRe/crossIm and |A| |X| in magnitude.
int32_t BestTemplate(float const* crossRe, float const* crossIm, float const* magnitude, int u, int e,
                     FixedSpacData const* f, int templates) {
  float norm = 0.0f;
  for (int k = u; k <= e; ++k) norm += magnitude[k];
  // In a silent band the norm and all sums are 0, so each score is 0: template 0 beats the start
  // value of -2 and later zeros are not larger, which leaves index 0.
  float const scale = 1.0f / (kScoreFloor + norm);
  // Re((c + j s)(re + j im)) = c re - s im, summed bin by bin in increasing order for each template;
  // ten templates at a time keep ten independent sums in flight.
  constexpr int kWays = 10;
  // Fixed size, so the caller has to keep templates at or below kSpacDelayCandidates.
  float sums[kSpacDelayCandidates];
  int t = 0;
  for (; t + kWays <= templates; t += kWays) {
    float const* c[kWays];
    float const* s[kWays];
    for (int w = 0; w < kWays; ++w) {
      c[w] = f->delayCos[t + w];
      s[w] = f->delaySin[t + w];
    }
    float acc[kWays] = {};
    for (int k = u; k <= e; ++k) {
      float const re = crossRe[k];
      float const im = crossIm[k];
      for (int w = 0; w < kWays; ++w) acc[w] += c[w][k] * re - s[w][k] * im;
    }
    for (int w = 0; w < kWays; ++w) sums[t + w] = acc[w];
  }
  // Takes the templates left over when the count is not a multiple of ten; with 20 there are none.
  for (; t < templates; ++t) {
    float const* c = f->delayCos[t];
    float const* s = f->delaySin[t];
    float sum = 0.0f;
    for (int k = u; k <= e; ++k) sum += c[k] * crossRe[k] - s[k] * crossIm[k];
    sums[t] = sum;
  }
  float best = kScoreStart;
  int32_t bestIndex = 0;
  for (t = 0; t < templates; ++t) {
    float const score = sums[t] * scale;
    // The strict comparison keeps the lowest index on a tie. A NaN score fails it too, so a band
    // with only NaN scores returns 0.
    if (score > best) {
      best = score;
      bestIndex = t;
    }
  }
  return bestIndex;
}

// conj(A) X and |A| |X| over bins u..e.
void CrossSpectrum(float const* aRe, float const* aIm, float const* aPower, float const* xRe, float const* xIm,
                   float const* xPower, int u, int e, float* crossRe, float* crossIm, float* magnitude) {
  // For A = 1 + 2j and X = 3 + 4j this gives 11 - 2j. Results are stored at the absolute bin
  // index, so BestTemplate must be called with the same u and e.
  for (int k = u; k <= e; ++k) {
    crossRe[k] = aRe[k] * xRe[k] + aIm[k] * xIm[k];
    crossIm[k] = aRe[k] * xIm[k] - aIm[k] * xRe[k];
    // Two roots rather than one of the product, which would overflow for loud bins.
    magnitude[k] = std::sqrt(aPower[k]) * std::sqrt(xPower[k]);
  }
}

}  // namespace

void directionAnalysisDecoder(AnalysisData* analysis, SpatialMetaData* meta, FixedSpacData const* fixed,
                              DSPSplitComplex const* inputSpectra) {
  if (!analysis || !meta || !fixed || !inputSpectra) return;
  AnalysisData* const a = analysis;
  int const M = a->channelCount;
  // The smaller of the two bin counts bounds every loop below, so neither the work arrays nor the
  // delay templates are read past their end.
  int const K = std::min(a->binCount, fixed->binCount);
  int const B = std::min(std::min(a->bandCount, fixed->bandCount), static_cast<int>(meta->count));
  if (M < 1 || K < 1 || B < 1) return;

  for (int c = 0; c < M; ++c) {
    // Kept per channel so that the triplet's microphone numbers can index the spectra directly;
    // they point into the caller's buffers.
    a->micReal[c] = inputSpectra[c].real;
    a->micImag[c] = inputSpectra[c].imag;
  }
  for (int c = 0; c < M; ++c) {
    float const* re = a->micReal[c];
    float const* im = a->micImag[c];
    float* p = a->binEnergy[c];
    for (int k = 0; k < K; ++k) p[k] = re[k] * re[k] + im[k] * im[k];
  }
  for (int b = 0; b < B; ++b) {
    // Upper bins 2 and 5 give band 0 bins 0..2 and band 1 bins 3..5. If the limits run backwards,
    // u ends up above e, the loops do not run and the energy is 0.
    int const u = b == 0 ? 0 : BandLast(fixed->bandUpperBin, b - 1, K) + 1;
    int const e = BandLast(fixed->bandUpperBin, b, K);
    float total = 0.0f;
    for (int c = 0; c < M; ++c) {
      float const* p = a->binEnergy[c];
      float sum = 0.0f;
      for (int k = u; k <= e; ++k) sum += p[k];
      a->bandEnergy[c][b] = sum;
      total += sum;
    }
    a->totalBandEnergy[b] = total;
    meta->energy[b] = total;
  }

  // Missing delay tables give zero templates, for which BestTemplate returns index 0 without
  // touching them.
  int const templates = fixed->delayCos && fixed->delaySin
                            ? std::min(std::max(fixed->delayCandidateCount, 0), kSpacDelayCandidates)
                            : 0;
  // Stops before the last band, which copies its neighbour below. The zeros are written first so
  // that each early exit leaves a valid template pair.
  for (int b = 0; b + 1 < B; ++b) {
    meta->delayIndex[b] = 0;
    meta->delayIndex2[b] = 0;
    if (b == 0) continue;
    int const u = BandLast(fixed->bandUpperBin, b - 1, K) + 1;
    int const e = BandLast(fixed->bandUpperBin, b, K);
    if (u >= e) continue;  // a single bin, or none

    float gains[3];
    int m[3];
    micSelectorGetTriplet(fixed->selector, meta->azimuth[b] * kRadiansToDegrees,
                          meta->elevation[b] * kRadiansToDegrees, gains, m);
    // The selector's numbers index the channel arrays, so a triplet outside 0..M-1 has to be
    // rejected before the first lookup.
    if (std::any_of(m, m + 3, [M](int i) { return i < 0 || i >= M; })) continue;

    CrossSpectrum(a->micReal[m[0]], a->micImag[m[0]], a->binEnergy[m[0]], a->micReal[m[1]], a->micImag[m[1]],
                  a->binEnergy[m[1]], u, e, a->cross01Re, a->cross01Im, a->magProduct01);
    CrossSpectrum(a->micReal[m[0]], a->micImag[m[0]], a->binEnergy[m[0]], a->micReal[m[2]], a->micImag[m[2]],
                  a->binEnergy[m[2]], u, e, a->cross02Re, a->cross02Im, a->magProduct02);
    meta->delayIndex[b] = BestTemplate(a->cross01Re, a->cross01Im, a->magProduct01, u, e, fixed, templates);
    meta->delayIndex2[b] = BestTemplate(a->cross02Re, a->cross02Im, a->magProduct02, u, e, fixed, templates);
  }
  // Must follow the loop, which fills band B - 2. With two bands, band 1 receives the zeros of
  // band 0.
  if (B >= 2) {
    meta->delayIndex[B - 1] = meta->delayIndex[B - 2];
    meta->delayIndex2[B - 1] = meta->delayIndex2[B - 2];
  } else {
    meta->delayIndex[0] = 0;
    meta->delayIndex2[0] = 0;
  }
}

AnalysisDecoderData* freeAnalysisDecoderData(AnalysisDecoderData* record) {
  if (!record) return nullptr;
  for (int32_t* table : record->bandTable) std::free(table);
  std::free(record->micReal);
  std::free(record->micImag);
  spacalloc::FreeTable(record->binEnergy, record->channels);
  spacalloc::FreeTable(record->bandEnergy, record->channels);
  for (float* p : {record->totalBandEnergy, record->cross01Re, record->cross01Im, record->magProduct01,
                   record->cross02Re, record->cross02Im, record->magProduct02}) {
    std::free(p);
  }
  delete record;  // releases the hook
  return nullptr;
}

AnalysisDecoderData* initAnalysisDecoderData(AnalysisDecoderData** out, int channels, int bands, int bins,
                                             int value) {
  if (!out) return nullptr;
  *out = nullptr;
  if (channels < 1 || bands < 1 || bins < 1) return nullptr;
  auto* r = new (vrprocessor::noted) AnalysisDecoderData();
  if (!r) return nullptr;
  // Set before the tables are allocated, because the failure path frees them using this row count.
  r->channels = channels;
  r->value = value;
  r->bins = bins;
  r->bands = bands;
  bool ok = true;
  for (int32_t*& table : r->bandTable) {
    table = spacalloc::Zeros<int32_t>(bands);
    ok = ok && table;
  }
  r->micReal = spacalloc::Zeros<float const*>(channels);
  r->micImag = spacalloc::Zeros<float const*>(channels);
  r->binEnergy = spacalloc::Table<float>(channels, bins);
  r->bandEnergy = spacalloc::Table<float>(channels, bands);
  r->totalBandEnergy = spacalloc::Zeros<float>(bands);
  ok = ok && r->micReal && r->micImag && r->binEnergy && r->bandEnergy && r->totalBandEnergy;
  for (float** p : {&r->cross01Re, &r->cross01Im, &r->magProduct01, &r->cross02Re, &r->cross02Im,
                    &r->magProduct02}) {
    *p = spacalloc::Zeros<float>(bins);
    ok = ok && *p;
  }
  if (!ok) return freeAnalysisDecoderData(r);
  *out = r;
  return r;
}

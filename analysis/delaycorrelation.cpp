/*
 * Estimates the delay between the two microphones of a pair, per frequency band, by trying a fixed
 * set of candidate delays on the pair's cross spectrum. Setup allocates the buffers and
 * precomputes a cosine and sine table per candidate, so the frame functions allocate nothing.
 * Adding a frame overwrites the older of two slots of cross spectra and band energies; processing
 * sums both slots, scores the candidates and writes normDelay and correlation. All steps share the
 * one structure, which the caller owns and releases through the free function.
 */
#include "delaycorrelation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "allocation_note.h"
#include "spacalloc.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kSpeedOfSound = 343.2f;  // m/s
constexpr float kDelayMargin = 1.2f;     // candidates span 20 % beyond the largest delay
// Also covers microphones at distance 0, where the computed count would be 0, and keeps the later
// division by count - 1 valid.
constexpr int kMinCandidates = 20;
// The best score a band starts from: every band takes its best candidate.
constexpr float kScoreFloor = -99.9f;

bool ValidArguments(int maxBin, int pairCount, int const* const* pairMics, float const* pairDistances,
                    int bandCount, int const* bandUpperBins, float sampleRate) {
  // The band limit matters because the processing step keeps its per-band work in stack arrays of
  // that fixed size.
  if (maxBin < 1 || pairCount < 1 || bandCount < 1 || bandCount > kDelayCorrelationMaxBands) return false;
  if (!pairMics || !pairDistances || !bandUpperBins || !(sampleRate > 0.0f)) return false;
  for (int i = 0; i < pairCount; ++i) {
    if (!pairMics[i] || pairMics[i][0] < 0 || pairMics[i][1] < 0) return false;
    // The negated comparison rejects NaN too. The upper bound limits the tables: 100 m at 48000 Hz
    // already means about 33566 candidates.
    if (!(pairDistances[i] >= 0.0f) || pairDistances[i] > 100.0f) return false;
  }
  int previous = -1;
  for (int b = 0; b < bandCount; ++b) {
    // Equal neighbouring limits are accepted and make an empty band, whose loops then run zero
    // times.
    if (bandUpperBins[b] < previous || bandUpperBins[b] > maxBin) return false;
    previous = bandUpperBins[b];
  }
  return true;
}

}  // namespace

// Returns the structure and also stores it in *out, but only once it is complete. On a failure
// both are null and whatever was allocated has been released.
DelayCorrelationAnalysisData* initDelayCorrelationAnalysis(DelayCorrelationAnalysisData** out, int maxBin,
                                                           int pairCount, int const* const* pairMics,
                                                           float const* pairDistances, int bandCount,
                                                           int const* bandUpperBins, float sampleRate) {
  if (!out) return nullptr;
  *out = nullptr;
  if (!ValidArguments(maxBin, pairCount, pairMics, pairDistances, bandCount, bandUpperBins, sampleRate)) {
    return nullptr;
  }
  auto* d = spacalloc::Zeros<DelayCorrelationAnalysisData>(1);
  if (!d) return nullptr;
  d->maxBin = maxBin;
  // The counts are set before the member arrays are allocated because the free function loops over
  // them, also after a partial setup.
  d->pairCount = pairCount;
  d->bandCount = bandCount;
  int const bins = maxBin + 1;
  bool ok = true;
  // Collects failures in one flag, so the allocations can run through and be judged together.
  auto check = [&ok](void const* p) {
    if (!p) ok = false;
  };

  d->bandLow = spacalloc::Zeros<int>(bandCount);
  d->bandHigh = spacalloc::Zeros<int>(bandCount);
  d->pairMics =
      static_cast<int(*)[2]>(vrprocessor::NotedCalloc(static_cast<std::size_t>(pairCount), sizeof(int[2])));
  d->candidateCount = spacalloc::Zeros<int>(pairCount);
  d->candidateDelay = spacalloc::Zeros<float*>(pairCount);
  d->candidateTables = spacalloc::Zeros<DelayCandidateTable*>(pairCount);
  d->crossSpectra = static_cast<DSPSplitComplex(*)[2]>(
      vrprocessor::NotedCalloc(static_cast<std::size_t>(pairCount), sizeof(DSPSplitComplex[2])));
  d->work = spacalloc::Zeros<float>(bins);
  d->sumReal = spacalloc::Zeros<float>(bins);
  d->sumImag = spacalloc::Zeros<float>(bins);
  d->normDelay = spacalloc::Table<float>(pairCount, bandCount);
  d->correlation = spacalloc::Table<float>(pairCount, bandCount);
  for (void const* p : {static_cast<void const*>(d->bandLow), static_cast<void const*>(d->bandHigh),
                        static_cast<void const*>(d->pairMics), static_cast<void const*>(d->candidateCount),
                        static_cast<void const*>(d->candidateDelay), static_cast<void const*>(d->candidateTables),
                        static_cast<void const*>(d->crossSpectra), static_cast<void const*>(d->work),
                        static_cast<void const*>(d->sumReal), static_cast<void const*>(d->sumImag),
                        static_cast<void const*>(d->normDelay), static_cast<void const*>(d->correlation)}) {
    check(p);
  }
  if (!ok) return freeDelayCorrelationAnalysis(d);

  for (int b = 0; b < bandCount; ++b) {
    d->bandHigh[b] = bandUpperBins[b];
    d->bandLow[b] = b == 0 ? 0 : bandUpperBins[b - 1] + 1;
  }

  d->maxMic = 0;
  for (int i = 0; i < pairCount && ok; ++i) {
    d->pairMics[i][0] = pairMics[i][0];
    d->pairMics[i][1] = pairMics[i][1];
    d->maxMic = std::max(d->maxMic, std::max(pairMics[i][0], pairMics[i][1]));
    // The largest delay in samples, widened by the margin: 0.14 m at 48000 Hz gives about 23.5.
    // The range -s .. s then gets 46 candidates, roughly one per sample.
    float const s = pairDistances[i] * kDelayMargin / kSpeedOfSound * sampleRate;
    int const count = std::max(static_cast<int>(2.0f * s), kMinCandidates);
    d->candidateCount[i] = count;
    d->candidateDelay[i] = spacalloc::Zeros<float>(count);
    d->candidateTables[i] = spacalloc::Zeros<DelayCandidateTable>(count);
    for (int f = 0; f < 2; ++f) {
      d->crossSpectra[i][f].real = spacalloc::Zeros<float>(bins);
      d->crossSpectra[i][f].imag = spacalloc::Zeros<float>(bins);
      check(d->crossSpectra[i][f].real);
      check(d->crossSpectra[i][f].imag);
    }
    check(d->candidateDelay[i]);
    check(d->candidateTables[i]);
    // Leaves before the tables are written, since one of the pointers just checked is null.
    if (!ok) break;
    for (int j = 0; j < count; ++j) {
      // Runs evenly from -1 at the first candidate to 1 at the last.
      float const u = 2.0f * static_cast<float>(j) / static_cast<float>(count - 1) - 1.0f;
      // The stored delay is a fraction of the physically largest one. u = 0.5 gives 0.6, while u =
      // 0.9 gives 1.08 and is cut to 1; the phase table below keeps the uncut delay.
      d->candidateDelay[i][j] = std::min(1.0f, std::max(-1.0f, kDelayMargin * u));
      DelayCandidateTable& t = d->candidateTables[i][j];
      t.cosTheta = spacalloc::Zeros<float>(bins);
      t.sinTheta = spacalloc::Zeros<float>(bins);
      if (!t.cosTheta || !t.sinTheta) {
        ok = false;
        break;
      }
      // Bin 0 is left out: its phase is 0 for any delay, so it cannot tell candidates apart.
      for (int k = 1; k <= maxBin; ++k) {
        // Bin maxBin is half the sampling rate, a phase of pi per sample of delay. A delay of 2
        // samples at bin maxBin / 2 therefore gives pi.
        float const theta = s * u * static_cast<float>(k) * kPi / static_cast<float>(maxBin);
        t.cosTheta[k] = std::cos(theta);
        t.sinTheta[k] = std::sin(theta);
      }
    }
  }
  if (!ok) return freeDelayCorrelationAnalysis(d);

  // Comes after the pair loop because the row count depends on the highest microphone index found
  // there.
  d->micBandEnergy = spacalloc::Zeros<float**>(2);
  if (!d->micBandEnergy) return freeDelayCorrelationAnalysis(d);
  for (int f = 0; f < 2; ++f) {
    d->micBandEnergy[f] = spacalloc::Table<float>(d->maxMic + 1, bandCount);
    if (!d->micBandEnergy[f]) return freeDelayCorrelationAnalysis(d);
  }
  d->frame = 0;

  d->wideLowBand = 0;
  d->wideHighBand = 0;
  for (int b = 1; b < bandCount; ++b) {
    // The lower edge of the band in Hz, half a bin below its first bin and scaled so that the last
    // band's upper bin is half the sampling rate. First bin 3 with top bin 256 at 16000 Hz gives
    // 8000 x 2.5 / 256 = 78.125 Hz.
    float const f = 0.5f * sampleRate * (static_cast<float>(d->bandLow[b]) - 0.5f) /
                    static_cast<float>(std::max(d->bandHigh[bandCount - 1], 1));
    // Edges rise with b, so each count ends as the index of the last band that starts below its
    // frequency. Both ends belong to the wide range.
    if (f < 300.0f) ++d->wideLowBand;
    if (f < 4000.0f) ++d->wideHighBand;
  }
  *out = d;
  return d;
}

// Also accepts a partly built structure, hence the tests on the outer arrays. It returns null so
// that setup can pass the result straight on and callers can overwrite their pointer with it.
DelayCorrelationAnalysisData* freeDelayCorrelationAnalysis(DelayCorrelationAnalysisData* d) {
  if (!d) return nullptr;
  for (int i = 0; i < d->pairCount; ++i) {
    // The inner tables go first, while the outer array and the candidate counts that lead to them
    // still exist.
    if (d->candidateTables && d->candidateTables[i] && d->candidateCount) {
      for (int j = 0; j < d->candidateCount[i]; ++j) {
        std::free(d->candidateTables[i][j].cosTheta);
        std::free(d->candidateTables[i][j].sinTheta);
      }
    }
    if (d->candidateTables) std::free(d->candidateTables[i]);
    if (d->candidateDelay) std::free(d->candidateDelay[i]);
    if (d->crossSpectra) {
      for (int f = 0; f < 2; ++f) {
        std::free(d->crossSpectra[i][f].real);
        std::free(d->crossSpectra[i][f].imag);
      }
    }
  }
  if (d->micBandEnergy) {
    for (int f = 0; f < 2; ++f) spacalloc::FreeTable(d->micBandEnergy[f], d->maxMic + 1);
    std::free(d->micBandEnergy);
  }
  std::free(d->candidateTables);
  std::free(d->candidateDelay);
  std::free(d->crossSpectra);
  std::free(d->candidateCount);
  std::free(d->pairMics);
  std::free(d->work);
  std::free(d->sumReal);
  std::free(d->sumImag);
  std::free(d->bandLow);
  std::free(d->bandHigh);
  spacalloc::FreeTable(d->normDelay, d->pairCount);
  spacalloc::FreeTable(d->correlation, d->pairCount);
  // Released last, since the lines above still read pointers and row counts from it.
  std::free(d);
  return nullptr;
}

// Expects spectra for the microphone indices 0 .. maxMic with maxBin + 1 bins each, including
// indices that occur in no pair, because the energy loop visits them all.
void delayCorrelationAnalysisAddFrame(DelayCorrelationAnalysisData* d, DSPSplitComplex const* spectra) {
  if (!d || !spectra) return;
  // Switches to the other slot, so the newest two frames are kept and no data has to be moved.
  d->frame = 1 - d->frame;
  int const f = d->frame;
  int const bins = d->maxBin + 1;
  for (int i = 0; i < d->pairCount; ++i) {
    DSPSplitComplex const& xa = spectra[d->pairMics[i][0]];
    DSPSplitComplex const& xb = spectra[d->pairMics[i][1]];
    float* re = d->crossSpectra[i][f].real;
    float* im = d->crossSpectra[i][f].imag;
    for (int k = 0; k < bins; ++k) {
      // First spectrum times the conjugate of the second: the magnitudes multiply and the phase is
      // the difference of the two, which holds the delay.
      re[k] = xa.real[k] * xb.real[k] + xa.imag[k] * xb.imag[k];
      im[k] = xa.imag[k] * xb.real[k] - xa.real[k] * xb.imag[k];
    }
  }
  for (int m = 0; m <= d->maxMic; ++m) {
    float* energy = d->micBandEnergy[f][m];
    DSPSplitComplex const& x = spectra[m];
    for (int b = 0; b < d->bandCount; ++b) {
      float sum = 0.0f;
      // Uses the same unscaled sums as the cross spectrum, so that their ratio later comes out as
      // a correlation.
      for (int k = d->bandLow[b]; k <= d->bandHigh[b]; ++k) sum += x.real[k] * x.real[k] + x.imag[k] * x.imag[k];
      energy[b] = sum;
    }
  }
}

// Scores the candidates of a pair one after the other and keeps the best per band. Results are
// rebuilt from the two slots on each call, so calling it again without a new frame changes
// nothing.
void delayCorrelationAnalysisProcessNormDelays(DelayCorrelationAnalysisData* d) {
  if (!d) return;
  int const bins = d->maxBin + 1;
  int const bands = d->bandCount;
  float bandWork[kDelayCorrelationMaxBands];
  float energyA[kDelayCorrelationMaxBands];
  float energyB[kDelayCorrelationMaxBands];
  float best[kDelayCorrelationMaxBands];
  int const lowBand = d->wideLowBand;
  int const highBand = d->wideHighBand;
  for (int i = 0; i < d->pairCount; ++i) {
    int const a = d->pairMics[i][0];
    int const b = d->pairMics[i][1];
    for (int k = 0; k < bins; ++k) {
      // Summing before the match averages the phase over two frames; parts that disagree between
      // them partly cancel.
      d->sumReal[k] = d->crossSpectra[i][0].real[k] + d->crossSpectra[i][1].real[k];
      d->sumImag[k] = d->crossSpectra[i][0].imag[k] + d->crossSpectra[i][1].imag[k];
    }
    float wideA = 0.0f, wideB = 0.0f;
    for (int l = 0; l < bands; ++l) {
      d->normDelay[i][l] = 0.0f;
      // A placeholder that stays only if no candidate score beats the floor, as with NaN input.
      d->correlation[i][l] = -99.0f;
      best[l] = kScoreFloor;
      energyA[l] = d->micBandEnergy[0][a][l] + d->micBandEnergy[1][a][l];
      energyB[l] = d->micBandEnergy[0][b][l] + d->micBandEnergy[1][b][l];
      if (l >= lowBand && l <= highBand) {
        wideA += energyA[l];
        wideB += energyB[l];
      }
    }
    // The small constant avoids 0 / 0 on silent input, where the ratio becomes 0.
    float const wideNorm = std::sqrt(wideA * wideB) + 1e-15f;
    for (int j = 0; j < d->candidateCount[i]; ++j) {
      DelayCandidateTable const& t = d->candidateTables[i][j];
      // The real part after turning the cross spectrum back by the candidate's phase. It is
      // largest where that phase matches the measured one, so bins in agreement add up.
      for (int k = 0; k < bins; ++k) d->work[k] = d->sumReal[k] * t.cosTheta[k] + d->sumImag[k] * t.sinTheta[k];
      for (int l = 0; l < bands; ++l) {
        float sum = 0.0f;
        for (int k = d->bandLow[l]; k <= d->bandHigh[l]; ++k) sum += d->work[k];
        bandWork[l] = sum;
      }
      float wide = 0.0f;
      for (int l = lowBand; l <= highBand && l < bands; ++l) wide += bandWork[l];
      // Favours delays that also fit the wide range. The ratio lies within about -1 .. 1, so the
      // weight runs from 0.6 to 1.4; a ratio of 0.5 gives 1.2.
      float const weight = 1.0f + 0.4f * wide / wideNorm;
      for (int l = 0; l < bands; ++l) {
        // A band is judged together with its direct neighbours, which steadies narrow bands. At
        // the ends one neighbour is missing: of 5 bands, band 0 uses 0 and 1, band 2 uses 1 to 3.
        int const lo = std::max(l - 1, 0);
        int const hi = std::min(l + 1, bands - 1);
        float sum = 0.0f, ea = 0.0f, eb = 0.0f;
        for (int q = lo; q <= hi; ++q) {
          sum += bandWork[q];
          ea += energyA[q];
          eb += energyB[q];
        }
        float const r = sum / (std::sqrt(ea * eb) + 1e-15f);
        float const score = weight * r;
        // The strict comparison keeps the first of equal scores. On silence all scores are 0, so
        // the first candidate is reported: delay -1 with correlation 0.
        if (score > best[l]) {
          best[l] = score;
          // Stores the unweighted match; the wide-range weight only influences which candidate
          // wins.
          d->correlation[i][l] = r;
          d->normDelay[i][l] = d->candidateDelay[i][j];
        }
      }
    }
  }
}

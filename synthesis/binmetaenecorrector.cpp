// Binaural metadata energy corrector.
#include "binmetaenecorrector.h"

#include <cmath>
#include <new>

#include "allocation_note.h"
#include "bandtables.h"

namespace {
constexpr int kSampleRate = 48000;
constexpr float kMaxGain = 10.0f;
}  // namespace

// Builds the record privately and stores it in out as the last step, so a caller sees either a
// complete record or null. Zero-initialising the record first lets freeBinMetaEneCorrectorData run
// on one whose later allocations failed.
void initBinMetaEneCorrectorData(BinMetaEneCorrectorData** out, int numBands, const float* bandUpperLimitsHz,
                                 int numBins) {
  if (out == nullptr) return;
  *out = nullptr;
  if (numBands < 1 || bandUpperLimitsHz == nullptr) return;
  BinMetaEneCorrectorData* d = new (vrprocessor::noted) BinMetaEneCorrectorData();
  if (d == nullptr) return;
  size_t const n = static_cast<size_t>(numBands);
  d->numBands = numBands;
  d->hrtfEqPower = new (vrprocessor::noted) float[n]();
  d->eqGains = new (vrprocessor::noted) float[n]();
  d->binLow = new (vrprocessor::noted) int32_t[n]();
  d->binHigh = new (vrprocessor::noted) int32_t[n]();
  float* centre = new (vrprocessor::noted) float[n]();
  float* gains = new (vrprocessor::noted) float[n]();
  bool ok = d->hrtfEqPower != nullptr && d->eqGains != nullptr && d->binLow != nullptr && d->binHigh != nullptr &&
            centre != nullptr && gains != nullptr;
  if (ok) {
    determineStftBinLimitsAndCenterFrequenciesHz(bandUpperLimitsHz, kSampleRate, numBands, numBins, d->binLow,
                                                 d->binHigh, centre);
    centre[0] = 0.0f;  // band 0 takes its HRTF data at 0 Hz
    // Interpolator frequency index b stands for band b, which is why determineEq can pass its band
    // number straight to the interpolator. The centres are still needed for the equalisation gains
    // below, so they are freed after that.
    hrtfInterpolatorInit(&d->interpolator, numBands, centre);
    ok = d->interpolator != nullptr;
  }
  if (ok) {
    hrtfInterpolatorGetEqualizationGains(d->interpolator, numBands, centre, gains);
    // Stored squared because the prediction in determineEq is an energy, while these are amplitude
    // gains.
    for (size_t b = 0; b < n; ++b) d->hrtfEqPower[b] = gains[b] * gains[b];
  }
  delete[] centre;
  delete[] gains;
  if (!ok) {
    freeBinMetaEneCorrectorData(d);
    return;
  }
  *out = d;
}

BinMetaEneCorrectorData* freeBinMetaEneCorrectorData(BinMetaEneCorrectorData* d) {
  if (d == nullptr) return nullptr;
  hrtfInterpolatorFree(d->interpolator);
  delete[] d->hrtfEqPower;
  delete[] d->eqGains;
  delete[] d->binLow;
  delete[] d->binHigh;
  delete d;
  return nullptr;
}

void binMetaEneCorrector_determineEq(BinMetaEneCorrectorData* d, const SpatialMetaData* meta, int flags) {
  bool const second = (flags & 1) != 0;
  for (int b = 0; b < d->numBands; ++b) {
    float ene[2], cre, cim;
    hrtfInterpolatorGetEneAndCross(d->interpolator, b, ene, &cre, &cim, meta->azimuth[b], meta->elevation[b]);
    float const r1 = meta->energyRatio[b];
    float direct = r1 * (ene[0] + ene[1]) * 0.5f;
    float r2 = 0.0f;
    if (second) {
      hrtfInterpolatorGetEneAndCross(d->interpolator, b, ene, &cre, &cim, meta->azimuth2[b], meta->elevation2[b]);
      r2 = meta->energyRatio2[b];
      direct += r2 * (ene[0] + ene[1]) * 0.5f;
    }
    // Ratios that sum past 1 would leave a negative remainder: 0.7 and 0.4 give -0.1, which
    // becomes 0.
    float const diffuse = std::fmax(1.0f - r1 - r2, 0.0f);
    // With hrtfEqPower 0.25, direct 0.6 and diffuse 0.4 the prediction is 0.25 and g is 2. A
    // prediction below 0.01 would give more than 10 and meets the limit, as does the infinity from
    // a prediction of 0.
    float const g = std::sqrt(1.0f / (d->hrtfEqPower[b] * (direct + diffuse)));
    // Written so that a NaN (zero over zero, bad ratios) also gives the limit.
    d->eqGains[b] = g < kMaxGain ? g : kMaxGain;
  }
}

void binMetaEneCorrector_applyEq(BinMetaEneCorrectorData* d, DSPSplitComplex* spectra) {
  for (int b = 0; b < d->numBands; ++b) {
    int const lo = d->binLow[b], hi = d->binHigh[b];
    // A band without bins has nothing to scale, although determineEq still computes a gain for it.
    if (hi - lo < 1) continue;
    float const g = d->eqGains[b];
    for (int ch = 0; ch < 2; ++ch) {
      float* re = spectra[ch].real;
      float* im = spectra[ch].imag;
      for (int k = lo; k < hi; ++k) {
        re[k] *= g;
        im[k] *= g;
      }
    }
  }
}

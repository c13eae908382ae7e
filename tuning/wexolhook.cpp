/*
 * Estimates a direction per band from microphone delays, then corrects the angles and equalises
 * the spectra in place. The frame's delays are measured before any gain is applied, so the
 * estimate rests on the spectra as the caller passed them. One loop writes raw angles into the
 * metadata; a second reads them back, replaces them with corrected ones and scales the bins. The
 * energy ratios are only read here, so they must be filled in beforehand.
 */
#include "wexolhook.h"

#include <cmath>

#include "delaycorrelation.h"
#include "shencoding.h"
#include "spacdata.h"
#include "spatialmetadata.h"
#include "vrdevicetables.h"

namespace {

constexpr int kHookMics = 4;
constexpr int kMaxBin = 512;

// The last bin of band b of the analysis band table, for 513-bin spectra.
int BandEdgeBin(int b) {
  // Truncates to a whole bin: a limit of 12000 Hz gives 256, and 24000 Hz gives 512.
  return static_cast<int>(PROCESSOR_FREQ_BANDS_UPPER_LIMITS_HZ[b] / 24000.0f * static_cast<float>(kMaxBin));
}

}  // namespace

void fDoaHfAnalysisWithTables(float const* aziSin, float const* eleCos, float const* eneDb,
                              DelayCorrelationAnalysisData* d, SpatialMetaData* m, DSPSplitComplex* spectra,
                              int firstBand, int bandCount) {
  if (!aziSin || !eleCos || !eneDb || !d || !m || !spectra) return;
  // A rejected call returns before the delay state, metadata or spectra are touched. Microphone
  // indices up to 3 are accepted.
  if (firstBand < 0 || firstBand >= bandCount || bandCount > kWexolHookBands || bandCount > m->count ||
      bandCount > d->bandCount || d->pairCount < kWexolHookPairs || d->maxBin != kMaxBin || d->maxMic >= kHookMics) {
    return;
  }
  delayCorrelationAnalysisAddFrame(d, spectra);
  delayCorrelationAnalysisProcessNormDelays(d);

  for (int b = firstBand; b < bandCount; ++b) {
    float D[kWexolHookPairs];
    for (int k = 0; k < kWexolHookPairs; ++k) D[k] = d->normDelay[k][b];
    float X = 0.0f;
    X += -0.0f * D[0];
    X += 0.4689f * D[1];
    X += 0.2453f * D[2];
    X += 0.4689f * D[3];
    X += 0.2453f * D[4];
    X += -0.0906f * D[5];
    float Y = 0.0f;
    Y += 0.5189f * D[0];
    Y += 0.2887f * D[1];
    Y += 0.2036f * D[2];
    Y += -0.2887f * D[3];
    Y += -0.2036f * D[4];
    Y += 0.0f * D[5];
    float Z = 0.0f;
    Z += 0.0f * D[0];
    Z += -0.203f * D[1];
    Z += 0.2879f * D[2];
    Z += -0.203f * D[3];
    Z += 0.2879f * D[4];
    Z += 0.4577f * D[5];
    m->azimuth[b] = std::atan2(Y, X);
    m->elevation[b] = std::atan2(Z, std::sqrt(X * X + Y * Y));
  }

  for (int b = firstBand; b < bandCount; ++b) {
    // Both corrections and the energy lookup use these uncorrected angles, so keep the copies
    // before the metadata is overwritten.
    float const a = m->azimuth[b];
    float const e = m->elevation[b];
    float azimuthCorrection = 0.0f;
    float elevationCorrection = 0.0f;
    for (int k = 1; k <= kWexolHookHarmonics; ++k) {
      // Harmonic-major layout: k = 3, b = 10 reads index 74.
      float const A = aziSin[(k - 1) * kWexolHookBands + b];
      float const E = eleCos[(k - 1) * kWexolHookBands + b];
      azimuthCorrection += A * std::sin(static_cast<float>(k) * a);
      elevationCorrection += std::cos(static_cast<float>(k) * a) * (std::cos(e) * E);
    }
    m->azimuth[b] = a + azimuthCorrection;
    m->elevation[b] = elevationCorrection + e;

    float h[kWexolHookShCoefficients];
    getShEncodingCoeffs(h, 8, a, e);
    float s = 0.0f;
    for (int i = 0; i < kWexolHookShCoefficients; ++i) s += eneDb[b * kWexolHookShCoefficients + i] * h[i];
    // Positive s attenuates: 10 dB gives a power factor of 0.1.
    float const g = std::pow(10.0f, s / -10.0f);

    // Starting at lo + 1 keeps neighbouring bands from scaling a shared edge bin twice; bin 0 is
    // never scaled.
    int const lo = b == 0 ? 0 : BandEdgeBin(b - 1);
    int const hi = BandEdgeBin(b);
    if (lo < hi) {
      float const r = m->energyRatio[b];
      // Only the direct share of the power is corrected: g = 0.1 and r = 0.5 give sqrt(0.55),
      // about 0.74, while r = 0 leaves the band unchanged.
      float const G = std::sqrt((g * r + (1.0f - r)) / (r + (1.0f - r)));
      for (int mic = 0; mic < kHookMics; ++mic) {
        for (int k = lo + 1; k <= hi; ++k) {
          spectra[mic].real[k] *= G;
          spectra[mic].imag[k] *= G;
        }
      }
    }
  }
}

void fDoaHfAnalysisWexol360p1(DelayCorrelationAnalysisData* d, SpatialMetaData* m, DSPSplitComplex* spectra,
                              int firstBand, int bandCount) {
  fDoaHfAnalysisWithTables(WEXOL_AZI_CORRECTION_COEFFS_SIN, WEXOL_ELE_CORRECTION_COEFFS_COS,
                           WEXOL_ENE_CORRECTION_COEFFS_DB_SPHERICAL_HARMONICS_8TH_ORDER, d, m, spectra, firstBand,
                           bandCount);
}

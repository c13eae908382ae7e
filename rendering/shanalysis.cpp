// First-order ambisonic analysis (see shanalysis.h for the method).
#include "shanalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "allocation_note.h"
#include "spatialmetadata.h"

// Turns the spectra of W, Y, Z and X into a direction and a direct-to-total ratio per band, and
// mixes W and Y into a left/right transport pair. Initialisation fixes everything that depends on
// frame length and sample rate: the bins of each band, the decay factors and the two gain curves.
// Each frame's analysis then updates the leaky sums held in the record, so one record serves one
// stream, with its frames in order. The stereo mix reads only the gains, so it does not depend on
// the analysis having run.
const float PROCESSOR_BARK_BANDS_UPPER_LIMITS_HZ[kShAnalysisBands] = {
    100.0f,   200.0f,   300.0f,   400.0f,   510.0f,   630.0f,   770.0f,   920.0f,
    1080.0f,  1270.0f,  1480.0f,  1720.0f,  2000.0f,  2320.0f,  2700.0f,  3150.0f,
    3700.0f,  4400.0f,  5300.0f,  6400.0f,  7700.0f,  9500.0f,  12000.0f, 15500.0f,
    16500.0f, 17500.0f, 23910.0f, 23920.0f, 23930.0f, 23940.0f, 23950.0f, 24000.0f};

namespace {

constexpr double kPi = 3.14159265358979323846;
// Above this frequency the transport pair's target coherence is 0.
constexpr double kCoherenceTaperHz = 2700.0;
// Scale of the sin(x)/x coherence: x = pi f / kCoherenceScaleHz.
constexpr double kCoherenceScaleHz = 550.0;
constexpr double kMaxSideGain = 0.8;

float* allocFloats(int count) { return static_cast<float*>(vrprocessor::NotedCalloc(count, sizeof(float))); }

}  // namespace

// Also cleans up after a failed initialisation: arrays not yet allocated are null pointers, which
// std::free ignores. The null result lets a caller clear its pointer in the same statement.
ShAnalysisData* freeShAnalysisData(ShAnalysisData* data) {
  if (data == nullptr) return nullptr;
  std::free(data->binEnergy);
  for (float* p : data->binIntensity) std::free(p);
  std::free(data->gainW);
  std::free(data->gainY);
  std::free(data);
  return nullptr;
}

void initShAnalysisData(ShAnalysisData** out, int frameLength, int sampleRate) {
  if (out == nullptr) return;
  *out = nullptr;
  if (frameLength <= 0 || sampleRate <= 0) return;
  // The record must start zeroed: the leaky sums are not set anywhere below, and the cleanup path
  // relies on null pointers.
  auto* d = static_cast<ShAnalysisData*>(vrprocessor::NotedCalloc(1, sizeof(ShAnalysisData)));
  if (d == nullptr) return;
  int const bins = frameLength + 1;
  d->bandCount = kShAnalysisBands;
  d->binCount = bins;
  d->frameLength = frameLength;
  d->binEnergy = allocFloats(bins);
  for (float*& p : d->binIntensity) p = allocFloats(bins);
  d->gainW = allocFloats(bins);
  d->gainY = allocFloats(bins);
  if (!d->binEnergy || !d->binIntensity[0] || !d->binIntensity[1] || !d->binIntensity[2] ||
      !d->gainW || !d->gainY) {
    freeShAnalysisData(d);
    return;
  }

  // Band edges: the last bin of band b is the truncated bin position of its upper limit.
  int first = 0;
  for (int b = 0; b < kShAnalysisBands; ++b) {
    d->bandUpperLimitsHz[b] = PROCESSOR_BARK_BANDS_UPPER_LIMITS_HZ[b];
    float const f = d->bandUpperLimitsHz[b] * static_cast<float>(frameLength) /
                    (static_cast<float>(sampleRate) * 0.5f);
    // With 512-sample frames at 48 kHz, 100 Hz gives 2.13, so band 0 holds bins 0..2; 200 Hz gives
    // 4.27, so band 1 holds bins 3 and 4. The clamp keeps limits above half the sample rate inside
    // the arrays; bands past that point get width 0.
    int const last = std::min(static_cast<int>(f), bins - 1);
    d->bandFirstBin[b] = std::min(first, bins);
    d->bandWidth[b] = std::max(last - d->bandFirstBin[b] + 1, 0);
    first = last + 1;
    int const w = d->bandWidth[b] >= 2 ? d->bandWidth[b] : 1;
    // Wide bands already average over many bins, so they decay faster: 3 bins keep 0.59 of the old
    // sum per frame, 21 bins only 0.03. Empty and one-bin bands use 0.84.
    d->smoothing[b] = std::pow(2.0f, -static_cast<float>(w) / 4.0f);
  }

  // Transport gains from the target coherence of the left/right pair.
  for (int j = 0; j < bins; ++j) {
    double rho = 1.0;
    // Bin 0 keeps coherence 1, because sin(x)/x would divide 0 by 0 there.
    if (j >= 1) {
      double const hz = 0.5 * sampleRate * j / frameLength;
      if (hz < kCoherenceTaperHz) {
        double const x = kPi * hz / kCoherenceScaleHz;
        rho = (1.0 - hz / kCoherenceTaperHz) * std::sin(x) / x;
      } else {
        rho = 0.0;
      }
    }
    // At bin 0 rho = 1 gives g = 0, hence gains 1.414 and 0, the same signal on both sides. From
    // 2700 Hz up rho = 0 would give 1.414, capped to 0.8, hence gains 1.231 and 0.985.
    double const g = std::min(std::sqrt(2.0 * (1.0 - rho) / (1.0 + rho)), kMaxSideGain);
    double const h = std::sqrt((g * g / 2.0 + 1.0) / 2.0);
    d->gainW[j] = static_cast<float>(1.0 / h);
    d->gainY[j] = static_cast<float>(g / h);
  }
  *out = d;
}

void ShAnalysis(ShAnalysisData* data, DSPSplitComplex const* s, SpatialMetaData* metadata) {
  if (data == nullptr || s == nullptr || metadata == nullptr) return;
  int const bins = data->binCount;
  DSPSplitComplex const& w = s[0];
  for (int k = 0; k < bins; ++k) {
    float energy = 0.0f;
    for (int ch = 0; ch < 4; ++ch) energy += s[ch].real[k] * s[ch].real[k] + s[ch].imag[k] * s[ch].imag[k];
    data->binEnergy[k] = energy;
    for (int v = 0; v < 3; ++v) {
      DSPSplitComplex const& dip = s[v + 1];
      data->binIntensity[v][k] = w.real[k] * dip.real[k] + w.imag[k] * dip.imag[k];
    }
  }
  // Metadata entries and band states beyond the smaller count stay untouched.
  int const bands = std::min(data->bandCount, metadata->count);
  for (int b = 0; b < bands; ++b) {
    float const c = data->smoothing[b];
    int const lo = data->bandFirstBin[b];
    int const hi = lo + data->bandWidth[b];
    float energy = 0.0f;
    float sums[3] = {0.0f, 0.0f, 0.0f};
    for (int k = lo; k < hi; ++k) {
      energy += data->binEnergy[k];
      for (int v = 0; v < 3; ++v) sums[v] += data->binIntensity[v][k];
    }
    // Leaky sums: the new frame at full weight over the decayed state.
    data->bandEnergy[b] = c * data->bandEnergy[b] + energy;
    for (int v = 0; v < 3; ++v) data->bandIntensity[v][b] = c * data->bandIntensity[v][b] + sums[v];
    // A frame of non-finite input must not leave the band stuck.
    if (!std::isfinite(data->bandEnergy[b]) || !std::isfinite(data->bandIntensity[0][b]) ||
        !std::isfinite(data->bandIntensity[1][b]) || !std::isfinite(data->bandIntensity[2][b])) {
      // Zeroed sums also force the ratio to 0 below, so the non-finite frame sums never reach
      // atan2.
      data->bandEnergy[b] = 0.0f;
      for (int v = 0; v < 3; ++v) data->bandIntensity[v][b] = 0.0f;
    }
    float const iy = data->bandIntensity[0][b];
    float const iz = data->bandIntensity[1][b];
    float const ix = data->bandIntensity[2][b];
    // A plane wave from the left with W = Y = 1 has energy 2 and intensity 1, so the ratio is 1.
    // The tiny addend makes silent and empty bands give 0 instead of NaN.
    float ratio = 2.0f * std::sqrt(iy * iy + iz * iz + ix * ix) / (data->bandEnergy[b] + 1e-20f);
    ratio = std::min(std::max(ratio, 0.0f), 1.0f);
    float azimuth = 0.0f;
    float elevation = 0.0f;
    // With almost no net intensity the direction would be noise, so the band reports straight
    // ahead with ratio 0.
    if (ratio < 1e-4f) {
      ratio = 0.0f;
    } else {
      // Direction from this frame's sums, the ratio from the smoothed ones.
      float const y = sums[0], z = sums[1], x = sums[2];
      azimuth = std::atan2(y, x);
      elevation = std::atan2(z, std::sqrt(y * y + x * x));
    }
    metadata->azimuth[b] = azimuth;
    metadata->elevation[b] = elevation;
    metadata->energyRatio[b] = ratio;
  }
}

void ShAnalysis_ProcessStereo(ShAnalysisData const* data, DSPSplitComplex const* s,
                              DSPSplitComplex* t) {
  if (data == nullptr || s == nullptr || t == nullptr) return;
  DSPSplitComplex const& w = s[0];
  DSPSplitComplex const& y = s[1];
  for (int k = 0; k < data->binCount; ++k) {
    float const wRe = data->gainW[k] * w.real[k], wIm = data->gainW[k] * w.imag[k];
    float const yRe = data->gainY[k] * y.real[k], yIm = data->gainY[k] * y.imag[k];
    // All products of a bin are taken before its first write, so the outputs may be the same
    // arrays as the inputs.
    t[0].real[k] = wRe + yRe;
    t[0].imag[k] = wIm + yIm;
    t[1].real[k] = wRe - yRe;
    t[1].imag[k] = wIm - yIm;
  }
}

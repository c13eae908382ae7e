// Spatial synthesis core; see spatialsynth.h.
#include "spatialsynth.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "binauralmodules.h"
#include "gainsmoothing.h"
#include "spacdata.h"
#include "spatialmetadata.h"
#include "vbap.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kRadToDeg = 180.0f / kPi;
// Keeps the norm's root finite when every gain of a band is 0.
constexpr float kNormFloor = 1.17549435e-35f;
// Layouts whose loudspeakers all lie within this elevation (degrees) are panned in azimuth only.
constexpr float kHorizontalTolerance_deg = 1.0f;

// Table-mode grid lookup constants: azimuth steps of 2 degrees, offset by just under 1 degree so a
// direction rounds to its nearest step; elevation steps of 5 degrees from -90, offset by 2.5.
constexpr float kTwoPi = 6.2831855f;
constexpr float kAzimuthOffset_rad = 0.017451547f;
constexpr float kAzimuthStepsPerRad = 28.647888f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kElevationOffset_rad = 0.043631487f;
constexpr float kElevationStepsPerRad = 11.459156f;

// Onset trackers: per-block decay of the peak and the one-pole mean.
constexpr float kOnsetPeakDecay = 0.8145f;
constexpr float kOnsetMeanKeep = 0.9801f;
constexpr float kOnsetMeanGain = 0.019900024f;
constexpr float kOnsetFloor = 1e-20f;

// Stereo low-frequency step: the band below 200 Hz gets a coherent sum of the decorrelator inputs,
// -9 dB each (1 / sqrt(8)), rescaled to the energy the bins had, by at most a gain of 4.
constexpr float kStereoLowLimit_Hz = 200.0f;
constexpr float kStereoSumGain = 0.35355338f;
constexpr float kStereoEnergyFloor = 1e-12f;
constexpr float kStereoMaxGain = 4.0f;

// Focus bands of the playback sector.
constexpr int kFocusFirstBand = 6;
constexpr int kFocusLastBand = 28;

float* newFloats(int n, float value) {
  float* p = new float[n];
  std::fill_n(p, n, value);
  return p;
}

// rows x cols floats set to value; the row table is made first and zeroed, so a failure midway
// leaves a table that freeRows releases.
float** newRows(int rows, int cols, float value, float*** slot) {
  *slot = new float*[rows]();
  for (int r = 0; r < rows; ++r) (*slot)[r] = newFloats(cols, value);
  return *slot;
}

void freeRows(float** rows, int count) {
  if (!rows) return;
  for (int r = 0; r < count; ++r) delete[] rows[r];
  delete[] rows;
}

bool focusActive(const SpatialFilteringData* focus) {
  return focus && (focus->halfWidth != 0 || focus->halfHeight != 0);
}

// Grid column of a direction (RADIANS) in table mode; 0 for a direction off the table.
int gridIndex(float azimuth_rad, float elevation_rad, int tableSize) {
  const float a = azimuth_rad < 0.0f ? azimuth_rad + kTwoPi : azimuth_rad;
  const float azimuthStep = (a + kAzimuthOffset_rad) * kAzimuthStepsPerRad;
  const float elevationStep = (elevation_rad + kHalfPi + kElevationOffset_rad) * kElevationStepsPerRad;
  // Steps far outside the grid (or not finite) cannot be converted to int safely; they miss the table.
  constexpr float kFar = 1.0e6f;
  if (!(std::fabs(azimuthStep) < kFar) || !(std::fabs(elevationStep) < kFar)) return 0;
  int azimuthIndex = static_cast<int>(azimuthStep);
  if (azimuthIndex == kSynthGridAzimuths) azimuthIndex = 0;
  const long index = azimuthIndex + static_cast<long>(kSynthGridAzimuths) * static_cast<int>(elevationStep);
  return (index >= 0 && index < tableSize) ? static_cast<int>(index) : 0;
}

// The cos and sin tables of delay template t; false when t names no template of `fixed` or the
// tables do not reach `lastBin`.
bool delayTemplate(const FixedSpacData* fixed, int32_t t, int lastBin, const float** cosTable,
                   const float** sinTable) {
  if (!fixed->delayCos || !fixed->delaySin || t < 0 || t >= fixed->delayCandidateCount || lastBin >= fixed->binCount)
    return false;
  *cosTable = fixed->delayCos[t];
  *sinTable = fixed->delaySin[t];
  return *cosTable && *sinTable;
}

// The onset trackers of one decorrelator, for one without a loudspeaker: peak and mean advance, the
// spectrum stays.
void trackOnsets(const float* __restrict cr, const float* __restrict ci, float* __restrict peak,
                 float* __restrict mean, int n) {
  for (int k = 0; k < n; ++k) {
    const float e = cr[k] * cr[k] + ci[k] * ci[k];
    const float p = std::max(peak[k] * kOnsetPeakDecay, e);
    peak[k] = p;
    mean[k] = std::min(mean[k] * kOnsetMeanKeep + p * kOnsetMeanGain, p);
  }
}

// The onset trackers of one decorrelator, and the part q of its spectrum that goes straight to its
// loudspeaker (lr, li) instead of through the decorrelator.
void routeOnsets(float* __restrict cr, float* __restrict ci, float* __restrict peak, float* __restrict mean,
                 float* __restrict lr, float* __restrict li, int n, float scale, float cap) {
  for (int k = 0; k < n; ++k) {
    const float e = cr[k] * cr[k] + ci[k] * ci[k];
    const float p = std::max(peak[k] * kOnsetPeakDecay, e);
    const float m = std::min(mean[k] * kOnsetMeanKeep + p * kOnsetMeanGain, p);
    peak[k] = p;
    mean[k] = m;
    const float q = 1.0f - std::min(scale * m / (p + kOnsetFloor), cap);
    const float pr = q * cr[k];
    const float pi = q * ci[k];
    cr[k] -= pr;
    ci[k] -= pi;
    lr[k] += pr;
    li[k] += pi;
  }
}

}  // namespace

SynthesisData* initSpatialSynthData(SynthesisData** out, int numLoudspeakers, int numDecorrelators,
                                    int numInputChannels, int numBands, int numNormBands, int numBins,
                                    bool useGainTable) {
  if (!out) return nullptr;
  *out = nullptr;
  if (numLoudspeakers < 1 || numDecorrelators < 1 || numInputChannels < 1 || numBins < 1 || numBands < 1 ||
      numBands > kSynthMaxBands || numNormBands < 0 || numNormBands > kSynthMaxNormBands) {
    return nullptr;
  }
  SynthesisData* d = new SynthesisData{};
  // Sizes first: the free function walks the row tables by them.
  d->numLoudspeakers = numLoudspeakers;
  d->numDecorrelators = numDecorrelators;
  d->numBands = numBands;
  d->numInputChannels = numInputChannels;
  d->numBins = numBins;
  d->numNormBands = numNormBands;
  d->useGainTable = useGainTable;
  d->directAmbientBalance = 1.0f;
  d->ambientNorm = static_cast<float>(std::sqrt(1.0 / numDecorrelators));
  d->onsetScale = useGainTable ? 16.0f : 4.0f;
  d->onsetCap = useGainTable ? 1.0f : 0.8f;
  d->gainTableSize = useGainTable ? kSynthGainTableSize : 0;
  try {
    d->inputReal = new const float*[numInputChannels]();
    d->inputImag = new const float*[numInputChannels]();
    newRows(numBands, numLoudspeakers, 0.0f, &d->smoothedGains);
    d->vbapGains = newFloats(numLoudspeakers, 0.0f);
    newRows(numLoudspeakers, numBands, 1.0f, &d->panGains);
    d->directEq = newFloats(numBands, 0.0f);
    d->ambientEq = newFloats(numBands, 0.0f);
    d->bandGain = newFloats(numBands, 1.0f);
    d->directReal = newFloats(numBins, 0.0f);
    d->directImag = newFloats(numBins, 0.0f);
    d->normExponent = newFloats(std::max(numNormBands, 1), 0.0f);
    d->normInverseExponent = newFloats(std::max(numNormBands, 1), 0.0f);
    std::copy_n(SYNTH_NORM_EXPONENTS, numNormBands, d->normExponent);
    std::copy_n(SYNTH_NORM_INVERSE_EXPONENTS, numNormBands, d->normInverseExponent);
    d->decorrelatorSource = new int32_t[numDecorrelators];
    for (int j = 0; j < numDecorrelators; ++j) d->decorrelatorSource[j] = j;
    newRows(numDecorrelators, numBins, 0.0f, &d->onsetPeak);
    newRows(numDecorrelators, numBins, 0.0f, &d->onsetMean);
    if (useGainTable) newRows(numLoudspeakers, kSynthGainTableSize, 0.0f, &d->gainTable);
  } catch (...) {
    freeSpatialSynthData(d);
    throw;
  }
  *out = d;
  return d;
}

SynthesisData* freeSpatialSynthData(SynthesisData* d) {
  if (!d) return nullptr;
  delete[] d->inputReal;
  delete[] d->inputImag;
  freeRows(d->smoothedGains, d->numBands);
  delete[] d->vbapGains;
  freeRows(d->panGains, d->numLoudspeakers);
  delete[] d->directEq;
  delete[] d->ambientEq;
  delete[] d->bandGain;
  delete[] d->directReal;
  delete[] d->directImag;
  delete[] d->normExponent;
  delete[] d->normInverseExponent;
  delete[] d->decorrelatorSource;
  freeRows(d->onsetPeak, d->numDecorrelators);
  freeRows(d->onsetMean, d->numDecorrelators);
  freeRows(d->gainTable, d->numLoudspeakers);
  delete d;
  return nullptr;
}

int initVbapForSynth(SynthesisData* data, const FixedSpacData* fixed) {
  if (!data) return 1;
  unInitVbapForSynth(data);
  if (!fixed || !fixed->speakerAzimuth || !fixed->speakerElevation) return 1;
  const int count = fixed->speakerCount;
  std::vector<float> azimuth_deg(std::max(count, 0)), elevation_deg(std::max(count, 0));
  bool horizontal = true;
  for (int l = 0; l < count; ++l) {
    azimuth_deg[l] = fixed->speakerAzimuth[l] * kRadToDeg;
    elevation_deg[l] = fixed->speakerElevation[l] * kRadToDeg;
    if (!(std::fabs(elevation_deg[l]) <= kHorizontalTolerance_deg)) horizontal = false;
  }
  data->horizontalLayout = horizontal;
  // VBAP writes one gain per loudspeaker of the layout into vbapGains[numLoudspeakers].
  if (count < 1 || count != data->numLoudspeakers) return 1;
  VBAPinit(&data->vbap, azimuth_deg.data(), elevation_deg.data(), count, 1);
  if (data->vbap && data->vbap->loudspeakerCount != count) data->vbap = VBAPfree(data->vbap);
  return data->vbap ? 0 : 1;
}

void unInitVbapForSynth(SynthesisData* data) {
  if (!data) return;
  data->vbap = VBAPfree(data->vbap);
}

void performGainModification(SpatialFilteringData* focus, const SpatialMetaData* meta, float* gain, bool skip,
                             int band) {
  if (!focusActive(focus) || !meta || !gain || skip) return;
  if (band < kFocusFirstBand || band > kFocusLastBand || band >= meta->count || band >= kFocusBands) return;
  if (meta->energyRatio[band] == 0.0f) {
    focus->outsideFlags[band] = 0;
  } else {
    modifyDirectGain(focus, meta, gain, band);
  }
}

int spatialSynth(SynthesisData* d, const SpatialMetaData* meta, const FixedSpacData* fixed,
                 SpatialFilteringData* focus, const DSPSplitComplex* inputSpectra, const float* coefIn,
                 const float* coefFb, DSPSplitComplex* lsSpectra, DSPSplitComplex* decorrSpectra,
                 const int32_t* decorrTarget) {
  if (!d || !meta || !fixed || !inputSpectra || !coefIn || !coefFb || !lsSpectra || !decorrSpectra ||
      !decorrTarget) {
    return -1;
  }
  const int B = d->numBands;
  const int L = d->numLoudspeakers;
  const int K = d->numDecorrelators;
  const int M = d->numInputChannels;
  const int N = d->numBins;
  if (meta->count < B || !meta->azimuth || !meta->elevation || !meta->rotatedAzimuth || !meta->rotatedElevation ||
      !meta->energyRatio || !meta->delayIndex || !meta->delayIndex2) {
    return -1;
  }
  if (!fixed->bandUpperBin || fixed->bandCount < B) return -1;
  if (d->useGainTable ? !d->gainTable : !d->vbap) return -1;

  // This block's input spectra.
  for (int m = 0; m < M; ++m) {
    d->inputReal[m] = inputSpectra[m].real;
    d->inputImag[m] = inputSpectra[m].imag;
  }

  const bool focusOn = !d->useGainTable && focusActive(focus);
  const float balance = d->directAmbientBalance;
  float directGain[kSynthMaxBands] = {};
  float ambientGain[kSynthMaxBands] = {};
  float* Dr = d->directReal;
  float* Di = d->directImag;

  int previousLast = -1;  // last bin of the previous band
  for (int b = 0; b < B; ++b) {
    // Band b covers bins first .. last; limits are kept inside the spectra and non-decreasing.
    const int last = std::max(std::min(std::max(fixed->bandUpperBin[b], 0), N - 1), previousLast);
    const int first = previousLast + 1;
    previousLast = last;

    // Microphone triplet for the band's direction.
    float g[3];
    int mic[3];
    micSelectorGetTriplet(fixed->selector, meta->azimuth[b] * kRadToDeg, meta->elevation[b] * kRadToDeg, g, mic);
    const float* xr[3] = {};
    const float* xi[3] = {};
    for (int t = 0; t < 3; ++t) {
      if (mic[t] >= 0 && mic[t] < M) {
        xr[t] = d->inputReal[mic[t]];
        xi[t] = d->inputImag[mic[t]];
      }
    }

    // Direct estimate: microphones 1 and 2 phase-aligned to microphone 0 with the band's delay
    // templates, except in the outermost bands and one-bin bands.
    const bool plain = b == 0 || b == B - 1 || first >= last;
    const float* cosA = nullptr;
    const float* sinA = nullptr;
    const float* cosB = nullptr;
    const float* sinB = nullptr;
    const bool alignA = !plain && delayTemplate(fixed, meta->delayIndex[b], last, &cosA, &sinA);
    const bool alignB = !plain && delayTemplate(fixed, meta->delayIndex2[b], last, &cosB, &sinB);
    for (int k = first; k <= last; ++k) {
      float re = 0.0f, im = 0.0f;
      if (xr[0]) {
        re += g[0] * xr[0][k];
        im += g[0] * xi[0][k];
      }
      if (xr[1]) {
        float ar = xr[1][k], ai = xi[1][k];
        if (alignA) {
          const float c = cosA[k], s = sinA[k];
          const float tr = c * ar - s * ai;
          ai = c * xi[1][k] + s * xr[1][k];
          ar = tr;
        }
        re += g[1] * ar;
        im += g[1] * ai;
      }
      if (xr[2]) {
        float ar = xr[2][k], ai = xi[2][k];
        if (alignB) {
          const float c = cosB[k], s = sinB[k];
          const float tr = c * ar - s * ai;
          ai = c * xi[2][k] + s * xr[2][k];
          ar = tr;
        }
        re += g[2] * ar;
        im += g[2] * ai;
      }
      Dr[k] = re;
      Di[k] = im;
    }

    // Raw panning gains for the listener-frame direction.
    const float azimuth = meta->rotatedAzimuth[b];
    const float elevation = meta->rotatedElevation[b];
    int column = 0;
    if (d->useGainTable) {
      column = gridIndex(azimuth, elevation, d->gainTableSize);
    } else {
      VBAPgetAll(d->vbap, d->vbapGains, azimuth * kRadToDeg, d->horizontalLayout ? 0.0f : elevation * kRadToDeg);
    }

    // Smoothing, then normalisation with the band's norm.
    float* __restrict smoothed = d->smoothedGains[b];
    const float in = coefIn[b];
    const float fb = coefFb[b];
    if (d->useGainTable) {
      float* const* table = d->gainTable;
      for (int l = 0; l < L; ++l) smoothed[l] = table[l][column] * in + fb * smoothed[l];
    } else {
      const float* __restrict vbapGains = d->vbapGains;
      for (int l = 0; l < L; ++l) smoothed[l] = vbapGains[l] * in + fb * smoothed[l];
    }
    float norm;
    if (b < d->numNormBands) {
      const float p = d->normExponent[b];
      float sum = 0.0f;
      // pow(0, p) is 0 for the p > 0 of the table: the silent loudspeakers add nothing.
      for (int l = 0; l < L; ++l) {
        if (smoothed[l] != 0.0f) sum += std::pow(smoothed[l], p);
      }
      norm = std::pow(sum + kNormFloor, d->normInverseExponent[b]);
    } else {
      float sum = 0.0f;
      for (int l = 0; l < L; ++l) sum += smoothed[l] * smoothed[l];
      norm = std::sqrt(sum + kNormFloor);
    }
    const float inverse = 1.0f / norm;
    for (int l = 0; l < L; ++l) d->panGains[l][b] = smoothed[l] * inverse;

    // Direct and ambient gains from the direct-to-total ratio r. A ratio outside 0..1 (a caller
    // filling the metadata itself) is kept from giving a NaN root.
    const float r = meta->energyRatio[b];
    float direct, ambient;
    if (L == 1) {
      direct = d->directEq[b] * d->bandGain[b];
      ambient = 0.0f;
    } else {
      direct = std::sqrt(std::fmax(r, 0.0f)) * d->directEq[b] * d->bandGain[b];
      ambient = d->bandGain[b] * static_cast<float>(std::sqrt(static_cast<double>(std::fmax(1.0f - r, 0.0f))) *
                                                    d->ambientNorm * d->ambientEq[b]);
    }
    // Playback focus.
    if (focusOn) performGainModification(focus, meta, &direct, false, b);
    // Direct/ambient balance.
    directGain[b] = direct * balance;
    ambientGain[b] = static_cast<float>((2.0 - balance) * ambient);
  }

  // The focus's emphasis over all bands.
  if (focusOn) spatialFilteringLs(focus, meta, directGain, ambientGain);

  // Panned direct sound. A loudspeaker with no gain in any band gets a silent spectrum at once.
  int bandStart[kSynthMaxBands + 1];
  bandStart[0] = 0;
  for (int b = 0, bandLast = -1; b < B; ++b) {
    bandLast = std::max(std::min(std::max(fixed->bandUpperBin[b], 0), N - 1), bandLast);
    bandStart[b + 1] = bandLast + 1;
  }
  for (int l = 0; l < L; ++l) {
    float* __restrict outR = lsSpectra[l].real;
    float* __restrict outI = lsSpectra[l].imag;
    const float* pan = d->panGains[l];
    float gain[kSynthMaxBands];
    bool silent = true;
    for (int b = 0; b < B; ++b) {
      gain[b] = directGain[b] * pan[b];
      silent = silent && gain[b] == 0.0f;
    }
    if (silent) {
      std::fill_n(outR, bandStart[B], 0.0f);
      std::fill_n(outI, bandStart[B], 0.0f);
      continue;
    }
    const float* __restrict dr = Dr;
    const float* __restrict di = Di;
    for (int b = 0; b < B; ++b) {
      const float g = gain[b];
      for (int k = bandStart[b]; k < bandStart[b + 1]; ++k) {
        outR[k] = g * dr[k];
        outI[k] = g * di[k];
      }
    }
  }

  // Ambient input of each decorrelator from its source channel.
  for (int j = 0; j < K; ++j) {
    float* __restrict outR = decorrSpectra[j].real;
    float* __restrict outI = decorrSpectra[j].imag;
    const int s = d->decorrelatorSource[j];
    if (s < 0 || s >= M) {
      std::fill_n(outR, bandStart[B], 0.0f);
      std::fill_n(outI, bandStart[B], 0.0f);
      continue;
    }
    const float* __restrict inR = d->inputReal[s];
    const float* __restrict inI = d->inputImag[s];
    for (int b = 0; b < B; ++b) {
      const float gain = ambientGain[b];
      for (int k = bandStart[b]; k < bandStart[b + 1]; ++k) {
        outR[k] = gain * inR[k];
        outI[k] = gain * inI[k];
      }
    }
  }

  // Onsets of the ambience go straight to the decorrelator's loudspeaker.
  const float onsetScale = d->onsetScale;
  const float onsetCap = d->onsetCap;
  for (int j = 0; j < K; ++j) {
    float* __restrict cr = decorrSpectra[j].real;
    float* __restrict ci = decorrSpectra[j].imag;
    float* __restrict peak = d->onsetPeak[j];
    float* __restrict mean = d->onsetMean[j];
    const int target = decorrTarget[j];
    if (target < 0 || target >= L) {
      trackOnsets(cr, ci, peak, mean, N);
      continue;
    }
    routeOnsets(cr, ci, peak, mean, lsSpectra[target].real, lsSpectra[target].imag, N, onsetScale, onsetCap);
  }
  return 0;
}

void spatialSynthPostProcessStereoLS(const SynthesisData* d, float sampleRate_Hz, int fftLength,
                                     DSPSplitComplex* lsSpectra, DSPSplitComplex* decorrSpectra) {
  if (!d || !lsSpectra || !decorrSpectra || d->numLoudspeakers < 2 || d->numDecorrelators < 1) return;
  if (!(sampleRate_Hz > 0.0f) || fftLength < 1) return;
  const float bins = kStereoLowLimit_Hz / sampleRate_Hz * static_cast<float>(fftLength);
  if (!(bins >= 0.0f)) return;
  const int K = static_cast<int>(std::min(bins, static_cast<float>(d->numBins - 1)));
  float* l0r = lsSpectra[0].real;
  float* l0i = lsSpectra[0].imag;
  float* l1r = lsSpectra[1].real;
  float* l1i = lsSpectra[1].imag;
  float* c0r = decorrSpectra[0].real;
  float* c0i = decorrSpectra[0].imag;
  float* c1r = d->numDecorrelators > 1 ? decorrSpectra[1].real : nullptr;
  float* c1i = d->numDecorrelators > 1 ? decorrSpectra[1].imag : nullptr;
  for (int k = 0; k <= K; ++k) {
    const float c1re = c1r ? c1r[k] : 0.0f;
    const float c1im = c1i ? c1i[k] : 0.0f;
    const float energyIn = c0r[k] * c0r[k] + c0i[k] * c0i[k] + l0r[k] * l0r[k] + l0i[k] * l0i[k] + c1re * c1re +
                           c1im * c1im + l1r[k] * l1r[k] + l1i[k] * l1i[k];
    const float sr = (c0r[k] + c1re) * kStereoSumGain;
    const float si = (c0i[k] + c1im) * kStereoSumGain;
    l0r[k] += sr;
    l0i[k] += si;
    l1r[k] += sr;
    l1i[k] += si;
    c0r[k] = c0i[k] = 0.0f;
    if (c1r) c1r[k] = c1i[k] = 0.0f;
    const float energyOut = l0r[k] * l0r[k] + l0i[k] * l0i[k] + l1r[k] * l1r[k] + l1i[k] * l1i[k] + kStereoEnergyFloor;
    const float gain = std::min(std::sqrt(energyIn / energyOut), kStereoMaxGain);
    l0r[k] *= gain;
    l0i[k] *= gain;
    l1r[k] *= gain;
    l1i[k] *= gain;
  }
}

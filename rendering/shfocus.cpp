// Ambisonic focus (see shfocus.h for the method).
#include "shfocus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "allocation_note.h"

// The entries must rise strictly and end at kShFocusBins. They bound the loops over the 133-bin
// spectra, so a smaller last entry would leave the top bins unprocessed and a larger one would run
// past the arrays.
const int SH_FOCUS_BAND_UPPER_BINS[kShFocusBands] = {1,  2,  3,  4,  5,  7,  8,  9,
                                                     10, 11, 12, 14, 15, 17, 19, 21,
                                                     24, 28, 33, 39, 46, 55, 68, 133};

namespace {

// 10 dB in amplitude: the lift of the beam over the field it replaces.
constexpr float kBeamLift = 3.1623f;
constexpr float kDegToRad = 3.1415927f / 180.0f;

// Band 0 has no preceding entry to start from. Band 5, for example, starts at entry 4, which is 5,
// and stops before 7, so it holds bins 5 and 6.
inline int bandFirstBin(int band) { return band == 0 ? 0 : SH_FOCUS_BAND_UPPER_BINS[band - 1]; }

float* allocFloats(int count) { return static_cast<float*>(vrprocessor::NotedCalloc(count, sizeof(float))); }

}  // namespace

ShFocusData* freeShFocusData(ShFocusData* data) {
  if (data == nullptr) return nullptr;
  aliasFreeSTFTfree(data->stft);
  for (int ch = 0; ch < 4; ++ch) {
    std::free(data->spectra[ch].real);
    std::free(data->spectra[ch].imag);
  }
  std::free(data->dipole.real);
  std::free(data->dipole.imag);
  // The four output buffers are one allocation; output[0] owns it.
  std::free(data->output[0]);
  std::free(data);
  return nullptr;
}

void initShFocusData(ShFocusData** out, int frameLength) {
  if (out == nullptr) return;
  *out = nullptr;
  if (frameLength <= 0 || frameLength % kShFocusBlockSize != 0) return;
  // The smoothed energies are not set anywhere in this function. The recursion in
  // processShFocus_estimateStochasticData reads them from the first block on, so it relies on this
  // allocation being zero-filled.
  auto* d = static_cast<ShFocusData*>(vrprocessor::NotedCalloc(1, sizeof(ShFocusData)));
  if (d == nullptr) return;
  d->frameLength = frameLength;
  aliasFreeSTFTinit(&d->stft, kShFocusBlockSize, 4, 4, 0, 1);
  bool ok = d->stft != nullptr;
  for (int ch = 0; ch < 4; ++ch) {
    d->spectra[ch].real = allocFloats(kShFocusBins);
    d->spectra[ch].imag = allocFloats(kShFocusBins);
    ok = ok && d->spectra[ch].real != nullptr && d->spectra[ch].imag != nullptr;
  }
  d->dipole.real = allocFloats(kShFocusBins);
  d->dipole.imag = allocFloats(kShFocusBins);
  float* outputs = allocFloats(4 * frameLength);
  ok = ok && d->dipole.real != nullptr && d->dipole.imag != nullptr && outputs != nullptr;
  for (int ch = 0; ch < 4; ++ch) d->output[ch] = outputs == nullptr ? nullptr : outputs + ch * frameLength;
  if (!ok) {
    // output[0] already points at this block, so it is cleared after the free; otherwise
    // freeShFocusData would free the same memory a second time.
    std::free(outputs);
    d->output[0] = nullptr;
    freeShFocusData(d);
    return;
  }
  for (int b = 0; b < kShFocusBands; ++b) {
    // The share of the old value halves for every 10 bins of width, so narrow bands, which average
    // few bins per block, are smoothed longer. One bin gives 2^-0.1 = 0.93 and 13 bins give 0.41;
    // the 65 bins of the last band would give 0.01 and are raised to 0.2.
    const int width = std::max(SH_FOCUS_BAND_UPPER_BINS[b] - bandFirstBin(b), 1);
    d->smoothing[b] = std::max(std::pow(2.0f, -static_cast<float>(width) / 10.0f), 0.2f);
  }
  *out = d;
}

// For a plane wave the sum is W times the cosine of the angle between its direction and u: D
// equals W at the focus, 0 at right angles and -W from behind. The energies and the beam both read
// this spectrum, so it must be rebuilt after each forward transform.
void processShFocus_generateFocusDirectionDipole(ShFocusData* data, float const u[3]) {
  const DSPSplitComplex& y = data->spectra[1];
  const DSPSplitComplex& z = data->spectra[2];
  const DSPSplitComplex& x = data->spectra[3];
  for (int k = 0; k < kShFocusBins; ++k) {
    data->dipole.real[k] = u[0] * y.real[k] + u[1] * z.real[k] + u[2] * x.real[k];
    data->dipole.imag[k] = u[0] * y.imag[k] + u[1] * z.imag[k] + u[2] * x.imag[k];
  }
}

// Needs the dipole of the same block, and must run before the focus is applied, because
// processShFocus_applyFocus overwrites the W bins summed here.
void processShFocus_estimateStochasticData(ShFocusData* data) {
  const DSPSplitComplex& w = data->spectra[0];
  const DSPSplitComplex& dip = data->dipole;
  for (int b = 0; b < kShFocusBands; ++b) {
    float sumW = 0.0f;
    float sumD = 0.0f;
    float sumWD = 0.0f;
    for (int k = bandFirstBin(b); k < SH_FOCUS_BAND_UPPER_BINS[b]; ++k) {
      sumW += w.real[k] * w.real[k] + w.imag[k] * w.imag[k];
      sumD += dip.real[k] * dip.real[k] + dip.imag[k] * dip.imag[k];
      sumWD += w.real[k] * dip.real[k] + w.imag[k] * dip.imag[k];
    }
    const float c = data->smoothing[b];
    data->energyW[b] = c * data->energyW[b] + (1.0f - c) * sumW;
    data->energyDipole[b] = c * data->energyDipole[b] + (1.0f - c) * sumD;
    data->crossWDipole[b] = c * data->crossWDipole[b] + (1.0f - c) * sumWD;
    // One block of non-finite input must not poison the band for good.
    if (!std::isfinite(data->energyW[b]) || !std::isfinite(data->energyDipole[b]) ||
        !std::isfinite(data->crossWDipole[b])) {
      data->energyW[b] = 0.0f;
      data->energyDipole[b] = 0.0f;
      data->crossWDipole[b] = 0.0f;
    }
  }
}

// alpha is the zero of the derivative of a^2 ew + 2a(1 - a) ewd + (1 - a)^2 ed. A wave from the
// focus has ew = ed = ewd, giving alpha 0 and q about 1. With ew = 1, ed = 1/3 and ewd = 0, alpha
// is 0.25 and q rises from 0 to its floor.
void processShFocus_determineFocusProcessingCoefficients(ShFocusData const* data, int band,
                                                         float* alpha, float* gain) {
  const float ew = data->energyW[band];
  const float ed = data->energyDipole[band];
  const float ewd = data->crossWDipole[band];
  // Mix alpha W + (1 - alpha) D of least energy.
  float a = (ed - ewd) / std::max(ew + ed - 2.0f * ewd, 1e-12f);
  // The unclamped optimum may leave the range: ew = 1, ed = 0.25, ewd = 0.5 gives -0.25 / 0.25 =
  // -1, which becomes 0, the pure dipole.
  a = std::min(std::max(a, 0.0f), 1.0f);
  // Coherent share of W. Both squared terms deliberately use the W energy.
  float q = ewd / ((1.0f - a) * (1.0f - a) * ew + a * a * ew + 2.0f * a * (1.0f - a) * ewd + 1e-12f);
  // The cross term is negative for sound from behind, so the floor also keeps the square root
  // real. Outside band 0 the gain therefore stays at or above sqrt(0.35) = 0.59.
  q = std::min(std::max(q, 0.35f), 1.0f);
  *alpha = a;
  *gain = band == 0 ? 0.0f : std::sqrt(q);
}

void processShFocus_applyFocus(ShFocusData* data, int band, float const u[3], float alpha,
                               float gain, float strength) {
  DSPSplitComplex* s = data->spectra;
  const float keep = 1.0f - strength;
  const float beamGain = gain * strength * kBeamLift;
  const float weights[4] = {1.0f, u[0], u[1], u[2]};
  // The beam value of a bin is complete before the channel loop starts, since channel 0 of that
  // loop overwrites W. Only this band's bins change, so the order of the bands does not matter.
  for (int k = bandFirstBin(band); k < SH_FOCUS_BAND_UPPER_BINS[band]; ++k) {
    const float wRe = s[0].real[k];
    const float wIm = s[0].imag[k];
    const float bRe = beamGain * (alpha * wRe + (1.0f - alpha) * data->dipole.real[k]);
    const float bIm = beamGain * (alpha * wIm + (1.0f - alpha) * data->dipole.imag[k]);
    for (int ch = 0; ch < 4; ++ch) {
      s[ch].real[k] *= keep;
      s[ch].imag[k] *= keep;
      // At strength 0 the beam gain is 0, but 0 times a non-finite dipole bin would be NaN;
      // skipping the addition keeps that out of the field.
      if (strength > 0.0f) {
        s[ch].real[k] += weights[ch] * bRe;
        s[ch].imag[k] += weights[ch] * bIm;
      }
    }
  }
}

void processShFocus(ShFocusData* data, float const* const* input, float strength,
                    float azimuthDeg, float elevationDeg) {
  if (data == nullptr || input == nullptr) return;
  // The host stores focus parameters unchecked: a non-number strength or direction means no focus.
  float s = std::isnan(strength) ? 0.0f : std::min(std::max(strength, 0.0f), 1.0f);
  if (!std::isfinite(azimuthDeg) || !std::isfinite(elevationDeg)) s = 0.0f;
  const float az = std::isfinite(azimuthDeg) ? azimuthDeg * kDegToRad : 0.0f;
  const float el = std::isfinite(elevationDeg) ? elevationDeg * kDegToRad : 0.0f;
  const float u[3] = {std::sin(az) * std::cos(el), std::sin(el), std::cos(az) * std::cos(el)};

  // Each block passes through analysis, statistics, focus and synthesis before the next one
  // starts, because the smoothed energies carry over from block to block. A 512-sample frame takes
  // four passes.
  for (int offset = 0; offset + kShFocusBlockSize <= data->frameLength; offset += kShFocusBlockSize) {
    for (int ch = 0; ch < 4; ++ch) data->channelTable[ch] = const_cast<float*>(input[ch]) + offset;
    aliasFreeSTFTforward(data->stft, data->channelTable, data->spectra);
    processShFocus_generateFocusDirectionDipole(data, u);
    processShFocus_estimateStochasticData(data);
    for (int b = 0; b < kShFocusBands; ++b) {
      float alpha = 0.0f;
      float gain = 0.0f;
      processShFocus_determineFocusProcessingCoefficients(data, b, &alpha, &gain);
      processShFocus_applyFocus(data, b, u, alpha, gain, s);
    }
    // The pointer table served the input blocks above and now addresses the same offset in the
    // output buffers.
    for (int ch = 0; ch < 4; ++ch) data->channelTable[ch] = data->output[ch] + offset;
    aliasFreeSTFTinverse(data->stft, data->spectra, data->channelTable);
  }
}

/*
 * Renders multichannel spectra and per-band direction metadata to ambisonic channels. Per frame,
 * each band gets an omnidirectional signal in work channel 0 and a smoothed target covariance; the
 * decorrelator fills the other work channels from channel 0, and the Cholesky factor of the
 * normalised covariance gives the gains that mix them into the output. In microphone mode the
 * lower bands come from the device's linear filters, and the rest from one microphone chosen by
 * the dominant direction. Energies, gains and the microphone switch carry over between frames, so
 * a record needs the same band layout throughout.
 */
#include "shsynthesis.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "allocation_note.h"
#include "logger_registry.h"
#include "shencoding.h"
#include "spatialmetadata.h"
#include "tftransform.h"
#include "vrdeviceconfig.h"

namespace {

constexpr char kLogTag[] = "Ambisonic synthesis";
constexpr int kMaxOrder = 4;
// Added to the diagonal of the normalised covariance, which loses rank when a band is silent or
// holds a single direction.
constexpr float kRegulariser = 1e-6f;

// Value-initialises, so numbers start at 0 and pointers at null. A size of 0 still allocates one
// element, so null is left to mean failure only.
template <class T>
T* zeroed(size_t n) {
  return new (vrprocessor::noted) T[n == 0 ? 1 : n]();
}

float power(DSPSplitComplex const& x, int k) { return x.real[k] * x.real[k] + x.imag[k] * x.imag[k]; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Band layout

void initCommonSynthesisData(CommonSynthesisData** out, int numInputChannels, int frameSize, int numBands,
                             float const* bandUpperLimitsHz, float sampleRate) {
  if (!out) return;
  *out = nullptr;
  // The frame must be a whole number of hops, because numSlots is their exact quotient.
  if (frameSize <= 0 || frameSize % kTfHop != 0 || numBands < 1 || !bandUpperLimitsHz) return;
  CommonSynthesisData* c = new (vrprocessor::noted) CommonSynthesisData{};
  if (!c) return;
  c->hopSize = kTfHop;
  c->numBins = kTfBins;
  c->frameSize = frameSize;
  c->numSlots = frameSize / kTfHop;
  c->numInputChannels = numInputChannels;
  c->numBands = numBands;
  c->sampleRate = sampleRate;
  c->bandFirstBin = zeroed<int32_t>(static_cast<size_t>(numBands));
  c->bandLastBin = zeroed<int32_t>(static_cast<size_t>(numBands));
  c->bandCentreHz = zeroed<float>(static_cast<size_t>(numBands));
  c->binCentreHz = zeroed<float>(kTfBins);
  if (!c->bandFirstBin || !c->bandLastBin || !c->bandCentreHz || !c->binCentreHz) {
    freeCommonSynthesisData(c);
    return;
  }
  float const h = sampleRate / 2.0f;
  // The lowest bins are spaced at half the width of the others. With 133 bins at 48 kHz the
  // divisor is 128 and a full step is 187.5 Hz: bin 1 lies at 140.6 Hz, bin 8 at 796.9 Hz, bin 9
  // at 937.5 Hz and bin 132 at 24000 Hz.
  float const divisor = static_cast<float>(kTfBins - 5);
  c->binCentreHz[0] = 0.0f;
  for (int k = 1; k <= 8; ++k) c->binCentreHz[k] = h * (0.5f * static_cast<float>(k) + 0.25f) / divisor;
  for (int k = 9; k < kTfBins; ++k) c->binCentreHz[k] = h * static_cast<float>(k - 4) / divisor;
  updateCommonSynthesisDataFreqBandLimitsHz(c, bandUpperLimitsHz);
  *out = c;
}

// Gives each band the bins from the end of the previous band up to the highest bin centred below
// its limit, so limits must ascend. At 48 kHz, limits of 400 and 800 Hz give bins 0..3 and, if
// more bands follow, 4..8 with a centre of 600 Hz. The arrays are rewritten in place, without
// allocation.
void updateCommonSynthesisDataFreqBandLimitsHz(CommonSynthesisData* c, float const* limits) {
  if (!c || !limits) return;
  // Kept across bands: when no bin lies below a limit, the band ends where the previous one did.
  int last = 0;
  for (int i = 0; i < c->numBands; ++i) {
    for (int j = kTfBins - 1; j >= 0; --j) {
      if (c->binCentreHz[j] < limits[i]) {
        last = j;
        break;
      }
    }
    // Two limits between the same pair of bins leave a band whose first bin is its last bin + 1.
    // Loops over lo..hi then run zero times.
    c->bandFirstBin[i] = i == 0 ? 0 : c->bandLastBin[i - 1] + 1;
    c->bandLastBin[i] = last;
    c->bandCentreHz[i] = i == 0 ? 0.0f : (limits[i - 1] + limits[i]) / 2.0f;
  }
  // The top band takes all remaining bins, whatever its limit, so that every bin up to Nyquist
  // belongs to a band. Its centre still comes from the limits.
  c->bandLastBin[c->numBands - 1] = kTfBins - 1;
}

// Also takes a half-built record: members start as null, and delete[] ignores null.
CommonSynthesisData* freeCommonSynthesisData(CommonSynthesisData* c) {
  if (!c) return nullptr;
  delete[] c->bandFirstBin;
  delete[] c->bandLastBin;
  delete[] c->bandCentreHz;
  delete[] c->binCentreHz;
  delete c;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Synthesis record

void initShSynthesisData(ShSynthesisData** out, CommonSynthesisData const* common, float const* ambientEq,
                         int numInputChannels, VrDeviceConfig const* device, int order) {
  if (!out) return;
  *out = nullptr;
  // Orders 0 to 4 are accepted, which means 1 to 25 output channels.
  if (!common || !ambientEq || numInputChannels < 1 || order < 0 || order > kMaxOrder) return;
  ShSynthesisData* s = new (vrprocessor::noted) ShSynthesisData{};
  if (!s) return;
  int const bands = common->numBands;
  int const slots = common->numSlots;
  int const n = (order + 1) * (order + 1);
  size_t const nb = static_cast<size_t>(bands);
  size_t const nn = static_cast<size_t>(n) * static_cast<size_t>(n);
  // The slot count has to be stored before anything can fail, because freeShSynthesisData uses it
  // to walk workSpectra.
  s->numBands = bands;
  s->numInputChannels = numInputChannels;
  s->numSlots = slots;
  s->order = order;
  s->numShChannels = n;
  s->smoothing = zeroed<float>(nb);
  s->ambientEq = zeroed<float>(nb);
  s->eqGain = zeroed<float>(nb);
  s->omniEnergy = zeroed<float>(nb);
  s->targetEnergy = zeroed<float>(nb);
  s->targetCov = zeroed<float>(nb * nn);
  s->mixGains = zeroed<float>(nb * nn);
  s->factor = zeroed<float>(nn);
  s->factorDiag = zeroed<float>(static_cast<size_t>(n));
  s->slotFadeIn = zeroed<float>(static_cast<size_t>(slots));
  s->slotFadeOut = zeroed<float>(static_cast<size_t>(slots));
  s->shCoeffs = zeroed<float>(static_cast<size_t>(n));
  s->bandMode = zeroed<int32_t>(nb);
  s->micPositions.x = zeroed<float>(static_cast<size_t>(numInputChannels));
  s->micPositions.y = zeroed<float>(static_cast<size_t>(numInputChannels));
  s->micPositions.z = zeroed<float>(static_cast<size_t>(numInputChannels));
  s->micWeights = zeroed<float>(static_cast<size_t>(numInputChannels));
  s->binMetaEq = zeroed<float>(nb);
  s->store = zeroed<float>(static_cast<size_t>(slots) * static_cast<size_t>(n) * 2 * kTfBins);
  s->workSpectra = zeroed<DSPSplitComplex*>(static_cast<size_t>(slots));
  bool ok = s->smoothing && s->ambientEq && s->eqGain && s->omniEnergy && s->targetEnergy && s->targetCov &&
            s->mixGains && s->factor && s->factorDiag && s->slotFadeIn && s->slotFadeOut && s->shCoeffs &&
            s->bandMode && s->micPositions.x && s->micPositions.y && s->micPositions.z && s->micWeights &&
            s->binMetaEq && s->store && s->workSpectra;
  // The loop stops at the first failure; the pointers after it are still null, so the cleanup can
  // delete all of them.
  for (int i = 0; ok && i < slots; ++i) {
    s->workSpectra[i] = zeroed<DSPSplitComplex>(static_cast<size_t>(n));
    ok = s->workSpectra[i] != nullptr;
  }
  if (ok) {
    // Output channel 0 stays the omnidirectional source, so only n - 1 copies are needed, written
    // from channel 1 on. Order 0 gives a decorrelator with no copies.
    initDecorrelatorData(&s->decorrelator, common, n - 1, 1);
    ok = s->decorrelator != nullptr;
  }
  if (!ok) {
    freeShSynthesisData(s);
    return;
  }
  // All work spectra share one block: for each slot and channel, kTfBins real values followed by
  // kTfBins imaginary ones. Only the store is freed for them.
  float* next = s->store;
  for (int i = 0; i < slots; ++i) {
    for (int ch = 0; ch < n; ++ch) {
      s->workSpectra[i][ch].real = next;
      s->workSpectra[i][ch].imag = next + kTfBins;
      next += 2 * kTfBins;
    }
  }
  std::copy_n(ambientEq, bands, s->ambientEq);
  std::fill_n(s->eqGain, bands, 1.0f);
  for (int i = 0; i < slots; ++i) {
    float const f = static_cast<float>(i + 1) / static_cast<float>(slots);
    // The squares of the two fades add up to 1 in each slot, and the last slot is entirely the new
    // signal. With 4 slots the fade-in runs 0.5, 0.707, 0.866, 1.
    s->slotFadeIn[i] = std::sqrt(f);
    s->slotFadeOut[i] = std::sqrt(std::max(1.0f - f, 0.0f));
  }
  // Equal weights average the microphone energies; a device that has its own weighting overwrites
  // them.
  std::fill_n(s->micWeights, numInputChannels, 1.0f / static_cast<float>(numInputChannels));
  if (device && device->setShMicEnergyWeights) device->setShMicEnergyWeights(s->micWeights, numInputChannels);
  for (int b = 0; b < bands; ++b) {
    // t is a half-life in samples, long for low bands and short for high ones: 6000 at a centre of
    // 0 Hz, 2000 at 500 Hz, 1000 from about 1 kHz up. A 512-sample frame then keeps 2^(-512/1000)
    // = 0.70 of the old value in the high bands and 0.94 in the lowest. The small addend avoids a
    // division by the zero centre of band 0.
    float t = 1e6f / (common->bandCentreHz[b] + 1e-5f);
    t = std::max(std::min(t, 6000.0f), 1000.0f);
    s->smoothing[b] = std::exp2(-static_cast<float>(common->frameSize) / t);
  }
  // bandMode is the number of leading output channels that do not come from the covariance mix: 1
  // for the omnidirectional channel alone, 4 when the linear transform also supplies channels 1 to
  // 3.
  std::fill_n(s->bandMode, bands, 1);

  // The linear transform of the microphones: rows of the device tables are per device microphone,
  // so they serve only a stream of exactly the device's microphones.
  if (device && device->shRangeEnabled) {
    // Becomes one past the highest band centred inside the device's range. Lower bands count as
    // linear too, even those below the range. If no band lies inside, it stays 0 and lastBin is
    // -1, so each band uses the single microphone.
    int linear = 0;
    for (int b = 0; b < bands; ++b) {
      float const f = common->bandCentreHz[b];
      if (f > device->shRangeLowHz && f < device->shRangeHighHz) linear = b + 1;
    }
    int const lastBin = linear > 0 ? common->bandLastBin[linear - 1] : -1;
    char const* reason = nullptr;
    if (numInputChannels != device->micCount) {
      reason = "the stream's channel count differs from the device's microphones";
    } else if (!device->shCoeffsReal || !device->shCoeffsImag) {
      reason = "the device has no transform tables";
    } else if (lastBin >= device->shCoeffsBinCount) {
      reason = "the linear bands pass the device's table rows";
    }
    if (reason) {
      VEKLOGTAG_INFO(kLogTag, "device \"%s\": microphone mode off: %s (%d channels, %d microphones)",
                     device->name.c_str(), reason, numInputChannels, device->micCount);
    } else {
      s->hfMode = true;
      s->numLinearBands = linear;
      // Bands below the lower limit take only their omnidirectional channel from the transform.
      for (int b = 0; b < linear; ++b) {
        float const f = common->bandCentreHz[b];
        if (f > device->shRangeLowHz && f < device->shRangeHighHz) s->bandMode[b] = 4;
      }
      // The filters are cut to the bins the linear bands use. Rows run over 4 outputs times the
      // microphones, and the copy below repacks them from the device's row length to this shorter
      // one.
      s->foaFilterBins = lastBin + 1;
      size_t const len = static_cast<size_t>(4) * static_cast<size_t>(numInputChannels) *
                         static_cast<size_t>(s->foaFilterBins);
      s->foaFilters.real = zeroed<float>(len);
      s->foaFilters.imag = zeroed<float>(len);
      if (!s->foaFilters.real || !s->foaFilters.imag) {
        freeShSynthesisData(s);
        return;
      }
      for (int row = 0; row < 4 * numInputChannels; ++row) {
        size_t const from = static_cast<size_t>(row) * static_cast<size_t>(device->shCoeffsBinCount);
        size_t const to = static_cast<size_t>(row) * static_cast<size_t>(s->foaFilterBins);
        std::copy_n(device->shCoeffsReal + from, s->foaFilterBins, s->foaFilters.real + to);
        std::copy_n(device->shCoeffsImag + from, s->foaFilterBins, s->foaFilters.imag + to);
      }
    }
  }
  *out = s;
}

// Accepts a record at any stage of construction, since unset pointers are null. The filter arrays
// also stay null outside microphone mode.
ShSynthesisData* freeShSynthesisData(ShSynthesisData* s) {
  if (!s) return nullptr;
  freeDecorrelatorData(s->decorrelator);
  for (float* p :
       {s->smoothing,      s->ambientEq,      s->eqGain,          s->omniEnergy,      s->targetEnergy,
        s->targetCov,      s->mixGains,       s->factor,          s->factorDiag,      s->slotFadeIn,
        s->slotFadeOut,    s->shCoeffs,       s->foaFilters.real, s->foaFilters.imag, s->micPositions.x,
        s->micPositions.y, s->micPositions.z, s->micWeights,      s->binMetaEq,       s->store}) {
    delete[] p;
  }
  delete[] s->bandMode;
  if (s->workSpectra) {
    for (int i = 0; i < s->numSlots; ++i) delete[] s->workSpectra[i];
  }
  delete[] s->workSpectra;
  delete s;
  return nullptr;
}

// Copies one coordinate per input channel. Until this is called the positions are zero, each dot
// product in the microphone check is 0, and no switch starts.
void shSynthesis_SetMicPositions(ShSynthesisData* s, float const* x, float const* y, float const* z) {
  if (!s || !x || !y || !z) return;
  std::copy_n(x, s->numInputChannels, s->micPositions.x);
  std::copy_n(y, s->numInputChannels, s->micPositions.y);
  std::copy_n(z, s->numInputChannels, s->micPositions.z);
}

// Takes one factor per band, despite the name; the equaliser multiplies it into the band gain.
void shSynthesis_SetBinMetaEqForCurrentFrame(ShSynthesisData* s, float const* eq) {
  if (!s || !eq) return;
  std::copy_n(eq, s->numBands, s->binMetaEq);
  s->binMetaEqActive = true;
}

// ---------------------------------------------------------------------------------------------
// Band steps

float shSynthesis_LinearTransform(ShSynthesisData* s, CommonSynthesisData const* c,
                                  DSPSplitComplex* const* input, DSPSplitComplex* const* output, int b) {
  // Filters all microphones of band b into the first ambisonic channels. Channel 0 goes to the
  // work spectra, where the decorrelator needs it, and channels 1 to 3 go straight to the output.
  // Returns the band's omnidirectional energy over the frame, which later scales the target
  // covariance.
  int const lo = c->bandFirstBin[b];
  int const hi = std::min(c->bandLastBin[b], s->foaFilterBins - 1);
  // Order 0 has no channels 1 to 3 to write to, so only the first filter row set is applied.
  int const produced = s->order == 0 ? 1 : s->bandMode[b];
  int const mics = s->numInputChannels;
  int const len = s->foaFilterBins;
  float e = 0.0f;
  float f = 0.0f;
  for (int slot = 0; slot < s->numSlots; ++slot) {
    DSPSplitComplex const* x = input[slot];
    for (int q = 0; q < produced; ++q) {
      DSPSplitComplex& dst = q == 0 ? s->workSpectra[slot][0] : output[slot][q];
      for (int k = lo; k <= hi; ++k) {
        float re = 0.0f;
        float im = 0.0f;
        for (int m = 0; m < mics; ++m) {
          size_t const at = (static_cast<size_t>(q) * mics + m) * len + k;
          float const hr = s->foaFilters.real[at];
          float const hj = s->foaFilters.imag[at];
          // Complex product of filter and microphone bin, summed over the microphones.
          re += hr * x[m].real[k] - hj * x[m].imag[k];
          im += hr * x[m].imag[k] + hj * x[m].real[k];
        }
        if (q == 0) {
          dst.real[k] = re;
          dst.imag[k] = im;
          e += re * re + im * im;
        } else {
          // Adds to the output, which processShSynthesis has zeroed at the start of the frame.
          dst.real[k] += re;
          dst.imag[k] += im;
          f += re * re + im * im;
        }
      }
    }
  }
  if (produced == 4) shSynthesis_FoaEnergyLimiter(s, c, output, b, e, f);
  return e;
}

// Keeps the summed energy of channels 1 to 3 at no more than four times the omnidirectional
// energy, which bounds what the filters can amplify. With energies 1 and 16, g = 2 x sqrt(1/16) =
// 0.5 and the 16 falls to 4. Only the transform's own result is scaled, since the mix of such a
// band starts at channel 4.
void shSynthesis_FoaEnergyLimiter(ShSynthesisData* s, CommonSynthesisData const* c,
                                  DSPSplitComplex* const* output, int b, float omniEnergy, float foaEnergy) {
  float const g = std::min(2.0f * std::sqrt(omniEnergy / (foaEnergy + 1e-12f)), 1.0f);
  int const lo = c->bandFirstBin[b];
  int const hi = c->bandLastBin[b];
  for (int slot = 0; slot < s->numSlots; ++slot) {
    for (int q = 1; q < 4 && q < s->numShChannels; ++q) {
      for (int k = lo; k <= hi; ++k) {
        output[slot][q].real[k] *= g;
        output[slot][q].imag[k] *= g;
      }
    }
  }
}

// Fills work channel 0 of a band from one microphone. During a switch the change moves upwards
// through the bands: those below hfSwitchBand already use the new microphone, those above still
// use the old one, and the band itself crossfades within this frame.
void shSynthesis_PreProcessOmniComponentSphericalHF(ShSynthesisData* s, CommonSynthesisData const* c,
                                                    DSPSplitComplex* const* input, int b) {
  int const lo = c->bandFirstBin[b];
  int const hi = c->bandLastBin[b];
  for (int slot = 0; slot < s->numSlots; ++slot) {
    DSPSplitComplex& dst = s->workSpectra[slot][0];
    if (s->hfSwitching && b == s->hfSwitchBand) {
      DSPSplitComplex const& fresh = input[slot][s->hfNextMic];
      DSPSplitComplex const& old = input[slot][s->hfMic];
      float const fi = s->slotFadeIn[slot];
      float const fo = s->slotFadeOut[slot];
      for (int k = lo; k <= hi; ++k) {
        float const ar = fi * fresh.real[k], ai = fi * fresh.imag[k];
        float const cr = fo * old.real[k], ci = fo * old.imag[k];
        float const sr = ar + cr, si = ai + ci;
        // Restores the energy that the two faded signals would have if they were uncorrelated. Two
        // equal bins in phase give sqrt(2/4) = 0.71; bins that nearly cancel would need a huge
        // gain, which is capped at 4.
        float const kk =
            std::min(std::sqrt((ar * ar + ai * ai + cr * cr + ci * ci) / (sr * sr + si * si + 1e-12f)), 4.0f);
        dst.real[k] = sr * kk;
        dst.imag[k] = si * kk;
      }
    } else {
      int const mic = s->hfSwitching && b < s->hfSwitchBand ? s->hfNextMic : s->hfMic;
      std::copy(input[slot][mic].real + lo, input[slot][mic].real + hi + 1, dst.real + lo);
      std::copy(input[slot][mic].imag + lo, input[slot][mic].imag + hi + 1, dst.imag + lo);
    }
  }
}

// Scales one source channel so that its smoothed energy matches the weighted energy of all input
// channels, and writes it to channel 0 of the destination. Source and destination may be the same
// spectra, because the energies are measured before anything is written. Returns the weighted
// input energy of this frame alone, unsmoothed.
float shSynthesis_EqualizeOmniComponentAndDetermineEnergy(ShSynthesisData* s, CommonSynthesisData const* c,
                                                          DSPSplitComplex* const* input,
                                                          DSPSplitComplex* const* source, int sourceChannel,
                                                          DSPSplitComplex* const* destination, int b) {
  int const lo = c->bandFirstBin[b];
  int const hi = c->bandLastBin[b];
  float e = 0.0f;
  float omni = 0.0f;
  for (int m = 0; m < s->numInputChannels; ++m) {
    float em = 0.0f;
    for (int slot = 0; slot < s->numSlots; ++slot) {
      for (int k = lo; k <= hi; ++k) em += power(input[slot][m], k);
    }
    e += s->micWeights[m] * em;
  }
  for (int slot = 0; slot < s->numSlots; ++slot) {
    for (int k = lo; k <= hi; ++k) omni += power(source[slot][sourceChannel], k);
  }
  // Both sums decay at the same rate, so their ratio needs no normalisation. The gain from it is
  // capped at 4 before the equalisation, which keeps a nearly silent source channel from being
  // blown up.
  s->targetEnergy[b] = s->smoothing[b] * s->targetEnergy[b] + e;
  s->omniEnergy[b] = s->smoothing[b] * s->omniEnergy[b] + omni;
  float g = s->ambientEq[b] * std::min(std::sqrt(s->targetEnergy[b] / (s->omniEnergy[b] + 1e-15f)), 4.0f);
  if (s->binMetaEqActive) g *= s->binMetaEq[b];
  float const g0 = s->eqGain[b];
  for (int slot = 0; slot < s->numSlots; ++slot) {
    // The gain moves linearly from the last frame's value and reaches the new one in the final
    // slot, so there is no step at the frame border. From 1 to 2 over 4 slots it takes 1.25, 1.5,
    // 1.75 and 2.
    float const gs = g0 + static_cast<float>(slot + 1) * (g - g0) / static_cast<float>(s->numSlots);
    DSPSplitComplex const& from = source[slot][sourceChannel];
    DSPSplitComplex& to = destination[slot][0];
    for (int k = lo; k <= hi; ++k) {
      to.real[k] = gs * from.real[k];
      to.imag[k] = gs * from.imag[k];
    }
  }
  s->eqGain[b] = g;
  return e;
}

// Updates the band's recursive covariance with this frame's energy, split by the ratios into a
// diffuse part and one or two directions. The decay is the one used for the band energies. Only
// the diagonal and upper triangle are filled, which is all the factorisation reads.
void shSynthesis_FormulateTargetCov(ShSynthesisData* s, SpatialMetaData const* m, bool twoDirections, int b,
                                    float energy) {
  int const n = s->numShChannels;
  float* v = s->targetCov + static_cast<size_t>(b) * n * n;
  float const a = s->smoothing[b];
  for (int i = 0; i < n * n; ++i) v[i] *= a;
  float const r1 = m->energyRatio[b];
  float const r2 = twoDirections ? m->energyRatio2[b] : 0.0f;
  // Ratios that add up to more than 1 leave no diffuse part instead of a negative one.
  float const diffuse = std::max(1.0f - r1 - r2, 0.0f) * energy;
  v[0] += diffuse;
  for (int l = 1; l <= s->order; ++l) {
    // The 2l + 1 channels of degree l share the diffuse energy evenly and without cross terms:
    // each of the three first-degree channels gets a third.
    for (int k = l * l; k < (l + 1) * (l + 1); ++k) v[k * n + k] += diffuse / static_cast<float>(2 * l + 1);
  }
  auto addDirection = [&](float azimuth, float elevation, float ratio) {
    getShEncodingCoeffs(s->shCoeffs, s->order, azimuth, elevation);
    // The square root is needed because the coefficients are multiplied in pairs below, so each
    // product carries ratio x energy once.
    float const scale = std::sqrt(std::max(ratio * energy, 0.0f));
    for (int k = 0; k < n; ++k) s->shCoeffs[k] *= scale;
    for (int k = 0; k < n; ++k) {
      for (int j = k; j < n; ++j) v[k * n + j] += s->shCoeffs[k] * s->shCoeffs[j];
    }
  };
  addDirection(m->azimuth[b], m->elevation[b], r1);
  if (twoDirections) addDirection(m->azimuth2[b], m->elevation2[b], r2);
}

// Factors a symmetric matrix into L x L^T in place. It reads the upper triangle and writes L into
// the lower one and the diagonal, so entries above the diagonal survive. For 1, 0.5, 1 (the two
// diagonal entries with 0.5 between them) L has the rows 1, 0 and 0.5, 0.866.
void shSynthesis_Cholesky(float* a, float* diag, int n) {
  // Must be taken before a[0] is overwritten by its root.
  float const limit = 2.0f * std::sqrt(std::max(a[0], 0.0f));
  for (int j = 0; j < n; ++j) {
    for (int m = j; m < n; ++m) {
      float d = a[j * n + m];
      for (int l = 0; l < j; ++l) d -= a[j * n + l] * a[m * n + l];
      if (m == j) {
        // The floor gives a pivot of at least 1e-6 even when rounding makes d negative. Dividing
        // by such a small pivot can produce very large entries, which the clamp below bounds.
        diag[j] = std::sqrt(std::max(d, 1e-12f));
      } else {
        a[m * n + j] = std::min(std::max(d / diag[j], -limit), limit);
      }
    }
    a[j * n + j] = diag[j];
  }
}

// Adds the work channels to the output through the lower triangular factor. As channel 0 and its
// decorrelated copies have similar energy and little correlation, the output takes on roughly the
// covariance that was factored. Channels below bandMode are left alone.
void shSynthesis_MixOutput(ShSynthesisData* s, CommonSynthesisData const* c, DSPSplitComplex* const* output,
                           int b) {
  int const n = s->numShChannels;
  int const lo = c->bandFirstBin[b];
  int const hi = c->bandLastBin[b];
  float* gains = s->mixGains + static_cast<size_t>(b) * n * n;
  float const slots = static_cast<float>(s->numSlots);
  for (int i = s->bandMode[b]; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      float const t = s->factor[i * n + j];
      float const p = gains[i * n + j];
      for (int slot = 0; slot < s->numSlots; ++slot) {
        // Each gain ramps from the value kept from the last frame to the new one, as the equaliser
        // gain does. The stored gains start at 0, so the first frame fades in.
        float const g = p + static_cast<float>(slot + 1) * (t - p) / slots;
        DSPSplitComplex const& w = s->workSpectra[slot][j];
        DSPSplitComplex& o = output[slot][i];
        for (int k = lo; k <= hi; ++k) {
          o.real[k] += g * w.real[k];
          o.imag[k] += g * w.imag[k];
        }
      }
      gains[i * n + j] = t;
    }
  }
}

// Runs once per frame, after the bands have used the current switch state. A running switch
// advances by one band and ends past the last: with 5 linear bands of 24, bands 5 to 23 take 19
// frames. No new switch is considered meanwhile.
void shSynthesis_HfMicChannelUpdateCheck(ShSynthesisData* s) {
  if (s->hfSwitching) {
    if (++s->hfSwitchBand >= s->numBands) {
      s->hfMic = s->hfNextMic;
      s->hfSwitchBand = 0;
      s->hfSwitching = false;
    }
    return;
  }
  auto dot = [s](int m) {
    return s->micPositions.x[m] * s->directionX + s->micPositions.y[m] * s->directionY +
           s->micPositions.z[m] * s->directionZ;
  };
  // The current microphone is kept while it lies on the same side as the dominant direction, even
  // if another one fits better. This avoids frequent switching.
  if (dot(s->hfMic) >= 0.0f) return;
  float best = -1e12f;
  int chosen = s->hfMic;
  for (int m = 0; m < s->numInputChannels; ++m) {
    float const v = dot(m);
    if (v > best) {
      best = v;
      chosen = m;
    }
  }
  s->hfNextMic = chosen;
  s->hfSwitching = true;
  s->hfSwitchBand = s->numLinearBands;
}

// ---------------------------------------------------------------------------------------------
// One frame

void processShSynthesis(ShSynthesisData* s, CommonSynthesisData const* c, DSPSplitComplex* const* input,
                        DSPSplitComplex* const* output, SpatialMetaData const* m, bool twoDirections) {
  // A mismatch returns before the output is touched, so it keeps its previous contents.
  if (!s || !c || !input || !output || !m || m->count < s->numBands || c->numBands != s->numBands ||
      c->numSlots != s->numSlots) {
    return;
  }
  int const n = s->numShChannels;
  // The output is cleared before the input is read, so the two must not share buffers.
  for (int slot = 0; slot < s->numSlots; ++slot) {
    for (int ch = 0; ch < n; ++ch) {
      std::fill_n(output[slot][ch].real, kTfBins, 0.0f);
      std::fill_n(output[slot][ch].imag, kTfBins, 0.0f);
    }
  }
  if (s->hfMode) {
    // Leaky sum of energy-weighted unit vectors: each frame keeps 0.9 of the old direction. Its
    // length does not matter, as the microphone check only uses signs and comparisons.
    s->directionX *= 0.9f;
    s->directionY *= 0.9f;
    s->directionZ *= 0.9f;
    for (int b = 0; b < s->numBands; ++b) {
      float e = 0.0f;
      if (b < s->numLinearBands) {
        e = shSynthesis_LinearTransform(s, c, input, output, b);
      } else {
        shSynthesis_PreProcessOmniComponentSphericalHF(s, c, input, b);
        e = shSynthesis_EqualizeOmniComponentAndDetermineEnergy(s, c, input, s->workSpectra, 0,
                                                                s->workSpectra, b);
        // Only the stronger of the two directions counts towards the choice of microphone.
        bool const second = twoDirections && m->energyRatio2[b] > m->energyRatio[b];
        float const az = second ? m->azimuth2[b] : m->azimuth[b];
        float const el = second ? m->elevation2[b] : m->elevation[b];
        s->directionX += e * std::cos(az) * std::cos(el);
        s->directionY += e * std::sin(az) * std::cos(el);
        s->directionZ += e * std::sin(el);
      }
      shSynthesis_FormulateTargetCov(s, m, twoDirections, b, e);
    }
    shSynthesis_HfMicChannelUpdateCheck(s);
  } else {
    for (int b = 0; b < s->numBands; ++b) {
      float const e =
          shSynthesis_EqualizeOmniComponentAndDetermineEnergy(s, c, input, input, 0, s->workSpectra, b);
      shSynthesis_FormulateTargetCov(s, m, twoDirections, b, e);
    }
  }
  if (s->order >= 1) {
    // Needs work channel 0 complete for all bands, hence the separate loops. Source and target can
    // be the same arrays because the copies start at channel 1.
    processDecorrelator(s->decorrelator, c, s->workSpectra, s->workSpectra);
    for (int b = 0; b < s->numBands; ++b) {
      float const* v = s->targetCov + static_cast<size_t>(b) * n * n;
      // Dividing by the omnidirectional entry makes the factor a set of gains relative to work
      // channel 0, which already has the right level. The addend keeps silence from dividing by
      // zero.
      float const norm = 1.0f / (v[0] + 1e-12f);
      for (int k = 0; k < n; ++k) {
        for (int j = k; j < n; ++j) s->factor[k * n + j] = v[k * n + j] * norm;
        s->factor[k * n + k] += kRegulariser;
      }
      shSynthesis_Cholesky(s->factor, s->factorDiag, n);
      // At order 1, bands with four transformed channels have nothing left to mix.
      if (s->bandMode[b] < n) shSynthesis_MixOutput(s, c, output, b);
    }
  }
  // The mix starts at channel 1 or higher, so output channel 0 is filled only here.
  for (int slot = 0; slot < s->numSlots; ++slot) {
    std::copy_n(s->workSpectra[slot][0].real, kTfBins, output[slot][0].real);
    std::copy_n(s->workSpectra[slot][0].imag, kTfBins, output[slot][0].imag);
  }
}

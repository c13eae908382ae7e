// The decaying-noise impulse response of the frequency-domain reverb (see reverbir.h).
#include "reverbir.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <random>
#include <vector>

#include "allocation_note.h"
#include "fft.h"

namespace {

// Makes the reverb's noise response and looks up values in its band tables. The generator turns
// seeded binary noise into a spectrum per channel, correlates the second of two channels with the
// first, then returns the spectrum to time in narrow sub-bands, each with its own decaying
// envelope, and sums them. The lookup supplies each sub-band's gain and decay, and the reverb's
// comb uses it too, so both follow the same T60 curve.
constexpr int kBins = kReverbIrLength / 2 + 1;  // 8193
constexpr int kSubBandBins = 16;
constexpr int kSubBands = 513;  // sub-band j covers bins 16j .. 16j + 15; the last one is empty
// The own transform: plain code, with no version chosen by CPU, so that the response (and the
// built-in table generated from it at build time) has the same bits on every machine.
constexpr int kFftKind = 3;
constexpr float kPi = 3.14159265358979f;

// Releases the transform on every way out of the generator, including the early returns and a
// caught exception.
struct FftGuard {
  FftHandle* h = nullptr;
  ~FftGuard() { fftFree(h); }
};

}  // namespace

void fill_buffer_binary_noise(float* buffer, unsigned long count, int index) {
  std::mt19937 rng(static_cast<std::mt19937::result_type>(12345 + index));
  for (unsigned long n = 0; n < count; ++n) {
    float const u = static_cast<float>(rng()) * 2.3283064365386963e-10f;  // 2^-32
    // Conversion to float rounds the draw to 24 significant bits, so draws from 2^31 up to 2^31 +
    // 128 become exactly 0.5 and give -1.
    buffer[n] = u > 0.5f ? 1.0f : -1.0f;
  }
}

void reverbBandLookup(float f, int numBands, const float* bandFrequencies, const float* bandT60,
                      const float* bandGains, float* t60, float* gain) {
  int g = -1;
  for (int b = 0; b < numBands; ++b) {
    // The test is strict, so a frequency equal to entry 1 leaves g at 0; w is then 1 and the
    // result is still entry 1's value.
    if (f > bandFrequencies[b]) g = b;
  }
  float t = 0.0f;
  float a = 0.0f;
  // Outside the table the end value is held, which also keeps g + 1 inside the arrays. A one-band
  // table always ends here.
  if (g < 0 || g == numBands - 1) {
    int const b = g < 0 ? 0 : g;
    t = bandT60[b];
    a = bandGains[b];
  } else {
    float const w = (f - bandFrequencies[g]) / (bandFrequencies[g + 1] - bandFrequencies[g]);
    t = (1.0f - w) * bandT60[g] + w * bandT60[g + 1];
    a = (1.0f - w) * bandGains[g] + w * bandGains[g + 1];
  }
  if (t60) *t60 = t;
  if (gain) *gain = a;
}

int generateReverbImpulseResponse(float* out, int sampleRate, int numBands, const float* bandFrequencies,
                                  const float* bandT60, const float* bandGains, int numOutputs) {
  if (!out || sampleRate <= 0 || numBands < 1 || !bandFrequencies || !bandT60 || !bandGains ||
      numOutputs < 1) {
    return 1;
  }
  FftGuard fft;
  if (fftCreate(&fft.h, kReverbIrLength, 1, kFftKind) != 0 || !fft.h) return 1;
  float const noiseScale = 2.0f * fft.h->forwardScale * fft.h->inverseScale;
  float const fs = static_cast<float>(sampleRate);
  try {
    // Per sub-band envelope: start gain and per-sample decay for 60 dB in T60.
    std::vector<float> bandGain(kSubBands), bandDecay(kSubBands);
    for (int j = 0; j < kSubBands; ++j) {
      // This is the frequency of the sub-band's lowest bin, 16j; at 48 kHz sub-band 1 lies at
      // 46.875 Hz.
      float const f = static_cast<float>(j) / 512.0f * fs * 0.5f;
      float t60 = 0.0f;
      reverbBandLookup(f, numBands, bandFrequencies, bandT60, bandGains, &t60, &bandGain[j]);
      // At T60 0.5 s and 48 kHz this is 10^(-3 / 24000), about 0.999712 per sample, which reaches
      // 0.001 after 24000 samples.
      bandDecay[j] = std::pow(10.0f, -3.0f / (t60 * fs));
    }
    std::vector<float> noise(kReverbIrLength), band(kReverbIrLength);
    std::vector<float> re(kBins), im(kBins), subRe(kBins, 0.0f), subIm(kBins, 0.0f);
    std::vector<float> firstRe, firstIm;  // shaped spectrum of channel 0, kept for channel 1
    for (int c = 0; c < numOutputs; ++c) {
      fill_buffer_binary_noise(noise.data(), kReverbIrLength, c);
      for (float& v : noise) v *= noiseScale;
      fftExecuteReal(fft.h, noise.data(), re.data(), im.data());
      if (numOutputs == 2 && c == 0) {
        firstRe = re;
        firstIm = im;
      }
      if (numOutputs == 2 && c == 1) {
        for (int k = 0; k < kBins; ++k) {
          // Bin 0 keeps this value because sin(x) / x would be 0 / 0 there.
          float coh = 1.0f;
          if (k > 0) {
            float const f = static_cast<float>(k) / 8192.0f * fs * 0.5f;
            float const x = kPi * f / 550.0f;
            coh = std::sin(x) / x * std::max(0.0f, 1.0f - f / 2700.0f);
          }
          // The squares of the two weights add up to 1, so the mix keeps the noise level. At 275
          // Hz coh is 0.637 * 0.898 = 0.572 and rest is 0.820; from 2700 Hz up coh is 0 and the
          // channels are independent.
          float const rest = std::sqrt(std::max(0.0f, 1.0f - coh * coh));
          re[k] = coh * firstRe[k] + rest * re[k];
          im[k] = coh * firstIm[k] + rest * im[k];
        }
      }
      float* ir = out + static_cast<std::size_t>(c) * kReverbIrLength;
      std::fill_n(ir, kReverbIrLength, 0.0f);
      for (int j = 0; j < kSubBands - 1; ++j) {
        int const first = kSubBandBins * j;
        std::copy_n(re.data() + first, kSubBandBins, subRe.data() + first);
        std::copy_n(im.data() + first, kSubBandBins, subIm.data() + first);
        ifftExecuteReal(fft.h, subRe.data(), subIm.data(), band.data());
        // Only the current 16 bins may be nonzero, so they are cleared before the next sub-band is
        // copied in.
        std::fill_n(subRe.data() + first, kSubBandBins, 0.0f);
        std::fill_n(subIm.data() + first, kSubBandBins, 0.0f);
        float w = bandGain[j];
        float const decay = bandDecay[j];
        for (int n = 0; n < kReverbIrLength; ++n) {
          ir[n] += w * band[n];
          // The decay is applied after use, so sample 0 carries the full band gain.
          w *= decay;
        }
      }
      // Sub-band 512 holds no bins (bin 8192 is never used), so it adds nothing.
    }
  } catch (std::bad_alloc const&) {
    vrprocessor::NoteAllocationFailure();
    return 1;
  }
  return 0;
}

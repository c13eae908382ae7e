// Frequency-domain late reverberation (see reverb.h).
#include "reverb.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "allocation_note.h"

namespace {

// Builds, runs and frees a reverb record. reverb_init makes the buffers, the comb gains and the
// spectra of the response's partitions once; reverb_process then mixes a frame's inputs, delays
// the mix, feeds it through a recirculating comb in each STFT bin and convolves the result with
// the response by overlap-add FFT blocks. The pre-delay ring, comb slots, input spectra and
// overlap tails carry state between calls, so frames must arrive in stream order. One scratch
// block serves in turn as comb output, FFT input and inverse FFT result.
constexpr int kFftKind = 4;
constexpr int kBaseRingFrames = 32;
constexpr int kRingMultipliers[kReverbRegions] = {4, 2, 1};
constexpr int kRegionLastBin[kReverbRegions] = {9, 29, 128};
constexpr float kSendScale = 0.004f;

float* allocFloats(std::size_t n) { return static_cast<float*>(vrprocessor::NotedCalloc(n, sizeof(float))); }

// Returns a complete table or null: when one row fails, the rows already made and the table itself
// are freed, so the caller has nothing partial to release.
float** allocRows(int rows, std::size_t n) {
  auto** table =
      static_cast<float**>(vrprocessor::NotedCalloc(static_cast<std::size_t>(rows), sizeof(float*)));
  if (!table) return nullptr;
  for (int r = 0; r < rows; ++r) {
    if (!(table[r] = allocFloats(n))) {
      for (int i = 0; i < r; ++i) std::free(table[i]);
      std::free(table);
      return nullptr;
    }
  }
  return table;
}

void freeRows(float** table, int rows) {
  if (!table) return;
  for (int r = 0; r < rows; ++r) std::free(table[r]);
  std::free(table);
}

// Bin region of STFT bin k: 0 for bins 0..9, 1 for 10..29, 2 above.
int regionOfBin(int k) { return k <= kRegionLastBin[0] ? 0 : (k <= kRegionLastBin[1] ? 1 : 2); }

// Size of a comb slot, set by which region rings reach it: all three pass through slots 0..31,
// regions 0 and 1 reach 32..63, and only region 0 reaches 64..127. Slot 40 therefore needs 30
// bins.
int slotBins(int slot) {
  return slot < kBaseRingFrames ? kRegionLastBin[2] + 1
                                : (slot < 2 * kBaseRingFrames ? kRegionLastBin[1] + 1 : kRegionLastBin[0] + 1);
}

bool validFrameLength(int t) {
  if (t < kReverbBands || t % kReverbBands != 0) return false;
  // The added 0.5 keeps an exact power of two from rounding down into the octave below: 4096 gives
  // 12 and passes, 8192 gives 13 and is refused.
  int const octave = static_cast<int>(std::log2(static_cast<double>(t) + 0.5));
  return octave >= 7 && octave <= 12;
}

// Spectra of the response's partitions: samples p t .. p t + t - 1 of each channel, scaled,
// zero-padded to 2t.
void buildPartitionSpectra(ReverbData* r, const float* ir, float scale) {
  int const t = r->frameLength;
  for (int p = 0; p < r->numPartitions; ++p) {
    for (int c = 0; c < r->numOutputs; ++c) {
      float const* src = ir + static_cast<std::size_t>(c) * kReverbIrLength + static_cast<std::size_t>(p) * t;
      for (int n = 0; n < t; ++n) r->blockBuffer[n] = src[n] * scale;
      // A block of t samples convolved with a partition of t samples spans 2t - 1, so the zero
      // half keeps the circular product of the 2t-point FFT from wrapping onto itself.
      std::fill_n(r->blockBuffer + t, t, 0.0f);
      int const row = p * r->numOutputs + c;
      fftExecuteReal(r->fft, r->blockBuffer, r->irSpectraRe[row], r->irSpectraIm[row]);
    }
  }
  std::fill_n(r->blockBuffer, 2 * t, 0.0f);
}

}  // namespace

ReverbData* reverb_init(ReverbData** out, int sampleRate, int numBands, const float* bandFrequencies,
                        const float* bandT60, const float* bandGains, int numInputs, int numOutputs,
                        float preDelayMs, int frameLength, int useDefaultSequence) {
  if (!out) return nullptr;
  *out = nullptr;
  if (!validFrameLength(frameLength) || numInputs < 1 || numOutputs < 1 || sampleRate < 1 || numBands < 1 ||
      !bandFrequencies || !bandT60 || !bandGains || (useDefaultSequence && numOutputs > kReverbIrChannels)) {
    return nullptr;
  }
  auto* r = static_cast<ReverbData*>(vrprocessor::NotedCalloc(1, sizeof(ReverbData)));
  if (!r) return nullptr;
  int const t = frameLength;
  std::size_t const bins = static_cast<std::size_t>(t) + 1;
  // The counts are stored before any table is made because reverb_free uses them to find how many
  // rows to release when a later step fails.
  r->sampleRate = sampleRate;
  r->frameLength = t;
  r->numInputs = numInputs;
  r->numOutputs = numOutputs;
  r->numPartitions = kReverbIrLength / t;
  r->baseRingFrames = kBaseRingFrames;
  for (int g = 0; g < kReverbRegions; ++g) {
    r->ringMultipliers[g] = kRingMultipliers[g];
    r->regionLastBin[g] = kRegionLastBin[g];
  }

  // Pre-delay ring: its length in samples, at least 1 (a non-finite or negative time gives 1).
  double preDelay = 1.0;
  if (std::isfinite(preDelayMs) && preDelayMs > 0.0f) {
    preDelay = preDelayMs > 1000.0f ? static_cast<double>(sampleRate)
                                    : static_cast<double>(preDelayMs / 1000.0f * static_cast<float>(sampleRate));
  }
  // A very short time truncates to 0, for example 0.01 ms at 48 kHz is 0.48 samples. The ring
  // still needs one slot, and with one slot the signal passes undelayed.
  r->preDelay = std::max(1, static_cast<int>(preDelay));

  int const P = r->numPartitions;
  // The chain stops at the first failed allocation; the single check after the set-up steps then
  // hands the partly built record to reverb_free.
  bool ok = (r->sendBuffer = allocFloats(t)) && (r->preDelayLine = allocFloats(r->preDelay)) &&
            (r->blockBuffer = allocFloats(2 * static_cast<std::size_t>(t))) &&
            (r->accumRe = allocFloats(bins)) && (r->accumIm = allocFloats(bins)) &&
            (r->overlap = allocRows(numOutputs, t)) && (r->irSpectraRe = allocRows(P * numOutputs, bins)) &&
            (r->irSpectraIm = allocRows(P * numOutputs, bins)) && (r->inputSpectraRe = allocRows(P, bins)) &&
            (r->inputSpectraIm = allocRows(P, bins)) &&
            (r->partitionBins =
                 static_cast<int*>(vrprocessor::NotedCalloc(static_cast<std::size_t>(P), sizeof(int)))) &&
            (r->stftSpectrum.real = allocFloats(kReverbBins)) &&
            (r->stftSpectrum.imag = allocFloats(kReverbBins));
  for (int s = 0; ok && s < kReverbRingSlots; ++s) {
    ok = (r->combRing[s].real = allocFloats(slotBins(s))) && (r->combRing[s].imag = allocFloats(slotBins(s)));
  }
  if (ok) ok = fftCreate(&r->fft, 2 * static_cast<std::size_t>(t), 1, kFftKind) == 0 && r->fft;
  if (ok) ok = aliasFreeSTFTinit(&r->filterBank, kReverbBands, 1, 1, 0, 0) != nullptr;
  if (!ok) {
    reverb_free(r);
    return nullptr;
  }
  r->outputScale = r->fft->forwardScale * r->fft->inverseScale;

  // Partitions: K counts the 4096-sample stretches of the response (0 for t above 4096); the
  // first stretch takes every bin, the second the bins of regions 0 and 1, later ones region 0.
  for (int p = 0; p < P; ++p) {
    // The test on t avoids a division by zero, since 4096 / t is 0 above 4096. With t = 512 there
    // are 8 partitions per stretch: 0..7 get 512 bins, 8..15 get 512 * 29 / 128 = 116, and 16..31
    // get 36.
    int const K = t > 4096 ? 0 : p / (4096 / t);
    int const region = K == 0 ? 2 : (K == 1 ? 1 : 0);
    r->partitionBins[p] = t * kRegionLastBin[region] / kReverbBands;
  }

  // Comb feedback per bin: 60 dB decay in T60(f) over one ring period of 4096 x multiplier samples.
  float const fs = static_cast<float>(sampleRate);
  for (int k = 0; k < kReverbBins; ++k) {
    float const f = static_cast<float>(k) / 128.0f * fs * 0.5f;
    float t60 = 0.0f;
    reverbBandLookup(f, numBands, bandFrequencies, bandT60, bandGains, &t60, nullptr);
    // The exponent is -3 (60 dB in amplitude) times the ring period divided by the T60 in samples.
    // At 48 kHz with T60 0.5 s and multiplier 1 it is -3 * 4096 / 24000 = -0.512, a gain of about
    // 0.31; with multiplier 4 it is -2.048, about 0.009.
    r->combGains[k] =
        std::pow(10.0f, -3.0f / (t60 * fs / static_cast<float>(kRingMultipliers[regionOfBin(k)]) / 4096.0f));
  }

  // The response, and the scale factor of the 16384-point transform it is defined with.
  float irScale = 1.0f;
  if (useDefaultSequence) {
    // The built-in table is stored with its scale already applied, so it goes in with a factor of
    // 1.
    buildPartitionSpectra(r, &defaultReverbSeq[0][0], irScale);
  } else {
    FftHandle* big = nullptr;
    // This transform is made only to read its forward scale and is released at once; the
    // convolution itself uses the 2t-point one.
    if (fftCreate(&big, kReverbIrLength, 1, kFftKind) != 0 || !big) {
      reverb_free(r);
      return nullptr;
    }
    irScale = big->forwardScale;
    fftFree(big);
    float* ir = allocFloats(static_cast<std::size_t>(numOutputs) * kReverbIrLength);
    if (!ir || generateReverbImpulseResponse(ir, sampleRate, numBands, bandFrequencies, bandT60, bandGains,
                                             numOutputs) != 0) {
      std::free(ir);
      reverb_free(r);
      return nullptr;
    }
    buildPartitionSpectra(r, ir, irScale);
    std::free(ir);
  }
  r->stftInput[0] = r->sendBuffer;
  *out = r;
  return r;
}

void reverb_process(ReverbData* rev, float** inputs, float** outputs) {
  if (!rev || !inputs || !outputs) return;
  int const t = rev->frameLength;
  float* __restrict send = rev->sendBuffer;

  // Mix and scale the sends.
  std::fill_n(send, t, 0.0f);
  for (int i = 0; i < rev->numInputs; ++i) {
    float const* in = inputs[i];
    // A null input channel counts as silence.
    if (!in) continue;
    for (int n = 0; n < t; ++n) send[n] += in[n];
  }
  for (int n = 0; n < t; ++n) send[n] *= kSendScale;

  // Pre-delay: write, advance, read the oldest sample.
  float* line = rev->preDelayLine;
  int idx = rev->preDelayIndex;
  int const len = rev->preDelay;
  // Reading after the advance gives a delay of len - 1 samples: with len 3, a sample written at
  // slot 0 is read two steps later, when the index wraps to 0, just before it is overwritten.
  for (int n = 0; n < t; ++n) {
    line[idx] = send[n];
    if (++idx == len) idx = 0;
    send[n] = line[idx];
  }
  rev->preDelayIndex = idx;

  // Comb per bin in the alias-free STFT, one 128-sample hop at a time.
  std::fill_n(rev->blockBuffer, 2 * t, 0.0f);
  for (int offset = 0; offset < t; offset += kReverbBands) {
    rev->stftInput[0] = send + offset;
    aliasFreeSTFTforward(rev->filterBank, rev->stftInput, &rev->stftSpectrum);
    float* __restrict xr = rev->stftSpectrum.real;
    float* __restrict xi = rev->stftSpectrum.imag;
    int first = 0;
    // The regions cover adjoining, separate bin ranges, so they can share slots 0..31 although
    // each region moves through its own ring length.
    for (int g = 0; g < kReverbRegions; ++g) {
      DSPSplitComplex const slot = rev->combRing[rev->combIndex[g]];
      float* __restrict sr = slot.real;
      float* __restrict si = slot.imag;
      for (int k = first; k <= kRegionLastBin[g]; ++k) {
        // The slot still holds this bin's comb output from one ring period ago. The sum goes both
        // to the spectrum and back into the slot, which is what makes the comb recirculate.
        float const re = xr[k] + rev->combGains[k] * sr[k];
        float const im = xi[k] + rev->combGains[k] * si[k];
        xr[k] = re;
        xi[k] = im;
        sr[k] = re;
        si[k] = im;
      }
      first = kRegionLastBin[g] + 1;
      // Each region wraps at its own length, 128, 64 or 32 hops, so this index returns to a slot
      // after 16384, 8192 or 4096 samples.
      if (++rev->combIndex[g] == kBaseRingFrames * kRingMultipliers[g]) rev->combIndex[g] = 0;
    }
    float* block = rev->blockBuffer + offset;
    aliasFreeSTFTinverse(rev->filterBank, &rev->stftSpectrum, &block);
  }

  // Newest input-block spectrum.
  int const P = rev->numPartitions;
  // Advancing first makes the new spectrum replace the oldest of the P kept ones.
  rev->currentPartition = (rev->currentPartition + 1) % P;
  // This must run before the channel loop, which reuses blockBuffer for inverse FFT results. The
  // comb filled only the first t samples; the upper half was cleared above and acts as the zero
  // padding.
  fftExecuteReal(rev->fft, rev->blockBuffer, rev->inputSpectraRe[rev->currentPartition],
                 rev->inputSpectraIm[rev->currentPartition]);

  // Partitioned convolution per output channel.
  float* __restrict accRe = rev->accumRe;
  float* __restrict accIm = rev->accumIm;
  for (int c = 0; c < rev->numOutputs; ++c) {
    std::fill_n(accRe, t + 1, 0.0f);
    std::fill_n(accIm, t + 1, 0.0f);
    // Partition p starts p * t samples into the response, so it is paired with the input block
    // from p frames ago; q steps backwards through the ring and wraps from 0 to P - 1.
    int q = rev->currentPartition;
    for (int p = 0; p < P; ++p) {
      int const row = p * rev->numOutputs + c;
      float const* __restrict hr = rev->irSpectraRe[row];
      float const* __restrict hi = rev->irSpectraIm[row];
      float const* __restrict xr = rev->inputSpectraRe[q];
      float const* __restrict xi = rev->inputSpectraIm[q];
      int const nb = rev->partitionBins[p];
      // Bins 0 and t of a real signal's 2t-point spectrum have no imaginary part, so one real
      // product is enough. Bin t takes part only for partitions that use the full band.
      accRe[0] += hr[0] * xr[0];
      if (nb == t) accRe[t] += hr[t] * xr[t];
      for (int k = 1; k < nb; ++k) {
        accRe[k] += hr[k] * xr[k] - hi[k] * xi[k];
        accIm[k] += hr[k] * xi[k] + hi[k] * xr[k];
      }
      q = q == 0 ? P - 1 : q - 1;
    }
    // The inverse gives 2t samples: the first half, added to the tail kept from the last frame, is
    // this frame's output, and the second half becomes the next tail.
    ifftExecuteReal(rev->fft, accRe, accIm, rev->blockBuffer);
    float* o = outputs[c];
    float* ov = rev->overlap[c];
    float const scale = rev->outputScale;
    if (o) {
      for (int n = 0; n < t; ++n) o[n] = (ov[n] + rev->blockBuffer[n]) * scale;
    }
    // The tail is kept unscaled, because the scale is applied to the whole sum on output. It is
    // stored even when the output pointer is null, so a channel that is switched back on continues
    // with the right tail.
    std::copy_n(rev->blockBuffer + t, t, ov);
  }
}

// Also takes the partly built record of a failed reverb_init. The row tables must be released
// while the counts in the record are still readable, so the record goes last.
ReverbData* reverb_free(ReverbData* rev) {
  if (!rev) return nullptr;
  aliasFreeSTFTfree(rev->filterBank);
  fftFree(rev->fft);
  for (int s = 0; s < kReverbRingSlots; ++s) {
    std::free(rev->combRing[s].real);
    std::free(rev->combRing[s].imag);
  }
  std::free(rev->stftSpectrum.real);
  std::free(rev->stftSpectrum.imag);
  std::free(rev->sendBuffer);
  std::free(rev->preDelayLine);
  std::free(rev->blockBuffer);
  std::free(rev->accumRe);
  std::free(rev->accumIm);
  freeRows(rev->overlap, rev->numOutputs);
  freeRows(rev->irSpectraRe, rev->numPartitions * rev->numOutputs);
  freeRows(rev->irSpectraIm, rev->numPartitions * rev->numOutputs);
  freeRows(rev->inputSpectraRe, rev->numPartitions);
  freeRows(rev->inputSpectraIm, rev->numPartitions);
  std::free(rev->partitionBins);
  std::free(rev);
  return nullptr;
}

// AAC encoder shared helpers; see aac_records.h.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "aac_records.h"

// Holds the encoder's shared building blocks: a ring of three frames of time samples, stereo
// narrowing, and per-band energy, threshold and perceptual-entropy work on a channel. A ring is
// created zeroed, with three frames as the accepted count, and each write turns the oldest slot
// into the newest, so readers address frames by age. For the band work, SortShortBlocks has to run
// before SfbMDCTEnergy and AACEvalPE, because it writes the sfbOffset edges they read and puts
// short-block lines in the matching order. AACEvalPE also needs inverse thresholds in sfbInvThr,
// the form that SfbAllowedNoise produces.
AACModBuffer* CreateModBuffer(int frameLength, int numFrames) {
  if (frameLength <= 0 || numFrames != 3) return nullptr;
  AACModBuffer* ring = new (std::nothrow) AACModBuffer{};
  if (!ring) return nullptr;
  ring->data = new (std::nothrow) float[size_t(frameLength) * numFrames]();
  if (!ring->data) return CloseModBuffer(ring);
  ring->frameLength = frameLength;
  ring->numFrames = numFrames;
  for (int i = 0; i < 3; ++i) ring->order[i] = i;
  return ring;
}

AACModBuffer* CloseModBuffer(AACModBuffer* ring) {
  if (ring) {
    delete[] ring->data;
    delete ring;
  }
  return nullptr;
}

namespace {
// Only the slot numbers move, never the samples. order[0] is the newest frame and order[2] the
// oldest, so {0, 1, 2} becomes {2, 0, 1} and slot 2 is the next to be overwritten.
void rotate(AACModBuffer* ring) {
  const int oldest = ring->order[2];
  ring->order[2] = ring->order[1];
  ring->order[1] = ring->order[0];
  ring->order[0] = oldest;
}
}  // namespace

// With a null frame the ring still advances, but the newest slot keeps the samples of the frame
// that was oldest until they are replaced through GetModBuffer(ring, 0).
void WriteModBuffer(AACModBuffer* ring, const float* frame) {
  rotate(ring);
  if (frame) std::copy_n(frame, ring->frameLength, ring->data + size_t(ring->order[0]) * ring->frameLength);
}

// The stride picks one channel out of interleaved samples; values keep their 16-bit scale.
void WriteModBuffer2(AACModBuffer* ring, const int16_t* samples, int stride) {
  rotate(ring);
  float* dst = ring->data + size_t(ring->order[0]) * ring->frameLength;
  for (int i = 0; i < ring->frameLength; ++i) dst[i] = float(samples[size_t(i) * stride]);
}

// Age 0 is the newest frame. The pointer goes straight into the ring, and what it shows is
// overwritten by the third write after the frame was stored.
float* GetModBuffer(AACModBuffer* ring, int age) {
  age = std::clamp(age, 0, 2);
  return ring->data + size_t(ring->order[age]) * ring->frameLength;
}

void ReadModBuffer(AACModBuffer* ring, float* destination, int age) {
  std::copy_n(GetModBuffer(ring, age), ring->frameLength, destination);
}

void InitStereoPreProcessing(AACStereoPreProcess* state, int channels, float attenuationDb) {
  state->enabled = channels == 2 && attenuationDb != 0.0f;
  // The gains satisfy a + b = 1 and a - b = g, so the sum of the channels is kept and their
  // difference is scaled by g. For 10 dB, g is 0.1, a 0.55 and b 0.45.
  const float g = std::pow(10.0f, -attenuationDb / 10.0f);
  state->a = state->enabled ? (1.0f + g) * 0.5f : 1.0f;
  state->b = state->enabled ? (1.0f - g) * 0.5f : 0.0f;
}

void ApplyStereoPreProcess(const AACStereoPreProcess* state, int16_t* pcm, int frameLength) {
  if (!state->enabled) return;
  for (int i = 0; i < frameLength; ++i) {
    // Both inputs are read before either output is stored, since the mix is done in place.
    // Clamping comes before the cast because converting an out-of-range float to int16_t is
    // undefined.
    const float l = pcm[2 * i], r = pcm[2 * i + 1];
    const float nl = std::clamp(state->a * l + state->b * r + 0.5f, -32768.0f, 32767.0f);
    const float nr = std::clamp(state->b * l + state->a * r + 0.5f, -32768.0f, 32767.0f);
    pcm[2 * i] = int16_t(nl);  // truncation towards zero
    pcm[2 * i + 1] = int16_t(nr);
  }
}

bool IsSpecialHCbBand(int codebook) { return codebook >= 13 && codebook <= 15; }

float GetEnergy(const float* values, int n) {
  float e = 0.0f;
  for (int i = 0; i < n; ++i) e += values[i] * values[i];
  return e;
}

// Widening to int first lets -32768 give 32768 instead of overflowing. An empty range gives 0.
int FindMaxCoef(const int16_t* values, int n) {
  int m = 0;
  for (int i = 0; i < n; ++i) m = std::max(m, std::abs(int(values[i])));
  return m;
}

// The strict comparison reports the first of several equal peaks, and index 0 when all values are
// zero.
float FindMaxFltCoef(const float* values, int n, int* index) {
  float m = 0.0f;
  int at = 0;
  for (int i = 0; i < n; ++i) {
    if (std::fabs(values[i]) > m) {
      m = std::fabs(values[i]);
      at = i;
    }
  }
  if (index) *index = at;
  return m;
}

float bits2pe(float bits) { return bits * 1.18f; }

// Sorts [first, end) by descending key. Items with equal keys keep their order, because the shift
// stops at the first key that is not smaller.
void InsertionSort(AACSortItem* items, int first, int end) {
  for (int i = first + 1; i < end; ++i) {
    const AACSortItem item = items[i];
    int j = i - 1;
    while (j >= first && items[j].key < item.key) {
      items[j + 1] = items[j];
      --j;
    }
    items[j + 1] = item;
  }
}

// Each line with v = n * line^2 * weight above 1 adds 0.5 * log2(v) + 1. The v values are
// multiplied together so that one logarithm serves the whole band. With n = 4, weight 1 and a
// single line of 2, v is 16 and the result is 3.
float PerceptualEntropyLines(const float* lines, int n, int* activeCount, float weight) {
  double p = 1.0;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const double v = double(n) * weight * double(lines[i]) * lines[i];
    if (v > 1.0) {
      ++count;
      // The two caps keep the product at or below 1e38, so it stays finite however many lines are
      // active.
      p = std::min(p, 1e30) * std::min(v, 1e8);
    }
  }
  if (activeCount) *activeCount = count;
  return float(std::log2(10.0) / 2.0 * std::log10(p) + count);
}

void SfbMDCTEnergy(AACChannelData* ch) {
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int b = 0; b < ch->numSfb; ++b) {
      const int start = ch->sfbOffset[g][b];
      ch->sfbEnergy[g][b] = GetEnergy(ch->spectrum[0] + start, ch->sfbOffset[g][b + 1] - start);
    }
  }
}

// Inverts the values in place. Zero and huge values become 1e-20, which avoids a division by zero
// and leaves a weight too small to make ordinary lines count as active.
void SfbAllowedNoise(const AACChannelData* ch, float (*values)[kAacMaxSfb]) {
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int b = 0; b < ch->numSfb; ++b) {
      const float x = values[g][b];
      values[g][b] = (x == 0.0f || x >= 1e20f) ? 1e-20f : 1.0f / x;
    }
  }
}

void SfbMapShortThreshold(const AACChannelData* ch, float (*values)[kAacMaxSfb]) {
  int w0 = 0;
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    const int len = ch->groupLen[g];
    for (int b = 0; b < ch->numSfb; ++b) {
      if (ch->windowSequence == kEightShort) {
        // Windows without a threshold borrow the largest one found in their group, so the sum
        // covers every window. A group of three holding 4, none and 6 becomes 4, 6, 6 and sums to
        // 16.
        float largest = kAacNoThreshold;
        bool found = false;
        for (int w = w0; w < w0 + len; ++w) {
          if (values[w][b] != kAacNoThreshold && (!found || values[w][b] > largest)) {
            largest = values[w][b];
            found = true;
          }
        }
        for (int w = w0; w < w0 + len; ++w) {
          if (values[w][b] == kAacNoThreshold) values[w][b] = largest;
        }
      }
      float sum = 0.0f;
      for (int w = w0; w < w0 + len; ++w) sum += values[w][b];
      // Writing row g over the window rows is possible because every group has at least one
      // window, so g never passes w0 and no unread row is lost.
      values[g][b] = sum;
    }
    w0 += len;
  }
}

void SortShortBlocks(AACChannelData* ch, const AACSfbLayout* layout) {
  if (ch->windowSequence != kEightShort) {
    ch->sfbOffset[0][0] = 0;
    int pos = 0;
    for (int b = 0; b < ch->numSfb; ++b) {
      pos += layout->bandWidth[b];
      ch->sfbOffset[0][b + 1] = int16_t(pos);
    }
    return;
  }
  const int win = ch->frameLength / 8;
  float sorted[kAacFrameLines];
  const float* in = ch->spectrum[0];
  int out = 0, w0 = 0;
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    int start = 0;
    for (int b = 0; b < ch->numSfb; ++b) {
      ch->sfbOffset[g][b] = int16_t(out);
      const int width = layout->bandWidth[b];
      for (int w = w0; w < w0 + ch->groupLen[g]; ++w) {
        std::copy_n(in + w * win + start, width, sorted + out);
        out += width;
      }
      start += width;
    }
    ch->sfbOffset[g][ch->numSfb] = int16_t(out);
    // Lines above the last band of each window keep their place at the end of the group.
    for (int w = w0; w < w0 + ch->groupLen[g]; ++w) {
      const int rest = win - start;
      if (rest > 0) {
        std::copy_n(in + w * win + start, rest, sorted + out);
        out += rest;
      }
    }
    w0 += ch->groupLen[g];
  }
  std::copy_n(sorted, std::min(out, int(kAacFrameLines)), ch->spectrum[0]);
}

float AACEvalPE(AACChannelData* ch, int useAlternative) {
  const float* spectrum = ch->spectrum[useAlternative ? 1 : 0];
  float total = 0.0f;
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int b = 0; b < ch->numSfb; ++b) {
      // Noise and intensity bands carry no spectral lines, so they add nothing to the total and
      // their stored sfbPe is left untouched.
      if (IsSpecialHCbBand(ch->codebook[g][b])) continue;
      const int start = ch->sfbOffset[g][b];
      int active = 0;
      ch->sfbPe[g][b] =
          PerceptualEntropyLines(spectrum + start, ch->sfbOffset[g][b + 1] - start, &active, ch->sfbInvThr[g][b]);
      ch->sfbActiveLines[g][b] = int16_t(active);
      total += ch->sfbPe[g][b];
    }
  }
  ch->pe = total;
  return total;
}

// Inverse of the ERB-rate scale: 0 maps to 0 Hz and about 21.37 to 2060 Hz.
double erb2hz(double e) { return 228.93772 * (std::pow(10.0, 0.0468043 * e) - 1.0); }

int GetERBBandIndex(double frequency, double step) {
  int count = 0;
  for (double b = 0.5 - step / 2.0; b <= frequency + step; b += step) {
    if (erb2hz(b) >= frequency) break;
    ++count;
  }
  return count;
}

int GetERBBandFrequencies(double* out, int n, double fmax) {
  if (n <= 0 || fmax < 0.0) return 0;
  int written = 0;
  for (int i = 0; written < n; ++i) {
    out[written++] = erb2hz(0.25 + 0.5 * i);
    // The first centre above fmax is still stored and counted, so the list brackets fmax unless n
    // runs out first.
    if (out[written - 1] > fmax) break;
  }
  return written;
}

// AAC encoder scalefactor estimation and threshold smoothing: the |x|^0.75 transform, the first
// scalefactor estimates with their floors, and the neighbour smoothing of stored inverse thresholds.
#include <algorithm>
#include <cmath>

#include "aac_encoder_internal.h"

namespace {

// Only the working spectrum is zeroed; the untransformed copy in spectrum[1] keeps its lines.
void clearBand(AACChannelData* ch, int g, int b) {
  const int start = ch->sfbOffset[g][b], end = ch->sfbOffset[g][b + 1];
  std::fill(ch->spectrum[0] + start, ch->spectrum[0] + end, 0.0f);
}

// Stored values of exactly 0 or 2 keep a neighbour out of the average, as does a special codebook.
bool absentValue(const AACChannelData* ch, int g, int b, const float (*copy)[kAacMaxSfb]) {
  return IsSpecialHCbBand(ch->codebook[g][b]) || copy[g][b] == 0.0f || copy[g][b] == 2.0f;
}

}  // namespace

void PowSpectraLines(float* lines, float* untransformed, int n) {
  for (int i = 0; i < n; ++i) {
    const float x = lines[i];
    if (untransformed) untransformed[i] = x;
    const float a = std::fabs(x);
    // |x|^0.75 is built as |x|^0.5 times |x|^0.25, which needs only square roots: 16 gives 4 * 2 =
    // 8. The sign is put back afterwards.
    const float r = std::sqrt(a) * std::sqrt(std::sqrt(a));
    lines[i] = x < 0.0f ? -r : r;
  }
}

// Must run once per spectrum: a second call would raise the lines to the power again and overwrite
// the untransformed copy with transformed values.
void PowSpectra(AACChannelData* ch) {
  std::fill_n(ch->spectrum[1], kAacFrameLines, 0.0f);
  ForCodedBands(ch, [ch](int g, int b) {
    const int start = ch->sfbOffset[g][b];
    PowSpectraLines(ch->spectrum[0] + start, ch->spectrum[1] + start, ch->sfbOffset[g][b + 1] - start);
  });
  // Lines above the coded bands take no part.
  const int top = ch->sfbOffset[ch->numWindowGroups - 1][ch->maxSfb];
  if (ch->numWindowGroups == 1) std::fill(ch->spectrum[0] + top, ch->spectrum[0] + kAacFrameLines, 0.0f);
}

// Averages come from a copy, so a changed band does not influence the next one. The minimum means
// an inverse threshold can only fall, which allows more noise: 0.2, 0.8, 0.2 turns the middle into
// 0.396, while 0.9, 0.3, 0.9 leaves it at 0.3.
void SmoothThresholds(AACChannelData* ch) {
  float copy[kAacMaxGroups][kAacMaxSfb];
  std::copy(&ch->sfbInvThr[0][0], &ch->sfbInvThr[0][0] + kAacMaxGroups * kAacMaxSfb, &copy[0][0]);
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int b = 1; b + 1 < ch->numSfb; ++b) {
      if (IsSpecialHCbBand(ch->codebook[g][b]) || copy[g][b] == 0.0f) continue;
      const bool left = !absentValue(ch, g, b - 1, copy), right = !absentValue(ch, g, b + 1, copy);
      const float own = copy[g][b];
      float mean = own;
      if (left && right) {
        mean = (copy[g][b - 1] + own + copy[g][b + 1]) * 0.33f;
      } else if (left) {
        mean = (copy[g][b - 1] + own) * 0.5f;
      } else if (right) {
        mean = (copy[g][b + 1] + own) * 0.5f;
      }
      ch->sfbInvThr[g][b] = std::min(own, mean);
    }
  }
}

void SmoothThresholds2(AACChannelData* ch) {
  float copy[kAacMaxGroups][kAacMaxSfb];
  std::copy(&ch->sfbInvThr[0][0], &ch->sfbInvThr[0][0] + kAacMaxGroups * kAacMaxSfb, &copy[0][0]);
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int b = 1; b < ch->numSfb; ++b) {
      if (IsSpecialHCbBand(ch->codebook[g][b]) || IsSpecialHCbBand(ch->codebook[g][b - 1])) continue;
      const float a = copy[g][b - 1], t = copy[g][b];
      // Only a lower neighbour less than twice as large is averaged in: 0.3 before 0.2 gives 0.25,
      // but 0.5 before 0.2 changes nothing. Unlike SmoothThresholds this can also raise the value.
      if (a != 0.0f && t != 0.0f && a < 2.0f * t) ch->sfbInvThr[g][b] = (a + t) * 0.5f;
    }
  }
}

void EstimateSfcAAC(AACChannelData* ch, const float (*ff)[kAacMaxSfb], int energySelector,
                    const uint8_t (*msMask)[kAacMaxSfb]) {
  const int psyModelType = ch->config ? ch->config->psyModelType : 1;
  ForCodedBands(ch, [&](int g, int b) {
    int16_t& sf = ch->scalefactor[g][b];
    sf = 100;
    const float s = ch->sfbInvThr[g][b];
    // Leaving here avoids the division by zero; the band is emptied but keeps scalefactor 100
    // instead of becoming unset.
    if (s == 0.0f) {
      clearBand(ch, g, b);
      return;
    }
    const float T = 1.0f / s;
    const int width = ch->sfbOffset[g][b + 1] - ch->sfbOffset[g][b];
    if (psyModelType == 0) {
      if (s > 1e-20f) {
        // 3.321928 turns log10 into log2, so this adds the log2 of the threshold per line: T = 80
        // over 4 lines gives 4.32, truncated to 4, hence 104.
        sf = int16_t(sf + int(3.321928 * std::log10(double(T) / width)));
      } else {
        clearBand(ch, g, b);
        // 100 + 156 is 256, the unset mark that SfcAAC and SfcLimit test for.
        sf = int16_t(sf + 156);
      }
      return;
    }
    const float limit = (msMask && msMask[g][b]) ? 2.0f : 10.0f;
    const float energy = energySelector ? ch->sfbSdftEnergy[g][b] : ch->sfbEnergy[g][b];
    const float f = ff[g][b];
    // A threshold far above the band energy means nothing audible is left to code, so the band is
    // dropped. With several window groups the energy test is bypassed and only a zero form factor
    // drops it.
    if (f != 0.0f && (T < limit * energy || ch->numWindowGroups > 1)) {
      // The factor equals 8/3 per doubling of 6.75 * T / f. T = 40 and f = 27 give a ratio of 10,
      // so 8.86, floored to 8, and scalefactor 108.
      const double d = 8.8584995 * (std::log10(6.75 * double(T)) - std::log10(double(f)));
      sf = int16_t(std::clamp<double>(sf + std::floor(d), -32000.0, 32000.0));
    } else {
      clearBand(ch, g, b);
      sf = int16_t(sf + 156);
    }
  });
}

// Lowers the scalefactor one step at a time until the value no longer quantises to zero or 0 is
// reached; a zero value could never succeed and returns at once.
int TestQuantizerNoZeroOutput(int sf, float value) {
  value = std::fabs(value);
  if (value == 0.0f) return sf;
  int16_t q = 0;
  while (sf > 0) {
    QuantAACLines(&value, &q, 1, sf, 1.0f);
    if (q != 0) break;
    --sf;
  }
  return sf;
}

int GetMinScf(float maxQuantised, float maxLine) {
  if (maxQuantised <= 0.0f || maxLine <= 0.0f) return 100;
  // The factor is 16/3 per doubling of the ratio: a line of 80 against a quantised limit of 8
  // gives 17.7, truncated to 17, and so 117.
  return int(17.716949 * (std::log10(double(maxLine)) - std::log10(double(maxQuantised)))) + 100;
}

// Expects spectrum[0] to hold |x|^0.75 already, since the peaks feed both the zero-output test and
// the floor.
void SfcAAC(AACChannelData* ch, int16_t (*minSf)[kAacMaxSfb], int vbrMode) {
  long sum = 0;
  int count = 0;
  ForCodedBands(ch, [&](int g, int b) {
    const int start = ch->sfbOffset[g][b];
    int at = 0;
    const float peak = FindMaxFltCoef(ch->spectrum[0] + start, ch->sfbOffset[g][b + 1] - start, &at);
    ch->sfbPeakValue[g][b] = peak;
    ch->sfbPeakIndex[g][b] = int16_t(start + at);
    int16_t& sf = ch->scalefactor[g][b];
    if (ch->sfbInvThr[g][b] > 1e-20f && sf != kAacUnsetScalefactor) {
      sf = int16_t(TestQuantizerNoZeroOutput(std::min<int>(sf, 255), peak));
    }
    int floorSf = 0;
    // A peak of 1000 gives 53.15 - 67.33 = -14.18, truncated to -14, and a floor of 86. The clamp
    // to 255 keeps a floor from reaching the unset mark.
    if (peak > 0.0f) floorSf = int(17.716949 * std::log10(double(peak)) - 67.3324) + 100;
    floorSf = std::clamp(floorSf, 0, 255);
    if (sf < floorSf) sf = int16_t(floorSf);
    minSf[g][b] = int16_t(floorSf);
    if (sf < kAacUnsetScalefactor) {
      sum += sf;
      ++count;
    }
  });
  if (ch->config && ch->config->psyModelType != 0) return;
  if (count > 0) {
    ForCodedBands(ch, [&](int g, int b) {
      // Unset bands take the mean of the set ones plus 10, so a mean of 120 gives 130.
      if (ch->scalefactor[g][b] >= kAacUnsetScalefactor) ch->scalefactor[g][b] = int16_t(sum / count + 10);
    });
  }
  if (!vbrMode) SfcLimit(ch);
}

// Caps every scalefactor at 60 above the lowest, because the bitstream codes differences of at
// most 60 between neighbours. With a lowest value of 100, an unset 256 becomes 160.
int SfcLimit(AACChannelData* ch) {
  int lowest = kAacUnsetScalefactor;
  bool found = false;
  ForCodedBands(ch, [&](int g, int b) {
    if (ch->scalefactor[g][b] < kAacUnsetScalefactor) found = true;
    lowest = std::min<int>(lowest, ch->scalefactor[g][b]);
  });
  bool changed = false;
  ForCodedBands(ch, [&](int g, int b) {
    if (ch->scalefactor[g][b] > lowest + 60) {
      ch->scalefactor[g][b] = int16_t(lowest + 60);
      changed = true;
    }
  });
  return (found || changed) ? 1 : 0;
}

float AACEvalQuantPE(AACChannelData* ch) {
  float total = 0.0f;
  // Adds up the stored band values without evaluating them again, so they must be current.
  ForCodedBands(ch, [&](int g, int b) { total += ch->sfbPe[g][b]; });
  ch->pe = total;
  return total;
}

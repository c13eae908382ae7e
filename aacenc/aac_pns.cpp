// AAC encoder noise substitution: per-band noise decision from prediction gain, tonality and a
// DCT flatness measure, the pair rule that extends noise to the quieter channel, and the
// recursive DCT-II. See aac_stereo.h.
#include <algorithm>
#include <cmath>
#include <new>

#include "aac_encoder_internal.h"
#include "aac_stereo.h"
#include "aac_tns.h"

const int16_t pnsSfbLowCutBorderLong[12] = {15, 16, 19, 19, 20, 24, 29, 31, 29, 33, 34, 36};
const int16_t pnsSfbMidCutBorderLong[12] = {20, 21, 24, 25, 26, 30, 36, 37, 37, 41, 42, 40};
const int16_t pnsSfbMidCutBorderShort[12] = {4, 4, 6, 6, 7, 8, 11, 11, 13, 14, 15, 15};

// ---------------------------------------------------------------------------------------------
// DCT-II

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

int InitDCT2(AACDCT2Table* table, int maxSize) {
  table->maxSize = 0;
  if (maxSize < 2 || maxSize > kAacMaxDct2 || (maxSize & (maxSize - 1)) != 0) return 1;
  for (int n = maxSize; n >= 2; n /= 2) {
    for (int i = 0; i < n / 2; ++i) {
      table->factor[n / 2 - 1 + i] = float(0.5 / std::cos(kPi * (2 * i + 1) / (2.0 * n)));
    }
  }
  table->maxSize = maxSize;
  return 0;
}

namespace {

// Even/odd split: X[2k] is the half-length DCT of x[i] + x[n-1-i], X[2k+1] = B[k] + B[k+1] with B
// the half-length DCT of (x[i] - x[n-1-i]) / (2 cos(pi (2i + 1) / (2n))).
void dct2Split(const float* factor, float* x, int n) {
  if (n < 2) return;
  const int h = n / 2;
  float a[kAacMaxDct2 / 2], d[kAacMaxDct2 / 2];
  const float* f = factor + h - 1;
  for (int i = 0; i < h; ++i) {
    a[i] = x[i] + x[n - 1 - i];
    d[i] = (x[i] - x[n - 1 - i]) * f[i];
  }
  dct2Split(factor, a, h);
  dct2Split(factor, d, h);
  for (int k = 0; k < h; ++k) {
    x[2 * k] = a[k];
    x[2 * k + 1] = d[k] + (k + 1 < h ? d[k + 1] : 0.0f);
  }
}

}  // namespace

void DCT2(const AACDCT2Table* table, float* values, int n) {
  if (n < 2 || n > table->maxSize || (n & (n - 1)) != 0) return;
  dct2Split(table->factor, values, n);
}

// ---------------------------------------------------------------------------------------------
// Noise substitution

AACPNSInfo* CreatePNSInfo(const AACDCT2Table* dct) {
  AACPNSInfo* info = new (std::nothrow) AACPNSInfo{};
  if (info) info->dct = dct;
  return info;
}

AACPNSInfo* ClosePNSInfo(AACPNSInfo* info) {
  delete info;
  return nullptr;
}

void InitPNSInfo(AACPNSInfo* info, const AACPnsParams* p, const AACSfbInfo* bands, int rateIndex) {
  const int r = std::clamp(rateIndex, 0, 11);
  info->mode = p->flag != 0 ? 1 : 0;
  int longBand = 0, shortBand = 0;
  const int frameLength = bands->longLayout.numSfb > 0 ? bands->longLayout.bandEnd[bands->longLayout.numSfb - 1] : 1024;
  MapToSfb(float(p->startFreq), frameLength, r, &longBand, &shortBand);
  info->midCutLong = int16_t(std::max<int>(longBand, pnsSfbMidCutBorderLong[r]));
  info->midCutShort = int16_t(std::max<int>(pnsSfbMidCutBorderShort[r], shortBand));
  info->lowCut = pnsSfbLowCutBorderLong[r];
  info->exponentFloor = p->factor2;
  const float limit = float(std::pow(10.0, -0.1 * double(p->factor1)));
  if (info->mode == 1) {
    info->flatness[0] = 0.39810717f;  // 10^(-0.4)
    info->flatness[1] = limit;
  } else {
    info->flatness[0] = limit;
    info->flatness[1] = limit;
  }
  std::fill_n(info->weightStart, 4, 0.7f);
  std::fill_n(info->smoothedGain, kAacMaxSfb, 0.0f);
  std::fill_n(info->history, kAacMaxSfb, uint8_t(0));
}

// A decoder fills a noise band with noise of energy 2^(e/2) in the domain of its dequantised lines,
// which is the domain of this encoder's MDCT lines, so e = 2 log2(band energy), written rounded to
// the nearest integer (within 0.75 dB). The band width takes no part: the decoder normalises the
// band as a whole.
float PnsNoiseEnergy(int, float energy) { return float(2.0 * std::log2(double(energy))); }

namespace {

constexpr float kPnsMinEnergy = 1e-9f;

// The level the decisions compare (below 80 for a noise band; the pair rule compares two of them):
// 4 ln(width) + 2 ln(energy). The value written is PnsNoiseEnergy.
float decisionLevel(int width, float energy) {
  return float(4.0 * std::log(double(width)) + 2.0 * std::log(double(energy)));
}

struct PnsRange {
  int first, end;
  float gainCap, flatness, exponentFloor, w1, w2;
};

int pnsRanges(const AACPNSInfo* info, int coded, PnsRange* out) {
  int n = 0;
  if (info->mode == 1) {
    out[n++] = {info->lowCut, info->midCutLong, 1.15f, info->flatness[0], 4.0f, info->weightStart[0],
                info->weightStart[1]};
    out[n++] = {info->midCutLong, coded, 1.45f, info->flatness[1], info->exponentFloor, info->weightStart[2],
                info->weightStart[3]};
  } else {
    out[n++] = {info->midCutLong, coded, 1.45f, info->flatness[0], info->exponentFloor, info->weightStart[0],
                info->weightStart[1]};
  }
  for (int i = 0; i < n; ++i) {
    out[i].first = std::clamp(out[i].first, 0, coded);
    out[i].end = std::clamp(out[i].end, out[i].first, coded);
  }
  return n;
}

// Prediction gain of the band's lines over frequency (no lag window): 0 for silent lines, -1 when
// the prediction error vanishes.
float predictionGain(const float* x, int n, int order) {
  static const float kFlatLag[kAacTnsMaxOrder + 1] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  float lpc[kAacTnsMaxOrder + 1], parcor[kAacTnsMaxOrder + 1], acf[kAacTnsMaxOrder + 1];
  return Levinson(x, kFlatLag, n, std::clamp(order, 0, 10), lpc, parcor, acf);
}

// Ratio of the energy of the low half of the band's DCT-II to that of the high half (lines padded
// with zeros to 16, 32 or 64 points, first coefficient scaled to the orthonormal weight).
float dctFlatness(const AACDCT2Table* dct, const float* x, int width) {
  const int size = width <= 16 ? 16 : (width <= 32 ? 32 : 64);
  if (!dct || size > dct->maxSize) return 0.0f;
  float buf[kAacMaxDct2] = {};
  std::copy_n(x, width, buf);
  DCT2(dct, buf, size);
  buf[0] *= 0.70710677f;
  const float low = GetEnergy(buf, size / 2), high = GetEnergy(buf + size / 2, size / 2);
  return high > 0.0f ? low / high : 0.0f;
}

}  // namespace

void PNS_Spectra(AACChannelData* ch, AACPNSInfo* info) {
  if (!info || ch->windowSequence == kEightShort) return;
  const int coded = ch->maxSfb;
  PnsRange ranges[2];
  const int count = pnsRanges(info, coded, ranges);
  const float* x = ch->spectrum[0];
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int ri = 0; ri < count; ++ri) {
      const PnsRange& rg = ranges[ri];
      if (rg.first >= rg.end) continue;
      float gains[kAacMaxSfb], tonality[kAacMaxSfb];
      float gainMean = 0.0f, tonalMean = 0.0f;
      for (int b = rg.first; b < rg.end; ++b) {
        const int start = ch->sfbOffset[g][b], width = ch->sfbOffset[g][b + 1] - start;
        gains[b] = predictionGain(x + start, width, std::min(width / 4, 10));
        gainMean += std::min(gains[b], rg.gainCap);
        const float d = ch->sfbEnergy[g][b] / float(width);
        float dev = 0.0f;
        for (int i = start; i < start + width; ++i) dev += std::fabs(d - x[i] * x[i]);
        tonality[b] = d / (dev / float(width) + 1e-20f);
        tonalMean += tonality[b];
      }
      const int n = rg.end - rg.first;
      gainMean /= float(n);
      tonalMean /= float(n);
      const float spread = tonalMean > 0.0f ? std::max(tonalMean, 1.0f / tonalMean) : 1.0f;
      const float bound = std::pow(spread, std::max(2.6f * gainMean, rg.exponentFloor));
      float w1 = rg.w1, w2 = rg.w2;
      for (int b = rg.first; b < rg.end; ++b) {
        const int start = ch->sfbOffset[g][b], width = ch->sfbOffset[g][b + 1] - start;
        float& h = info->smoothedGain[b];
        const bool settled = (info->history[b] & 3) == 3 && b + 10 <= coded;
        const float weight = (h == 0.0f || settled) ? 1.0f : h;
        const float energy = ch->sfbEnergy[g][b];
        bool noise = false;
        if (energy >= kPnsMinEnergy && gains[b] < weight * w1 * gainMean) {
          const float v = (width > 64 || coded < 16) ? 0.0f : dctFlatness(info->dct, x + start, width);
          const float t = tonality[b];
          noise = v < rg.flatness * w2 && (t < 1.0f / bound || t > bound) && decisionLevel(width, energy) < 80.0f;
        }
        if (noise) {
          ch->codebook[g][b] = 13;
          ch->scalefactor[g][b] = int16_t(std::lround(PnsNoiseEnergy(width, energy)));
          h = h == 0.0f ? gains[b] : 0.25f * h + 0.75f * gains[b];
        } else {
          ch->codebook[g][b] = 0;
          h = 0.0f;
        }
        info->history[b] = uint8_t(((info->history[b] << 1) | (noise ? 1 : 0)) & 3);
        w1 = std::sqrt(w1);
        w2 = std::sqrt(w2);
      }
    }
  }
}

void PNS_StereoPair(AACChannelPair* pair) {
  AACChannelData* c[2] = {&pair->channel[0], &pair->channel[1]};
  const AACPNSInfo* info = static_cast<const AACPNSInfo*>(c[0]->pnsState);
  if (!info || !c[1]->pnsState) return;
  const int coded = c[0]->maxSfb;
  PnsRange ranges[2];
  int count = 0;
  if (c[0]->windowSequence == kEightShort) {
    ranges[count++] = {std::clamp<int>(info->midCutShort, 0, coded), coded, 0, 0, 0, 0, 0};
  } else {
    count = pnsRanges(info, coded, ranges);
  }
  for (int g = 0; g < c[0]->numWindowGroups; ++g) {
    for (int ri = 0; ri < count; ++ri) {
      for (int b = ranges[ri].first; b < ranges[ri].end; ++b) {
        const bool noise[2] = {c[0]->codebook[g][b] == 13, c[1]->codebook[g][b] == 13};
        if (noise[0] == noise[1]) continue;
        const int loud = noise[0] ? 0 : 1, quiet = 1 - loud;
        // A band below the noise floor stays silent rather than becoming noise.
        if (c[quiet]->sfbEnergy[g][b] < kPnsMinEnergy || IsSpecialHCbBand(c[quiet]->codebook[g][b])) continue;
        const int width = c[0]->sfbOffset[g][b + 1] - c[0]->sfbOffset[g][b];
        const float nLoud = decisionLevel(width, c[loud]->sfbEnergy[g][b]);
        const float nQuiet = decisionLevel(width, c[quiet]->sfbEnergy[g][b]);
        if (nLoud - nQuiet > 1.0f) {
          c[quiet]->codebook[g][b] = 13;
          c[quiet]->scalefactor[g][b] = int16_t(std::lround(PnsNoiseEnergy(width, c[quiet]->sfbEnergy[g][b])));
        }
      }
    }
  }
}

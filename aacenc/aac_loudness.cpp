// AAC encoder loudness model: ERB bands on the FFT bins, roex excitation, masking levels with a
// two-frame rise limit, and their sums per scalefactor band.
#include "aac_loudness.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "aac_encoder_internal.h"
#include "aac_tns.h"

namespace {

// Growth factor up to which LoudnessThreshold takes over a band's new masking level. With an
// earlier level of 2, a mask of 80 passes, while 81 leaves the level at 2.
constexpr float kMaskRise = 40.0f;

// 4 f / ERB(f): the roex slope parameter at frequency f.
float roexSlope(float f) { return 4.0f * f / (f * 0.001f * 107.77167f + 24.673f); }

// Equals 1 at g = 0 and falls steadily as p g grows, for example to about 0.74 at p g = 1.
float roexWeight(float p, float g) { return (1.0f + p * g) * std::exp(-p * g); }

// maxERB 49 gives 99 bands, exactly kAacMaxErbBands, so a larger value needs larger arrays.
AACErbRateRow row(float maxERB, int16_t refBand) {
  return {maxERB, maxERB + 0.5f, int16_t(2 * maxERB), int16_t(2 * maxERB + 1), refBand};
}

}  // namespace

const AACErbRateRow AAC_ERBSampleRateInfo[12] = {
    row(49.0f, 69), row(48.0f, 67), row(45.0f, 61), row(43.0f, 57), row(42.0f, 55), row(39.0f, 50),
    row(36.0f, 44), row(36.0f, 44), row(33.0f, 39), row(30.0f, 33), row(30.0f, 33), row(27.0f, 28),
};

// Band j runs from ERB number 0.25 + 0.5 j to 0.75 + 0.5 j, centred between them. The edges are
// parked in invBandwidth until InitPsychMooreData turns them into reciprocals.
void Init_ERBlev(AACMooreData* d) {
  const int K = d->numBands;
  const double limit = double(d->row->limit);
  std::fill_n(d->invBandwidth, kAacMaxErbBands + 1, 0.0f);
  std::fill_n(d->centre, kAacMaxErbBands, 0.0f);
  for (int i = 0; i <= K && 0.25 + 0.5 * i <= limit + 0.5; ++i) d->invBandwidth[i] = float(erb2hz(0.25 + 0.5 * i));
  for (int j = 0; j < K && 0.5 + 0.5 * j <= limit + 0.25; ++j) d->centre[j] = float(erb2hz(0.5 + 0.5 * j));
}

void Init_ERBlev2(const AACMooreData* d, AACErbBinMap* m, int N) {
  const int K = d->numBands;
  const float* edge = d->invBandwidth;  // still the edges while initialising
  const int bins = N / 2;
  const double binHz = double(d->sampleRate) / N;
  // Lower edge of bin i, since bins are centred on multiples of binHz. At 48000 Hz and N = 2048,
  // bin 10 covers about 222.7 to 246.1 Hz.
  auto f = [binHz](int i) { return float((i - 0.5) * binHz); };
  std::fill_n(m->first, kAacMaxErbBands, int16_t(0));
  std::fill_n(m->last, kAacMaxErbBands, int16_t(0));
  std::fill_n(m->wFirst, kAacMaxErbBands, 0.0f);
  std::fill_n(m->wLast, kAacMaxErbBands, 0.0f);
  m->numBins = int16_t(std::min(bins, kAacFrameLines));
  int j = 0, k = 0;
  // Bands and bins are walked together in ascending frequency. k is not advanced after a band is
  // stored, because its last bin may also hold the start of the next band, or several narrow bands
  // whole.
  while (j < K && k < bins) {
    // Edges that Init_ERBlev left at zero end the walk here, and the remaining bands keep zero
    // weights.
    if (edge[j + 1] - edge[j] <= 0.0f) break;
    if (edge[j + 1] <= f(k)) {
      ++j;
      continue;
    }
    if (f(k + 1) <= edge[j]) {
      ++k;
      continue;
    }
    m->first[j] = int16_t(k);
    // Overlap of band and bin divided by the bin width. A band lying inside one bin gets its full
    // share here, with first equal to last.
    m->wFirst[j] = (std::min(edge[j + 1], f(k + 1)) - std::max(edge[j], f(k))) / (f(k + 1) - f(k));
    while (k + 1 < bins && f(k + 1) < edge[j + 1]) ++k;
    m->last[j] = int16_t(k);
    m->wLast[j] = (std::min(edge[j + 1], f(k + 1)) - std::max(f(k), edge[j])) / (f(k + 1) - f(k));
    ++j;
  }
  // The lowest band takes its first bin whole, whatever the overlap.
  m->wFirst[0] = 1.0f;
}

void InitRoexFilter(AACMooreData* d) {
  const int K = d->numBands;
  const int r = d->row->refBand;
  const float fr = d->centre[r];
  std::fill_n(d->roex, kAacRoexWeights, 0.0f);
  const float p = roexSlope(fr);
  // Slot 10 is the reference band itself, slots 0 to 9 the ten bands below and 11 to 17 the seven
  // above. newloud applies these weights by band distance around every band.
  for (int j = r - 10, i = 0; j <= r + 7; ++j, ++i) {
    if (j < 0 || j >= K) continue;
    const float g = std::fabs(d->centre[j] - fr) / fr;
    if (g > 4.0f) break;
    d->roex[i] = roexWeight(p, g);
  }
  d->roex[10] = 1.0f;
  for (int i = 0; i < K; ++i) d->slope[i] = roexSlope(d->centre[i]);
  for (int i = 0; i < kAacRoexReach; ++i) {
    int reach = K;
    for (int j = 0; j < K; ++j) {
      // Below the centre the ratio stays under 1, so this finds the first band centred above five
      // times centre[i]. newloud uses it as an exclusive upper end.
      if (d->centre[i] > 0.0f && std::fabs(d->centre[j] - d->centre[i]) / d->centre[i] > 4.0f) {
        reach = j;
        break;
      }
    }
    d->reach[i] = uint8_t(std::min(reach, 255));
  }
}

namespace {

// Bands in use and line limit of one FFT size against the start line s of the highest coded band.
void bandsInUse(AACErbBinMap* m, int K, int s) {
  int count = 0, l = 0;
  for (int i = 0; i < K; ++i) {
    l = std::max<int>(m->last[i], m->first[i] + 1);
    ++count;
    // Stops at the first band that reaches line s - 1. For s = 100 that is a band with l of 99 or
    // more, giving a line limit of at least 100.
    if (l >= s - 1) break;
  }
  m->numBands = int16_t(count);
  m->lineLimit = int16_t(std::clamp(l + 1, 0, kAacFrameLines));
}

int highestCodedStart(const AACSfbLayout& l, int limit) {
  // The limit is a count of bands, so a limit of 3 makes band 2 the highest, starting at
  // bandEnd[1]. Zero is treated as one band.
  limit = std::clamp(limit, 1, int(l.numSfb));
  return limit >= 2 ? l.bandEnd[limit - 2] : 0;
}

}  // namespace

int InitPsychMooreData(AACMooreData* d, const AACSfbInfo* bands, int longLimit, int shortLimit, int sampleRate) {
  if (!d || !bands) return 0;
  const int index = GetSampleRateIndex(sampleRate);
  if (index > 11 || bands->longLayout.numSfb <= 0 || bands->shortLayout.numSfb <= 0) return 0;
  d->sampleRate = sampleRate;
  d->row = &AAC_ERBSampleRateInfo[index];
  d->numBands = std::min<int16_t>(d->row->numBands, kAacMaxErbBands);
  Init_ERBlev(d);
  const int K = d->numBands;
  // 2048 and 256 points for 1024-sample frames (1920 and 240 for 960-sample frames).
  const int longLines = bands->longLayout.bandEnd[bands->longLayout.numSfb - 1];
  const int shortLines = bands->shortLayout.bandEnd[bands->shortLayout.numSfb - 1];
  // Both maps must be built before the loop below overwrites the band edges they read.
  Init_ERBlev2(d, &d->map[0], 2 * longLines);
  Init_ERBlev2(d, &d->map[1], 2 * shortLines);
  bandsInUse(&d->map[0], K, highestCodedStart(bands->longLayout, longLimit));
  bandsInUse(&d->map[1], K, highestCodedStart(bands->shortLayout, shortLimit));
  // Works in place only in ascending order, as entry k + 1 must still be an edge when entry k is
  // replaced. Edges of 100 and 125 Hz give 0.04.
  for (int k = 0; k < K; ++k) {
    const float w = d->invBandwidth[k + 1] - d->invBandwidth[k];
    d->invBandwidth[k] = w > 0.0f ? 1.0f / w : 0.0f;
  }
  d->invBandwidth[K] = 0.0f;
  InitRoexFilter(d);
  d->lineSpacingLong = float(sampleRate) / 2.0f / float(longLines);
  d->lineSpacingShort = float(sampleRate) / 2.0f / float(shortLines);
  return 1;
}

void ClosePsychMoreData(AACMooreData* d) {
  if (d) *d = AACMooreData{};
}

AACMooreModel* CreatePsychMooreModel(const AACMooreData*) { return new (std::nothrow) AACMooreModel{}; }

int ClosePsychMooreModel(AACMooreModel* m) {
  delete m;
  return 0;
}

void erblev3(const float* power, const AACErbBinMap* m, int n, float* P) {
  for (int i = 0; i < n; ++i) {
    const int a = m->first[i], b = m->last[i];
    float e = power[a] * m->wFirst[i];
    for (int k = a + 1; k < b; ++k) e += power[k];
    // When first equals last, wFirst already holds the whole share, so adding this term would
    // count the bin twice.
    if (b > a) e += power[b] * m->wLast[i];
    // The floor keeps the powers positive for the logarithms in newloud.
    P[i] = std::max(e, 1.0f);
  }
}

void newloud(const AACMooreData* d, const float* P, int n, float* out, float* work) {
  const float* fc = d->centre;
  const float* w = d->roex;
  const float* p = d->slope;
  // The caller's work area is split into three runs of n: the largest weighted power, the
  // upper-side sum and the sum of weights.
  float* D = work;
  float* U = work + n;
  float* S = work + 2 * n;
  float level[kAacMaxErbBands];
  std::fill_n(work, 3 * n, 0.0f);
  for (int i = 0; i < n; ++i) {
    for (int j = std::max(i - 10, 0); j < i; ++j) D[j] = std::max(D[j], P[j] * w[10 - (i - j)]);
    // Offsets 0 to 7 are the upper half of the 18 weights, so i + 8 is the exclusive end.
    int top = std::min(i + 8, n);
    if (i < kAacRoexReach) top = std::min<int>(top, d->reach[i]);
    for (int j = i; j < top; ++j) {
      const float weight = w[10 + (j - i)];
      S[i] += weight;
      U[i] += P[j] * weight;
      D[j] = std::max(D[j], P[j] * weight);
    }
  }
  for (int j = 0; j < n; ++j) level[j] = D[j] > 0.0f ? 0.011588909f * (10.0f * std::log10(D[j]) - 51.0f) : 0.0f;
  for (int i = 0; i < n; ++i) {
    float lower = 0.0f;
    for (int j = std::max(i - 10, 0); j < i; ++j) {
      const float g = std::fabs(fc[j] - fc[i]) / fc[i];
      // Levels above 51 dB make the slope shallower, so louder lower bands reach further up. The
      // minimum of 0.1 keeps it positive.
      const float pl = std::max(p[i] - 0.0040561180f * p[i] * level[j], 0.1f);
      const float v = roexWeight(pl, g);
      S[i] += v;
      lower += P[j] * v;
    }
    float X = std::max(U[i] + lower, 1e-10f) * S[i];
    if (fc[i] < 4000.0f) X *= 0.5f;
    out[i] = std::log10(std::max(X, 1e-30f));
  }
}

void LoudnessThreshold(const float* power, float* lines, const AACMooreData* d, AACMooreModel* memory,
                       AACChannelData* ch, float offset, float bps, const float* tonality, const AACSfbLayout* layout,
                       int window, int isLong) {
  const AACErbBinMap* m = &d->map[isLong ? 0 : 1];
  const int n = m->numBands;
  const int blockLines = m->numBins;
  const float spacing = isLong ? d->lineSpacingLong : d->lineSpacingShort;
  float P[kAacMaxErbBands], X[kAacMaxErbBands], work[3 * kAacMaxErbBands];
  erblev3(power, m, n, P);
  newloud(d, P, n, X, work);
  std::fill_n(lines, blockLines, 0.0f);
  // The TNS state may be null; the band range is then empty and no level is lowered.
  const AACTnsInfo* tns = static_cast<const AACTnsInfo*>(ch->tnsState);
  const bool tnsActive = tns && tns->present && tns->window[window & 7].active;
  const int tnsStart = tns ? (isLong ? tns->psyStartLong : tns->psyStartShort) : 0;
  const int tnsStop = tns ? (isLong ? tns->psyStopLong : tns->psyStopShort) : 0;
  for (int i = 0; i < n; ++i) {
    // Spacing over bandwidth turns the band's level into a share per line: a band four lines wide
    // gives each line a quarter.
    const float mask = std::pow(10.0f, std::max(X[i] - offset, -0.5f)) * d->invBandwidth[i] * spacing;
    const float p1 = memory->previous[i];
    const float u = kMaskRise * p1 < mask ? p1 : mask;
    memory->older[i] = p1;
    const float older = memory->older[i];
    const float B = u > kMaskRise * older ? older : u;
    // Keeps a band from staying at zero after zeroed memory: with an earlier level of 0, a mask of
    // 100 enters as 1.
    float t = 0.001f * mask > B ? 0.01f * mask : B;
    // Stored before the TNS reduction, so the factor 0.25 does not carry into the next window's
    // comparison.
    memory->previous[i] = t;
    if (tnsActive && i >= tnsStart && i < tnsStop) t *= 0.25f;
    const int a = m->first[i], b = m->last[i];
    if (a >= blockLines) continue;
    // Accumulates because neighbouring bands can share an edge line, each adding its own fraction.
    lines[a] += t * m->wFirst[i];
    for (int k = a + 1; k < b && k < blockLines; ++k) lines[k] += t;
    if (b > a && b < blockLines) lines[b] += t * m->wLast[i];
  }
  const float toneLimit = bps < 1.0f ? 4000.0f : 8000.0f;
  float* thr = ch->sfbInvThr[window & 7];
  const float* energy = ch->sfbSdftEnergy[window & 7];
  int start = 0;
  for (int b = 0; b < layout->numSfb; ++b) {
    const int end = std::min<int>(layout->bandEnd[b], blockLines);
    float sum = 0.0f;
    for (int k = start; k < end; ++k) sum += lines[k];
    // Tonality is zero or negative, so this can only lower the threshold; -2.5 scales it by about
    // 0.003.
    if (spacing * float(start) < toneLimit) sum *= std::pow(10.0f, tonality[b]);
    // A threshold more than ten times the band's energy is replaced by the no-threshold mark,
    // which includes any positive sum over a silent band.
    thr[b] = sum > 10.0f * energy[b] ? kAacNoThreshold : sum;
    start = end;
  }
}

void LoudnessTonality(const float* sdft, const AACSfbLayout* layout, float spacing, float* tonality) {
  int start = 0;
  for (int b = 0; b < layout->numSfb; ++b) {
    const int end = layout->bandEnd[b];
    tonality[b] = 0.0f;
    if (spacing * float(start) < 8000.0f && end > start) {
      double logSum = 0.0, sum = 0.0;
      for (int k = start; k < end; ++k) {
        const double p = double(sdft[2 * k]) * sdft[2 * k] + double(sdft[2 * k + 1]) * sdft[2 * k + 1];
        sum += p;
        // The floor applies to the logarithm only, so an empty line stays finite here and leaves
        // the arithmetic mean untouched.
        logSum += std::log10(std::max(p, 1e-30));
      }
      const int w = end - start;
      const double mean = sum / w;
      if (mean > 0.0) {
        // A flat band has equal means and gives 0. A geometric mean 1000 times below the
        // arithmetic one gives m = 0.5 and an offset of -2.5.
        const double m = -(logSum / w - std::log10(mean)) / 6.0;
        tonality[b] = float(-5.0 * std::min(std::max(m, 0.0), 1.0));
      }
    }
    start = end;
  }
}

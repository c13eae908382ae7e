// AAC encoder analysis filter bank; see aac_filterbank.h.
#include "aac_filterbank.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "aac_tables.h"
#include "transform/aac_transform.h"

// Prepares long blocks for the MDCT and describes how the spectrum splits into scalefactor bands.
// InitInvMCDTWindows has to run first, because WindowLongData reads the window halves it stores to
// turn two frames of N samples into 2N windowed ones. Once a transform has produced the shifted
// DFT, SDFT2MDCT takes the coefficients from its real parts. Band edges are kept as end lines,
// reached by stepping one entry past the leading offset of a table; AACSfbInfoInit turns them into
// widths per block type and MapToSfb searches them by frequency.
const uint16_t* const sfb_96_1024 = aac_swb_offset_1024_96 + 1;
const uint16_t* const sfb_96_128 = aac_swb_offset_128_96 + 1;
const uint16_t* const sfb_64_1024 = aac_swb_offset_1024_64 + 1;
const uint16_t* const sfb_64_128 = aac_swb_offset_128_96 + 1;  // 64000 Hz uses the 96000 Hz short table
const uint16_t* const sfb_48_1024 = aac_swb_offset_1024_48 + 1;
const uint16_t* const sfb_48_128 = aac_swb_offset_128_48 + 1;
const uint16_t* const sfb_32_1024 = aac_swb_offset_1024_32 + 1;
const uint16_t* const sfb_24_1024 = aac_swb_offset_1024_24 + 1;
const uint16_t* const sfb_24_128 = aac_swb_offset_128_24 + 1;
const uint16_t* const sfb_16_1024 = aac_swb_offset_1024_16 + 1;
const uint16_t* const sfb_16_128 = aac_swb_offset_128_16 + 1;
const uint16_t* const sfb_8_1024 = aac_swb_offset_1024_8 + 1;
const uint16_t* const sfb_8_128 = aac_swb_offset_128_8 + 1;

// A view on the table module: band counts come from the sized declarations, so the whole table is
// constant-initialised (no static-initialisation order dependency).
#define AAC_RATE_ROW(rate, L, S)                                                        \
  {                                                                                     \
    rate, int16_t(std::size(aac_swb_offset_1024_##L) - 1), aac_swb_offset_1024_##L + 1, \
        int16_t(std::size(aac_swb_offset_128_##S) - 1), aac_swb_offset_128_##S + 1      \
  }

// Neighbouring rates share band tables: 88200 Hz reads the 96000 Hz ones, and 32000 Hz pairs its
// own long table with the 48000 Hz short one.
const AACSampleRateInfo AAC_sampleRateInfo[16] = {
    AAC_RATE_ROW(96000, 96, 96), AAC_RATE_ROW(88200, 96, 96), AAC_RATE_ROW(64000, 64, 96),
    AAC_RATE_ROW(48000, 48, 48), AAC_RATE_ROW(44100, 48, 48), AAC_RATE_ROW(32000, 32, 48),
    AAC_RATE_ROW(24000, 24, 24), AAC_RATE_ROW(22050, 24, 24), AAC_RATE_ROW(16000, 16, 16),
    AAC_RATE_ROW(12000, 16, 16), AAC_RATE_ROW(11025, 16, 16), AAC_RATE_ROW(8000, 8, 8),
    {0, 0, nullptr, 0, nullptr}, {0, 0, nullptr, 0, nullptr}, {0, 0, nullptr, 0, nullptr},
    {0, 0, nullptr, 0, nullptr}};
#undef AAC_RATE_ROW

// Sampling at i + 0.5 makes the half power-complementary: window[i]^2 + window[n-1-i]^2 = 1, which
// overlap-add needs for exact reconstruction.
void GetSinWindow(float* window, int n) {
  for (int i = 0; i < n; ++i) window[i] = float(std::sin(3.14159265358979323846 * (i + 0.5) / (2.0 * n)));
}

void GetKbdWindow(const float** pointer, int n) {
  *pointer = (n == 120 || n == 128 || n == 960) ? aacKbdWindow(n) : aacKbdWindow(1024);
}

// The table holds borrowed pointers, so nothing here has to be freed. N / 8 is the short length,
// 128 for 1024 and 120 for 960.
int InitInvMCDTWindows(AACFilterBankTables* tables, int N, int) {
  if (N != 1024 && N != 960) return 1;
  tables->frameLength = N;
  tables->sineLong = aacSineWindow(N);
  tables->sineShort = aacSineWindow(N / 8);
  tables->window[0][0] = tables->sineLong;
  tables->window[0][1] = tables->sineShort;
  GetKbdWindow(&tables->window[1][0], N);
  GetKbdWindow(&tables->window[1][1], N / 8);
  return 0;
}

void WindowLongData(const float* older, const float* newer, float* out, int seq, int N, const uint8_t* shapes,
                    const AACFilterBankTables* t) {
  const int n = N / 8, flat = (N - n) / 2;
  // The rising half uses the previous block's shape and the falling half the current one, so that
  // the two halves that overlap between neighbouring blocks match and their aliasing cancels.
  const int cur = shapes[0] ? 1 : 0, prev = shapes[1] ? 1 : 0;
  const float* longPrev = t->window[prev][0];
  const float* longCur = t->window[cur][0];
  const float* shortPrev = t->window[prev][1];
  const float* shortCur = t->window[cur][1];
  // The rise is squeezed into the middle n samples to meet the short slope of the block before.
  // With N = 1024, n is 128 and flat 448: samples 0..447 are zero, 448..575 follow the short
  // window and 576..1023 pass unchanged.
  if (seq == kLongStop) {
    std::fill_n(out, flat, 0.0f);
    for (int i = 0; i < n; ++i) out[flat + i] = older[flat + i] * shortPrev[i];
    std::copy(older + flat + n, older + N, out + flat + n);
  } else {
    for (int i = 0; i < N; ++i) out[i] = older[i] * longPrev[i];
  }
  // Mirror image of the long-stop rise: flat ones, a short fall read backwards, then zeros, so
  // that the next block can start with short windows.
  if (seq == kLongStart) {
    std::copy_n(newer, flat, out + N);
    for (int i = 0; i < n; ++i) out[N + flat + i] = newer[flat + i] * shortCur[n - 1 - i];
    std::fill_n(out + N + flat + n, flat, 0.0f);
  } else {
    for (int i = 0; i < N; ++i) out[N + i] = newer[i] * longCur[N - 1 - i];
  }
}

void SDFT2MDCT(float* mdct, const float* sdft, int lines, int blockLength, int isLong, int taper) {
  lines = std::clamp(lines, 0, blockLength);
  for (int k = 0; k < lines; ++k) mdct[k] = 2.0f * sdft[2 * k];
  std::fill(mdct + lines, mdct + blockLength, 0.0f);
  if (!taper) return;
  // The count never exceeds lines, so the index below cannot go negative when very few lines are
  // kept.
  const int count = std::min(isLong ? 9 : 4, lines);
  float f = 0.9f;
  for (int i = 0; i < count; ++i) {
    mdct[lines - count + i] *= f;
    f = isLong ? f * f : f * f * f * f;
  }
}

namespace {
void buildLayout(AACSfbLayout* l, int num, const uint16_t* ends, int windows) {
  l->numSfb = int16_t(num);
  l->bandEnd = ends;
  for (int b = 0; b < num; ++b) l->bandWidth[b] = int16_t(ends[b] - (b ? ends[b - 1] : 0));
  l->numWindows = int16_t(windows);
  l->numGroups = 1;
  std::fill_n(l->groupLen, kAacMaxGroups, int16_t(0));
  l->groupLen[0] = int16_t(windows);
}
}  // namespace

int AACSfbInfoInit(AACSfbInfo* info, int rateIndex, int is960) {
  *info = AACSfbInfo{};
  if (rateIndex < 0 || rateIndex >= kAacNumSfIndices) return 1;
  if (is960) {
    buildLayout(&info->longLayout, aac_num_swb_960[rateIndex], aac_swb_offset_960[rateIndex] + 1, 1);
    buildLayout(&info->shortLayout, aac_num_swb_120[rateIndex], aac_swb_offset_120[rateIndex] + 1, 8);
  } else {
    buildLayout(&info->longLayout, aac_num_swb_1024[rateIndex], aac_swb_offset_1024[rateIndex] + 1, 1);
    buildLayout(&info->shortLayout, aac_num_swb_128[rateIndex], aac_swb_offset_128[rateIndex] + 1, 8);
  }
  // The slots point into this same object, so a plain copy of the struct would still refer to the
  // layouts of the source.
  info->slot[kOnlyLong] = &info->longLayout;
  info->slot[kLongStart] = &info->longLayout;
  info->slot[kEightShort] = &info->shortLayout;
  info->slot[kLongStop] = &info->longLayout;
  return 0;
}

namespace {
// Returns a count of bands, not an index: the nearest edge ends[best] closes best + 1 bands. The
// final min also makes an empty table return 0.
int nearestEdge(float f, float width, const uint16_t* ends, int num) {
  int best = 0;
  float bestDist = 1e30f;
  for (int b = 0; b < num; ++b) {
    const float d = std::fabs(ends[b] * width - f);
    if (d <= bestDist) {  // ties go to the upper edge
      bestDist = d;
      best = b;
    }
  }
  return std::min(best + 1, num);
}
}  // namespace

float MapToSfb(float frequencyHz, int N, int rateIndex, int* longBand, int* shortBand) {
  if (rateIndex < 0 || rateIndex >= kAacNumSfIndices || N <= 0) {
    if (longBand) *longBand = 0;
    if (shortBand) *shortBand = 0;
    return 0.0f;
  }
  const AACSampleRateInfo& r = AAC_sampleRateInfo[rateIndex];
  const float w = float(r.sampleRate) / 2.0f / float(N);
  if (longBand) *longBand = nearestEdge(frequencyHz, w, r.longEnd, r.numLong);
  if (shortBand) *shortBand = nearestEdge(frequencyHz, 8.0f * w, r.shortEnd, r.numShort);
  return w;
}

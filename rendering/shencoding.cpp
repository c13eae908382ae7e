// Spherical-harmonic encoding: Legendre table, SN3D gains and order of a channel count.
//
// The table holds the associated Legendre functions P_n^m(x), x = sin(elevation), from the
// standard three-term recurrence (e.g. Press et al., Numerical Recipes, 3rd ed., section 6.7):
//   P_m^m     = (-1)^m (2m - 1)!! (1 - x^2)^(m/2)
//   P_(m+1)^m = x (2m + 1) P_m^m
//   P_n^m     = ((2n - 1) x P_(n-1)^m - (n + m - 1) P_(n-2)^m) / (n - m)
// The SN3D factor sqrt((2 - delta_m0) (n - |m|)! / (n + |m|)!) is applied per call, with the sign
// of odd |m| flipped to cancel the table's Condon-Shortley phase.
#include "shencoding.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "allocation_note.h"
#include "channelgain.h"

namespace {

constexpr float kPi = 3.1415927f;

void fillLegendreTable(LegendreCoeffsTable& table) {
  constexpr double kPiD = 3.14159265358979323846;
  for (int t = 0; t < kLegendreColumns; ++t) {
    double const el = (t / 1000.0 - 0.5) * kPiD;
    double const x = std::sin(el);
    // (1 - x^2)^(1/2) = cos(el); exact 0 at the poles.
    double const s = std::sqrt(std::max(0.0, 1.0 - x * x));
    double pmm = 1.0;  // P_m^m
    for (int m = 0; m <= kShMaxOrder; ++m) {
      if (m > 0) pmm *= -(2.0 * m - 1.0) * s;
      double prev2 = 0.0;  // P_(n-2)^m
      double prev1 = pmm;  // P_(n-1)^m
      table[m * (m + 1) / 2 + m][t] = static_cast<float>(pmm);
      for (int n = m + 1; n <= kShMaxOrder; ++n) {
        double const p = n == m + 1 ? x * (2.0 * m + 1.0) * pmm
                                    : ((2.0 * n - 1.0) * x * prev1 - (n + m - 1.0) * prev2) / (n - m);
        table[n * (n + 1) / 2 + m][t] = static_cast<float>(p);
        prev2 = prev1;
        prev1 = p;
      }
    }
  }
}

}  // namespace

const LegendreCoeffsTable& LEGENDRE_COEFFS() {
  // Built once, on first use (at the latest while the program loads, see below); the
  // initialisation of a function-local static is thread-safe.
  struct Table {
    LegendreCoeffsTable values;
  };
  static const std::unique_ptr<Table> table = [] {
    std::unique_ptr<Table> t(new Table);
    fillLegendreTable(t->values);
    return t;
  }();
  return table->values;
}

namespace {
// Builds the table while the program loads, so that no encoder's first block pays for (or
// allocates) it.
[[maybe_unused]] LegendreCoeffsTable const& kLegendreBuiltAtLoad = LEGENDRE_COEFFS();
}  // namespace

void getShEncodingCoeffs(float* out, int order, float azimuth, float elevation) {
  if (order < 0 || order > kShMaxOrder) return;
  if (!std::isfinite(elevation)) elevation = 0.0f;
  // Table position of the elevation; clamped so that no elevation reads outside the table.
  float x = (elevation / kPi + 0.5f) * 1000.0f;
  x = std::min(std::max(x, 0.0f), 1000.0f);
  int const i0 = static_cast<int>(x);
  float const frac = x - static_cast<float>(i0);
  int const i1 = std::min(i0 + 1, kLegendreColumns - 1);

  LegendreCoeffsTable const& table = LEGENDRE_COEFFS();
  for (int n = 0; n <= order; ++n) {
    for (int m = -n; m <= n; ++m) {
      int const a = m < 0 ? -m : m;
      float const* row = table[n * (n + 1) / 2 + a];
      float const p = (1.0f - frac) * row[i0] + frac * row[i1];
      float norm = std::sqrt((m == 0 ? 1.0f : 2.0f) * factorial[n - a] / factorial[n + a]);
      if (a & 1) norm = -norm;
      float const v = norm * p;
      float g = v;
      if (m < 0) {
        g = std::sin(static_cast<float>(a) * azimuth) * v;
      } else if (m > 0) {
        g = std::cos(static_cast<float>(m) * azimuth) * v;
      }
      out[n * n + n + m] = g;
    }
  }
}

int getShOrder(int channels) {
  if (channels < 1) return 0;  // keeps sqrtf away from negative counts
  return static_cast<int>(std::sqrt(static_cast<float>(channels)) - 0.5f);
}

// ---- Spherical-harmonic transform of positioned sources ----

namespace {

float** allocRows(int rows, int columns) {
  auto** table =
      static_cast<float**>(vrprocessor::NotedCalloc(static_cast<size_t>(std::max(rows, 1)), sizeof(float*)));
  if (!table) return nullptr;
  for (int i = 0; i < rows; ++i) {
    table[i] = static_cast<float*>(
        vrprocessor::NotedCalloc(static_cast<size_t>(std::max(columns, 1)), sizeof(float)));
    if (!table[i]) {
      for (int j = 0; j < i; ++j) std::free(table[j]);
      std::free(table);
      return nullptr;
    }
  }
  return table;
}

void freeRows(float** table, int rows) {
  if (!table) return;
  for (int i = 0; i < rows; ++i) std::free(table[i]);
  std::free(table);
}

}  // namespace

void initShtData(ShtData** out, int count, int order, int frameSize, const float* azimuths,
                 const float* elevations) {
  if (!out) return;
  *out = nullptr;
  if (order < 0 || order > kShtMaxOrder || count < 0 || frameSize < 1) return;
  if (count > 0 && (!azimuths || !elevations)) return;
  auto* s = static_cast<ShtData*>(vrprocessor::NotedCalloc(1, sizeof(ShtData)));
  if (!s) return;
  s->count = count;
  s->order = order;
  s->numSh = (order + 1) * (order + 1);
  s->frameSize = frameSize;
  s->currentCoeffs = allocRows(count, s->numSh);
  s->targetCoeffs = allocRows(count, s->numSh);
  s->fadeIn = static_cast<float*>(vrprocessor::NotedCalloc(static_cast<size_t>(frameSize), sizeof(float)));
  s->fadeOut = static_cast<float*>(vrprocessor::NotedCalloc(static_cast<size_t>(frameSize), sizeof(float)));
  s->objectFlags = static_cast<int32_t*>(
      vrprocessor::NotedCalloc(static_cast<size_t>(std::max(count, 1)), sizeof(int32_t)));
  s->oldMix = allocRows(s->numSh, frameSize);
  s->newMix = allocRows(s->numSh, frameSize);
  if (!s->currentCoeffs || !s->targetCoeffs || !s->fadeIn || !s->fadeOut || !s->objectFlags || !s->oldMix ||
      !s->newMix) {
    freeShtData(s);
    return;
  }
  for (int i = 0; i < count; ++i) {
    getShEncodingCoeffs(s->currentCoeffs[i], order, azimuths[i], elevations[i]);
    std::copy_n(s->currentCoeffs[i], s->numSh, s->targetCoeffs[i]);
  }
  for (int k = 0; k < frameSize; ++k) {
    s->fadeIn[k] = static_cast<float>(k + 1) / static_cast<float>(frameSize);
    s->fadeOut[k] = 1.0f - s->fadeIn[k];
  }
  *out = s;
}

ShtData* freeShtData(ShtData* sht) {
  if (!sht) return nullptr;
  freeRows(sht->currentCoeffs, sht->count);
  freeRows(sht->targetCoeffs, sht->count);
  freeRows(sht->oldMix, sht->numSh);
  freeRows(sht->newMix, sht->numSh);
  std::free(sht->fadeIn);
  std::free(sht->fadeOut);
  std::free(sht->objectFlags);
  std::free(sht);
  return nullptr;
}

void setShtChannelPosition(ShtData* sht, const ChannelGainData* gains, int index, float azimuthDegrees,
                           float elevationDegrees, float distance) {
  float const g = static_cast<float>(getChannelGain(gains, index));
  bool const muted = getChannelMute(gains, index) != 0;
  float* target = sht->targetCoeffs[index];
  getShEncodingCoeffs(target, sht->order, azimuthDegrees * kPi / 180.0f, elevationDegrees * kPi / 180.0f);
  float w = g;
  if (muted) {
    w = 0.0f;
  } else if (sht->objectFlags[index] > 0) {
    w = g / std::max(distance, 0.25f);
  }
  for (int i = 0; i < sht->numSh; ++i) target[i] *= w;
}

void processSht(ShtData* sht, const float* const* inputs, float* const* outputs) {
  int const n = sht->frameSize;
  for (int i = 0; i < sht->numSh; ++i) {
    float* __restrict oldMix = sht->oldMix[i];
    float* __restrict newMix = sht->newMix[i];
    float* __restrict out = outputs[i];
    std::fill_n(oldMix, n, 0.0f);
    std::fill_n(newMix, n, 0.0f);
    std::fill_n(out, n, 0.0f);
    for (int j = 0; j < sht->count; ++j) {
      float const c = sht->currentCoeffs[j][i];
      float const t = sht->targetCoeffs[j][i];
      const float* __restrict in = inputs[j];
      for (int k = 0; k < n; ++k) {
        oldMix[k] += c * in[k];
        newMix[k] += t * in[k];
      }
    }
    const float* __restrict fadeOut = sht->fadeOut;
    const float* __restrict fadeIn = sht->fadeIn;
    for (int k = 0; k < n; ++k) out[k] = oldMix[k] * fadeOut[k] + newMix[k] * fadeIn[k];
  }
  for (int j = 0; j < sht->count; ++j) {
    std::copy_n(sht->targetCoeffs[j], sht->numSh, sht->currentCoeffs[j]);
  }
}

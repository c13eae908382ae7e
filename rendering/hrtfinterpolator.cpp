// HRTF interpolator over the built-in 4 x 5 degree grid.
#include "hrtfinterpolator.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "allocation_note.h"

namespace {

constexpr float kPiF = 3.14159265358979323846f;
// ITDs are widened to make the lateral images more distinct.
constexpr float kItdWidening = 1.3f;

inline float FiniteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Where frequency f (Hz, truncated to whole Hz) falls on the table's frequency grid.
HrtfGridPoint GridPointAt(float frequencyHz) {
  float const f = std::trunc(FiniteOrZero(frequencyHz));
  HrtfGridPoint p{0, 0, 0.0f};
  if (f <= HRTF_FREQUENCIES_HZ[0]) return p;
  if (f >= HRTF_FREQUENCIES_HZ[kHrtfNumFrequencies - 1]) {
    p.lo = p.hi = kHrtfNumFrequencies - 1;
    return p;
  }
  p.hi = 1;
  while (HRTF_FREQUENCIES_HZ[p.hi] < f) ++p.hi;
  p.lo = p.hi - 1;
  p.w = (f - HRTF_FREQUENCIES_HZ[p.lo]) / (HRTF_FREQUENCIES_HZ[p.hi] - HRTF_FREQUENCIES_HZ[p.lo]);
  return p;
}

// Left-ear magnitude of grid direction d at grid point p.
inline float MagnitudeAt(HrtfTables const* t, int d, HrtfGridPoint const& p) {
  float const* m = t->magnitudes[d];
  if (p.lo == p.hi) return m[p.lo];
  return (1.0f - p.w) * m[p.lo] + p.w * m[p.hi];
}

// Lays out the tables: amplitude[b][d] (left-ear linear magnitude at HRTF_FREQUENCIES_HZ[b]) and
// itdMs[d] (milliseconds).
void FillTables(HrtfTables* t, const float (*amplitude)[kHrtfNumDirections], const float* itdMs) {
  for (int d = 0; d < kHrtfNumDirections; ++d) {
    for (int b = 0; b < kHrtfNumFrequencies; ++b) t->magnitudes[d][b] = amplitude[b][d];
    t->itds[d] = itdMs[d] / 1000.0f * kItdWidening;
  }
}

// The built-in set, laid out once per process on first use (thread-safe) in static storage, so
// that nothing is allocated and nothing can fail; read-only afterwards.
struct BuiltInTables {
  HrtfTables tables;
  BuiltInTables() { FillTables(&tables, HRTF_AMPLITUDE, HRTF_ITD_MILLISECONDS); }
};

HrtfTables const* BuiltIn() {
  static const BuiltInTables builtIn;
  return &builtIn.tables;
}

// A record for the frequency list over the given tables (not yet set); null when an allocation
// fails.
HrtfInterpolator* NewRecord(int numFrequencies, const float* frequencies) {
  HrtfInterpolator* h = new (vrprocessor::noted) HrtfInterpolator();
  if (h == nullptr) return nullptr;
  size_t const n = static_cast<size_t>(numFrequencies);
  h->frequencies = new (vrprocessor::noted) float[n];
  h->gridPoints = new (vrprocessor::noted) HrtfGridPoint[n];
  if (h->frequencies == nullptr || h->gridPoints == nullptr) return hrtfInterpolatorFree(h);
  for (size_t k = 0; k < n; ++k) {
    h->frequencies[k] = FiniteOrZero(frequencies[k]);
    h->gridPoints[k] = GridPointAt(frequencies[k]);
  }
  h->azimuthStep = 4.0f;
  h->elevationStep = 5.0f;
  return h;
}

}  // namespace

void hrtfInterpolatorInitWithTables(HrtfInterpolator** out, int numFrequencies, const float* frequencies,
                                    const float (*amplitude)[kHrtfNumDirections], const float* itdMs) {
  if (out == nullptr) return;
  *out = nullptr;
  if (numFrequencies < 1 || frequencies == nullptr || amplitude == nullptr || itdMs == nullptr) return;
  HrtfInterpolator* h = NewRecord(numFrequencies, frequencies);
  if (h == nullptr) return;
  h->ownTables = new (vrprocessor::noted) HrtfTables;
  if (h->ownTables == nullptr) {
    hrtfInterpolatorFree(h);
    return;
  }
  FillTables(h->ownTables, amplitude, itdMs);
  h->tables = h->ownTables;
  *out = h;
}

void hrtfInterpolatorInit(HrtfInterpolator** out, int numFrequencies, const float* frequencies) {
  if (out == nullptr) return;
  *out = nullptr;
  if (numFrequencies < 1 || frequencies == nullptr) return;
  HrtfInterpolator* h = NewRecord(numFrequencies, frequencies);
  if (h == nullptr) return;
  h->tables = BuiltIn();
  *out = h;
}

void hrtfInterpolatorGetHrtf(const HrtfInterpolator* hrtf, int frequencyIndex, float* leftRe, float* leftIm,
                             float* rightRe, float* rightIm, float azimuth, float elevation) {
  // A finite azimuth of more than about 6e36 radians overflows to inf in degrees; it counts as 0
  // like a non-finite one, so the index stays on the grid.
  float azDeg = FiniteOrZero(FiniteOrZero(azimuth) * 180.0f / kPiF);
  azDeg = std::fmod(azDeg, 360.0f);
  if (azDeg < 0.0f) azDeg += 359.9999f;  // not 360: keeps the index below 90
  float const elDeg = FiniteOrZero(elevation) * 180.0f / kPiF;  // +-inf from overflow clamps below

  float const g = azDeg / hrtf->azimuthStep;
  int const h1 = static_cast<int>(g);
  int const h2 = h1 + 1 == kHrtfNumAzimuths ? 0 : h1 + 1;
  float const gA = g - static_cast<float>(h1);

  float const ePos = (std::fmin(std::fmax(elDeg, -90.0f), 90.0f) + 90.0f) / hrtf->elevationStep;
  int const m1 = static_cast<int>(ePos);
  int const m2 = m1 + 1 > kHrtfNumElevations - 1 ? kHrtfNumElevations - 1 : m1 + 1;
  float const gE = ePos - static_cast<float>(m1);

  int const r1 = h1 == 0 ? 0 : kHrtfNumAzimuths - h1;
  int const r2 = h2 == 0 ? 0 : kHrtfNumAzimuths - h2;
  float const w11 = (1.0f - gA) * (1.0f - gE), w12 = (1.0f - gA) * gE;
  float const w21 = gA * (1.0f - gE), w22 = gA * gE;
  int const k = frequencyIndex;
  HrtfGridPoint const& band = hrtf->gridPoints[k];
  HrtfTables const* t = hrtf->tables;
  const float* itd = t->itds;
  auto at = [](int a, int e) { return a * kHrtfNumElevations + e; };

  float const v =
      w11 * itd[at(h1, m1)] + w12 * itd[at(h1, m2)] + w21 * itd[at(h2, m1)] + w22 * itd[at(h2, m2)];
  float const wL = w11 * MagnitudeAt(t, at(h1, m1), band) + w12 * MagnitudeAt(t, at(h1, m2), band) +
                   w21 * MagnitudeAt(t, at(h2, m1), band) + w22 * MagnitudeAt(t, at(h2, m2), band);
  float const wR = w11 * MagnitudeAt(t, at(r1, m1), band) + w12 * MagnitudeAt(t, at(r1, m2), band) +
                   w21 * MagnitudeAt(t, at(r2, m1), band) + w22 * MagnitudeAt(t, at(r2, m2), band);

  float const p = -kPiF * hrtf->frequencies[k] * v;
  float const c = std::cos(p), s = std::sin(p);
  *leftRe = wL * c;
  *leftIm = wL * s;
  *rightRe = wR * c;
  *rightIm = -wR * s;
}

void hrtfInterpolatorGetEneAndCross(const HrtfInterpolator* hrtf, int frequencyIndex, float* energies,
                                    float* crossRe, float* crossIm, float azimuth, float elevation) {
  float lr, li, rr, ri;
  hrtfInterpolatorGetHrtf(hrtf, frequencyIndex, &lr, &li, &rr, &ri, azimuth, elevation);
  energies[0] = lr * lr + li * li;
  energies[1] = rr * rr + ri * ri;
  *crossRe = lr * rr + li * ri;
  *crossIm = li * rr - lr * ri;
}

void hrtfInterpolatorGetEqualizationGains(const HrtfInterpolator* /*hrtf*/, int count, const float* frequencies,
                                          float* gains) {
  for (int i = 0; i < count; ++i) gains[i] = hrtfEqualizationGainAt(frequencies[i]);
}

void hrtfInterpolatorGetDiffuseFieldCoherence(int count, const float* frequencies, float* coherence) {
  for (int i = 0; i < count; ++i) {
    float const f = FiniteOrZero(frequencies[i]);
    if (f < 0.001f) {
      coherence[i] = 1.0f;
      continue;
    }
    float const x = kPiF * f / 550.0f;
    coherence[i] = std::sin(x) / x * std::fmax(0.0f, 1.0f - f / 2700.0f);
  }
}

HrtfInterpolator* hrtfInterpolatorFree(HrtfInterpolator* hrtf) {
  if (hrtf == nullptr) return nullptr;
  delete hrtf->ownTables;
  delete[] hrtf->gridPoints;
  delete[] hrtf->frequencies;
  delete hrtf;
  return nullptr;
}

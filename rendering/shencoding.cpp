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
#include <memory>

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
  // Built once, on first use; the initialisation of a function-local static is thread-safe.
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

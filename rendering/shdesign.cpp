// The 240-direction design and its pseudo-inverse.
//
// The SH values of the design directions come from the three-term Legendre recurrence in double
// precision (the one the LEGENDRE_COEFFS table samples), and the inverse of the 25 x 25 Gram matrix
// Y^T Y from a Cholesky factorisation: Y^T Y is symmetric and, for a design this even, close to
// 240 diag(1 / (2n + 1)) over the degrees n, so it is well-conditioned.
#include "shdesign.h"

#include <algorithm>
#include <cmath>
#include <memory>

const float SH_DESIGN_DIRS[kShDesignCount][2] = {
#include "shdesign_dirs.inc"
};

namespace {

constexpr int kOrder = 4;
constexpr double kPi = 3.14159265358979323846;

// Real SN3D values of degrees 0..4, ACN order, no Condon-Shortley phase.
void shValues(double azimuth_rad, double elevation_rad, double* out) {
  double const x = std::sin(elevation_rad);
  double const s = std::cos(elevation_rad);
  // legendre[n][m] = P_n^m(x) without the Condon-Shortley phase.
  double legendre[kOrder + 1][kOrder + 1] = {};
  double pmm = 1.0;
  for (int m = 0; m <= kOrder; ++m) {
    if (m > 0) pmm *= (2.0 * m - 1.0) * s;
    legendre[m][m] = pmm;
    if (m + 1 <= kOrder) legendre[m + 1][m] = x * (2.0 * m + 1.0) * pmm;
    for (int n = m + 2; n <= kOrder; ++n) {
      legendre[n][m] = ((2.0 * n - 1.0) * x * legendre[n - 1][m] - (n + m - 1.0) * legendre[n - 2][m]) / (n - m);
    }
  }
  for (int n = 0; n <= kOrder; ++n) {
    for (int m = -n; m <= n; ++m) {
      int const a = std::abs(m);
      double ratio = 1.0;  // (n - a)! / (n + a)!
      for (int k = n - a + 1; k <= n + a; ++k) ratio /= k;
      double const norm = std::sqrt((a == 0 ? 1.0 : 2.0) * ratio);
      double v = norm * legendre[n][a];
      if (m < 0) v *= std::sin(a * azimuth_rad);
      if (m > 0) v *= std::cos(a * azimuth_rad);
      out[n * n + n + m] = v;
    }
  }
}

}  // namespace

bool computeShDesignInverse(const float (*dirs)[2], int count, float* table) {
  constexpr int N = kShDesignChannels;
  constexpr double kDegToRad = kPi / 180.0;
  if (!dirs || !table || count < N) return false;
  std::unique_ptr<double[]> y(new double[static_cast<size_t>(count) * N]);
  for (int j = 0; j < count; ++j) {
    shValues(dirs[j][0] * kDegToRad, dirs[j][1] * kDegToRad, &y[static_cast<size_t>(j) * N]);
  }
  double gram[N][N] = {};
  for (int a = 0; a < N; ++a) {
    for (int b = 0; b <= a; ++b) {
      double sum = 0.0;
      for (int j = 0; j < count; ++j) {
        double const* row = &y[static_cast<size_t>(j) * N];
        sum += row[a] * row[b];
      }
      gram[a][b] = sum;
      gram[b][a] = sum;
    }
  }
  // Cholesky: gram = L L^T, L lower triangular.
  double l[N][N] = {};
  for (int a = 0; a < N; ++a) {
    for (int b = 0; b <= a; ++b) {
      double sum = gram[a][b];
      for (int k = 0; k < b; ++k) sum -= l[a][k] * l[b][k];
      if (a == b) {
        // Directions that do not determine a fourth-order field leave the Gram matrix singular.
        if (!(sum > 1e-9 * gram[a][a])) return false;
        l[a][a] = std::sqrt(sum);
      } else {
        l[a][b] = sum / l[b][b];
      }
    }
  }
  // Row j of P solves (Y^T Y) p = y_j, since P = Y (Y^T Y)^-1 and the Gram matrix is symmetric.
  for (int j = 0; j < count; ++j) {
    double z[N];
    for (int a = 0; a < N; ++a) {
      double sum = y[static_cast<size_t>(j) * N + a];
      for (int k = 0; k < a; ++k) sum -= l[a][k] * z[k];
      z[a] = sum / l[a][a];
    }
    double p[N];
    for (int a = N - 1; a >= 0; --a) {
      double sum = z[a];
      for (int k = a + 1; k < N; ++k) sum -= l[k][a] * p[k];
      p[a] = sum / l[a][a];
    }
    for (int a = 0; a < N; ++a) table[static_cast<size_t>(j) * N + a] = static_cast<float>(p[a]);
  }
  return true;
}

namespace {

struct BuiltInInverse {
  ShDesignInverseTable values;
  bool valid;
};

const BuiltInInverse& builtInInverse() {
  // Built once, on first use; the initialisation of a function-local static is thread-safe.
  static const std::unique_ptr<BuiltInInverse> table = [] {
    std::unique_ptr<BuiltInInverse> t(new BuiltInInverse());
    t->valid = computeShDesignInverse(SH_DESIGN_DIRS, kShDesignCount, t->values);
    if (!t->valid) std::fill_n(t->values, kShDesignCount * kShDesignChannels, 0.0f);
    return t;
  }();
  return *table;
}

}  // namespace

const ShDesignInverseTable& SH_DESIGN_INVERSE_MATRIX() { return builtInInverse().values; }

bool shDesignInverseValid() { return builtInInverse().valid; }

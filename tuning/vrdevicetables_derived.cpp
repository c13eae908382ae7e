// The long coefficient tables of the built-in devices, derived from the microphone geometry.
//
// Geometry: R is the M x 3 matrix of microphone positions in metres about their centroid and
// W = (R^T R)^-1 R^T its least-squares inverse, so that W R = I and W 1 = 0 (R is centred). For
// yr1 the table's cube directions (+-1) are scaled to a half-edge of micSpacing / 2 = 0.05 m;
// wexol360p1's positions are already metres. Wave number kappa = 2 pi f / 343 (m^-1).
//
// A plane wave from unit direction u reaches microphone i as X_i = exp(+j kappa u.r_i) (forward
// DFT: a microphone nearer the source leads). To first order in kappa,
//   sum_i (1/M) X_i = 1  and  sum_i (-j W[a][i] / kappa) X_i = (W R u)_a = u_a,
// which gives the omnidirectional and the three dipole filters below.
//
// - Encoding filters SHT_COEFFS_* [p][i][k], p = 0 omni, 1 x, 2 y, 3 z, k at k * 46.875 Hz:
//   H_0i = 1/M; H_pi(k) = -j W[p-1][i] / kappa_k (real part 0), and 0 at k = 0.
// - Direction weights SHT_COEFFS_HF_BANDS_YR1 [p][i][b]: 1/8 for p = 0; for p = 1..3 the p-th
//   component of microphone i's unit direction from the array centre, the same in every band.
// - SH synthesis tables [q * M + i][bin], q the ACN channel W, Y, Z, X, over the 133-bin grid of
//   the synthesis (bin 0 at 0 Hz, bins 1-8 at 24000 (0.5k + 0.25) / 128, bins 9-132 at
//   24000 (k - 4) / 128): the same least-squares form, then each row set (W, and each dipole) is
//   scaled per bin by the factor that makes its power, averaged over all directions of incidence,
//   equal the ideal (1 for W, 1/3 for a dipole). The average over all directions is taken in
//   closed form (the limit of a dense direction set), once per bin and row set.
#include <cmath>
#include <complex>
#include <mutex>
#include <vector>

#include "vrdevicetables.h"

float VEK_SH_COEFFS_REAL[4 * 8 * kVekShBins];
float VEK_SH_COEFFS_IMAG[4 * 8 * kVekShBins];
float WEXOL_360_P1_SH_COEFFS_REAL[4 * 4 * kWexolShBins];
float WEXOL_360_P1_SH_COEFFS_IMAG[4 * 4 * kWexolShBins];
float SHT_COEFFS_RE_YR1_BIT_EXACT[4 * 8 * kShtFilterLength];
float SHT_COEFFS_IM_YR1_BIT_EXACT[4 * 8 * kShtFilterLength];
float SHT_COEFFS_RE_WEXOL_360_P1[4 * 4 * kShtFilterLength];
float SHT_COEFFS_IM_WEXOL_360_P1[4 * 4 * kShtFilterLength];
float SHT_COEFFS_HF_BANDS_YR1[4 * 8 * 32];

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfSound = 343.0;  // m/s
constexpr double kShtBinHz = 46.875;     // 48000 / 1024
constexpr double kYr1HalfEdge = 0.05;    // micSpacing 0.1 m / 2

struct Geometry {
  int m = 0;
  std::vector<double> x, y, z;         // metres, about the centroid
  std::vector<std::vector<double>> w;  // 3 x M least-squares inverse
};

Geometry MakeGeometry(const float* x, const float* y, const float* z, int m, double scale) {
  Geometry g;
  g.m = m;
  double cx = 0, cy = 0, cz = 0;
  for (int i = 0; i < m; ++i) {
    cx += x[i] * scale;
    cy += y[i] * scale;
    cz += z[i] * scale;
  }
  cx /= m;
  cy /= m;
  cz /= m;
  for (int i = 0; i < m; ++i) {
    g.x.push_back(x[i] * scale - cx);
    g.y.push_back(y[i] * scale - cy);
    g.z.push_back(z[i] * scale - cz);
  }
  // A = R^T R (3 x 3), then W = A^-1 R^T.
  const std::vector<double>* cols[3] = {&g.x, &g.y, &g.z};
  double a[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      a[r][c] = 0;
      for (int i = 0; i < m; ++i) a[r][c] += (*cols[r])[i] * (*cols[c])[i];
    }
  double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  double inv[3][3];
  inv[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
  inv[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  inv[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  inv[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
  inv[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  inv[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  inv[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
  inv[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  inv[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  g.w.assign(3, std::vector<double>(m, 0.0));
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < m; ++i)
      for (int c = 0; c < 3; ++c) g.w[r][i] += inv[r][c] * (*cols[c])[i];
  return g;
}

double Kappa(double hz) { return 2.0 * kPi * hz / kSpeedOfSound; }

// Encoding filters, [p][i][k] with p = omni, x, y, z.
void FillEncodingFilters(const Geometry& g, float* re, float* im) {
  const int m = g.m;
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < m; ++i)
      for (int k = 0; k < kShtFilterLength; ++k) {
        int at = (p * m + i) * kShtFilterLength + k;
        re[at] = 0.0f;
        im[at] = 0.0f;
        if (p == 0) {
          re[at] = static_cast<float>(1.0 / m);
        } else if (k > 0) {
          im[at] = static_cast<float>(-g.w[p - 1][i] / Kappa(k * kShtBinHz));
        }
      }
}

// SH synthesis rows [q * M + i][bin], q = W, Y, Z, X, over `bins` bins of the synthesis grid.
void FillShSynthesis(const Geometry& g, int bins, float* re, float* im) {
  const int m = g.m;
  const int dipoleRow[4] = {-1, 1, 2, 0};  // ACN q -> row of W (Y = y, Z = z, X = x)
  for (int k = 0; k < bins; ++k) {
    double hz = ShSynthesisBinHz(k);
    double kappa = Kappa(hz);
    for (int q = 0; q < 4; ++q) {
      // Least-squares coefficients of this channel.
      std::vector<std::complex<double>> h(m);
      for (int i = 0; i < m; ++i) {
        if (q == 0) {
          h[i] = 1.0 / m;
        } else if (k > 0) {
          h[i] = std::complex<double>(0.0, -g.w[dipoleRow[q]][i] / kappa);
        }
      }
      // Equalisation: power over all directions against the ideal (1 for W, 1/3 for a dipole).
      // The mean of exp(j kappa u.d) over the sphere is sin(kappa |d|) / (kappa |d|), so the mean
      // power is the double sum below: the dense-direction average in closed form.
      double scale = 1.0;
      if (k > 0) {
        double power = 0.0;
        for (int i = 0; i < m; ++i)
          for (int l = 0; l < m; ++l) {
            double dx = g.x[i] - g.x[l], dy = g.y[i] - g.y[l], dz = g.z[i] - g.z[l];
            double arg = kappa * std::sqrt(dx * dx + dy * dy + dz * dz);
            double sinc = arg == 0.0 ? 1.0 : std::sin(arg) / arg;
            power += (h[i] * std::conj(h[l])).real() * sinc;
          }
        double ideal = q == 0 ? 1.0 : 1.0 / 3.0;
        if (power > 0.0) scale = std::sqrt(ideal / power);
      }
      for (int i = 0; i < m; ++i) {
        int at = (q * m + i) * bins + k;
        re[at] = static_cast<float>(h[i].real() * scale);
        im[at] = static_cast<float>(h[i].imag() * scale);
      }
    }
  }
}

// Direction weights of the 8 microphones of yr1: 1/8, then the unit directions.
void FillDirectionWeights(const Geometry& g, float* out) {
  for (int i = 0; i < 8; ++i) {
    double n = std::sqrt(g.x[i] * g.x[i] + g.y[i] * g.y[i] + g.z[i] * g.z[i]);
    const double comp[4] = {0.125, g.x[i] / n, g.y[i] / n, g.z[i] / n};
    for (int p = 0; p < 4; ++p)
      for (int b = 0; b < 32; ++b) out[(p * 8 + i) * 32 + b] = static_cast<float>(comp[p]);
  }
}

void Build() {
  Geometry yr1 = MakeGeometry(PROCESSOR_MIC_DIRS_X_YR1, PROCESSOR_MIC_DIRS_Y_YR1, PROCESSOR_MIC_DIRS_Z_YR1, 8,
                              kYr1HalfEdge);
  Geometry wexol = MakeGeometry(PROCESSOR_MIC_DIRS_X_WEXOL_360_P1, PROCESSOR_MIC_DIRS_Y_WEXOL_360_P1,
                                PROCESSOR_MIC_DIRS_Z_WEXOL_360_P1, 4, 1.0);
  FillEncodingFilters(yr1, SHT_COEFFS_RE_YR1_BIT_EXACT, SHT_COEFFS_IM_YR1_BIT_EXACT);
  FillEncodingFilters(wexol, SHT_COEFFS_RE_WEXOL_360_P1, SHT_COEFFS_IM_WEXOL_360_P1);
  FillDirectionWeights(yr1, SHT_COEFFS_HF_BANDS_YR1);
  FillShSynthesis(yr1, kVekShBins, VEK_SH_COEFFS_REAL, VEK_SH_COEFFS_IMAG);
  FillShSynthesis(wexol, kWexolShBins, WEXOL_360_P1_SH_COEFFS_REAL, WEXOL_360_P1_SH_COEFFS_IMAG);
}

}  // namespace

double ShSynthesisBinHz(int k) {
  if (k <= 0) return 0.0;
  if (k <= 8) return 24000.0 * (0.5 * k + 0.25) / 128.0;
  return 24000.0 * (k - 4) / 128.0;
}

void BuildDerivedVrDeviceTables() {
  static std::once_flag once;
  std::call_once(once, Build);
}

// Matrix kernels of the adaptive beamformer.
#include "mvdrkernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "beamformingdata.h"

namespace {

using cf = std::complex<float>;

// Bounds a Cholesky diagonal entry from below wherever it is divided by. L itself stores the
// unfloored root, so the column scaling and the diagonal of W must both apply the same floor to
// stay consistent.
constexpr float kPivotFloor = 1e-4f;
// Limits the Capon power to 1e12 when the quadratic form comes out zero or negative.
constexpr float kPowerFloor = 1e-12f;

// Plain complex products: std::complex's operator* goes through a NaN-recovery call that stops
// the bin loops from vectorising.
inline cf mul(cf a, cf b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// a * conj(b)
inline cf mulConj(cf a, cf b) {
  return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}
// conj(a) * b
inline cf conjMul(cf a, cf b) {
  return {a.real() * b.real() + a.imag() * b.imag(), a.real() * b.imag() - a.imag() * b.real()};
}

}  // namespace

ComplexSpectrumMatrix::ComplexSpectrumMatrix(int n, int binCount)
    : dimension(n),
      bins(binCount),
      storage(static_cast<size_t>(n) * n * binCount),
      entries(static_cast<size_t>(n) * n),
      rowTable(n) {
  // Both tables hold raw pointers into storage: with n = 2 and 1025 bins, entry (1, 0) starts at
  // value 2050. Moving the object keeps them valid because a moved vector hands over its buffer; a
  // copy would still point into the source, hence the deleted copy operations.
  for (int p = 0; p < n; ++p) {
    for (int q = 0; q < n; ++q) {
      entries[static_cast<size_t>(p) * n + q] =
          storage.data() + (static_cast<size_t>(p) * n + q) * binCount;
    }
    rowTable[p] = entries.data() + static_cast<size_t>(p) * n;
  }
}

ComplexSpectrumList::ComplexSpectrumList(int count, int bins)
    : storage(static_cast<size_t>(count) * bins), table(count) {
  for (int j = 0; j < count; ++j) table[j] = storage.data() + static_cast<size_t>(j) * bins;
}

void initMatrixWorkMemData(MatrixWorkMemData** out, int dimension, int bins) {
  *out = nullptr;
  if (dimension <= 0 || bins <= 0) return;
  auto* work = new MatrixWorkMemData;
  try {
    // *out is still null while the members allocate, so the caller could not release a half-built
    // record; the handler deletes it before passing the exception on.
    work->complexScratch = ComplexSpectrumList(work->complexScratchCount, bins);
    work->floatScratch.assign(work->floatScratchCount, std::vector<float>(bins, 0.0f));
    for (ComplexSpectrumMatrix& m : work->scratchMatrices) m = ComplexSpectrumMatrix(dimension, bins);
    work->directionPower.assign(bins, 0.0f);
  } catch (...) {
    delete work;
    throw;
  }
  *out = work;
}

void freeMatrixWorkMemData(MatrixWorkMemData* work) { delete work; }

void invertMatrix_vec(MatrixWorkMemData* work, cf*** A, cf*** inverse, int n, int low, int high) {
  // The factor and its inverse occupy both scratch matrices, so neither A nor inverse may be one
  // of them. A is last read in the Cholesky stage and inverse is first written in the final stage,
  // so those two may be the same matrix.
  cf*** L = work->scratchMatrices[0].rows();
  cf*** W = work->scratchMatrices[1].rows();
  float* t = work->floatScratch[0].data();
  cf* sum = work->complexScratch[0];

  // Cholesky factor, row by row.
  for (int i = 0; i < n; ++i) {
    // L[i][j] = (A[i][j] - sum over p < j of L[i][p] conj(L[j][p])) / L[j][j]. This needs row j
    // complete and the entries left of j in row i, which fixes the order of both loops.
    for (int j = 0; j < i; ++j) {
      cf* lij = L[i][j];
      for (int k = low; k < high; ++k) lij[k] = A[i][j][k];
      for (int p = 0; p < j; ++p) {
        cf const* lip = L[i][p];
        cf const* ljp = L[j][p];
        for (int k = low; k < high; ++k) lij[k] -= mulConj(lip[k], ljp[k]);
      }
      cf const* ljj = L[j][j];
      for (int k = low; k < high; ++k) lij[k] *= 1.0f / std::max(ljj[k].real(), kPivotFloor);
    }
    for (int k = low; k < high; ++k) t[k] = A[i][i][k].real();
    for (int j = 0; j < i; ++j) {
      cf const* lij = L[i][j];
      for (int k = low; k < high; ++k) t[k] -= std::norm(lij[k]);
    }
    cf* lii = L[i][i];
    // Rounding can push the remainder slightly below zero; without the clamp its square root would
    // be NaN and would spread into every later row.
    for (int k = low; k < high; ++k) lii[k] = cf(std::sqrt(std::max(t[k], 0.0f)), 0.0f);
  }

  // W = L^-1, lower triangular.
  for (int j = 0; j < n; ++j) {
    // The reciprocals come first because the substitution below reads W[q][q] as its first term
    // and W[r][r] as its scale.
    cf const* ljj = L[j][j];
    cf* wjj = W[j][j];
    for (int k = low; k < high; ++k) wjj[k] = cf(1.0f / std::max(ljj[k].real(), kPivotFloor), 0.0f);
  }
  for (int q = 0; q < n; ++q) {
    // Forward substitution down column q: W[r][q] = -W[r][r] times the sum of L[r][p] W[p][q], so
    // r must ascend. For A = [[4, 2], [2, 2]], L = [[2, 0], [1, 1]] and W[1][0] = -1 x (1 x 0.5) =
    // -0.5.
    for (int r = q + 1; r < n; ++r) {
      for (int k = low; k < high; ++k) sum[k] = cf(0.0f, 0.0f);
      for (int p = q; p < r; ++p) {
        cf const* lrp = L[r][p];
        cf const* wpq = W[p][q];
        for (int k = low; k < high; ++k) sum[k] += mul(lrp[k], wpq[k]);
      }
      cf const* wrr = W[r][r];
      cf* wrq = W[r][q];
      for (int k = low; k < high; ++k) wrq[k] = -mul(wrr[k], sum[k]);
    }
  }

  // A^-1 = W^H W.
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c <= i; ++c) {
      cf* out = inverse[i][c];
      for (int k = low; k < high; ++k) out[k] = cf(0.0f, 0.0f);
      // W is zero above its diagonal, so terms with p < i vanish. They must be skipped rather than
      // read, because those scratch entries are never cleared here and may hold values from
      // another kernel. Continuing the example, the inverse is [[0.5, -0.5], [-0.5, 1]].
      for (int p = i; p < n; ++p) {
        cf const* wpi = W[p][i];
        cf const* wpc = W[p][c];
        for (int k = low; k < high; ++k) out[k] += conjMul(wpi[k], wpc[k]);
      }
      if (c < i) {
        cf* mirror = inverse[c][i];
        for (int k = low; k < high; ++k) mirror[k] = std::conj(out[k]);
      }
    }
  }
}

void computeNoiseCovForThisDirection(BeamformingData* data, MatrixWorkMemData* work, int beam,
                                     int channel, int n, int low, int high) {
  Beam const& b = data->tunings.beams[beam];
  int const S = data->tunings.beamBinCount;
  std::vector<int> const& list = data->inputChannels[channel];
  // Overwrites the same scratch matrices that invertMatrix_vec uses. The inverse covariance
  // survives because it lives in data->inverseMatrix.
  cf*** D = work->scratchMatrices[0].rows();
  cf** d = work->scratchMatrices[1].rows()[0];  // row 0 holds the steering vector
  cf* acc = work->complexScratch[0];
  float* power = work->directionPower.data();

  for (int j = 0; j < n; ++j) {
    // The tuned vectors are stored per input channel, S bins each, so the offset uses the channel
    // number list[j] and not the position j: channel 2 with S = 1025 starts at value 2050. A high
    // above S would run into the next channel's values.
    float const* re = b.steering_vectors_re.data() + static_cast<size_t>(list[j]) * S;
    float const* im = b.steering_vectors_im.data() + static_cast<size_t>(list[j]) * S;
    cf* dj = d[j];
    for (int k = low; k < high; ++k) dj[k] = cf(re[k], im[k]);
  }
  // D = d d^H, lower triangle and its mirror.
  for (int p = 0; p < n; ++p) {
    cf* dpp = D[p][p];
    cf const* dp = d[p];
    for (int k = low; k < high; ++k) dpp[k] = cf(std::norm(dp[k]), 0.0f);
    for (int q = 0; q < p; ++q) {
      cf* dpq = D[p][q];
      cf* dqp = D[q][p];
      cf const* dq = d[q];
      for (int k = low; k < high; ++k) {
        dpq[k] = mulConj(dp[k], dq[k]);
        dqp[k] = std::conj(dpq[k]);
      }
    }
  }
  // acc = sum over the lower triangle of W .* conj(D), the off-diagonal terms twice; its real part
  // is d^H R^-1 d.
  cf*** W = data->inverseMatrix.rows();
  for (int k = low; k < high; ++k) acc[k] = cf(0.0f, 0.0f);
  for (int p = 0; p < n; ++p) {
    cf const* wpp = W[p][p];
    cf const* dpp = D[p][p];
    for (int k = low; k < high; ++k) acc[k] += mulConj(wpp[k], dpp[k]);
    // Both matrices are Hermitian, so term (q, p) is the conjugate of term (p, q) and doubling one
    // gives the correct real part. The imaginary part of acc is meaningless and is dropped below.
    for (int q = 0; q < p; ++q) {
      cf const* wpq = W[p][q];
      cf const* dpq = D[p][q];
      for (int k = low; k < high; ++k) acc[k] += 2.0f * mulConj(wpq[k], dpq[k]);
    }
  }
  // With an identity inverse and two microphones of unit steering magnitude, acc is 2 and the
  // power 0.5. A zero steering vector hits the floor, but its D is zero too, so the covariance
  // stays zero.
  for (int k = low; k < high; ++k) power[k] = 1.0f / std::max(acc[k].real(), kPowerFloor);

  cf*** C = data->directionNoiseCovariance[beam].rows();
  for (int p = 0; p < n; ++p) {
    // The lower triangle is enough for invertMatrix_vec; entries above the diagonal keep their
    // earlier contents and must not be read as part of the result.
    for (int q = 0; q <= p; ++q) {
      cf* cpq = C[p][q];
      cf const* dpq = D[p][q];
      for (int k = low; k < high; ++k) cpq[k] = power[k] * dpq[k];
    }
  }
}

void MVDRCalculateAndApplyW_allBins(MatrixWorkMemData* work, cf** X, cf* out, cf*** W, cf** d,
                                    int n, int low, int high) {
  cf* inv = work->complexScratch[0];
  cf* b = work->complexScratch[1];

  // inv = 1 / (d^H W d)
  for (int k = low; k < high; ++k) inv[k] = cf(0.0f, 0.0f);
  // Sums conj(d[j]) W[j][i] d[i] over every pair, so both triangles of W have to be filled. inv
  // holds this denominator first and is then replaced by its reciprocal.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      cf const* wji = W[j][i];
      cf const* dj = d[j];
      cf const* di = d[i];
      for (int k = low; k < high; ++k) inv[k] += mul(conjMul(dj[k], wji[k]), di[k]);
    }
  }
  constexpr float kInf = std::numeric_limits<float>::infinity();
  for (int k = low; k < high; ++k) {
    cf const den = inv[k];
    float const mag2 = (std::isinf(den.real()) || std::isinf(den.imag())) ? kInf : std::norm(den);
    // A zero denominator (a zero steering vector) gives zero weights rather than NaN.
    inv[k] = mag2 > 0.0f ? std::conj(den) / mag2 : cf(0.0f, 0.0f);
  }

  // out is cleared before X is read, so it must not be one of the microphone spectra.
  for (int k = low; k < high; ++k) out[k] = cf(0.0f, 0.0f);
  for (int i = 0; i < n; ++i) {
    for (int k = low; k < high; ++k) b[k] = cf(0.0f, 0.0f);
    for (int j = 0; j < n; ++j) {
      cf const* wij = W[i][j];
      cf const* dj = d[j];
      for (int k = low; k < high; ++k) b[k] += mul(wij[k], dj[k]);
    }
    cf const* xi = X[i];
    // b is row i of W d, so b x inv is the weight of microphone i, and its conjugate multiplies
    // the input. With W the identity and d = (1, 1), the denominator is 2, both weights are 0.5
    // and out is the mean of the two spectra.
    for (int k = low; k < high; ++k) out[k] += mulConj(xi[k], mul(b[k], inv[k]));
  }
}

namespace {

constexpr int kMinorSize = 5;

// Determinant of the m x m leading block of a minor table (m <= 3; 0 x 0 gives 1). The 3 x 3 case
// is the rule of Sarrus, the signed sum of products along the wrapped diagonals.
cf minorDeterminant(cf const (&a)[kMinorSize][kMinorSize], int m) {
  switch (m) {
    case 0:
      return {1.0f, 0.0f};
    case 1:
      return a[0][0];
    case 2:
      return a[0][0] * a[1][1] - a[0][1] * a[1][0];
    default: {
      cf det(0.0f, 0.0f);
      for (int s = 0; s < 3; ++s) {
        det += a[0][s] * a[1][(s + 1) % 3] * a[2][(s + 2) % 3];
        det -= a[0][s] * a[1][(s + 2) % 3] * a[2][(s + 1) % 3];
      }
      return det;
    }
  }
}

float finiteOrLimit(float v) {
  if (std::isnan(v)) return 1e-12f;
  if (std::isinf(v)) return 1e12f;
  return v;
}

}  // namespace

void invertMatrix(float** re, float** im, float* outRe, float* outIm, int n) {
  // The cofactor table is 4 x 4. For a rejected size the outputs keep their earlier contents, so
  // the caller has to check n itself.
  if (n < 1 || n > 4) return;
  int const m = n - 1;
  cf cof[4][4];
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      cf minor[kMinorSize][kMinorSize] = {};
      // mr and mc advance only for kept rows and columns, which packs the minor into the leading
      // block. For n = 3, i = 1, j = 0 it takes rows 0 and 2 and columns 1 and 2, and the sign is
      // negative. For n = 1 nothing is kept and the empty determinant 1 makes the result 1 / a.
      for (int r = 0, mr = 0; r < n; ++r) {
        if (r == i) continue;
        for (int c = 0, mc = 0; c < n; ++c) {
          if (c == j) continue;
          minor[mr][mc++] = cf(re[r][c], im[r][c]);
        }
        ++mr;
      }
      cf const det = minorDeterminant(minor, m);
      cof[i][j] = ((i + j) % 2 == 0) ? det : -det;
    }
  }
  cf det(0.0f, 0.0f);
  // Expansion along row 0, reusing the cofactors already computed for the adjugate.
  for (int j = 0; j < n; ++j) det += cf(re[0][j], im[0][j]) * cof[0][j];
  if (std::fabs(det.real()) < 1e-12f) det.real(det.real() < 0.0f ? -1e-12f : 1e-12f);
  // inverse[i][j] = cofactor[j][i] / det
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      cf const v = cof[j][i] / det;
      // Rows are kInvertMatrixRowStride apart whatever n is: a 2 x 2 result lands at indices 0, 1,
      // 6 and 7, and the values between are left alone.
      outRe[i * kInvertMatrixRowStride + j] = finiteOrLimit(v.real());
      outIm[i * kInvertMatrixRowStride + j] = finiteOrLimit(v.imag());
    }
  }
}

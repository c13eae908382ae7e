// Matrix kernels of the adaptive (MVDR) beamformer.
//
// The kernels work on matrices of spectra: an n x n table whose entries are complex spectra,
// addressed as A[p][q][k] (row p, column q, bin k), and process the bins low .. high - 1 at once.
// The bin loop is always the innermost one so that the compiler can vectorise it; the matrices
// themselves are small (n is a beam's microphone count).
//
// - invertMatrix_vec: inverse of a Hermitian matrix per bin through its Cholesky factor,
//   A = L L^H, A^-1 = L^-H L^-1. Pivots are floored at 1e-4 and the diagonal remainder clamped at
//   0, so a singular or indefinite matrix still gives a finite result (a zero matrix gives 1e8 on
//   the diagonal). The callers load the diagonal before inverting.
// - computeNoiseCovForThisDirection: the Capon estimate P = 1 / (d^H R^-1 d) of the power that
//   arrives from one tuned direction, and its rank-one noise covariance P d d^H.
// - MVDRCalculateAndApplyW_allBins: w = W d / (d^H W d) and out = w^H X, unit gain towards d.
// - invertMatrix: inverse of one complex matrix through its adjugate (n = 1 .. 4).
//
// All memory is allocated once by initMatrixWorkMemData; no kernel allocates. The scratch memory
// belongs to one beamformer, so two beamformers may run on two threads.
#pragma once

#include <complex>
#include <vector>

struct BeamformingData;

// An n x n matrix of complex spectra of `bins` values, zero-filled. rows() is the A[p][q][k] table
// that the kernels take; the storage never moves after construction.
class ComplexSpectrumMatrix {
 public:
  ComplexSpectrumMatrix() = default;
  ComplexSpectrumMatrix(int n, int bins);
  ComplexSpectrumMatrix(ComplexSpectrumMatrix const&) = delete;
  ComplexSpectrumMatrix& operator=(ComplexSpectrumMatrix const&) = delete;
  ComplexSpectrumMatrix(ComplexSpectrumMatrix&&) = default;
  ComplexSpectrumMatrix& operator=(ComplexSpectrumMatrix&&) = default;

  std::complex<float>*** rows() { return rowTable.data(); }
  std::complex<float>* at(int p, int q) { return rowTable[p][q]; }
  int size() const { return dimension; }
  int binCount() const { return bins; }

 private:
  int dimension = 0;
  int bins = 0;
  std::vector<std::complex<float>> storage;
  std::vector<std::complex<float>*> entries;  // n * n spectra, row by row
  std::vector<std::complex<float>**> rowTable;
};

// A list of `count` complex spectra of `bins` values, zero-filled; rows() is the X[j][k] table.
class ComplexSpectrumList {
 public:
  ComplexSpectrumList() = default;
  ComplexSpectrumList(int count, int bins);
  ComplexSpectrumList(ComplexSpectrumList const&) = delete;
  ComplexSpectrumList& operator=(ComplexSpectrumList const&) = delete;
  ComplexSpectrumList(ComplexSpectrumList&&) = default;
  ComplexSpectrumList& operator=(ComplexSpectrumList&&) = default;

  std::complex<float>** rows() { return table.data(); }
  std::complex<float>* operator[](int j) { return table[j]; }
  int size() const { return static_cast<int>(table.size()); }

 private:
  std::vector<std::complex<float>> storage;
  std::vector<std::complex<float>*> table;
};

// Scratch memory of one beamformer for matrices of dimension x dimension and spectra of `bins`
// (both given to initMatrixWorkMemData).
struct MatrixWorkMemData {
  int complexScratchCount = 2;
  ComplexSpectrumList complexScratch;  // 2 spectra
  int floatScratchCount = 2;
  std::vector<std::vector<float>> floatScratch;  // 2 spectra
  ComplexSpectrumMatrix scratchMatrices[2];  // Cholesky factor and its inverse, or d d^H and d
  std::vector<float> directionPower;  // per bin, the Capon power of the direction being assembled
};

// *out = a new record (zero-filled), or null when dimension <= 0 or bins <= 0. Allocation failures
// raise std::bad_alloc.
void initMatrixWorkMemData(MatrixWorkMemData** out, int dimension, int bins);
// Releases the record; null is accepted.
void freeMatrixWorkMemData(MatrixWorkMemData* work);

// inverse[p][q][k] = A^-1 for k = low .. high - 1, written as a full matrix. Reads only the lower
// triangle of A (the real part of the diagonal). n <= the dimension of the work record.
void invertMatrix_vec(MatrixWorkMemData* work, std::complex<float>*** A,
                      std::complex<float>*** inverse, int n, int low, int high);

// The noise covariance of tuned beam `beam` (entry of the tunings' `beams` list) for output
// channel `channel`, written into data->directionNoiseCovariance[beam] (lower triangle and
// diagonal). data->inverseMatrix must hold the inverse of the channel covariance.
void computeNoiseCovForThisDirection(BeamformingData* data, MatrixWorkMemData* work, int beam,
                                     int channel, int n, int low, int high);

// out[k] = w^H X with w = W d / (d^H W d): X[0..n-1] microphone spectra, W (full n x n) the
// inverse noise covariance, d[0..n-1] the steering vectors. A zero d^H W d gives out = 0.
void MVDRCalculateAndApplyW_allBins(MatrixWorkMemData* work, std::complex<float>** X,
                                    std::complex<float>* out, std::complex<float>*** W,
                                    std::complex<float>** d, int n, int low, int high);

// Output row stride of invertMatrix.
constexpr int kInvertMatrixRowStride = 6;
// Inverse of the complex n x n matrix (re[i][j], im[i][j]) through its adjugate, written to
// outRe[i * 6 + j], outIm[i * 6 + j]. A determinant whose real part is below 1e-12 in magnitude
// gets +-1e-12; NaN results become 1e-12 and infinite ones 1e12. n outside 1 .. 4 writes nothing.
void invertMatrix(float** re, float** im, float* outRe, float* outIm, int n);

// The own mixed-radix FFT, a portable reference backend of the FFT layer (kind 3).
//
// Complex transforms are recursive decimation in frequency over the stages of N = 2^p 3^q 5^s:
// factors of 4 are collected first, then 5s, then 3s, then at most one 2, and the stages run in the
// reverse order of collection (960 -> 3,5,4,4,4). Twiddle angles are rounded to single precision
// before their sine and cosine are taken in double precision; the radix-3 and radix-5 kernels are
// computed on the fly. Forward transforms are unscaled, inverse ones scaled by 1/N.
//
// Real transforms of even N run a complex FFT of N/2 points and split its result into N/2 + 1
// bins; the inverse uses the imaginary parts of bins 0 and N/2 too.
//
// Inputs and outputs may coincide. Every operation does nothing until init() has returned true. init() returns false for sizes the
// backend cannot serve: N < 1, a prime factor other than 2, 3 and 5, or an odd real size.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

template <typename T>
class VEKFFTBase {
 public:
  explicit VEKFFTBase(std::size_t n) : size(n) {}
  virtual ~VEKFFTBase() = default;
  VEKFFTBase(VEKFFTBase const&) = delete;
  VEKFFTBase& operator=(VEKFFTBase const&) = delete;

  virtual bool init() = 0;
  virtual void fft(std::complex<T> const* in, std::complex<T>* out) = 0;
  virtual void ifft(std::complex<T> const* in, std::complex<T>* out) = 0;
  virtual void fft(T const* reIn, T const* imIn, T* reOut, T* imOut) = 0;
  virtual void ifft(T const* reIn, T const* imIn, T* reOut, T* imOut) = 0;
  virtual void realfft(T const* in, std::complex<T>* out) = 0;
  virtual void realifft(std::complex<T> const* in, T* out) = 0;
  virtual void realfft(T const* in, T* reOut, T* imOut) = 0;
  virtual void realifft(T const* reIn, T const* imIn, T* out) = 0;

  std::size_t size;
  bool initialised = false;
};

// One decimation-in-frequency butterfly stage of radix 4 over a block of n values (m = n / 4, w the
// stage's twiddles): for k < m, with x0..x3 = x[k], x[k+m], x[k+2m], x[k+3m],
//   y[k] = x0 + x1 + x2 + x3,               y[k+m]  = (x0 - i x1 - x2 + i x3) w[k mod n],
//   y[k+2m] = (x0 - x1 + x2 - x3) w[2k mod n], y[k+3m] = (x0 + i x1 - x2 - i x3) w[3k mod n].
// butterfly_first_convert is the same stage reading separate real and imaginary input arrays.
template <typename T>
struct Radix4Dif {
  static void butterfly(std::complex<T> const* x, std::complex<T>* y, std::size_t n, std::complex<T> const* w);
  static void butterfly_first_convert(T const* re, T const* im, std::complex<T>* y, std::size_t n,
                                      std::complex<T> const* w);
};

// The stage for any other radix r (3 or 5 here; m = n / r): for i < m and j < r,
//   y[i + j m] = (sum over q < r of x[i + m q] e^(-2 pi i j q / r)) w[(j i) mod n],
// the kernel computed on every use (angle rounded to single precision) and the sum accumulated in
// double precision, rounded after each term. butterfly_first_convert reads split input arrays.
// A radix outside 2..5 does nothing.
template <typename T>
struct MixedRadixDif {
  static void butterfly(std::complex<T> const* x, std::complex<T>* y, int r, std::size_t n,
                        std::complex<T> const* w);
  static void butterfly_first_convert(T const* re, T const* im, std::complex<T>* y, int r, std::size_t n,
                                      std::complex<T> const* w);
};

template <typename T>
class VEKFFTComplex : public VEKFFTBase<T> {
 public:
  explicit VEKFFTComplex(std::size_t n) : VEKFFTBase<T>(n) {}

  bool init() override;
  void fft(std::complex<T> const* in, std::complex<T>* out) override;
  void ifft(std::complex<T> const* in, std::complex<T>* out) override;
  void fft(T const* reIn, T const* imIn, T* reOut, T* imOut) override;
  void ifft(T const* reIn, T const* imIn, T* reOut, T* imOut) override;
  void realfft(T const*, std::complex<T>*) override {}
  void realifft(std::complex<T> const*, T*) override {}
  void realfft(T const*, T*, T*) override {}
  void realifft(T const*, T const*, T*) override {}

  std::vector<std::complex<T>> workA;
  std::vector<std::complex<T>> workB;
  std::vector<int> factors;  // radix of each stage, in stage order
  int stageCount = 0;
  std::vector<std::complex<T>> twiddles;  // one block of n_s entries per stage

 private:
  // One decimation-in-frequency stage of length n: butterflies from load() into scratch, the
  // sub-blocks transformed in place (subScratch as their scratch), then the reordered result
  // handed to store(). The last stage is a direct DFT.
  template <typename Load, typename Store>
  void runStage(Load load, Store store, std::complex<T>* scratch, std::complex<T>* subScratch,
                int stage, std::size_t n, std::size_t twiddleOffset);
  // The rest of a stage whose butterflies are already in scratch.
  template <typename Store>
  void finishStage(Store store, std::complex<T>* scratch, std::complex<T>* subScratch, int stage, std::size_t n,
                   std::size_t twiddleOffset);
  void transformInPlace(std::complex<T>* data, std::complex<T>* scratch, int stage, std::size_t n,
                        std::size_t twiddleOffset);
  // The split entry points: the first stage converts the split input into workA.
  template <typename Store>
  void splitTransform(T const* re, T const* im, Store store);
};

template <typename T>
class VEKFFTReal : public VEKFFTBase<T> {
 public:
  explicit VEKFFTReal(std::size_t n);
  ~VEKFFTReal() override;

  bool init() override;
  void fft(std::complex<T> const*, std::complex<T>*) override {}
  void ifft(std::complex<T> const*, std::complex<T>*) override {}
  void fft(T const*, T const*, T*, T*) override {}
  void ifft(T const*, T const*, T*, T*) override {}
  void realfft(T const* in, std::complex<T>* out) override;
  void realifft(std::complex<T> const* in, T* out) override;
  void realfft(T const* in, T* reOut, T* imOut) override;
  void realifft(T const* reIn, T const* imIn, T* out) override;

  // For k < N/2, theta = 2 pi k / N: A[k] = ((1 - sin theta) / 2, -cos theta / 2) and
  // B[k] = ((1 + sin theta) / 2, cos theta / 2).
  struct SplitCoefficients {
    std::vector<std::complex<T>> A;
    std::vector<std::complex<T>> B;
  };
  SplitCoefficients splitCoefficients;
  VEKFFTComplex<T>* half = nullptr;     // owned complex FFT of N/2 points
  std::vector<std::complex<T>> buffer;  // N/2 + 1 values

 private:
  void forward(T const* in);
  void inverse(T* out);
};

struct VEKFFTFactory {
  // An initialised real or complex FFT of N points owned by the caller, or null when init fails.
  static VEKFFTBase<float>* createFft(int N, bool real);
};

extern template struct Radix4Dif<float>;
extern template struct MixedRadixDif<float>;
extern template class VEKFFTComplex<float>;
extern template class VEKFFTReal<float>;

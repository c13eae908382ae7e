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
  void transformInPlace(std::complex<T>* data, std::complex<T>* scratch, int stage, std::size_t n,
                        std::size_t twiddleOffset);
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

  std::vector<std::complex<T>> splitA;  // split coefficients A[k], k < N/2
  std::vector<std::complex<T>> splitB;  // split coefficients B[k], k < N/2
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

extern template class VEKFFTComplex<float>;
extern template class VEKFFTReal<float>;

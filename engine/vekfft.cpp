/*
 * Computes forward and inverse Fourier transforms of complex and real data by splitting the size
 * into radices 2, 3, 4 and 5. In each stage but the last, a butterfly cuts a block into r shorter
 * ones, which are transformed recursively and then interleaved into bin order. Stages read and
 * write through load and store functors, so interleaved, separate and swapped (inverse) data share
 * one path. A real transform runs a complex one of half the length and separates the spectrum
 * afterwards. init() must succeed first; until then the transforms return without writing. Work
 * buffers belong to the object, so its transforms must not overlap in time.
 */
#include "vekfft.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// e^(-2 pi i num / den), the angle rounded to single precision before the sine and cosine are
// taken in double precision.
template <typename T>
std::complex<T> unitRoot(std::size_t num, std::size_t den) {
  float const angle = static_cast<float>(-kTwoPi * static_cast<double>(num) /
                                         static_cast<double>(den));
  return {static_cast<T>(std::cos(static_cast<double>(angle))),
          static_cast<T>(std::sin(static_cast<double>(angle)))};
}

// acc + x * w, accumulated in double precision and rounded to the working precision.
template <typename T>
std::complex<T> macRounded(std::complex<T> acc, std::complex<T> x, std::complex<T> w) {
  // Rounding after every term makes the last bits depend on the order of summation, so reordering
  // the callers' loops changes results slightly.
  std::complex<double> const sum = std::complex<double>(acc) +
                                   std::complex<double>(x) * std::complex<double>(w);
  return {static_cast<T>(sum.real()), static_cast<T>(sum.imag())};
}

// Multiplication by -i and by +i.
template <typename T>
std::complex<T> mulMinusI(std::complex<T> v) { return {v.imag(), -v.real()}; }
template <typename T>
std::complex<T> mulPlusI(std::complex<T> v) { return {-v.imag(), v.real()}; }

// Direct r-point DFT (r <= 5). All inputs are read before any output is written.
template <typename T, typename Load, typename Store>
void directDft(Load load, Store store, int r) {
  std::complex<T> x[5];
  // The local copy is what allows load and store to address the same array, as they do when
  // transformInPlace reaches the last stage.
  for (int q = 0; q < r; ++q) x[q] = load(static_cast<std::size_t>(q));
  if (r == 2) {
    store(0, x[0] + x[1]);
    store(1, x[0] - x[1]);
  } else if (r == 4) {
    store(0, x[0] + x[1] + x[2] + x[3]);
    // The 4-point roots are 1, -i, -1 and i, so this radix needs only sign changes and swaps of
    // real and imaginary parts, with no rounded multiplication.
    store(1, x[0] + mulMinusI(x[1]) - x[2] + mulPlusI(x[3]));
    store(2, x[0] - x[1] + x[2] - x[3]);
    store(3, x[0] + mulPlusI(x[1]) - x[2] + mulMinusI(x[3]));
  } else {
    std::size_t const rr = static_cast<std::size_t>(r);
    for (std::size_t j = 0; j < rr; ++j) {
      std::complex<T> acc(0, 0);
      // The root repeats every r steps, so the exponent is reduced first: for r = 5, j = 4 and q =
      // 4, 16 becomes 1.
      for (std::size_t q = 0; q < rr; ++q) acc = macRounded(acc, x[q], unitRoot<T>(j * q % rr, rr));
      store(j, acc);
    }
  }
}

// The radix-4 stage (Radix4Dif) over values read through load.
template <typename T, typename Load>
void radix4Stage(Load load, std::complex<T>* y, std::size_t n, std::complex<T> const* w) {
  std::size_t const m = n / 4;
  for (std::size_t k = 0; k < m; ++k) {
    std::complex<T> const x0 = load(k);
    std::complex<T> const x1 = load(k + m);
    std::complex<T> const x2 = load(k + 2 * m);
    std::complex<T> const x3 = load(k + 3 * m);
    y[k] = x0 + x1 + x2 + x3;
    // Sub-block j is twiddled by w^(jk). With k < n / 4 the largest index, 3k, stays below n and
    // so inside this stage's table of n roots.
    y[k + m] = (x0 + mulMinusI(x1) - x2 + mulPlusI(x3)) * w[k % n];
    y[k + 2 * m] = (x0 - x1 + x2 - x3) * w[(2 * k) % n];
    y[k + 3 * m] = (x0 + mulPlusI(x1) - x2 + mulMinusI(x3)) * w[(3 * k) % n];
  }
}

// The stage of radix 3 or 5 (MixedRadixDif) over values read through load.
template <typename T, typename Load>
void mixedRadixStage(Load load, std::complex<T>* y, int r, std::size_t n, std::complex<T> const* w) {
  std::size_t const rr = static_cast<std::size_t>(r);
  std::size_t const m = n / rr;
  std::complex<T> x[5];
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t q = 0; q < rr; ++q) x[q] = load(i + m * q);
    for (std::size_t j = 0; j < rr; ++j) {
      std::complex<T> acc(0, 0);
      for (std::size_t q = 0; q < rr; ++q) acc = macRounded(acc, x[q], unitRoot<T>(j * q % rr, rr));
      // The sum is the r-point DFT across the inputs spaced m apart. The twiddle then turns
      // sub-block j into an independent problem of length m, whose output i is bin i * r + j of
      // the whole block.
      y[i + j * m] = acc * w[(j * i) % n];
    }
  }
}

// The radix-2 stage: y[k] = x[k] + x[k+m], y[k+m] = (x[k] - x[k+m]) w[k], m = n / 2.
template <typename T, typename Load>
void radix2Stage(Load load, std::complex<T>* y, std::size_t n, std::complex<T> const* w) {
  std::size_t const m = n / 2;
  for (std::size_t k = 0; k < m; ++k) {
    std::complex<T> const a = load(k);
    std::complex<T> const b = load(k + m);
    y[k] = a + b;
    y[k + m] = (a - b) * w[k];
  }
}

// One butterfly stage of radix r over a block of length n: y[i + j m] for the sub-block j,
// twiddled by w[(j i) mod n].
template <typename T, typename Load>
void butterflyStage(Load load, std::complex<T>* y, int r, std::size_t n, std::complex<T> const* w) {
  if (r == 2) {
    radix2Stage<T>(load, y, n, w);
  } else if (r == 4) {
    radix4Stage<T>(load, y, n, w);
  } else {
    mixedRadixStage<T>(load, y, r, n, w);
  }
}

template <typename T>
auto pointerLoad(std::complex<T> const* x) {
  return [x](std::size_t i) { return x[i]; };
}
// Builds complex values on the fly from two arrays, so the first stage can read separate real and
// imaginary input without an interleaving pass.
template <typename T>
auto splitLoad(T const* re, T const* im) {
  return [re, im](std::size_t i) { return std::complex<T>(re[i], im[i]); };
}

// In place for k < h: v[k] = v[k] a[k] + conj(v[h - k]) b[k], with the coefficients conjugated
// for the inverse split. Bins k and h - k are updated in pairs, so every update reads old values.
template <typename T>
void combineMirrored(std::complex<T>* v, std::complex<T> const* a, std::complex<T> const* b,
                     std::size_t h, bool conjugateCoefficients) {
  auto coef = [conjugateCoefficients](std::complex<T> c) {
    return conjugateCoefficients ? std::conj(c) : c;
  };
  // v needs h + 1 elements, because k = 0 pairs with v[h], which is read but not written here. For
  // h = 5 the pairs are (0,5), (1,4), (2,3); for h = 4 they are (0,4), (1,3) and the bin 2, its
  // own mirror, which the l != k test keeps from being updated twice.
  for (std::size_t k = 0; k <= h / 2; ++k) {
    std::size_t const l = h - k;
    std::complex<T> const vk = v[k];
    std::complex<T> const vl = v[l];
    v[k] = vk * coef(a[k]) + std::conj(vl) * coef(b[k]);
    if (l != k && l < h) v[l] = vl * coef(a[l]) + std::conj(vk) * coef(b[l]);
  }
}

}  // namespace

// ---- Butterfly stages ----

template <typename T>
void Radix4Dif<T>::butterfly(std::complex<T> const* x, std::complex<T>* y, std::size_t n,
                             std::complex<T> const* w) {
  radix4Stage<T>(pointerLoad(x), y, n, w);
}

template <typename T>
void Radix4Dif<T>::butterfly_first_convert(T const* re, T const* im, std::complex<T>* y, std::size_t n,
                                           std::complex<T> const* w) {
  radix4Stage<T>(splitLoad(re, im), y, n, w);
}

template <typename T>
void MixedRadixDif<T>::butterfly(std::complex<T> const* x, std::complex<T>* y, int r, std::size_t n,
                                 std::complex<T> const* w) {
  // The stage gathers its inputs in a five-element array, so a larger radix would overrun it. A
  // rejected radix leaves y untouched.
  if (r < 2 || r > 5) return;
  mixedRadixStage<T>(pointerLoad(x), y, r, n, w);
}

template <typename T>
void MixedRadixDif<T>::butterfly_first_convert(T const* re, T const* im, std::complex<T>* y, int r,
                                               std::size_t n, std::complex<T> const* w) {
  if (r < 2 || r > 5) return;
  mixedRadixStage<T>(splitLoad(re, im), y, r, n, w);
}

// The template bodies live in this source file, so other translation units can link only the types
// instantiated here.
template struct Radix4Dif<float>;
template struct MixedRadixDif<float>;

// ---- VEKFFTComplex ----

template <typename T>
bool VEKFFTComplex<T>::init() {
  if (this->initialised) return true;
  std::size_t const n = this->size;
  // Zero must be turned away before the factor loops, since 0 % 4 is 0 and the first one would
  // never end.
  if (n < 1) return false;
  std::vector<int> collected;
  std::size_t rem = n;
  while (rem % 4 == 0) {
    collected.push_back(4);
    rem /= 4;
  }
  while (rem % 5 == 0) {
    collected.push_back(5);
    rem /= 5;
  }
  while (rem % 3 == 0) {
    collected.push_back(3);
    rem /= 3;
  }
  // A single test is enough: after all fours are divided out, at most one factor 2 is left.
  if (rem % 2 == 0) {
    collected.push_back(2);
    rem /= 2;
  }
  if (rem != 1) return false;  // a prime factor other than 2, 3 and 5

  workA.assign(n, std::complex<T>(0, 0));
  workB.assign(n, std::complex<T>(0, 0));
  // The order is reversed, so a lone 2 comes first and the fours last. Size 480 is collected as 4,
  // 4, 5, 3, 2 and runs as 2, 3, 5, 4, 4. Size 1 has no factors, hence the stageCount == 0
  // branches in the transforms.
  factors.assign(collected.rbegin(), collected.rend());
  stageCount = static_cast<int>(factors.size());

  twiddles.clear();
  std::size_t ns = n;
  for (int s = 0; s < stageCount; ++s) {
    // One table of ns roots per stage, laid end to end. For 480 the lengths are 480, 240, 80, 16
    // and 4, so the tables start at 0, 480, 720, 800 and 816.
    for (std::size_t k = 0; k < ns; ++k) twiddles.push_back(unitRoot<T>(k, ns));
    ns /= static_cast<std::size_t>(factors[s]);
  }
  this->initialised = true;
  return true;
}

// Runs one stage on a block of length n. The whole input has been read into scratch before
// finishStage stores anything, and directDft gives the same guarantee in the last stage, so load
// and store may refer to the same memory.
template <typename T>
template <typename Load, typename Store>
void VEKFFTComplex<T>::runStage(Load load, Store store, std::complex<T>* scratch,
                                std::complex<T>* subScratch, int stage, std::size_t n,
                                std::size_t twiddleOffset) {
  int const r = factors[stage];
  if (stage == stageCount - 1) {
    directDft<T>(load, store, r);
    return;
  }
  butterflyStage<T>(load, scratch, r, n, twiddles.data() + twiddleOffset);
  finishStage(store, scratch, subScratch, stage, n, twiddleOffset);
}

template <typename T>
template <typename Store>
void VEKFFTComplex<T>::finishStage(Store store, std::complex<T>* scratch, std::complex<T>* subScratch,
                                   int stage, std::size_t n, std::size_t twiddleOffset) {
  std::size_t const rr = static_cast<std::size_t>(factors[stage]);
  std::size_t const m = n / rr;
  for (std::size_t j = 0; j < rr; ++j) {
    // Adding n skips this stage's table and lands on the next one. All sub-blocks of a stage have
    // the same length and so share that table.
    transformInPlace(scratch + j * m, subScratch + j * m, stage + 1, m, twiddleOffset + n);
  }
  // Sub-block j holds the outputs whose index is j modulo r.
  for (std::size_t i = 0; i < m; ++i) {
    // For n = 6 with r = 2 and m = 3, scratch[5] is output 2 of sub-block 1 and goes to bin 2 * 2
    // + 1 = 5, while scratch[3] goes to bin 1.
    for (std::size_t j = 0; j < rr; ++j) store(i * rr + j, scratch[j * m + i]);
  }
}

// Only the first stage differs from the interleaved path: it reads the two arrays straight into
// workA, and finishStage does the rest. At least one factor is required, so callers handle size 1
// themselves.
template <typename T>
template <typename Store>
void VEKFFTComplex<T>::splitTransform(T const* re, T const* im, Store store) {
  int const r = factors[0];
  std::size_t const n = this->size;
  if (stageCount == 1) {
    directDft<T>(splitLoad(re, im), store, r);
    return;
  }
  std::complex<T> const* w = twiddles.data();
  if (r == 2) {
    radix2Stage<T>(splitLoad(re, im), workA.data(), n, w);
  } else if (r == 4) {
    Radix4Dif<T>::butterfly_first_convert(re, im, workA.data(), n, w);
  } else {
    MixedRadixDif<T>::butterfly_first_convert(re, im, workA.data(), r, n, w);
  }
  finishStage(store, workA.data(), workB.data(), 0, n, 0);
}

// Transforms a block and leaves the result in data, with scratch as a second block of the same
// length. The two swap roles at each level: once the butterfly has moved the values to scratch,
// data is free to serve as the scratch of the sub-blocks.
template <typename T>
void VEKFFTComplex<T>::transformInPlace(std::complex<T>* data, std::complex<T>* scratch,
                                        int stage, std::size_t n, std::size_t twiddleOffset) {
  runStage([data](std::size_t i) { return data[i]; },
           [data](std::size_t i, std::complex<T> v) { data[i] = v; }, scratch, data, stage, n,
           twiddleOffset);
}

template <typename T>
void VEKFFTComplex<T>::fft(std::complex<T> const* in, std::complex<T>* out) {
  if (!this->initialised) return;
  if (stageCount == 0) {
    out[0] = in[0];
    return;
  }
  runStage([in](std::size_t i) { return in[i]; },
           [out](std::size_t i, std::complex<T> v) { out[i] = v; }, workA.data(), workB.data(), 0,
           this->size, 0);
}

// Swap identity: ifft(x) = swap(fft(swap(x))) / N, where swap exchanges real and imaginary parts.
template <typename T>
void VEKFFTComplex<T>::ifft(std::complex<T> const* in, std::complex<T>* out) {
  if (!this->initialised) return;
  T const scale = T(1) / static_cast<T>(this->size);
  if (stageCount == 0) {
    out[0] = in[0];
    return;
  }
  // Swapping inside load and store lets the inverse use the forward twiddles and needs no extra
  // buffer. The 1/N factor is applied here, so fft followed by ifft returns the input up to
  // rounding.
  runStage([in](std::size_t i) { return std::complex<T>(in[i].imag(), in[i].real()); },
           [out, scale](std::size_t i, std::complex<T> v) {
             out[i] = std::complex<T>(v.imag() * scale, v.real() * scale);
           },
           workA.data(), workB.data(), 0, this->size, 0);
}

template <typename T>
void VEKFFTComplex<T>::fft(T const* reIn, T const* imIn, T* reOut, T* imOut) {
  if (!this->initialised) return;
  if (stageCount == 0) {
    reOut[0] = reIn[0];
    imOut[0] = imIn[0];
    return;
  }
  splitTransform(reIn, imIn, [reOut, imOut](std::size_t i, std::complex<T> v) {
    reOut[i] = v.real();
    imOut[i] = v.imag();
  });
}

template <typename T>
void VEKFFTComplex<T>::ifft(T const* reIn, T const* imIn, T* reOut, T* imOut) {
  if (!this->initialised) return;
  if (stageCount == 0) {
    reOut[0] = reIn[0];
    imOut[0] = imIn[0];
    return;
  }
  T const scale = T(1) / static_cast<T>(this->size);
  // The forward transform with the real and imaginary roles exchanged on input and output.
  splitTransform(imIn, reIn, [reOut, imOut, scale](std::size_t i, std::complex<T> v) {
    imOut[i] = v.real() * scale;
    reOut[i] = v.imag() * scale;
  });
}

// ---- VEKFFTReal ----

template <typename T>
VEKFFTReal<T>::VEKFFTReal(std::size_t n) : VEKFFTBase<T>(n) {}

template <typename T>
VEKFFTReal<T>::~VEKFFTReal() {
  delete half;
}

template <typename T>
bool VEKFFTReal<T>::init() {
  if (this->initialised) return true;
  std::size_t const n = this->size;
  // Samples are taken in pairs as complex values, so the size must be even. Size 0 passes this
  // test but is refused by half->init().
  if (n % 2 != 0) return false;
  std::size_t const h = n / 2;
  splitCoefficients.A.resize(h);
  splitCoefficients.B.resize(h);
  for (std::size_t k = 0; k < h; ++k) {
    double const theta = kTwoPi * static_cast<double>(k) / static_cast<double>(n);
    double const s = std::sin(theta);
    double const c = std::cos(theta);
    // With N = 8 and k = 2, theta is a quarter turn, so A is 0 and B is 1 up to rounding, and X[2]
    // is simply conj(Z[2]).
    splitCoefficients.A[k] = {static_cast<T>((1.0 - s) / 2.0), static_cast<T>(-c / 2.0)};
    splitCoefficients.B[k] = {static_cast<T>((1.0 + s) / 2.0), static_cast<T>(c / 2.0)};
  }
  delete half;
  half = new VEKFFTComplex<T>(h);
  if (!half->init()) {
    delete half;
    // Cleared so that neither the destructor nor another init() deletes the same object again.
    half = nullptr;
    return false;
  }
  // A real signal of N samples has N/2 + 1 distinct bins, 0 to H; the extra slot also holds the
  // mirror partner of bin 0.
  buffer.assign(h + 1, std::complex<T>(0, 0));
  this->initialised = true;
  return true;
}

// Z = FFT of the N samples seen as N/2 complex values, then
// X[k] = Z[k] A[k] + conj(Z[H - k]) B[k], X[H] = Re Z[0] - Im Z[0]; X is left in `buffer`.
template <typename T>
void VEKFFTReal<T>::forward(T const* in) {
  std::size_t const h = this->size / 2;
  // The cast relies on std::complex being laid out as real part, then imaginary part: even samples
  // become real parts and odd samples imaginary parts.
  half->fft(reinterpret_cast<std::complex<T> const*>(in), buffer.data());
  // Z repeats with period H, so Z[H] equals Z[0]. The copy must be made before combineMirrored,
  // which reads it as the partner of bin 0.
  buffer[h] = buffer[0];
  // Saved because combineMirrored overwrites bin 0 with Re + Im of this value, while bin H needs
  // Re - Im.
  std::complex<T> const z0 = buffer[0];
  combineMirrored(buffer.data(), splitCoefficients.A.data(), splitCoefficients.B.data(), h, false);
  buffer[h] = {z0.real() - z0.imag(), T(0)};
}

// Z[k] = X[k] conj(A[k]) + conj(X[H - k]) conj(B[k]) from `buffer`, then the inverse half FFT.
template <typename T>
void VEKFFTReal<T>::inverse(T* out) {
  std::size_t const h = this->size / 2;
  // The conjugated coefficients undo the forward split exactly in theory, since |A|^2 + |B|^2 = 1
  // and the mirrored terms cancel. The 1/H factor inside half->ifft is therefore the only scaling
  // needed.
  combineMirrored(buffer.data(), splitCoefficients.A.data(), splitCoefficients.B.data(), h, true);
  half->ifft(buffer.data(), reinterpret_cast<std::complex<T>*>(out));
}

template <typename T>
void VEKFFTReal<T>::realfft(T const* in, std::complex<T>* out) {
  if (!this->initialised) return;
  forward(in);
  // Writes N/2 + 1 bins, for example 5 for N = 8, so out needs room for two more real numbers than
  // the input holds.
  std::copy(buffer.begin(), buffer.end(), out);
}

template <typename T>
void VEKFFTReal<T>::realfft(T const* in, T* reOut, T* imOut) {
  if (!this->initialised) return;
  forward(in);
  for (std::size_t k = 0; k < buffer.size(); ++k) {
    reOut[k] = buffer[k].real();
    imOut[k] = buffer[k].imag();
  }
}

template <typename T>
void VEKFFTReal<T>::realifft(std::complex<T> const* in, T* out) {
  if (!this->initialised) return;
  // The split works in place, so the spectrum is copied and the caller's array is not used as work
  // space. All N/2 + 1 bins are read.
  std::copy(in, in + buffer.size(), buffer.begin());
  inverse(out);
}

template <typename T>
void VEKFFTReal<T>::realifft(T const* reIn, T const* imIn, T* out) {
  if (!this->initialised) return;
  for (std::size_t k = 0; k < buffer.size(); ++k) buffer[k] = {reIn[k], imIn[k]};
  inverse(out);
}

template class VEKFFTComplex<float>;
template class VEKFFTReal<float>;

// Returns a ready transform that the caller owns, or null when the size is not supported. Complex
// size 9 works, while real size 9 fails for being odd and real size 14 because its half, 7, has
// another prime factor.
VEKFFTBase<float>* VEKFFTFactory::createFft(int N, bool real) {
  // Checked before the cast, which would turn a negative N into a huge unsigned size.
  if (N < 1) return nullptr;
  VEKFFTBase<float>* fft = nullptr;
  if (real) {
    fft = new VEKFFTReal<float>(static_cast<std::size_t>(N));
  } else {
    fft = new VEKFFTComplex<float>(static_cast<std::size_t>(N));
  }
  if (!fft->init()) {
    delete fft;
    return nullptr;
  }
  return fft;
}

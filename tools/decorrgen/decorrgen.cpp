// Build-time generator of the built-in decorrelation filters: two sets (8 and 12 filters) of
// all-pass-like FIR filters of 3585 taps, written as the C++ source of their 2049-bin spectra of a
// 4096-point DFT (PROCESSOR_DECORRELATOR_8CH_RE/_IM, PROCESSOR_DECORRELATOR_12CH_RE/_IM).
//
//   vek_decorrgen OUT.cpp
//
// Each filter starts as exponentially decaying uniform noise (time constant 20 ms at 48 kHz), which
// gives a dense, diffuse impulse response. Alternating projections [1] then flatten its magnitude:
// set every bin of the 4096-point DFT to magnitude 1 keeping its phase, transform back, and cut the
// response to 3585 taps again. The cut keeps the filter inside the linear-convolution limit of an
// FFT convolution with hop 512 on 4096 points (N - H + 1 taps), and 30 rounds bring the magnitude to
// 1 within a small fraction of a dB. Distinct generator seeds make the filters mutually incoherent.
//
// All arithmetic is double precision; the result is narrowed to float once at the end.
//
// [1] D. Griffin, J. Lim, "Signal estimation from modified short-time Fourier transform",
//     IEEE Trans. ASSP 32(2), 1984 (the projection scheme, here on one long frame).
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "processortables.h"

namespace {

using Complex = std::complex<double>;

constexpr int kFftSize = 4096;
constexpr int kProjections = 30;
constexpr double kDecaySamples = 960.0;  // 20 ms at 48 kHz
constexpr double kPi = 3.14159265358979323846;

// Seeds of the generator, one per filter; no seed repeats within or across the two sets.
constexpr std::uint32_t kSeeds8[8] = {8101, 8102, 8103, 8104, 8105, 8106, 8107, 8108};
constexpr std::uint32_t kSeeds12[12] = {12201, 12202, 12203, 12204, 12205, 12206,
                                        12207, 12208, 12209, 12210, 12211, 12212};

// a * b written out: the rounding of std::complex's product, without its recovery of NaN results
// (none arise here), which keeps a library call out of the loops.
inline Complex Mul(Complex a, Complex b) {
  return Complex(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}

// In-place radix-2 complex DFT of kFftSize points; the inverse is scaled by 1/N.
class Fft {
 public:
  Fft() : twiddle_(kFftSize / 2), reversed_(kFftSize) {
    for (int k = 0; k < kFftSize / 2; ++k) twiddle_[k] = std::polar(1.0, -2.0 * kPi * k / kFftSize);
    int bits = 0;
    while ((1 << bits) < kFftSize) ++bits;
    for (int i = 0; i < kFftSize; ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      reversed_[i] = r;
    }
  }

  void Forward(Complex* x) const { Run(x, false); }
  void Inverse(Complex* x) const {
    Run(x, true);
    for (int i = 0; i < kFftSize; ++i) x[i] /= kFftSize;
  }

 private:
  void Run(Complex* x, bool inverse) const {
    for (int i = 0; i < kFftSize; ++i) {
      if (i < reversed_[i]) std::swap(x[i], x[reversed_[i]]);
    }
    for (int len = 2; len <= kFftSize; len <<= 1) {
      int const half = len / 2, step = kFftSize / len;
      for (int i = 0; i < kFftSize; i += len) {
        for (int j = 0; j < half; ++j) {
          Complex const w = inverse ? std::conj(twiddle_[j * step]) : twiddle_[j * step];
          Complex const a = x[i + j], b = Mul(x[i + j + half], w);
          x[i + j] = a + b;
          x[i + j + half] = a - b;
        }
      }
    }
  }

  std::vector<Complex> twiddle_;
  std::vector<int> reversed_;
};

// Unit-magnitude projection of two real signals packed as a + jb: the spectra of a and b are
// split from the packed spectrum, each bin set to magnitude 1 keeping its phase (a zero bin gets
// phase 0), and packed again, so that the inverse returns the two projected real signals.
void ProjectPairToUnitMagnitude(Complex* z) {
  auto unit = [](Complex v) { double const m = std::abs(v); return m > 0.0 ? v / m : Complex(1.0, 0.0); };
  for (int k = 0; k <= kFftSize / 2; ++k) {
    int const m = (kFftSize - k) % kFftSize;
    Complex const a = 0.5 * (z[k] + std::conj(z[m]));
    Complex const b = Mul(Complex(0.0, -0.5), z[k] - std::conj(z[m]));
    Complex const ua = unit(a), ub = unit(b);
    z[k] = ua + Mul(Complex(0.0, 1.0), ub);
    z[m] = std::conj(ua) + Mul(Complex(0.0, 1.0), std::conj(ub));
  }
}

// Fills the decaying noise of one filter: u in [-1, 1) from the top 24 bits of each draw.
void DecayingNoise(std::uint32_t seed, std::vector<double>& x) {
  std::mt19937 draw(seed);
  for (int n = 0; n < kFftSize; ++n) {
    if (n < kDecorrelatorTaps) {
      double const u = static_cast<double>(draw() >> 8) / 8388608.0 - 1.0;
      x[n] = u * std::exp(-n / kDecaySamples);
    } else {
      x[n] = 0.0;
    }
  }
}

// Computes the filters of `count` seeds into re/im rows of kDecorrelatorBins.
void ComputeSet(const Fft& fft, const std::uint32_t* seeds, int count, std::vector<float>& re,
                std::vector<float>& im) {
  re.assign(static_cast<std::size_t>(count) * kDecorrelatorBins, 0.0f);
  im.assign(re.size(), 0.0f);
  std::vector<double> a(kFftSize), b(kFftSize);
  std::vector<Complex> z(kFftSize);
  for (int f = 0; f < count; f += 2) {
    bool const pair = f + 1 < count;
    DecayingNoise(seeds[f], a);
    if (pair) {
      DecayingNoise(seeds[f + 1], b);
    } else {
      b.assign(kFftSize, 0.0);
    }
    for (int round = 0; round < kProjections; ++round) {
      for (int n = 0; n < kFftSize; ++n) z[n] = Complex(a[n], b[n]);
      fft.Forward(z.data());
      ProjectPairToUnitMagnitude(z.data());
      fft.Inverse(z.data());
      for (int n = 0; n < kFftSize; ++n) {
        bool const kept = n < kDecorrelatorTaps;
        a[n] = kept ? z[n].real() : 0.0;
        b[n] = kept ? z[n].imag() : 0.0;
      }
    }
    double ea = 0.0, eb = 0.0;
    for (int n = 0; n < kDecorrelatorTaps; ++n) {
      ea += a[n] * a[n];
      eb += b[n] * b[n];
    }
    double const sa = 1.0 / std::sqrt(ea), sb = pair ? 1.0 / std::sqrt(eb) : 0.0;
    for (int n = 0; n < kFftSize; ++n) z[n] = Complex(sa * a[n], sb * b[n]);
    fft.Forward(z.data());
    for (int k = 0; k < kDecorrelatorBins; ++k) {
      int const m = (kFftSize - k) % kFftSize;
      Complex const za = 0.5 * (z[k] + std::conj(z[m]));
      Complex const zb = Mul(Complex(0.0, -0.5), z[k] - std::conj(z[m]));
      std::size_t const ia = static_cast<std::size_t>(f) * kDecorrelatorBins + k;
      re[ia] = static_cast<float>(za.real());
      im[ia] = static_cast<float>(za.imag());
      if (pair) {
        re[ia + kDecorrelatorBins] = static_cast<float>(zb.real());
        im[ia + kDecorrelatorBins] = static_cast<float>(zb.imag());
      }
    }
  }
}

// Writes one table of `count` rows of kDecorrelatorBins values.
void WriteTable(std::FILE* f, char const* name, int count, std::vector<float> const& values) {
  std::fprintf(f, "const float %s[%d * kDecorrelatorBins] = {\n", name, count);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // "%#g" keeps the point, so that -0 stays a negative zero of float type.
    std::fprintf(f, "%s%#.9gf,%s", i % 8 == 0 ? "  " : "", static_cast<double>(values[i]),
                 i % 8 == 7 || i + 1 == values.size() ? "\n" : " ");
  }
  std::fprintf(f, "};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.cpp\n", argv[0]);
    return 2;
  }
  Fft const fft;
  std::vector<float> re8, im8, re12, im12;
  ComputeSet(fft, kSeeds8, 8, re8, im8);
  ComputeSet(fft, kSeeds12, 12, re12, im12);
  std::FILE* f = std::fopen(argv[1], "w");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(f, "// Generated at build time by tools/decorrgen; do not edit.\n");
  std::fprintf(f, "#include \"processortables.h\"\n\n");
  WriteTable(f, "PROCESSOR_DECORRELATOR_8CH_RE", 8, re8);
  WriteTable(f, "PROCESSOR_DECORRELATOR_8CH_IM", 8, im8);
  WriteTable(f, "PROCESSOR_DECORRELATOR_12CH_RE", 12, re12);
  WriteTable(f, "PROCESSOR_DECORRELATOR_12CH_IM", 12, im12);
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}

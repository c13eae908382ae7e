// AAC transform kernels: see aac_transform.h. The FFT is the iterative radix-2 decimation-in-time
// algorithm with bit-reversal reordering and twiddle recurrence (Cooley and Tukey 1965; the real FFT
// separation follows Press et al., Numerical Recipes, 2nd ed., section 12.3). Recurrences run in
// double so that a 1024-point transform stays within 1e-6 relative RMS of the exact DFT.
#include "aac_transform.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 200; ++k) {
    term *= q / (double(k) * double(k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Rising halves of the sine and KBD windows, n values for a window of 2n. Building the set
// evaluates Bessel series for the KBD tables, so it is done once and shared read-only.
struct WindowSet {
  float sine1024[1024], sine128[128], sine960[960], sine120[120];
  float kbd1024[1024], kbd128[128], kbd960[960], kbd120[120];
  WindowSet() {
    fillSine(sine1024, 1024);
    fillSine(sine128, 128);
    fillSine(sine960, 960);
    fillSine(sine120, 120);
    fillKbd(kbd1024, 1024, 4.0);
    fillKbd(kbd128, 128, 6.0);
    fillKbd(kbd960, 960, 4.0);
    fillKbd(kbd120, 120, 6.0);
  }
  static void fillSine(float* w, int n) {
    // The half-sample offset makes w[i]^2 + w[n-1-i]^2 = 1, which overlap-add reconstruction
    // relies on.
    for (int i = 0; i < n; ++i) w[i] = float(std::sin(kPi * (i + 0.5) / (2.0 * n)));
  }
  static void fillKbd(float* w, int n, double alpha) {
    // Bounds n at 1024, the longest table in the set.
    double tmp[1024];
    aacComputeKbdWindow(tmp, n, alpha);
    for (int i = 0; i < n; ++i) w[i] = float(tmp[i]);
  }
};

const WindowSet& windows() {
  // Built on the first window request; C++ guarantees a single initialisation even with concurrent
  // callers.
  static const WindowSet set;
  return set;
}

}  // namespace

// Square root of the running sum of a Kaiser kernel over its total. The kernel has n + 1 symmetric
// points but only n outputs, so the sums up to i and up to n-1-i together cover it exactly once
// and the squares of mirrored values add to 1.
void aacComputeKbdWindow(double* window, int n, double alpha) {
  // The window length is N = 2n; W'(p) for p = 0 .. N/2 = n, centred at N/4 = n/2.
  const double quarter = n / 2.0;
  const double norm = besselI0(kPi * alpha);
  double total = 0.0;
  for (int p = 0; p <= n; ++p) {
    const double r = (p - quarter) / quarter;
    // The clamp keeps rounding from handing sqrt a negative argument. Dividing by norm cancels in
    // run / total and only keeps the sums small.
    total += besselI0(kPi * alpha * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
  }
  double run = 0.0;
  for (int i = 0; i < n; ++i) {
    const double r = (i - quarter) / quarter;
    run += besselI0(kPi * alpha * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    window[i] = std::sqrt(run / total);
  }
}

const float* aacSineWindow(int n) {
  const WindowSet& w = windows();
  switch (n) {
    case 1024:
      return w.sine1024;
    case 128:
      return w.sine128;
    case 960:
      return w.sine960;
    case 120:
      return w.sine120;
    default:
      return nullptr;
  }
}

const float* aacKbdWindow(int n) {
  const WindowSet& w = windows();
  switch (n) {
    case 1024:
      return w.kbd1024;
    case 128:
      return w.kbd128;
    case 960:
      return w.kbd960;
    case 120:
      return w.kbd120;
    default:
      return nullptr;
  }
}

// Unscaled in-place transform of n interleaved re/im pairs; n must be a power of two.
void FFT2(float* buffer, int n, int sign) {
  if (n < 2) return;
  // Bit-reversal reordering of the n complex values.
  for (int i = 0, j = 0; i < n; ++i) {
    // j is i with its bits reversed; swapping only when i < j exchanges each pair once. For n = 8,
    // index 1 swaps with 4 and 3 with 6.
    if (i < j) {
      std::swap(buffer[2 * i], buffer[2 * j]);
      std::swap(buffer[2 * i + 1], buffer[2 * j + 1]);
    }
    // Adds one to j from the top bit downwards: leading ones are cleared and the carry moves to
    // the next lower bit. The m >= 1 test ends the loop after the last index, when j is all ones.
    int m = n >> 1;
    while (m >= 1 && j >= m) {
      j -= m;
      m >>= 1;
    }
    j += m;
  }
  // Butterfly stages of span 2, 4, ..., n complex values.
  FFT2Twiddles(n, sign, [buffer, n](int halfSpan, int m, float fr, float fi) {
    for (int i = m; i < n; i += 2 * halfSpan) {
      const int j = i + halfSpan;
      // The rotated lower value is held in tr and ti because its slot is overwritten before the
      // upper one is updated.
      const float tr = fr * buffer[2 * j] - fi * buffer[2 * j + 1];
      const float ti = fr * buffer[2 * j + 1] + fi * buffer[2 * j];
      buffer[2 * j] = buffer[2 * i] - tr;
      buffer[2 * j + 1] = buffer[2 * i + 1] - ti;
      buffer[2 * i] += tr;
      buffer[2 * i + 1] += ti;
    }
  });
}

// The step angle carries the sign, and FFTGroupsStep expects its cosine and sine in that form.
void FFTGroups(float* buffer, float* work, int groups, int points, int sign) {
  const double step = (sign < 0 ? -2.0 : 2.0) * kPi / (double(groups) * points);
  FFTGroupsStep(buffer, work, groups, points, sign, std::cos(step), std::sin(step));
}

// Decimation in time over groups x points complex values: one FFT2 per group, then a direct DFT
// across the groups. work needs as many floats as buffer, though it is untouched for a single
// group. More than 16 groups leaves buffer unchanged.
void FFTGroupsStep(float* buffer, float* work, int groups, int points, int sign, double cos_step,
                   double sin_step) {
  constexpr int kMaxGroups = 16;
  if (groups <= 1) {
    FFT2(buffer, points, sign);
    return;
  }
  if (groups > kMaxGroups) return;
  for (int g = 0; g < groups; ++g) {
    float* seq = work + 2 * g * points;
    for (int m = 0; m < points; ++m) {
      // Group g collects inputs g, g + groups, g + 2 groups and so on. With 15 groups, group 2
      // takes 2, 17, 32.
      seq[2 * m] = buffer[2 * (g + groups * m)];
      seq[2 * m + 1] = buffer[2 * (g + groups * m) + 1];
    }
    FFT2(seq, points, sign);
  }
  // With t_g = F_g[k] e^(sign j 2 pi g k / count), the outputs k + p points (p < groups) are the
  // groups-point DFT of t: X[k + p points] = sum_g t_g e^(sign j 2 pi g p / groups).
  const double s = sign < 0 ? -1.0 : 1.0;
  double er[kMaxGroups], ei[kMaxGroups];  // e^(sign j 2 pi i / groups)
  for (int i = 0; i < groups; ++i) {
    er[i] = std::cos(2.0 * kPi * i / groups);
    ei[i] = s * std::sin(2.0 * kPi * i / groups);
  }
  double wr = 1.0, wi = 0.0;  // e^(sign j 2 pi k / count)
  for (int k = 0; k < points; ++k) {
    double tr[kMaxGroups], ti[kMaxGroups];
    double rr = 1.0, ri = 0.0;  // e^(sign j 2 pi g k / count)
    for (int g = 0; g < groups; ++g) {
      const float* f = work + 2 * (g * points + k);
      tr[g] = f[0] * rr - f[1] * ri;
      ti[g] = f[0] * ri + f[1] * rr;
      const double t = rr;
      rr = t * wr - ri * wi;
      ri = t * wi + ri * wr;
    }
    for (int p = 0; p < groups; ++p) {
      double re = 0.0, im = 0.0;
      // i tracks g * p modulo groups; both addends are below groups, so one subtraction is enough.
      // For 15 groups and p = 4 it runs 0, 4, 8, 12, 1.
      for (int g = 0, i = 0; g < groups; ++g, i = i + p >= groups ? i + p - groups : i + p) {
        re += tr[g] * er[i] - ti[g] * ei[i];
        im += tr[g] * ei[i] + ti[g] * er[i];
      }
      // Overwriting buffer here is possible because the inputs were all copied to work first.
      buffer[2 * (k + p * points)] = float(re);
      buffer[2 * (k + p * points) + 1] = float(im);
    }
    const double t = wr;
    wr = t * cos_step - wi * sin_step;
    wi = t * sin_step + wi * cos_step;
  }
}

// Accepts powers of two and 15 times a power of two up to 1024, for example 480 = 15 x 32. Other
// lengths return with the buffer unchanged and no error signal.
void FFTMixed(float* buffer, int n, int sign) {
  if (n < 1) return;
  if ((n & (n - 1)) == 0) {
    FFT2(buffer, n, sign);
    return;
  }
  constexpr int kGroups = 15, kMaxPoints = 1024;
  const int points = n / kGroups;
  if (n % kGroups != 0 || n > kMaxPoints || (points & (points - 1)) != 0) return;
  float work[2 * kMaxPoints];
  FFTGroups(buffer, work, kGroups, points, sign);
}

// Packs n reals as n/2 complex values, so n must be a power of two. Sign 1 transforms and then
// separates the spectrum; otherwise the separation is undone before the inverse FFT. Neither
// direction scales, so a round trip multiplies the data by n/2.
void RealFFT(float* buffer, int n, int sign) {
  if (n < 4) return;
  const double c1 = 0.5;
  double c2, theta = kPi / (n >> 1);
  if (sign == 1) {
    c2 = -0.5;
    FFT2(buffer, n >> 1, 1);
  } else {
    c2 = 0.5;
    theta = -theta;
  }
  const double half = std::sin(0.5 * theta);
  // wpr is cos(theta) - 1 written through the half-angle sine, which avoids cancellation at small
  // angles.
  const double wpr = -2.0 * half * half, wpi = std::sin(theta);
  double wr = 1.0 + wpr, wi = wpi;
  for (int k = 1; k < (n >> 2); ++k) {
    // Bins k and n/2 - k are solved together. For n = 8 only k = 1 runs, pairing bin 1 (floats 2,
    // 3) with bin 3 (floats 6, 7).
    const int a = 2 * k, b = 2 * k + 1, c = n - 2 * k, d = n - 2 * k + 1;
    const double h1r = c1 * (buffer[a] + buffer[c]);
    const double h1i = c1 * (buffer[b] - buffer[d]);
    const double h2r = -c2 * (buffer[b] + buffer[d]);
    const double h2i = c2 * (buffer[a] - buffer[c]);
    buffer[a] = float(h1r + wr * h2r - wi * h2i);
    buffer[b] = float(h1i + wr * h2i + wi * h2r);
    buffer[c] = float(h1r - wr * h2r + wi * h2i);
    buffer[d] = float(-h1i + wr * h2i + wi * h2r);
    const double t = wr;
    wr += wr * wpr - wi * wpi;
    wi += wi * wpr + t * wpi;
  }
  // The middle bin n/4 maps onto itself and is left as the half-length FFT gives it.
  const float h1r = buffer[0];
  // Bins 0 and n/2 are both purely real, so they share the first complex slot: buffer[0] holds bin
  // 0 and buffer[1] bin n/2.
  if (sign == 1) {
    buffer[0] = h1r + buffer[1];
    buffer[1] = h1r - buffer[1];
  } else {
    buffer[0] = float(c1 * (h1r + buffer[1]));
    buffer[1] = float(c1 * (h1r - buffer[1]));
    FFT2(buffer, n >> 1, -1);
  }
}

// Multiplies complex value m by e^(-j 2 pi u m), which shifts the following FFT's bins by u * M /
// 2. With u = 1 / M that is half a bin.
void PreTwiddle(float* buffer, int M, double u) {
  const int K = M / 2;
  const double step = -2.0 * kPi * u;
  const double cs = std::cos(step), sn = std::sin(step);
  double wr = 1.0, wi = 0.0;
  for (int m = 0; m < K; ++m) {
    const double re = buffer[2 * m], im = buffer[2 * m + 1];
    buffer[2 * m] = float(re * wr - im * wi);
    buffer[2 * m + 1] = float(re * wi + im * wr);
    const double t = wr;
    wr = t * cs - wi * sn;
    wi = t * sn + wi * cs;
  }
}

// Separates the spectra of the even and odd real samples packed as re and im, then joins them with
// the rotation (2k + 1) theta. Pairing k with K - 1 - k matches conjugate frequencies for a
// half-bin shift, u = 1 / M.
void PostTwiddle1(float* buffer, int M, double u) {
  const int K = M / 2;
  const double theta = kPi * u;
  double c = std::cos(theta), s = std::sin(theta);  // rotation phi, starting at theta
  const double sc = std::cos(2.0 * theta), ss = std::sin(2.0 * theta);
  for (int k = 0; k < K - 1 - k; ++k) {
    float* a = buffer + 2 * k;
    float* b = buffer + 2 * (K - 1 - k);
    // hre and di form the even-sample spectrum, him and dr the odd-sample one; m and t are the
    // latter after rotation. The mirrored bin takes the conjugate of their difference.
    const double hre = 0.5 * (a[0] + b[0]), him = 0.5 * (a[1] + b[1]);
    const double dr = 0.5 * (b[0] - a[0]), di = 0.5 * (a[1] - b[1]);
    const double m = s * dr + c * him;
    const double t = c * dr - s * him;
    a[0] = float(hre + m);
    b[0] = float(hre - m);
    a[1] = float(di + t);
    b[1] = float(t - di);
    const double tc = c;
    c = tc * sc - s * ss;
    s = tc * ss + s * sc;
  }
}

// Rotates bin k by e^(-j (2k + 1) psi), equivalent to moving the time origin by M/4 + 1/2 samples
// when u = 1 / M. For M = 2048 that is 512.5 samples, the MDCT phase term.
void PostTwiddle2(float* buffer, int M, double u) {
  const int K = M / 2;
  const double psi = kPi * u * (M / 4.0 + 0.5);
  double wr = std::cos(psi), wi = -std::sin(psi);  // e^(-j psi)
  const double sr = std::cos(2.0 * psi), si = -std::sin(2.0 * psi);
  for (int k = 0; k < K; ++k) {
    const double re = buffer[2 * k], im = buffer[2 * k + 1];
    buffer[2 * k] = float(re * wr - im * wi);
    buffer[2 * k + 1] = float(re * wi + im * wr);
    const double t = wr;
    wr = t * sr - wi * si;
    wi = t * si + wi * sr;
  }
}

// Turns M real samples into M/2 complex bins in place. The steps depend on this order, and M/2
// must be a length FFTMixed handles.
void SDFT(float* buffer, int M, double u) {
  PreTwiddle(buffer, M, u);
  FFTMixed(buffer, M / 2, -1);
  PostTwiddle1(buffer, M, u);
  PostTwiddle2(buffer, M, u);
}

// Transposes complex values from count interleaved sequences into consecutive runs of n. With
// count 8 and n 128, source value 26 (m = 3, k = 2) lands at 259. The arrays must not overlap,
// since values are written before others are read.
void OrderSpectra(const float* source, float* destination, int count, int n) {
  for (int m = 0; m < n; ++m) {
    for (int k = 0; k < count; ++k) {
      destination[2 * (k * n + m)] = source[2 * (m * count + k)];
      destination[2 * (k * n + m) + 1] = source[2 * (m * count + k) + 1];
    }
  }
}

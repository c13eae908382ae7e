// The IMDCT's complex transform and window tables: IComp against the direct DFT and, bit for
// bit, against the shared FFT2 and its 15-group form (so that the synthesis keeps its samples);
// the KBD tables against the closed form of the Kaiser-Bessel-derived window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "aac_transform.h"
#include "aacdec_fft.h"
#include "aacdec_tables.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> RandomComplex(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  std::vector<float> v(2 * n);
  for (float& x : v) x = u(rng);
  return v;
}

void RunIComp(std::vector<float>* data, int groups, int points) {
  const int count = groups * points;
  std::vector<float> work(2 * count);
  const double step = 2.0 * kPi / count;
  IComp(data->data(), work.data(), count, groups, points, std::cos(step), std::sin(step));
}

struct Shape {
  int groups, points;
};
// The IMDCT shapes of 2048, 256, 1920 and 240 samples, and a small power of two without a plan.
const Shape kShapes[] = {{1, 512}, {1, 64}, {15, 32}, {15, 4}, {1, 8}};

TEST(AacdecTransform, ICompIsTheInverseKernelDft) {
  for (const Shape& s : kShapes) {
    const int count = s.groups * s.points;
    std::vector<float> data = RandomComplex(count, 7u + count);
    const std::vector<float> in = data;
    RunIComp(&data, s.groups, s.points);
    double err = 0, ref = 0;
    for (int k = 0; k < count; ++k) {
      double re = 0, im = 0;  // sum_m x[m] e^(+j 2 pi m k / count)
      for (int m = 0; m < count; ++m) {
        const double a = 2 * kPi * static_cast<double>(m) * k / count;
        re += in[2 * m] * std::cos(a) - in[2 * m + 1] * std::sin(a);
        im += in[2 * m] * std::sin(a) + in[2 * m + 1] * std::cos(a);
      }
      err += (re - data[2 * k]) * (re - data[2 * k]) + (im - data[2 * k + 1]) * (im - data[2 * k + 1]);
      ref += re * re + im * im;
    }
    EXPECT_LT(std::sqrt(err / ref), 2e-6) << s.groups << " x " << s.points;
  }
}

// The decoder's kernel must give FFT2's floats exactly, signed zeros and non-finite lines
// included, or decoded samples would change.
TEST(AacdecTransform, ICompEqualsTheSharedFftBitForBit) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const Shape& s : kShapes) {
    const int count = s.groups * s.points;
    for (unsigned seed = 0; seed < 4; ++seed) {
      std::vector<float> data = RandomComplex(count, 100u * seed + count);
      if (seed == 1) {
        for (size_t i = 0; i < data.size(); i += 3) data[i] = (i & 4) ? -0.0f : 0.0f;
      }
      if (seed == 2) data[5] = inf, data[2 * count - 2] = -inf;
      std::vector<float> want = data;
      if (s.groups == 1) {
        FFT2(want.data(), s.points, 1);
      } else {
        std::vector<float> work(2 * count);
        FFTGroups(want.data(), work.data(), s.groups, s.points, 1);
      }
      RunIComp(&data, s.groups, s.points);
      EXPECT_EQ(std::memcmp(want.data(), data.data(), data.size() * sizeof(float)), 0)
          << s.groups << " x " << s.points << " seed " << seed;
    }
  }
}

TEST(AacdecTransform, ICompLeavesUnsupportedShapesAlone) {
  const Shape bad[] = {{1, 48}, {17, 4}, {0, 64}};
  for (const Shape& s : bad) {
    std::vector<float> data = RandomComplex(64, 3);
    const std::vector<float> in = data;
    std::vector<float> work(2 * 17 * 64);
    IComp(data.data(), work.data(), s.groups * s.points, s.groups, s.points, 1.0, 0.0);
    EXPECT_EQ(data, in) << s.groups << " x " << s.points;
  }
  // A count that is not groups x points.
  std::vector<float> data = RandomComplex(64, 4);
  const std::vector<float> in = data;
  std::vector<float> work(128);
  IComp(data.data(), work.data(), 60, 1, 64, 1.0, 0.0);
  EXPECT_EQ(data, in);
}

// Rising half of the KBD window of length 2n: w[i] = sqrt(sum_{p<=i} W(p) / sum_{p<=n} W(p)),
// W(p) = I0(pi alpha sqrt(1 - ((p - n/2) / (n/2))^2)), in long double.
std::vector<long double> ClosedFormKbd(int n, long double alpha) {
  const auto i0 = [](long double x) {
    long double sum = 1, term = 1;
    for (int k = 1; k < 500; ++k) {
      term *= (x / 2) * (x / 2) / (static_cast<long double>(k) * k);
      sum += term;
    }
    return sum;
  };
  std::vector<long double> kernel(n + 1);
  long double total = 0;
  for (int p = 0; p <= n; ++p) {
    const long double r = (p - n / 2.0L) / (n / 2.0L);
    kernel[p] = i0(3.14159265358979323846264338327950288L * alpha * std::sqrt(std::max(0.0L, 1 - r * r)));
    total += kernel[p];
  }
  std::vector<long double> w(n);
  long double run = 0;
  for (int i = 0; i < n; ++i) {
    run += kernel[i];
    w[i] = std::sqrt(run / total);
  }
  return w;
}

TEST(AacdecTransform, KbdTablesFollowTheClosedForm) {
  struct Case {
    const float* table;
    int n;
    long double alpha;
  };
  for (const Case& c : {Case{kbd_long, 1024, 4}, Case{kbd_short, 128, 6}}) {
    const std::vector<long double> want = ClosedFormKbd(c.n, c.alpha);
    for (int i = 0; i < c.n; ++i) {
      // One float rounding of a value below 1.
      ASSERT_NEAR(c.table[i], static_cast<double>(want[i]), 6e-8) << c.n << " at " << i;
      // Princen-Bradley: the rising half and the falling half add up in power to 1.
      const double pb = double(c.table[i]) * c.table[i] + double(c.table[c.n - 1 - i]) * c.table[c.n - 1 - i];
      ASSERT_NEAR(pb, 1.0, 2e-7) << c.n << " at " << i;
    }
    // The encoder's analysis windows are the same floats, so its frames reconstruct exactly.
    EXPECT_EQ(std::memcmp(c.table, aacKbdWindow(c.n), c.n * sizeof(float)), 0) << c.n;
  }
}

}  // namespace

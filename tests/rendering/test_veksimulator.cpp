// The simulated eight-microphone device: response rows by direction, the response tables
// against the rigid-sphere figures, and the overlap-add convolution against a direct one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "veksimulator.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct SimDeleter {
  void operator()(VekSimulatorData* p) const { freeVekSimulatorData(p); }
};
using Sim = std::unique_ptr<VekSimulatorData, SimDeleter>;

Sim MakeSim(std::vector<float> const& az, std::vector<float> const& el, int frame = 512) {
  VekSimulatorData* s = nullptr;
  initVekSimulatorData(&s, static_cast<int>(az.size()), az.data(), el.data(), frame);
  return Sim(s);
}

float Rad(double deg) { return static_cast<float>(deg * kPi / 180.0); }

// The impulse response of a table row: inverse DFT of its 513 bins, in double precision.
std::vector<double> ImpulseResponse(int row) {
  VekSimulatorTable const& re = VEK_SIMULATOR_FILTER_COEFFS_REAL();
  VekSimulatorTable const& im = VEK_SIMULATOR_FILTER_COEFFS_IMAG();
  static std::vector<double> const cosine = [] {
    std::vector<double> c(1024);
    for (int i = 0; i < 1024; ++i) c[i] = std::cos(2.0 * kPi * i / 1024.0);
    return c;
  }();
  std::vector<double> h(1024, 0.0);
  for (int n = 0; n < 1024; ++n) {
    double sum = re[row][0] + re[row][512] * ((n % 2) ? -1.0 : 1.0);
    for (int k = 1; k < 512; ++k) {
      int const phase = (k * n) % 1024;
      sum += 2.0 * (re[row][k] * cosine[phase] - im[row][k] * cosine[(phase + 768) % 1024]);
    }
    h[n] = sum / 1024.0;
  }
  return h;
}

double MagnitudeDb(int row, int bin) {
  double const r = VEK_SIMULATOR_FILTER_COEFFS_REAL()[row][bin];
  double const i = VEK_SIMULATOR_FILTER_COEFFS_IMAG()[row][bin];
  return 20.0 * std::log10(std::hypot(r, i));
}

std::vector<std::vector<float>> Noise(int channels, int samples, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 0.3f);
  std::vector<std::vector<float>> x(channels, std::vector<float>(samples));
  for (auto& ch : x)
    for (float& v : ch) v = g(rng);
  return x;
}

}  // namespace

TEST(VekSimulator, ResponseRowsByDirection) {
  struct Case {
    char const* what;
    float azimuth, elevation;
    std::vector<int> rows;  // -1: not checked
  };
  std::vector<Case> const cases = {
      {"straight ahead", 0.0f, 0.0f, {55, 125, 125, 55, 55, 125, 125, 55}},
      {"along microphone 0", Rad(45.0), Rad(-35.26), {0, -1, -1, -1, -1, -1, 180, -1}},
      {"along microphone 5", Rad(135.0), Rad(35.26), {-1, -1, -1, 180, -1, 0, -1, -1}},
      {"azimuth NaN", std::nanf(""), 0.0f, {55, 125, 125, 55, 55, 125, 125, 55}},
      {"both infinite", INFINITY, -INFINITY, {55, 125, 125, 55, 55, 125, 125, 55}},
      {"straight up", Rad(0.0), Rad(90.0), {125, 125, 125, 125, 55, 55, 55, 55}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t rows[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
    findResponseIndices(rows, c.azimuth, c.elevation);
    for (int j = 0; j < 8; ++j) {
      if (c.rows[j] < 0) continue;
      EXPECT_EQ(rows[j], c.rows[j]) << "microphone " << j;
    }
  }
  // Every direction: the row is the angle to the axis in whole degrees.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> az(-3.2f, 3.2f), el(-1.58f, 1.58f);
  for (int t = 0; t < 500; ++t) {
    float const a = az(rng), e = el(rng);
    int32_t rows[8];
    findResponseIndices(rows, a, e);
    double const u[3] = {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
    for (int j = 0; j < 8; ++j) {
      float const* m = kVekSimulatorMicAxes[j];
      double const dot = u[0] * m[0] + u[1] * m[1] + u[2] * m[2];
      double const deg = std::acos(std::max(-1.0, std::min(1.0, dot))) * 180.0 / kPi;
      ASSERT_GE(rows[j], 0);
      ASSERT_LE(rows[j], 180);
      EXPECT_NEAR(rows[j], deg, 0.55) << "direction " << a << ", " << e;
    }
  }
}

TEST(VekSimulator, TablesMatchTheRigidSphere) {
  // Main peaks: on axis the microphone faces the source (earlier than the sphere's centre at
  // sample 100), at 180 degrees the wave creeps round the sphere.
  struct Peak {
    int row, sample;
  };
  for (Peak const p : {Peak{0, 89}, Peak{90, 100}, Peak{180, 118}}) {
    std::vector<double> const h = ImpulseResponse(p.row);
    int const peak = static_cast<int>(std::max_element(h.begin(), h.end(), [](double a, double b) {
                                         return std::fabs(a) < std::fabs(b);
                                       }) - h.begin());
    EXPECT_NEAR(peak, p.sample, 1) << "row " << p.row;
  }
  // Levels: at DC the sphere is transparent (less the equaliser's gain there); at 16 kHz (bin 341)
  // the on-axis pressure rises and the shadowed side falls, with the bright spot behind.
  for (int row = 0; row <= 180; row += 15) EXPECT_NEAR(MagnitudeDb(row, 0), -0.3, 0.5) << "row " << row;
  struct Level {
    int row;
    double dB;
  };
  for (Level const l : {Level{0, 13.8}, Level{90, 10.4}, Level{135, 0.1}, Level{180, 5.6}})
    EXPECT_NEAR(MagnitudeDb(l.row, 341), l.dB, 0.5) << "row " << l.row;
  // Every row is causal and shorter than 513 samples; its imaginary part at the top bin is zero.
  for (int row = 0; row <= 180; row += 4) {
    std::vector<double> const h = ImpulseResponse(row);
    double peak = 0.0, tail = 0.0;
    for (int n = 0; n < 512; ++n) peak = std::max(peak, std::fabs(h[n]));
    for (int n = 512; n < 1024; ++n) tail = std::max(tail, std::fabs(h[n]));
    EXPECT_LT(tail, 1e-6 * peak) << "row " << row;
    EXPECT_EQ(VEK_SIMULATOR_FILTER_COEFFS_IMAG()[row][512], 0.0f);
  }
}

TEST(VekSimulator, InitRefusesAndSharesTables) {
  std::vector<float> const az = {0.0f, 1.0f}, el = {0.0f, 0.2f};
  EXPECT_EQ(MakeSim(az, el, 1024), nullptr);
  EXPECT_EQ(MakeSim(az, el, 256), nullptr);
  EXPECT_EQ(MakeSim({}, {}), nullptr);
  VekSimulatorData* s = reinterpret_cast<VekSimulatorData*>(1);
  initVekSimulatorData(&s, 1, nullptr, el.data(), 512);
  EXPECT_EQ(s, nullptr);
  freeVekSimulatorData(nullptr);

  Sim a = MakeSim(az, el), b = MakeSim({2.0f}, {0.0f});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->sourceCount, 2);
  for (int row : {0, 77, 180}) {
    EXPECT_EQ(a->responses[row].real, VEK_SIMULATOR_FILTER_COEFFS_REAL()[row]);
    EXPECT_EQ(a->responses[row].imag, b->responses[row].imag);
  }
}

TEST(VekSimulator, EqualsDirectConvolutionAndDecaysToSilence) {
  std::vector<float> const az = {Rad(30.0), Rad(-110.0)}, el = {Rad(0.0), Rad(20.0)};
  Sim sim = MakeSim(az, el);
  ASSERT_NE(sim, nullptr);
  int const frames = 3, n = 512 * frames;
  std::vector<std::vector<float>> const x = Noise(2, n, 9);

  std::vector<std::vector<float>> out(8, std::vector<float>(512 * (frames + 2), 1.0f));
  std::vector<float> silence(512, 0.0f);
  for (int f = 0; f < frames + 2; ++f) {
    float const* in[2] = {f < frames ? x[0].data() + 512 * f : silence.data(),
                          f < frames ? x[1].data() + 512 * f : silence.data()};
    float* mics[8];
    for (int j = 0; j < 8; ++j) mics[j] = out[j].data() + 512 * f;
    processVekSimulator(sim.get(), in, mics);
  }

  // Reference: each input convolved with its rows' impulse responses, in double precision.
  for (int j = 0; j < 8; ++j) {
    std::vector<double> ref(512 * (frames + 2), 0.0);
    for (int i = 0; i < 2; ++i) {
      std::vector<double> const h = ImpulseResponse(sim->responseIndices[i][j]);
      for (int t = 0; t < n; ++t)
        for (int k = 0; k < 513 && t + k < static_cast<int>(ref.size()); ++k) ref[t + k] += x[i][t] * h[k];
    }
    double err = 0.0, energy = 0.0;
    for (int t = 0; t < 512 * (frames + 1); ++t) {
      err += (out[j][t] - ref[t]) * (out[j][t] - ref[t]);
      energy += ref[t] * ref[t];
    }
    EXPECT_LT(std::sqrt(err / energy), 1e-5) << "microphone " << j;
    // Once the last response has run out, the output is exactly silent.
    for (int t = 512 * (frames + 1); t < 512 * (frames + 2); ++t) ASSERT_EQ(out[j][t], 0.0f) << "microphone " << j;
  }
}

// The microphone-array simulator's own conventions: plane-wave phase, diffuse coherence and the
// fractional delay of its PCM output.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "micarray.h"

using namespace micarray;

namespace {
constexpr double kPi = 3.14159265358979323846;
}

TEST(MicArraySimulator, PlaneWaveCrossSpectrumPhaseIsTheTimeDifference) {
  Simulator sim(Yr1(), 7);
  PlaneWave w;
  w.azimuthDeg = 37.0;
  w.elevationDeg = 21.0;
  sim.AddPlaneWave(w);
  std::vector<std::vector<std::complex<double>>> x;
  sim.NextSpectra(1024, x);
  Vec3 const u = Direction(w.azimuthDeg, w.elevationDeg);
  for (int a = 0; a < 8; ++a) {
    int const b = (a + 3) % 8;
    Vec3 const ra = sim.array().mics[a].position, rb = sim.array().mics[b].position;
    double const dt = (Dot(u, ra) - Dot(u, rb)) / kSpeedOfSound;
    for (int k : {1, 17, 100, 300}) {
      double const f = k * kSampleRate / 1024.0;
      std::complex<double> const c = x[a][k] * std::conj(x[b][k]);
      double const want = std::remainder(2.0 * kPi * f * dt, 2.0 * kPi);
      EXPECT_NEAR(std::remainder(std::arg(c) - want, 2.0 * kPi), 0.0, 1e-9) << a << " " << b << " bin " << k;
    }
  }
}

TEST(MicArraySimulator, DiffuseCoherenceApproachesSinc) {
  Simulator sim(Yr1(), 3);
  sim.AddDiffuse(1.0, 200);
  std::vector<std::complex<double>> cross(513, 0.0);
  std::vector<double> pa(513, 0.0), pb(513, 0.0);
  int const a = 0, b = 6;  // the cube's diagonal, d = 0.1 sqrt(3)
  for (int frame = 0; frame < 100; ++frame) {
    std::vector<std::vector<std::complex<double>>> x;
    sim.NextSpectra(1024, x);
    for (int k = 0; k < 513; ++k) {
      cross[k] += x[a][k] * std::conj(x[b][k]);
      pa[k] += std::norm(x[a][k]);
      pb[k] += std::norm(x[b][k]);
    }
  }
  // Groups of sixteen neighbouring bins keep the estimate's own spread (about 1 / sqrt(2 frames)
  // per bin) well below the tolerance.
  double const d = 0.1 * std::sqrt(3.0);
  double worst = 0.0;
  for (int first = 1; first + 16 < 513; first += 32) {
    double c = 0.0, a2 = 0.0, b2 = 0.0, want = 0.0;
    for (int k = first; k < first + 16; ++k) {
      double const kd = 2.0 * kPi * k * kSampleRate / 1024.0 / kSpeedOfSound * d;
      c += cross[k].real();
      a2 += pa[k];
      b2 += pb[k];
      want += std::sin(kd) / kd / 16.0;
    }
    double const coherence = c / std::sqrt(a2 * b2);
    worst = std::max(worst, std::fabs(coherence - want));
    EXPECT_NEAR(coherence, want, 0.05) << "bins from " << first;
  }
  std::printf("diffuse coherence: worst deviation from sin(kd)/(kd) %.3f\n", worst);
}

TEST(MicArraySimulator, PcmFractionalDelayMatchesTheFrequencyDomain) {
  // A white source rendered as PCM; the DFT of a block of each microphone must equal the source
  // block's DFT times exp(+j w tau_m) to within the block edges' leakage, so compare against a
  // tone, which is exact, and check the white source's cross-spectrum phase.
  Simulator tone(Wexol360p1(), 11);
  PlaneWave t;
  t.signal = Signal::Tone;
  t.toneHz = 3000.0;
  t.azimuthDeg = -70.0;
  t.elevationDeg = 35.0;
  tone.AddPlaneWave(t);
  auto pcm = tone.RenderPcm(4096);
  Vec3 const u = Direction(t.azimuthDeg, t.elevationDeg);
  // Microphone m is microphone 0 advanced by tau_m - tau_0: x_m(n) = x_0(n + (tau_m - tau_0) fs).
  for (int m = 1; m < 4; ++m) {
    double const shift = (Dot(u, tone.array().mics[m].position) - Dot(u, tone.array().mics[0].position)) /
                         kSpeedOfSound;
    double const w = 2.0 * kPi * t.toneHz;
    for (int n = 100; n < 4000; n += 37) {
      // x_0 = A sin(w n / fs + p0); reconstruct p0 from two samples of microphone 0.
      double const s0 = pcm[0][n], s1 = pcm[0][n + 1];
      double const c = std::cos(w / kSampleRate), s = std::sin(w / kSampleRate);
      // s1 = s0 c + q s, with q the quadrature component at n.
      double const q = (s1 - s0 * c) / s;
      double const want = s0 * std::cos(w * shift) + q * std::sin(w * shift);
      EXPECT_NEAR(pcm[m][n], want, 2e-4) << m << " " << n;
    }
  }

  Simulator white(Wexol360p1(), 12);
  PlaneWave wn;
  wn.azimuthDeg = 120.0;
  wn.elevationDeg = -10.0;
  white.AddPlaneWave(wn);
  auto noise = white.RenderPcm(1 << 14);
  std::vector<std::complex<double>> x0(1 << 14), x2(1 << 14);
  for (int n = 0; n < (1 << 14); ++n) {
    x0[n] = noise[0][n];
    x2[n] = noise[2][n];
  }
  Fft(x0, -1);
  Fft(x2, -1);
  Vec3 const v = Direction(wn.azimuthDeg, wn.elevationDeg);
  double const dt = (Dot(v, white.array().mics[2].position) - Dot(v, white.array().mics[0].position)) / kSpeedOfSound;
  // Average the cross-spectrum over groups of bins: phase 2 pi f dt.
  for (int centre = 500; centre < 7000; centre += 800) {
    std::complex<double> sum = 0.0;
    for (int k = centre - 20; k <= centre + 20; ++k) sum += x2[k] * std::conj(x0[k]);
    double const f = centre * kSampleRate / (1 << 14);
    EXPECT_NEAR(std::remainder(std::arg(sum) - 2.0 * kPi * f * dt, 2.0 * kPi), 0.0, 0.05) << centre;
  }
}

TEST(MicArraySimulator, DirectivityAndDeterminism) {
  Array a = Yr1(0.5);
  Vec3 const axis0 = a.mics[0].axis;
  EXPECT_NEAR(a.Gain(0, axis0), 1.0, 1e-12);
  EXPECT_NEAR(a.Gain(0, Vec3{-axis0.x, -axis0.y, -axis0.z}), 0.0, 1e-12);
  Simulator s1(Yr1(), 5), s2(Yr1(), 5);
  s1.AddDiffuse(1.0, 200);
  s2.AddDiffuse(1.0, 200);
  std::vector<std::vector<float>> r1, i1, r2, i2;
  s1.NextSpectra(1024, r1, i1);
  s2.NextSpectra(1024, r2, i2);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(i1, i2);
}

/*
 * Simulates what a microphone array picks up from plane waves, a diffuse field and microphone
 * noise. Sources and noises are gathered first; they are then rendered as successive spectral
 * frames, as PCM per microphone, or as ambisonic or loudspeaker channels that bypass the array. A
 * microphone differs from its neighbours by a directional gain and a delay, applied as a phase
 * that grows linearly with frequency. One random generator serves all rendering, so a result
 * depends on the seed, the order in which sources were added and the render calls made before it.
 */
#include "micarray.h"

#include <algorithm>
#include <cmath>
#include <string>
#include "support/draw.h"

namespace micarray {

namespace {

constexpr double kPi = 3.14159265358979323846;

double Norm(Vec3 v) { return std::sqrt(Dot(v, v)); }

// Smallest power of two not below n, as Fft requires: 3048 gives 4096, and anything up to 1 gives
// 1.
int NextPowerOfTwo(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

// The cycle starts with its on part: 2 on and 3 off gives blocks 0 and 1 sounding, 2 to 4 silent,
// 5 sounding again. Without a positive on length the noise is continuous.
bool BurstOn(MicNoise const& n, int block) {
  if (n.burstOnFrames <= 0) return true;
  int const period = n.burstOnFrames + std::max(n.burstOffFrames, 0);
  return block % period < n.burstOnFrames;
}

// An empty list selects all microphones, not none.
bool NoiseOn(MicNoise const& n, int mic) {
  return n.mics.empty() || std::find(n.mics.begin(), n.mics.end(), mic) != n.mics.end();
}

// Magnitude of a first-order low-pass: at lowPassHz it is 1/sqrt(2), about 3 dB down. A cutoff of
// 0 or less means no filter.
double LowPassShape(MicNoise const& n, double hz) {
  if (n.lowPassHz <= 0.0) return 1.0;
  double const r = hz / n.lowPassHz;
  return 1.0 / std::sqrt(1.0 + r * r);
}

}  // namespace

// Unit vector towards the source: azimuth 0 is +x, azimuth 90 is +y and elevation 90 is +z. Gain
// and the delay formulas rely on its length being 1.
Vec3 Direction(double azimuthDeg, double elevationDeg) {
  double const a = azimuthDeg * kPi / 180.0, e = elevationDeg * kPi / 180.0;
  return {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
}

double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void Array::SetDirectivity(double alpha) {
  for (auto& m : mics) m.alpha = alpha;
}

// For unit vectors, alpha 0 is omnidirectional, and 0.5 is a cardioid with gain 1 on the axis and
// 0 behind. Alpha 1 is a figure of eight whose rear gain is -1, so the sign must be kept.
double Array::Gain(int m, Vec3 u) const {
  Microphone const& mic = mics[m];
  return (1.0 - mic.alpha) + mic.alpha * Dot(u, mic.axis);
}

// Aims each microphone outwards from the centroid of the positions, so adding or moving one
// microphone turns the axes of the others too.
Array MakeArray(std::vector<Vec3> const& positions, double alpha) {
  Array a;
  Vec3 c;
  for (Vec3 const& p : positions) {
    c.x += p.x / positions.size();
    c.y += p.y / positions.size();
    c.z += p.z / positions.size();
  }
  for (Vec3 const& p : positions) {
    Microphone m;
    m.position = p;
    Vec3 d{p.x - c.x, p.y - c.y, p.z - c.z};
    double const n = Norm(d);
    // A microphone exactly at the centroid has no outward direction; it gets +x instead of a
    // division by zero.
    m.axis = n > 0.0 ? Vec3{d.x / n, d.y / n, d.z / n} : Vec3{1.0, 0.0, 0.0};
    m.alpha = alpha;
    a.mics.push_back(m);
  }
  return a;
}

// Corners of a cube with 10 cm edges, the lower four first. The centroid is the origin, so the
// axes run along the cube's diagonals.
Array Yr1(double alpha) {
  static const double x[8] = {1, -1, -1, 1, 1, -1, -1, 1};
  static const double y[8] = {1, 1, -1, -1, 1, 1, -1, -1};
  static const double z[8] = {-1, -1, -1, -1, 1, 1, 1, 1};
  std::vector<Vec3> p;
  for (int i = 0; i < 8; ++i) p.push_back({0.05 * x[i], 0.05 * y[i], 0.05 * z[i]});
  return MakeArray(p, alpha);
}

// The centroid lies at z = 0.0085, the mean of the four heights, so the axes are measured from
// there and not from the origin.
Array Wexol360p1(double alpha) {
  return MakeArray({{0.0175, 0.025, 0.017}, {0.0175, -0.025, 0.017}, {-0.0175, 0.0, 0.03}, {-0.0175, 0.0, -0.03}},
                   alpha);
}

namespace {

// The first two microphones are the pair d apart on the y axis; the third sits 15 mm behind the
// first and the fourth 40 mm above it.
std::vector<Vec3> Phone4Positions(double d) {
  double const y = 0.5 * d;
  return {{0.0, y, 0.0}, {0.0, -y, 0.0}, {-0.015, y, 0.0}, {0.0, y, 0.04}};
}

}  // namespace

Array Phone4(double alpha, bool threeMics) {
  std::vector<Vec3> p = Phone4Positions(0.1);
  // Removed before MakeArray runs, so the centroid and the axes are those of the three remaining
  // microphones.
  if (threeMics) p.pop_back();
  return MakeArray(p, alpha);
}

Array Phone4Spaced(double d, double alpha) { return MakeArray(Phone4Positions(d), alpha); }

Array PhonePair(double d, double alpha) { return MakeArray({{0.0, 0.5 * d, 0.0}, {0.0, -0.5 * d, 0.0}}, alpha); }

Simulator::Simulator(Array array, uint32_t seed) : arr(std::move(array)), rng(seed) {}

void Simulator::AddPlaneWave(PlaneWave const& wave) { sources.push_back({wave, Direction(wave.azimuthDeg, wave.elevationDeg)}); }

void Simulator::AddDiffuse(double level, int count) {
  count = std::max(count, 1);
  double const golden = kPi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i) {
    double const z = 1.0 - 2.0 * (i + 0.5) / count;
    double const r = std::sqrt(std::max(0.0, 1.0 - z * z));
    double const phi = golden * i;
    PlaneWave w;
    // Powers of independent waves add, so 4 waves at level/2 each together have the requested RMS
    // level.
    w.level = level / std::sqrt(static_cast<double>(count));
    // The angles are kept beside the vector because RenderAmbisonicPcm encodes from angles, while
    // the microphone renderers use the vector.
    w.azimuthDeg = std::atan2(r * std::sin(phi), r * std::cos(phi)) * 180.0 / kPi;
    w.elevationDeg = std::asin(z) * 180.0 / kPi;
    // The last field marks the wave as diffuse, which makes NextSpectra rotate it per frame. The
    // PCM renderers leave it at its fixed direction.
    sources.push_back({w, {r * std::cos(phi), r * std::sin(phi), z}, true});
  }
}

void Simulator::AddMicNoise(MicNoise const& noise) { noises.push_back(noise); }

// Random phase with a fixed magnitude, for one bin of one source.
std::complex<double> Simulator::SourceSpectrum(PlaneWave const& w, int k, int fftSize) {
  std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
  double const hz = k * kSampleRate / fftSize;
  // A windowed frame of white noise of RMS sigma has E|X|^2 = sigma^2 N / 2 (sine window).
  double magnitude = w.level * std::sqrt(fftSize / 2.0);
  // Drawn before the signal kind is looked at, so a silent bin advances the generator just as a
  // sounding one does.
  double const p = phase(rng);
  switch (w.signal) {
    case Signal::BandLimited:
      if (hz < w.lowHz || hz > w.highHz) magnitude = 0.0;
      break;
    case Signal::Tone:
      // The whole tone goes into the nearest bin, without leakage: a frequency of 10.4 bin widths
      // lands in bin 10.
      magnitude = k == static_cast<int>(std::lround(w.toneHz * fftSize / kSampleRate)) ? w.level * fftSize / 4.0 : 0.0;
      break;
    default:
      break;
  }
  return std::polar(magnitude, p);
}

// Adds one frame per call, for bins 0 to fftSize / 2. Sources come first, coherent across the
// microphones, then noise that is independent between them.
void Simulator::NextSpectra(int fftSize, std::vector<std::vector<std::complex<double>>>& out) {
  int const bins = fftSize / 2 + 1;
  int const M = arr.size();
  out.assign(M, std::vector<std::complex<double>>(bins, 0.0));
  // A random rotation of the diffuse set for this frame (a uniformly random unit quaternion).
  std::normal_distribution<double> unit(0.0, 1.0);
  // Braces evaluate their elements left to right, so the draws have a fixed order. Four normalised
  // Gaussians favour no rotation. They are drawn even without a diffuse source.
  double q[4] = {unit(rng), unit(rng), unit(rng), unit(rng)};
  double const qn = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& v : q) v /= qn;
  double const w0 = q[0], x0 = q[1], y0 = q[2], z0 = q[3];
  double const R[3][3] = {{1 - 2 * (y0 * y0 + z0 * z0), 2 * (x0 * y0 - w0 * z0), 2 * (x0 * z0 + w0 * y0)},
                          {2 * (x0 * y0 + w0 * z0), 1 - 2 * (x0 * x0 + z0 * z0), 2 * (y0 * z0 - w0 * x0)},
                          {2 * (x0 * z0 - w0 * y0), 2 * (y0 * z0 + w0 * x0), 1 - 2 * (x0 * x0 + y0 * y0)}};
  for (Source const& s : sources) {
    Vec3 u = s.u;
    // The set turns as a rigid body, so it stays evenly spread while its directions change from
    // frame to frame. Other waves keep their direction.
    if (s.diffuse) {
      u = {R[0][0] * s.u.x + R[0][1] * s.u.y + R[0][2] * s.u.z, R[1][0] * s.u.x + R[1][1] * s.u.y + R[1][2] * s.u.z,
           R[2][0] * s.u.x + R[2][1] * s.u.y + R[2][2] * s.u.z};
    }
    std::vector<double> gains(M), delays(M);
    for (int m = 0; m < M; ++m) {
      gains[m] = arr.Gain(m, u);
      // Positive for a microphone nearer the source than the origin is: it hears the wave earlier,
      // hence the positive phase below.
      delays[m] = Dot(u, arr.mics[m].position) / kSpeedOfSound;
    }
    std::vector<std::complex<double>> step(M), rot(M, 1.0);
    // The phase is linear in k, so bin k needs step to the power k. The running product rot
    // supplies it, starting at 1 for bin 0.
    for (int m = 0; m < M; ++m) step[m] = std::polar(1.0, 2.0 * kPi * (kSampleRate / fftSize) * delays[m]);
    for (int k = 0; k < bins; ++k) {
      // Drawn once per bin, outside the microphone loop: all microphones must see the same wave,
      // or the phase differences that carry its direction would be lost.
      std::complex<double> const S = SourceSpectrum(s.wave, k, fftSize);
      for (int m = 0; m < M; ++m) {
        out[m][k] += gains[m] * S * rot[m];
        rot[m] *= step[m];
      }
    }
  }
  // Variance 0.5 in each of the real and imaginary parts gives a mean squared magnitude of 1.
  std::normal_distribution<double> gauss(0.0, std::sqrt(0.5));
  for (MicNoise const& n : noises) {
    // A silent burst block draws nothing here, whereas RenderPcm keeps drawing through its silent
    // blocks.
    if (!BurstOn(n, frameIndex)) continue;
    double const scale = n.level * std::sqrt(fftSize / 2.0);
    for (int m = 0; m < M; ++m) {
      if (!NoiseOn(n, m)) continue;
      for (int k = 0; k < bins; ++k) {
        double const shape = LowPassShape(n, k * kSampleRate / fftSize);
        // A new draw for each microphone and bin keeps the noise uncorrelated between microphones.
        out[m][k] += scale * shape * testsupport::ComplexDraw<double>(gauss, rng);
      }
    }
  }
  // Moves the burst cycle on, so one call counts as one block whatever fftSize is.
  ++frameIndex;
}

// Same frame sequence as the complex overload, whose generator and frame counter it advances.
void Simulator::NextSpectra(int fftSize, std::vector<std::vector<float>>& real, std::vector<std::vector<float>>& imag) {
  std::vector<std::vector<std::complex<double>>> x;
  NextSpectra(fftSize, x);
  real.assign(x.size(), {});
  imag.assign(x.size(), {});
  for (size_t m = 0; m < x.size(); ++m) {
    for (auto const& v : x[m]) {
      real[m].push_back(static_cast<float>(v.real()));
      imag[m].push_back(static_cast<float>(v.imag()));
    }
  }
}

// Builds one long circular spectrum per microphone, transforms it back and cuts the output from
// behind the margin. For 1000 samples, 1000 + 2048 rounds up to L = 4096.
std::vector<std::vector<float>> Simulator::RenderPcm(int samples) {
  int const M = arr.size();
  samples = std::max(samples, 0);
  int const margin = 1024;  // far beyond the largest array delay, so no wrap reaches the output
  int const L = NextPowerOfTwo(samples + 2 * margin);
  std::vector<std::vector<std::complex<double>>> Y(M, std::vector<std::complex<double>>(L, 0.0));
  std::vector<std::vector<double>> direct(M, std::vector<double>(samples, 0.0));
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);

  for (Source const& s : sources) {
    PlaneWave const& w = s.wave;
    std::vector<double> gains(M), delays(M);
    for (int m = 0; m < M; ++m) {
      gains[m] = arr.Gain(m, s.u);
      delays[m] = Dot(s.u, arr.mics[m].position) / kSpeedOfSound;
    }
    // The L-point grid holds only multiples of kSampleRate / L, so a tone of any frequency is made
    // in the time domain. One phase serves all microphones.
    if (w.signal == Signal::Tone) {
      // Closed form: x_m(t) = g sqrt(2) level sin(2 pi f (t + tau_m) + phi).
      double const p = phase(rng);
      for (int m = 0; m < M; ++m)
        for (int n = 0; n < samples; ++n)
          direct[m][n] += gains[m] * std::sqrt(2.0) * w.level *
                          std::sin(2.0 * kPi * w.toneHz * (n / kSampleRate + delays[m]) + p);
      continue;
    }
    // The source spectrum over L points (half spectrum; Hermitian completion below).
    std::vector<std::complex<double>> S(L / 2 + 1, 0.0);
    if (w.signal == Signal::Samples) {
      std::vector<std::complex<double>> t(L, 0.0);
      // Starts at the margin, where the output is cut, so input sample 0 meets output sample 0
      // before the delay. The samples are used as they are; w.level does not scale them.
      for (size_t n = 0; n < w.samples.size() && static_cast<int>(n) < L - margin; ++n) t[margin + n] = w.samples[n];
      Fft(t, -1);
      for (int k = 0; k <= L / 2; ++k) S[k] = t[k];
    } else {
      double power = 0.0;
      // Bins 0 and L / 2 stay empty, as they have no mirror partner and would have to be real.
      for (int k = 1; k < L / 2; ++k) {
        double const hz = k * kSampleRate / L;
        if (w.signal == Signal::BandLimited && (hz < w.lowHz || hz > w.highHz)) continue;
        S[k] = testsupport::ComplexDraw<double>(gauss, rng) * std::sqrt(0.5);
        power += std::norm(S[k]);
      }
      // RMS level: sum over the full spectrum of |S|^2 = L^2 level^2.
      double const scale = power > 0.0 ? w.level * L / std::sqrt(2.0 * power) : 0.0;
      for (auto& v : S) v *= scale;
    }
    for (int m = 0; m < M; ++m) {
      std::complex<double> const step = std::polar(1.0, 2.0 * kPi / L * kSampleRate * delays[m]);
      std::complex<double> rot(1.0, 0.0);
      for (int k = 0; k <= L / 2; ++k) {
        Y[m][k] += gains[m] * S[k] * rot;
        rot *= step;
        // Recomputes the phase every 256 bins, since the repeated product gathers rounding error.
        // After bin 255 it sets the exact value for bin 256.
        if ((k & 255) == 255) rot = std::polar(1.0, 2.0 * kPi * (k + 1) / L * kSampleRate * delays[m]);
      }
    }
  }
  std::vector<std::vector<float>> out(M, std::vector<float>(samples, 0.0f));
  for (int m = 0; m < M; ++m) {
    // A delay phase can leave bin L / 2 complex. Both unpaired bins must be real and the rest
    // mirrored as conjugates for the inverse transform to be real.
    Y[m][L / 2] = std::complex<double>(Y[m][L / 2].real(), 0.0);
    Y[m][0] = std::complex<double>(Y[m][0].real(), 0.0);
    for (int k = 1; k < L / 2; ++k) Y[m][L - k] = std::conj(Y[m][k]);
    Fft(Y[m], +1);
    for (int n = 0; n < samples; ++n) {
      // Fft is unscaled, so the division by L belongs here; the tones in direct are already at
      // their final level.
      out[m][n] = static_cast<float>(Y[m][margin + n].real() / L + direct[m][n]);
    }
  }
  for (MicNoise const& n : noises) {
    // One-pole smoothing leaves (1 - a) / (1 + a) of white noise's power: a = 0.6 leaves a
    // quarter, so norm is 2. Each microphone's filter starts from 0, so its first samples are
    // weaker.
    double const a = n.lowPassHz > 0.0 ? std::exp(-2.0 * kPi * n.lowPassHz / kSampleRate) : 0.0;
    double const norm = n.lowPassHz > 0.0 ? std::sqrt((1.0 + a) / (1.0 - a)) : 1.0;  // keep the RMS
    for (int m = 0; m < M; ++m) {
      if (!NoiseOn(n, m)) continue;
      double state = 0.0;
      for (int i = 0; i < samples; ++i) {
        double const v = gauss(rng) * n.level;
        state = a * state + (1.0 - a) * v;
        double const sample = n.lowPassHz > 0.0 ? state * norm : v;
        // Bursts count blocks of 512 samples from the start of this render. Only the adding is
        // gated; filter and generator run on through the pauses.
        if (BurstOn(n, i / 512)) out[m][i] += static_cast<float>(sample);
      }
    }
  }
  return out;
}

// Real spherical harmonics for one direction, channel n(n + 1) + m holding degree n and order m.
// Order 1 yields 1, y, z, x of the direction vector: azimuth 90, elevation 0 gives 1, 1, 0, 0.
// Orders outside 0 to 4 give an empty vector, as the table ends there.
std::vector<double> Sn3dCoefficients(int order, double azimuthDeg, double elevationDeg) {
  if (order < 0 || order > 4) return {};
  double const az = azimuthDeg * kPi / 180.0;
  double const x = std::sin(elevationDeg * kPi / 180.0);  // argument of the Legendre functions
  double const c = std::cos(elevationDeg * kPi / 180.0);  // sqrt(1 - x^2), never negative here
  // Associated Legendre functions P_n^m(x) without the Condon-Shortley phase, written out.
  double P[5][5] = {};
  P[0][0] = 1.0;
  P[1][0] = x;
  P[1][1] = c;
  P[2][0] = 0.5 * (3.0 * x * x - 1.0);
  P[2][1] = 3.0 * x * c;
  P[2][2] = 3.0 * c * c;
  P[3][0] = 0.5 * (5.0 * x * x * x - 3.0 * x);
  P[3][1] = 1.5 * (5.0 * x * x - 1.0) * c;
  P[3][2] = 15.0 * x * c * c;
  P[3][3] = 15.0 * c * c * c;
  P[4][0] = 0.125 * (35.0 * x * x * x * x - 30.0 * x * x + 3.0);
  P[4][1] = 2.5 * (7.0 * x * x * x - 3.0 * x) * c;
  P[4][2] = 7.5 * (7.0 * x * x - 1.0) * c * c;
  P[4][3] = 105.0 * x * c * c * c;
  P[4][4] = 105.0 * c * c * c * c;
  // Reaches 8!, the largest n + a at order 4.
  double const factorial[9] = {1, 1, 2, 6, 24, 120, 720, 5040, 40320};
  std::vector<double> y(static_cast<size_t>((order + 1) * (order + 1)));
  for (int n = 0; n <= order; ++n) {
    for (int m = -n; m <= n; ++m) {
      int const a = m < 0 ? -m : m;
      double const norm = std::sqrt((m == 0 ? 1.0 : 2.0) * factorial[n - a] / factorial[n + a]);
      double const trig = m >= 0 ? std::cos(m * az) : std::sin(a * az);
      y[static_cast<size_t>(n * (n + 1) + m)] = norm * P[n][a] * trig;
    }
  }
  return y;
}

// Encodes the sources at the origin: no array gains or delays apply, and microphone noise is not
// added. Order 1 gives 4 channels.
std::vector<std::vector<float>> Simulator::RenderAmbisonicPcm(int order, int samples) {
  if (order < 0 || order > 4) return {};
  int const C = (order + 1) * (order + 1);
  samples = std::max(samples, 0);
  int const margin = 1024;  // keeps the circular spectrum synthesis from wrapping into the output
  int const L = NextPowerOfTwo(samples + 2 * margin);
  // Noise sources are summed per channel as spectra (one inverse transform per channel), tones
  // and sample sources in the time domain.
  std::vector<std::vector<std::complex<double>>> spectra(C, std::vector<std::complex<double>>(L, 0.0));
  std::vector<std::vector<double>> direct(C, std::vector<double>(samples, 0.0));
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
  // Reused between sources, so it must be cleared for each noise source: bins skipped outside a
  // band would otherwise keep the previous source's values.
  std::vector<std::complex<double>> S(L / 2 + 1);

  for (Source const& s : sources) {
    PlaneWave const& w = s.wave;
    std::vector<double> const g = Sn3dCoefficients(order, w.azimuthDeg, w.elevationDeg);
    if (w.signal == Signal::Tone) {
      double const p = phase(rng);
      for (int n = 0; n < samples; ++n) {
        double const v = std::sqrt(2.0) * w.level * std::sin(2.0 * kPi * w.toneHz * n / kSampleRate + p);
        for (int ch = 0; ch < C; ++ch) direct[ch][n] += g[ch] * v;
      }
      continue;
    }
    if (w.signal == Signal::Samples) {
      // Written straight to the output's time axis, so no margin is needed; w.level is not applied
      // here either.
      for (size_t n = 0; n < w.samples.size() && static_cast<int>(n) < samples; ++n)
        for (int ch = 0; ch < C; ++ch) direct[ch][n] += g[ch] * w.samples[n];
      continue;
    }
    // White or band-limited noise of RMS level, as RenderPcm makes it.
    std::fill(S.begin(), S.end(), std::complex<double>(0.0, 0.0));
    double power = 0.0;
    for (int k = 1; k < L / 2; ++k) {
      double const hz = k * kSampleRate / L;
      if (w.signal == Signal::BandLimited && (hz < w.lowHz || hz > w.highHz)) continue;
      S[k] = testsupport::ComplexDraw<double>(gauss, rng) * std::sqrt(0.5);
      power += std::norm(S[k]);
    }
    double const scale = power > 0.0 ? w.level * L / std::sqrt(2.0 * power) : 0.0;
    // All channels share the same noise spectrum and differ only in the real gain g, which is what
    // encodes the direction.
    for (int ch = 0; ch < C; ++ch)
      for (int k = 1; k < L / 2; ++k) spectra[ch][k] += g[ch] * scale * S[k];
  }
  std::vector<std::vector<float>> out(C, std::vector<float>(samples, 0.0f));
  for (int ch = 0; ch < C; ++ch) {
    // Only noise enters these spectra, so bins 0 and L / 2 are still zero and need no correction.
    for (int k = 1; k < L / 2; ++k) spectra[ch][L - k] = std::conj(spectra[ch][k]);
    Fft(spectra[ch], +1);
    for (int n = 0; n < samples; ++n)
      out[ch][n] = static_cast<float>(spectra[ch][margin + n].real() / L + direct[ch][n]);
  }
  return out;
}

// Hands out the next frames and zeros beyond a channel's end. With 8 samples and position 6, a
// call for 4 gives two samples and two zeros, then moves to 10. `out` needs a buffer of that
// length per channel.
void PcmStream::Next(int frames, float* const* out) {
  for (size_t ch = 0; ch < data.size(); ++ch) {
    for (int i = 0; i < frames; ++i) {
      size_t const at = position + static_cast<size_t>(i);
      out[ch][i] = at < data[ch].size() ? data[ch][at] : 0.0f;
    }
  }
  position += static_cast<size_t>(std::max(frames, 0));
}

// Plays the sum of all sources from one loudspeaker and leaves the other channels silent. An
// unknown layout has no channels, so any index is rejected with an empty result.
std::vector<std::vector<float>> Simulator::RenderLoudspeakerPcm(char const* layoutName, int loudspeaker,
                                                                int samples) {
  size_t const channels = LoudspeakerLayoutPositions(layoutName).size();
  if (loudspeaker < 0 || static_cast<size_t>(loudspeaker) >= channels) return {};
  // Order 0 has a single channel with gain 1 for any direction, so the sources' own angles have no
  // effect.
  std::vector<std::vector<float>> omni = RenderAmbisonicPcm(0, samples);
  std::vector<std::vector<float>> out(channels, std::vector<float>(omni[0].size(), 0.0f));
  out[static_cast<size_t>(loudspeaker)] = std::move(omni[0]);
  return out;
}

// The order of the positions is the channel order that RenderLoudspeakerPcm indexes. A null or
// unknown name gives an empty list.
std::vector<LoudspeakerPosition> LoudspeakerLayoutPositions(char const* layoutName) {
  struct Layout {
    char const* name;
    std::vector<LoudspeakerPosition> positions;
  };
  static std::vector<Layout> const layouts = {
      {"mono", {{0, 0}}},
      {"stereo", {{30, 0}, {-30, 0}}},
      {"5.0", {{30, 0}, {-30, 0}, {0, 0}, {110, 0}, {-110, 0}}},
      {"5.1", {{30, 0}, {-30, 0}, {0, 0}, {0, 0}, {110, 0}, {-110, 0}}},
      {"7.0", {{30, 0}, {0, 0}, {-30, 0}, {90, 0}, {-90, 0}, {150, 0}, {-150, 0}}},
      {"7.1_iso_vek", {{0, 0}, {30, 0}, {-30, 0}, {90, 0}, {-90, 0}, {150, 0}, {-150, 0}, {0, -15}}},
  };
  if (layoutName == nullptr) return {};
  for (Layout const& l : layouts)
    if (std::string(l.name) == layoutName) return l.positions;
  return {};
}

// Returns the first match, so in "5.1", where channels 2 and 3 share 0, 0, it gives 2. Angles are
// compared without wrapping: 330 does not find -30.
int FindLoudspeaker(char const* layoutName, double azimuthDeg, double elevationDeg) {
  std::vector<LoudspeakerPosition> const positions = LoudspeakerLayoutPositions(layoutName);
  for (size_t i = 0; i < positions.size(); ++i) {
    if (std::fabs(positions[i].azimuthDeg - azimuthDeg) <= 0.5 &&
        std::fabs(positions[i].elevationDeg - elevationDeg) <= 0.5)
      return static_cast<int>(i);
  }
  return -1;
}

// The simulator is returned by value, so further sources or noise can be added before rendering.
Simulator PlaneWaveSimulator(Array array, double azimuthDeg, double elevationDeg, uint32_t seed,
                             double level) {
  Simulator sim(std::move(array), seed);
  PlaneWave w;
  w.azimuthDeg = azimuthDeg;
  w.elevationDeg = elevationDeg;
  w.level = level;
  sim.AddPlaneWave(w);
  return sim;
}

}  // namespace micarray

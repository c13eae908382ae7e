// A microphone-array simulator for tests and benchmarks: plane waves, a diffuse field and
// independent microphone noise, rendered either as STFT-domain spectra or as planar PCM.
//
// Conventions:
// - Positions in metres; x front, y left, z up. A direction (azimuth, elevation in degrees) has
//   the unit vector u = (cos az cos el, sin az cos el, sin el), pointing towards the source.
// - Sound travels at c = 343 m/s; the sample rate is 48000 Hz.
// - A plane wave reaches microphone m earlier by tau_m = (u . r_m) / c than it reaches the
//   origin. With the forward DFT e^(-j 2 pi k n / N), its spectrum at microphone m is
//   X_m(k) = g_m S(k) exp(+j 2 pi k (48000 / N) tau_m).
// - Directivity: g_m = (1 - alpha) + alpha (u . a_m), a_m the microphone's unit axis (by default
//   outward from the array centre); alpha 0 is omni, 0.5 cardioid-like.
// - Levels are RMS amplitudes of the time signal; the diffuse field's plane waves share its
//   level so that its total power is level^2.
// Everything is deterministic for a given seed.
#pragma once

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "fft.h"

namespace micarray {

constexpr double kSpeedOfSound = 343.0;
constexpr double kSampleRate = 48000.0;

struct Vec3 {
  double x = 0, y = 0, z = 0;
};
Vec3 Direction(double azimuthDeg, double elevationDeg);
double Dot(Vec3 a, Vec3 b);

struct Microphone {
  Vec3 position;      // metres
  Vec3 axis;          // unit axis of the directivity
  double alpha = 0.0;  // 0 omni, 0.5 cardioid-like
};

struct Array {
  std::vector<Microphone> mics;
  // Sets alpha of every microphone.
  void SetDirectivity(double alpha);
  // Gain of microphone m for a wave from unit direction u.
  double Gain(int m, Vec3 u) const;
  int size() const { return static_cast<int>(mics.size()); }
};

// Axes outward from the centroid.
Array MakeArray(std::vector<Vec3> const& positions, double alpha = 0.0);
// The cube corners of yr1 at +-0.05 m (edge 0.1 m), in the device's microphone order.
Array Yr1(double alpha = 0.0);
// The four wexol360p1 positions (metres).
Array Wexol360p1(double alpha = 0.0);
// The four-microphone phone of "phone4mic": mic 0 (0, +0.05, 0) and mic 1 (0, -0.05, 0) form the
// main pair (d = 0.1 m), mic 2 (-0.015, +0.05, 0) sits behind mic 0 (front/back), mic 3
// (0, +0.05, 0.04) above mic 0 (vertical pair, h = 0.04 m). With threeMics only mics 0-2.
Array Phone4(double alpha = 0.0, bool threeMics = false);
// The same layout with main-pair spacing d: mics 0 and 1 at (0, +-d/2, 0), mic 2 behind mic 0,
// mic 3 0.04 m above it.
Array Phone4Spaced(double d, double alpha = 0.0);
// A phone main pair only: mic 0 at (0, +d/2, 0), mic 1 at (0, -d/2, 0).
Array PhonePair(double d, double alpha = 0.0);

enum class Signal { White, BandLimited, Tone, Samples };

struct PlaneWave {
  double azimuthDeg = 0.0;
  double elevationDeg = 0.0;
  Signal signal = Signal::White;
  double level = 1.0;   // RMS
  double lowHz = 0.0;   // band-limited: pass band
  double highHz = 24000.0;
  double toneHz = 1000.0;
  std::vector<float> samples;  // Signal::Samples (PCM only; in the STFT domain it counts as white)
};

struct MicNoise {
  double level = 0.01;      // RMS per microphone
  double lowPassHz = 0.0;   // 0: white; else a first-order low-pass shape
  int burstOnFrames = 0;    // 0: always on; else on for this many frames (STFT) or blocks of 512 samples (PCM) ...
  int burstOffFrames = 0;   // ... then off for this many
  // Microphones that get the noise (indices into the array); empty: every microphone. Wind is
  // such noise: low-passed (lowPassHz about 800), in bursts, on a few microphones, 20 dB or more
  // above the scene.
  std::vector<int> mics;
};

class Simulator {
 public:
  explicit Simulator(Array array, uint32_t seed = 1);

  void AddPlaneWave(PlaneWave const& wave);
  // count plane waves from a Fibonacci sphere, independent white signals, total power level^2. In
  // the STFT domain the whole set takes a fresh random rotation every frame, so that averages over
  // frames approach those of a truly isotropic field also where the set's spacing is too coarse
  // for the wavelength.
  void AddDiffuse(double level, int count = 256);
  void AddMicNoise(MicNoise const& noise);

  Array const& array() const { return arr; }

  // One frame of spectra, out[m][k] for k = 0 .. fftSize/2, with fresh random phases.
  void NextSpectra(int fftSize, std::vector<std::vector<std::complex<double>>>& out);
  // The same as split float arrays (real[m][k], imag[m][k]), for the DSP modules.
  void NextSpectra(int fftSize, std::vector<std::vector<float>>& real, std::vector<std::vector<float>>& imag);

  // `samples` samples of every microphone (planar). Each source is generated as one long signal
  // and delayed by its fractional delay in the frequency domain.
  std::vector<std::vector<float>> RenderPcm(int samples);

  // `samples` samples of a SN3D/ACN ambisonic scene of order 0..4 ((order + 1)^2 planar
  // channels): every source (plane waves and the diffuse set) is taken at the origin, as the
  // array's centre hears it, and encoded with Sn3dCoefficients of its direction. The array's
  // microphones and any microphone noise play no part. An order outside 0..4 gives no channels.
  std::vector<std::vector<float>> RenderAmbisonicPcm(int order, int samples);

  // `samples` samples of a loudspeaker-layout capture (planar, one channel per loudspeaker of the
  // named layout, see LoudspeakerLayoutPositions): every source summed as the array's centre hears
  // it (the W channel of RenderAmbisonicPcm) in the channel `loudspeaker`, silence in the others.
  // The directions of the sources play no part; the loudspeaker's position is the direction. An
  // unknown layout or a loudspeaker outside its channels gives no channels.
  std::vector<std::vector<float>> RenderLoudspeakerPcm(char const* layoutName, int loudspeaker, int samples);

 private:
  struct Source {
    PlaneWave wave;
    Vec3 u;
    bool diffuse = false;
  };
  std::complex<double> SourceSpectrum(PlaneWave const& w, int k, int fftSize);
  Array arr;
  std::mt19937 rng;
  std::vector<Source> sources;
  std::vector<MicNoise> noises;
  int frameIndex = 0;
};

// Real spherical harmonics of orders 0..4 at (azimuthDeg, elevationDeg), ACN order (channel
// n (n + 1) + m for degree n, index m), SN3D normalisation without the Condon-Shortley phase:
// Y_nm = sqrt((2 - delta_m0) (n - |m|)! / (n + |m|)!) P_n^|m|(sin el) * (cos(m az) for m >= 0,
// sin(|m| az) for m < 0). First order is (W, Y, Z, X) = (1, sin az cos el, sin el, cos az cos el).
// Closed-form Legendre polynomials, in double. An order outside 0..4 gives an empty vector.
std::vector<double> Sn3dCoefficients(int order, double azimuthDeg, double elevationDeg);

// Loudspeaker positions of the input layouts the tests feed, in channel order, as the encoder's
// channel-layout table names them: "mono", "stereo", "5.0", "5.1" (channel 3 the LFE, at 0/0),
// "7.0" and "7.1_iso_vek" (channel 7 the LFE, at 0/-15). Each entry is (azimuth, elevation) in
// DEGREES, azimuth positive to the left. Written independently of the encoder's table, so that a
// test feeding both catches a channel-order fault. An unknown name (exact, case-sensitive) gives
// an empty vector.
struct LoudspeakerPosition {
  double azimuthDeg = 0.0;
  double elevationDeg = 0.0;
};
std::vector<LoudspeakerPosition> LoudspeakerLayoutPositions(char const* layoutName);
// The channel of the first loudspeaker of the named layout at (azimuthDeg, elevationDeg) within
// 0.5 degrees, or -1.
int FindLoudspeaker(char const* layoutName, double azimuthDeg, double elevationDeg = 0.0);

// Serves planar blocks of any size from a rendered capture.
class PcmStream {
 public:
  explicit PcmStream(std::vector<std::vector<float>> pcm) : data(std::move(pcm)) {}
  // Copies the next `frames` samples of every channel (zeros past the end) into out[ch].
  void Next(int frames, float* const* out);
  int channels() const { return static_cast<int>(data.size()); }

 private:
  std::vector<std::vector<float>> data;
  size_t position = 0;
};

// A simulator with one white plane wave of RMS `level` from (azimuthDeg, elevationDeg).
Simulator PlaneWaveSimulator(Array array, double azimuthDeg, double elevationDeg, uint32_t seed,
                             double level = 1.0);

}  // namespace micarray

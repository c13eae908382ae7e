// A simulated eight-microphone capture device for loudspeaker-layout input.
//
// Every input channel stands for a source at a fixed direction. The module convolves it with the
// response of each of eight microphones for that direction and sums the results per microphone,
// giving the eight signals the device would record. The device is a rigid sphere of radius
// 0.08 m with its microphones on the corners of a cube (axes below); a microphone's response
// depends only on the angle between the source direction and its axis, rounded to whole degrees.
//
// Response tables: row a (a = 0..180 degrees off axis) holds bins 0..512 of a 1024-point
// transform at 48000 Hz of a causal impulse response shorter than 513 samples, whose centre of
// the sphere sits at sample 100. They are the scattered pressure on the sphere's surface,
//   p(theta, f) = sum over n of (2n + 1) (-i)^n i / (x^2 h_n'(x)) P_n(cos theta),  x = 2 pi f a / c,
// h_n the spherical Hankel function of the first kind [1], conjugated into the FFT layer's sign
// convention (a microphone nearer the source leads), delayed by 100 samples and divided by the
// magnitude of the yr1 microphone equaliser (the capture analysis runs that equaliser on these
// signals, so it sees a plain sphere). The impulse response is faded out over samples 448..511
// with a raised cosine. The tables are computed once, on first use, in double precision and
// rounded to float; the computation is thread-safe and every simulator reads the one copy.
//
// Angles are RADIANS here. A direction of azimuth az and elevation el is the unit vector
// (cos az cos el, sin az cos el, sin el): x front, y left, z up.
//
// [1] E. G. Williams, Fourier Acoustics: Sound Radiation and Nearfield Acoustical Holography,
//     Academic Press 1999, chapter 6 (spherical waves; scattering from a rigid sphere).
//
// Usage:
//   VekSimulatorData* sim = nullptr;
//   initVekSimulatorData(&sim, count, azimuths_rad, elevations_rad, 512);   // allocates
//   processVekSimulator(sim, inputs, microphones);                           // per frame
//   freeVekSimulatorData(sim);
#pragma once

#include <cstdint>

struct FftHandle;

constexpr int kVekSimulatorMics = 8;
constexpr int kVekSimulatorFrameSize = 512;
constexpr int kVekSimulatorFftSize = 1024;
constexpr int kVekSimulatorBins = kVekSimulatorFftSize / 2 + 1;  // 513
constexpr int kVekSimulatorRows = 181;                           // 0..180 degrees off axis

// The microphone axes, unit vectors to the corners of a cube, in microphone order.
extern const float kVekSimulatorMicAxes[kVekSimulatorMics][3];

using VekSimulatorTable = float[kVekSimulatorRows][kVekSimulatorBins];
// Real and imaginary parts of the response rows; computed on the first call of either.
VekSimulatorTable const& VEK_SIMULATOR_FILTER_COEFFS_REAL();
VekSimulatorTable const& VEK_SIMULATOR_FILTER_COEFFS_IMAG();

// One spectrum of 513 bins, owned by the simulator.
struct VekSimulatorSpectrum {
  float* real;
  float* imag;
};

// One response row, borrowed from the shared tables.
struct VekSimulatorResponse {
  float const* real;
  float const* imag;
};

struct VekSimulatorData {
  int32_t sourceCount;                                 // number of inputs
  VekSimulatorSpectrum micSpectra[kVekSimulatorMics];  // [513] each: accumulated spectrum of a frame
  VekSimulatorSpectrum inputSpectrum;                  // [513]: one input's spectrum
  float* overlap[kVekSimulatorMics];                   // [512] each: second half of the last inverse transform
  float* fftBuffer;                                    // [1024] time-domain work buffer
  FftHandle* fft;                                      // real transform of 1024 points
  float outputScale;                                   // product of the handle's two scale factors
  int32_t (*responseIndices)[kVekSimulatorMics];       // [sourceCount][8]: response row per input and microphone
  VekSimulatorResponse responses[kVekSimulatorRows];   // rows of the shared tables
};

// Writes the 8 response rows (0..180) for one direction (RADIANS): the angle between the
// direction and each microphone axis, in single precision, rounded to whole degrees. A
// non-finite angle counts as 0.
void findResponseIndices(int32_t* indices, float azimuth, float elevation);

// Creates a simulator for sourceCount inputs at the given directions (RADIANS, one per input),
// with zeroed overlap. *out is null unless frameSize is 512, sourceCount is at least 1, both angle
// arrays are given and every allocation succeeded. Computes the response tables on first use.
void initVekSimulatorData(VekSimulatorData** out, int sourceCount, float const* azimuths,
                          float const* elevations, int frameSize);

// Frees every part that exists, then the record; null and partly built records are accepted.
void freeVekSimulatorData(VekSimulatorData* sim);

// Renders one frame: inputs [sourceCount][512] into microphones [8][512], by overlap-add
// convolution (exact for responses of up to 513 samples). Allocates nothing. Does nothing when
// sim, inputs, microphones or any of their channel pointers is null.
void processVekSimulator(VekSimulatorData* sim, float const* const* inputs, float* const* microphones);

// The decaying-noise impulse response of the frequency-domain reverb, and the band lookup it
// shares with the reverb's comb.
//
// The response is built per output channel from binary noise (+1/-1, MT19937): its spectrum is
// cut into 513 sub-bands of 16 bins, each sub-band is transformed back to a band-limited noise and
// weighted by an exponential envelope that starts at the band's level gain G(f) and falls 60 dB in
// the band's reverberation time T60(f). For two outputs the second channel's spectrum is mixed
// with the first's so that the pair has the binaural coherence of a diffuse field,
// sinc(pi f / 550) max(0, 1 - f / 2700).
//
// This file needs only the FFT layer (fft.h), so the build-time table generator (tools/reverbgen)
// compiles it on its own. Everything here allocates and is meant for initialisation.
#pragma once

// Samples per channel of the impulse response.
constexpr int kReverbIrLength = 16384;
// Channels of the built-in response.
constexpr int kReverbIrChannels = 2;

// The built-in response (generated at build time): kReverbIrChannels x kReverbIrLength samples,
// left then right, equal to 0.5 x generateReverbImpulseResponse at 48000 Hz with the renderer's
// band tables (reverbbands.h, HRTF_EQ_GAINS) and two outputs.
extern const float defaultReverbSeq[kReverbIrChannels][kReverbIrLength];

// Fills buffer[count] with +1 or -1 from a 32-bit Mersenne Twister (MT19937) seeded with
// 12345 + index: each draw z gives u = (float)z x 2^-32, and the sample is +1 when u > 0.5.
void fill_buffer_binary_noise(float* buffer, unsigned long count, int index);

// Band lookup at frequency f (Hz) in tables of numBands ascending frequencies: with g the last
// band whose frequency is below f, the values of band 0 when there is none, of the last band when
// g is the last, else the linear interpolation between bands g and g + 1. Writes *t60 (seconds)
// and *gain (linear); either may be null.
void reverbBandLookup(float f, int numBands, const float* bandFrequencies, const float* bandT60,
                      const float* bandGains, float* t60, float* gain);

// Generates the impulse response for `numOutputs` channels into out[numOutputs x kReverbIrLength]
// (channel-major). sampleRate in Hz; band tables as for reverbBandLookup. Returns 0, or nonzero
// (with `out` unspecified) when an argument is unusable, the 16384-point FFT cannot be made or an
// allocation fails. Costs 513 inverse 16384-point FFTs per channel.
int generateReverbImpulseResponse(float* out, int sampleRate, int numBands, const float* bandFrequencies,
                                  const float* bandT60, const float* bandGains, int numOutputs);

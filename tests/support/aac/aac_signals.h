// Test signals for AAC coding tests (fixed seeds, interleaved 16-bit PCM) and the analysis used to
// judge decoded streams: delay search, SNR, segmental SNR and band energies.
#ifndef VEK_TESTS_SUPPORT_AAC_AAC_SIGNALS_H_
#define VEK_TESTS_SUPPORT_AAC_AAC_SIGNALS_H_

#include <cstdint>
#include <vector>

namespace aactest {

using Pcm = std::vector<int16_t>;  // interleaved

// One sine per channel: freqHz[c] (0 = silence), level in dBFS (0 = full scale 32767).
Pcm sine(int rateHz, int channels, double seconds, const std::vector<double>& freqHz, double levelDb);
// Two tones in every channel.
Pcm twoTone(int rateHz, int channels, double seconds, double f1, double f2, double levelDb);
// Three harmonic tones (8 harmonics, 1/k amplitudes) whose chord changes every 0.5 s, pink noise
// 20 dB below, a decaying noise burst (5 ms attack, 80 ms decay) every 0.5 s; channels panned
// differently; peak near -3 dBFS.
Pcm musicLike(int rateHz, int channels, double seconds);
Pcm whiteNoise(int rateHz, int channels, double seconds, double levelDb, uint32_t seed = 1);
Pcm pinkNoise(int rateHz, int channels, double seconds, double levelDb, uint32_t seed = 2);
// Full-scale square wave.
Pcm square(int rateHz, int channels, double seconds, double freqHz);
// Full-scale castanet-like clicks (short decaying noise bursts) every intervalSeconds.
Pcm clicks(int rateHz, int channels, double seconds, double intervalSeconds = 0.25, double levelDb = 0.0);
// Logarithmic sweep f0 .. f1 at the given level.
Pcm sweep(int rateHz, int channels, double seconds, double f0, double f1, double levelDb);
// Constant value in every sample.
Pcm dc(int rateHz, int channels, double seconds, int16_t value);

// One channel of interleaved PCM as doubles.
std::vector<double> channelOf(const Pcm& pcm, int channels, int channel);
// Lag (in samples, 0 .. maxLag) at which `decoded` best matches `reference` (cross-correlation).
int findDelay(const std::vector<double>& reference, const std::vector<double>& decoded, int maxLag);
// SNR in dB of decoded (shifted back by delay) against reference over [skip, n - skip).
double snrDb(const std::vector<double>& reference, const std::vector<double>& decoded, int delay, int skip);
// Mean of per-segment SNRs; segments whose reference level is below floorDbfs are skipped.
double segmentalSnrDb(const std::vector<double>& reference, const std::vector<double>& decoded, int delay,
                      int skip, int segment = 1024, double floorDbfs = -50.0);
// RMS level in dBFS over [skip, n - skip).
double levelDb(const std::vector<double>& x, int skip);
// Energy (sum of |X|^2 over 4096-point Hann frames, averaged) between f0 and f1 Hz.
double bandEnergy(const std::vector<double>& x, int rateHz, double f0, double f1);
// Frequency of the strongest spectral peak of x (4096-point frames).
double dominantFrequency(const std::vector<double>& x, int rateHz);

}  // namespace aactest

#endif  // VEK_TESTS_SUPPORT_AAC_AAC_SIGNALS_H_

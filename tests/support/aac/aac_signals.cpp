// Test signals and their analysis; see aac_signals.h.
#include "support/aac/aac_signals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

namespace aactest {

namespace {

// Builds repeatable test signals as interleaved 16-bit PCM and measures decoded audio against
// them. The generators turn rate and duration into a sample count with frames() and compute in
// doubles; the random ones seed their own mt19937, so equal arguments give equal samples. The
// analysis half takes one channel as doubles, as channelOf extracts it. findDelay supplies the lag
// that snrDb and segmentalSnrDb expect as delay, while bandEnergy and dominantFrequency read the
// averaged spectrum of powerSpectrum. Both paths rest on the same in-place fft.
constexpr double kPi = 3.14159265358979323846;

// Peak amplitude for a level in dBFS: 0 gives 32767, -20 gives 3276.7.
double amp(double levelDb) { return 32767.0 * std::pow(10.0, levelDb / 20.0); }

// Clamping comes before rounding so that the cast cannot wrap: 40000.0 becomes 32767, not a
// negative sample.
int16_t clip(double v) { return int16_t(std::lround(std::clamp(v, -32768.0, 32767.0))); }

size_t frames(int rate, double seconds) { return size_t(std::lround(rate * seconds)); }

// Paul Kellet's economy pink filter on a white source.
struct Pink {
  // Memory of three one-pole low-passes. It belongs to one signal: feeding two channels through
  // the same Pink would mix their histories.
  double b0 = 0, b1 = 0, b2 = 0;
  double next(double w) {
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    return (b0 + b1 + b2 + w * 0.1848) * 0.25;
  }
};

// Forward radix-2 transform, in place and unscaled. The size must be a power of two, since both
// the bit reversal and the doubling of len depend on it.
void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // j follows i with its bits reversed: for n = 8 it runs 4, 2, 6, 1, 5, 3, 7. The test i < j
  // swaps each pair once; without it the second visit would undo the first.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * kPi / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> t = 1.0;
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * t;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        t *= w;
      }
    }
  }
}

// Averaged power spectrum of 4096-point Hann frames (hop 2048).
std::vector<double> powerSpectrum(const std::vector<double>& x) {
  // Only whole frames count: 10000 samples give frames at 0, 2048 and 4096, and the samples from
  // 8192 on are unused. Input shorter than 4096 yields an all-zero spectrum.
  const size_t n = 4096;
  std::vector<double> p(n / 2 + 1, 0.0);
  int count = 0;
  for (size_t start = 0; start + n <= x.size(); start += n / 2) {
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2 * kPi * double(i) / n));
    fft(a);
    for (size_t k = 0; k <= n / 2; ++k) p[k] += std::norm(a[k]);
    ++count;
  }
  if (count) {
    for (double& v : p) v /= count;
  }
  return p;
}

}  // namespace

Pcm sine(int rate, int channels, double seconds, const std::vector<double>& f, double levelDb) {
  const size_t n = frames(rate, seconds);
  Pcm out(n * channels);
  const double a = amp(levelDb);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Channels beyond the end of f get frequency 0 and so stay silent.
      const double fc = c < int(f.size()) ? f[c] : 0.0;
      out[i * channels + c] = clip(fc > 0 ? a * std::sin(2 * kPi * fc * double(i) / rate) : 0.0);
    }
  }
  return out;
}

Pcm twoTone(int rate, int channels, double seconds, double f1, double f2, double levelDb) {
  const size_t n = frames(rate, seconds);
  Pcm out(n * channels);
  // Each tone gets half the amplitude, so the sum stays within levelDb even when both peaks
  // coincide.
  const double a = amp(levelDb) / 2.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    const double v = a * (std::sin(2 * kPi * f1 * t) + std::sin(2 * kPi * f2 * t));
    for (int c = 0; c < channels; ++c) out[i * channels + c] = clip(v);
  }
  return out;
}

Pcm musicLike(int rate, int channels, double seconds) {
  const size_t n = frames(rate, seconds);
  static const double chords[4][3] = {{261.63, 329.63, 392.00}, {220.00, 261.63, 329.63},
                                      {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
  std::mt19937 rng(7);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> tone[3], noise(n), burst(n);
  for (auto& t : tone) t.resize(n);
  Pink pink;
  // Chord changes and bursts share this period, so each chord starts together with a burst. At
  // 48000 Hz it is 24000 samples, with an attack of 240.
  const size_t period = size_t(rate / 2);
  const size_t attack = size_t(0.005 * rate);
  double toneEnergy = 0.0, noiseEnergy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    const int chord = int((i / period) % 4);
    for (int k = 0; k < 3; ++k) {
      double v = 0.0;
      for (int h = 1; h <= 8; ++h) {
        const double fh = chords[chord][k] * h;
        // Harmonics at or above half the sample rate would alias to unrelated frequencies, so they
        // are left out.
        if (fh < rate / 2.0) v += std::sin(2 * kPi * fh * t) / h;
      }
      tone[k][i] = v;
      toneEnergy += v * v;
    }
    noise[i] = pink.next(gauss(rng));
    noiseEnergy += noise[i] * noise[i];
    const size_t inPeriod = i % period;
    // A linear rise over the attack, then an exponential fall: exp(-4.6) is about 0.01, so the
    // burst is 40 dB down 80 ms after its peak.
    const double env = inPeriod < attack ? double(inPeriod) / attack
                                         : std::exp(-4.6 * double(inPeriod - attack) / (0.080 * rate));
    // The pink noise and the burst draw from one generator in turn, so adding, removing or
    // reordering a draw changes the whole signal after it.
    burst[i] = env * gauss(rng);
  }
  // Pink noise 20 dB below the tones' mean power.
  const double noiseGain = std::sqrt(toneEnergy / 3.0 / std::max(noiseEnergy, 1e-12)) * 0.1;
  static const double panTone[3] = {0.2, 0.5, 0.8};  // share of the right channel
  std::vector<double> left(n), right(n);
  double peak = 1e-9;
  for (size_t i = 0; i < n; ++i) {
    double l = 0.0, r = 0.0;
    for (int k = 0; k < 3; ++k) {
      l += (1.0 - panTone[k]) * tone[k][i];
      r += panTone[k] * tone[k][i];
    }
    l += noiseGain * noise[i] + 0.6 * burst[i];
    r += noiseGain * noise[i] + 0.4 * burst[i];
    left[i] = l;
    right[i] = r;
    peak = std::max({peak, std::fabs(l), std::fabs(r)});
  }
  // Scales by the largest value of either side. Every output channel is a weighted mean of left
  // and right, so none can exceed -3 dBFS.
  const double g = amp(-3.0) / peak;
  Pcm out(n * channels);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Spreads the channels evenly from left to right: three channels get 0, 0.5 and 1. Mono is
      // handled apart because channels - 1 would be zero, and takes the mean of both sides.
      const double pan = channels == 1 ? 0.5 : double(c) / double(channels - 1);
      out[i * channels + c] = clip(g * ((1.0 - pan) * left[i] + pan * right[i]));
    }
  }
  return out;
}

Pcm whiteNoise(int rate, int channels, double seconds, double levelDb, uint32_t seed) {
  const size_t n = frames(rate, seconds);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Pcm out(n * channels);
  // levelDb sets the peak here, not the RMS: uniform noise within +-a has an RMS about 4.8 dB
  // lower.
  const double a = amp(levelDb);
  for (auto& s : out) s = clip(a * u(rng));
  return out;
}

Pcm pinkNoise(int rate, int channels, double seconds, double levelDb, uint32_t seed) {
  const size_t n = frames(rate, seconds);
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  // One filter per channel, all fed from one generator in interleaved order, so the channels carry
  // different noise.
  std::vector<Pink> p(channels);
  Pcm out(n * channels);
  const double a = amp(levelDb) / 3.0;
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < channels; ++c) out[i * channels + c] = clip(a * p[c].next(gauss(rng)));
  }
  return out;
}

Pcm square(int rate, int channels, double seconds, double f) {
  const size_t n = frames(rate, seconds);
  Pcm out(n * channels);
  for (size_t i = 0; i < n; ++i) {
    // Position within the cycle, 0 to 1. For 1000 Hz at 48000 Hz that gives 24 high samples, then
    // 24 low ones.
    const double phase = std::fmod(f * double(i) / rate, 1.0);
    for (int c = 0; c < channels; ++c) out[i * channels + c] = phase < 0.5 ? 32767 : -32768;
  }
  return out;
}

Pcm clicks(int rate, int channels, double seconds, double interval, double levelDb) {
  const size_t n = frames(rate, seconds);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Pcm out(n * channels, 0);
  const size_t period = size_t(interval * rate);
  const size_t len = size_t(0.004 * rate);
  const double a = amp(levelDb);
  // The first click sits half a period in, so the signal opens with silence: at 48000 Hz and the
  // default interval, clicks start at 6000, 18000 and so on. interval * rate must be at least 1,
  // or start would not advance.
  for (size_t start = period / 2; start < n; start += period) {
    for (size_t i = 0; i < len && start + i < n; ++i) {
      // The time constant is a fifth of the click's length, so the burst has faded to about
      // exp(-5), or 0.007, where it is cut off.
      const double env = std::exp(-double(i) / (len / 5.0));
      for (int c = 0; c < channels; ++c) out[(start + i) * channels + c] = clip(a * env * u(rng));
    }
  }
  return out;
}

Pcm sweep(int rate, int channels, double seconds, double f0, double f1, double levelDb) {
  const size_t n = frames(rate, seconds);
  Pcm out(n * channels);
  const double a = amp(levelDb);
  const double k = std::log(f1 / f0);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    // The integral of the frequency f0 * exp(k * t / seconds), which keeps the phase continuous.
    // From 100 to 10000 Hz the sweep passes 1000 Hz halfway. f0 and f1 must be positive and
    // different, because k = 0 would divide by zero.
    const double phase = 2 * kPi * f0 * seconds / k * (std::exp(t / seconds * k) - 1.0);
    for (int c = 0; c < channels; ++c) out[i * channels + c] = clip(a * std::sin(phase));
  }
  return out;
}

Pcm dc(int rate, int channels, double seconds, int16_t value) { return Pcm(frames(rate, seconds) * channels, value); }

std::vector<double> channelOf(const Pcm& pcm, int channels, int channel) {
  std::vector<double> out(pcm.size() / channels);
  for (size_t i = 0; i < out.size(); ++i) out[i] = pcm[i * channels + channel];
  return out;
}

namespace {

// The cross-correlation sum of one lag, as findDelay defines it.
double correlationAt(const std::vector<double>& ref, const std::vector<double>& dec, size_t n, int lag) {
  double s = 0.0;
  // The size is compared before subtracting because the unsigned difference would wrap; a lag past
  // the end of dec sums to 0.
  const size_t end = dec.size() > size_t(lag) ? std::min(n, dec.size() - size_t(lag)) : 0;
  for (size_t i = 0; i < end; ++i) s += ref[i] * dec[i + lag];
  return s;
}

}  // namespace

// The lag of the largest correlation sum (the first one on a tie). Every lag's sum comes from one
// FFT correlation; the few largest are then summed directly, so the answer is the direct search's.
int findDelay(const std::vector<double>& ref, const std::vector<double>& dec, int maxLag) {
  // At most 96000 reference samples take part, which bounds the cost for long signals; span is as
  // far into dec as those can reach at maxLag.
  const size_t n = std::min(ref.size(), size_t(48000 * 2));
  const size_t span = std::min(dec.size(), n + size_t(maxLag));
  // The transform's correlation is circular. Padding beyond n + maxLag keeps wrapped products out
  // of lags 0 to maxLag: n = 96000 and maxLag = 4096 need 100097, so size becomes 131072.
  size_t size = 1;
  while (size < n + size_t(maxLag) + 1) size <<= 1;
  std::vector<std::complex<double>> a(size), b(size);
  for (size_t i = 0; i < n; ++i) a[i] = ref[i];
  for (size_t i = 0; i < span; ++i) b[i] = dec[i];
  fft(a);
  fft(b);
  // The unscaled inverse transform of conj(A) B, as the conjugate of the forward one of A conj(B).
  for (size_t k = 0; k < size; ++k) a[k] = a[k] * std::conj(b[k]);
  fft(a);
  for (size_t k = 0; k < size; ++k) a[k] = std::conj(a[k]);
  // Without a clear peak (silence, or nothing alike), the direct search over every lag.
  double energyRef = 0.0, energyDec = 0.0, peak = 0.0;
  for (size_t i = 0; i < n; ++i) energyRef += ref[i] * ref[i];
  for (size_t i = 0; i < span; ++i) energyDec += dec[i] * dec[i];
  for (int lag = 0; lag <= maxLag; ++lag) peak = std::max(peak, a[size_t(lag)].real());
  // The transforms leave each sum multiplied by size, so the bound from the two energies is scaled
  // alike. A peak below a millionth of that bound could be mere rounding error.
  const bool clearPeak = peak > 1e-6 * std::sqrt(energyRef * energyDec) * double(size);
  std::vector<int> lags(size_t(maxLag) + 1);
  for (int lag = 0; lag <= maxLag; ++lag) lags[size_t(lag)] = lag;
  const size_t candidates = clearPeak ? std::min<size_t>(16, lags.size()) : lags.size();
  std::partial_sort(lags.begin(), lags.begin() + candidates, lags.end(),
                    [&a](int x, int y) { return a[size_t(x)].real() > a[size_t(y)].real(); });
  // Back to ascending lags, so that the strict comparison below keeps the smallest lag on a tie.
  std::sort(lags.begin(), lags.begin() + candidates);
  int best = 0;
  double bestValue = -1e300;
  for (size_t c = 0; c < candidates; ++c) {
    const double s = correlationAt(ref, dec, n, lags[c]);
    if (s > bestValue) {
      bestValue = s;
      best = lags[c];
    }
  }
  return best;
}

double snrDb(const std::vector<double>& ref, const std::vector<double>& dec, int delay, int skip) {
  double sig = 0.0, err = 0.0;
  // Written as i + skip < size rather than i < size - skip, because the unsigned subtraction would
  // wrap for inputs shorter than skip.
  for (size_t i = size_t(skip); i + skip < ref.size() && i + delay < dec.size(); ++i) {
    const double d = ref[i] - dec[i + delay];
    sig += ref[i] * ref[i];
    err += d * d;
  }
  // The small terms keep the result finite: an exact match gives a large number, and two silent
  // signals give 0 dB.
  return 10.0 * std::log10((sig + 1e-9) / (err + 1e-9));
}

double segmentalSnrDb(const std::vector<double>& ref, const std::vector<double>& dec, int delay, int skip,
                      int segment, double floorDbfs) {
  double sum = 0.0;
  int count = 0;
  // The floor as a sum of squares over one segment, directly comparable with sig: -50 dBFS and
  // 1024 samples give about 1.1e7.
  const double floorEnergy = std::pow(10.0, floorDbfs / 10.0) * 32768.0 * 32768.0 * segment;
  for (size_t s = size_t(skip); s + segment + skip <= ref.size() && s + segment + delay <= dec.size(); s += segment) {
    double sig = 0.0, err = 0.0;
    for (int i = 0; i < segment; ++i) {
      const double d = ref[s + i] - dec[s + i + delay];
      sig += ref[s + i] * ref[s + i];
      err += d * d;
    }
    if (sig < floorEnergy) continue;
    // Averaging decibels gives every counted segment equal weight, so loud passages cannot hide
    // errors in quieter ones.
    sum += 10.0 * std::log10(sig / (err + 1e-9));
    ++count;
  }
  // 0.0 also stands for the case that no segment reached the floor.
  return count ? sum / count : 0.0;
}

double levelDb(const std::vector<double>& x, int skip) {
  double e = 0.0;
  size_t n = 0;
  for (size_t i = size_t(skip); i + skip < x.size(); ++i, ++n) e += x[i] * x[i];
  // The reference is the square of the peak value, so a full-scale sine reads about -3 dB. Silence
  // or an empty range gives -300 dB instead of minus infinity.
  return 10.0 * std::log10(e / std::max<size_t>(n, 1) / (32767.0 * 32767.0) + 1e-30);
}

double bandEnergy(const std::vector<double>& x, int rate, double f0, double f1) {
  const std::vector<double> p = powerSpectrum(x);
  double e = 0.0;
  for (size_t k = 0; k < p.size(); ++k) {
    const double f = double(k) * rate / 4096.0;
    // The half-open range lets adjacent bands share an edge without counting a bin twice. The 4096
    // above must match the frame length in powerSpectrum.
    if (f >= f0 && f < f1) e += p[k];
  }
  return e;
}

double dominantFrequency(const std::vector<double>& x, int rate) {
  const std::vector<double> p = powerSpectrum(x);
  // Bin 0 is left out so that a constant offset cannot win through it. The answer is a bin centre,
  // in steps of about 11.7 Hz at 48000 Hz; silence or fewer than 4096 samples returns bin 1.
  size_t best = 1;
  for (size_t k = 1; k < p.size(); ++k) {
    if (p[k] > p[best]) best = k;
  }
  return double(best) * rate / 4096.0;
}

}  // namespace aactest

// Per-band statistics of a rendered stereo output over frames: the energies of both channels and
// the cross term left x conj(right), on the band bins of a given list of upper limits (Hz).
#pragma once

#include <complex>
#include <cmath>
#include <vector>

#include "bandtables.h"
#include "buffers.h"
#include "stft.h"

namespace synthtest {

class BandMeter {
 public:
  static constexpr int kBands = 32;

  // frame: samples per call of Add; fftSize: the analysis STFT's length; limits: kBands upper
  // band limits (Hz) at 48 kHz.
  BandMeter(int frame, int fftSize, std::vector<float> const& limits) : spectra(2, fftSize / 2 + 1) {
    initSTFT(&s, fftSize, frame, 2, 0);
    determineStftBinLimitsAndCenterFrequenciesHz(limits.data(), 48000, kBands, fftSize / 2 + 1, low, high, centres);
  }
  ~BandMeter() { freeSTFT(s); }
  BandMeter(BandMeter const&) = delete;
  BandMeter& operator=(BandMeter const&) = delete;

  void Add(float* const* pcm) {
    s->input[0] = pcm[0];
    s->input[1] = pcm[1];
    stft(s, spectra.data.data(), 2, false, nullptr);
    for (int b = 0; b < kBands; ++b) {
      for (int k = low[b]; k < high[b]; ++k) {
        std::complex<double> const l(spectra.data[0].real[k], spectra.data[0].imag[k]);
        std::complex<double> const r(spectra.data[1].real[k], spectra.data[1].imag[k]);
        e[0][b] += std::norm(l);
        e[1][b] += std::norm(r);
        cross[b] += l * std::conj(r);
      }
    }
  }
  double LeftMinusRight_dB(int b) const { return 10.0 * std::log10(e[0][b] / e[1][b]); }
  double Phase(int b) const { return std::arg(cross[b]); }
  double Coherence(int b) const { return std::abs(cross[b]) / std::sqrt(e[0][b] * e[1][b]); }
  double Energy(int ch, int b) const { return e[ch][b]; }
  // Energy of channel ch summed over the bands centred at or above fromHz.
  double Total(int ch, float fromHz) const {
    double t = 0.0;
    for (int b = 0; b < kBands; ++b) {
      if (centres[b] >= fromHz) t += e[ch][b];
    }
    return t;
  }
  float Centre(int b) const { return centres[b]; }
  float const* Centres() const { return centres; }

 private:
  SplitComplexArray spectra;
  StftData* s = nullptr;
  int low[kBands], high[kBands];
  float centres[kBands];
  double e[2][kBands] = {};
  std::complex<double> cross[kBands] = {};
};

}  // namespace synthtest

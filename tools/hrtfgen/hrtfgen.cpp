// Build-time generator of the built-in HRTF tables.
//
//   vek_hrtfgen <set.sofa> <grid.cpp> <loudspeakers.cpp>
//
// Reads a SimpleFreeFieldHRIR set measured on rings of equally spaced azimuths (10-degree
// elevation steps down to -40 degrees) and resamples it to 48 kHz. Writes two C++ data files:
//   <grid.cpp>          HRTF_AMPLITUDE (24 x 3330, left ear, diffuse-field equalised per critical
//                       band) and HRTF_ITD_MILLISECONDS (3330) on the 4 x 5 degree grid;
//   <loudspeakers.cpp>  PROCESSOR_HRTF_{LEFT,RIGHT}_{RE,IM}: the 1024-point spectra (513 bins) of
//                       minimum-phase HRIRs of 512 taps for the 36 virtual loudspeakers.
// Both come from one model of the head: power spectra and onsets interpolated between the
// measurements, filled toward the mean of the lowest ring below it, and one diffuse field.
// The set is taken as left/right symmetric: the right ear at azimuth az is the left ear at -az.
// All arithmetic is double precision. Any set that does not fit stops with a message naming the
// file; no table is written then.
#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fft.h"
#include "hrtftables.h"
#include "virtualloudspeakers.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
constexpr int kFftSize = 4096;
constexpr int kBins = kFftSize / 2 + 1;
constexpr int kLowestRing = -40;
// Critical-band edges (Hz) around the 24 HRTF frequencies.
constexpr double kBandEdgesHz[kHrtfNumFrequencies + 1] = {
    0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480, 1720,
    2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};

struct Measured {
  std::vector<double> power;  // |DFT_4096|^2, bins 0..2048
  double onset = 0.0;         // samples at 48 kHz
};

struct Ring {
  std::vector<int> members;  // measurement indices in azimuth order from 0 degrees
};

std::string gFile;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "vek_hrtfgen: %s: %s\n", gFile.c_str(), why.c_str());
  std::exit(1);
}

Measured Analyse(const float* h, int taps) {
  Measured m;
  std::vector<std::complex<double>> x(kFftSize, 0.0);
  double peak = 0.0;
  for (int n = 0; n < taps && n < kFftSize; ++n) {
    x[n] = h[n];
    peak = std::max(peak, std::fabs(static_cast<double>(h[n])));
  }
  micarray::Fft(x, -1);
  m.power.resize(kBins);
  for (int k = 0; k < kBins; ++k) m.power[k] = std::norm(x[k]);
  double const level = 0.1 * peak;
  for (int n = 0; n < taps; ++n) {
    double const a = std::fabs(static_cast<double>(h[n]));
    if (a >= level) {
      if (n == 0) {
        m.onset = 0.0;
      } else {
        double const b = std::fabs(static_cast<double>(h[n - 1]));
        m.onset = n - 1 + (level - b) / (a - b);
      }
      break;
    }
  }
  return m;
}

class Sampler {
 public:
  Sampler(const std::vector<Measured>& meas, const std::map<int, Ring>& rings) : meas_(meas), rings_(rings) {}

  // Power spectrum and onset at (az, el) in degrees, el >= -40.
  void At(double az, double el, std::vector<double>& power, double& onset) const {
    int const lower = static_cast<int>(10.0 * std::floor(el / 10.0));
    double const w = (el - lower) / 10.0;
    power.assign(kBins, 0.0);
    onset = 0.0;
    AddRing(lower, az, w > 0.0 ? 1.0 - w : 1.0, power, onset);
    if (w > 0.0) AddRing(lower + 10, az, w, power, onset);
  }

 private:
  void AddRing(int el, double az, double weight, std::vector<double>& power, double& onset) const {
    auto const it = rings_.find(el);
    if (it == rings_.end()) Fail("no ring at elevation " + std::to_string(el));
    const std::vector<int>& mem = it->second.members;
    int const n = static_cast<int>(mem.size());
    double const pos = az * n / 360.0;
    int const i = static_cast<int>(std::floor(pos)) % n;
    int const j = (i + 1) % n;
    double const f = pos - std::floor(pos);
    const Measured& a = meas_[mem[i]];
    if (n == 1 || f == 0.0) {  // one direction alone keeps its values exactly (the zenith)
      for (int k = 0; k < kBins; ++k) power[k] += weight * a.power[k];
      onset += weight * a.onset;
      return;
    }
    const Measured& b = meas_[mem[j]];
    for (int k = 0; k < kBins; ++k) power[k] += weight * ((1.0 - f) * a.power[k] + f * b.power[k]);
    onset += weight * ((1.0 - f) * a.onset + f * b.onset);
  }

  const std::vector<Measured>& meas_;
  const std::map<int, Ring>& rings_;
};

// The head model: the sampler from the lowest ring up; below it, the power spectrum moves in the
// log domain and the onset linearly from the lowest ring toward that ring's mean, reaching the
// mean at the nadir (weight cos(el) / cos(-40 degrees)).
class Head {
 public:
  Head(const Sampler& sampler, std::vector<double> meanPower, double meanOnset)
      : sampler_(sampler), meanPower_(std::move(meanPower)), meanOnset_(meanOnset) {}

  // Power spectrum (bins 0..2048 of 4096 points) and onset (samples) at (az, el) in degrees.
  void At(double az, double el, std::vector<double>& power, double& onset) const {
    az = std::fmod(az, 360.0);
    if (az < 0.0) az += 360.0;
    if (el >= kLowestRing) {
      sampler_.At(az, el, power, onset);
      return;
    }
    double tLow = 0.0;
    sampler_.At(az, kLowestRing, low_, tLow);
    double const c = std::max(0.0, std::cos(el * kPi / 180.0) / std::cos(kLowestRing * kPi / 180.0));
    power.resize(kBins);
    for (int k = 0; k < kBins; ++k) {
      double const lm = std::log(meanPower_[k]);
      power[k] = std::exp(lm + c * (std::log(low_[k]) - lm));
    }
    onset = meanOnset_ + c * (tLow - meanOnset_);
  }

 private:
  const Sampler& sampler_;
  std::vector<double> meanPower_;
  double meanOnset_;
  mutable std::vector<double> low_;
};

// Virtual-loudspeaker HRIRs: 512 taps at 48 kHz, delivered as 1024-point spectra.
constexpr int kLoudspeakerTaps = 512;  // N - H + 1 = 513 taps stay inside an FFT of 1024, hop 512
constexpr int kLoudspeakerFadeStart = 480;
constexpr double kFrontDelaySamples = 40.0;  // where the front pair peaks
constexpr double kTaperStartHz = 18000.0;
constexpr double kTaperEndHz = 22000.0;
constexpr double kSmoothingFloorHz = 50.0;

// Magnitude of an ear filter on the 4096-point grid from the ear's power spectrum:
// EQ(f) sqrt(P / D) with the shared equalisation curve EQ and the diffuse field D, then smoothed
// over 1/6 octave: from 50 Hz up, each bin takes the RMS over the bins from f 2^(-1/12) to
// f 2^(1/12). At both ends of the spectrum the measurement holds nearly nothing, so P / D there is
// noise over noise:
// - above 20 kHz (the diffuse field falls by 50 dB from 16 to 20 kHz) a half cosine fades the
//   magnitude from 1 at 18 kHz to 0 at 22 kHz;
// - below 100 Hz (the power at 0 Hz lies about 30 dB below that at 130 Hz) every bin takes the
//   ratio of the sums of P and D over 0..100 Hz, the value the grid set holds in its lowest band.
std::vector<double> EarMagnitude(const std::vector<double>& power, const std::vector<double>& diffuse) {
  double lowPower = 0.0, lowDiffuse = 0.0;
  for (int k = 0; k * kRate / kFftSize < kBandEdgesHz[1]; ++k) {
    lowPower += power[k];
    lowDiffuse += diffuse[k];
  }
  std::vector<double> square(kBins);
  for (int k = 0; k < kBins; ++k) {
    double const f = k * kRate / kFftSize;
    double const ratio = f < kBandEdgesHz[1] ? lowPower / lowDiffuse : power[k] / diffuse[k];
    double taper = 1.0;
    if (f >= kTaperEndHz) {
      taper = 0.0;
    } else if (f > kTaperStartHz) {
      taper = 0.5 * (1.0 + std::cos(kPi * (f - kTaperStartHz) / (kTaperEndHz - kTaperStartHz)));
    }
    double const eq = hrtfEqualizationGainAt(static_cast<float>(f));
    square[k] = eq * eq * ratio * taper * taper;
  }
  std::vector<double> prefix(kBins + 1, 0.0);
  for (int k = 0; k < kBins; ++k) prefix[k + 1] = prefix[k] + square[k];
  std::vector<double> magnitude(kBins);
  double const binHz = kRate / kFftSize, edge = std::pow(2.0, 1.0 / 12.0);
  for (int k = 0; k < kBins; ++k) {
    double const f = k * binHz;
    if (f < kSmoothingFloorHz) {
      magnitude[k] = std::sqrt(square[k]);
      continue;
    }
    int const lo = std::max(0, static_cast<int>(std::ceil(f / edge / binHz - 1e-9)));
    int const hi = std::min(kBins - 1, static_cast<int>(std::floor(f * edge / binHz + 1e-9)));
    magnitude[k] = std::sqrt((prefix[hi + 1] - prefix[lo]) / (hi - lo + 1));
  }
  return magnitude;
}

// Minimum-phase spectrum (bins 0..4095) of a magnitude on bins 0..2048, by the real cepstrum
// on the 4096-point grid. Magnitudes are floored at 1e-5 of the largest (-100 dB) so the log
// stays finite where the taper reaches 0.
std::vector<std::complex<double>> MinimumPhase(const std::vector<double>& magnitude) {
  double const floor = 1e-5 * *std::max_element(magnitude.begin(), magnitude.end());
  std::vector<std::complex<double>> c(kFftSize);
  for (int k = 0; k < kBins; ++k) c[k] = std::log(std::max(magnitude[k], floor));
  for (int k = kBins; k < kFftSize; ++k) c[k] = c[kFftSize - k];
  micarray::Fft(c, +1);
  for (auto& v : c) v = v.real() / kFftSize;
  // Fold the cepstrum onto its causal part.
  for (int n = 1; n < kFftSize / 2; ++n) c[n] *= 2.0;
  for (int n = kFftSize / 2 + 1; n < kFftSize; ++n) c[n] = 0.0;
  micarray::Fft(c, -1);
  for (auto& v : c) v = std::exp(v);
  return c;
}

// One ear filter: minimum phase, delayed by `delay` samples (linear phase, the Nyquist bin kept
// real), cut to 512 taps with a half-cosine fade over the last 32, as bins 0..512 of a 1024-point
// DFT. `outside` receives the share of the delayed response's energy beyond the 512 taps.
void EarFilter(const std::vector<double>& magnitude, double delay, float* re, float* im, double& outside) {
  std::vector<std::complex<double>> h = MinimumPhase(magnitude);
  for (int k = 0; k < kBins; ++k) {
    std::complex<double> const shifted = h[k] * std::polar(1.0, -2.0 * kPi * k * delay / kFftSize);
    h[k] = k == kFftSize / 2 ? std::complex<double>(shifted.real(), 0.0) : shifted;
  }
  for (int k = kBins; k < kFftSize; ++k) h[k] = std::conj(h[kFftSize - k]);
  micarray::Fft(h, +1);
  double total = 0.0, beyond = 0.0;
  for (int n = 0; n < kFftSize; ++n) {
    double const v = h[n].real() / kFftSize;
    total += v * v;
    if (n >= kLoudspeakerTaps) beyond += v * v;
  }
  outside = beyond / total;
  std::vector<std::complex<double>> taps(kVirtualLoudspeakerFftSize, 0.0);
  for (int n = 0; n < kLoudspeakerTaps; ++n) {
    double fade = 1.0;
    if (n >= kLoudspeakerFadeStart)
      fade = 0.5 * (1.0 + std::cos(kPi * (n - kLoudspeakerFadeStart) / (kLoudspeakerTaps - kLoudspeakerFadeStart)));
    taps[n] = fade * h[n].real() / kFftSize;
  }
  micarray::Fft(taps, -1);
  for (int k = 0; k < kVirtualLoudspeakerHrtfBins; ++k) {
    re[k] = static_cast<float>(taps[k].real());
    im[k] = static_cast<float>(taps[k].imag());
  }
}

void WriteTable(FILE* out, const char* name, const std::vector<float>& values) {
  std::fprintf(out, "const float %s[kVirtualLoudspeakers * kVirtualLoudspeakerHrtfBins] = {\n", name);
  for (size_t i = 0; i < values.size(); ++i)
    std::fprintf(out, "%.9g,%s", values[i], i % 8 == 7 ? "\n" : "");
  std::fprintf(out, "};\n\n");
}

bool IsCartesian(const MYSOFA_ARRAY& a) {
  for (MYSOFA_ATTRIBUTE* at = a.attributes; at != nullptr; at = at->next) {
    if (at->name != nullptr && std::strcmp(at->name, "Type") == 0)
      return at->value != nullptr && std::strcmp(at->value, "cartesian") == 0;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vek_hrtfgen <set.sofa> <grid.cpp> <loudspeakers.cpp>\n");
    return 2;
  }
  gFile = argv[1];
  int err = 0;
  MYSOFA_HRTF* hrtf = mysofa_load(argv[1], &err);
  if (hrtf == nullptr || err != MYSOFA_OK) Fail("cannot be loaded (libmysofa error " + std::to_string(err) + ")");
  if (mysofa_check(hrtf) != MYSOFA_OK) Fail("fails the SOFA checks");
  const char* conv = mysofa_getAttribute(hrtf->attributes, const_cast<char*>("SOFAConventions"));
  if (conv == nullptr || std::strcmp(conv, "SimpleFreeFieldHRIR") != 0) Fail("not a SimpleFreeFieldHRIR set");
  if (hrtf->R != 2) Fail("needs two receivers");
  if (hrtf->ReceiverPosition.elements < 6) Fail("no receiver positions");
  {
    const float* rp = hrtf->ReceiverPosition.values;
    double y0 = rp[1];
    if (!IsCartesian(hrtf->ReceiverPosition))
      y0 = rp[2] * std::cos(rp[1] * kPi / 180.0) * std::sin(rp[0] * kPi / 180.0);
    if (!(y0 > 0.0)) Fail("receiver 0 is not the left ear (+y)");
  }
  if (mysofa_resample(hrtf, static_cast<float>(kRate)) != MYSOFA_OK) Fail("cannot be resampled to 48 kHz");
  mysofa_tospherical(hrtf);
  int const M = static_cast<int>(hrtf->M);
  int const N = static_cast<int>(hrtf->N);
  if (hrtf->SourcePosition.elements < static_cast<unsigned>(3 * M) ||
      hrtf->DataIR.elements < static_cast<unsigned>(M * 2 * N))
    Fail("inconsistent dimensions");

  // Left-ear analysis of every measurement, grouped into rings.
  std::vector<Measured> meas(M);
  std::map<int, std::vector<std::pair<double, int>>> byRing;
  for (int m = 0; m < M; ++m) {
    meas[m] = Analyse(hrtf->DataIR.values + static_cast<size_t>(m) * 2 * N, N);
    double az = hrtf->SourcePosition.values[3 * m];
    double const el = hrtf->SourcePosition.values[3 * m + 1];
    az = std::fmod(az, 360.0);
    if (az < 0) az += 360.0;
    if (az > 359.999) az = 0.0;
    int const r = static_cast<int>(std::lround(el));
    if (std::fabs(el - r) > 1e-3 || r % 10 != 0) Fail("a direction lies off the 10-degree rings");
    byRing[r].push_back({az, m});
  }
  mysofa_free(hrtf);
  std::map<int, Ring> rings;
  for (auto& [el, list] : byRing) {
    std::sort(list.begin(), list.end());
    int const n = static_cast<int>(list.size());
    for (int i = 0; i < n; ++i) {
      if (std::fabs(list[i].first - 360.0 * i / n) > 1e-2)
        Fail("ring at " + std::to_string(el) + " degrees has no equally spaced azimuths from 0");
      rings[el].members.push_back(list[i].second);
    }
  }
  for (int el = kLowestRing; el <= 90; el += 10)
    if (rings.find(el) == rings.end()) Fail("no ring at elevation " + std::to_string(el));
  if (rings.begin()->first != kLowestRing) Fail("directions below -40 degrees are not expected");
  if (rings[90].members.size() != 1) Fail("the zenith ring must hold one direction");

  // Mean of the lowest ring, the target the rows below it converge to.
  const Ring& low = rings[kLowestRing];
  std::vector<double> meanPower(kBins, 0.0);
  double meanOnset = 0.0;
  for (int m : low.members) {
    for (int k = 0; k < kBins; ++k) meanPower[k] += meas[m].power[k];
    meanOnset += meas[m].onset;
  }
  for (double& p : meanPower) p /= static_cast<double>(low.members.size());
  meanOnset /= static_cast<double>(low.members.size());

  std::vector<int> bandOfBin(kBins, -1);
  for (int k = 0; k < kBins; ++k) {
    double const f = k * kRate / kFftSize;
    for (int b = 0; b < kHrtfNumFrequencies; ++b)
      if (f >= kBandEdgesHz[b] && f < kBandEdgesHz[b + 1]) bandOfBin[k] = b;
  }

  // Band powers and onsets on the grid, and the diffuse field: the area-weighted mean power over
  // the grid, per bin and per band.
  Sampler const sampler(meas, rings);
  Head const head(sampler, meanPower, meanOnset);
  std::vector<double> bandPower(static_cast<size_t>(kHrtfNumFrequencies) * kHrtfNumDirections, 0.0);
  std::vector<double> onset(kHrtfNumDirections, 0.0);
  std::vector<double> diffuseBins(kBins, 0.0);
  std::vector<double> p;
  double wSum = 0.0;
  for (int e = 0; e < kHrtfNumElevations; ++e) {
    double const el = -90.0 + 5.0 * e;
    double const w = std::sin(std::min(el + 2.5, 90.0) * kPi / 180.0) - std::sin(std::max(el - 2.5, -90.0) * kPi / 180.0);
    wSum += w;
    for (int a = 0; a < kHrtfNumAzimuths; ++a) {
      int const d = a * kHrtfNumElevations + e;
      head.At(4.0 * a, el, p, onset[d]);
      for (int k = 0; k < kBins; ++k) {
        diffuseBins[k] += w * p[k];
        if (bandOfBin[k] >= 0) bandPower[static_cast<size_t>(bandOfBin[k]) * kHrtfNumDirections + d] += p[k];
      }
    }
  }
  std::vector<double> diffuse(kHrtfNumFrequencies, 0.0);
  for (int k = 0; k < kBins; ++k) {
    diffuseBins[k] /= kHrtfNumAzimuths * wSum;
    if (bandOfBin[k] >= 0) diffuse[bandOfBin[k]] += diffuseBins[k];
  }

  // Ear filters of the 36 virtual loudspeakers. Each is delayed by 40 samples plus its onset
  // relative to the front, so the interaural time differences of the measurements survive the
  // minimum-phase step and the front pair peaks at sample 40.
  size_t const tableSize = static_cast<size_t>(kVirtualLoudspeakers) * kVirtualLoudspeakerHrtfBins;
  std::vector<float> tables[4];  // left re, left im, right re, right im
  for (auto& t : tables) t.assign(tableSize, 0.0f);
  double tFront = 0.0;
  head.At(0.0, 0.0, p, tFront);
  for (int v = 0; v < kVirtualLoudspeakers; ++v) {
    for (int ear = 0; ear < 2; ++ear) {
      double const az = ear == 0 ? PROCESSOR_HRTF_AZIMUTH[v] : -PROCESSOR_HRTF_AZIMUTH[v];
      double t = 0.0;
      head.At(az, PROCESSOR_HRTF_ELEVATION[v], p, t);
      double outside = 0.0;
      size_t const row = static_cast<size_t>(v) * kVirtualLoudspeakerHrtfBins;
      EarFilter(EarMagnitude(p, diffuseBins), kFrontDelaySamples + (t - tFront), tables[2 * ear].data() + row,
                tables[2 * ear + 1].data() + row, outside);
      for (size_t k = row; k < row + kVirtualLoudspeakerHrtfBins; ++k)
        if (!std::isfinite(tables[2 * ear][k]) || !std::isfinite(tables[2 * ear + 1][k]))
          Fail("an ear filter is not finite");
      // The cut to 512 taps drops a little ringing (under 1e-4 of the energy for the built-in
      // set); a set whose filters need much longer does not fit.
      if (outside > 1e-3) Fail("an ear filter does not fit in 512 taps");
    }
  }
  FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "vek_hrtfgen: cannot write %s\n", argv[2]);
    return 1;
  }
  std::fprintf(out, "// Generated by tools/hrtfgen from %s. Do not edit.\n#include \"hrtftables.h\"\n\n", argv[1]);
  std::fprintf(out, "const float HRTF_AMPLITUDE[kHrtfNumFrequencies][kHrtfNumDirections] = {\n");
  for (int b = 0; b < kHrtfNumFrequencies; ++b) {
    std::fprintf(out, "{");
    for (int d = 0; d < kHrtfNumDirections; ++d) {
      double const v = std::sqrt(bandPower[static_cast<size_t>(b) * kHrtfNumDirections + d] / diffuse[b]);
      if (!std::isfinite(v)) Fail("a magnitude is not finite");
      std::fprintf(out, "%.9g,%s", v, d % 8 == 7 ? "\n" : "");
    }
    std::fprintf(out, "},\n");
  }
  std::fprintf(out, "};\n\nconst float HRTF_ITD_MILLISECONDS[kHrtfNumDirections] = {\n");
  for (int a = 0; a < kHrtfNumAzimuths; ++a) {
    for (int e = 0; e < kHrtfNumElevations; ++e) {
      int const mirror = ((kHrtfNumAzimuths - a) % kHrtfNumAzimuths) * kHrtfNumElevations + e;
      double const itd = (onset[a * kHrtfNumElevations + e] - onset[mirror]) / (kRate / 1000.0);
      std::fprintf(out, "%.9g,%s", itd, e % 8 == 7 ? "\n" : "");
    }
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "};\n");
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "vek_hrtfgen: cannot write %s\n", argv[2]);
    return 1;
  }

  out = std::fopen(argv[3], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "vek_hrtfgen: cannot write %s\n", argv[3]);
    return 1;
  }
  std::fprintf(out, "// Generated by tools/hrtfgen from %s. Do not edit.\n#include \"virtualloudspeakers.h\"\n\n",
               argv[1]);
  WriteTable(out, "PROCESSOR_HRTF_LEFT_RE", tables[0]);
  WriteTable(out, "PROCESSOR_HRTF_LEFT_IM", tables[1]);
  WriteTable(out, "PROCESSOR_HRTF_RIGHT_RE", tables[2]);
  WriteTable(out, "PROCESSOR_HRTF_RIGHT_IM", tables[3]);
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "vek_hrtfgen: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

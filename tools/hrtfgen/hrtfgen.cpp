// Build-time generator of the built-in HRTF tables.
//
//   vek_hrtfgen <set.sofa> <out.cpp>
//
// Reads a SimpleFreeFieldHRIR set measured on rings of equally spaced azimuths (10-degree
// elevation steps down to -40 degrees), resamples it to 48 kHz and writes HRTF_AMPLITUDE
// (24 x 3330, left ear, diffuse-field equalised per critical band) and HRTF_ITD_MILLISECONDS
// (3330) on the 4 x 5 degree grid as plain C++ data. All arithmetic is double precision.
// Any set that does not fit stops with a message naming the file; no table is written then.
#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fft.h"
#include "hrtftables.h"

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

bool IsCartesian(const MYSOFA_ARRAY& a) {
  for (MYSOFA_ATTRIBUTE* at = a.attributes; at != nullptr; at = at->next) {
    if (at->name != nullptr && std::strcmp(at->name, "Type") == 0)
      return at->value != nullptr && std::strcmp(at->value, "cartesian") == 0;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vek_hrtfgen <set.sofa> <out.cpp>\n");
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

  // Band powers and onsets on the grid.
  Sampler sampler(meas, rings);
  std::vector<double> bandPower(static_cast<size_t>(kHrtfNumFrequencies) * kHrtfNumDirections, 0.0);
  std::vector<double> onset(kHrtfNumDirections, 0.0);
  std::vector<double> p, pLow;
  double const cos40 = std::cos(40.0 * kPi / 180.0);
  for (int a = 0; a < kHrtfNumAzimuths; ++a) {
    for (int e = 0; e < kHrtfNumElevations; ++e) {
      int const d = a * kHrtfNumElevations + e;
      double const az = 4.0 * a, el = -90.0 + 5.0 * e;
      double t = 0.0;
      if (el >= kLowestRing) {
        sampler.At(az, el, p, t);
      } else {
        double tLow = 0.0;
        sampler.At(az, kLowestRing, pLow, tLow);
        double const c = std::max(0.0, std::cos(el * kPi / 180.0) / cos40);
        p.resize(kBins);
        for (int k = 0; k < kBins; ++k) {
          double const lm = std::log(meanPower[k]);
          p[k] = std::exp(lm + c * (std::log(pLow[k]) - lm));
        }
        t = meanOnset + c * (tLow - meanOnset);
      }
      onset[d] = t;
      for (int k = 0; k < kBins; ++k)
        if (bandOfBin[k] >= 0) bandPower[static_cast<size_t>(bandOfBin[k]) * kHrtfNumDirections + d] += p[k];
    }
  }

  // Diffuse-field band power: area-weighted mean over the grid.
  std::vector<double> diffuse(kHrtfNumFrequencies, 0.0);
  double wSum = 0.0;
  for (int e = 0; e < kHrtfNumElevations; ++e) {
    double const el = -90.0 + 5.0 * e;
    double const w = std::sin(std::min(el + 2.5, 90.0) * kPi / 180.0) - std::sin(std::max(el - 2.5, -90.0) * kPi / 180.0);
    wSum += w;
    for (int b = 0; b < kHrtfNumFrequencies; ++b)
      for (int a = 0; a < kHrtfNumAzimuths; ++a)
        diffuse[b] += w * bandPower[static_cast<size_t>(b) * kHrtfNumDirections + a * kHrtfNumElevations + e];
  }
  for (double& v : diffuse) v /= kHrtfNumAzimuths * wSum;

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
  return 0;
}

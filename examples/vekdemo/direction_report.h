// The per-band direction report of the analysis subcommands: the mean direction of each band
// (azimuth and elevation in degrees, averaged as unit vectors weighted by the direct-to-total
// ratio) and the mean ratio over a recording, from an analysis-metadata control read after every
// frame. The first frame's metadata is the initial record and is not counted.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "vrprocessor/controls.h"
#include "vrprocessor/metadata.h"

namespace vekdemo {

class DirectionReport {
 public:
  static constexpr int kBands = 32;

  explicit DirectionReport(vrprocessor::IAnalysisMetadataControl* metadata)
      : metadata(metadata), sx(kBands, 0.0), sy(kBands, 0.0), sz(kBands, 0.0), sumRatio(kBands, 0.0) {}

  // Adds the control's current dynamic metadata; `frames` is the count of frames processed so far.
  void Accumulate(long frames) {
    auto const* dynamic = metadata ? metadata->GetDynamicMetadata() : nullptr;
    auto const* d = dynamic ? dynamic->GetDirectionMetadata(0) : nullptr;
    if (!d || frames < 2) return;
    for (int b = 0; b < kBands && b < static_cast<int>(d->ratio.size()); ++b) {
      double const r = d->ratio[b];
      sx[b] += r * std::cos(d->azimuth[b]) * std::cos(d->elevation[b]);
      sy[b] += r * std::sin(d->azimuth[b]) * std::cos(d->elevation[b]);
      sz[b] += r * std::sin(d->elevation[b]);
      sumRatio[b] += r;
    }
  }

  // Prints the table header (the span it describes) and one line per band with the frequencies
  // the band covers; `frames` is the total frame count, `frameSize` samples per frame (the
  // analyses run an STFT of 2 x frameSize points, frameSize + 1 bins).
  //
  // The analysis publishes each band's upper limit in Hz; the band's last bin is
  // trunc(limit / bin width), as the analyses place their bands and the syntheses read them, and
  // the last band ends with the Nyquist bin. So a band covers from its first bin's lower edge to its
  // last bin's upper edge, the last band up to half the sample rate (the published limit of a
  // band that ends with the Nyquist bin can lie above it), and a band whose limit falls in the bin
  // of the band before it has no bins.
  void Print(long frames, int frameSize, int sampleRate = 48000) const {
    constexpr double kPi = 3.14159265358979323846;
    long const counted = frames > 1 ? frames - 1 : 0;
    std::vector<float> limits(kBands, 0.0f);
    auto const* statics = metadata ? metadata->GetStaticMetadata() : nullptr;
    bool const banded = statics && statics->bands >= kBands && frameSize > 0;
    if (banded) statics->GetFreqBandHighLimits(limits.data());
    if (frameSize > 0 && counted > 0)
      std::printf("directions over frames 1 to %ld (%.2f s to %.2f s), the mean of each band:\n", frames - 1,
                  double(frameSize) / sampleRate, double(frames) * frameSize / sampleRate);
    std::printf("band  azimuth  elevation  ratio  frequencies\n");
    double const binHz = frameSize > 0 ? 0.5 * sampleRate / frameSize : 0.0;
    int first = 0;  // of the band
    for (int b = 0; b < kBands; ++b) {
      double const az = std::atan2(sy[b], sx[b]) * 180.0 / kPi;
      double const el = std::atan2(sz[b], std::sqrt(sx[b] * sx[b] + sy[b] * sy[b])) * 180.0 / kPi;
      double const ratio = counted > 0 ? sumRatio[b] / counted : 0.0;
      std::printf("%4d  %7.1f  %9.1f  %5.2f", b, az, el, ratio);
      if (banded) {
        int const last = b == kBands - 1
                             ? frameSize
                             : std::min(frameSize, std::max(0, static_cast<int>(limits[b] / binHz)));
        if (last < first) {
          std::printf("  no bins");
        } else {
          std::printf("  %5.0f-%5.0f Hz", first > 0 ? (first - 0.5) * binHz : 0.0,
                      last < frameSize ? (last + 0.5) * binHz : 0.5 * sampleRate);
          first = last + 1;
        }
      }
      std::printf("\n");
    }
  }

 private:
  vrprocessor::IAnalysisMetadataControl* metadata;
  std::vector<double> sx, sy, sz, sumRatio;
};

}  // namespace vekdemo

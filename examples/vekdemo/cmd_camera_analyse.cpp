// vekdemo camera-analyse IN.wav OUT.wav: runs the camera-type capture analysis on a 48 kHz
// recording of a built-in camera device and writes its stereo output.
//
// IN.wav has 8 channels (the yr1 microphones, device "yr1AnalysisMicEq") or 10 channels (the yr1
// microphones and two external stereo microphones, device "yr1ExtStereoMics"). OUT.wav gets the two
// output channels as 32-bit float. The command prints, per analysis band, the mean direction
// (azimuth and elevation in degrees, averaged as unit vectors weighted by the direct-to-total
// ratio) and the mean ratio over the recording.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/metadata.h"
#include "vrprocessor/processor_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

constexpr int kFrame = 512;
constexpr int kBands = 32;
constexpr double kPi = 3.14159265358979323846;

int Usage() {
  std::fprintf(stderr, "usage: vekdemo camera-analyse IN.wav OUT.wav\n"
                       "  IN.wav: 48000 Hz, 8 channels (yr1) or 10 channels (yr1 with external stereo)\n");
  return 2;
}

struct SndCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

int Run(int argc, char** argv) {
  if (argc != 3) return Usage();
  SF_INFO inInfo{};
  std::unique_ptr<SNDFILE, SndCloser> in(sf_open(argv[1], SFM_READ, &inInfo));
  if (!in) {
    std::fprintf(stderr, "camera-analyse: cannot read %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  if (inInfo.samplerate != 48000 || (inInfo.channels != 8 && inInfo.channels != 10)) {
    std::fprintf(stderr, "camera-analyse: %s has %d channels at %d Hz; 8 or 10 channels at 48000 Hz needed\n",
                 argv[1], inInfo.channels, inInfo.samplerate);
    return 1;
  }
  int const channels = inInfo.channels;
  char const* device = channels == 8 ? "yr1AnalysisMicEq" : "yr1ExtStereoMics";

  vrprocessor::VRProcessorInit();
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> processor(
      factory.CreateProcessor(vrprocessor::ProcessorType::MicAnalysisProcessorVek));
  if (!processor) {
    std::fprintf(stderr, "camera-analyse: the analysis processor is not available\n");
    return 1;
  }
  vrprocessor::ProcessorConfig config;
  config.inputChannels = channels;
  config.outputChannels = 2;
  config.frameSize = kFrame;
  config.sampleRate = 48000;
  config.device = device;
  config.inputType = vrprocessor::DataType::Planar;
  config.outputType = vrprocessor::DataType::Planar;
  if (unsigned int status = processor->Init(config)) {
    std::fprintf(stderr, "camera-analyse: Init of device %s refused with status %u\n", device, status);
    return 1;
  }

  SF_INFO outInfo{};
  outInfo.samplerate = 48000;
  outInfo.channels = 2;
  outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  std::unique_ptr<SNDFILE, SndCloser> out(sf_open(argv[2], SFM_WRITE, &outInfo));
  if (!out) {
    std::fprintf(stderr, "camera-analyse: cannot write %s: %s\n", argv[2], sf_strerror(nullptr));
    return 1;
  }

  std::vector<float> interleaved(static_cast<size_t>(kFrame) * channels);
  std::vector<std::vector<float>> planarIn(channels, std::vector<float>(kFrame));
  std::vector<std::vector<float>> planarOut(2, std::vector<float>(kFrame));
  std::vector<float const*> inPointers;
  std::vector<float*> outPointers;
  for (auto& ch : planarIn) inPointers.push_back(ch.data());
  for (auto& ch : planarOut) outPointers.push_back(ch.data());
  processor->SetInputBuffer(inPointers.data());
  processor->SetOutputBuffer(outPointers.data());
  vrprocessor::IAnalysisMetadataControl* metadata =
      vrprocessor::ControlFactory::GetControl<vrprocessor::IAnalysisMetadataControl>(processor.get());

  std::vector<double> sx(kBands, 0.0), sy(kBands, 0.0), sz(kBands, 0.0), sumRatio(kBands, 0.0);
  long frames = 0;
  std::vector<float> stereo(2 * kFrame);
  for (;;) {
    sf_count_t const got = sf_readf_float(in.get(), interleaved.data(), kFrame);
    if (got <= 0) break;
    for (int n = 0; n < kFrame; ++n)
      for (int ch = 0; ch < channels; ++ch)
        planarIn[ch][n] = n < got ? interleaved[static_cast<size_t>(n) * channels + ch] : 0.0f;
    if (processor->Process() != 0) {
      std::fprintf(stderr, "camera-analyse: processing failed at frame %ld\n", frames);
      return 1;
    }
    for (int n = 0; n < got; ++n) {
      stereo[2 * n] = planarOut[0][n];
      stereo[2 * n + 1] = planarOut[1][n];
    }
    if (sf_writef_float(out.get(), stereo.data(), got) != got) {
      std::fprintf(stderr, "camera-analyse: write to %s failed\n", argv[2]);
      return 1;
    }
    ++frames;
    auto const* dynamic = metadata ? metadata->GetDynamicMetadata() : nullptr;
    auto const* d = dynamic ? dynamic->GetDirectionMetadata(0) : nullptr;
    if (!d || frames < 2) continue;  // the first frame's metadata is the initial record
    for (int b = 0; b < kBands && b < static_cast<int>(d->ratio.size()); ++b) {
      double const r = d->ratio[b];
      sx[b] += r * std::cos(d->azimuth[b]) * std::cos(d->elevation[b]);
      sy[b] += r * std::sin(d->azimuth[b]) * std::cos(d->elevation[b]);
      sz[b] += r * std::sin(d->elevation[b]);
      sumRatio[b] += r;
    }
  }
  long const counted = frames > 1 ? frames - 1 : 0;
  std::printf("camera-analyse: %s, device %s, %d channels, %ld frames of %d samples -> %s\n", argv[1], device,
              channels, frames, kFrame, argv[2]);
  std::printf("band  azimuth  elevation  ratio\n");
  for (int b = 0; b < kBands; ++b) {
    double const az = std::atan2(sy[b], sx[b]) * 180.0 / kPi;
    double const el = std::atan2(sz[b], std::sqrt(sx[b] * sx[b] + sy[b] * sy[b])) * 180.0 / kPi;
    double const ratio = counted > 0 ? sumRatio[b] / counted : 0.0;
    std::printf("%4d  %7.1f  %9.1f  %5.2f\n", b, az, el, ratio);
  }
  return 0;
}

const vekdemo::Registration kReg{"camera-analyse", "Analyse a camera-device capture (WAV) to stereo and directions",
                                 30, &Run, 0};

}  // namespace

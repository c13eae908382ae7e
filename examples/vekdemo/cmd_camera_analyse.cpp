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
#include "wav_frames.h"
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

int Run(int argc, char** argv) {
  if (argc != 3) return Usage();
  SF_INFO inInfo{};
  vekdemo::SndFile in(sf_open(argv[1], SFM_READ, &inInfo));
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

  vrprocessor::IAnalysisMetadataControl* metadata =
      vrprocessor::ControlFactory::GetControl<vrprocessor::IAnalysisMetadataControl>(processor.get());
  std::vector<double> sx(kBands, 0.0), sy(kBands, 0.0), sz(kBands, 0.0), sumRatio(kBands, 0.0);
  auto accumulate = [&](long frames, long) {
    auto const* dynamic = metadata ? metadata->GetDynamicMetadata() : nullptr;
    auto const* d = dynamic ? dynamic->GetDirectionMetadata(0) : nullptr;
    if (!d || frames < 2) return;  // the first frame's metadata is the initial record
    for (int b = 0; b < kBands && b < static_cast<int>(d->ratio.size()); ++b) {
      double const r = d->ratio[b];
      sx[b] += r * std::cos(d->azimuth[b]) * std::cos(d->elevation[b]);
      sy[b] += r * std::sin(d->azimuth[b]) * std::cos(d->elevation[b]);
      sz[b] += r * std::sin(d->elevation[b]);
      sumRatio[b] += r;
    }
  };
  long frames = 0;
  if (vekdemo::ProcessWavFrames("camera-analyse", in.get(), channels, kFrame, 48000, *processor, argv[2],
                                accumulate, frames) != 0)
    return 1;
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

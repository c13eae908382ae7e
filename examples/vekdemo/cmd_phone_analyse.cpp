// vekdemo phone-analyse TUNING.json DEVICE IN.wav OUT.wav [--focus AZ] [--wind] [--sources]: runs
// the phone capture analysis on a 48 kHz recording of a phone described by a tuning document.
//
// IN.wav has one channel per microphone of DEVICE (a "products" entry of TUNING.json, named by
// nickname or uuid). OUT.wav gets the two transport channels as 32-bit float. Options:
//   --focus AZ  focus beam 0 on azimuth AZ degrees (gain 5, sector 60 x 60 degrees);
//   --wind      wind indications and wind-noise reduction on;
//   --sources   sound-source localisation and its indications on.
// Once per second of audio the command prints the dominant direction of the analysis (the
// direction of the band with the most direct energy), the latest wind indication and the latest
// localisation result (the document's sectors first, then the tracked sources).
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "wav_frames.h"
#include "vekaudioencoder/tuning.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/metadata.h"
#include "vrprocessor/processor_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

constexpr int kFrame = 1024;
constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

int Usage() {
  std::fprintf(
      stderr,
      "usage: vekdemo phone-analyse TUNING.json DEVICE IN.wav OUT.wav [--focus AZ] [--wind] [--sources]\n"
      "  IN.wav: 48000 Hz, one channel per microphone of DEVICE\n");
  return 2;
}

// Keeps the latest wind indication.
struct WindPrinter : vrprocessor::IWindNoiseIndicatorObserver {
  void Update(vrprocessor::WindParams p) override {
    latest = p;
    seen = true;
  }
  vrprocessor::WindParams latest{false, 0};
  bool seen = false;
};

// Keeps the latest localisation result.
struct SourcePrinter : vrprocessor::ISourceLocalizationIndicationObserver {
  void Update(vrprocessor::SourceLocalizationParams const& p) override { latest = p; }
  vrprocessor::SourceLocalizationParams latest;
};

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Run(int argc, char** argv) {
  if (argc < 5) return Usage();
  char const* tuningPath = argv[1];
  char const* device = argv[2];
  char const* inPath = argv[3];
  char const* outPath = argv[4];
  bool focus = false, wind = false, sources = false;
  float focusAzimuth = 0.0f;
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--focus") == 0 && i + 1 < argc) {
      char* end = nullptr;
      focusAzimuth = std::strtof(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(focusAzimuth >= -180.0f && focusAzimuth <= 180.0f)) {
        std::fprintf(stderr, "phone-analyse: --focus takes an azimuth of -180 to 180 degrees\n");
        return 2;
      }
      focus = true;
    } else if (std::strcmp(argv[i], "--wind") == 0) {
      wind = true;
    } else if (std::strcmp(argv[i], "--sources") == 0) {
      sources = true;
    } else {
      return Usage();
    }
  }

  std::string const document = ReadFile(tuningPath);
  if (document.empty() || !vekaudioencoder::loadTuningDocument(document.data(), document.size())) {
    std::fprintf(stderr, "phone-analyse: cannot load the tuning document %s\n", tuningPath);
    return 1;
  }
  SF_INFO inInfo{};
  vekdemo::SndFile in(sf_open(inPath, SFM_READ, &inInfo));
  if (!in) {
    std::fprintf(stderr, "phone-analyse: cannot read %s: %s\n", inPath, sf_strerror(nullptr));
    return 1;
  }
  if (inInfo.samplerate != kRate || inInfo.channels < 1) {
    std::fprintf(stderr, "phone-analyse: %s has %d channels at %d Hz; 48000 Hz needed\n", inPath,
                 inInfo.channels, inInfo.samplerate);
    return 1;
  }
  int const channels = inInfo.channels;

  vrprocessor::VRProcessorInit();
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> processor(
      factory.CreateProcessor(vrprocessor::ProcessorType::MicAnalysisProcessorMobile));
  if (!processor) {
    std::fprintf(stderr, "phone-analyse: the phone analysis processor is not available\n");
    return 1;
  }
  vrprocessor::ProcessorConfig config;
  config.inputChannels = channels;
  config.outputChannels = 2;
  config.frameSize = kFrame;
  config.sampleRate = kRate;
  config.device = device;
  config.inputType = vrprocessor::DataType::Planar;
  config.outputType = vrprocessor::DataType::Planar;
  if (unsigned int status = processor->Init(config)) {
    std::fprintf(stderr,
                 "phone-analyse: Init of device %s with %d channels refused with status %u "
                 "(10: not a phone of the document, 13: the device has another microphone count)\n",
                 device, channels, status);
    return 1;
  }

  using vrprocessor::ControlFactory;
  auto* metadata = ControlFactory::GetControl<vrprocessor::IAnalysisMetadataControl>(processor.get());
  auto* focusControl = ControlFactory::GetControl<vrprocessor::IFocusControl>(processor.get());
  auto* windControl = ControlFactory::GetControl<vrprocessor::IWindNoiseControl>(processor.get());
  auto* sourceControl = ControlFactory::GetControl<vrprocessor::ISourceLocalizationControl>(processor.get());
  vrprocessor::IBeamControl* beam = focusControl ? focusControl->GetBeam(0) : nullptr;
  if (beam) {
    if (focus) {
      beam->SetFocusAzi(focusAzimuth);
      beam->SetFocusSectorWidth(60.0f);
      beam->SetFocusSectorHeight(60.0f);
      beam->SetFocusGain(5.0f);
    }
    beam->SetFocusEnable(focus ? vrprocessor::FocusEnable::On : vrprocessor::FocusEnable::Off);
  }
  WindPrinter windPrinter;
  SourcePrinter sourcePrinter;
  if (wind && windControl) {
    windControl->Attach(&windPrinter);
    windControl->SetIndicationMode(vrprocessor::WindIndicationMode::On);
    windControl->SetProcessingMode(vrprocessor::WindNoiseControlMode::On);
  }
  if (sources && sourceControl) {
    sourceControl->Attach(&sourcePrinter);
    sourceControl->SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode::On);
    sourceControl->SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode::On);
  }

  std::printf("phone-analyse: %s, device %s, %d channels -> %s%s%s%s\n", inPath, device, channels, outPath,
              focus ? ", focus on" : "", wind ? ", wind on" : "", sources ? ", sources on" : "");
  long nextReport = kRate;
  auto report = [&](long, long samples) {
    if (samples < nextReport) return;
    nextReport += kRate;

    std::string line;
    char text[160];
    auto const* dynamic = metadata ? metadata->GetDynamicMetadata() : nullptr;
    // The analysis is the last direction of the record (direction 1 on two-direction devices).
    auto const* d = dynamic && dynamic->Directions() > 0
                        ? dynamic->GetDirectionMetadata(dynamic->Directions() - 1)
                        : nullptr;
    if (d && !d->ratio.empty()) {
      std::vector<float> const& energy = dynamic->GetEnergyBands();
      int best = 0;
      double bestValue = -1.0;
      for (size_t b = 0; b < d->ratio.size(); ++b) {
        double const v = d->ratio[b] * (b < energy.size() ? energy[b] : 1.0f);
        if (v > bestValue) {
          bestValue = v;
          best = static_cast<int>(b);
        }
      }
      if (bestValue > 0.0) {
        std::snprintf(text, sizeof text, "direction az %6.1f el %5.1f (band %d, ratio %.2f)",
                      d->azimuth[best] * 180.0 / kPi, d->elevation[best] * 180.0 / kPi, best, d->ratio[best]);
      } else {
        std::snprintf(text, sizeof text, "direction none (no direct sound)");
      }
      line += text;
    }
    if (wind) {
      std::snprintf(text, sizeof text, " | wind %s level %3d", windPrinter.latest.windy ? "windy" : "calm ",
                    windPrinter.latest.level);
      line += text;
    }
    if (sources) {
      line += " | sources:";
      if (sourcePrinter.latest.empty()) line += " none yet";
      for (vrprocessor::SourceLocalizationData const& s : sourcePrinter.latest) {
        std::snprintf(text, sizeof text, " [id %d az %d el %d strength %d]", s.id, s.azimuth, s.elevation,
                      s.strength);
        line += text;
      }
    }
    std::printf("%6.1f s  %s\n", static_cast<double>(samples) / kRate, line.c_str());
  };
  long frames = 0;
  if (vekdemo::ProcessWavFrames("phone-analyse", in.get(), channels, kFrame, kRate, *processor, outPath, report,
                                frames) != 0)
    return 1;
  std::printf("phone-analyse: %ld frames of %d samples written to %s\n", frames, kFrame, outPath);
  return 0;
}

const vekdemo::Registration kReg{
    "phone-analyse", "Analyse a phone capture (WAV) to stereo, directions, wind and sources", 31, &Run, 0};

}  // namespace

// vekdemo phone-analyse TUNING.json DEVICE IN.wav OUT.wav [--focus AZ] [--wind] [--sources]: runs
// the phone capture analysis on a 48 kHz recording of a phone described by a tuning document.
//
// IN.wav has one channel per microphone of DEVICE (a "products" entry of TUNING.json, named by
// nickname or uuid). OUT.wav gets the two transport channels as 32-bit float, aligned
// with IN.wav and as long as it (wav_frames.h). Options:
//   --focus AZ  focus beam 0 on azimuth AZ degrees (gain 5, sector 60 x 60 degrees);
//   --wind      wind indications and wind-noise reduction on;
//   --sources   sound-source localisation and its indications on.
// Once per second of audio the command prints the dominant direction of the analysis (the
// direction of the band with the most direct energy), the latest wind indication and the latest
// localisation result: each sector of the document with its strength, then the tracked sources.
#include <sndfile.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "wav_frames.h"
#include "wav_input.h"
#include "tuningparametermanager.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/metadata.h"
#include "vrprocessor/processor_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

// One frame lasts 1024 / 48000 s, about 21.3 ms. Both the processor's configuration and
// ProcessWavFrames take this value, so the two agree on the block size.
constexpr int kFrame = 1024;
// Serves as the required input rate and also as the reporting interval, since 48000 samples make
// one second.
constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

constexpr char kCommand[] = "phone-analyse";
constexpr char kUsage[] =
    "usage: vekdemo phone-analyse TUNING.json DEVICE IN.wav OUT.wav [--focus AZ] [--wind] [--sources]\n"
    "  DEVICE: a phone (device type 0) of TUNING.json, by nickname or uuid\n"
    "  IN.wav: 48000 Hz, one channel per microphone of DEVICE\n"
    "  --focus AZ: focus on azimuth AZ, -180 to 180 degrees\n";

int Usage(std::string const& problem) { return vekdemo::UsageError(kCommand, problem, kUsage); }

// Keeps the latest wind indication.
struct WindPrinter : vrprocessor::IWindNoiseIndicatorObserver {
  // Overwrites the previous indication, so a change that comes and goes between two printed lines
  // doesn't show in the output.
  void Update(vrprocessor::WindParams p) override {
    latest = p;
    seen = true;
  }
  // Until the first Update the report reads this default and prints calm with level 0.
  vrprocessor::WindParams latest{false, 0};
  bool seen = false;
};

// Keeps the latest localisation result.
struct SourcePrinter : vrprocessor::ISourceLocalizationIndicationObserver {
  // Replaces the whole list, so the report sees one result at a time and not a history. The list
  // stays empty until the first Update.
  void Update(vrprocessor::SourceLocalizationParams const& p) override { latest = p; }
  vrprocessor::SourceLocalizationParams latest;
};

// Checks go from cheap to costly: arguments, tuning document, device, then the WAV against the
// device. Only after these is the processor created, initialised and given its controls, and
// ProcessWavFrames then drives it, with the report lambda printing along the way. Each failed
// check returns its status at once.
int Run(int argc, char** argv) {
  std::vector<char const*> positional;
  bool focus = false, wind = false, sources = false;
  float focusAzimuth = 0.0f;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    vekdemo::Argument const kind = vekdemo::ReadArgument(argv[i], ended);
    if (kind != vekdemo::Argument::kOption) {
      if (kind == vekdemo::Argument::kOperand) positional.push_back(argv[i]);
      continue;
    }
    if (std::strcmp(argv[i], "--focus") == 0) {
      if (i + 1 >= argc) return Usage("--focus needs an azimuth");
      char* end = nullptr;
      // The increment moves i onto the value, so argv[i] below is the azimuth text and the loop
      // won't read it again as an argument.
      focusAzimuth = std::strtof(argv[++i], &end);
      // An empty value leaves end at the start, and "30x" leaves it on the x; both are refused.
      // The range test is written as a negation so that "nan", which strtof accepts, fails it too.
      if (end == argv[i] || *end != '\0' || !(focusAzimuth >= -180.0f && focusAzimuth <= 180.0f)) {
        return Usage(std::string("--focus '") + argv[i] + "' is not an azimuth of -180 to 180 degrees");
      }
      focus = true;
    } else if (std::strcmp(argv[i], "--wind") == 0) {
      wind = true;
    } else if (std::strcmp(argv[i], "--sources") == 0) {
      sources = true;
    } else {
      return Usage(std::string("unknown option '") + argv[i] + "'");
    }
  }
  if (positional.size() != 4) return Usage("takes TUNING.json DEVICE IN.wav OUT.wav");
  char const* tuningPath = positional[0];
  char const* device = positional[1];
  char const* inPath = positional[2];
  char const* outPath = positional[3];

  std::string error;
  if (!vekdemo::LoadTuningFile(tuningPath, error)) return vekdemo::Failure(kCommand, error);
  // The lookup gets only the name, so the tuning document has to be loaded before it.
  KubCaptureDevicePtr const record = get_device_type(device);
  if (!record) {
    return vekdemo::Failure(kCommand,
                            std::string("the tuning document ") + tuningPath + " has no device " + device);
  }
  if (record->devicetype != 0) {
    return vekdemo::Failure(kCommand, std::string("device ") + device + " is not a phone (device type " +
                                          std::to_string(record->devicetype) + "); see camera-analyse");
  }
  if (int status = vekdemo::RefuseUnusableDevice(kCommand, tuningPath, *record)) return status;
  int const microphones = record->config.ap_tunings.spac_max_num_inputs;
  // Without a soundsource entry the count is 0, and the report then lists each localisation result
  // as a tracked source.
  size_t const sectorCount = record->config.soundsource ? record->config.soundsource->sectors.size() : 0;
  SF_INFO inInfo{};
  vekdemo::SndFile in;
  if (int status = vekdemo::OpenAudioInput(kCommand, inPath, inInfo, in)) return status;
  // Nothing here resamples or remixes, so a file that differs in rate or channel count is refused.
  if (inInfo.samplerate != kRate || inInfo.channels != microphones) {
    return vekdemo::Failure(kCommand, std::string(inPath) + " has " + std::to_string(inInfo.channels) +
                                          " channels at " + std::to_string(inInfo.samplerate) +
                                          " Hz; device " + device + " needs " + std::to_string(microphones) +
                                          " channels at 48000 Hz");
  }
  int const channels = inInfo.channels;

  vrprocessor::VRProcessorInit();
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> processor(
      factory.CreateProcessor(vrprocessor::ProcessorType::MicAnalysisProcessorMobile));
  if (!processor) return vekdemo::Failure(kCommand, "the phone analysis processor is not available");
  vrprocessor::ProcessorConfig config;
  config.inputChannels = channels;
  config.outputChannels = 2;
  config.frameSize = kFrame;
  config.sampleRate = kRate;
  config.device = device;
  config.inputType = vrprocessor::DataType::Planar;
  config.outputType = vrprocessor::DataType::Planar;
  // Init returns zero on success; any other value is reported as the status.
  if (unsigned int status = processor->Init(config)) {
    return vekdemo::Failure(kCommand, std::string("Init of device ") + device + " with " +
                                          std::to_string(channels) + " channels failed with status " +
                                          std::to_string(status));
  }

  using vrprocessor::ControlFactory;
  auto* metadata = ControlFactory::GetControl<vrprocessor::IAnalysisMetadataControl>(processor.get());
  auto* focusControl = ControlFactory::GetControl<vrprocessor::IFocusControl>(processor.get());
  auto* windControl = ControlFactory::GetControl<vrprocessor::IWindNoiseControl>(processor.get());
  auto* sourceControl = ControlFactory::GetControl<vrprocessor::ISourceLocalizationControl>(processor.get());
  // Both the focus control and the beam may be null, and the block below is then skipped.
  vrprocessor::IBeamControl* beam = focusControl ? focusControl->GetBeam(0) : nullptr;
  if (beam) {
    if (focus) {
      beam->SetFocusAzi(focusAzimuth);
      beam->SetFocusSectorWidth(60.0f);
      beam->SetFocusSectorHeight(60.0f);
      beam->SetFocusGain(5.0f);
    }
    // Set in both cases, so without --focus the beam is switched off explicitly and doesn't depend
    // on its initial state. With --focus the direction, sector and gain are in place before it is
    // enabled.
    beam->SetFocusEnable(focus ? vrprocessor::FocusEnable::On : vrprocessor::FocusEnable::Off);
  }
  WindPrinter windPrinter;
  SourcePrinter sourcePrinter;
  if (wind && windControl) {
    // The observer is attached before the modes are switched on, so it is in place when
    // indications begin.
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
  // Captures by reference, so it reads the printers' current contents and advances nextReport
  // between calls. Calls below the threshold return without printing. If samples grows by 1024 a
  // call, the first line comes at 48128, the first multiple at or above 48000.
  auto report = [&](long, long samples) {
    if (samples < nextReport) return;
    // Steps from the old threshold and not from samples, so overshoot doesn't add up: the next
    // line is due at 96000, not 96128.
    nextReport += kRate;

    std::string line;
    // Each piece is formatted here and appended to line; snprintf cuts a piece after 159
    // characters, while the line itself can grow freely.
    char text[160];
    auto const* dynamic = metadata ? metadata->GetDynamicMetadata() : nullptr;
    // The analysis is the last direction of the record (direction 1 on two-direction devices).
    auto const* d = dynamic && dynamic->Directions() > 0
                        ? dynamic->GetDirectionMetadata(dynamic->Directions() - 1)
                        : nullptr;
    if (d && !d->ratio.empty()) {
      std::vector<float> const& energy = dynamic->GetEnergyBands();
      int best = 0;
      // Starts below zero so that band 0 is taken even when its product is 0; the test for a
      // positive value after the loop then tells silence from a real direction.
      double bestValue = -1.0;
      for (size_t b = 0; b < d->ratio.size(); ++b) {
        // Weighs the direct share by the band's energy: ratio 0.9 with energy 0.1 gives 0.09 and
        // loses to ratio 0.5 with energy 0.4, which gives 0.2. A band without an energy entry
        // counts with weight 1. On a tie the lower band stays.
        double const v = d->ratio[b] * (b < energy.size() ? energy[b] : 1.0f);
        if (v > bestValue) {
          bestValue = v;
          best = static_cast<int>(b);
        }
      }
      if (bestValue > 0.0) {
        // The metadata angles are in radians and are converted for printing: 1.5708 becomes 90.0.
        std::snprintf(text, sizeof text, "direction az %6.1f el %5.1f (band %d, ratio %.2f)",
                      d->azimuth[best] * 180.0 / kPi, d->elevation[best] * 180.0 / kPi, best, d->ratio[best]);
      } else {
        std::snprintf(text, sizeof text, "direction none (no direct sound)");
      }
      line += text;
    }
    if (wind) {
      // "calm " is padded to the length of "windy" so that the columns line up.
      std::snprintf(text, sizeof text, " | wind %s level %3d", windPrinter.latest.windy ? "windy" : "calm ",
                    windPrinter.latest.level);
      line += text;
    }
    if (sources) {
      // The result lists the document's sectors first (their strengths), then the tracked sources.
      std::vector<vrprocessor::SourceLocalizationData> const& all = sourcePrinter.latest;
      // The minimum keeps the loop inside a list that is shorter than the sector count, such as
      // the empty one before the first result. With 4 sectors and 6 entries, entries 0 to 3 are
      // sectors and 4 and 5 are sources.
      size_t const sectors = std::min(sectorCount, all.size());
      for (size_t k = 0; k < sectors; ++k) {
        std::snprintf(text, sizeof text, " | sector %d (az %d el %d) strength %d", all[k].id, all[k].azimuth,
                      all[k].elevation, all[k].strength);
        line += text;
      }
      line += " | sources:";
      // "none yet" means no entries at all; "none" means the sectors are there but no source
      // follows them.
      if (all.empty()) line += " none yet";
      else if (all.size() == sectors) line += " none";
      for (size_t k = sectors; k < all.size(); ++k) {
        std::snprintf(text, sizeof text, " [id %d az %d el %d strength %d]", all[k].id, all[k].azimuth,
                      all[k].elevation, all[k].strength);
        line += text;
      }
    }
    // Prints the actual position, not the threshold, so 48128 samples show as 1.0 s.
    std::printf("%6.1f s  %s\n", static_cast<double>(samples) / kRate, line.c_str());
  };
  long frames = 0;
  if (int status = vekdemo::ProcessWavFrames(kCommand, in.get(), channels, kFrame, kRate, *processor, outPath,
                                             report, frames)) {
    return status;
  }
  std::printf("phone-analyse: %ld frames of %d samples written to %s\n", frames, kFrame, outPath);
  return vekdemo::kExitSuccess;
}

// The name is a literal of its own, separate from kCommand and the printf texts, so a rename has
// to change them all.
const vekdemo::Registration kReg{
    "phone-analyse", "Analyse a phone capture (WAV) to stereo, directions, wind and sources", 31, &Run, 0};

}  // namespace

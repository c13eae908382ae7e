// vekdemo camera-analyse IN.wav OUT.wav [--device NAME]: runs the camera-type capture analysis on
// a 48 kHz recording of a camera-type device and writes its stereo output.
//
// With --device, NAME is a camera-type device (device type 1 or 2) of the bundled tuning document,
// and IN.wav has one channel per microphone of its built-in description ("yr1" 8, "wexol360p1" 4).
// Without it, IN.wav has 8 channels (the yr1 microphones, device "yr1AnalysisMicEq") or 10 channels
// (the yr1 microphones and two external stereo microphones, device "yr1ExtStereoMics"). OUT.wav
// gets the two output channels as 32-bit float, aligned with IN.wav and as long as it
// (wav_frames.h). The command prints, per analysis band, the mean direction
// (azimuth and elevation in degrees, averaged as unit vectors weighted by the direct-to-total
// ratio) and the mean ratio over the recording.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "direction_report.h"
#include "tuningparametermanager.h"
#include "vrdeviceconfig.h"
#include "wav_frames.h"
#include "wav_input.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/metadata.h"
#include "vrprocessor/processor_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

constexpr int kFrame = 512;

constexpr char kCommand[] = "camera-analyse";
constexpr char kUsage[] =
    "usage: vekdemo camera-analyse IN.wav OUT.wav [--device NAME]\n"
    "  NAME: a camera-type device of the bundled tuning document (yr1: 8 channels, wexol360p1: 4)\n"
    "  IN.wav: 48000 Hz; without --device 8 channels (yr1) or 10 (yr1 with external stereo)\n";

int Usage(std::string const& problem) { return vekdemo::UsageError(kCommand, problem, kUsage); }

// The channel count a camera-type device takes: its built-in microphones, plus two with external
// stereo microphones; 0 for a name the built-in table does not know.
int DeviceChannels(std::string const& name) {
  VrDeviceConfig const* v = FetchVrDeviceConfig(name);
  if (v == nullptr || v == FallbackVrDeviceConfig()) return 0;
  return v->micCount + (v->externalStereoMics ? 2 : 0);
}

int Run(int argc, char** argv) {
  std::vector<char const*> positional;
  char const* named = nullptr;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    vekdemo::Argument const kind = vekdemo::ReadArgument(argv[i], ended);
    if (kind != vekdemo::Argument::kOption) {
      if (kind == vekdemo::Argument::kOperand) positional.push_back(argv[i]);
      continue;
    }
    if (std::strcmp(argv[i], "--device") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage("--device needs a device name");
      named = argv[++i];
    } else {
      return Usage(std::string("unknown option '") + argv[i] + "'");
    }
  }
  if (positional.size() != 2) return Usage("takes IN.wav OUT.wav");
  char const* inPath = positional[0];
  char const* outPath = positional[1];

  int wanted = 0;  // 0: 8 or 10
  std::string nickname;  // the processor finds the built-in description by nickname, not by uuid
  if (named) {
    std::string const document = vekdemo::BundledTuningPath();
    std::string error;
    if (!vekdemo::LoadTuningFile(document, error)) return vekdemo::Failure(kCommand, error);
    KubCaptureDevicePtr const record = get_device_type(named);
    if (!record || (record->devicetype != 1 && record->devicetype != 2)) {
      return vekdemo::Failure(kCommand, std::string("the bundled tuning document ") + document +
                                            " has no camera-type device " + named);
    }
    if (int status = vekdemo::RefuseUnusableDevice(kCommand, document, *record)) return status;
    nickname = record->nickname ? record->nickname : "";
    wanted = DeviceChannels(nickname);
    if (wanted == 0) {
      return vekdemo::Failure(kCommand, std::string("device ") + named + " has no built-in description");
    }
  }
  SF_INFO inInfo{};
  vekdemo::SndFile in;
  if (int status = vekdemo::OpenAudioInput(kCommand, inPath, inInfo, in)) return status;
  bool const channelsFit = wanted ? inInfo.channels == wanted : inInfo.channels == 8 || inInfo.channels == 10;
  if (inInfo.samplerate != 48000 || !channelsFit) {
    std::string const needed = wanted ? std::to_string(wanted) : std::string("8 or 10");
    return vekdemo::Failure(kCommand, std::string(inPath) + " has " + std::to_string(inInfo.channels) +
                                          " channels at " + std::to_string(inInfo.samplerate) + " Hz; " +
                                          needed + " channels at 48000 Hz needed");
  }
  int const channels = inInfo.channels;
  std::string const device = named ? nickname : channels == 8 ? "yr1AnalysisMicEq" : "yr1ExtStereoMics";

  vrprocessor::VRProcessorInit();
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> processor(
      factory.CreateProcessor(vrprocessor::ProcessorType::MicAnalysisProcessorVek));
  if (!processor) return vekdemo::Failure(kCommand, "the analysis processor is not available");
  vrprocessor::ProcessorConfig config;
  config.inputChannels = channels;
  config.outputChannels = 2;
  config.frameSize = kFrame;
  config.sampleRate = 48000;
  config.device = device;
  config.inputType = vrprocessor::DataType::Planar;
  config.outputType = vrprocessor::DataType::Planar;
  if (unsigned int status = processor->Init(config)) {
    return vekdemo::Failure(kCommand, "Init of device " + device + " with " + std::to_string(channels) +
                                          " channels failed with status " + std::to_string(status));
  }

  vekdemo::DirectionReport report(
      vrprocessor::ControlFactory::GetControl<vrprocessor::IAnalysisMetadataControl>(processor.get()));
  long frames = 0;
  if (int status = vekdemo::ProcessWavFrames(kCommand, in.get(), channels, kFrame, 48000, *processor, outPath,
                                             [&report](long done, long) { report.Accumulate(done); }, frames)) {
    return status;
  }
  std::printf("camera-analyse: %s, device %s, %d channels, %ld frames of %d samples -> %s\n", inPath,
              device.c_str(), channels, frames, kFrame, outPath);
  report.Print(frames, kFrame);
  return vekdemo::kExitSuccess;
}

const vekdemo::Registration kReg{"camera-analyse", "Analyse a camera-device capture (WAV) to stereo and directions",
                                 30, &Run, 0};

}  // namespace

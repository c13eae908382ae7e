// vekdemo camera-render IN.wav OUT.wav --to binaural|binaural-mics|decomposition|loudspeakers|ambisonics
// [--yaw DEG] [--pitch DEG] [--roll DEG] [--channels N] [--order K] [--tuning FILE --device NAME]:
// renders a 48 kHz capture of a camera-type device for playback.
//
// With --device, NAME is a camera-type device (device type 1 or 2) of the tuning document (FILE,
// or the bundled document without --tuning), by nickname or uuid, and IN.wav has one channel per
// microphone of it. The capture then runs through one end-to-end processor chain at 512 samples
// per frame: --to binaural the camera-microphone binaural chain for eight microphones and the
// transport binaural chain otherwise (head-tracked by --yaw, --pitch and --roll), --to loudspeakers
// the loudspeaker chain on the default layout of N channels, --to ambisonics the ambisonic chain
// of order K. The other --to modes need the built-in camera below.
//
// Without --device, IN.wav is a capture of the 8-microphone yr1 camera.
// Per 512-sample frame the camera analysis (device "yr1AnalysisMicEq", 8 microphones to 2
// transport channels plus per-band directions) feeds a renderer through its synthesis-metadata
// control: the analysis' static metadata once after set-up, its dynamic metadata every frame.
// --to binaural renders two head-tracked binaural channels (the listener's head orientation from
// --yaw, --pitch and --roll, degrees); --to decomposition renders four channels: the binaural
// remainder (0, 1) and the front stereo part (2, 3), which has no head rotation.
// --to loudspeakers [--channels N] passes all 8 microphones on from the analysis and renders them
// to the default loudspeaker layout of N channels (1, 2, 4, 5, 7, 8, 10, 13 or 14; 5 when not
// given) with the parametric loudspeaker synthesis. --to binaural-mics also passes all 8
// microphones on and renders them binaurally, head-tracked by --yaw, --pitch and --roll, through
// the camera's virtual-loudspeaker synthesis. --to ambisonics [--order K] passes all 8 microphones
// on and renders ambisonics of order K (0 to 4; 1 when not given), (K + 1)^2 channels in ACN order
// with SN3D normalisation, with the ambisonic synthesis. OUT.wav gets the
// renderer's channels as 32-bit float, as many samples as IN.wav and aligned with it (wav_frames.h);
// the command prints one line with the device, the frame
// count, the output channel count and the latency of the two stages.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "render_options.h"
#include "tuningparametermanager.h"
#include "wav_frames.h"
#include "wav_output.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vrprocessor/metadata.h"
#include "vrprocessor/processor_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

constexpr int kFrame = 512;
constexpr int kRate = 48000;
constexpr int kMics = 8;
constexpr int kTransport = 2;
constexpr char kDevice[] = "yr1AnalysisMicEq";

constexpr char kCommand[] = "camera-render";
constexpr char kUsage[] =
    "usage: vekdemo camera-render IN.wav OUT.wav --to binaural|binaural-mics|decomposition|loudspeakers|ambisonics\n"
    "       [--yaw DEG] [--pitch DEG] [--roll DEG] [--channels N] [--order K] [--tuning FILE --device NAME]\n"
    "  IN.wav: an 8-channel 48000 Hz capture of the yr1 camera, or with --device one channel per microphone\n"
    "  --device NAME: a camera-type device of the tuning document (--tuning FILE, else the bundled one);\n"
    "    with --to binaural, loudspeakers or ambisonics the capture runs through one processor chain\n"
    "  --to binaural: 2 head-tracked binaural channels (--yaw, --pitch, --roll: the listener's head, degrees)\n"
    "  --to binaural-mics: 2 head-tracked binaural channels rendered from all 8 microphones (--yaw, --pitch,\n"
    "    --roll as for binaural)\n"
    "  --to decomposition: 4 channels, channels 0 and 1 the binaural remainder, 2 and 3 the front stereo part\n"
    "  --to loudspeakers [--channels N]: the default loudspeaker layout of N channels\n"
    "    (N = 1, 2, 4, 5, 7, 8, 10, 13 or 14; default 5)\n"
    "  --to ambisonics [--order K]: (K + 1)^2 ambisonic channels, ACN order, SN3D (K = 0 to 4; default 1)\n";

int Usage(std::string const& problem) { return vekdemo::UsageError(kCommand, problem, kUsage); }

// Output counts that have a default loudspeaker layout.
constexpr int kLayoutChannels[] = {1, 2, 4, 5, 7, 8, 10, 13, 14};
constexpr int kDefaultLayoutChannels = 5;

bool ParseLayoutChannels(char const* text, int& value) {
  char* end = nullptr;
  long const v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') return false;
  for (int n : kLayoutChannels) {
    if (v == n) {
      value = n;
      return true;
    }
  }
  return false;
}

std::unique_ptr<vrprocessor::IProcessor> Make(vrprocessor::ProcessorType type) {
  vrprocessor::ProcessorFactory factory;
  return std::unique_ptr<vrprocessor::IProcessor>(factory.CreateProcessor(type));
}

// What the command renders through a registry device's processor chain.
struct ChainRender {
  std::string to;
  int layoutChannels = kDefaultLayoutChannels;
  int order = 1;
  double angles[3] = {0.0, 0.0, 0.0};  // listener yaw, pitch, roll
};

// Renders IN.wav of a registry camera-type device through one processor chain.
int RenderThroughChain(char const* inPath, char const* outPath, std::string const& tuningPath,
                       std::string const& name, ChainRender const& r) {
  std::string error;
  if (!vekdemo::LoadTuningFile(tuningPath, error)) return vekdemo::Failure(kCommand, error);
  KubCaptureDevicePtr const record = get_device_type(name.c_str());
  if (!record || (record->devicetype != 1 && record->devicetype != 2)) {
    return vekdemo::Failure(kCommand, "the tuning document " + tuningPath + " has no camera-type device " + name);
  }
  if (int status = vekdemo::RefuseUnusableDevice(kCommand, tuningPath, *record)) return status;
  int const microphones = record->config.ap_tunings.spac_max_num_inputs;
  vekdemo::SndFile in;
  if (int status = vekdemo::OpenDeviceCapture(kCommand, inPath, name, microphones, kRate, in)) return status;
  bool const binaural = r.to == "binaural";
  vrprocessor::ProcessorType const type = binaural ? (microphones == kMics ? vrprocessor::ProcessorType::MicBinProcessorVek
                                                                           : vrprocessor::ProcessorType::MicBinProcessor)
                                          : r.to == "loudspeakers" ? vrprocessor::ProcessorType::MicLsProcessorVek
                                                                   : vrprocessor::ProcessorType::MicShProcessor;
  vrprocessor::ProcessorConfig config;
  config.inputChannels = microphones;
  config.outputChannels = binaural ? 2 : r.to == "loudspeakers" ? r.layoutChannels : (r.order + 1) * (r.order + 1);
  config.frameSize = kFrame;
  config.sampleRate = kRate;
  config.device = name;
  std::unique_ptr<vrprocessor::IProcessor> chain;
  if (int status = vekdemo::MakeDeviceChain(kCommand, type, config, r.to, chain)) return status;
  if (binaural && !vekdemo::SetListener(chain.get(), r.angles)) {
    return vekdemo::Failure(kCommand, "the binaural chain has no listener control");
  }
  long frames = 0;
  const uint32_t mask =
      r.to == "loudspeakers" ? vekdemo::WavChannelMask(vrprocessor::LoudspeakerConfig(r.layoutChannels)) : 0;
  if (int status = vekdemo::RunProcessorFrames(kCommand, in.get(), microphones, kFrame, kRate, *chain,
                                               config.outputChannels, outPath, nullptr, frames, mask)) {
    return status;
  }
  vekdemo::PrintChainSummary(kCommand, type, config, frames, r.to, chain->GetLatency(), outPath);
  if (r.to == "ambisonics") {
    std::printf("camera-render: ambisonic order %d, ACN channel order, SN3D normalisation\n", r.order);
  }
  return vekdemo::kExitSuccess;
}

int Run(int argc, char** argv) {
  std::vector<char const*> positional;
  std::string to;
  double angles[3] = {0.0, 0.0, 0.0};  // yaw, pitch, roll
  bool anglesGiven = false;
  int layoutChannels = kDefaultLayoutChannels;
  bool channelsGiven = false;
  int order = 1;
  bool orderGiven = false;
  std::string tuning, device;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    vekdemo::Argument const kind = vekdemo::ReadArgument(argv[i], ended);
    if (kind != vekdemo::Argument::kOption) {
      if (kind == vekdemo::Argument::kOperand) positional.push_back(argv[i]);
      continue;
    }
    int const angle = vekdemo::AngleOption(argv[i]);
    if (std::strcmp(argv[i], "--to") == 0) {
      if (i + 1 >= argc) {
        return Usage("--to needs binaural, binaural-mics, decomposition, loudspeakers or ambisonics");
      }
      to = argv[++i];
      if (to != "binaural" && to != "binaural-mics" && to != "decomposition" && to != "loudspeakers" &&
          to != "ambisonics") {
        return Usage("unknown --to '" + to + "'");
      }
    } else if (std::strcmp(argv[i], "--channels") == 0) {
      if (i + 1 >= argc || !ParseLayoutChannels(argv[i + 1], layoutChannels)) {
        return Usage("--channels needs a count with a default layout: 1, 2, 4, 5, 7, 8, 10, 13 or 14");
      }
      ++i;
      channelsGiven = true;
    } else if (std::strcmp(argv[i], "--order") == 0) {
      long k = -1;
      if (i + 1 >= argc || !vekdemo::ParseInt(argv[i + 1], k) || k < 0 || k > 4) {
        return Usage("--order needs an ambisonic order from 0 to 4");
      }
      order = static_cast<int>(k);
      ++i;
      orderGiven = true;
    } else if (std::strcmp(argv[i], "--tuning") == 0 || std::strcmp(argv[i], "--device") == 0) {
      bool const isTuning = argv[i][2] == 't';
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return Usage(isTuning ? "--tuning needs a tuning document" : "--device needs a device name");
      }
      (isTuning ? tuning : device) = argv[++i];
    } else if (angle >= 0) {
      std::string problem;
      if (!vekdemo::ReadAngle(argc, argv, i, angle, angles, problem)) return Usage(problem);
      anglesGiven = true;
    } else {
      return Usage(std::string("unknown option '") + argv[i] + "'");
    }
  }
  if (positional.size() != 2) return Usage("takes IN.wav OUT.wav");
  if (to.empty()) return Usage("--to binaural, binaural-mics, decomposition, loudspeakers or ambisonics is needed");
  bool const binaural = to == "binaural";
  bool const loudspeakers = to == "loudspeakers";
  bool const binauralMics = to == "binaural-mics";
  bool const ambisonics = to == "ambisonics";
  bool const headTracked = binaural || binauralMics;
  if (channelsGiven && !loudspeakers) return Usage("--channels applies to --to loudspeakers only");
  if (orderGiven && !ambisonics) return Usage("--order applies to --to ambisonics only");
  // The loudspeaker and microphone-binaural syntheses render from every microphone; the others
  // from the transport pair.
  int const transport = loudspeakers || binauralMics || ambisonics ? kMics : kTransport;
  if (anglesGiven && !headTracked) {
    return Usage("--yaw, --pitch and --roll apply to --to binaural and binaural-mics only");
  }
  char const* inPath = positional[0];
  char const* outPath = positional[1];
  if (!tuning.empty() && device.empty()) return Usage("--tuning applies with --device only");
  if (!device.empty()) {
    if (!binaural && !loudspeakers && !ambisonics) {
      return Usage("--device applies to --to binaural, loudspeakers and ambisonics");
    }
    ChainRender r;
    r.to = to;
    r.layoutChannels = layoutChannels;
    r.order = order;
    std::copy(angles, angles + 3, r.angles);
    return RenderThroughChain(inPath, outPath, tuning.empty() ? vekdemo::BundledTuningPath() : tuning, device, r);
  }

  SF_INFO inInfo{};
  vekdemo::SndFile in;
  if (int status = vekdemo::OpenWav(kCommand, inPath, inInfo, in)) return status;
  if (inInfo.samplerate != kRate || inInfo.channels != kMics) {
    return vekdemo::Failure(kCommand, std::string(inPath) + " has " + std::to_string(inInfo.channels) +
                                          " channels at " + std::to_string(inInfo.samplerate) +
                                          " Hz; 8 channels at 48000 Hz needed");
  }

  vrprocessor::VRProcessorInit();
  auto analysis = Make(vrprocessor::ProcessorType::MicAnalysisProcessorVek);
  auto renderer = Make(binaural       ? vrprocessor::ProcessorType::SynthesisBinProcessor
                       : binauralMics ? vrprocessor::ProcessorType::SynthesisBinProcessorVek
                       : loudspeakers ? vrprocessor::ProcessorType::SynthesisLsProcessor
                       : ambisonics   ? vrprocessor::ProcessorType::SynthesisShProcessor
                                      : vrprocessor::ProcessorType::SynthesisLsProcessorDec);
  if (!analysis || !renderer) return vekdemo::Failure(kCommand, "the processors are not available");

  vrprocessor::ProcessorConfig first;
  first.inputChannels = kMics;
  first.outputChannels = transport;
  first.frameSize = kFrame;
  first.sampleRate = kRate;
  first.device = kDevice;
  if (unsigned int status = analysis->Init(first)) {
    return vekdemo::Failure(kCommand, std::string("Init of the analysis of device ") + kDevice +
                                          " failed with status " + std::to_string(status));
  }
  vrprocessor::ProcessorConfig second;
  second.inputChannels = transport;
  second.outputChannels = headTracked    ? 2
                          : loudspeakers ? layoutChannels
                          : ambisonics   ? (order + 1) * (order + 1)
                                         : 4;
  second.frameSize = kFrame;
  second.sampleRate = kRate;
  if (unsigned int status = renderer->Init(second)) {
    return vekdemo::Failure(kCommand, "Init of the " + to + " renderer failed with status " + std::to_string(status));
  }

  auto* source = vrprocessor::ControlFactory::GetControl<vrprocessor::IAnalysisMetadataControl>(analysis.get());
  auto* sink = vrprocessor::ControlFactory::GetControl<vrprocessor::ISynthesisMetadataControl>(renderer.get());
  if (!source || !source->GetStaticMetadata() || !sink) {
    return vekdemo::Failure(kCommand, "the analysis and the renderer cannot exchange metadata");
  }
  sink->SetStaticMetadata(source->GetStaticMetadata());
  if (headTracked && !vekdemo::SetListener(renderer.get(), angles)) {
    return vekdemo::Failure(kCommand, "the binaural renderer has no listener control");
  }

  std::vector<std::vector<float>> link(static_cast<size_t>(transport), std::vector<float>(kFrame, 0.0f));
  std::vector<float*> linkOut;
  std::vector<float const*> linkIn;
  for (auto& ch : link) {
    linkOut.push_back(ch.data());
    linkIn.push_back(ch.data());
  }
  vekdemo::FrameStages stages;
  stages.connect = [&](float const* const* input, float* const* output) {
    analysis->SetInputBuffer(input);
    analysis->SetOutputBuffer(linkOut.data());
    renderer->SetInputBuffer(linkIn.data());
    renderer->SetOutputBuffer(output);
  };
  stages.process = [&]() -> unsigned int {
    if (unsigned int status = analysis->Process()) return status;
    sink->SetDynamicMetadata(source->GetDynamicMetadata());
    return renderer->Process();
  };
  stages.latency = analysis->GetLatency() + renderer->GetLatency();
  long frames = 0;
  const uint32_t mask = loudspeakers ? vekdemo::WavChannelMask(vrprocessor::LoudspeakerConfig(layoutChannels)) : 0;
  if (int status = vekdemo::RunWavFrames(kCommand, in.get(), kMics, kFrame, kRate, second.outputChannels, stages,
                                         outPath, nullptr, frames, mask)) {
    return status;
  }
  std::printf("camera-render: device %s (the built-in description of the yr1 camera: 8 microphones on the corners "
              "of a 10 cm cube), %ld frames of %d samples, %d output channels (%s), latency %d samples -> %s\n",
              kDevice, frames, kFrame, second.outputChannels, to.c_str(), stages.latency, outPath);
  if (ambisonics) std::printf("camera-render: ambisonic order %d, ACN channel order, SN3D normalisation\n", order);
  return vekdemo::kExitSuccess;
}

const vekdemo::Registration kReg{
    "camera-render",
    "Render a camera-device capture (WAV) to binaural, decomposition, loudspeaker or ambisonic channels", 32, &Run,
    0};

}  // namespace

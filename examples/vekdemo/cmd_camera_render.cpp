// vekdemo camera-render IN.wav OUT.wav --to binaural|binaural-mics|decomposition|loudspeakers|ambisonics
// [--yaw DEG] [--pitch DEG] [--roll DEG] [--channels N] [--order K]: renders a 48 kHz capture of the
// 8-microphone yr1 camera for playback.
//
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
// renderer's channels as 32-bit float; the command prints one line with the device, the frame
// count, the output channel count and the latency of the two stages.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
constexpr int kRate = 48000;
constexpr int kMics = 8;
constexpr int kTransport = 2;
constexpr char kDevice[] = "yr1AnalysisMicEq";

constexpr char kCommand[] = "camera-render";
constexpr char kUsage[] =
    "usage: vekdemo camera-render IN.wav OUT.wav --to binaural|binaural-mics|decomposition|loudspeakers|ambisonics\n"
    "       [--yaw DEG] [--pitch DEG] [--roll DEG] [--channels N] [--order K]\n"
    "  IN.wav: an 8-channel 48000 Hz capture of the yr1 camera\n"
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

// A finite angle in [-360, 360] degrees.
bool ParseAngle(char const* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value) && std::fabs(value) <= 360.0;
}

std::unique_ptr<vrprocessor::IProcessor> Make(vrprocessor::ProcessorType type) {
  vrprocessor::ProcessorFactory factory;
  return std::unique_ptr<vrprocessor::IProcessor>(factory.CreateProcessor(type));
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
  char const* const angleOptions[3] = {"--yaw", "--pitch", "--roll"};
  for (int i = 1; i < argc; ++i) {
    int angle = -1;
    for (int k = 0; k < 3; ++k)
      if (std::strcmp(argv[i], angleOptions[k]) == 0) angle = k;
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
      char* end = nullptr;
      long const k = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
      if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || k < 0 || k > 4) {
        return Usage("--order needs an ambisonic order from 0 to 4");
      }
      order = static_cast<int>(k);
      ++i;
      orderGiven = true;
    } else if (angle >= 0) {
      if (i + 1 >= argc || !ParseAngle(argv[i + 1], angles[angle])) {
        return Usage(std::string(angleOptions[angle]) + " needs an angle in degrees from -360 to 360");
      }
      ++i;
      anglesGiven = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return Usage(std::string("unknown option '") + argv[i] + "'");
    } else {
      positional.push_back(argv[i]);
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

  SF_INFO inInfo{};
  vekdemo::SndFile in(sf_open(inPath, SFM_READ, &inInfo));
  if (!in) {
    return vekdemo::Failure(kCommand, std::string("cannot read ") + inPath + ": " + sf_strerror(nullptr));
  }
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
  if (headTracked) {
    auto* listener = vrprocessor::ControlFactory::GetControl<vrprocessor::IListenerControl>(renderer.get());
    if (!listener) return vekdemo::Failure(kCommand, "the binaural renderer has no listener control");
    listener->SetYaw(angles[0]);
    listener->SetPitch(angles[1]);
    listener->SetRoll(angles[2]);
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
  long frames = 0;
  if (int status = vekdemo::RunWavFrames(kCommand, in.get(), kMics, kFrame, kRate, second.outputChannels, stages,
                                         outPath, nullptr, frames)) {
    return status;
  }
  std::printf("camera-render: device %s, %ld frames of %d samples, %d output channels (%s), latency %d samples -> %s\n",
              kDevice, frames, kFrame, second.outputChannels, to.c_str(),
              analysis->GetLatency() + renderer->GetLatency(), outPath);
  if (ambisonics) std::printf("camera-render: ambisonic order %d, ACN channel order, SN3D normalisation\n", order);
  return vekdemo::kExitSuccess;
}

const vekdemo::Registration kReg{
    "camera-render",
    "Render a camera-device capture (WAV) to binaural, decomposition, loudspeaker or ambisonic channels", 32, &Run,
    0};

}  // namespace

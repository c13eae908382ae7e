// vekdemo ambi-render IN.wav OUT.wav [--to binaural|analysis|loudspeakers] [--channels N]
// [--yaw D] [--pitch D] [--roll D] [--focus AZ EL GAIN]: renders a 48 kHz ambisonic WAV (4, 9, 16
// or 25 channels, ACN channel order, SN3D normalisation) for playback.
//
// --to binaural (the default): two binaural channels from the first order, head-turned by --yaw,
//   --pitch and --roll;
// --to analysis: two transport channels and per-band spatial metadata from the first order; the
//   per-band mean direction and ratio are printed as camera-analyse prints them;
// --to loudspeakers [--channels N]: a fourth-order (25-channel) input decoded to the default
//   layout of N channels (2, 4, 5, 7, 8, 10, 13 or 14; default 5).
// --focus AZ EL GAIN (binaural and analysis): focus beam 0 toward azimuth AZ (-180 to 180) and
//   elevation EL (-90 to 90) degrees with gain GAIN (0 to 5; 5 lifts the focus direction by 10 dB
//   and removes the rest of the field).
// OUT.wav gets the output channels as 32-bit float, as many samples as IN.wav and aligned with it
// (wav_frames.h); the command prints one line with the input, the frame count, the output channel
// count and the latency.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "direction_report.h"
#include "render_options.h"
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

using vrprocessor::ProcessorType;

constexpr int kFrame = 512;
constexpr int kRate = 48000;
constexpr int kFourthOrderChannels = 25;

constexpr char kCommand[] = "ambi-render";
constexpr char kUsage[] =
    "usage: vekdemo ambi-render IN.wav OUT.wav [--to binaural|analysis|loudspeakers] [--channels N]\n"
    "       [--yaw D] [--pitch D] [--roll D] [--focus AZ EL GAIN]\n"
    "  IN.wav: 48000 Hz, 4, 9, 16 or 25 channels of ambisonics (ACN channel order, SN3D)\n"
    "  --to binaural (default): 2 binaural channels from the first-order part only (channels 1-4;\n"
    "    higher orders are not used, so orders 1 to 4 of one scene sound the same)\n"
    "    (--yaw, --pitch, --roll: the head, degrees)\n"
    "  --to analysis: 2 transport channels, per-band directions printed (first order too)\n"
    "  --to loudspeakers [--channels N]: needs a 25-channel (fourth-order) input; to the default\n"
    "    layout of N channels (N = 2, 4, 5, 7, 8, 10, 13 or 14; default 5)\n"
    "  --focus AZ EL GAIN (binaural, analysis): emphasise one direction; AZ -180 to 180, EL -90 to 90\n"
    "    degrees, GAIN 0 to 5\n";

int Usage(std::string const& problem) { return vekdemo::UsageError(kCommand, problem, kUsage); }

constexpr int kOutputLayouts[] = {2, 4, 5, 7, 8, 10, 13, 14};
constexpr int kDefaultOutputChannels = 5;

bool IsOutputLayout(long n) {
  for (int v : kOutputLayouts)
    if (n == v) return true;
  return false;
}

bool IsAmbisonicChannelCount(int n) { return n == 4 || n == 9 || n == 16 || n == 25; }

using vekdemo::ParseInt;
using vekdemo::ParseNumber;

struct Mode {
  char const* name;
  ProcessorType type;
  bool listener;  // takes --yaw, --pitch and --roll
  bool focus;     // takes --focus
};

Mode const kModes[] = {
    {"binaural", ProcessorType::ShBinProcessor, true, true},
    {"analysis", ProcessorType::ShAnalysisProcessor, false, true},
    {"loudspeakers", ProcessorType::ShLsProcessor, false, false},
};

int Run(int argc, char** argv) {
  std::vector<char const*> positional;
  Mode const* mode = &kModes[0];
  double angles[3] = {0.0, 0.0, 0.0};  // yaw, pitch, roll
  bool anglesGiven = false;
  int outputLayout = kDefaultOutputChannels;
  bool channelsGiven = false;
  double focus[3] = {0.0, 0.0, 0.0};  // azimuth, elevation, gain
  bool focusGiven = false;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    vekdemo::Argument const kind = vekdemo::ReadArgument(argv[i], ended);
    if (kind != vekdemo::Argument::kOption) {
      if (kind == vekdemo::Argument::kOperand) positional.push_back(argv[i]);
      continue;
    }
    int const angle = vekdemo::AngleOption(argv[i]);
    bool const hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--to") == 0) {
      if (!hasValue) return Usage("--to needs binaural, analysis or loudspeakers");
      std::string const to = argv[++i];
      mode = vekdemo::FindMode(kModes, to);
      if (!mode) return Usage("unknown --to '" + to + "'");
    } else if (std::strcmp(argv[i], "--channels") == 0) {
      long n = 0;
      if (!hasValue || !ParseInt(argv[i + 1], n) || !IsOutputLayout(n)) {
        return Usage("--channels needs a count with a default layout: 2, 4, 5, 7, 8, 10, 13 or 14");
      }
      outputLayout = static_cast<int>(n);
      channelsGiven = true;
      ++i;
    } else if (std::strcmp(argv[i], "--focus") == 0) {
      if (i + 3 >= argc || !ParseNumber(argv[i + 1], -180.0, 180.0, focus[0]) ||
          !ParseNumber(argv[i + 2], -90.0, 90.0, focus[1]) || !ParseNumber(argv[i + 3], 0.0, 5.0, focus[2])) {
        return Usage("--focus needs AZ EL GAIN: azimuth -180 to 180, elevation -90 to 90 degrees, gain 0 to 5");
      }
      focusGiven = true;
      i += 3;
    } else if (angle >= 0) {
      std::string problem;
      if (!vekdemo::ReadAngle(argc, argv, i, angle, angles, problem)) return Usage(problem);
      anglesGiven = true;
    } else {
      return Usage(std::string("unknown option '") + argv[i] + "'");
    }
  }
  if (positional.size() != 2) return Usage("takes IN.wav OUT.wav");
  std::string const to = mode->name;
  bool const loudspeakers = mode->type == ProcessorType::ShLsProcessor;
  bool const analysis = mode->type == ProcessorType::ShAnalysisProcessor;
  if (channelsGiven && !loudspeakers) return Usage("--channels applies to --to loudspeakers only");
  if (anglesGiven && !mode->listener) return Usage("--yaw, --pitch and --roll apply to --to binaural only");
  if (focusGiven && !mode->focus) return Usage("--focus applies to --to binaural and analysis only");
  char const* inPath = positional[0];
  char const* outPath = positional[1];

  SF_INFO inInfo{};
  vekdemo::SndFile in;
  if (int status = vekdemo::OpenWav(kCommand, inPath, inInfo, in)) return status;
  int const channels = inInfo.channels;
  std::string const needed = loudspeakers ? "25 channels (fourth order)" : "4, 9, 16 or 25 channels";
  bool const channelsFit = loudspeakers ? channels == kFourthOrderChannels : IsAmbisonicChannelCount(channels);
  if (inInfo.samplerate != kRate || !channelsFit) {
    return vekdemo::Failure(kCommand, std::string(inPath) + " has " + std::to_string(channels) + " channels at " +
                                          std::to_string(inInfo.samplerate) + " Hz; --to " + to + " needs " + needed +
                                          " at 48000 Hz");
  }

  vrprocessor::ProcessorConfig config;
  config.inputChannels = channels;
  config.outputChannels = loudspeakers ? outputLayout : 2;
  config.frameSize = kFrame;
  config.sampleRate = kRate;

  std::unique_ptr<vrprocessor::IProcessor> processor;
  if (int status = vekdemo::MakeRenderer(kCommand, mode->type, config, to, processor)) return status;
  if (mode->listener && !vekdemo::SetListener(processor.get(), angles)) {
    return vekdemo::Failure(kCommand, "the " + to + " renderer has no listener control");
  }
  if (focusGiven) {
    auto* control = vrprocessor::ControlFactory::GetControl<vrprocessor::IFocusControl>(processor.get());
    vrprocessor::IBeamControl* beam = control ? control->GetBeam(0) : nullptr;
    if (!beam) return vekdemo::Failure(kCommand, "the " + to + " renderer has no focus beam");
    vrprocessor::FocusParams p = beam->GetFocusParams();
    p.azimuth = static_cast<float>(focus[0]);
    p.elevation = static_cast<float>(focus[1]);
    p.gain = static_cast<float>(focus[2]);
    p.enable = vrprocessor::FocusEnable::On;
    beam->SetFocusParams(p);
  }

  std::unique_ptr<vekdemo::DirectionReport> report;
  long frames = 0;
  const uint32_t mask = loudspeakers ? vekdemo::WavChannelMask(vrprocessor::LoudspeakerConfig(outputLayout)) : 0;
  if (int status = vekdemo::RunFramesWithDirections(kCommand, in.get(), channels, kFrame, kRate, *processor,
                                                    config.outputChannels, outPath, analysis, report, frames,
                                                    mask)) {
    return status;
  }
  int const order = static_cast<int>(std::lround(std::sqrt(static_cast<double>(channels)))) - 1;
  std::printf("ambi-render: %s, %d channels (order %d), %ld frames of %d samples, %d output channels (%s), "
              "latency %d samples -> %s\n",
              inPath, channels, order, frames, kFrame, config.outputChannels, to.c_str(), processor->GetLatency(),
              outPath);
  if (report) report->Print(frames, kFrame);
  return vekdemo::kExitSuccess;
}

const vekdemo::Registration kReg{
    "ambi-render", "Render an ambisonic WAV to binaural, an analysis or a loudspeaker layout", 35, &Run, 0};

}  // namespace

// vekdemo ls-render IN.wav OUT.wav [--to virtual-binaural|stereo|ambisonics|loudspeakers|binaural|analysis]
// [--order K] [--channels N] [--positions "AZ,EL;AZ,EL;..."] [--yaw D] [--pitch D] [--roll D] [--binaural]:
// renders a 48 kHz loudspeaker-layout WAV (one channel per loudspeaker or source) for playback.
//
// The input channels' directions come from --positions (one azimuth,elevation pair in degrees per
// channel, azimuth counter-clockwise from the front) or from the default layout of the channel
// count (2, 4, 5, 7, 8, 10, 13 or 14 channels); six channels are 5.1 in WAV order (30, -30, 0,
// LFE, 110, -110), the fourth marked as the LFE channel.
//
// --to virtual-binaural (the default): two binaural channels through 36 virtual loudspeakers,
//   head-turned by --yaw;
// --to binaural: two binaural channels through interpolated HRTFs with reverb, head-turned by
//   --yaw, --pitch and --roll;
// --to stereo: two lateral (left and right) channels;
// --to ambisonics [--order K]: (K + 1)^2 channels, ACN order, SN3D (K = 1 to 4, default 1);
// --to loudspeakers [--channels N]: re-panned to the default layout of N channels (1, 2, 4, 5, 7,
//   8, 10, 13 or 14, default 5); the input directions are set as a host sets them, through the
//   input spatial control;
// --to analysis [--binaural]: two transport channels of a simulated capture device, with the per-band
//   mean direction and ratio printed as camera-analyse prints them (--binaural: the analysis made
//   for binaural playback).
// OUT.wav gets the output channels as 32-bit float, as many samples as IN.wav and aligned with it
// (wav_frames.h); the command prints one line with the layout, the frame count, the output channel
// count and the latency.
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
#include "direction_report.h"
#include "render_options.h"
#include "wav_frames.h"
#include "wav_output.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/loudspeaker_config.h"
#include "vrprocessor/processor_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

using vrprocessor::ChannelMetadata;
using vrprocessor::LoudspeakerConfig;
using vrprocessor::ProcessorType;

constexpr int kFrame = 512;
constexpr int kRate = 48000;

constexpr char kCommand[] = "ls-render";
constexpr char kUsage[] =
    "usage: vekdemo ls-render IN.wav OUT.wav [--to virtual-binaural|stereo|ambisonics|loudspeakers|binaural|analysis]\n"
    "       [--order K] [--channels N] [--positions \"AZ,EL;AZ,EL;...\"] [--yaw D] [--pitch D] [--roll D]\n"
    "       [--binaural]\n"
    "  IN.wav: 48000 Hz, one channel per loudspeaker or source\n"
    "  --positions: one azimuth,elevation pair (degrees) per channel; without it the default layout of\n"
    "    2, 4, 5, 7, 8, 10, 13 or 14 channels, or 5.1 for 6 channels (30, -30, 0, LFE, 110, -110)\n"
    "  --to virtual-binaural (default): 2 binaural channels through 36 virtual loudspeakers (--yaw D)\n"
    "  --to binaural: 2 binaural channels through HRTFs with reverb (--yaw, --pitch, --roll: the head)\n"
    "  --to stereo: 2 lateral channels\n"
    "  --to ambisonics [--order K]: (K + 1)^2 channels, ACN order, SN3D (K = 1 to 4; default 1), each\n"
    "    input channel encoded at 1 / (sqrt(C) sqrt(2)) for C channels: W is 3.0 dB under a source for\n"
    "    1 channel, 10.8 dB for 6, 14.5 dB for 14 (where encoders that keep W at the source give 0 dB)\n"
    "  --to loudspeakers [--channels N]: the default layout of N channels\n"
    "    (N = 1, 2, 4, 5, 7, 8, 10, 13 or 14; default 5)\n"
    "  --to analysis [--binaural]: 2 transport channels, per-band directions printed\n";

// Counts with a default layout (input without --positions, and --channels).
constexpr int kInputLayouts[] = {2, 4, 5, 7, 8, 10, 13, 14};
constexpr int kOutputLayouts[] = {1, 2, 4, 5, 7, 8, 10, 13, 14};
// The layouts the usage lists: for each count, the one whose positions and order are that count's
// default (8 channels are the octagon, not 7.1_iso).
constexpr const char* kListedLayouts[] = {"mono", "stereo", "quad", "5.0", "5.1", "7.0",
                                          "8.0",  "10.0",   "13.0", "14.0", nullptr};

int Usage(std::string const& problem) {
  return vekdemo::UsageError(kCommand, problem,
                             (std::string(kUsage) +
                              "  The default layout of each count, in channel order (azimuths in degrees, positive "
                              "to the left; AZ/EL when raised):\n" +
                              vekdemo::LayoutUsage(kListedLayouts))
                                 .c_str());
}
constexpr int kDefaultOutputChannels = 5;
constexpr int k51Channels = 6;
constexpr int k51Lfe = 3;

template <size_t N>
bool Listed(int v, int const (&list)[N]) {
  for (int n : list)
    if (v == n) return true;
  return false;
}

using vekdemo::ParseInt;

struct Direction {
  double azimuth, elevation;
};

// "AZ,EL;AZ,EL;..." with azimuths in [-180, 180] and elevations in [-90, 90]; false on any other
// text.
bool ParsePositions(std::string const& text, std::vector<Direction>& out) {
  out.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t const stop = std::min(text.find(';', start), text.size());
    std::string const pair = text.substr(start, stop - start);
    size_t const comma = pair.find(',');
    if (comma == std::string::npos) return false;
    std::string const az = pair.substr(0, comma), el = pair.substr(comma + 1);
    char* end = nullptr;
    Direction d{};
    d.azimuth = std::strtod(az.c_str(), &end);
    if (az.empty() || *end != '\0') return false;
    d.elevation = std::strtod(el.c_str(), &end);
    if (el.empty() || *end != '\0') return false;
    if (!(d.azimuth >= -180.0 && d.azimuth <= 180.0 && d.elevation >= -90.0 && d.elevation <= 90.0)) return false;
    out.push_back(d);
    start = stop + 1;
  }
  return !out.empty();
}

// 5.1 in WAV order: 30, -30, 0, LFE, 110, -110.
LoudspeakerConfig Layout51() {
  LoudspeakerConfig l(k51Channels);
  double const az[k51Channels] = {30.0, -30.0, 0.0, 0.0, 110.0, -110.0};
  for (int i = 0; i < k51Channels; ++i) l.SetLoudspeakerPosition(i, az[i], 0.0);
  l.SetChannelMetadata(k51Lfe, ChannelMetadata::Lfe);
  return l;
}

struct Mode {
  char const* name;
  ProcessorType type;
  bool yaw;           // takes --yaw
  bool pitchAndRoll;  // takes --pitch and --roll
};

Mode const kModes[] = {
    {"virtual-binaural", ProcessorType::LsBinProcessorVek, true, false},
    {"binaural", ProcessorType::LsBinProcessor, true, true},
    {"stereo", ProcessorType::LateralProcessor, false, false},
    {"ambisonics", ProcessorType::LsShProcessor, false, false},
    {"loudspeakers", ProcessorType::LsLsProcessor, false, false},
    {"analysis", ProcessorType::LsAnalysisProcessor, false, false},
};

int Run(int argc, char** argv) {
  std::vector<char const*> positional;
  Mode const* mode = &kModes[0];
  double angles[3] = {0.0, 0.0, 0.0};  // yaw, pitch, roll
  bool yawGiven = false, pitchOrRollGiven = false;
  int outputLayout = kDefaultOutputChannels;
  bool channelsGiven = false;
  int order = 1;
  bool orderGiven = false;
  bool binauralAnalysis = false;
  bool positionsGiven = false;
  std::vector<Direction> positions;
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
      if (!hasValue) return Usage("--to needs virtual-binaural, stereo, ambisonics, loudspeakers, binaural or analysis");
      std::string const to = argv[++i];
      mode = vekdemo::FindMode(kModes, to);
      if (!mode) return Usage("unknown --to '" + to + "'");
    } else if (std::strcmp(argv[i], "--channels") == 0) {
      long n = 0;
      if (!hasValue || !ParseInt(argv[i + 1], n) || n < 1 || n > 14 || !Listed(static_cast<int>(n), kOutputLayouts)) {
        return Usage("--channels needs a count with a default layout: 1, 2, 4, 5, 7, 8, 10, 13 or 14");
      }
      outputLayout = static_cast<int>(n);
      channelsGiven = true;
      ++i;
    } else if (std::strcmp(argv[i], "--order") == 0) {
      long k = 0;
      if (!hasValue || !ParseInt(argv[i + 1], k) || k < 1 || k > 4) return Usage("--order needs an order from 1 to 4");
      order = static_cast<int>(k);
      orderGiven = true;
      ++i;
    } else if (std::strcmp(argv[i], "--positions") == 0) {
      if (!hasValue || !ParsePositions(argv[i + 1], positions)) {
        return Usage("--positions needs \"AZ,EL;AZ,EL;...\": azimuths -180 to 180, elevations -90 to 90 degrees");
      }
      positionsGiven = true;
      ++i;
    } else if (std::strcmp(argv[i], "--binaural") == 0) {
      binauralAnalysis = true;
    } else if (angle >= 0) {
      std::string problem;
      if (!vekdemo::ReadAngle(argc, argv, i, angle, angles, problem)) return Usage(problem);
      (angle == 0 ? yawGiven : pitchOrRollGiven) = true;
    } else {
      return Usage(std::string("unknown option '") + argv[i] + "'");
    }
  }
  if (positional.size() != 2) return Usage("takes IN.wav OUT.wav");
  std::string const to = mode->name;
  bool const ambisonics = mode->type == ProcessorType::LsShProcessor;
  bool const loudspeakers = mode->type == ProcessorType::LsLsProcessor;
  bool const analysis = mode->type == ProcessorType::LsAnalysisProcessor;
  if (orderGiven && !ambisonics) return Usage("--order applies to --to ambisonics only");
  if (channelsGiven && !loudspeakers) return Usage("--channels applies to --to loudspeakers only");
  if (binauralAnalysis && !analysis) return Usage("--binaural applies to --to analysis only");
  if (yawGiven && !mode->yaw) return Usage("--yaw applies to --to virtual-binaural and binaural only");
  if (pitchOrRollGiven && !mode->pitchAndRoll) return Usage("--pitch and --roll apply to --to binaural only");
  char const* inPath = positional[0];
  char const* outPath = positional[1];

  SF_INFO inInfo{};
  vekdemo::SndFile in;
  if (int status = vekdemo::OpenWav(kCommand, inPath, inInfo, in)) return status;
  int const channels = inInfo.channels;
  if (inInfo.samplerate != kRate) {
    return vekdemo::Failure(kCommand, std::string(inPath) + " is at " + std::to_string(inInfo.samplerate) +
                                          " Hz; 48000 Hz needed");
  }
  // The input layout: one direction per channel.
  LoudspeakerConfig layout;
  if (positionsGiven) {
    if (static_cast<int>(positions.size()) != channels) {
      return vekdemo::Failure(kCommand, std::string(inPath) + " has " + std::to_string(channels) + " channels but " +
                                            std::to_string(positions.size()) + " positions were given");
    }
    layout = LoudspeakerConfig(channels);
    for (int i = 0; i < channels; ++i) layout.SetLoudspeakerPosition(i, positions[i].azimuth, positions[i].elevation);
  } else if (channels == k51Channels) {
    layout = Layout51();
  } else if (Listed(channels, kInputLayouts)) {
    layout = LoudspeakerConfig(channels);
  } else {
    return vekdemo::Failure(kCommand, std::string(inPath) + " has " + std::to_string(channels) +
                                          " channels, which have no default layout (2, 4, 5, 6, 7, 8, 10, 13 or 14); "
                                          "give --positions");
  }

  ProcessorType const type =
      analysis && binauralAnalysis ? ProcessorType::LsAnalysisProcessorBin : mode->type;
  vrprocessor::ProcessorConfig config;
  config.inputChannels = channels;
  config.outputChannels = ambisonics ? (order + 1) * (order + 1) : loudspeakers ? outputLayout : 2;
  config.frameSize = kFrame;
  config.sampleRate = kRate;
  // The re-panning processor's layout is its output; every other one takes the input layout.
  if (!loudspeakers) config.lsConfig = layout;

  std::unique_ptr<vrprocessor::IProcessor> processor;
  if (int status = vekdemo::MakeRenderer(kCommand, type, config, to, processor)) return status;
  if (loudspeakers) {
    auto* spatial = vrprocessor::ControlFactory::GetControl<vrprocessor::IInputSpatialControl>(processor.get());
    if (!spatial) return vekdemo::Failure(kCommand, "the re-panning renderer has no input spatial control");
    for (int i = 0; i < channels; ++i) {
      ChannelMetadata kind = ChannelMetadata::Loudspeaker;
      layout.GetChannelMetadata(i, kind);
      double az = 0.0, el = 0.0;
      layout.GetLoudspeakerPosition(i, az, el);
      int const refused = kind == ChannelMetadata::Lfe ? spatial->SetChannelMetadata(i, kind)
                                                        : spatial->SetChannelPosition(i, az, el, 1.0);
      if (refused) return vekdemo::Failure(kCommand, "channel " + std::to_string(i) + "'s position was refused");
    }
  }
  if (mode->yaw && !vekdemo::SetListener(processor.get(), angles, mode->pitchAndRoll)) {
    return vekdemo::Failure(kCommand, "the " + to + " renderer has no listener control");
  }

  std::unique_ptr<vekdemo::DirectionReport> report;
  long frames = 0;
  const uint32_t mask = loudspeakers ? vekdemo::WavChannelMask(vrprocessor::LoudspeakerConfig(outputLayout)) : 0;
  if (int status = vekdemo::RunFramesWithDirections(kCommand, in.get(), channels, kFrame, kRate, *processor,
                                                    config.outputChannels, outPath, analysis, report, frames,
                                                    mask)) {
    return status;
  }
  std::string const source = positionsGiven ? "given positions" : channels == k51Channels ? "5.1" : "default layout";
  std::printf("ls-render: %s, %d channels (%s), %ld frames of %d samples, %d output channels (%s), latency %d "
              "samples -> %s\n",
              inPath, channels, source.c_str(), frames, kFrame, config.outputChannels,
              analysis && binauralAnalysis ? "analysis, binaural" : to.c_str(), processor->GetLatency(), outPath);
  if (ambisonics) std::printf("ls-render: ambisonic order %d, ACN channel order, SN3D normalisation\n", order);
  if (report) report->Print(frames, kFrame);
  return vekdemo::kExitSuccess;
}

const vekdemo::Registration kReg{
    "ls-render", "Render a loudspeaker-layout WAV to binaural, stereo, ambisonics, another layout or an analysis", 34,
    &Run, 0};

}  // namespace

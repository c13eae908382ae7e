// vekdemo phone-render IN.wav OUT.wav --device NAME [--tuning FILE] --to binaural|loudspeakers|ambisonics
// [--channels N] [--order K]: renders a 48 kHz capture of a phone for playback, through one
// end-to-end processor chain at 1024 samples per frame.
//
// NAME is a phone (device type 0) of the tuning document (FILE, or the bundled document without
// --tuning), by nickname or uuid, and IN.wav has one channel per microphone of it. --to binaural
// renders two binaural channels, --to loudspeakers the default loudspeaker layout of N channels
// (1, 2, 4, 5, 7, 8, 10, 13 or 14; 5 when not given), --to ambisonics ambisonics of order K (0 to
// 4; 1 when not given), (K + 1)^2 channels in ACN order with SN3D normalisation. OUT.wav gets the
// chain's channels as 32-bit float, as many samples as IN.wav and aligned with it (wav_frames.h);
// the command prints one line with the device, the chain type,
// the frame count, the output channel count and the latency.
#include <sndfile.h>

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
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/processor_config.h"
#include "vrprocessor/processor_factory.h"

namespace {

constexpr int kFrame = 1024;
constexpr int kRate = 48000;

constexpr char kCommand[] = "phone-render";
constexpr char kUsage[] =
    "usage: vekdemo phone-render IN.wav OUT.wav --device NAME [--tuning FILE] --to binaural|loudspeakers|ambisonics\n"
    "       [--channels N] [--order K]\n"
    "  NAME: a phone (device type 0) of the tuning document (--tuning FILE, else the bundled one)\n"
    "  IN.wav: 48000 Hz, one channel per microphone of NAME\n"
    "  --to binaural: 2 binaural channels\n"
    "  --to loudspeakers [--channels N]: the default loudspeaker layout of N channels\n"
    "    (N = 1, 2, 4, 5, 7, 8, 10, 13 or 14; default 5)\n"
    "  --to ambisonics [--order K]: (K + 1)^2 ambisonic channels, ACN order, SN3D (K = 0 to 4; default 1)\n";

int Usage(std::string const& problem) { return vekdemo::UsageError(kCommand, problem, kUsage); }

constexpr int kLayoutChannels[] = {1, 2, 4, 5, 7, 8, 10, 13, 14};

// A whole number in [low, high] (any value for --channels, checked against the layouts after).
bool ParseCount(char const* text, long low, long high, int& value) {
  char* end = nullptr;
  long const v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

int Run(int argc, char** argv) {
  std::vector<char const*> positional;
  std::string to, device, tuning;
  int layoutChannels = 5, order = 1;
  bool channelsGiven = false, orderGiven = false;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    vekdemo::Argument const kind = vekdemo::ReadArgument(argv[i], ended);
    if (kind != vekdemo::Argument::kOption) {
      if (kind == vekdemo::Argument::kOperand) positional.push_back(argv[i]);
      continue;
    }
    bool const hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--to") == 0) {
      if (!hasValue) return Usage("--to needs binaural, loudspeakers or ambisonics");
      to = argv[++i];
      if (to != "binaural" && to != "loudspeakers" && to != "ambisonics") return Usage("unknown --to '" + to + "'");
    } else if (std::strcmp(argv[i], "--device") == 0) {
      if (!hasValue || argv[i + 1][0] == '\0') return Usage("--device needs a device name");
      device = argv[++i];
    } else if (std::strcmp(argv[i], "--tuning") == 0) {
      if (!hasValue || argv[i + 1][0] == '\0') return Usage("--tuning needs a tuning document");
      tuning = argv[++i];
    } else if (std::strcmp(argv[i], "--channels") == 0) {
      bool known = false;
      if (hasValue && ParseCount(argv[i + 1], 1, 14, layoutChannels)) {
        for (int n : kLayoutChannels) known = known || n == layoutChannels;
      }
      if (!known) return Usage("--channels needs a count with a default layout: 1, 2, 4, 5, 7, 8, 10, 13 or 14");
      ++i;
      channelsGiven = true;
    } else if (std::strcmp(argv[i], "--order") == 0) {
      if (!hasValue || !ParseCount(argv[i + 1], 0, 4, order)) return Usage("--order needs an ambisonic order from 0 to 4");
      ++i;
      orderGiven = true;
    } else {
      return Usage(std::string("unknown option '") + argv[i] + "'");
    }
  }
  if (positional.size() != 2) return Usage("takes IN.wav OUT.wav");
  if (device.empty()) return Usage("--device NAME is needed");
  if (to.empty()) return Usage("--to binaural, loudspeakers or ambisonics is needed");
  if (channelsGiven && to != "loudspeakers") return Usage("--channels applies to --to loudspeakers only");
  if (orderGiven && to != "ambisonics") return Usage("--order applies to --to ambisonics only");
  char const* inPath = positional[0];
  char const* outPath = positional[1];
  std::string const tuningPath = tuning.empty() ? vekdemo::BundledTuningPath() : tuning;

  std::string error;
  if (!vekdemo::LoadTuningFile(tuningPath, error)) return vekdemo::Failure(kCommand, error);
  KubCaptureDevicePtr const record = get_device_type(device.c_str());
  if (!record) return vekdemo::Failure(kCommand, "the tuning document " + tuningPath + " has no device " + device);
  if (record->devicetype != 0) {
    return vekdemo::Failure(kCommand, "device " + device + " is not a phone (device type " +
                                          std::to_string(record->devicetype) + "); see camera-render");
  }
  if (int status = vekdemo::RefuseUnusableDevice(kCommand, tuningPath, *record)) return status;
  int const microphones = record->config.ap_tunings.spac_max_num_inputs;
  vekdemo::SndFile in;
  if (int status = vekdemo::OpenDeviceCapture(kCommand, inPath, device, microphones, kRate, in)) {
    return status;
  }

  vrprocessor::ProcessorType const type = to == "binaural"       ? vrprocessor::ProcessorType::MicBinProcessor
                                          : to == "loudspeakers" ? vrprocessor::ProcessorType::MicLsProcessorMobile
                                                                 : vrprocessor::ProcessorType::MicShProcessor;
  vrprocessor::ProcessorConfig config;
  config.inputChannels = microphones;
  config.outputChannels = to == "binaural" ? 2 : to == "loudspeakers" ? layoutChannels : (order + 1) * (order + 1);
  config.frameSize = kFrame;
  config.sampleRate = kRate;
  config.device = device;
  std::unique_ptr<vrprocessor::IProcessor> chain;
  if (int status = vekdemo::MakeDeviceChain(kCommand, type, config, to, chain)) return status;
  long frames = 0;
  if (int status = vekdemo::RunProcessorFrames(kCommand, in.get(), microphones, kFrame, kRate, *chain,
                                               config.outputChannels, outPath, nullptr, frames)) {
    return status;
  }
  vekdemo::PrintChainSummary(kCommand, type, config, frames, to, chain->GetLatency(), outPath);
  return vekdemo::kExitSuccess;
}

const vekdemo::Registration kReg{
    "phone-render", "Render a phone capture (WAV) to binaural, loudspeaker or ambisonic channels", 33, &Run, 0};

}  // namespace

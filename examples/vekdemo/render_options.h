// Pieces shared by the render subcommands: option values parsed from the full argument text, the
// --yaw/--pitch/--roll options, the listener set-up and the frame loop of one processor (or chain)
// between a WAV input and a float WAV output.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "command.h"
#include "direction_report.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/processor_config.h"
#include "vrprocessor/processor_factory.h"
#include "wav_frames.h"
#include "wav_input.h"

namespace vekdemo {

// A whole number from the full text.
inline bool ParseInt(char const* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0';
}

// A finite number in [low, high] from the full text.
inline bool ParseNumber(char const* text, double low, double high, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value) && value >= low && value <= high;
}

// A finite angle in [-360, 360] degrees.
inline bool ParseAngle(char const* text, double& value) { return ParseNumber(text, -360.0, 360.0, value); }

// The listener options, in the order of the angles they set (yaw, pitch, roll).
constexpr char const* kAngleOptions[3] = {"--yaw", "--pitch", "--roll"};

// 0, 1 or 2 for --yaw, --pitch or --roll; -1 for any other argument.
inline int AngleOption(char const* arg) {
  for (int k = 0; k < 3; ++k) {
    if (std::strcmp(arg, kAngleOptions[k]) == 0) return k;
  }
  return -1;
}

// Reads the value after the listener option argv[i] (`angle` as AngleOption gives it) into
// angles[angle] with ParseAngle and steps i over it. False, with the usage problem in `problem`,
// when the value is missing or no angle.
inline bool ReadAngle(int argc, char** argv, int& i, int angle, double (&angles)[3], std::string& problem) {
  if (i + 1 >= argc || !ParseAngle(argv[i + 1], angles[angle])) {
    problem = std::string(kAngleOptions[angle]) + " needs an angle in degrees from -360 to 360";
    return false;
  }
  ++i;
  return true;
}

// The entry of `modes` called `name`, or null.
template <class Mode, size_t N>
Mode const* FindMode(Mode const (&modes)[N], std::string const& name) {
  for (Mode const& m : modes) {
    if (name == m.name) return &m;
  }
  return nullptr;
}

// Opens IN.wav for reading; on failure prints "COMMAND: cannot read PATH: reason" and returns
// kExitFailure, else 0.
inline int OpenWav(char const* command, char const* path, SF_INFO& info, SndFile& file) {
  return OpenAudioInput(command, path, info, file);
}

// Turns the listener of `processor` to yaw angles[0] and, with pitchAndRoll, pitch angles[1] and
// roll angles[2] (degrees). False when the processor has no listener control.
inline bool SetListener(vrprocessor::IProcessor* processor, double const (&angles)[3],
                        bool pitchAndRoll = true) {
  auto* listener = vrprocessor::ControlFactory::GetControl<vrprocessor::IListenerControl>(processor);
  if (!listener) return false;
  listener->SetYaw(angles[0]);
  if (pitchAndRoll) {
    listener->SetPitch(angles[1]);
    listener->SetRoll(angles[2]);
  }
  return true;
}

// RunWavFrames with one initialised processor (or chain) between the loop's planar buffers and an
// OUT.wav of `outputChannels` channels (with `channelMask`, wav_output.h), aligned with the input
// by the processor's latency.
inline int RunProcessorFrames(char const* command, SNDFILE* in, int channels, int frameSize, int sampleRate,
                              vrprocessor::IProcessor& processor, int outputChannels, char const* outPath,
                              FrameCallback const& onFrame, long& frames, uint32_t channelMask = 0) {
  return RunWavFrames(command, in, channels, frameSize, sampleRate, outputChannels, ProcessorStages(processor),
                      outPath, onFrame, frames, channelMask);
}

// RunProcessorFrames; with `directions`, `report` gets a DirectionReport of the processor's
// analysis metadata that takes in every frame, for the caller to print after its summary line.
inline int RunFramesWithDirections(char const* command, SNDFILE* in, int channels, int frameSize,
                                   int sampleRate, vrprocessor::IProcessor& processor, int outputChannels,
                                   char const* outPath, bool directions,
                                   std::unique_ptr<DirectionReport>& report, long& frames,
                                   uint32_t channelMask = 0) {
  if (directions) {
    report.reset(new DirectionReport(
        vrprocessor::ControlFactory::GetControl<vrprocessor::IAnalysisMetadataControl>(&processor)));
  }
  FrameCallback onFrame;
  if (report) onFrame = [&report](long done, long) { report->Accumulate(done); };
  return RunProcessorFrames(command, in, channels, frameSize, sampleRate, processor, outputChannels, outPath,
                            onFrame, frames, channelMask);
}

// Makes the processor of `type` and initialises it with `config`. On failure prints "COMMAND: the
// TO renderer is not available" or "COMMAND: Init of the TO renderer for N channels failed with
// status S" and returns kExitFailure, else 0.
inline int MakeRenderer(char const* command, vrprocessor::ProcessorType type,
                        vrprocessor::ProcessorConfig const& config, std::string const& to,
                        std::unique_ptr<vrprocessor::IProcessor>& processor) {
  vrprocessor::VRProcessorInit();
  vrprocessor::ProcessorFactory factory;
  processor.reset(factory.CreateProcessor(type));
  if (!processor) return Failure(command, "the " + to + " renderer is not available");
  if (unsigned int status = processor->Init(config)) {
    return Failure(command, "Init of the " + to + " renderer for " + std::to_string(config.inputChannels) +
                                " channels failed with status " + std::to_string(status));
  }
  return 0;
}

// Opens IN.wav as a capture of device `device`: `microphones` channels at sampleRate. On failure
// prints why and returns kExitFailure, else 0.
inline int OpenDeviceCapture(char const* command, char const* inPath, std::string const& device,
                             int microphones, int sampleRate, SndFile& in) {
  SF_INFO inInfo{};
  if (int status = OpenWav(command, inPath, inInfo, in)) return status;
  if (inInfo.samplerate != sampleRate || inInfo.channels != microphones) {
    return Failure(command, std::string(inPath) + " has " + std::to_string(inInfo.channels) +
                                " channels at " + std::to_string(inInfo.samplerate) + " Hz; device " +
                                device + " needs " + std::to_string(microphones) + " channels at " +
                                std::to_string(sampleRate) + " Hz");
  }
  return 0;
}

// Makes the processor chain of `type` and initialises it with `config` (config.device the
// device). On failure prints "COMMAND: the processor chain is not available" or "COMMAND: Init of
// the TO chain of device NAME with N channels failed with status S" and returns kExitFailure.
inline int MakeDeviceChain(char const* command, vrprocessor::ProcessorType type,
                           vrprocessor::ProcessorConfig const& config, std::string const& to,
                           std::unique_ptr<vrprocessor::IProcessor>& chain) {
  vrprocessor::VRProcessorInit();
  vrprocessor::ProcessorFactory factory;
  chain.reset(factory.CreateProcessor(type));
  if (!chain) return Failure(command, "the processor chain is not available");
  if (unsigned int status = chain->Init(config)) {
    return Failure(command, "Init of the " + to + " chain of device " + config.device + " with " +
                                std::to_string(config.inputChannels) + " channels failed with status " +
                                std::to_string(status));
  }
  return 0;
}

// The line a device-chain render prints when done.
inline void PrintChainSummary(char const* command, vrprocessor::ProcessorType type,
                              vrprocessor::ProcessorConfig const& config, long frames, std::string const& to,
                              int latency, char const* outPath) {
  std::printf(
      "%s: device %s (chain type %d), %ld frames of %d samples, %d output channels (%s), latency %d samples "
      "-> %s\n",
      command, config.device.c_str(), static_cast<int>(type), frames, config.frameSize, config.outputChannels,
      to.c_str(), latency, outPath);
}

}  // namespace vekdemo

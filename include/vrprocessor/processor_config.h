// The configuration record a processor is initialised with, and the sample layouts it names.
#pragma once

#include <cstdint>
#include <string>

#include "vekaudiocodec/export.h"
#include "vrprocessor/loudspeaker_config.h"

namespace vrprocessor {

// Sample layout of a processor's input or output.
enum class DataType : int32_t {
  Interleaved = 0,   // one float buffer, channels interleaved sample by sample
  Planar = 1,        // one float buffer per channel
  SplitComplex = 2,  // one SplitComplexArray of frameSize + 1 bins per channel
};

// Configuration handed to IProcessor::Init. The default holds 0 and 0 channels, planar input and
// output, frame size 0, rate 0, no capture device and the empty layout.
struct VEK_API ProcessorConfig {
  int inputChannels = 0;
  int outputChannels = 0;
  DataType inputType = DataType::Planar;
  DataType outputType = DataType::Planar;
  int frameSize = 0;           // samples per channel per Process call
  int sampleRate = 0;          // Hz
  std::string device;          // capture-device name (registry identifier or nickname, or a built-in
                               // device name); empty: no capture device
  LoudspeakerConfig lsConfig;  // output layout; empty (0 channels): none given
};

// Field by field: the six integers, the device name byte for byte and the layouts by
// LoudspeakerConfig's equality.
VEK_API bool operator==(ProcessorConfig const& a, ProcessorConfig const& b);
VEK_API bool operator!=(ProcessorConfig const& a, ProcessorConfig const& b);

}  // namespace vrprocessor

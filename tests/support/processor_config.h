// The processor configuration the tests start from: planar input and output at 48000 Hz.
#pragma once

#include <string>
#include <utility>

#include "vrprocessor/processor_config.h"

namespace testsupport {

inline vrprocessor::ProcessorConfig PlanarConfig(std::string device, int inputs, int outputs, int frame) {
  vrprocessor::ProcessorConfig c;
  c.device = std::move(device);
  c.inputChannels = inputs;
  c.outputChannels = outputs;
  c.frameSize = frame;
  c.sampleRate = 48000;
  c.inputType = vrprocessor::DataType::Planar;
  c.outputType = vrprocessor::DataType::Planar;
  return c;
}

}  // namespace testsupport

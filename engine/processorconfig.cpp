/*
 * Two configurations are equal when all eight fields compared here match; inequality negates that
 * test, so a field added to the equality test counts in both.
 */
#include "vrprocessor/processor_config.h"

namespace vrprocessor {

bool operator==(ProcessorConfig const& a, ProcessorConfig const& b) {
  return a.inputChannels == b.inputChannels && a.outputChannels == b.outputChannels &&
         a.inputType == b.inputType && a.outputType == b.outputType && a.frameSize == b.frameSize &&
         a.sampleRate == b.sampleRate && a.device == b.device && a.lsConfig == b.lsConfig;
}

bool operator!=(ProcessorConfig const& a, ProcessorConfig const& b) { return !(a == b); }

}  // namespace vrprocessor

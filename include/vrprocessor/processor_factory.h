// The process-wide processor registry: processors are created by type number.
//
// Part of the encoder library: link libvekaudioencoder to use it (the decoder library keeps its
// own registry and engine to itself). The processors it makes read the capture devices that
// vekaudioencoder::loadTuningDocument loaded.
//
// The registry is empty until VRProcessorInit fills it (an encoder's init fills it too). It takes
// no lock: VRProcessorInit must not run while another thread creates processors. A created
// processor does not depend on the registry afterwards.
#pragma once

#include <cstdint>
#include <memory>

#include "vekaudiocodec/export.h"
#include "vrprocessor/iprocessor.h"

namespace vrprocessor {

// Registry keys. The numbers are stored in processing-chain tables and chain records, so they
// never change.
enum class ProcessorType : int32_t {
  BypassProcessor = 0,
  GainEstimationProcessor = 1,
  LateralProcessor = 2,
  LsAnalysisProcessor = 3,
  LsAnalysisProcessorBin = 4,
  LsBinProcessor = 5,
  LsBinProcessorVek = 6,
  LsLsProcessor = 7,
  LsShProcessor = 8,
  MicAnalysisProcessorMobile = 9,
  MicAnalysisProcessorMobileBin = 10,
  MicAnalysisProcessorVek = 11,
  MicAnalysisProcessorVekBin = 12,
  MicAnalysisProcessorVekFocus = 13,
  MicAnalysisProcessorVekFocusBin = 14,
  MicBinProcessor = 15,
  MicBinProcessorVek = 16,
  MicEnhancementProcessor = 17,
  MicLsProcessorHoa = 18,
  MicLsProcessorMobile = 19,
  MicLsProcessorVek = 20,
  MicShProcessor = 21,
  MixerProcessor = 22,
  ShAnalysisProcessor = 23,
  ShAnalysisProcessorBin = 24,
  ShBinProcessor = 25,
  ShLsProcessor = 26,
  SynthesisBinProcessor = 27,
  SynthesisBinProcessorVek = 28,
  SynthesisLsProcessor = 29,
  SynthesisLsProcessorDec = 30,
  SynthesisShProcessor = 31,
};

// Initialises the FFT dependency (on every call), clears the registry and registers the 32
// processor types. True on success; false, with the registry left empty, when memory runs out.
VEK_API bool VRProcessorInit();

// Front of the registry. Every factory object works on the one process-wide registry.
class VEK_API ProcessorFactory {
 public:
  ProcessorFactory();
  ~ProcessorFactory();
  ProcessorFactory(ProcessorFactory const&) = delete;
  ProcessorFactory& operator=(ProcessorFactory const&) = delete;

  // A new processor of the registered type, owned by the caller; null when nothing is registered
  // under the type or creation fails.
  IProcessor* CreateProcessor(ProcessorType type);

  // "VekAudioSDK-3.6.0-HEAD-31182676".
  static char const* VersionString();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vrprocessor

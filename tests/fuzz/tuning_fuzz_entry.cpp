// One fuzz input of the tuning-document loader and the processors that read its devices.
#include "tuning_fuzz_entry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "buffers.h"
#include "devconfig.h"
#include "logger_registry.h"
#include "processorregistry.h"
#include "tuningparametermanager.h"
#include "vrprocessor/processor_factory.h"

namespace tuningfuzz {
namespace {

// Fails loudly: the sanitizers and libFuzzer report an abort.
void requireAt(bool condition, int line) {
  if (!condition) {
    std::fprintf(stderr, "tuning fuzz invariant broken at line %d\n", line);
    std::abort();
  }
}
#define require(condition) requireAt((condition), __LINE__)

// Counts the library's info lines, the level every refusal is logged at.
struct CountingLogger : vekaudiocodec::Logger {
  void log(vekaudiocodec::LoggerLevel level, const char* text) override {
    require(text != nullptr);
    if (level == vekaudiocodec::kLoggerLevelInfo) ++infoLines;
  }
  int infoLines = 0;
};

using vrprocessor::DataType;
using vrprocessor::ProcessorType;

struct Kind {
  ProcessorType type;
  int frameSize;
};
constexpr Kind kKinds[] = {{ProcessorType::MicAnalysisProcessorMobile, 1024},
                           {ProcessorType::MicAnalysisProcessorVek, 512},
                           {ProcessorType::MicEnhancementProcessor, 1024}};

void ensureRegistered() {
  std::vector<ProcessorType> const types = vrprocessor::RegisteredProcessorTypes();
  for (Kind const& k : kKinds) {
    if (std::find(types.begin(), types.end(), k.type) == types.end()) {
      vrprocessor::RegisterAnalysisProcessors();
      return;
    }
  }
}

// Every getter and validator of the device's configuration; the pointers they hand out are read.
void readConfiguration(std::string const& name, int channels) {
  std::unique_ptr<devconfig::DeviceConfig> config = devconfig::MakeDeviceConfig(name);
  require(config != nullptr);
  require(config->GetVrDeviceConfig() != nullptr);
  require(config->GetKubCaptureDeviceConfig() != nullptr);
  require(config->GetApTunings() && config->GetBfTunings() && config->GetSfTunings());
  require(config->GetNoiseMicParameters() != nullptr);
  int const hpCount = config->GetHpTuneMicParameterCount();
  require(hpCount > 0);
  float const* hp = config->GetHpTuneMicParameters();
  float sum = 0.0f;
  for (int i = 0; i < hpCount; ++i) sum += hp[i];
  (void)sum;
  config->GetNoiseWindParameters();
  config->GetSoundSourceParameters();
  for (int processor = -1; processor <= 7; ++processor) {
    for (AgcParameters const* p : config->GetAgcParameters(processor)) require(p && p->AgcProcessor == processor);
  }
  config->isSelfieOrientation();
  config->isPortraitOrientation();
  config->isRotatedOrientation();
  devconfig::ValidateDevice(name);
  devconfig::ValidateMobileDevice(name);
  devconfig::ValidateVrDevice(name);
  devconfig::ValidateInternalVrDevice(name);
  devconfig::ValidateDeviceWithVrProtos(name);
  devconfig::ValidateDevice(name, channels);
  devconfig::ValidateMobileDevice(name, channels);
  devconfig::ValidateVrDevice(name, channels);
  devconfig::ValidateInternalVrDevice(name, channels);
  devconfig::ValidateDeviceWithVrProtos(name, channels);
}

// The device's microphone count: its analysis inputs, else the built-in entry's microphones.
int microphoneCount(KubCaptureDevice const& device, std::string const& name) {
  int const inputs = device.config.ap_tunings.spac_max_num_inputs;
  if (inputs >= 1 && inputs <= kMaxChannels) return inputs;
  std::unique_ptr<devconfig::DeviceConfig> config = devconfig::MakeDeviceConfig(name);
  int const mics = config ? config->GetVrDeviceConfig()->micCount : 0;
  return mics >= 1 && mics <= kMaxChannels ? mics : 2;
}

// Initialises one processor kind with the device; when it initialises, two frames of silence must
// come out finite.
void runProcessor(vrprocessor::ProcessorFactory& factory, Kind const& kind, std::string const& name, int channels,
                  Outcome& outcome) {
  std::unique_ptr<vrprocessor::IProcessor> p(factory.CreateProcessor(kind.type));
  require(p != nullptr);
  vrprocessor::ProcessorConfig c;
  c.device = name;
  c.inputChannels = channels;
  c.outputChannels = kind.type == ProcessorType::MicEnhancementProcessor ? std::min(channels, 2) : 2;
  c.frameSize = kind.frameSize;
  c.sampleRate = 48000;
  c.inputType = DataType::Planar;
  c.outputType = DataType::Planar;

  CountingLogger logger;
  require(vekaudiocodec::register_logger(logger, vekaudiocodec::kLoggerLevelInfo));
  unsigned int const status = p->Init(c);
  vekaudiocodec::unregister_logger(logger);
  if (status == 1) {
    if (logger.infoLines == 0) {
      std::fprintf(stderr, "processor type %d refused device \"%s\" with %d channels without a reason\n",
                   static_cast<int>(kind.type), name.c_str(), channels);
    }
    require(logger.infoLines > 0);  // a refusal says why
    ++outcome.refused;
  }
  if (status != 0) return;
  ++outcome.initialised;

  BufferArray<float> in(c.inputChannels, c.frameSize);
  BufferArray<float> out(c.outputChannels, c.frameSize);
  p->SetInputBuffer(in.pointers.data());
  p->SetOutputBuffer(out.pointers.data());
  for (int frame = 0; frame < 2; ++frame) {
    require(p->Process() == 0);
    for (int ch = 0; ch < c.outputChannels; ++ch) {
      for (int n = 0; n < c.frameSize; ++n) require(std::isfinite(out.pointers[ch][n]));
    }
  }
}

}  // namespace

Outcome runOne(const uint8_t* data, size_t size) {
  Outcome outcome;
  ensureRegistered();
  TuningParameterManager& registry = TuningParameterManager::getInstance();
  {
    // A private copy: the document is read through its exact extent, so the sanitizer sees any
    // overread.
    std::vector<char> text(data, data + size);
    CountingLogger logger;
    require(vekaudiocodec::register_logger(logger, vekaudiocodec::kLoggerLevelInfo));
    outcome.loaded = registry.loadTuningDocument(text.empty() ? nullptr : text.data(), text.size());
    vekaudiocodec::unregister_logger(logger);
    if (!outcome.loaded) require(logger.infoLines > 0);
  }
  std::vector<const char*> const names = registry.getDeviceList();
  outcome.devices = static_cast<int>(names.size());
  require(outcome.loaded == !names.empty());  // a failed load leaves the registry empty
  require(names.size() == registry.deviceCount());

  vrprocessor::ProcessorFactory factory;
  int configured = 0;  // devices whose configuration was read
  for (KubCaptureDevicePtr const& device : registry.getDevices()) {
    require(device != nullptr);
    // The name a host would pass: the nickname, else the identifier.
    const char* id = device->nickname && *device->nickname ? device->nickname : device->uuid;
    if (!id || !*id) continue;
    std::string const name = id;
    require(get_device_type(id) != nullptr);
    registry.getInitActions(id);
    registry.getPostCtrlActions(id);
    if (configured >= kMaxConfiguredDevices) continue;
    int const channels = microphoneCount(*device, name);
    readConfiguration(name, channels);
    if (configured++ >= kMaxProcessedDevices) continue;
    for (Kind const& kind : kKinds) runProcessor(factory, kind, name, channels, outcome);
  }

  // Leave the registry empty: a document without devices empties it.
  static char const kEmpty[] = "{}";
  require(!registry.loadTuningDocument(kEmpty, sizeof kEmpty - 1));
  require(registry.deviceCount() == 0);
  return outcome;
}

}  // namespace tuningfuzz

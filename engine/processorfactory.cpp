/*
 * Keeps one process-wide map from processor type to creator function, from which ProcessorFactory
 * builds its objects. A type has to be registered before CreateProcessor can return anything but
 * null for it.
 */
#include <map>
#include <utility>

#include "processorregistry.h"
#include "allocation_note.h"
#include "vrprocessor/processor_factory.h"

namespace vrprocessor {

namespace {

// Ordered by key; empty until VRProcessorInit.
std::map<ProcessorType, ProcessorCreator>& Registry() {
  // Built on the first call, so registration works even while other static objects are still being
  // initialised.
  static std::map<ProcessorType, ProcessorCreator> registry;
  return registry;
}

}  // namespace

void RegisterProcessor(ProcessorType type, ProcessorCreator creator) {
  Registry()[type] = std::move(creator);
}

void ClearProcessorRegistry() { Registry().clear(); }

std::vector<ProcessorType> RegisteredProcessorTypes() {
  std::vector<ProcessorType> keys;
  for (auto const& entry : Registry()) keys.push_back(entry.first);
  return keys;
}

struct ProcessorFactory::Impl {};

ProcessorFactory::ProcessorFactory() : impl_(std::make_unique<Impl>()) {}
ProcessorFactory::~ProcessorFactory() = default;

IProcessor* ProcessorFactory::CreateProcessor(ProcessorType type) {
  auto const& registry = Registry();
  auto it = registry.find(type);
  // An unknown type and an empty creator both give null, as does a creator that throws.
  if (it == registry.end() || !it->second) return nullptr;
  try {
    return it->second();
  } catch (...) {
    vrprocessor::NoteCurrentException();
    return nullptr;
  }
}

char const* ProcessorFactory::VersionString() { return "VekAudioSDK-3.6.0-HEAD-31182676"; }

}  // namespace vrprocessor

// Helpers of the processor-chain tests: configurations, registry creation, access to a
// composite's stages and record, and the registry devices of the tuning fixture.
#pragma once

#include <memory>
#include <string>

#include "chains.h"
#include "phone_beams.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/processor_factory.h"
#include "support/processor_config.h"

namespace chaintest {

using vrprocessor::DataType;
using vrprocessor::IProcessor;
using vrprocessor::ProcessorConfig;
using vrprocessor::ProcessorType;

inline ProcessorConfig Config(int frame, int inputs, int outputs, std::string device) {
  return testsupport::PlanarConfig(std::move(device), inputs, outputs, frame);
}

inline std::unique_ptr<IProcessor> Make(int type) {
  vrprocessor::ProcessorFactory factory;
  return std::unique_ptr<IProcessor>(factory.CreateProcessor(static_cast<ProcessorType>(type)));
}

template <class I>
I* ControlOf(IProcessor const* p) {
  return vrprocessor::ControlFactory::GetControl<I, IProcessor>(p);
}

// Reaches the composite's protected parts through member pointers taken in a derived class.
struct Access : CompositeProcessor {
  static IProcessor* Stage(CompositeProcessor& c, int which) {
    auto member = which == 0 ? &Access::stage1 : &Access::stage2;
    return (c.*member).get();
  }
  static CompositeConfig Record(CompositeProcessor const& c, ProcessorConfig const& config) {
    auto hook = &Access::DoGetConfig;
    return (c.*hook)(config);
  }
  static ProcessorConfig& Stored(CompositeProcessor& c) { return c.*(&Access::config); }
};

// The whole tuning fixture ("phone3mic", "yr1", "wexol360p1", ...) with "phone4mic" carrying its
// generated beams.
inline bool LoadDevices() { return phonefixture::LoadPhoneWithBeams(); }

}  // namespace chaintest

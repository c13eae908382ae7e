// Stand-ins for processor classes whose processing is not built yet.
//
// Such a class has its final name, bases and registry key, and the rules below: every list empty
// (so validation accepts every configuration), no layout rule, inner gain 1, no controls. Its
// DoInit and DoProcess fail with 1, so Init returns 1 for every configuration and nothing unbuilt
// ever reports success. Its observer operations refuse with 1 or do nothing. The class that
// replaces a stand-in brings its own rules.
#pragma once

#include "baseprocessor.h"
#include "supportedconfig.h"

// The rule set of every stand-in (built once, copied by each constructor).
SupportedConfig const& UnbuiltProcessorRules();

// Create, the default constructor and the failing hooks, inside the class body of `Class`.
#define VEK_UNBUILT_PROCESSOR(Class)                                              \
 public:                                                                          \
  static vrprocessor::IProcessor* Create() { return new Class(); }                \
  Class() { SetSupportedConfig(UnbuiltProcessorRules()); }                        \
  void Uninit() override { Reset(); }                                             \
                                                                                  \
 protected:                                                                       \
  unsigned int DoInit(vrprocessor::ProcessorConfig const&) override { return 1; } \
  int DoGetLatency() const override { return 0; }                                 \
  unsigned int DoProcess() override { return 1; }                                 \
                                                                                  \
 public:

// Refusing answers of each observer interface a stand-in carries.
#define VEK_UNBUILT_INPUT_CONTROL_OBSERVER            \
  void GetChannelGain(int, double&) const override {} \
  void SetChannelGain(int, double) override {}        \
  void GetChannelMute(int, bool&) const override {}   \
  void SetChannelMute(int, bool) override {}

#define VEK_UNBUILT_SPATIAL_CONTROL_OBSERVER                                 \
  int SetChannelPosition(int, double, double, double) override { return 1; } \
  void GetChannelPosition(int, double&, double&, double&) override {}        \
  void SetChannelMetadata(int, vrprocessor::ChannelMetadata) override {}

#define VEK_UNBUILT_SYNTHESIS_METADATA_OBSERVER \
  void StaticMetadataChanged(int, int) override {}

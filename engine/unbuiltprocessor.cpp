/*
 * Builds one shared rule set on first use, with the layout check off and unit gain.
 */
#include "unbuiltprocessor.h"

namespace {

SupportedConfig MakeUnbuiltRules() {
  SupportedConfig rules;
  rules.lsConfigTypes = {LsConfigType::None};
  rules.innerGains = {1.0f};
  return rules;
}

}  // namespace

SupportedConfig const& UnbuiltProcessorRules() {
  static SupportedConfig const rules = MakeUnbuiltRules();
  return rules;
}

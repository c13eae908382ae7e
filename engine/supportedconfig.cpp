/*
 * Matches a configured device name against a listed one, asking the devconfig validators only when
 * the strings differ, and looks up whether a control is offered.
 */
#include "supportedconfig.h"

#include "devconfig.h"

template <>
bool DEVICE<std::string>(std::string a, std::string b) {
  return !a.empty() && (a == b || devconfig::ValidateDevice(a));
}

template <>
bool DEVICE_VR<std::string>(std::string a, std::string b) {
  return !a.empty() && (a == b || devconfig::ValidateVrDevice(a));
}

template <>
bool DEVICE_MOBILE<std::string>(std::string a, std::string b) {
  return !a.empty() && (a == b || devconfig::ValidateMobileDevice(a));
}

template <>
bool DEVICE_OPTIONAL<std::string>(std::string a, std::string b) {
  // An empty name passes here without reaching the validator.
  return a.empty() || a == b || devconfig::ValidateDevice(a);
}

bool IsControlSupported(std::vector<std::pair<Control, bool>> const& controls, Control kind) {
  for (auto const& entry : controls) {
    if (entry.first == kind) return entry.second;
  }
  return false;
}

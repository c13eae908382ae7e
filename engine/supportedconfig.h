// Supported-configuration rules: the data that says which configurations a processor accepts,
// which AGC modes its AGC control may take, its inner gain and the controls it offers.
//
// Each rule is a list of allowed values plus a comparator from a small vocabulary, called as
// compare(configuration value, listed value). A rule with an empty list accepts every value; one
// with values passes when the comparator matches at least one of them. BaseProcessor::
// ValidateConfig applies the rules in a fixed order (baseprocessor.h). Each processor source file
// holds its rules as one file-static SupportedConfig; the processor's constructor installs a copy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "controls.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/processor_config.h"

// The loudspeaker-layout rule. Values other than these four are no check.
enum class LsConfigType : int32_t {
  None = 0,          // no check
  Empty = 1,         // the layout must be empty
  EmptyOrInput = 2,  // empty, or one channel per input channel
  Validated = 3,     // the output layout is validated, with at most one LFE channel
};

template <class T>
using RuleCompare = std::function<bool(T, T)>;

struct SupportedConfig {
  std::vector<int> frameSizes;
  RuleCompare<int> frameSizeCompare;
  std::vector<int> sampleRates;
  RuleCompare<int> sampleRateCompare;
  std::vector<std::string> deviceNames;
  RuleCompare<std::string> deviceNameCompare;
  std::vector<int> inputChannelCounts;
  RuleCompare<int> inputChannelCompare;
  std::vector<int> outputChannelCounts;
  RuleCompare<int> outputChannelCompare;
  std::vector<vrprocessor::DataType> inputDataTypes;
  RuleCompare<vrprocessor::DataType> inputDataTypeCompare;
  std::vector<vrprocessor::DataType> outputDataTypes;
  RuleCompare<vrprocessor::DataType> outputDataTypeCompare;
  std::vector<LsConfigType> lsConfigTypes;      // one entry; only the first is read, none = no check
  std::vector<float> innerGains;                // exactly one entry, or Init fails
  std::vector<vrprocessor::AGC_MODE> agcModes;  // empty without AGC
  // The flag of the first entry of a kind says whether it is offered; an unlisted kind is not.
  std::vector<std::pair<Control, bool>> controls;
};

// Comparators, (a, b) = (configuration value, listed value).
template <class T>
bool GREATER(T a, T b) {
  return a > b;
}
template <class T>
bool EQUAL(T a, T b) {
  return a == b;
}
// a is nonzero and a whole multiple of b; b = 0 never matches.
template <class T>
bool MULTIPLE(T a, T b) {
  return a != 0 && b != 0 && a % b == 0;
}
template <class T>
bool ANY(T, T) {
  return true;
}
// The device family: a must not be empty (except for DEVICE_OPTIONAL); a equal to b passes
// before the devconfig validator is asked.
template <class T>
bool DEVICE(T a, T b);
template <class T>
bool DEVICE_VR(T a, T b);
template <class T>
bool DEVICE_MOBILE(T a, T b);
template <class T>
bool DEVICE_OPTIONAL(T a, T b);

template <>
bool DEVICE<std::string>(std::string a, std::string b);
template <>
bool DEVICE_VR<std::string>(std::string a, std::string b);
template <>
bool DEVICE_MOBILE<std::string>(std::string a, std::string b);
template <>
bool DEVICE_OPTIONAL<std::string>(std::string a, std::string b);

// True for an empty list; otherwise true when compare(value, listed) holds for at least one
// listed value. Every listed value is tried, in order. A missing comparator matches nothing.
template <class T>
bool RunForeach(T value, std::vector<T> const& list, RuleCompare<T> const& compare) {
  if (list.empty()) return true;
  if (!compare) return false;
  bool found = false;
  for (T const& listed : list) {
    if (compare(value, listed)) found = true;
  }
  return found;
}

// The flag of the first entry of this kind; false when none.
bool IsControlSupported(std::vector<std::pair<Control, bool>> const& controls, Control kind);

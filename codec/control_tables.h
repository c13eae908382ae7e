// The control-name table and the two validation tables of the codec control vocabulary
//. Process-wide constants, built at load and never modified.
#ifndef VEKAUDIOCODEC_CONTROL_TABLES_H_
#define VEKAUDIOCODEC_CONTROL_TABLES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vekaudiocodec/audio_control.h"
#include "vekaudioencoder/control_value_type.h"

namespace vekaudiocodec {

// One row of the control-name table.
struct ControlNameEntry {
  uint32_t valueId;                        // four-character value identifier
  vekaudioencoder::ControlValueType type;  // how a set carries its value
  CodecControllerID controller;
};

// Inclusive real range of a state.
struct ControlRange {
  double minimum;
  double maximum;
};

// Control name to (value identifier, type, controller); ordered by name. Looks up with
// std::string_view or const char* without allocating.
using ControlNameTable = std::map<std::string, ControlNameEntry, std::less<>>;
// Controller identifier or state key to the allowed value codes, in order.
using ControlValueTable = std::map<uint32_t, std::vector<uint32_t>>;
// State key to its inclusive real range.
using ControlRangeTable = std::map<uint32_t, ControlRange>;

const ControlNameTable& controlNameTable() noexcept;
const ControlValueTable& controlValueTable() noexcept;
const ControlRangeTable& controlRangeTable() noexcept;

// The row of a control name; null when the name has no row.
const ControlNameEntry* findControlByName(std::string_view name) noexcept;
const ControlNameEntry* findControlByName(const char* name) noexcept;  // null gives null
// The name of the row whose value identifier is valueId (the backward lookup); null when none.
// The entry goes to *entry when entry is non-null.
const char* findControlByValueId(uint32_t valueId, ControlNameEntry* entry = nullptr) noexcept;

}  // namespace vekaudiocodec

#endif  // VEKAUDIOCODEC_CONTROL_TABLES_H_

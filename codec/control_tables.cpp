// Control vocabulary tables.
#include "control_tables.h"

namespace vekaudiocodec {

using vekaudioencoder::kControlValueDouble;
using vekaudioencoder::kControlValueInt;
using vekaudioencoder::kControlValueNone;

// Holds the constant tables of the control vocabulary and searches the name table in both
// directions. Each table is a function-local static, built by the first call to its accessor; the
// initialiser of gTablesBuilt makes those calls while the library loads, so later calls only read.
// Because the tables never change afterwards, pointers into them stay valid for callers to keep.
// The accessors are noexcept, so an allocation failure while a table is being built ends the
// program.
const ControlNameTable& controlNameTable() noexcept {
  static const ControlNameTable table = {
      {"kFocusOnMode", {kValueFocusOn, kControlValueInt, kControllerFocus}},
      {"kFocusOffMode", {kValueFocusOff, kControlValueInt, kControllerFocus}},
      {"kFocusMode", {kStateFocusMode, kControlValueInt, kControllerFocus}},
      {"kFocusAzimuth", {kStateFocusAzimuth, kControlValueDouble, kControllerFocus}},
      {"kFocusElevation", {kStateFocusElevation, kControlValueDouble, kControllerFocus}},
      {"kFocusGain", {kStateFocusGain, kControlValueDouble, kControllerFocus}},
      {"kFocusSectorWidth", {kStateFocusSectorWidth, kControlValueDouble, kControllerFocus}},
      {"kFocusSectorHeight", {kStateFocusSectorHeight, kControlValueDouble, kControllerFocus}},
      {"kAgcOffMode", {kValueAgcOff, kControlValueNone, kControllerAgc}},
      {"kAgcLimiterMode", {kValueAgcLimiter, kControlValueNone, kControllerAgc}},
      {"kAgcUserMode", {kValueAgcUser, kControlValueNone, kControllerAgc}},
      {"kAgcAutoMode", {kValueAgcAuto, kControlValueNone, kControllerAgc}},
      {"kHpFilterCutoffOffMode", {kValueHpFilterOff, kControlValueNone, kControllerHpFilter}},
      {"kHpFilterCutoffLowMode", {kValueHpFilterLow, kControlValueNone, kControllerHpFilter}},
      {"kHpFilterCutoffMidMode", {kValueHpFilterMid, kControlValueNone, kControllerHpFilter}},
      {"kHpFilterCutoffHighMode", {kValueHpFilterHigh, kControlValueNone, kControllerHpFilter}},
      {"kChannelGain", {kStateChannelGain, kControlValueDouble, kControllerChannel}},
      {"kWnrToggle", {kStateWnrToggle, kControlValueInt, kControllerWnr}},
      {"kWnrOnValue", {kValueWnrOn, kControlValueInt, kControllerWnr}},
      {"kWnrOffValue", {kValueWnrOff, kControlValueInt, kControllerWnr}},
  };
  return table;
}

// The keys are of two kinds. AGC and high-pass modes are set by a bare code, so their rows are
// keyed by controller; focus mode and the wind-noise toggle are set through a key, so theirs are
// keyed by state. Both kinds share one number space, and std::map would silently drop a second row
// with an equal key.
const ControlValueTable& controlValueTable() noexcept {
  static const ControlValueTable table = {
      {kControllerAgc, {kValueAgcOff, kValueAgcLimiter, kValueAgcAuto, kValueAgcUser}},
      {kControllerHpFilter, {kValueHpFilterOff, kValueHpFilterLow, kValueHpFilterMid, kValueHpFilterHigh}},
      {kStateFocusMode, {kValueFocusOn, kValueFocusOff}},
      {kStateWnrToggle, {kValueWnrOn, kValueWnrOff}},
  };
  return table;
}

// Both ends belong to the range: a focus gain of 5.0 is inside, 5.1 is outside. Not every
// real-valued state has a row, kStateChannelGain for instance, so a lookup must allow for a miss.
const ControlRangeTable& controlRangeTable() noexcept {
  static const ControlRangeTable table = {
      {kStateFocusAzimuth, {-180.0, 180.0}},   {kStateFocusElevation, {-90.0, 90.0}},
      {kStateFocusGain, {0.0, 5.0}},           {kStateFocusSectorWidth, {0.0, 360.0}},
      {kStateFocusSectorHeight, {0.0, 180.0}},
  };
  return table;
}

const ControlNameEntry* findControlByName(std::string_view name) noexcept {
  const ControlNameTable& table = controlNameTable();
  const auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

const ControlNameEntry* findControlByName(const char* name) noexcept {
  // The test has to come first, since building a string_view from a null pointer is undefined
  // behaviour.
  return name == nullptr ? nullptr : findControlByName(std::string_view(name));
}

const char* findControlByValueId(uint32_t valueId, ControlNameEntry* entry) noexcept {
  // The map is ordered by name, so finding an identifier takes a linear scan. If two rows shared
  // an identifier, the name that sorts first would win.
  for (const auto& row : controlNameTable()) {
    if (row.second.valueId == valueId) {
      if (entry != nullptr) {
        *entry = row.second;
      }
      return row.first.c_str();
    }
  }
  // On a miss *entry is left as the caller had it.
  return nullptr;
}

namespace {
// The tables are built during static initialisation of the library, before any host call.
[[maybe_unused]] const bool gTablesBuilt =
    (controlNameTable(), controlValueTable(), controlRangeTable(), true);
}  // namespace

}  // namespace vekaudiocodec

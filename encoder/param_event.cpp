// Control events: validation, list insertion, replay and the event line.
#include "param_event.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "control_tables.h"

namespace paramfile {

const std::string kKeywordFrame = "frame:";
const std::string kKeywordEvent = "event:";
const std::string kKeywordValue = "value:";

using vekaudioencoder::kControlValueDouble;
using vekaudioencoder::kControlValueInt;
using vekaudioencoder::kControlValueNone;

// Stores the values unchecked; the setters and add into an event list do the validation. The
// counter and owner pointers are borrowed, may be null and are shared by copies of the event.
ParamEvent::ParamEvent(uint64_t framePosition, vekaudiocodec::CodecControllerID controller, uint32_t selector,
                       vekaudioencoder::ControlValueType type, int32_t valueInt, double valueDouble, bool pending,
                       const uint64_t* frameCounter, std::vector<ParamEvent>* owner)
    : framePosition_(framePosition),
      controller_(controller),
      selector_(selector),
      type_(type),
      valueInt_(valueInt),
      valueDouble_(valueDouble),
      pending_(pending),
      frameCounter_(frameCounter),
      owner_(owner) {}

namespace {

// A key without an entry is unrestricted, while an entry with an empty list refuses everything.
// setSelectorId looks up by controller, setValueInt by selector.
bool inAllowedList(uint32_t key, uint32_t value) {
  const auto& table = vekaudiocodec::controlValueTable();
  const auto it = table.find(key);
  if (it == table.end()) {
    return true;
  }
  return std::find(it->second.begin(), it->second.end(), value) != it->second.end();
}

}  // namespace

const std::vector<ParamEvent>& ParamEvent::ownerOrEmpty() const {
  static const std::vector<ParamEvent> kNoEvents;
  return owner_ != nullptr ? *owner_ : kNoEvents;
}

// A changed value makes an already replayed event pending again, then the fast-forward may clear
// it if it lies ahead or is superseded. An unchanged value never sets the flag.
bool ParamEvent::store(bool changed) {
  if (changed) {
    pending_ = true;
  }
  if (pending_) {
    fastForwardPastEvent(ownerOrEmpty());
  }
  return true;
}

bool ParamEvent::setSelectorId(unsigned int selector) {
  if (type_ != kControlValueNone || !inAllowedList(controller_, selector)) {
    return false;
  }
  const bool changed = selector != selector_;
  selector_ = selector;
  return store(changed);
}

// Negative values are looked up in their unsigned form: -1 is searched as 4294967295.
bool ParamEvent::setValueInt(int value) {
  if (type_ != kControlValueInt || !inAllowedList(selector_, static_cast<uint32_t>(value))) {
    return false;
  }
  const bool changed = value != valueInt_;
  valueInt_ = value;
  return store(changed);
}

bool ParamEvent::setValueDouble(double value) {
  if (type_ != kControlValueDouble) {
    return false;
  }
  // Both limits are inclusive: with a range of 0 to 1, 1.0 passes and 1.5 is refused. A selector
  // without an entry accepts any double, NaN included.
  const auto& table = vekaudiocodec::controlRangeTable();
  const auto it = table.find(selector_);
  // Written so that NaN fails the test.
  if (it != table.end() && !(it->second.minimum <= value && value <= it->second.maximum)) {
    return false;
  }
  // A NaN never compares equal: treat NaN to NaN as unchanged.
  const bool changed = !(value == valueDouble_) && !(std::isnan(value) && std::isnan(valueDouble_));
  valueDouble_ = value;
  return store(changed);
}

bool ParamEvent::isSupportedEvent() const {
  return vekaudiocodec::findControlByValueId(selector_) != nullptr;
}

// An integer 3 without a name, at frame 480, gives "frame: 480 event: NAME value: 3" and a
// newline, where NAME is the selector's table name. An integer that matches a known value id is
// written as that name instead.
std::string ParamEvent::serializeEvent() const {
  const char* name = vekaudiocodec::findControlByValueId(selector_);
  if (name == nullptr) {
    return "\n";
  }
  // 32 characters hold the 20 digits of the largest frame position. The array is reused for the
  // integer value once the frame digits are in the line.
  char number[32];
  const auto frameEnd = std::to_chars(number, number + sizeof number, framePosition_).ptr;
  std::string line;
  line.reserve(64);
  line += kKeywordFrame;
  line += ' ';
  line.append(number, frameEnd);
  line += ' ';
  line += kKeywordEvent;
  line += ' ';
  line += name;
  if (type_ == kControlValueInt) {
    line += ' ';
    line += kKeywordValue;
    line += ' ';
    const char* valueName = vekaudiocodec::findControlByValueId(static_cast<uint32_t>(valueInt_));
    if (valueName != nullptr) {
      line += valueName;
    } else {
      const auto end = std::to_chars(number, number + sizeof number, valueInt_).ptr;
      line.append(number, end);
    }
  } else if (type_ == kControlValueDouble) {
    line += ' ';
    line += kKeywordValue;
    line += ' ';
    // Fixed notation of a double needs up to 309 digits before the point.
    char real[400];
    // Six decimals are always written, so 0.5 becomes 0.500000, and to_chars ignores the locale,
    // so the separator stays a point.
    const auto result = std::to_chars(real, real + sizeof real, valueDouble_, std::chars_format::fixed, 6);
    if (result.ec == std::errc()) {
      line.append(real, result.ptr);
    }
  }
  line += '\n';
  return line;
}

// Uses the same name lookup as serializeEvent, so an event without a name is refused here and
// never becomes a bare newline.
bool ParamEvent::add(std::vector<std::string>& lines) const {
  if (!isSupportedEvent()) {
    return false;
  }
  lines.push_back(serializeEvent());
  return true;
}

// Validates by passing the event's own value through the setter for its type. The value equals
// itself, so this cannot set pending_.
bool ParamEvent::add(std::vector<ParamEvent>& list) {
  if (!isSupportedEvent()) {
    return false;
  }
  bool valid = false;
  switch (type_) {
    case kControlValueNone: valid = setSelectorId(selector_); break;
    case kControlValueInt: valid = setValueInt(valueInt_); break;
    case kControlValueDouble: valid = setValueDouble(valueDouble_); break;
    default: return false;
  }
  if (!valid) {
    return false;
  }
  // Finds the first strictly later event, so events at the same frame keep their order of
  // insertion: adding 10 to 0, 10, 20 puts it just before 20. The list must already be sorted by
  // frame.
  const auto position = std::find_if(list.begin(), list.end(), [this](const ParamEvent& other) {
    return other.framePosition_ > framePosition_;
  });
  fastForwardPastEvent(ownerOrEmpty());
  list.insert(position, *this);
  return true;
}

// Selector 0 means that the controller is addressed directly; with no value either, nothing is
// sent and the result is 0. pending_ is cleared even if the control is null or reports an error.
int ParamEvent::setControlEvent(vekaudiocodec::AudioControl* control) {
  int result = 0;
  if (control != nullptr) {
    if (selector_ != 0) {
      if (type_ == kControlValueDouble) {
        result = control->setState(controller_, selector_, valueDouble_);
      } else if (type_ == kControlValueInt) {
        result = control->setState(controller_, selector_, static_cast<int>(valueInt_));
      } else if (type_ == kControlValueNone) {
        result = control->setState(controller_, selector_);
      }
    } else if (type_ == kControlValueDouble) {
      result = control->setState(controller_, valueDouble_);
    } else if (type_ == kControlValueInt) {
      result = control->setState(controller_, static_cast<unsigned int>(valueInt_));
    }
  }
  pending_ = false;
  return result;
}

// Keeps an event pending only if its frame has been reached and no later event for the same
// controller, type and selector has been reached too. At counter 100, matching events at 40, 80
// and 120 leave only the one at 80 pending. Without a counter nothing stays pending.
void ParamEvent::fastForwardPastEvent(const std::vector<ParamEvent>& list) {
  if (frameCounter_ == nullptr) {
    pending_ = false;
    return;
  }
  if (!pending_) {
    return;
  }
  const uint64_t counter = *frameCounter_;
  if (framePosition_ > counter) {
    pending_ = false;
    return;
  }
  for (const ParamEvent& other : list) {
    // The strict comparison keeps an event from superseding itself when it is in the list, and
    // lets two events at the same frame both stay pending.
    if (other.controller_ == controller_ && other.type_ == type_ && other.selector_ == selector_ &&
        other.framePosition_ > framePosition_ && other.framePosition_ <= counter) {
      pending_ = false;
      return;
    }
  }
}

}  // namespace paramfile

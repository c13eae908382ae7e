// The control-parameter reader: the version and static lines, the event lines, the event list
// and its replay. Numbers are read with std::from_chars, so the process locale plays no part and
// no exception leaves the reader.
#include "param_reader_v1.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>

#include "control_tables.h"
#include "logger_registry.h"

namespace vekaudioencoder {

namespace {

using paramfile::ParamEvent;

// Turns a control-parameter text into an encoder configuration and a list of timed events, and
// replays those events frame by frame. ParamReader::create reads the version line and leaves the
// file at the static line, so Init on the returned reader must go on with the same file.
// EncoderInitParametersV1 keeps the parsed static and attribute values until setInitConfig and
// setInitMeta hand them out. ParseLine and the add overloads fill events_; the setDynamicEvents
// overloads compare frame positions with frameCounter_ and then move it. Events are built with the
// addresses of both members, which ties them to their reader.
constexpr const char* kLogTag = "Control text";

// A whole token as a decimal integer of type T with an optional "-"; false when it is anything
// else or does not fit.
template <typename T>
bool parseDecimal(std::string_view token, T& value) {
  if (token.empty() || token[0] == '+') {
    return false;
  }
  T parsed{};
  const char* end = token.data() + token.size();
  const auto result = std::from_chars(token.data(), end, parsed, 10);
  // from_chars stops at the first character it cannot use, so "12a" leaves result.ptr before end
  // and is refused. A number too large for T sets ec. In both cases value stays untouched.
  if (result.ec != std::errc() || result.ptr != end) {
    return false;
  }
  value = parsed;
  return true;
}

bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next run of non-white characters from p on (empty at the end of the text); p moves past it.
std::string_view nextToken(const char*& p) {
  while (*p != '\0' && isWhite(*p)) {
    ++p;
  }
  const char* start = p;
  while (*p != '\0' && !isWhite(*p)) {
    ++p;
  }
  return std::string_view(start, static_cast<size_t>(p - start));
}

// The buffer at out needs maxLength + 1 bytes for the terminator. With maxLength 16, a name of 16
// characters fits and one of 17 is refused, not cut.
bool copyName(std::string_view token, char* out, size_t maxLength) {
  if (token.size() > maxLength) {
    return false;
  }
  std::memcpy(out, token.data(), token.size());
  out[token.size()] = '\0';
  return true;
}

const char* nullForNull(const char* name) {
  return std::strcmp(name, "null") == 0 ? nullptr : name;
}

}  // namespace

// Converts the first eleven tokens into a fresh object and assigns it to *this only when all have
// been accepted, so a refused line leaves the earlier configuration as it was.
bool EncoderInitParametersV1::parseConfig(const char* line) {
  if (line == nullptr) {
    return false;
  }
  constexpr size_t kFields = 11;
  std::array<std::string_view, kFields> tokens;
  size_t count = 0;
  const char* p = line;
  while (count < kFields) {
    const std::string_view token = nextToken(p);
    if (token.empty()) {
      break;
    }
    tokens[count++] = token;
  }
  if (count < kFields) {
    return false;
  }
  EncoderInitParametersV1 parsed;
  int32_t inputFormat = 0;
  int32_t outputFormat = 0;
  int16_t codec = 0;
  if (!copyName(tokens[0], parsed.modeName_, kShortNameLength) ||
      !copyName(tokens[1], parsed.inputLayout_, kShortNameLength) ||
      !parseDecimal(tokens[2], inputFormat) || !parseDecimal(tokens[3], parsed.config_.inputChannels) ||
      !parseDecimal(tokens[4], parsed.config_.outputChannels) ||
      !copyName(tokens[5], parsed.outputLayout_, kShortNameLength) ||
      !copyName(tokens[6], parsed.deviceName_, kDeviceNameLength) || !parseDecimal(tokens[7], outputFormat) ||
      !parseDecimal(tokens[8], parsed.config_.sampleRate) || !parseDecimal(tokens[9], codec) ||
      !parseDecimal(tokens[10], parsed.binaural_)) {
    return false;
  }
  parsed.config_.inputFormat = static_cast<vekaudiocodec::SampleFormat>(inputFormat);
  parsed.config_.outputFormat = static_cast<vekaudiocodec::SampleFormat>(outputFormat);
  parsed.codecField_ = codec;
  *this = parsed;
  return true;
}

// parseConfig works on a temporary whose buffers vanish, so the name pointers are made only here,
// from this object's own buffers. They and the returned mode name stay valid only while this
// object lives and is not parsed again.
const char* EncoderInitParametersV1::setInitConfig(VekAudioEncoderInitConfig& init,
                                                   VekAudioEncoderCodecConfig& codec) {
  init = config_;
  init.inputLayout = nullForNull(inputLayout_);
  init.outputLayout = nullForNull(outputLayout_);
  init.deviceName = nullForNull(deviceName_);
  codec.codecParameter = static_cast<int16_t>(codecField_);
  return modeName_;
}

bool EncoderInitParametersV1::parseAttributes(const char* line) {
  // Cleared before anything can fail, so a refused or missing line leaves an empty set and not the
  // values of an earlier one.
  attributes_ = StreamAttributes{};
  if (line == nullptr) {
    VEKLOGTAG_DEBUG(kLogTag, "no attribute line");
    return false;
  }
  StreamAttributes parsed;
  bool seen[kStreamAttributeCount] = {};
  bool keyword = false;
  const char* p = line;
  while (true) {
    const std::string_view token = nextToken(p);
    if (token.empty()) {
      break;
    }
    if (!keyword) {
      if (token != kAttributeKeyword) {
        VEKLOGTAG_DEBUG(kLogTag, "the line after the static line is no attribute line");
        return false;
      }
      keyword = true;
      continue;
    }
    // For "version=3" equals is 7, key is "version" and the value text is "3". Without "=", key is
    // the whole token.
    const size_t equals = token.find('=');
    const std::string_view key = token.substr(0, equals);
    size_t index = 0;
    while (index < kStreamAttributeCount && key != kStreamAttributeKeys[index]) {
      ++index;
    }
    int32_t value = 0;
    // The order of these tests matters: the npos test keeps equals + 1 from wrapping to 0, and the
    // index test keeps seen from being read past its end when no key matched.
    if (equals == std::string_view::npos || index == kStreamAttributeCount || seen[index] ||
        !parseDecimal(token.substr(equals + 1), value)) {
      // Re-encoding without it would give another stream than the capture's.
      VEKLOGTAG_DEBUG(kLogTag, "encoder attribute \"%.*s\" cannot be carried: unknown, repeated or not a number",
                      static_cast<int>(std::min<size_t>(token.size(), 64)), token.data());
      return false;
    }
    seen[index] = true;
    parsed.add(index, value);
  }
  if (!keyword) {
    VEKLOGTAG_DEBUG(kLogTag, "the line after the static line is no attribute line");
    return false;
  }
  attributes_ = parsed;
  return true;
}

// Stops at the first value the store refuses; values set before that are not taken back here.
bool EncoderInitParametersV1::setInitMeta(vekaudiocodec::VekAudioMeta* meta) {
  if (meta == nullptr || !meta->setInt32Data("binaural", binaural_)) {
    return false;
  }
  for (size_t i = 0; i < attributes_.count; ++i) {
    const StreamAttributes::Entry& entry = attributes_.entries[i];
    if (!meta->setInt32Data(kStreamAttributeKeys[entry.key], entry.value)) {
      return false;
    }
  }
  return true;
}

ParamReader::ParamReader() = default;
ParamReader::~ParamReader() = default;

// Version 1 gives a reader without an attribute line, version 2 one that expects it. "2 x" counts
// as 2, while "2x" is refused. The caller owns the result and releases it with destroy(); null
// means a bad line or no memory.
ParamReader* ParamReader::create(FileReader* file) {
  if (file == nullptr) {
    return nullptr;
  }
  const char* line = nullptr;
  if (file->readLine(&line) != 0 || line == nullptr) {
    return nullptr;
  }
  // The version line is one decimal number, possibly followed by white space.
  size_t length = 0;
  while (line[length] != '\0' && !isWhite(line[length])) {
    ++length;
  }
  int version = 0;
  if (!parseDecimal(std::string_view(line, length), version) || (version != 1 && version != 2)) {
    return nullptr;
  }
  return new (std::nothrow) ParamReaderV1(version == 2);
}

void ParamReader::destroy(ParamReader* reader) { delete reader; }

unsigned long ParamReader::size() const { return static_cast<unsigned long>(events_.size()); }

// The pointer goes straight into the vector's storage, so a later add or erase can leave it
// dangling or on another event.
ControlEvent* ParamReader::at(unsigned long i) const {
  // The list hands out its events for editing.
  return i < events_.size() ? const_cast<paramfile::ParamEvent*>(&events_[i]) : nullptr;
}

bool ParamReader::erase(unsigned long i) {
  if (i >= events_.size()) {
    return false;
  }
  events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

// The add overloads differ only in value type and selector: this one carries a code and no value,
// and the one with just a double uses selector 0. They create the event as pending, so
// setDynamicEvents can still apply one whose frame has already passed.
bool ParamReader::add(unsigned long frame, vekaudiocodec::CodecControllerID controller, unsigned int code) {
  ParamEvent event(frame, controller, code, kControlValueNone, 0, 0.0, true, &frameCounter_, &events_);
  return insert(event);
}

bool ParamReader::add(unsigned long frame, vekaudiocodec::CodecControllerID controller, double value) {
  ParamEvent event(frame, controller, 0, kControlValueDouble, 0, value, true, &frameCounter_, &events_);
  return insert(event);
}

bool ParamReader::add(unsigned long frame, vekaudiocodec::CodecControllerID controller, unsigned int key,
                      int value) {
  ParamEvent event(frame, controller, key, kControlValueInt, value, 0.0, true, &frameCounter_, &events_);
  return insert(event);
}

bool ParamReader::add(unsigned long frame, vekaudiocodec::CodecControllerID controller, unsigned int key,
                      double value) {
  ParamEvent event(frame, controller, key, kControlValueDouble, 0, value, true, &frameCounter_, &events_);
  return insert(event);
}

bool ParamReader::insert(paramfile::ParamEvent& event) {
  try {
    return event.add(events_);
  } catch (const std::bad_alloc&) {
    // The insertion is the only allocation: the list is as it was.
    return false;
  }
}

// Call once per frame, since each call advances the counter. With frameCounter_ at 5, an event at
// 5 is applied whether pending or not, one at 3 only if still pending, and one at 7 waits. Events
// run in list order, so of two for the same state the later entry is set last.
void ParamReader::setDynamicEvents(vekaudiocodec::AudioControl* control) {
  for (ParamEvent& event : events_) {
    const uint64_t frame = event.getFramePosition();
    if (frame == frameCounter_ || (event.isPending() && frame <= frameCounter_)) {
      event.setControlEvent(control);
    }
  }
  ++frameCounter_;
}

// Catches up with a jump to another frame: with frame 10, events at 0 to 9 are applied, pending or
// not, and one at 10 is left to the next per-frame call, which starts from counter 10.
void ParamReader::setDynamicEvents(vekaudiocodec::AudioControl* control, unsigned long frame) {
  for (ParamEvent& event : events_) {
    if (event.getFramePosition() < frame) {
      event.setControlEvent(control);
    }
  }
  frameCounter_ = frame;
}

const std::vector<paramfile::ParamEvent>& ParamReader::getEvents() const { return events_; }

uint64_t ParamReader::getFrameCount() const { return frameCounter_; }

void ParamReader::resetFrameCount() { frameCounter_ = 0; }

bool ParamReaderV1::Init(FileReader* file) {
  if (file == nullptr) {
    return false;
  }
  const char* line = nullptr;
  if (file->readLine(&line) != 0 || line == nullptr || !config_.parseConfig(line)) {
    return false;
  }
  if (attributeLine_) {
    // Reset so that a read which reports success without setting line passes null, and not the
    // static line, to parseAttributes.
    line = nullptr;
    if (file->readLine(&line) != 0 || !config_.parseAttributes(line)) {
      return false;
    }
  }
  try {
    std::string text;
    while (file->readLine(&line) == 0 && line != nullptr) {
      text.assign(line);
      ParseLine(text);
    }
  } catch (const std::bad_alloc&) {
    // The events read so far stay; the rest of the text is not read.
    return false;
  }
  return true;
}

// Takes the token after the first occurrence of each keyword, so the order of the parts does not
// matter. A line that cannot be used is skipped without a report, and Init goes on with the next.
void ParamReaderV1::ParseLine(const std::string& line) {
  // Tokens at every single space; two spaces give an empty token.
  std::string_view frameToken;
  std::string_view nameToken;
  std::string_view valueToken;
  bool haveFrame = false;
  bool haveName = false;
  bool haveValue = false;
  const std::string_view text(line);
  std::string_view previous;
  bool havePrevious = false;
  size_t start = 0;
  // The bound includes text.size() so that a space at the very end still yields a last, empty
  // token.
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view token = text.substr(start, end - start);
    if (havePrevious) {
      if (!haveFrame && previous == paramfile::kKeywordFrame) {
        frameToken = token;
        haveFrame = true;
      }
      if (!haveName && previous == paramfile::kKeywordEvent) {
        nameToken = token;
        haveName = true;
      }
      if (!haveValue && previous == paramfile::kKeywordValue) {
        valueToken = token;
        haveValue = true;
      }
    }
    previous = token;
    havePrevious = true;
    start = end + 1;
  }
  if (!haveFrame || !haveName) {
    return;
  }
  // Frame positions are 1 to 20 decimal digits that fit uint64.
  uint64_t frame = 0;
  if (frameToken.size() > 20 || !parseDecimal(frameToken, frame)) {
    return;
  }
  const vekaudiocodec::ControlNameEntry* entry = vekaudiocodec::findControlByName(nameToken);
  if (entry == nullptr) {
    return;
  }
  int32_t valueInt = 0;
  double valueDouble = 0.0;
  if (entry->type == kControlValueInt) {
    if (valueToken.empty()) {
      return;
    }
    // A row name is tried before a number, and stands for its row's valueId.
    if (const vekaudiocodec::ControlNameEntry* valueEntry = vekaudiocodec::findControlByName(valueToken)) {
      valueInt = static_cast<int32_t>(valueEntry->valueId);
    } else if (!parseDecimal(valueToken, valueInt)) {
      return;
    }
  } else if (entry->type == kControlValueDouble) {
    if (valueToken.empty()) {
      return;
    }
    const char* end = valueToken.data() + valueToken.size();
    const auto result = std::from_chars(valueToken.data(), end, valueDouble, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end) {
      return;
    }
  }
  // Not pending, unlike an event from the add overloads: the per-frame setDynamicEvents applies it
  // only when the counter equals its frame. For a control that takes no value, both values are 0
  // here and a value in the text is ignored.
  events_.emplace_back(frame, entry->controller, entry->valueId, entry->type, valueInt, valueDouble, false,
                       &frameCounter_, &events_);
}

}  // namespace vekaudioencoder

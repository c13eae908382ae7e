// The control-parameter text writer.
#include "param_writer.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace vekaudioencoder {

// Writes an encoder configuration and its control events as text for an observer.
// writeStaticConfig comes first and sends the version, static and attribute lines in one piece;
// writeDynamicEvents then flushes pendingLines, one line per call, and counts a frame. The
// overload taking events fills pendingLines and uses the same flush, and
// ControlParametersExportWriter runs both steps on a ParamWriter of its own.
const char* const kAttributeKeyword = "attributes:";
const char* const kStreamAttributeKeys[kStreamAttributeCount] = {"version", "payload-compensation",
                                                                 "encode-processor-output", "vek-decoder-config"};

// Duplicates are not looked for here: a key added twice makes a line that parseAttributes refuses,
// so add each key once.
void StreamAttributes::add(size_t key, int32_t value) {
  if (count < kStreamAttributeCount && key < kStreamAttributeCount) {
    entries[count++] = Entry{key, value};
  }
}

namespace {

constexpr size_t kStaticTextCapacity = 256;  // 255 characters and the terminator
// The attribute line: the keyword, then per attribute a space, its key (at most 23 characters),
// "=" and an int32 (at most 11 characters), then the newline.
constexpr size_t kAttributeLineCapacity = 11 + kStreamAttributeCount * (1 + 23 + 1 + 11) + 1;
constexpr size_t kShortNameLength = 16;      // mode and layout names
constexpr size_t kDeviceNameLength = 40;

// The name as written ("null" for null or empty), or null when the reader could not read it back
// as one field of at most maxLength characters.
const char* fieldName(const char* name, size_t maxLength) {
  if (name == nullptr || name[0] == '\0') {
    return "null";
  }
  size_t length = 0;
  for (; name[length] != '\0'; ++length) {
    // With maxLength 16, a name of 16 characters passes and a 17th is refused at index 16. The
    // cast is needed because isspace is undefined for negative char values.
    if (length >= maxLength || std::isspace(static_cast<unsigned char>(name[length])) != 0) {
      return nullptr;
    }
  }
  return name;
}

// Appends piece at text[used], keeping the terminator within capacity; false (text unchanged)
// when it does not fit.
bool appendText(char* text, size_t capacity, size_t& used, const char* piece) {
  const size_t n = std::strlen(piece);
  // The sum must stay below capacity because the copy of n + 1 bytes brings the terminator along.
  if (used + n >= capacity) {
    return false;
  }
  std::memcpy(text + used, piece, n + 1);
  used += n;
  return true;
}

}  // namespace

bool ParamWriter::writeStaticConfig(const VekAudioEncoderConfig& config, bool binauralMeta, const char* modeName,
                                    const StreamAttributes& attributes) {
  if (observer == nullptr) {
    return true;
  }
  const VekAudioEncoderInitConfig* init = config.initConfig;
  if (init == nullptr) {
    return false;
  }
  const char* mode = fieldName(modeName, kShortNameLength);
  const char* inputLayout = fieldName(init->inputLayout, kShortNameLength);
  const char* outputLayout = fieldName(init->outputLayout, kShortNameLength);
  const char* device = fieldName(init->deviceName, kDeviceNameLength);
  if (mode == nullptr || inputLayout == nullptr || outputLayout == nullptr || device == nullptr) {
    return false;
  }
  const int codecParameter = config.codecConfig != nullptr ? config.codecConfig->codecParameter : 0;
  const int version = attributes.count == 0 ? 1 : 2;
  char text[kStaticTextCapacity + kAttributeLineCapacity];
  const int length = std::snprintf(text, kStaticTextCapacity, "%i\n%s %s %i %i %i %s %s %i %i %i %i\n", version,
                                   mode, inputLayout, static_cast<int>(init->inputFormat),
                                   static_cast<int>(init->inputChannels), static_cast<int>(init->outputChannels),
                                   outputLayout, device, static_cast<int>(init->outputFormat),
                                   static_cast<int>(init->sampleRate), codecParameter, binauralMeta ? 1 : 0);
  // snprintf returns the length the whole text would have, so 256 or more means it was cut.
  if (length < 0 || static_cast<size_t>(length) >= kStaticTextCapacity) {
    return false;
  }
  size_t used = static_cast<size_t>(length);
  if (attributes.count != 0) {
    bool fits = appendText(text, sizeof text, used, kAttributeKeyword);
    for (size_t i = 0; fits && i < attributes.count; ++i) {
      const StreamAttributes::Entry& entry = attributes.entries[i];
      char field[48];
      const int n = std::snprintf(field, sizeof field, " %s=%i", kStreamAttributeKeys[entry.key],
                                  static_cast<int>(entry.value));
      fits = n > 0 && static_cast<size_t>(n) < sizeof field && appendText(text, sizeof text, used, field);
    }
    if (!fits || !appendText(text, sizeof text, used, "\n")) {
      return false;
    }
  }
  return observer->process(text, used);
}

bool ParamWriter::writeDynamicEvents() {
  if (observer == nullptr) {
    return true;
  }
  bool allAccepted = true;
  // A refused line is not kept for another try, as all lines are cleared after the loop. The
  // counter moves even when there was nothing to send, so call this once per frame.
  for (const std::string& line : pendingLines) {
    if (!observer->process(line.data(), line.size())) {
      allAccepted = false;
    }
  }
  ++frameCounter;
  pendingLines.clear();
  return allAccepted;
}

bool ParamWriter::writeDynamicEvents(const std::vector<paramfile::ParamEvent>& events) {
  if (observer == nullptr) {
    return true;
  }
  // Lines still pending from before are dropped. An event with an unsupported selector becomes a
  // bare newline, which ParseLine reads back as no event.
  pendingLines.clear();
  for (const paramfile::ParamEvent& event : events) {
    pendingLines.push_back(event.serializeEvent());
  }
  return writeDynamicEvents();
}

bool ControlParametersExportWriter::write(const VekAudioEncoderConfig& config, bool binauralMeta,
                                          const char* modeName, const std::vector<paramfile::ParamEvent>& events,
                                          const StreamAttributes& attributes) {
  if (observer_ == nullptr) {
    return true;
  }
  // A local writer has its own counter and lines, so an export does not disturb another
  // ParamWriter that uses the same observer. The whole list goes out as one flush, which counts as
  // a single frame whatever positions the events carry.
  ParamWriter writer;
  writer.observer = observer_;
  if (!writer.writeStaticConfig(config, binauralMeta, modeName, attributes)) {
    return false;
  }
  return writer.writeDynamicEvents(events);
}

}  // namespace vekaudioencoder

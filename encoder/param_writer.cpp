// The control-parameter text writer.
#include "param_writer.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace vekaudioencoder {

namespace {

constexpr size_t kStaticTextCapacity = 256;  // 255 characters and the terminator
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
    if (length >= maxLength || std::isspace(static_cast<unsigned char>(name[length])) != 0) {
      return nullptr;
    }
  }
  return name;
}

}  // namespace

bool ParamWriter::writeStaticConfig(const VekAudioEncoderConfig& config, bool binauralMeta, const char* modeName) {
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
  char text[kStaticTextCapacity];
  const int length = std::snprintf(text, sizeof text, "%i\n%s %s %i %i %i %s %s %i %i %i %i\n", 1, mode,
                                   inputLayout, static_cast<int>(init->inputFormat),
                                   static_cast<int>(init->inputChannels), static_cast<int>(init->outputChannels),
                                   outputLayout, device, static_cast<int>(init->outputFormat),
                                   static_cast<int>(init->sampleRate), codecParameter, binauralMeta ? 1 : 0);
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
    return false;
  }
  return observer->process(text, static_cast<size_t>(length));
}

bool ParamWriter::writeDynamicEvents() {
  if (observer == nullptr) {
    return true;
  }
  bool allAccepted = true;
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
  pendingLines.clear();
  for (const paramfile::ParamEvent& event : events) {
    pendingLines.push_back(event.serializeEvent());
  }
  return writeDynamicEvents();
}

bool ControlParametersExportWriter::write(const VekAudioEncoderConfig& config, bool binauralMeta,
                                          const char* modeName, const std::vector<paramfile::ParamEvent>& events) {
  if (observer_ == nullptr) {
    return true;
  }
  ParamWriter writer;
  writer.observer = observer_;
  if (!writer.writeStaticConfig(config, binauralMeta, modeName)) {
    return false;
  }
  return writer.writeDynamicEvents(events);
}

}  // namespace vekaudioencoder

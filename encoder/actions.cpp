// The runners of a capture device's tuning actions: the pre-init list over the attribute store,
// the post-init list over the codec control.
#include "actions.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vekaudioencoder/vr_audio_encoder.h"

namespace vekaudioencoder {

using vekaudiocodec::CodecControllerID;
using vekaudiocodec::kCodecErrorInvalidArgument;
using vekaudiocodec::kCodecErrorNullArgument;

namespace {

// The most tokens a post-init action may have; one more is counted to see that it has too many.
constexpr size_t kMaxTokens = 5;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A whole unsigned decimal 32-bit number: digits only (no sign, no blanks), nothing after them.
bool parseUnsigned(std::string_view token, uint32_t& out) {
  if (token.empty() || !isDigit(token[0])) return false;
  const std::string text(token);
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size() || v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// A whole signed decimal 32-bit number: an optional "-", then digits, nothing after them.
bool parseSigned(std::string_view token, int32_t& out) {
  const size_t first = (!token.empty() && token[0] == '-') ? 1 : 0;
  if (token.size() <= first || !isDigit(token[first])) return false;
  const std::string text(token);
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size() || v < INT32_MIN || v > INT32_MAX) {
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

// A real value token: a finite decimal number (optional sign, digits with an optional point and
// exponent; no hexadecimal, "inf" or "nan") followed by the final "f".
bool parseReal(std::string_view token, double& out) {
  if (token.size() < 2 || token.back() != 'f') return false;
  std::string text(token.substr(0, token.size() - 1));
  const size_t first = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (text.size() <= first || !(isDigit(text[first]) || text[first] == '.')) return false;
  if (text.find_first_of("xX") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool isRealToken(std::string_view token) { return !token.empty() && token.back() == 'f'; }

}  // namespace

int runInitActions(vekaudiocodec::VekAudioMeta* meta, const BaseActions* actions) {
  if (!actions) return 0;
  for (const std::string& action : actions->strings) {
    if (action != "stereo-meta") return kCodecErrorInvalidArgument;
    if (!meta) return kCodecErrorNullArgument;
    // The non-binaural processing chains carry the scene as stereo plus metadata.
    meta->setInt32Data("binaural", 0);
  }
  return 0;
}

int runCtrlAction(vekaudiocodec::AudioControl* control, const char* action, const char* modeName) {
  if (!action) return kCodecErrorInvalidArgument;

  // Split at every ";". Two adjacent separators give an empty token; a trailing one adds none.
  // Counting stops one past the largest form, which is enough to refuse the action.
  std::string_view tokens[kMaxTokens + 1];
  size_t count = 0;
  const std::string_view text(action);
  size_t start = 0;
  while (start < text.size() && count <= kMaxTokens) {
    const size_t sep = text.find(';', start);
    if (sep == std::string_view::npos) {
      tokens[count++] = text.substr(start);
      break;
    }
    tokens[count++] = text.substr(start, sep - start);
    start = sep + 1;
  }
  if (count == 0) return kCodecErrorInvalidArgument;

  // An action for another encoder is skipped whatever else it holds.
  const std::string_view scope = tokens[0];
  const bool forUs = scope == "common" || (modeName && scope == std::string_view(modeName));
  if (!forUs) return 0;

  if (count < 3 || count > kMaxTokens) return kCodecErrorInvalidArgument;

  // Every field is converted before the control sees anything.
  uint32_t controllerCode = 0;
  uint32_t selector1 = 0;
  uint32_t selector2 = 0;
  if (!parseUnsigned(tokens[1], controllerCode)) return kCodecErrorInvalidArgument;
  if (count >= 4 && !parseUnsigned(tokens[2], selector1)) return kCodecErrorInvalidArgument;
  if (count == 5 && !parseUnsigned(tokens[3], selector2)) return kCodecErrorInvalidArgument;
  const std::string_view valueToken = tokens[count - 1];
  const bool real = isRealToken(valueToken);
  double realValue = 0.0;
  uint32_t codeValue = 0;  // the three-token form's unsigned value
  int32_t intValue = 0;    // the keyed forms' int value
  if (real) {
    if (!parseReal(valueToken, realValue)) return kCodecErrorInvalidArgument;
  } else if (count == 3) {
    if (!parseUnsigned(valueToken, codeValue)) return kCodecErrorInvalidArgument;
  } else if (!parseSigned(valueToken, intValue)) {
    return kCodecErrorInvalidArgument;
  }
  if (!control) return kCodecErrorNullArgument;

  const auto controller = static_cast<CodecControllerID>(controllerCode);
  switch (count) {
    case 3:
      return real ? control->setState(controller, realValue)
                  : control->setState(controller, static_cast<unsigned int>(codeValue));
    case 4:
      return real ? control->setState(controller, selector1, realValue)
                  : control->setState(controller, selector1, static_cast<int>(intValue));
    default:
      return real ? control->setState(controller, selector1, selector2, realValue)
                  : control->setState(controller, selector1, selector2, static_cast<int>(intValue));
  }
}

int runCtrlActions(vekaudiocodec::AudioControl* control, const BaseActions* actions,
                   const char* modeName) {
  if (!actions) return 0;
  for (const std::string& action : actions->strings) {
    const int rc = runCtrlAction(control, action.c_str(), modeName);
    if (rc != 0) return rc;
  }
  return 0;
}

int EncoderInitActions::execute(const BaseActions* actions) {
  if (!actions || actions->strings.empty()) return 0;
  if (!mEncoder) return kCodecErrorNullArgument;
  return runInitActions(mEncoder->getInitMetaControl(), actions);
}

int EncoderCtrlActions::execute(const BaseActions* actions, const char* modeName) {
  if (!actions || actions->strings.empty()) return 0;
  if (!mEncoder) return kCodecErrorNullArgument;
  return runCtrlActions(mEncoder->getControl(), actions, modeName);
}

}  // namespace vekaudioencoder

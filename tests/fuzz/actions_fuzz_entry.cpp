// The tuning-action fuzz entry.
#include "actions_fuzz_entry.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "actions.h"
#include "encoder/actions/recording_control.h"
#include "encoder_attributes.h"

namespace actionsfuzz {

namespace {

using actiontest::Call;
using actiontest::Form;
using actiontest::RecordingControl;
using namespace vekaudiocodec;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "actions_fuzz: %s\n", what);
    std::abort();
  }
}

// Three controllers refuse, each with its own code, so a returned code shows which refusal was
// passed on. Each control under comparison needs these same answers, or the codes would differ.
void prepare(RecordingControl& control) {
  control.answers[kControllerSourceFlip] = kCodecErrorStateNotSupported;
  control.answers[kControllerChannel] = kCodecErrorInvalidKeyOrValue;
  control.answers[kControllerListener] = kCodecErrorNoSuchController;
}

// A controller without an entry answers 0.
int answerOf(const RecordingControl& control, uint32_t controller) {
  const auto it = control.answers.find(controller);
  return it == control.answers.end() ? 0 : it->second;
}

// The action string that makes `call`, with the scope "common".
std::string write(const Call& c) {
  // 17 significant digits bring a double back exactly. The trailing f keeps a real apart from an
  // integer: 1.0 prints as "1", so without it Real and Unsigned would give the same text.
  char buf[160];
  switch (c.form) {
    case Form::Unsigned:
      std::snprintf(buf, sizeof buf, "common;%u;%u", c.controller, static_cast<unsigned>(c.integer));
      break;
    case Form::Real:
      std::snprintf(buf, sizeof buf, "common;%u;%.17gf", c.controller, c.real);
      break;
    case Form::KeyInt:
      std::snprintf(buf, sizeof buf, "common;%u;%u;%d", c.controller, c.selector1, static_cast<int>(c.integer));
      break;
    case Form::KeyReal:
      std::snprintf(buf, sizeof buf, "common;%u;%u;%.17gf", c.controller, c.selector1, c.real);
      break;
    case Form::PairInt:
      std::snprintf(buf, sizeof buf, "common;%u;%u;%u;%d", c.controller, c.selector1, c.selector2,
                    static_cast<int>(c.integer));
      break;
    case Form::PairReal:
      std::snprintf(buf, sizeof buf, "common;%u;%u;%u;%.17gf", c.controller, c.selector1, c.selector2, c.real);
      break;
  }
  return buf;
}

// Without a semicolon find gives npos and the whole string is the scope: "common;7;1" gives
// "common", "stereo-meta" gives itself.
std::string scopeOf(const std::string& action) { return action.substr(0, action.find(';')); }

}  // namespace

void runOne(const uint8_t* data, size_t size) {
  // Lines; a NUL ends the text as it ends a C string.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  std::vector<std::string> lines;
  size_t start = 0;
  // <= instead of < gives an empty input one empty line, so lines.front() is valid, and keeps the
  // empty line after a final newline: "ls\na\n" becomes "ls", "a", "".
  while (start <= text.size()) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string::npos ? text.size() : nl;
    lines.push_back(text.substr(start, end - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  const std::string modeLine = lines.front();
  // Points into modeLine, which therefore has to live as long as mode is used.
  const char* mode = modeLine == "-" ? nullptr : modeLine.c_str();
  BaseActions actions;
  actions.strings.assign(lines.begin() + 1, lines.end());

  // The list as a whole.
  RecordingControl control;
  prepare(control);
  const int rc = vekaudioencoder::runCtrlActions(&control, &actions, mode);
  check(rc == 0 || rc == kCodecErrorInvalidArgument || rc == kCodecErrorStateNotSupported ||
            rc == kCodecErrorInvalidKeyOrValue || rc == kCodecErrorNoSuchController,
        "a post-init list gave a code outside 0, -9, -13, -14, -15");

  // The same actions one by one: each makes at most one call, a skipped one none, and the list
  // stops where the first of them fails.
  std::vector<Call> single;
  int firstFailure = 0;
  for (const std::string& action : actions.strings) {
    // A new control for each action, so the calls counted below are this action's alone.
    RecordingControl one;
    prepare(one);
    const int r = vekaudioencoder::runCtrlAction(&one, action.c_str(), mode);
    check(one.calls.size() <= 1, "one action made more than one call");
    const std::string scope = scopeOf(action);
    // With no mode only "common" is ours.
    const bool ours = scope == "common" || (mode && scope == mode);
    // An empty string has no scope token and is refused whatever the mode.
    if (action.empty()) check(r == kCodecErrorInvalidArgument, "an empty action was not refused");
    if (!ours && !action.empty()) check(r == 0 && one.calls.empty(), "an action of another scope was not skipped");
    if (one.calls.size() == 1) {
      const Call& c = one.calls[0];
      check(ours, "an action of another scope made a call");
      check(r == answerOf(one, c.controller), "an applied action did not return the control's code");
      // Written back, the call parses to itself.
      RecordingControl again;
      prepare(again);
      // The text has scope "common", which applies under every mode, so the unrelated mode "x"
      // must give the same result; again needs the prepared answers to return the same code.
      check(vekaudioencoder::runCtrlAction(&again, write(c).c_str(), "x") == r, "a written call gave another code");
      check(again.calls.size() == 1 && again.calls[0] == c, "a written call parsed to another call");
    } else {
      // An action of our scope either reaches the control or is refused.
      if (ours || action.empty()) check(r == kCodecErrorInvalidArgument, "an action of our scope neither applied nor refused");
    }
    // Appended before the failure check: an action the control refused has still made its call,
    // and the list run recorded it too.
    single.insert(single.end(), one.calls.begin(), one.calls.end());
    if (r != 0) {
      firstFailure = r;
      break;
    }
  }
  check(rc == firstFailure, "the list's code differs from its first failing action's");
  // Equal sizes are needed before the loop below may index both vectors.
  check(control.calls.size() == single.size(), "the list made other calls than its actions one by one");
  for (size_t i = 0; i < single.size(); ++i) check(control.calls[i] == single[i], "a list call differs");

  // The pre-init list: only "stereo-meta" is known, and it clears "binaural".
  vekaudioencoder::VekAudioEncoderAttributes attrs;
  const int pre = vekaudioencoder::runInitActions(&attrs, &actions);
  // Stays true for an empty list, which must therefore return 0.
  bool allStereo = true;
  for (const std::string& a : actions.strings) allStereo = allStereo && a == "stereo-meta";
  check(pre == (allStereo ? 0 : kCodecErrorInvalidArgument), "a pre-init list gave the wrong code");
  // Only the first action decides, since the list stops at the first unknown one: "stereo-meta",
  // "x" returns an error but has cleared the setting, while "x", "stereo-meta" leaves it set.
  const bool cleared = !actions.strings.empty() && actions.strings[0] == "stereo-meta";
  check(attrs.isBinauralMeta() != cleared, "a pre-init list left the wrong binaural setting");
}

}  // namespace actionsfuzz

// An AudioControl that records every setState call and answers with a code chosen per
// controller (0 by default). Shared by the action-runner tests and the action fuzz target.
#ifndef VEK_TESTS_ENCODER_ACTIONS_RECORDING_CONTROL_H_
#define VEK_TESTS_ENCODER_ACTIONS_RECORDING_CONTROL_H_

#include <cstdint>
#include <map>
#include <vector>

#include "vekaudiocodec/audio_control.h"

namespace actiontest {

// Which setState overload ran.
enum class Form { Unsigned, Real, KeyInt, KeyReal, PairInt, PairReal };

struct Call {
  Form form;
  uint32_t controller;
  uint32_t selector1;  // 0 when the form has none
  uint32_t selector2;
  int64_t integer;     // the unsigned or int value; 0 for the real forms
  double real;         // 0 for the integer forms

  bool operator==(const Call& o) const {
    return form == o.form && controller == o.controller && selector1 == o.selector1 &&
           selector2 == o.selector2 && integer == o.integer && real == o.real;
  }
};

class RecordingControl : public vekaudiocodec::AudioControl {
 public:
  using ID = vekaudiocodec::CodecControllerID;
  using Err = vekaudiocodec::AudioCodecError;

  std::vector<Call> calls;
  std::map<uint32_t, Err> answers;  // controller -> code; absent: 0

  Err setState(ID c, double v) override { return add({Form::Real, c, 0, 0, 0, v}); }
  Err setState(ID c, unsigned int v) override { return add({Form::Unsigned, c, 0, 0, v, 0.0}); }
  Err setState(ID c, unsigned int k, double v) override { return add({Form::KeyReal, c, k, 0, 0, v}); }
  Err setState(ID c, unsigned int k, int v) override { return add({Form::KeyInt, c, k, 0, v, 0.0}); }
  Err setState(ID c, unsigned int s1, unsigned int s2, double v) override {
    return add({Form::PairReal, c, s1, s2, 0, v});
  }
  Err setState(ID c, unsigned int s1, unsigned int s2, int v) override {
    return add({Form::PairInt, c, s1, s2, v, 0.0});
  }
  Err getState(ID, double&) override { return vekaudiocodec::kCodecErrorStateNotSupported; }
  Err getState(ID, unsigned int&) override { return vekaudiocodec::kCodecErrorStateNotSupported; }
  Err getState(ID, unsigned int, double&) override { return vekaudiocodec::kCodecErrorStateNotSupported; }
  Err getState(ID, unsigned int, int&) override { return vekaudiocodec::kCodecErrorStateNotSupported; }
  Err getState(ID, unsigned int, unsigned int, double&) override {
    return vekaudiocodec::kCodecErrorStateNotSupported;
  }
  Err getState(ID, unsigned int, unsigned int, int&) override {
    return vekaudiocodec::kCodecErrorStateNotSupported;
  }

 private:
  Err add(const Call& call) {
    calls.push_back(call);
    const auto it = answers.find(call.controller);
    return it == answers.end() ? 0 : it->second;
  }
};

}  // namespace actiontest

#endif  // VEK_TESTS_ENCODER_ACTIONS_RECORDING_CONTROL_H_

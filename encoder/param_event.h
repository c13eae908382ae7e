// Timed control events and their text form.
//
// An event names a controller, a selector (state key or value code) and a value of one of three
// types. Its text form is one event line of the control-parameter text:
//   frame: <N> event: <control name>[ value: <value>]\n
// where the control name is the control-name row whose value identifier is the selector, and the
// value is a row name (or a decimal int) for integer events and a fixed-point real with six
// decimals for real events. Events are values: lists hold copies, and a copy keeps its links.
#ifndef VEKAUDIO_ENCODER_PARAM_EVENT_H_
#define VEKAUDIO_ENCODER_PARAM_EVENT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "vekaudiocodec/audio_control.h"
#include "vekaudioencoder/control_event.h"

namespace paramfile {

// The three keywords of an event line (process-wide constants).
extern const std::string kKeywordFrame;  // "frame:"
extern const std::string kKeywordEvent;  // "event:"
extern const std::string kKeywordValue;  // "value:"

class ParamEvent : public vekaudioencoder::ControlEvent {
 public:
  ParamEvent() = default;
  // frameCounter and owner are both null, or both point into the list that holds the event.
  ParamEvent(uint64_t framePosition, vekaudiocodec::CodecControllerID controller, uint32_t selector,
             vekaudioencoder::ControlValueType type, int32_t valueInt, double valueDouble, bool pending,
             const uint64_t* frameCounter, std::vector<ParamEvent>* owner);

  uint64_t getFramePosition() const override { return framePosition_; }
  vekaudiocodec::CodecControllerID getControllerId() const override { return controller_; }
  vekaudioencoder::ControlValueType getValueType() const override { return type_; }
  unsigned int getSelectorId() const override { return selector_; }
  int getValueInt() const override { return valueInt_; }
  double getValueDouble() const override { return valueDouble_; }
  bool setSelectorId(unsigned int selector) override;
  bool setValueInt(int value) override;
  bool setValueDouble(double value) override;

  bool isPending() const { return pending_; }
  // True when the selector is the value identifier of a control-name row.
  bool isSupportedEvent() const;
  // The event line with its "\n"; "\n" alone for an unsupported selector.
  std::string serializeEvent() const;
  // Appends serializeEvent() when supported; false and nothing appended otherwise.
  bool add(std::vector<std::string>& lines) const;
  // Re-validates the value, then inserts a copy after every event of a lower or equal frame
  // position. false (list unchanged) for an unsupported selector, a refused value or an unknown
  // value type.
  bool add(std::vector<ParamEvent>& list);
  // Applies the event through the matching setState overload and clears the pending flag;
  // returns the set call's result (0 when nothing is called).
  int setControlEvent(vekaudiocodec::AudioControl* control);
  // Clears the pending flag when the event still lies ahead of the list's frame counter, or when
  // a later event of the same state at or before the counter has already been applied.
  void fastForwardPastEvent(const std::vector<ParamEvent>& list);

 private:
  bool store(bool changed);
  const std::vector<ParamEvent>& ownerOrEmpty() const;

  uint64_t framePosition_ = 0;
  vekaudiocodec::CodecControllerID controller_ = vekaudiocodec::kControllerAgc;
  uint32_t selector_ = 0;
  vekaudioencoder::ControlValueType type_ = vekaudioencoder::kControlValueNone;
  int32_t valueInt_ = 0;
  double valueDouble_ = 0.0;
  bool pending_ = false;
  const uint64_t* frameCounter_ = nullptr;
  std::vector<ParamEvent>* owner_ = nullptr;
};

}  // namespace paramfile

#endif  // VEKAUDIO_ENCODER_PARAM_EVENT_H_

// The reader of the control-parameter text and its editable, frame-ordered event list.
//
//   vekaudioencoder::ParamReader* reader = vekaudioencoder::ParamReader::create(file);
//   if (reader != nullptr && reader->Init(file)) {
//     reader->getConfig()->setInitConfig(initConfig, codecConfig);
//     for each frame: reader->setDynamicEvents(control); encode;
//   }
//   vekaudioencoder::ParamReader::destroy(reader);
#ifndef VEKAUDIOENCODER_PARAM_READER_H_
#define VEKAUDIOENCODER_PARAM_READER_H_

#include <cstdint>
#include <vector>

#include "vekaudiocodec/audio_control.h"
#include "vekaudiocodec/audio_meta.h"
#include "vekaudiocodec/export.h"
#include "vekaudioencoder/control_event.h"
#include "vekaudioencoder/encoder_config.h"
#include "vekaudioencoder/file_reader.h"

namespace paramfile {
class ParamEvent;
}

namespace vekaudioencoder {

// An editable event list, ordered by frame position.
class VEK_API ControlEventList {
 public:
  virtual unsigned long size() const = 0;
  // The event at index i, or null when i is out of range. The pointer stays valid until the list
  // changes; edits through its setters change the event in the list.
  virtual ControlEvent* at(unsigned long i) const = 0;
  // false when i is out of range.
  virtual bool erase(unsigned long i) = 0;
  // Each add checks the selector and the value against the control vocabulary and returns false
  // (list unchanged) when refused. A plain real value has no selector and is never accepted.
  virtual bool add(unsigned long frame, vekaudiocodec::CodecControllerID controller, unsigned int code) = 0;
  virtual bool add(unsigned long frame, vekaudiocodec::CodecControllerID controller, double value) = 0;
  virtual bool add(unsigned long frame, vekaudiocodec::CodecControllerID controller, unsigned int key,
                   int value) = 0;
  virtual bool add(unsigned long frame, vekaudiocodec::CodecControllerID controller, unsigned int key,
                   double value) = 0;
  virtual ~ControlEventList() = default;
};

// The static configuration of a control-parameter text.
class VEK_API EncoderInitParameters {
 public:
  virtual ~EncoderInitParameters() = default;
  // Reads one static line; true when all eleven fields were read.
  virtual bool parseConfig(const char* line) = 0;
  // Fills the records (names point into this object, null for "null"); returns the mode name.
  virtual const char* setInitConfig(VekAudioEncoderInitConfig& init, VekAudioEncoderCodecConfig& codec) = 0;
  // Stores the binaural flag under "binaural" and, for a version-2 text, the other attributes of
  // its attribute line; false when the store refuses one (or is null).
  virtual bool setInitMeta(vekaudiocodec::VekAudioMeta* meta) = 0;
};

class VEK_API ParamReader : public ControlEventList {
 public:
  // Reads the version line; a reader of that version (1 or 2, to be Init with the same file), or
  // null for another version, no line or no memory.
  static ParamReader* create(FileReader* file);
  // Null is ignored.
  static void destroy(ParamReader* reader);

  unsigned long size() const override;
  ControlEvent* at(unsigned long i) const override;
  bool erase(unsigned long i) override;
  bool add(unsigned long frame, vekaudiocodec::CodecControllerID controller, unsigned int code) override;
  bool add(unsigned long frame, vekaudiocodec::CodecControllerID controller, double value) override;
  bool add(unsigned long frame, vekaudiocodec::CodecControllerID controller, unsigned int key,
           int value) override;
  bool add(unsigned long frame, vekaudiocodec::CodecControllerID controller, unsigned int key,
           double value) override;

  // Reads the static line (and the attribute line of a version-2 text) and the event lines. false
  // (event list untouched) when the static or the attribute line is missing or malformed; false
  // with the events read so far when memory runs out. Damaged event lines are skipped.
  virtual bool Init(FileReader* file) = 0;
  virtual EncoderInitParameters* getConfig() = 0;
  // Replay step, once before each encoded frame: applies the events of the current frame and
  // pending edited events up to it, then advances the frame counter. Allocates nothing.
  virtual void setDynamicEvents(vekaudiocodec::AudioControl* control);
  // Jump: applies every event before frame, then sets the frame counter to frame.
  virtual void setDynamicEvents(vekaudiocodec::AudioControl* control, unsigned long frame);
  virtual const std::vector<paramfile::ParamEvent>& getEvents() const;
  virtual uint64_t getFrameCount() const;
  virtual void resetFrameCount();

  ~ParamReader() override;

 protected:
  ParamReader();
  // Inserts the event through its add(list); false when refused or when memory runs out.
  bool insert(paramfile::ParamEvent& event);

  std::vector<paramfile::ParamEvent> events_;
  uint64_t frameCounter_ = 0;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_PARAM_READER_H_

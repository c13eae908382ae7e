// Post-capture re-encoding: a stored capture (microphone audio plus one version of its control
// text) is encoded again by an encoder created and initialised exactly as the capture's was, with
// the recorded control events replayed before the frames they belong to. Control changes made
// through getControl() become new events at the current frame; exportControl writes the edited
// list as a new control text, usually into a new version of the capture container.
//
//   namespace vae = vekaudioencoder;
//   vae::PostCaptureFileReader* container = vae::PostCaptureFileReader::create();
//   container->init(file);                        // the host's stream, at the container start
//   container->setActiveVersion(0);               // rewinds the control text
//   vae::VekAudioPostCapture* post = vae::VekAudioPostCapture::create();
//   vae::VekAudioEncoderOutConfig out;
//   if (post->init(container->getMicReader(), container->getCtrlReader(), codec, out) == 0) {
//     vekaudiocodec::AudioDataContainer frame;
//     while (post->encode(frame) == 0) { ... }    // -26 once the audio has ended
//   }
//   vae::VekAudioPostCapture::destroy(post);      // before the container
//   vae::PostCaptureFileReader::destroy(container);
//
// One thread drives the object; observers are called on it from inside encode and seek.
#ifndef VEKAUDIOENCODER_POST_CAPTURE_H_
#define VEKAUDIOENCODER_POST_CAPTURE_H_

#include <cstdint>

#include "vekaudiocodec/audio_control.h"
#include "vekaudiocodec/codec_types.h"
#include "vekaudiocodec/export.h"
#include "vekaudioencoder/audio_encoder.h"
#include "vekaudioencoder/encoder_config.h"
#include "vekaudioencoder/file_reader.h"
#include "vekaudioencoder/param_reader.h"

namespace vekaudioencoder {

// The output fields of VekAudioEncoderConfig, as the re-encoder's inner encoder filled them. The
// pointers point into that encoder and stay valid until the next seek or destroy.
struct VEK_API VekAudioEncoderOutConfig {
  int32_t frameLength;  // samples per channel per encode
  int32_t sampleRate;   // Hz of the output
  const uint8_t* codecConfigData;
  uint32_t codecConfigLength;  // bytes
  int32_t codecReserved;
  int16_t metaOutOfBand;  // 1: metadata beside the coded frames
  vekaudiocodec::CodecData metaConfig;
  const uint8_t* channelLayout;
  uint32_t channelLayoutLength;  // bytes
  int32_t totalDelay;            // samples
};

struct VEK_API PostCaptureInfo {
  // Index of the next frame to be encoded; -1 once every complete frame has been encoded or the
  // audio has ended.
  int64_t nextFrame = 0;
  // Complete frames in the microphone data (a trailing part frame is not counted).
  uint64_t frameCount = 0;
};

class VEK_API VekAudioPostCapture {
 public:
  // A new, uninitialised object; null when memory runs out.
  static VekAudioPostCapture* create();
  // Destroys `post`; null does nothing.
  // The form to call: it takes null, which the member destroy() cannot (no member function can
  // be called through a null pointer).
  static void destroy(VekAudioPostCapture* post);
  // The library version, the same text every public object's version() gives.
  static const char* version();

  // Deletes this object: its inner encoder, control and event list (prefer the static
  // destroy(post)). The readers and the codec
  // stay with the host; the container that owns the readers must outlive this object.
  virtual void destroy() = 0;

  // Reads the control text from its current line (the host calls setActiveVersion first) and the
  // microphone audio from its current position, creates the encoder the text names and
  // initialises it as the capture did, then copies its output fields into `out`. `codec` (may be
  // null, borrowed) must be a fresh instance of the capture's host codec; without one a capture
  // made with a host codec (output format 0) is refused with -11.
  // The encoder attributes of a version-2 text (those that change the coded stream) are set on
  // the new encoder before its init.
  // Codes: -28 already initialised; -4 the text is not version 1 or 2, its static line is unusable
  // (fewer than eleven fields, input channels outside 1 to 25, input format not 1, 2 or 3), its
  // attribute line names an attribute this library cannot set again (logged) or it names no
  // encoder; any code of the inner encoder's init (-4 as well when the tuning document
  // that defines the device is not loaded) or setObserver; -1 no memory. After a failure init may
  // be called again.
  virtual int init(FileReader* mic, FileReader* ctrl, AudioEncoder* codec, VekAudioEncoderOutConfig& out) = 0;

  // Reads the next frame (a short last frame is zero-padded), applies the events due at it and
  // encodes it into `out` (see VekAudioEncoder::encode). Codes: the inner encoder's; -28 not
  // initialised; -26 no audio left (nextFrame becomes -1); -4 no usable inner encoder after a
  // failed seek.
  virtual int encode(vekaudiocodec::AudioDataContainer& out) = 0;

  // Restarts at `frame` with a new inner encoder (and a reset codec). fast: the audio jumps to
  // the frame, every earlier event is applied and the encoder starts cold there. Otherwise frames
  // 0 to frame - 1 are encoded again and discarded, so the encoder arrives warmed up in the same
  // control state. Codes: 0; -4 not initialised or the new encoder cannot be created; -5 a fast
  // seek to a frame whose first byte lies at or behind the end of the audio (nothing changes);
  // -3 the codec's reset failed; any code of the inner encoder's init, or the first failing
  // encode of the replayed frames. A failure from the reset on leaves no usable encoder until a
  // seek succeeds. getControl() must be fetched again after every seek.
  virtual int seek(unsigned long frame, bool fast) = 0;

  // Writes the configuration and the whole event list as one control text to `observer`
  // (a CtrlWriter from createCtrlWriter, typically); null writes nothing. Codes: 0; -5 the
  // observer refused; -28 not initialised; -4 no usable inner encoder.
  virtual int exportControl(VekEncoderObserver* observer) = 0;

  // The control of the current inner encoder, recording each successful change as an event at
  // the current frame; null when not initialised or after a failed seek. Owned by this object
  // and replaced by every seek.
  virtual vekaudiocodec::AudioControl* getControl() = 0;
  // The editable event list; null when not initialised. Owned by this object.
  virtual ControlEventList* getControlEventList() = 0;
  // Valid as long as the object lives.
  virtual const PostCaptureInfo& getInfo() const = 0;
  // Adds a wind-noise (mode 2) or sound-source (mode 3) indication observer (borrowed), attached
  // to every inner encoder created from then on: at init and at each seek. -27 for another mode,
  // -2 for null (nothing stored).
  virtual int setObserver(VekEncoderObserver* observer) = 0;

  virtual ~VekAudioPostCapture() = default;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_POST_CAPTURE_H_

// The encoder library's entry surface: encoders created by name, their initialisation and
// per-frame encoding, the host observers, logger registration and the library version.
//
//   namespace vae = vekaudioencoder;
//   vae::loadTuningDocument(text, length);                        // the capture devices
//   vae::VekAudioEncoder* enc = vae::VekAudioEncoder::create("vekaudio");  // null for an unknown name
//   vae::VekAudioEncoderInitConfig ic = {...};
//   vae::VekAudioEncoderCodecConfig cc = {0};
//   vae::VekAudioEncoderConfig cfg = {};
//   cfg.initConfig = &ic; cfg.codecConfig = &cc;
//   if (enc->init(cfg, hostCodec) == 0) {                         // hostCodec may be null
//     vekaudiocodec::AudioDataContainer out;
//     while (...) enc->encode(pcm, out);                          // cfg.frameLength samples/channel
//     // then frames of silence, until cfg.totalDelay samples past the capture's end are in
//   }
//   vae::VekAudioEncoder::destroy(enc);
//
// The output lags the input by cfg.totalDelay samples, processing and host codec together, which
// init writes: it depends on the encoder name and the device's processing. With the AAC host
// codec and the devices of the bundled tuning document: "vekaudio" 3072 (64 ms at 48 kHz) from a
// phone or a camera-type device, 4096 from the ambisonic-input device foa4 and 3163 from the 5.0
// loudspeaker-input device lsinput50; "ls" 3072 from a camera-type device, 3584 from a phone
// (mono); "enhancement" 3072; "ambisonics" 4096 from a camera-type device, 4608 from a phone.
// The first totalDelay samples of the output come before the capture's first one (a container
// states them as the delay to skip, as an MP4 edit list's media_time), and the capture's last
// totalDelay samples come out only from encode calls after it: the host feeds frames of silence
// behind the capture until totalDelay samples past its end have gone in,
// ceil((capture length + totalDelay) / frameLength) calls in all. A host that stops at the
// capture's end loses its last totalDelay samples.
//
// Encoder names (exact, case-sensitive): "vekaudio" (transport audio and spatial metadata), "ls"
// (a named loudspeaker layout), "ambisonics", "enhancement" and "vekaudio-masa" (metadata in the
// MASA layout, always beside the frames; not with a host codec, whose 1024-sample frames do not
// split into its 960-sample blocks).
//
// Every operation returns 0 or a negative vekaudiocodec::AudioCodecError; no exception leaves the
// library. One thread drives an encoder; the host serialises registerLogger, removeLogger,
// loadTuningDocument and encoder initialisation across threads.
#ifndef VEKAUDIOENCODER_VR_AUDIO_ENCODER_H_
#define VEKAUDIOENCODER_VR_AUDIO_ENCODER_H_

#include <cstddef>
#include <cstdint>

#include "vekaudiocodec/audio_control.h"
#include "vekaudiocodec/audio_meta.h"
#include "vekaudiocodec/codec_types.h"
#include "vekaudiocodec/export.h"
#include "vekaudiocodec/logger.h"
#include "vekaudioencoder/audio_encoder.h"
#include "vekaudioencoder/audio_encoder_config.h"
#include "vekaudioencoder/encoder_config.h"
#include "vekaudioencoder/tuning.h"

namespace vekaudioencoder {

// Observer modes (VekEncoderObserver::getMode):
//   0  the raw input PCM of each frame, exactly as passed to encode
//   1  the control-parameter text: the static lines during init, then each frame's event lines
//   2  wind-noise indications, 2 bytes {windy, level 0..100}, from inside encode
//   3  sound-source indications, 8 bytes per source, from inside encode
// With a host codec, modes 0 and 1 are served after each coded frame; without one, encode serves
// neither (the library's capture writer hands them each frame's input). Modes 2 and 3 are bound to the
// processor during init, so set them before init. Observers belong to the host and must outlive the encoder.

class VEK_API VekAudioEncoder {
 public:
  // A new encoder for `name`, owned by the caller; null for an unregistered name or when memory
  // runs out. Initialises the FFT back end first (every call; repeating it is harmless).
  static VekAudioEncoder* create(const char* name);
  // Destroys `encoder`; null does nothing.
  // The form to call: it takes null, which the member destroy() cannot (no member function can
  // be called through a null pointer).
  static void destroy(VekAudioEncoder* encoder);
  // The library version, the same text every public object's version() gives.
  static const char* version();

  // Deletes this encoder (the same as destroy(this)); prefer the static destroy(encoder).
  virtual void destroy() = 0;

  // Initialises once. config.initConfig must be set; config.codecConfig too when `codec` is given.
  // init clears and fills the remaining fields; the pointers it returns point into the encoder
  // and stay valid until it is destroyed. `codec` (borrowed, outlives the encoder) may be null:
  // encode then returns the processed PCM instead of coded frames. A failed init leaves the
  // encoder uninitialised, and it may be initialised again.
  // Codes: -4 already initialised, unknown device or no processing chain; -9 null initConfig, a
  // host codec without codecConfig, a refused tuning action or a frame length the processing
  // blocks do not divide; -11 a sample format not allowed (input 1, 2 or 3; output 1 or 3
  // without a host codec, 0 with one); -7 more than 25 input channels; -3, -5, -10, -21, -24
  // from the host codec and the metadata carriage; -13, -14, -15 from a device's tuning
  // actions; -25 the control-text observer refused the static lines; -1 no memory.
  virtual int init(VekAudioEncoderConfig& config, AudioEncoder* codec) = 0;

  // Consumes one frame. `pcm` must hold config.frameLength x inputChannels interleaved samples of
  // the input format; the call cannot check the length. With a host codec, out.frame is the coded
  // frame (metadata embedded or in out.meta); without one, out.frame is the processed PCM and
  // out.meta holds up to four metadata items. Pointers stay valid until the next encode.
  // Codes: -4 not initialised, or the processor failed the frame; -9 null pcm; -5 the host codec
  // failed; -22 the frame's metadata did not fit (the frame is still returned, without it);
  // -25 an observer refused its data. After -4 from the processor and after -22 the observers
  // still receive the frame's input and control text. Allocates nothing, from the first frame on
  // and on any thread: a recorder thread that the host starts anew costs nothing (the observers'
  // own allocations are theirs).
  virtual int encode(const uint8_t* pcm, vekaudiocodec::AudioDataContainer& out) = 0;

  // The encoder's control (owned by the encoder); null before a successful init.
  virtual vekaudiocodec::AudioControl* getControl() = 0;
  // The attribute store ("version", "binaural", "payload-compensation", "vek-decoder-config"),
  // owned by the encoder; writable until init succeeds.
  virtual vekaudiocodec::VekAudioMeta* getInitMetaControl() = 0;
  // Adds an observer (borrowed). Mode 0 and 1 replace the earlier one of their mode; 2 and 3 are
  // appended; other modes are accepted and never called. -2 for null.
  virtual int setObserver(VekEncoderObserver* observer) = 0;

  virtual ~VekAudioEncoder() = default;
};

// Adds a host logger for the levels set in levelMask (vekaudiocodec::LoggerLevel bits) to this
// library's registry: it receives the encoder library's messages (the decoder library has its own,
// vekaudiodecoder::registerLogger). The logger stays borrowed until removeLogger. False only when
// memory runs out.
VEK_API bool registerLogger(vekaudiocodec::Logger const& logger, unsigned long levelMask);
// Removes the first registration of `logger`; false when it was not registered.
VEK_API bool removeLogger(vekaudiocodec::Logger const& logger);

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_VR_AUDIO_ENCODER_H_

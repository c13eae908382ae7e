// What a capture host does around the encoder to keep a capture container: the raw microphone
// audio of every frame, then the control collection with the encoder's control text as version 0.
//
//   vekhost::CaptureRecorder recorder(file);   // file at offset 0; writes the size placeholder
//   recorder.attach(encoder);                  // before encoder->init, so the static lines land
//   encoder->init(config, codec);
//   per frame: encoder->encode(pcm, out);
//              without a host codec: recorder.postFrame(pcm, bytes);
//   recorder.finish();                         // the audio size at offset 0, then the collection
//
// Container layout: 8 bytes little-endian audio size N, N bytes of interleaved input PCM, then
// the control collection (vekaudioencoder/ctrl_track.h). The recorder and the encoder share the
// file; nothing else may move it during the capture. One thread at a time.
#ifndef VEK_PLATFORM_HOST_CAPTURE_RECORDER_H_
#define VEK_PLATFORM_HOST_CAPTURE_RECORDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vekaudioencoder/ctrl_track.h"
#include "vekaudioencoder/encoder_config.h"
#include "vekaudioencoder/file_reader.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace vekhost {

class CaptureRecorder {
 public:
  // file: borrowed, positioned at the container's start; it must outlive the recorder. Writes the
  // 8-byte size placeholder there (see ok()).
  explicit CaptureRecorder(vekaudioencoder::FileWriterReader* file);
  // Finishes the container when finish() was not called (errors are then lost).
  ~CaptureRecorder();
  CaptureRecorder(const CaptureRecorder&) = delete;
  CaptureRecorder& operator=(const CaptureRecorder&) = delete;

  // false when the placeholder could not be written or the file refused audio.
  bool ok() const { return ok_ && !audio_.refused; }

  // Gives `encoder` (borrowed) the recorder's raw-input observer (mode 0) and version 0 of the
  // control collection (mode 1). Call before the encoder's init. 0 or setObserver's code.
  int attach(vekaudioencoder::VekAudioEncoder* encoder);
  // Without a host codec, after each encode: hands the frame's input (bytes = frameLength x input
  // channels x sample size) and the frame's control lines to the observers through the library's
  // postWriter. 0, -25 when the file refused the audio, -4 when nothing is attached.
  int postFrame(const uint8_t* pcm, size_t bytes);
  // Writes the audio size N at offset 0, then appends the control collection behind the audio.
  // true when every byte was written. Later calls do nothing and return false.
  bool finish();

  // Bytes of audio recorded so far.
  uint64_t audioBytes() const { return audio_.bytes; }
  // Version 0 of the collection (the capture's control text); null after finish().
  vekaudioencoder::CtrlWriter* controlText() const;

 private:
  // Appends each frame's input PCM at the file's position.
  class AudioObserver final : public vekaudioencoder::VekEncoderObserver {
   public:
    int getMode() const override { return 0; }
    bool process(const void* data, size_t length) override;
    vekaudioencoder::FileWriterReader* file = nullptr;
    uint64_t bytes = 0;
    bool refused = false;
  };

  vekaudioencoder::FileWriterReader* file_;
  AudioObserver audio_;
  std::unique_ptr<vekaudioencoder::CtrlCollectionWriter> collection_;
  vekaudioencoder::VekAudioEncoder* encoder_ = nullptr;
  bool ok_ = false;
};

}  // namespace vekhost

#endif  // VEK_PLATFORM_HOST_CAPTURE_RECORDER_H_

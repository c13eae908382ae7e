// The post-capture re-encoder and its recording control.
#ifndef VEKAUDIO_ENCODER_POST_CAPTURE_H_
#define VEKAUDIO_ENCODER_POST_CAPTURE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vekaudioencoder/post_capture.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace vekaudioencoder {

// The control handed to the host during post-capture. Every call goes to the inner encoder's
// control; each successful one-selector set is also recorded in the event list at the reader's
// frame counter (the frame encoded next), with the selector and value mapping of the codec
// control dispatcher. Sets the control vocabulary cannot express (a real value without a state
// key, an unknown selector, a value out of range) are applied but not recorded. Two-selector sets
// (beam and channel indices) are applied only, since the text has no index field.
class PostCaptureAudioControl : public vekaudiocodec::AudioControl {
 public:
  // Both borrowed; inner may be null (every call then gives -15).
  PostCaptureAudioControl(vekaudiocodec::AudioControl* inner, ParamReader* reader);
  PostCaptureAudioControl(const PostCaptureAudioControl&) = delete;
  PostCaptureAudioControl& operator=(const PostCaptureAudioControl&) = delete;

  using CodecControllerID = vekaudiocodec::CodecControllerID;
  using AudioCodecError = vekaudiocodec::AudioCodecError;
  AudioCodecError setState(CodecControllerID controller, double value) override;
  AudioCodecError setState(CodecControllerID controller, unsigned int code) override;
  AudioCodecError setState(CodecControllerID controller, unsigned int key, double value) override;
  AudioCodecError setState(CodecControllerID controller, unsigned int key, int value) override;
  AudioCodecError setState(CodecControllerID controller, unsigned int selector1, unsigned int selector2,
                           double value) override;
  AudioCodecError setState(CodecControllerID controller, unsigned int selector1, unsigned int selector2,
                           int value) override;
  AudioCodecError getState(CodecControllerID controller, double& value) override;
  AudioCodecError getState(CodecControllerID controller, unsigned int& code) override;
  AudioCodecError getState(CodecControllerID controller, unsigned int key, double& value) override;
  AudioCodecError getState(CodecControllerID controller, unsigned int key, int& value) override;
  AudioCodecError getState(CodecControllerID controller, unsigned int selector1, unsigned int selector2,
                           double& value) override;
  AudioCodecError getState(CodecControllerID controller, unsigned int selector1, unsigned int selector2,
                           int& value) override;
  ~PostCaptureAudioControl() override = default;

 private:
  void record(CodecControllerID controller, uint32_t selector, ControlValueType type, int32_t valueInt,
              double valueDouble);

  vekaudiocodec::AudioControl* inner_;
  ParamReader* reader_;
};

class VekAudioPostCaptureImpl : public VekAudioPostCapture {
 public:
  VekAudioPostCaptureImpl();
  VekAudioPostCaptureImpl(const VekAudioPostCaptureImpl&) = delete;
  VekAudioPostCaptureImpl& operator=(const VekAudioPostCaptureImpl&) = delete;
  ~VekAudioPostCaptureImpl() override;

  void destroy() override;
  int init(FileReader* mic, FileReader* ctrl, AudioEncoder* codec, VekAudioEncoderOutConfig& out) override;
  int encode(vekaudiocodec::AudioDataContainer& out) override;
  int seek(unsigned long frame, bool fast) override;
  int exportControl(VekEncoderObserver* observer) override;
  vekaudiocodec::AudioControl* getControl() override;
  ControlEventList* getControlEventList() override;
  const PostCaptureInfo& getInfo() const override { return info_; }
  int setObserver(VekEncoderObserver* observer) override;

 private:
  struct EncoderDeleter {
    void operator()(VekAudioEncoder* encoder) const { VekAudioEncoder::destroy(encoder); }
  };
  struct ReaderDeleter {
    void operator()(ParamReader* reader) const { ParamReader::destroy(reader); }
  };

  int doInit(FileReader* mic, FileReader* ctrl, AudioEncoder* codec, VekAudioEncoderOutConfig& out);
  int doSeek(unsigned long frame, bool fast);
  // Attaches the observers, sets the binaural attribute, initialises the inner encoder and makes
  // its recording control.
  int initInnerEncoder();
  void dropInnerEncoder();
  // nextFrame from the reader's frame counter.
  void updateNextFrame();

  bool initialised_ = false;
  // False from a seek that failed at the codec reset or later until a seek succeeds.
  bool usable_ = false;
  std::vector<uint8_t> frameBuffer_;  // one input frame
  std::vector<VekEncoderObserver*> observers_;  // modes 2 and 3, borrowed
  std::string modeName_;
  AudioEncoder* codec_ = nullptr;  // borrowed, may be null
  std::unique_ptr<VekAudioEncoder, EncoderDeleter> encoder_;
  VekAudioEncoderInitConfig initConfig_ = {};
  VekAudioEncoderCodecConfig codecConfig_ = {};
  VekAudioEncoderConfig config_ = {};
  std::unique_ptr<PostCaptureAudioControl> control_;
  FileReader* mic_ = nullptr;  // borrowed
  std::unique_ptr<ParamReader, ReaderDeleter> reader_;
  PostCaptureInfo info_;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIO_ENCODER_POST_CAPTURE_H_

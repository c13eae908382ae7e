// The codec control vocabulary: four-character codes, controller identifiers,
// state keys and value codes, and the AudioControl interface of encoders and decoders.
#ifndef VEKAUDIOCODEC_AUDIO_CONTROL_H_
#define VEKAUDIOCODEC_AUDIO_CONTROL_H_

#include <cstdint>

#include "vekaudiocodec/codec_types.h"
#include "vekaudiocodec/export.h"

namespace vekaudiocodec {

// A four-character code: the first character in the most significant byte.
constexpr uint32_t fourcc(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

// Controller identifiers.
enum CodecControllerID : uint32_t {
  kControllerAgc = fourcc("agcC"),                // automatic gain control
  kControllerChannel = fourcc("choC"),            // channel gain and mute
  kControllerListener = fourcc("lisC"),           // listener orientation
  kControllerFocus = fourcc("focC"),              // audio focus
  kControllerSourceFlip = fourcc("fliC"),         // source flip
  kControllerSourceOrientation = fourcc("oriC"),  // source (scene) orientation
  kControllerHpFilter = fourcc("hpfC"),           // high-pass filter
  kControllerWnr = fourcc("wnrC"),                // wind-noise reduction
  kControllerCustom = fourcc("cusC"),             // device-specific custom processing
};

// State keys (kState...) and value codes (kValue...), per controller.
// AGC ('agcC'): value codes, set with setState(controller, code).
constexpr uint32_t kValueAgcOff = fourcc("agco");
constexpr uint32_t kValueAgcLimiter = fourcc("agcl");
constexpr uint32_t kValueAgcUser = fourcc("agcu");
constexpr uint32_t kValueAgcAuto = fourcc("agca");
// High-pass filter ('hpfC'): value codes.
constexpr uint32_t kValueHpFilterOff = fourcc("hpfo");
constexpr uint32_t kValueHpFilterLow = fourcc("hpfl");
constexpr uint32_t kValueHpFilterMid = fourcc("hpfm");
constexpr uint32_t kValueHpFilterHigh = fourcc("hpfh");
// Focus ('focC').
constexpr uint32_t kStateFocusMode = fourcc("focm");  // int: kValueFocusOn or kValueFocusOff
constexpr uint32_t kValueFocusOn = fourcc("fom1");
constexpr uint32_t kValueFocusOff = fourcc("fom0");
constexpr uint32_t kStateFocusAzimuth = fourcc("foca");       // degrees
constexpr uint32_t kStateFocusElevation = fourcc("foce");     // degrees
constexpr uint32_t kStateFocusGain = fourcc("focg");          // 0 to 5
constexpr uint32_t kStateFocusSectorWidth = fourcc("focw");   // degrees
constexpr uint32_t kStateFocusSectorHeight = fourcc("foch");  // degrees
constexpr uint32_t kStateFocusBeamCount = fourcc("focb");     // int, read only
// Channel ('choC').
constexpr uint32_t kStateChannelGain = fourcc("chcg");  // real
constexpr uint32_t kStateChannelMute = fourcc("chcm");  // int: kValueChannelMuted or kValueChannelUnmuted
constexpr uint32_t kValueChannelMuted = fourcc("chmm");
constexpr uint32_t kValueChannelUnmuted = fourcc("chmu");
// Custom processing ('cusC').
constexpr uint32_t kStateCustomMode = fourcc("cusm");  // int: kValueCustomMode0 to 2
constexpr uint32_t kValueCustomMode0 = fourcc("cus0");
constexpr uint32_t kValueCustomMode1 = fourcc("cus1");
constexpr uint32_t kValueCustomMode2 = fourcc("cus2");
// Orientation ('lisC' the listener's head, 'oriC' the captured scene): degrees, as doubles, through
// setState(controller, key, double) and getState(controller, key, double&) only; the int forms
// give -13 for these keys (setState(kControllerListener, kStateOrientationYaw, 60) with an int
// literal picks the int form: write 60.0). 'lisC' angles are in the head's frame (x front, y
// left, z up): positive yaw turns the head to the left (a source in front is then heard on the
// right), positive pitch raises the nose (a source in front is then heard below), positive roll
// tilts the head to the left, lowering the left ear (a source on the left is then heard above).
constexpr uint32_t kStateOrientationYaw = fourcc("oriy");
constexpr uint32_t kStateOrientationPitch = fourcc("orip");
constexpr uint32_t kStateOrientationRoll = fourcc("orir");
// Source flip ('fliC'): value codes.
constexpr uint32_t kValueFlipOriginal = fourcc("flor");
constexpr uint32_t kValueFlipInverted = fourcc("floi");
// Wind-noise reduction ('wnrC').
constexpr uint32_t kStateWnrToggle = fourcc("wnrt");  // int: kValueWnrOn or kValueWnrOff
constexpr uint32_t kValueWnrOn = fourcc("wnr1");
constexpr uint32_t kValueWnrOff = fourcc("wnr0");

// The control interface of encoders and decoders. The unsigned arguments are a state key and, in
// the two-selector forms, an index (beam or channel); an unsigned value alone is a value code.
class VEK_API AudioControl {
 public:
  virtual AudioCodecError setState(CodecControllerID controller, double value) = 0;
  virtual AudioCodecError setState(CodecControllerID controller, unsigned int value) = 0;
  virtual AudioCodecError setState(CodecControllerID controller, unsigned int key, double value) = 0;
  virtual AudioCodecError setState(CodecControllerID controller, unsigned int key, int value) = 0;
  virtual AudioCodecError setState(CodecControllerID controller, unsigned int selector1,
                                   unsigned int selector2, double value) = 0;
  virtual AudioCodecError setState(CodecControllerID controller, unsigned int selector1,
                                   unsigned int selector2, int value) = 0;
  virtual AudioCodecError getState(CodecControllerID controller, double& value) = 0;
  virtual AudioCodecError getState(CodecControllerID controller, unsigned int& value) = 0;
  virtual AudioCodecError getState(CodecControllerID controller, unsigned int key, double& value) = 0;
  virtual AudioCodecError getState(CodecControllerID controller, unsigned int key, int& value) = 0;
  virtual AudioCodecError getState(CodecControllerID controller, unsigned int selector1,
                                   unsigned int selector2, double& value) = 0;
  virtual AudioCodecError getState(CodecControllerID controller, unsigned int selector1,
                                   unsigned int selector2, int& value) = 0;
  virtual ~AudioControl() = default;
};

}  // namespace vekaudiocodec

#endif  // VEKAUDIOCODEC_AUDIO_CONTROL_H_

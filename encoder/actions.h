// The runners of a capture device's tuning actions.
//
// A device entry of the tuning document carries two ordered lists of action strings:
//   "pre-init"  applied to the encoder's attribute store before the encoder initialises. The one
//               known action is "stereo-meta", which sets the integer attribute "binaural" to 0
//               (this selects the non-binaural processing chains).
//   "post-init" applied to the encoder's control right after it initialised. Each string is
//               "scope;controller;value", "scope;controller;selector;value" or
//               "scope;controller;selector;selector2;value":
//                 scope       "common" (every encoder) or the encoder's mode name ("ls", "vekaudio",
//                             "ambisonics"); any other scope skips the action;
//                 controller  a CodecControllerID as a decimal number (the four-character code read
//                             as a big-endian 32-bit integer: "agcC" is 1634165571);
//                 selector(s) decimal unsigned 32-bit numbers (state keys in the same numeric form);
//                 value       a real number when the token ends in "f" ("0.5f"; the double forms of
//                             setState), otherwise a decimal integer (unsigned 32-bit in the
//                             three-token form, signed 32-bit in the others).
//               Fields are separated by ";"; two adjacent separators give an empty token, and a
//               trailing separator adds none.
//
// Return codes: 0, or -9 (kCodecErrorInvalidArgument) for a pre-init action other than
// "stereo-meta", a post-init action with a token count outside 3 to 5 (the empty string included)
// and a number token that is not a whole decimal 32-bit number of the expected signedness (or, for
// a real value, not a finite decimal number followed by the final "f"); any non-zero code of
// setState (-13, -14, -15, ...) is passed through unchanged. The first failing action stops its
// list; earlier actions stay applied.
//
// The runners belong to encoder initialisation (number tokens are copied for conversion, so they
// may allocate). No locks: the caller serialises them with other uses of the encoder.
#pragma once

#include "kubcapturedevice.h"
#include "vekaudiocodec/audio_control.h"
#include "vekaudiocodec/audio_meta.h"
#include "vekaudiocodec/codec_types.h"

namespace vekaudioencoder {

class VekAudioEncoder;

// Applies the pre-init list to an attribute store. A null list is an empty list; a null store
// with a non-empty list gives -2 (kCodecErrorNullArgument).
int runInitActions(vekaudiocodec::VekAudioMeta* meta, const BaseActions* actions);

// Applies one post-init action string (NUL-terminated) to a control; modeName is the encoder's
// mode name (null matches only "common"). Skipped actions return 0. A null action gives -9; a null
// control gives -2 for an action that would be applied.
int runCtrlAction(vekaudiocodec::AudioControl* control, const char* action, const char* modeName);

// Applies the post-init list in order; stops at the first non-zero code. A null list is empty.
int runCtrlActions(vekaudiocodec::AudioControl* control, const BaseActions* actions,
                   const char* modeName);

// Runs the pre-init list on the encoder's getInitMetaControl(). Holds the encoder pointer only.
class EncoderInitActions {
 public:
  explicit EncoderInitActions(VekAudioEncoder* encoder) : mEncoder(encoder) {}
  int execute(const BaseActions* actions);

 private:
  VekAudioEncoder* mEncoder;
};

// Runs the post-init list on the encoder's getControl(). Holds the encoder pointer only.
class EncoderCtrlActions {
 public:
  explicit EncoderCtrlActions(VekAudioEncoder* encoder) : mEncoder(encoder) {}
  int execute(const BaseActions* actions, const char* modeName);

 private:
  VekAudioEncoder* mEncoder;
};

}  // namespace vekaudioencoder

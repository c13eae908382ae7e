// The encoder's named options, read from its attribute store.
//
//   key                       accessor                               absent  present
//   "version"                 getVersion()                           1       the number
//   "version"                 isEmbeddedMeta()                       true    number == 1
//   "binaural"                isBinauralMeta()                       true    number == 1
//   "payload-compensation"    useAudioEncoderPayloadCompensation()   true    number == 1
//   "encode-processor-output" isEncodingOutput()                     false   number == 1
//   "vek-decoder-config"      userDataVekConfig()                    false   number == 1
//
// "version" is the spatial metadata version (1 embeds the metadata in the coded frames);
// "binaural" asks for binaural metadata; "payload-compensation" tells the host codec to leave room
// for the embedded metadata; "encode-processor-output" marks that the processed output is coded
// (set when a host codec is given); "vek-decoder-config" puts the decoder configuration into the
// codec configuration.
#pragma once

#include "vekaudiocodec/audio_meta_attributes.h"

namespace vekaudioencoder {

class VekAudioEncoderAttributes : public vekaudiocodec::VekAudioMetaAttributes {
 public:
  int getVersion() const;
  bool isEmbeddedMeta() const;
  bool isBinauralMeta() const;
  bool useAudioEncoderPayloadCompensation() const;
  bool isEncodingOutput() const;
  bool userDataVekConfig() const;

  // Stores 1 under "encode-processor-output" (through setInt32Data, so not once read-only).
  void setProcessorOutputEncoding();
};

}  // namespace vekaudioencoder

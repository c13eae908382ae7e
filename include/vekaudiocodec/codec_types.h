// Plain types that every codec-facing interface of the encoder and decoder libraries speaks
//: byte blocks, frame containers, sample formats and status codes.
#ifndef VEKAUDIOCODEC_CODEC_TYPES_H_
#define VEKAUDIOCODEC_CODEC_TYPES_H_

#include <cstdint>

#include "vekaudiocodec/export.h"

namespace vekaudiocodec {

// One byte block. The memory is not owned: its producer keeps it valid until its next call.
struct VEK_API CodecData {
  const uint8_t* data = nullptr;  // start of the block
  uint32_t size = 0;              // length in bytes (for a decoder track's float output: samples)
  int32_t version = 0;            // format version of the block's content
};

// One frame with the metadata items that travel with it.
struct VEK_API AudioDataContainer {
  static constexpr int kMaxMeta = 4;

  CodecData frame;           // the coded frame or the PCM of the frame
  int16_t metaCount = 0;     // number of valid entries in meta
  CodecData meta[kMaxMeta];  // metadata items
};

// PCM layouts; PCM is always interleaved by channel at every interface.
enum SampleFormat : int32_t {
  kSampleFormatNone = 0,   // unset; for a decoder track: coded input, not PCM
  kSampleFormatInt16 = 1,  // signed 16-bit, little-endian
  kSampleFormatInt24 = 2,  // signed 24-bit packed in three bytes, least significant byte first
  kSampleFormatFloat = 3,  // 32-bit float, full scale +-1.0
};

// Signed 32-bit status of every operation of the encoder, decoder and codec layers: 0 success,
// failures negative. A plain integer type so that codes compare and travel as the host sees them.
using AudioCodecError = int32_t;

constexpr AudioCodecError kCodecSuccess = 0;
// Memory allocation failed.
constexpr AudioCodecError kCodecErrorAllocation = -1;
// A required pointer argument is null, the operation mode is undefined, or a read ran past the
// end of a metadata buffer.
constexpr AudioCodecError kCodecErrorNullArgument = -2;
// The host codec refused its initialisation, or a file reader refused a seek.
constexpr AudioCodecError kCodecErrorHostInit = -3;
// Wrong state for the call (not initialised, initialised twice, inner component missing); also
// an unrecognised metadata extension that is not marked skippable.
constexpr AudioCodecError kCodecErrorWrongState = -4;
// The host codec failed to encode, decode or flush; a reader or writer failed; an unsupported
// flush; an unsupported metadata sample extension.
constexpr AudioCodecError kCodecErrorCodecFailure = -5;
// A metadata sample carries an extension that its configuration does not announce.
constexpr AudioCodecError kCodecErrorUnannouncedExtension = -6;
// More input channels than the encoder accepts (25).
constexpr AudioCodecError kCodecErrorTooManyChannels = -7;
// Invalid argument or configuration.
constexpr AudioCodecError kCodecErrorInvalidArgument = -9;
// Host codec not supported, or its configuration after initialisation does not match.
constexpr AudioCodecError kCodecErrorUnsupportedCodec = -10;
// A sample format or track format is not in the allowed list.
constexpr AudioCodecError kCodecErrorFormatNotAllowed = -11;
// Invalid loudspeaker layout.
constexpr AudioCodecError kCodecErrorInvalidLayout = -12;
// The control does not support the requested state.
constexpr AudioCodecError kCodecErrorStateNotSupported = -13;
// Invalid key or value, or the addressed control is disabled.
constexpr AudioCodecError kCodecErrorInvalidKeyOrValue = -14;
// No control has the given controller identifier.
constexpr AudioCodecError kCodecErrorNoSuchController = -15;
// Parsing the spatial metadata failed.
constexpr AudioCodecError kCodecErrorMetadataParse = -16;
// No spatial metadata for a frame.
constexpr AudioCodecError kCodecErrorNoMetadata = -17;
// The metadata configuration gives no frame length, so no rendering processor can be chosen.
constexpr AudioCodecError kCodecErrorNoFrameLength = -18;
// The render mode is not available for the track type.
constexpr AudioCodecError kCodecErrorRenderModeUnavailable = -19;
// The track's audio channel count differs from the metadata's channel count.
constexpr AudioCodecError kCodecErrorChannelCountMismatch = -20;
// No metadata injector for the codec, or its sample rate is not supported.
constexpr AudioCodecError kCodecErrorNoInjector = -21;
// Metadata is empty or too large to carry in the frame.
constexpr AudioCodecError kCodecErrorMetadataSize = -22;
// Extracting the metadata from a coded frame failed.
constexpr AudioCodecError kCodecErrorMetadataExtract = -23;
// The codec configuration is not a two-channel AAC-LC AudioSpecificConfig.
constexpr AudioCodecError kCodecErrorNotAacLcStereo = -24;
// A host observer refused the data handed to it.
constexpr AudioCodecError kCodecErrorObserverRefused = -25;
// End of input.
constexpr AudioCodecError kCodecErrorEndOfInput = -26;
// An observer of a mode that the post-capture object does not accept.
constexpr AudioCodecError kCodecErrorObserverMode = -27;
// A post-capture object is used in the wrong state.
constexpr AudioCodecError kCodecErrorPostCaptureState = -28;

}  // namespace vekaudiocodec

#endif  // VEKAUDIOCODEC_CODEC_TYPES_H_

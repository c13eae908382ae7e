// The spatial encoder interface between the encoder front end and the spatial codec layer.
//
// A spatial encoder turns the processing engine into a frame encoder for one encoding mode: init
// chooses the capture device's processing chain, creates and initialises its processor and, for
// the metadata modes, prepares the metadata configuration; encode then runs one processing block
// and, for the metadata modes, quantises and writes that block's metadata.
//
//   std::unique_ptr<vraudio::VREncoder> enc(vraudio::VREncoder::create(vraudio::EncodingMode::Spac));
//   vraudio::EncoderInfo info;
//   if (!enc || !enc->init(config, info)) { /* refuse */ }
//   vraudio::FrameInfo frame;
//   while (...) { enc->encode(planarInput, frame); /* frame.output, frame.meta */ }
//
// Single-threaded: one thread drives an encoder; indication observers are called on that thread
// from inside encode.
#pragma once

#include <cstdint>
#include <vector>

#include "vekaudiocodec/codec_types.h"
#include "vekaudioencoder/encoder_config.h"

namespace vekaudioencoder {
class ParamWriter;
class VekAudioEncoderAttributes;
}  // namespace vekaudioencoder

namespace vraudio {

class SpatialCodecControl;

// What a spatial encoder produces besides the processor's audio.
enum class EncodingMode : int32_t {
  Base = 0,         // processor output only (loudspeaker layouts)
  Spac = 1,         // transport audio with SPAC spatial metadata
  Ambisonics = 2,   // ambisonic output
  Enhancement = 3,  // enhanced microphone audio
  Masa = 4,         // transport audio with metadata in the MASA layout
};

// The encoder's configuration, copied by init. Pointers are borrowed: the strings for the
// duration of init, the attribute store, the writer and the observers for the encoder's lifetime.
struct EncoderConfig {
  int32_t frameLength = -1;             // codec frame length in samples; -1 not yet known
  int32_t sampleRate = 48000;           // Hz
  int32_t inputChannels = 0;            // microphone channels, at least 1
  const char* inputLayout = nullptr;    // layout name of a loudspeaker-layout input, or null
  int32_t outputChannels = 0;           // output channels, at least 1; key of the chain table
  const char* outputLayout = nullptr;   // layout name of the output, or null
  const char* deviceName = nullptr;     // capture-device uuid or nickname
  const vekaudioencoder::VekAudioEncoderAttributes* attributes = nullptr;  // may be null
  vekaudioencoder::ParamWriter* paramWriter = nullptr;  // control-text sink of the codec control
  // Indication observers: mode 2 receives wind records, mode 3 sound-source records; other
  // modes are skipped. A later observer of a mode replaces an earlier one.
  std::vector<vekaudioencoder::VekEncoderObserver*> observers;
};

// What init reports. Pointers point into the encoder and stay valid until it is destroyed.
struct EncoderInfo {
  int32_t frameSize = 0;                 // processing block in samples (512, 960 or 1024)
  int32_t metaBufferSize = 0;            // bytes of the largest metadata unit (metadata modes)
  vekaudiocodec::CodecData metaConfig;   // serialised configuration and its version (metadata modes)
  const uint8_t* channelLayout = nullptr;  // 'chnl' ChannelLayout payload of the output (metadata modes)
  uint32_t channelLayoutLength = 0;      // bytes
  uint8_t framesPerGroup = 1;            // processing blocks per codec frame
};

// What encode reports for one block. Pointers stay valid until the next encode.
struct FrameInfo {
  const uint8_t* meta = nullptr;  // metadata unit finished by this block, or null
  int32_t metaBytes = 0;          // its length in bytes (0 with null)
  float* output = nullptr;        // interleaved output, outputChannels x frameSize floats
};

class VREncoder {
 public:
  virtual ~VREncoder() = default;
  // True when the encoder is ready; info is reset first and then filled.
  virtual bool init(EncoderConfig const& config, EncoderInfo& info) = 0;
  // One block: input holds inputChannels planar channels of frameSize floats. False when not
  // initialised, when input is null or when the processor fails the block (no metadata then).
  virtual bool encode(float** input, FrameInfo& frameInfo) = 0;
  // The codec control over the processor's controls (owned by the encoder), null before init.
  virtual SpatialCodecControl* getControl() = 0;
  // The processor's latency in samples, -1 without a processor.
  virtual int getLatency() = 0;

  // A new uninitialised encoder for the mode, owned by the caller; null for an unregistered mode
  // or on allocation failure.
  static VREncoder* create(EncodingMode mode);
};

// One entry of the encoder registry (one per encoding mode).
class VREncoderFactory {
 public:
  virtual ~VREncoderFactory() = default;
  virtual VREncoder* create(EncodingMode mode) = 0;
};

}  // namespace vraudio

// The encoder wrapper the media codec component drives (library libav_vekencoder): one spatial
// audio encoder with its AAC host codec, fed one frame of interleaved PCM at a time.
//
// The component reads some members of these classes directly, so their layout is part of the
// contract:
// - EventEmitter: pending flag, identifier, 64 values, value count, in that order. The wrapper
//   stores an event while encoding; the packer copies it into the next packet and clears it.
// - BasePostProcessingWriter: packed flag, then the data block. The wrapper appends to the data;
//   the packer copies the block and sets the flag, and packs a flagged block as empty; the
//   wrapper empties a packed block before its next append. So every byte reaches exactly one
//   packet, also when a writer appends only now and then (the control text, at events).
// - VekEncoderWrapper: its first two members are the two writers (input PCM, control-parameter
//   text); either is null when post data is off.
// - VekEncoderParams_s: the fields in the order below, filled by init_default_vekparams.
//
// Emitters and writers are header-only, so a wrapper implementation and a test double share them.
// None of these classes is thread-safe: one thread drives one wrapper.
//
//   android::VekEncoderParams_s params;
//   android::init_default_vekparams(&params);
//   params.device = "phone4mic"; params.channels = 4;
//   android::VekEncoderWrapper wrapper;
//   if (wrapper.init(params)) {
//     vekaudiocodec::AudioDataContainer out;
//     wrapper.encode(pcm, out);  // pcm: 1024 x channels samples of sampleDepth bits
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vekaudiocodec/codec_types.h"

namespace vekaudioencoder {

// An observer's data block that travels in the output packet.
class BasePostProcessingWriter {
 public:
  BasePostProcessingWriter() = default;
  virtual ~BasePostProcessingWriter() = default;
  BasePostProcessingWriter(const BasePostProcessingWriter&) = delete;
  BasePostProcessingWriter& operator=(const BasePostProcessingWriter&) = delete;

  // Appends size bytes; a block already packed is emptied first. May allocate when the block
  // grows past its largest size so far.
  virtual void append(const uint8_t* bytes, size_t size) {
    if (packed) {
      data.clear();
      packed = false;
    }
    if (bytes && size > 0) data.insert(data.end(), bytes, bytes + size);
  }

  bool packed = false;        // set by the packer once the block went into a packet: not pending
  std::vector<uint8_t> data;  // the block; its length is the block's length in the packet
};

}  // namespace vekaudioencoder

namespace android {

// A notification source: holds at most one event until the packer takes it.
class EventEmitter {
 public:
  static constexpr int32_t kMaxValues = 64;

  virtual ~EventEmitter() = default;
  EventEmitter(const EventEmitter&) = delete;
  EventEmitter& operator=(const EventEmitter&) = delete;

  // Stores an event of n values (clamped to 0..kMaxValues), replacing one not yet packed.
  void store(const float* v, int32_t n) {
    if (n < 0 || !v) n = 0;
    if (n > kMaxValues) n = kMaxValues;
    if (n > 0) std::memcpy(values, v, sizeof(float) * static_cast<size_t>(n));
    count = n;
    pending = true;
  }

  bool pending = false;        // an event is stored and not yet packed
  int32_t id = 0;              // identifier in the packet; never 0 (0 marks "no event")
  float values[kMaxValues]{};  // the event's values
  int32_t count = 0;           // number of valid values (0 to kMaxValues)

 protected:
  explicit EventEmitter(int32_t identifier) : id(identifier) {}
};

// Wind indication: values [windy (0 or 1), level].
class WnrEventEmitter : public EventEmitter {
 public:
  static constexpr int32_t kId = 1;
  WnrEventEmitter() : EventEmitter(kId) {}
  void onWind(bool windy, float level) {
    const float v[2] = {windy ? 1.0f : 0.0f, level};
    store(v, 2);
  }
};

// Sound-source indication: per source [identifier, azimuth (DEGREES), elevation (DEGREES),
// strength], at most kMaxSources sources (values beyond are dropped).
class SoundSourceEmitter : public EventEmitter {
 public:
  static constexpr int32_t kId = 2;
  static constexpr int32_t kValuesPerSource = 4;
  static constexpr int32_t kMaxSources = kMaxValues / kValuesPerSource;  // 16
  struct Source {
    float id;
    float azimuth_deg;
    float elevation_deg;
    float strength;
  };
  SoundSourceEmitter() : EventEmitter(kId) {}
  void onSources(const Source* sources, int32_t n) {
    if (!sources || n < 0) n = 0;
    if (n > kMaxSources) n = kMaxSources;
    float v[kMaxValues];
    for (int32_t i = 0; i < n; ++i) {
      v[4 * i + 0] = sources[i].id;
      v[4 * i + 1] = sources[i].azimuth_deg;
      v[4 * i + 2] = sources[i].elevation_deg;
      v[4 * i + 3] = sources[i].strength;
    }
    store(v, n * kValuesPerSource);
  }
};

// The wrapper's parameter record, fields in this order.
struct VekEncoderParams_s {
  int32_t channels = 0;            // input channel count
  int32_t sampleRate = 0;          // Hz
  int32_t bitrate = 0;             // bit/s
  int32_t transportChannels = 0;   // channel count of the coded stream
  std::string device;              // capture device name; empty: none
  int32_t sampleDepth = 0;         // bits: 16 or 24
  std::string mode;                // encoding mode name
  std::string outputLayout;        // layout name of the coded stream
  std::string focusMode;           // "on" / "off"
  double focusGain = 0;            // dB
  double focusAzimuth = 0;         // DEGREES
  double focusElevation = 0;       // DEGREES
  double focusSectorWidth = 0;     // DEGREES
  double focusSectorHeight = 0;    // DEGREES
  std::string wnrMode;             // wind-noise reduction "on" / "off"; empty: unchanged
  std::string customProcessingMode;  // "0", "1", "2"; empty: unchanged
  std::vector<EventEmitter*> emitters;  // borrowed: owned by the caller, alive while the wrapper is
  bool postData = false;           // create the two writers
};

// Bits of setRuntimeParameters' change mask.
enum VekRuntimeChange : uint64_t {
  kVekChangeFocusMode = 0x01,
  kVekChangeFocusGain = 0x02,
  kVekChangeFocusAzimuth = 0x04,
  kVekChangeFocusElevation = 0x08,
  kVekChangeFocusSectorWidth = 0x10,
  kVekChangeFocusSectorHeight = 0x20,
  kVekChangeWnrMode = 0x40,
  kVekChangeCustomProcessingMode = 0x80,
};

// Fills every field with the wrapper's defaults. Accepts null.
void init_default_vekparams(VekEncoderParams_s* params);

// A byte block owned by the wrapper, valid until its next init or destruction.
struct VekByteBlock {
  const uint8_t* data = nullptr;
  size_t size = 0;  // bytes
};

class VekEncoderWrapper {
 public:
  // Writer of the input PCM (post data on), else null. Owned by the wrapper.
  vekaudioencoder::BasePostProcessingWriter* writer1 = nullptr;
  // Writer of the control-parameter text (post data on), else null. Owned by the wrapper.
  vekaudioencoder::BasePostProcessingWriter* writer2 = nullptr;

  VekEncoderWrapper();
  ~VekEncoderWrapper();
  VekEncoderWrapper(const VekEncoderWrapper&) = delete;
  VekEncoderWrapper& operator=(const VekEncoderWrapper&) = delete;

  // Creates and configures the encoder from the record (allocates). False on any refusal, and on
  // a second call.
  bool init(const VekEncoderParams_s& params);
  // Encodes one frame: pcm holds 1024 x channels interleaved samples of the record's depth. On
  // true, out.frame holds the coded frame (size 0: no output for this frame), valid until the next
  // encode. Allocates nothing.
  bool encode(const uint8_t* pcm, vekaudiocodec::AudioDataContainer& out);
  // The codec configuration (AudioSpecificConfig) of the coded stream.
  VekByteBlock getConfig() const;
  // Leading coded frames that hold only the encoder's delay and are to be dropped.
  uint32_t getInitialDelay() const;
  // Applies the record's fields named by the change mask (VekRuntimeChange bits).
  void setRuntimeParameters(const VekEncoderParams_s& params, uint64_t changeMask);

  struct Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace android

// Loads a tuning document into the encoder library that the wrapper uses; 0 on success. For hosts
// that do not link the encoder library themselves; the component never calls it.
extern "C" int VekEncoderWrapperLoadTuning(const char* path);

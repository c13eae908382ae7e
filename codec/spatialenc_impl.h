// The spatial encoder implementations, one per encoding mode, behind vraudio::VREncoder.
//
//   mode 0  BaseEncoderImpl          the processor's output only (the "ls" encoder)
//   mode 1  SpacMetaEncoderImpl      transport audio and SPAC metadata (version 0 or 1)
//   mode 2  AmbisonicsEncoderImpl    ambisonic output, reordered for output with a host codec
//   mode 3  EnhancementEncoderImpl   enhanced microphone audio
//   mode 4  MasaMetaEncoderImpl      transport audio and metadata in the MASA layout
//
// init picks the processing chain of the capture-device table (CaptureDeviceManager) by mode,
// device type, binaural flag and output channel count, creates the processor through the
// registry (VRProcessorInit runs before every creation) and initialises it with planar input,
// interleaved output, the device's nickname and, where the table asks for them, the named
// loudspeaker layouts of output or input. It wraps the processor's controls into a
// SpatialCodecControl and routes the processor's wind and source-localisation indications to
// the host's observers through a SpatialCodecObserverControl. The metadata modes then build the
// configuration box from the analysis stage's static metadata, the writer facade and the output
// channel-layout payload.
//
// All allocation happens in init; encode allocates nothing (the processors' own first-block
// allocations aside). Single-threaded.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <vector>

#include "control.h"
#include "spac_bitstream_writer.h"
#include "spac_metadata.h"
#include "vekaudiocodec/channel_layout.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/metadata.h"
#include "vrspatialenc_interface.h"

namespace vraudio {

// One located sound source as the mode-3 observer receives it: 8 bytes in host byte order, an
// array of them per indication.
struct VekAudioSoundSource {
  int16_t azimuth;      // degrees
  int8_t elevation;     // degrees
  uint8_t strength;     // 0 .. 100
  uint32_t identifier;
};
static_assert(sizeof(VekAudioSoundSource) == 8, "the sound-source record is 8 bytes on the wire");

// Turns the processor's indications into the host observers' byte records. The observers are
// borrowed; their answers are ignored.
//   wind:   2 bytes {windy ? 1 : 0, low byte of the level}
//   source: count x VekAudioSoundSource, each field cut from the int by truncation; an empty list
//           arrives as (null, 0)
// The record array is reserved for kReservedSources entries at construction; only a longer list
// (a tuning with that many sectors and sources) makes it grow, once.
class SpatialCodecObserverControl : public vrprocessor::IWindNoiseIndicatorObserver,
                                    public vrprocessor::ISourceLocalizationIndicationObserver {
 public:
  static constexpr size_t kReservedSources = 64;

  SpatialCodecObserverControl() { sources_.reserve(kReservedSources); }
  SpatialCodecObserverControl(const SpatialCodecObserverControl&) = delete;
  SpatialCodecObserverControl& operator=(const SpatialCodecObserverControl&) = delete;
  ~SpatialCodecObserverControl() override = default;

  void Update(vrprocessor::WindParams params) override;
  void Update(vrprocessor::SourceLocalizationParams const& params) override;

  vekaudioencoder::VekEncoderObserver* windObserver = nullptr;         // mode 2, not owned
  vekaudioencoder::VekEncoderObserver* soundSourceObserver = nullptr;  // mode 3, not owned

 private:
  std::vector<VekAudioSoundSource> sources_;
};

// Mode 0, and the processor set-up every mode shares.
class BaseEncoderImpl : public VREncoder {
 public:
  explicit BaseEncoderImpl(EncodingMode mode) : mode_(mode) {}
  BaseEncoderImpl(const BaseEncoderImpl&) = delete;
  BaseEncoderImpl& operator=(const BaseEncoderImpl&) = delete;
  ~BaseEncoderImpl() override;

  bool init(EncoderConfig const& config, EncoderInfo& info) override;
  bool encode(float** input, FrameInfo& frameInfo) override;
  SpatialCodecControl* getControl() override { return control_.get(); }
  int getLatency() override;

 protected:
  // Chooses, creates and initialises the processor and its controls (see the file comment).
  bool processorInit(EncoderConfig const& config, EncoderInfo& info);
  // Frees the output table and buffer, the processor (with the codec control and observer
  // adapter that point into it) and clears the initialised flag.
  void reset();

  EncoderConfig config_;                          // copy of init's; its strings are not read after init
  float** input_ = nullptr;                       // planar input of the last encode (borrowed)
  std::unique_ptr<float*[]> outputTable_;         // [outputChannels]; entry 0 = outputBuffer_
  std::unique_ptr<float[]> outputBuffer_;         // [frameSize x max(inputChannels, outputChannels)]
  int frameSize_ = 512;                           // samples per block
  bool initialised_ = false;
  std::unique_ptr<vrprocessor::IProcessor> processor_;
  std::unique_ptr<SpatialCodecControl> control_;
  std::unique_ptr<SpatialCodecObserverControl> observerControl_;
  EncodingMode mode_;
  bool encodeProcessorOutput_ = false;            // attribute "encode-processor-output"
  int objectLayout_ = 0;                          // object-layout flag of the chain entry
};

// Mode 1: the processor's analysis metadata, quantised and written per block.
class SpacMetaEncoderImpl : public BaseEncoderImpl {
 public:
  explicit SpacMetaEncoderImpl(EncodingMode mode) : BaseEncoderImpl(mode) {}
  ~SpacMetaEncoderImpl() override;

  // Refuses a second call.
  bool init(EncoderConfig const& config, EncoderInfo& info) override;
  bool encode(float** input, FrameInfo& frameInfo) override;

 protected:
  void reset();

  struct WriterDeleter {
    void operator()(SpacMetaBitstreamWriter* w) const {
      if (w) w->destroy();
    }
  };
  struct BoxDeleter {
    void operator()(SPACConfigBox* b) const { freeSpacConfigBox(b); }
  };
  struct SampleDeleter {
    void operator()(SPACSample* s) const { freeSpacSample(s); }
  };

  std::unique_ptr<SpacMetaBitstreamWriter, WriterDeleter> writer_;
  std::unique_ptr<SPACConfigBox, BoxDeleter> box_;
  std::unique_ptr<SPACSample, SampleDeleter> sample_;
  vrprocessor::IAnalysisMetadataControl* analysisControl_ = nullptr;  // owned by the processor
  uint8_t channelLayout_[ISO_CHNL_MAX_PAYLOAD_BYTES] = {};
};

// Mode 2: with "encode-processor-output" set, four-channel output is reordered for output.
class AmbisonicsEncoderImpl : public BaseEncoderImpl {
 public:
  explicit AmbisonicsEncoderImpl(EncodingMode mode) : BaseEncoderImpl(mode) {}
  bool encode(float** input, FrameInfo& frameInfo) override;
};

// Mode 3.
class EnhancementEncoderImpl : public BaseEncoderImpl {
 public:
  explicit EnhancementEncoderImpl(EncodingMode mode) : BaseEncoderImpl(mode) {}
};

// Mode 4: the metadata encoder with the MASA writer.
class MasaMetaEncoderImpl : public SpacMetaEncoderImpl {
 public:
  explicit MasaMetaEncoderImpl(EncodingMode mode) : SpacMetaEncoderImpl(mode) {}
};

}  // namespace vraudio

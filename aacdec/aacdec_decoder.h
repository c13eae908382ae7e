// The AAC decoder object behind IDecoder: stream state, configuration, the frame parse and the
// per-channel state that decoding to PCM keeps between frames.
#ifndef AACDEC_AACDEC_DECODER_H_
#define AACDEC_AACDEC_DECODER_H_

#include <cstdint>
#include <memory>

#include "aacdec/aac_decoder.h"
#include "aacdec_bitstream.h"
#include "aacdec_records.h"
#include "aacdec_tools.h"
#include "aacdec_transport.h"
#include "asc_reader.h"

// Channel elements and channels one raw data block may carry.
constexpr int kMaxChannelElements = 24;
constexpr int kMaxBlockChannels = 32;

// Texts of the frame error codes 0..8.
extern const char* const kub_err_msg[9];

// One parsed channel element with the quantised lines of its one or two channels.
struct ParsedElement {
  _ELEMENT element;
  int16_t quant[2][kFrameLines];
  // Dequantised lines, window by window; aligned for the transforms' vector code.
  alignas(64) float spectrum[2][kFrameLines];
};

class CDecoder : public IDecoder {
 public:
  CDecoder() = default;
  ~CDecoder() override;
  CDecoder(const CDecoder&) = delete;
  CDecoder& operator=(const CDecoder&) = delete;

  const char* GetErrorMessage(int code) override;
  int Open() override;
  _DECODERCONF* GetCurrentConfiguration() override;
  int SetConfiguration(_DECODERCONF* conf) override;
  void Close() override;
  void* Decode(_DECODERFRAMEINFO* info, unsigned char* buffer, int length) override;
  void Reset() override;
  int Init(unsigned char* buffer, unsigned long length, int* bytes_consumed, int* bytes_needed,
           int* frame_bytes, unsigned long* sample_rate, unsigned long* channels,
           int* frame_length, int* sync_result) override;
  int SeekSync(unsigned char* buffer, unsigned long length, int* bytes_consumed,
               int* bytes_needed, int* frame_bytes) override;
  int GetNumFrameBytes(_DECODERFRAMEINFO* info, unsigned char* buffer) override;
  int GetFrameLength() override;
  int GetNumPayloads() override;
  int Init(unsigned char* asc, unsigned long length, unsigned long* sample_rate,
           unsigned long* channels, int* frame_length) override;
  int IsSeekable() override;
  void SetOldSyntax() override;
  int GetStreamType() override;
  int GetADTSSyntaxDefinition() override;
  int GetADTSAACPayloadLength() override;
  int CountFrameBytes(_DECODERFRAMEINFO* info, unsigned char* buffer, int length) override;

  // Raw data block syntax on the reader `bs` (ISO/IEC 14496-3 Tables 4.3, 4.10, 4.11, 4.57).
  // Copies the payload into info->dse_data; returns the payload bytes.
  int data_stream_element(_DECODERFRAMEINFO* info);
  // Returns 0 or kErrFrame.
  int fill_element();
  // Returns the bytes the payload used, or a negative value for a refused payload.
  int extension_payload(int count);

  // Parses the elements of one raw data block up to END into `elements`; channels receives the
  // channel count. Returns 0 or a frame error code.
  int ParseRawDataBlock(_DECODERFRAMEINFO* info, int* channels);
  // One payload of a frame: the raw data block, its alignment, the CRC word of a multi-block
  // ADTS frame and the channel check. Returns 0 or a frame error code.
  int ParsePayload(_DECODERFRAMEINFO* info, int payloads, int* channels);
  // Raw data blocks per call.
  int PayloadCount() const;

  // Stateless tools.
  CDrc drc_tool;
  CTns tns_tool;
  CFilterBank filter_bank;
  // Reader over the buffer of the current call.
  CBitstream bs;

  int32_t is_adts = 0;
  int32_t is_adif = 0;
  int32_t sf_index = 4;        // 0..11
  int32_t stream_profile = 1;  // ADTS numbering, or the audio object type (configuration form)
  int32_t adts_crc_check = 1;
  int32_t adif_single_fullness = 1;
  int32_t num_channels = 0;  // channels every frame must decode
  int32_t frame_count = 0;
  int32_t out_capacity = 0;  // samples
  int32_t out_payloads = 1;
  int32_t* out_buffer = nullptr;  // 4-byte samples; owned
  _ADTSTRANSPORT transport{};
  vekaudiocodec::MP4AudioConfig audio_config{};  // the configuration form's record
  int32_t prev_window_shape[kMaxChannels] = {};
  _FILTERBANKINFO fbinfo{};
  _DRCINFO drc{};
  // Per channel: the overlap part of the filter bank (1024 floats) and the time signal of the
  // current frame (2048 floats); allocated at Init for the stream's channels (any other channel
  // on its first frame), owned.
  float* overlap[kMaxChannels] = {};
  float* time_out[kMaxChannels] = {};
  int64_t pns_state = 0;
  int64_t pns_band_state[kMaxBands] = {};
  float iq_table[200] = {};  // k^(4/3)
  float sf_table[200] = {};  // 2^((i - 100) / 4)
  _DECODERCONF config{};

  // The output channel order of frames of output_order_channels channels (0: element order):
  // output channel k is decoded channel output_order[k] (AACCD_SetChannelOrder).
  int32_t output_order[kMaxBlockChannels] = {};
  int32_t output_order_channels = 0;

  // Channel elements of the last parsed raw data block, allocated at Init for the stream's
  // channel count (more on first use) and kept until Close.
  std::unique_ptr<ParsedElement> elements[kMaxChannelElements];
  int32_t num_elements = 0;

 private:
  void ReleaseBuffers();
  // Samples per channel and payload from the configured decimation (decimation below 1 and any
  // interpolation count as 1).
  int SamplesPerChannel() const;
  // The output sampling rate: the stream's rate divided by a decimation of 2 or more.
  int32_t OutputRate() const;
  // Makes the output buffer hold `samples` 4-byte samples for `payloads` payloads.
  void EnsureOutput(int payloads, int samples);
  // Stereo and per-channel tools, synthesis and PCM of the parsed elements of one payload into
  // the output at `offset` samples.
  void SynthesisePayload(int channels, int samples_per_channel, int offset);
  // Dequantises every parsed element into its spectra.
  void DequantiseElements();
  // The silent result of a failed frame.
  void* FailFrame(_DECODERFRAMEINFO* info, int code, int payloads, int samples_per_channel);
  // The error code of a failed frame: every failure of an ADIF stream is reported as 8.
  int FrameErrorCode(int code) const;
  ParsedElement* ElementSlot(int index);
  // At Init, for a stream of `channels` channels and out_payloads payloads per frame: the
  // element records, the per-channel buffers and the output buffer its frames need, so that
  // decoding them allocates nothing. A frame that needs more still gets it on first use.
  void PrepareBuffers(int channels);
  // The overlap and time buffers of channel ch (0..kMaxChannels - 1), made when missing.
  void EnsureChannel(int ch);
};

#endif  // AACDEC_AACDEC_DECODER_H_

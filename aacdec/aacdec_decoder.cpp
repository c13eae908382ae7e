/*
 * Turns AAC frames into PCM in a buffer the decoder owns. Open builds the tables and defaults,
 * then one of the two Init forms fixes the profile, rate index and channel count and allocates
 * what frames will need. Decode takes each payload through parsing, dequantising and synthesis,
 * and answers a bad frame with silence and an error code. For ADTS the payload count comes from
 * the transport, so SeekSync has to read a frame's header before Decode gets the bytes after it.
 * Overlap, window shapes and noise state pass from frame to frame.
 */
#include "aacdec_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "aacdec_huffman.h"
#include "aacdec_recon.h"
#include "aacdec_syntax.h"
#include "aacdec_tables.h"

// Indexed by error code, so the order of the texts is fixed.
const char* const kub_err_msg[9] = {
    "No error",
    "Gain control not yet implemented",
    "Pulse coding not allowed in short blocks",
    "Invalid huffman codebook",
    "Negative scalefactor found, should be impossible",
    "Unable to find ADTS syncword",
    "Channel coupling not yet implemented",
    "Main profile not supported",
    "ADIF stream error",
};

namespace {

constexpr int kProfileLc = 1;
constexpr int kStreamAdif = 0;
constexpr int kStreamAdts = 1;
constexpr int kStreamRaw = 2;

const char* ErrorText(int code) {
  if (code >= 0 && code < static_cast<int>(sizeof(kub_err_msg) / sizeof(kub_err_msg[0]))) {
    return kub_err_msg[code];
  }
  if (code == kErrFrame) return "Too many elements or channels, or frame not decodable";
  return "Unknown error";
}

// Writes an output argument the caller may have left null.
template <typename T, typename V>
void Put(T* out, V value) {
  if (out) *out = static_cast<T>(value);
}

}  // namespace

CDecoder::~CDecoder() { ReleaseBuffers(); }

const char* CDecoder::GetErrorMessage(int code) { return ErrorText(code); }

// May run several times in a row: deleting null does nothing, and each pointer is cleared once
// freed.
void CDecoder::ReleaseBuffers() {
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    delete[] overlap[ch];
    overlap[ch] = nullptr;
    delete[] time_out[ch];
    time_out[ch] = nullptr;
  }
  delete[] out_buffer;
  out_buffer = nullptr;
  for (auto& element : elements) element.reset();
  num_elements = 0;
}

// Also resets an object that was open before. num_channels stays 0 until an Init, and ParsePayload
// refuses blocks with another channel count, so an Init has to follow.
int CDecoder::Open() {
  ReleaseBuffers();
  is_adts = 0;
  is_adif = 0;
  adts_crc_check = 1;
  adif_single_fullness = 1;
  num_channels = 0;
  frame_count = 0;
  out_payloads = 1;
  out_capacity = 0;
  output_order_channels = 0;
  std::fill_n(prev_window_shape, kMaxChannels, 0);
  std::fill_n(pns_band_state, kMaxBands, 0);
  mp2InitTransport(&transport);
  audio_config = vekaudiocodec::MP4AudioConfig{};
  PNS_InitNumberGenerator();
  PNS_Init(&pns_state);
  drc_tool.Init(&drc, 0, 0.0f, 0.0f);
  filter_bank.Init(&fbinfo);
  build_tables(iq_table, sf_table);
  kub_huffman_decoder(ZERO_HCB);  // the process-wide codebook tables, built here once
  config = _DECODERCONF{};
  config.decimation = 1;
  config.interpolation = 1;
  config.profile = kProfileLc;
  config.sample_rate = 44100;
  config.output_type = 1;
  stream_profile = config.profile;
  sf_index = kub_rate_to_sf_index(config.sample_rate);
  return 0;
}

void CDecoder::Close() {
  ReleaseBuffers();
  out_capacity = 0;
  out_payloads = 1;
  filter_bank.End(&fbinfo);
}

// Clears what the previous frame would add to the next one. Buffers and the results of Init stay,
// so decoding can go on directly.
void CDecoder::Reset() {
  for (float* buffer : overlap) {
    if (buffer) std::fill_n(buffer, kFrameLines, 0.0f);
  }
  std::fill_n(pns_band_state, kMaxBands, 0);
}

// Hands out the live record: what a caller writes through the pointer, such as a decimation, acts
// on the next Decode without SetConfiguration.
_DECODERCONF* CDecoder::GetCurrentConfiguration() {
  config.profile = static_cast<int16_t>(stream_profile);
  config.sample_rate = sample_rates[sf_index];
  return &config;
}

// Profile and rate take effect at the next Init, which derives stream_profile and sf_index from
// them; GetCurrentConfiguration called in between overwrites both with the stream's values.
int CDecoder::SetConfiguration(_DECODERCONF* conf) {
  if (!conf) return 0;
  config.reserved0 = conf->reserved0;
  config.profile = conf->profile;
  config.sample_rate = conf->sample_rate;
  config.output_type = conf->output_type;
  return 1;
}

int CDecoder::SamplesPerChannel() const {
  return config.decimation >= 2 ? kFrameLines / config.decimation : kFrameLines;
}

int32_t CDecoder::OutputRate() const {
  const uint64_t rate = sample_rates[sf_index];
  return static_cast<int32_t>(config.decimation >= 2 ? rate / config.decimation : rate);
}

// Replacing the buffer drops its contents. Decode therefore asks for the whole frame's samples at
// every payload: the channel count is the same for each, so only the first call can allocate and
// earlier payloads survive.
void CDecoder::EnsureOutput(int payloads, int samples) {
  if (out_buffer && out_payloads >= payloads && out_capacity >= samples) return;
  const int channels = std::max(num_channels, 0);
  // Leaves room for two channels when the stream has one: mono with one payload gets 1 * 1024 * 2
  // = 2048 samples.
  const int n = channels < 2 ? channels + 1 : channels;
  const int capacity = std::max(payloads * kFrameLines * n, samples);
  delete[] out_buffer;
  out_buffer = nullptr;
  out_capacity = 0;
  out_buffer = new int32_t[static_cast<size_t>(capacity)];
  out_capacity = capacity;
  out_payloads = payloads;
}

void CDecoder::DequantiseElements() {
  for (int e = 0; e < num_elements; ++e) {
    ParsedElement* slot = elements[e].get();
    const int count = slot->element.id == ID_CPE ? 2 : 1;
    for (int c = 0; c < count; ++c) {
      const _INDIVIDUALCHANNELSTREAM* ics = &slot->element.ics[c];
      float* spectrum = slot->spectrum[c];
      kub_dequantise(ics, spectrum, slot->quant[c], iq_table, sf_table);
      if (ics->window_sequence == EIGHT_SHORT_SEQUENCE) quant_to_spec(ics, spectrum);
    }
  }
}

// Undoes the joint stereo of a pair first, since those tools need both spectra, then runs the
// tools of each channel. They change the spectrum in place, so their order is part of the result.
void CDecoder::SynthesisePayload(int channels, int samples_per_channel, int offset) {
  const float* time[kMaxBlockChannels];
  for (int e = 0; e < num_elements; ++e) {
    ParsedElement* slot = elements[e].get();
    _ELEMENT& element = slot->element;
    const int count = element.id == ID_CPE ? 2 : 1;
    if (count == 2) {
      _INDIVIDUALCHANNELSTREAM* left = &element.ics[0];
      _INDIVIDUALCHANNELSTREAM* right = &element.ics[1];
      if (left->ms_mask_present) {
        map_mask(left, right);
        kub_ms_decode(left, slot->spectrum[0], slot->spectrum[1]);
      }
      if (right->is_used) kub_is_decode(right, slot->spectrum[0], slot->spectrum[1], sf_table);
    }
    for (int c = 0; c < count; ++c) {
      const int ch = c == 0 ? element.ch0 : element.ch1;
      const _INDIVIDUALCHANNELSTREAM* ics = &element.ics[c];
      float* spectrum = slot->spectrum[c];
      EnsureChannel(ch);
      if (ics->noise_used) kub_pns_decode(ics, spectrum, &pns_state, pns_band_state, sf_table);
      tns_tool.DecodeFrame(ics, &ics->tns, sf_index, stream_profile, spectrum);
      if (drc.enabled && drc.present &&
          (!drc.excluded_chns_present || !drc.exclude_mask[ch])) {
        drc_tool.Decode(&drc, spectrum);
      }
      filter_bank.IFilterBank(&fbinfo, ics->window_sequence, ics->window_shape,
                              prev_window_shape[ch], spectrum, overlap[ch], time_out[ch]);
      // Stored only after the filter bank has run, which needs the previous frame's shape for the
      // overlapping half and this frame's for the rest.
      prev_window_shape[ch] = ics->window_shape;
      time[ch] = time_out[ch];
    }
  }
  // An order applies only to frames with exactly its channel count; others keep element order.
  // With output_order {2, 0, 1}, output channel 0 takes decoded channel 2.
  const float* ordered[kMaxBlockChannels];
  if (channels == output_order_channels) {
    for (int k = 0; k < channels; ++k) ordered[k] = time[output_order[k]];
  }
  const float* const* pcm = channels == output_order_channels ? ordered : time;
  const int type = static_cast<int>(config.output_type);
  const int bytes = kub_output_sample_bytes(type);
  // offset counts samples over all channels, so it is scaled by the sample size of the output
  // type: with stereo and no decimation, payload 1 starts at sample 2048.
  unsigned char* out = reinterpret_cast<unsigned char*>(out_buffer) +
                       static_cast<size_t>(offset) * static_cast<size_t>(bytes);
  if (type >= kOutputInt16 && type <= kOutputFloat) {
    kub_output_to_PCM(pcm, out, channels, type, samples_per_channel);
  } else {
    // An unknown type has no conversion: the frame's samples are silent.
    std::memset(out, 0, static_cast<size_t>(channels) * samples_per_channel * bytes);
  }
}

// Gives the caller a silent frame of the usual length, wiping payloads already written for this
// frame. If the buffer cannot be allocated, the result is null with num_samples 0.
void* CDecoder::FailFrame(_DECODERFRAMEINFO* info, int code, int payloads,
                          int samples_per_channel) {
  info->error = FrameErrorCode(code);
  info->bytes_consumed = 0;
  info->num_samples = payloads * samples_per_channel * std::max(num_channels, 0);
  info->num_channels = num_channels;
  info->frame_length = 0;
  info->sample_rate = OutputRate();
  try {
    EnsureOutput(payloads, info->num_samples);
  } catch (...) {
    info->num_samples = 0;
    return nullptr;
  }
  std::memset(out_buffer, 0, static_cast<size_t>(info->num_samples) * 4);
  return out_buffer;
}

// Returns out_buffer, which the object owns and the next Decode overwrites. Every payload has to
// succeed: a failure in a later one discards the whole frame.
void* CDecoder::Decode(_DECODERFRAMEINFO* info, unsigned char* buffer, int length) {
  if (!info) return nullptr;
  *info = _DECODERFRAMEINFO{};
  // The filter bank makes 1024 samples: interpolation is not applied, and a decimation of 2 or
  // more keeps the first 1024 / decimation samples of each channel.
  if (config.decimation >= 2) config.interpolation = 1;
  const int spc = SamplesPerChannel();
  int payloads = 1;
  try {
    payloads = PayloadCount();
    if (!buffer) return FailFrame(info, kErrFrame, payloads, spc);
    bs.InitBits(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    if (is_adts && mp2IsOldMPEG4ADTS(&transport)) bs.SkipBits(2);
    for (int p = 0; p < payloads; ++p) {
      int channels = 0;
      if (int r = ParsePayload(info, payloads, &channels)) return FailFrame(info, r, payloads, spc);
      // Checked before this payload's synthesis, so zero bits read past the end never reach the
      // overlap buffers.
      if (bs.Overrun()) return FailFrame(info, kErrFrame, payloads, spc);
      DequantiseElements();
      info->num_samples += channels * spc;
      info->num_channels = channels;
      info->frame_length = kFrameLines;
      EnsureOutput(payloads, payloads * spc * channels);
      SynthesisePayload(channels, spc, p * spc * channels);
      ++frame_count;
    }
    info->bytes_consumed = static_cast<int32_t>(bs.GetProcessedBits() / 8);
    info->sample_rate = OutputRate();
    return out_buffer;
  } catch (...) {
    return FailFrame(info, kErrFrame, payloads, spc);
  }
}

// Returns the header's byte count for ADIF, 0 for ADTS and -1 on failure. Outputs are filled
// early, so a caller refused for its profile still learns the rate and channel count.
int CDecoder::Init(unsigned char* buffer, unsigned long length, int* bytes_consumed,
                   int* bytes_needed, int* frame_bytes, unsigned long* sample_rate,
                   unsigned long* channels, int* frame_length, int* sync_result) {
  try {
    Put(bytes_consumed, 0);
    Put(bytes_needed, 0);
    Put(frame_bytes, 0);
    Put(sync_result, kSyncFailed);
    Put(channels, 2);
    stream_profile = config.profile;
    sf_index = kub_rate_to_sf_index(config.sample_rate);
    Put(sample_rate, sample_rates[sf_index]);
    Put(frame_length, kFrameLines);
    if (!buffer) return -1;

    bs.InitBits(buffer, length);
    // Once the ADTS path has been taken, is_adts keeps this test off until Open or the other Init
    // clears it, so payload bytes spelling ADIF are not mistaken for a header.
    if (!is_adts && length >= 4 && std::memcmp(buffer, "ADIF", 4) == 0) {
      is_adif = 1;
      _ADIFHEADER header;
      kub_get_adif_header(&header, &bs, adif_single_fullness);
      if (bs.Overrun()) return -1;  // the header runs past the given bytes
      const _PROGCONFIG& pce = header.prog_config;
      if (pce.sampling_frequency_index > 11) return -1;
      stream_profile = pce.object_type;
      sf_index = pce.sampling_frequency_index;
      config.profile = static_cast<int16_t>(stream_profile);
      out_payloads = 1;
      Put(sample_rate, sample_rates[sf_index]);
      num_channels = pce.channels;
      Put(channels, num_channels);
      Put(sync_result, kSyncHeaderRead);
      const int header_bytes = static_cast<int>(bs.GetProcessedBits() / 8);
      if (stream_profile != kProfileLc) return -1;
      PrepareBuffers(num_channels);
      return header_bytes;
    }

    is_adts = 1;
    const int result = SeekSync(buffer, length, bytes_consumed, bytes_needed, frame_bytes);
    Put(sync_result, result);
    if (result != kSyncHeaderRead) return -1;
    const AdtsHeaderFields h = mp2GetHeaderFields(&transport);
    sf_index = h.sampling_frequency_index;  // 0..11: the transport refuses the others
    stream_profile = h.profile;
    config.profile = static_cast<int16_t>(stream_profile);
    // The header field holds the block count less one: 0 means one payload, 3 means four.
    // PrepareBuffers sizes the output buffer by this before the first frame.
    out_payloads = h.number_of_raw_data_blocks_in_frame + 1;
    Put(sample_rate, sample_rates[sf_index]);
    // Configuration 7 stands for eight channels (7.1); 1 to 6 equal their channel count.
    num_channels = h.channel_configuration == 7 ? 8 : h.channel_configuration;
    Put(channels, num_channels);
    if (stream_profile != kProfileLc) return -1;
    PrepareBuffers(num_channels);
    return 0;
  } catch (...) {
    return -1;
  }
}

// Clears both stream flags, so PayloadCount gives 1 and Decode expects raw frames without any
// transport header.
int CDecoder::Init(unsigned char* asc, unsigned long length, unsigned long* sample_rate,
                   unsigned long* channels, int* frame_length) {
  try {
    is_adts = 0;
    is_adif = 0;
    stream_profile = config.profile;
    sf_index = kub_rate_to_sf_index(config.sample_rate);
    Put(channels, 2);
    Put(sample_rate, sample_rates[sf_index]);
    Put(frame_length, 0);
    if (!asc || length < 2) return -1;
    audio_config = vekaudiocodec::MP4AudioConfig{};
    if (!vekaudiocodec::ReadMP4AudioConfig(asc, length, &audio_config)) return -1;
    if (audio_config.samplingFrequencyIndex > 11) return -1;
    sf_index = audio_config.samplingFrequencyIndex;
    // The audio object type is one above the ADTS profile number: LC is 1 there and 2 here.
    stream_profile = audio_config.objectType + 1;
    config.profile = static_cast<int16_t>(stream_profile);
    num_channels = audio_config.channelCount;
    Put(channels, num_channels);
    Put(sample_rate, sample_rates[sf_index]);
    Put(frame_length, GetFrameLength());
    // The synthesis runs 1024-line transforms only.
    if (audio_config.frameLengthFlag) return -1;
    PrepareBuffers(num_channels);
    return 0;
  } catch (...) {
    return -1;
  }
}

// Leaves its findings in transport, where PayloadCount, ParsePayload and the length queries read
// them. frame_bytes is set only when a header was read, bytes_needed only when more data is
// wanted; otherwise they stay 0.
int CDecoder::SeekSync(unsigned char* buffer, unsigned long length, int* bytes_consumed,
                       int* bytes_needed, int* frame_bytes) {
  Put(bytes_consumed, 0);
  Put(bytes_needed, 0);
  Put(frame_bytes, 0);
  if (!buffer) return -1;
  if (is_adif) return kSyncHeaderRead;
  if (!is_adts) return kSyncFailed;
  int frame = 0;
  int bits = 0;
  const int result = mp2SyncTransport(&transport, buffer, length, &frame, &bits);
  Put(bytes_consumed, bits / 8);
  if (result == kSyncHeaderRead) Put(frame_bytes, frame);
  if (result == kSyncNeedMoreData) Put(bytes_needed, transport.bytes_needed);
  return result;
}

int CDecoder::GetNumFrameBytes(_DECODERFRAMEINFO* /*info*/, unsigned char* /*buffer*/) {
  // ADIF and raw frames have no length field; CountFrameBytes measures them within a length.
  return is_adts ? mp2GetTranportFrameLength(&transport) : 0;
}

int CDecoder::GetFrameLength() { return audio_config.frameLengthFlag == 1 ? 960 : kFrameLines; }

int CDecoder::PayloadCount() const {
  return is_adts ? mp2GetHeaderFields(&transport).number_of_raw_data_blocks_in_frame + 1 : 1;
}

int CDecoder::GetNumPayloads() { return PayloadCount(); }

int CDecoder::IsSeekable() { return is_adif ? 0 : 1; }

// For ADIF the flag is read while Init parses the header, so it acts at the next Init. For ADTS,
// clearing adts_crc_check also stops ParsePayload from taking a CRC word.
void CDecoder::SetOldSyntax() {
  if (is_adif) {
    adif_single_fullness = 0;
    return;
  }
  mp2SetOldSyntax(&transport);
  adts_crc_check = 0;
}

int CDecoder::GetStreamType() {
  if (is_adif) return kStreamAdif;
  return is_adts ? kStreamAdts : kStreamRaw;
}

int CDecoder::GetADTSSyntaxDefinition() { return is_adts ? adts_crc_check : 1; }

// Bytes of the frame behind the ADTS header: a 400-byte frame with a 56-bit header gives 400 - 7 =
// 393. In the idle state the result is 0.
int CDecoder::GetADTSAACPayloadLength() {
  if (!is_adts || transport.state == kTransportIdle) return 0;
  const int header_bytes = mp2HeaderBits(&transport) / 8;
  transport.header_bytes = static_cast<int16_t>(header_bytes);
  return mp2GetHeaderFields(&transport).frame_length - header_bytes;
}

int CDecoder::FrameErrorCode(int code) const { return is_adif ? kErrAdif : code; }

void CDecoder::EnsureChannel(int ch) {
  // The trailing () zeroes the memory, so a channel's first frame overlaps with silence.
  if (!overlap[ch]) overlap[ch] = new float[kFrameLines]();
  if (!time_out[ch]) time_out[ch] = new float[2 * kFrameLines]();
}

// Assumes one element per channel, the worst case: a stereo stream gets two slots though a pair
// fills one.
void CDecoder::PrepareBuffers(int channels) {
  const int count = std::min(std::max(channels, 0), kMaxBlockChannels);
  // Every channel element carries one or two channels.
  for (int e = 0; e < std::min(count, kMaxChannelElements); ++e) ElementSlot(e);
  for (int ch = 0; ch < count; ++ch) EnsureChannel(ch);
  if (count > 0) EnsureOutput(out_payloads, out_payloads * kFrameLines * count);
}

ParsedElement* CDecoder::ElementSlot(int index) {
  if (!elements[index]) elements[index].reset(new ParsedElement());
  return elements[index].get();
}

// Elements take channel numbers in stream order: a single followed by a pair gives channel 0, then
// 1 and 2. Slots are reused, so the caller must finish with them before parsing the next payload.
int CDecoder::ParseRawDataBlock(_DECODERFRAMEINFO* info, int* channels) {
  num_elements = 0;
  *channels = 0;
  for (;;) {
    // Past the end every bit reads 0, so a cut frame would only repeat empty elements.
    if (bs.Overrun()) return kErrFrame;
    const int id = static_cast<int>(bs.GetBits(3));
    if (id == ID_END) return 0;
    if (*channels >= kMaxBlockChannels || num_elements >= kMaxChannelElements) return kErrFrame;
    switch (id) {
      case ID_SCE:
      case ID_LFE: {
        ParsedElement* slot = ElementSlot(num_elements);
        slot->element.id = id;
        slot->element.ch0 = *channels;
        slot->element.ch1 = *channels;
        ++num_elements;
        ++*channels;
        if (int r = single_lfe_channel_element(&slot->element, slot->quant[0], &bs, sf_index,
                                               stream_profile)) {
          return r;
        }
        // An LFE carries only its lowest 12 lines.
        if (id == ID_LFE) std::fill(slot->quant[0] + 12, slot->quant[0] + kFrameLines, 0);
        break;
      }
      case ID_CPE: {
        ParsedElement* slot = ElementSlot(num_elements);
        slot->element.id = id;
        slot->element.ch0 = *channels;
        slot->element.ch1 = *channels + 1;
        ++num_elements;
        *channels += 2;
        if (int r = channel_pair_element(&slot->element, slot->quant[0], slot->quant[1], &bs,
                                         sf_index, stream_profile)) {
          return r;
        }
        break;
      }
      case ID_CCE:
        return kErrCoupling;
      case ID_DSE:
        data_stream_element(info);
        break;
      case ID_PCE: {
        // Parsed to pass over it; the stream's channel count does not change.
        _PROGCONFIG pce;
        program_config_element(&pce, &bs);
        break;
      }
      case ID_FIL:
        if (int r = fill_element()) return r;
        info->error = 0;
        break;
      default:
        return kErrFrame;
    }
  }
}

// The alignment comes before the CRC word, which starts on a byte boundary, and reading the word
// leaves the reader at the next block. A channel count other than num_channels fails the payload.
int CDecoder::ParsePayload(_DECODERFRAMEINFO* info, int payloads, int* channels) {
  if (int r = ParseRawDataBlock(info, channels)) return r;
  bs.ByteAlign();
  if (adts_crc_check && is_adts && payloads > 1 &&
      !mp2GetHeaderFields(&transport).protection_absent) {
    transport.crc_word = static_cast<uint16_t>(bs.GetBits(16));
  }
  return *channels == num_channels ? 0 : kErrPulseInShort;
}

// Measures a frame by parsing it without synthesis, so the overlap stays as it was, though bs and
// the parsed elements are overwritten. Returns the byte count, 0 for a frame that fails and -1 for
// a null info or buffer.
int CDecoder::CountFrameBytes(_DECODERFRAMEINFO* info, unsigned char* buffer, int length) {
  if (!info) return -1;
  const auto fail = [this, info](int code) {
    info->error = FrameErrorCode(code);
    info->bytes_consumed = 0;
    info->num_samples = 0;
    info->num_channels = 0;
    return 0;
  };
  try {
    *info = _DECODERFRAMEINFO{};
    if (!buffer) {
      fail(kErrFrame);
      return -1;
    }
    bs.InitBits(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    const int payloads = PayloadCount();
    if (is_adts && mp2IsOldMPEG4ADTS(&transport)) bs.SkipBits(2);
    int channels = 0;
    for (int p = 0; p < payloads; ++p) {
      if (int r = ParsePayload(info, payloads, &channels)) return fail(r);
    }
    if (bs.Overrun()) return fail(kErrFrame);
    info->num_channels = channels;
    info->frame_length = kFrameLines;
    info->bytes_consumed = static_cast<int32_t>((bs.GetProcessedBits() + 7) / 8);
    return info->bytes_consumed;
  } catch (...) {
    return fail(kErrFrame);
  }
}

// The unique_ptr frees the object if Open throws; out is written only on success, and the caller
// then owns the decoder until AACCD_ReleaseDecoder.
extern "C" int AACCD_CreateDecoder(IDecoder** out) {
  if (!out) return -1;
  try {
    std::unique_ptr<CDecoder> decoder(new CDecoder());
    decoder->Open();
    *out = decoder.release();
    return 0;
  } catch (...) {
    return -1;
  }
}

// Close also ends the filter bank, which the destructor does not do. A null argument counts as
// success.
extern "C" int AACCD_ReleaseDecoder(IDecoder** decoder) {
  if (!decoder || !*decoder) return 0;
  (*decoder)->Close();
  delete *decoder;
  return 0;
}

extern "C" const char* AACCD_DecGetErrorMessage(int code) { return ErrorText(code); }

// Validates before storing, so a refused order leaves the former one in force. A null order
// returns to element order, as Open does.
extern "C" int AACCD_SetChannelOrder(IDecoder* decoder, const int* order, int channels) {
  CDecoder* d = dynamic_cast<CDecoder*>(decoder);
  if (!d || channels < 1 || channels > kMaxBlockChannels) return -1;
  if (!order) {
    d->output_order_channels = 0;
    return 0;
  }
  // As many entries as channels, all within 0 to channels - 1 and none repeated, form a
  // permutation: {1, 0} passes, {0, 0} and {0, 2} are refused.
  bool seen[kMaxBlockChannels] = {};
  for (int k = 0; k < channels; ++k) {
    if (order[k] < 0 || order[k] >= channels || seen[order[k]]) return -1;
    seen[order[k]] = true;
  }
  std::copy_n(order, channels, d->output_order);
  d->output_order_channels = channels;
  return 0;
}

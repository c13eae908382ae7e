// AAC decoder function interface: one AAC-LC stream per decoder object, read as ADTS frames, as an
// ADIF stream, or as raw data blocks configured from an MPEG-4 AudioSpecificConfig
// (ISO/IEC 13818-7, ISO/IEC 14496-3).
//
// Calling order:
//   IDecoder* dec = nullptr;
//   AACCD_CreateDecoder(&dec);                      // 0, or -1 when it cannot be allocated
//   dec->SetConfiguration(&conf);                   // optional; or edit *GetCurrentConfiguration()
//   dec->Init(first_bytes, n, ...);                 // stream form (ADTS or ADIF), or
//   dec->Init(asc, asc_bytes, &rate, &channels, &frame_length);   // configuration form (raw)
//   per ADTS frame: SeekSync on the data at the read position, then Decode (or CountFrameBytes)
//   on the bytes behind the header; ADIF and raw streams: one raw data block per call;
//   AACCD_ReleaseDecoder(&dec);
//
// Errors: Init and SeekSync report through their results (Init: 0 or -1; SeekSync: 0 header read,
// 1 failure, 2 more data needed, -1 null buffer). A frame reports 0, one of the codes 1..8 of
// AACCD_DecGetErrorMessage, or 666 (too many elements or channels, or a frame that cannot be
// decoded safely) in `_DECODERFRAMEINFO::error`. The object stays usable after every failure.
//
// Input is never read past the given length: bits past the end read as zero, and a frame that
// needs them fails with 666.
//
// Limitations:
//  - An ADTS stream with channel configuration 0 has no channel count: every frame fails with
//    code 2. A program configuration element inside the frames is parsed but not used.
//  - Only 1024-sample frames are decoded: a configuration with the 960-sample frame-length flag
//    is refused by Init (GetFrameLength still reports 960).
//  - Sampling-frequency indices above 11 are refused by Init and SeekSync.
//
// Memory: both Init forms allocate what frames of the stream's channel count need (element
// records, per-channel buffers, the output buffer), so that Decode and CountFrameBytes allocate
// nothing; only a frame beyond that (more elements or payloads than announced) allocates on first
// use. Close frees everything.
//
// Threads: one object is used from one thread at a time; objects on different threads may run at
// once. What they share, the noise substitution's process-wide seed (set from the clock in
// seconds at every Open, advanced at every channel that uses noise substitution) and the Huffman
// tables, is updated atomically or built once.
#ifndef AACDEC_AAC_DECODER_H_
#define AACDEC_AAC_DECODER_H_

#include <cstdint>

#include "vekaudiocodec/export.h"

// The decoder's configuration.
struct VEK_API _DECODERCONF {
  uint32_t reserved0;     // kept and copied by SetConfiguration; 0 at open
  int32_t decimation;     // output decimation factor; 1 at open
  int32_t interpolation;  // output interpolation factor; 1 at open
  int16_t profile;        // profile in ADTS numbering (0 Main, 1 LC, 2 SSR, 3 LTP); 1 at open
  uint64_t sample_rate;   // sampling rate in Hz; 44100 at open
  int64_t output_type;    // 1 int16, 2 24-bit values in int32, 3 int32, 4 float; 1 at open
};

// The result of one Decode or CountFrameBytes call; cleared at the start of every call.
struct VEK_API _DECODERFRAMEINFO {
  int32_t bytes_consumed;  // input bytes used by the call (0 on an error)
  int32_t num_samples;     // output samples of all channels and payloads
  int32_t num_channels;
  int32_t sample_rate;     // output sampling rate in Hz
  int32_t error;           // 0, 1..8 or 666
  int32_t reserved;        // always 0
  int32_t frame_length;    // 1024 after a successful frame
  uint8_t dse_data[2048];  // payload bytes of the frame's data stream elements, in stream order
  int32_t dse_count;       // bytes written to dse_data (a ring: byte i is at i modulo 2048)
};

// The decoder object. Every method is safe to call in any order after AACCD_CreateDecoder.
class VEK_API IDecoder {
 public:
  virtual ~IDecoder() = default;
  // Text of a frame error code; never null.
  virtual const char* GetErrorMessage(int code) = 0;
  // Sets every default; called by AACCD_CreateDecoder. Returns 0.
  virtual int Open() = 0;
  // The decoder's own configuration record, with `profile` and `sample_rate` of the stream in
  // force. The caller may edit it in place (the only way to set decimation and interpolation).
  virtual _DECODERCONF* GetCurrentConfiguration() = 0;
  // Copies reserved0, profile, sample_rate and output_type; returns 1 (0 for a null record).
  virtual int SetConfiguration(_DECODERCONF* conf) = 0;
  // Frees every buffer of the object.
  virtual void Close() = 0;
  // Decodes one frame (an ADTS frame's raw data blocks, or one raw data block) into interleaved
  // samples of the configured output type, channels in element order; the buffer stays valid
  // until the next Decode or Close. 1024 samples per channel and raw data block, or the first
  // 1024 / decimation of them for a decimation of 2 or more (the reported rate is divided too);
  // interpolation is not applied. A failed frame reports its code, consumes 0 bytes and returns
  // silence of the nominal length (every ADIF failure reports 8). An output type outside 1..4
  // gives silent samples. Null only for a null record (or when even the silent buffer cannot be
  // allocated). Noise substitution draws from a process-wide seed taken from the clock, so
  // noise-substituted output differs from run to run and between objects (at the same band
  // energies); every other stream decodes to the same samples every time.
  virtual void* Decode(_DECODERFRAMEINFO* info, unsigned char* buffer, int length) = 0;
  // Clears the decoding history for a seek: the overlap of every channel and the shared-noise
  // states. The stream state, window shapes and configuration stay.
  virtual void Reset() = 0;
  // Stream form: buffer/length are the first bytes of the stream. Outputs: bytes consumed,
  // bytes still needed, ADTS frame length in bytes, sampling rate in Hz, channel count, frame
  // length in samples and the synchronisation result (as SeekSync). Returns the ADIF header
  // length in bytes, 0 for ADTS, or -1 (null buffer, no header, not AAC-LC, bad rate index).
  virtual int Init(unsigned char* buffer, unsigned long length, int* bytes_consumed, int* bytes_needed,
                   int* frame_bytes, unsigned long* sample_rate, unsigned long* channels, int* frame_length,
                   int* sync_result) = 0;
  // Finds and reads the next ADTS header. Returns 0 (header read; bytes_consumed reaches its
  // end, frame_bytes is the frame length), 1 (no header: searched 2^18 bits or a bad header),
  // 2 (bytes_needed more bytes are needed; pass the data from bytes_consumed on, plus more)
  // or -1 (null buffer). ADIF streams return 0 and raw streams 1, without reading.
  virtual int SeekSync(unsigned char* buffer, unsigned long length, int* bytes_consumed, int* bytes_needed,
                       int* frame_bytes) = 0;
  // ADTS: the frame length of the current header. ADIF and raw streams: 0 (use CountFrameBytes,
  // which takes a length).
  virtual int GetNumFrameBytes(_DECODERFRAMEINFO* info, unsigned char* buffer) = 0;
  // 960 when the AudioSpecificConfig read by Init had its frame-length flag set, else 1024.
  virtual int GetFrameLength() = 0;
  // Raw data blocks per call: for ADTS the header's block count, otherwise 1.
  virtual int GetNumPayloads() = 0;
  // Configuration form: an AudioSpecificConfig. Outputs: sampling rate in Hz, channel count,
  // frame length in samples. Returns 0, or -1 (null buffer, fewer than 2 bytes, not AAC-LC,
  // a rate index above 11, or 960-sample frames).
  virtual int Init(unsigned char* asc, unsigned long length, unsigned long* sample_rate,
                   unsigned long* channels, int* frame_length) = 0;
  // 1 unless the stream is ADIF.
  virtual int IsSeekable() = 0;
  // ADTS: reads the old header syntax with the 2-bit emphasis field and no CRC words behind the
  // raw data blocks. ADIF: one buffer fullness per program configuration.
  virtual void SetOldSyntax() = 0;
  // 0 ADIF, 1 ADTS, 2 raw.
  virtual int GetStreamType() = 0;
  // ADTS: 1 new header syntax, 0 old; other streams 1.
  virtual int GetADTSSyntaxDefinition() = 0;
  // The current ADTS header's frame length minus its header length in bytes (0 before a header):
  // the bytes to hand to Decode. An old-syntax MPEG-4 header counts only its whole bytes (7, or 9
  // with its CRC word), since its payload starts in the byte that holds the header's last 2 bits.
  virtual int GetADTSAACPayloadLength() = 0;
  // Parses one frame (its raw data blocks, data stream elements into info) without decoding
  // audio. Returns the bytes the frame occupies, also stored as bytes_consumed; on an error it
  // sets info->error and returns 0. A null record or buffer returns -1.
  virtual int CountFrameBytes(_DECODERFRAMEINFO* info, unsigned char* buffer, int length) = 0;
};

extern "C" {
// Creates a decoder and opens it. Returns 0, or -1 (null argument, allocation failure).
VEK_API int AACCD_CreateDecoder(IDecoder** out);
// Closes and deletes the decoder; a null argument or a null decoder does nothing. Returns 0 and
// leaves the caller's pointer unchanged.
VEK_API int AACCD_ReleaseDecoder(IDecoder** decoder);
// Text of a frame error code: the nine texts of codes 0..8, "Too many elements or channels, or
// frame not decodable" for 666, "Unknown error" for any other code.
VEK_API const char* AACCD_DecGetErrorMessage(int code);
// The channel order Decode writes frames of `channels` channels in (1..32): output channel k is
// the channel the frame carries as its order[k]-th (channels counted in element order), so that a
// host gets its own order (a WAV file's, say) without reordering each frame. order holds each of
// 0..channels - 1 once; a null order restores element order. Frames of another channel count keep
// element order. Returns 0, or -1 (null decoder, channels outside 1..32, order not such a
// permutation), leaving the order in force as it was.
VEK_API int AACCD_SetChannelOrder(IDecoder* decoder, const int* order, int channels);
}

#endif  // AACDEC_AAC_DECODER_H_

// Stream framing of the AAC decoder: the ADTS transport (ISO/IEC 13818-7 adts_frame, ISO/IEC
// 14496-3 Table 1.A.5 to 1.A.11) with its syncword search and its two header syntaxes, the ADIF
// header (ISO/IEC 13818-7 Table 6.1) and the program configuration element (ISO/IEC 14496-3
// Table 4.2).
//
// The search resumes across calls: a call that runs out of data returns 2 with the bytes it
// needs, and reports the bits it consumed. The next call must start at the byte of that position
// (bits processed / 8) and carry the rest of the data; the transport skips the bits of that byte
// already consumed.
#ifndef AACDEC_AACDEC_TRANSPORT_H_
#define AACDEC_AACDEC_TRANSPORT_H_

#include <cstddef>
#include <cstdint>

#include "aacdec_bitstream.h"
#include "aacdec_records.h"

// Results of mp2SyncTransport.
constexpr int kSyncHeaderRead = 0;
constexpr int kSyncFailed = 1;
constexpr int kSyncNeedMoreData = 2;

// Search states.
constexpr int kTransportIdle = 0;
constexpr int kTransportSearching = 2;
constexpr int kTransportHeaderFound = 3;

// Bits searched before a search gives up.
constexpr int32_t kMaxSyncSearchBits = 1 << 18;
// Bytes a header read needs from the header's first byte (the longest header: 120 bits).
constexpr int kMaxAdtsHeaderBytes = 15;

struct _ADTSTRANSPORT {
  uint16_t crc_word;                   // CRC word behind a raw data block (kept, not verified)
  int32_t raw_data_block_position[3];  // of the last header
  uint16_t crc_check;                  // of the last header
  int16_t sync_length;                 // 12
  int16_t syncword;                    // 0xFFF
  int32_t reference_fixed;             // 1 once a reference header is fixed
  int32_t old_syntax;                  // header with the 2-bit emphasis field (MPEG-4, ID 0)
  int16_t fixed_bits;                  // fixed-header bits after the syncword: 16, or 18 old
  int16_t header_bytes;                // header length of the last header in bytes
  int32_t fixed_header;                // last fixed header as read (16 bits, 18 in old syntax)
  int32_t reference_header;            // reference fixed header
  int32_t variable_header;             // last variable header (28 bits)
  int32_t state;                       // kTransportIdle, kTransportSearching, kTransportHeaderFound
  int16_t skip_bits;                   // bits to skip at the start of the next call
  int32_t partial;                     // a search ran out of data and resumes
  int32_t saved_register;              // 12-bit shift register of a partial search
  int32_t saved_count;                 // bits searched by a partial search
  int32_t bytes_needed;                // bytes asked for by a result of 2
};

// Fields of the last header.
struct AdtsHeaderFields {
  int id;
  int layer;
  int protection_absent;
  int profile;
  int sampling_frequency_index;
  int channel_configuration;
  int frame_length;  // bytes, header included
  int number_of_raw_data_blocks_in_frame;
};

void mp2InitTransport(_ADTSTRANSPORT* t);
void mp2SetOldSyntax(_ADTSTRANSPORT* t);
// Finds and reads the next header in length bytes at buffer: 0 header read (frame_length set),
// 1 failure (2^18 bits searched without a header, a header whose sampling-frequency index is
// above 11, or a bad state), 2 more data needed (t->bytes_needed). bits_processed receives the
// bits consumed in every case.
int mp2SyncTransport(_ADTSTRANSPORT* t, const unsigned char* buffer, size_t length,
                     int* frame_length, int* bits_processed);
// The last frame length while searching or after a header, else 0.
int mp2GetTranportFrameLength(const _ADTSTRANSPORT* t);
// 1 when the old syntax is on and the last header is an MPEG-4 one (ID 0).
int mp2IsOldMPEG4ADTS(const _ADTSTRANSPORT* t);
AdtsHeaderFields mp2GetHeaderFields(const _ADTSTRANSPORT* t);
// Header length in bits of the last header.
int mp2HeaderBits(const _ADTSTRANSPORT* t);

// Parses the ADIF header, with one buffer fullness for all program configurations when
// single_fullness is 1, and byte-aligns; returns the bits skipped by the alignment.
int kub_get_adif_header(_ADIFHEADER* header, CBitstream* bs, int single_fullness);
// Parses one program configuration element; returns 0.
int program_config_element(_PROGCONFIG* pce, CBitstream* bs);

#endif  // AACDEC_AACDEC_TRANSPORT_H_

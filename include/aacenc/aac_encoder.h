// AAC-LC encoder function interface: open an encoder from a loaded configuration record
// (aac_encoder_config.h), code one frame of interleaved 16-bit PCM per call into raw data blocks or
// ADTS frames (ISO/IEC 13818-7 / 14496-3; no CRC), and the stand-alone ADTS header helpers.
//
// Coding delay: a decoder's output lags the input by 2048 samples (the first two coded frames
// describe silence). Callers append two frames of silence to flush the end of a stream.
#pragma once

#include <cstdint>

#include "aacenc/aac_encoder_config.h"
#include "vekaudiocodec/export.h"

struct AACEncoder;

// Opens an encoder. The record must stay valid and unchanged until AACEncoderClose; open writes its
// bitsPerSample and clamps bitrateKbps to 4 .. sampleRate x channels x 6 / 1000. Returns null for
// a record the encoder cannot code:
//  - numElements 0, channels outside 1..14 or unequal to the elements' channel count;
//  - frameLength other than 1024 (960-sample frames are not supported by this build);
//  - a sampleRate outside the twelve MPEG-4 rates; adtsRawBlocks above 3;
//  - ADTS output (outputFormat 1) for a layout without a channel configuration (PCE layouts), or
//    with (adtsRawBlocks + 1) x 768 x channels + 7 > 8191 bytes;
//  - psyModelType above 2.
// Noise substitution (bit 2), M/S (bit 3) and intensity stereo (bit 4) run when their bits are set,
// and so does TNS (bit 0), which the loader always clears. psyModelType selects the threshold model
// (1 spreading, 0 loudness, 2 both); vbrMode selects variable-rate coding (use it with
// psyModelType 0, as the loader sets it): ADTS fullness 0x7FF and no fill elements.
VEK_API AACEncoder* AACEncoderOpen(AACEncoderConfig* config);

// Codes one frame: pcm holds frameLength samples per input channel, interleaved in input channel
// order (it is read, never written). dseBytes/dseLength: caller bytes carried in data stream
// elements (null and 0 for none; at most 65535).
// Returns the bytes written to out: a raw data block, or an ADTS frame; with several raw data blocks
// per ADTS frame 0 until the last block (pass the same buffer for all blocks of one ADTS frame).
// Returns 0 for a null instance, pcm or out, or when the frame does not fit in outSize bytes
// (nothing is written past outSize) or an ADTS frame would pass 8191 bytes.
// Output bound per raw data block: 768 x channels bytes of audio, plus dseLength + 3 bytes per
// started 500 caller bytes, plus 7 for an ADTS header; an ADTS frame of k blocks needs k times that.
VEK_API int AACEncodeFrame(AACEncoder* encoder, const int16_t* pcm, uint8_t* out, int outSize,
                           const uint8_t* dseBytes, uint16_t dseLength);

// Restarts the ADTS frame assembly (a pending partial ADTS frame is dropped). Null is ignored.
VEK_API void AACEncoderReset(AACEncoder* encoder);

// Releases the encoder; null accepted. Returns 0.
VEK_API int AACEncoderClose(AACEncoder* encoder);

// Largest output of one AACEncodeFrame call for `config` with dseLength caller bytes.
VEK_API int AACEncoderMaxOutputBytes(const AACEncoderConfig* config, int dseLength);

// Stand-alone ADTS helpers. WriteADTSFormat writes a complete 7-byte header into buffer (7 bytes):
// channel_configuration is the bare count (8 writes 7, other counts above 7 their low three bits),
// fullness 0x7FF when vbr is non-zero, one raw data block.
VEK_API void WriteADTSFormat(uint8_t* buffer, int profile, int rateHz, int channels, int vbr, int fullness,
                             int frameLengthBytes);
// The 28-bit fixed and variable header words; WriteADTSHeader packs them into 7 bytes.
VEK_API uint32_t WriteADTSFixedHeader(int profile, int rateHz, int channels);
VEK_API uint32_t WriteADTSVariableHeader(int rawBlocks, int frameLengthBytes, int fullness);
VEK_API void WriteADTSHeader(uint32_t fixedHeader, uint32_t variableHeader, uint8_t* buffer);

// AAC encoder analysis filter bank (ISO/IEC 14496-3 subclause 4.6.11): window tables, windowing of
// long-type blocks, the MDCT derived from the shifted DFT of aac_transform.h, and the scalefactor-band
// layout of the coding rate (band tables of codec/aac_tables, ISO/IEC 14496-3 Tables 4.129-4.147).
#pragma once

#include <cstdint>

#include "aac_records.h"

// Window halves for frameLength N (rising halves; the falling half is read backwards).
struct AACFilterBankTables {
  const float* sineLong;      // [N]
  const float* sineShort;     // [N/8]
  const float* window[2][2];  // [shape 0 sine, 1 KBD][0 long, 1 short]
  int frameLength;
};

// Rows 0..15 by sampling-frequency index: rows 12..15 are empty (no bands).
struct AACSampleRateInfo {
  int32_t sampleRate;
  int16_t numLong;
  const uint16_t* longEnd;  // [numLong] band end lines of a 1024-line block
  int16_t numShort;
  const uint16_t* shortEnd;  // [numShort] band end lines of a 128-line window
};
extern const AACSampleRateInfo AAC_sampleRateInfo[16];

// Band end lines of 1024/128-line blocks: views on the offsets of codec/aac_tables (offsets + 1).
extern const uint16_t* const sfb_96_1024;
extern const uint16_t* const sfb_96_128;
extern const uint16_t* const sfb_64_1024;
extern const uint16_t* const sfb_64_128;
extern const uint16_t* const sfb_48_1024;
extern const uint16_t* const sfb_48_128;
extern const uint16_t* const sfb_32_1024;
extern const uint16_t* const sfb_24_1024;
extern const uint16_t* const sfb_24_128;
extern const uint16_t* const sfb_16_1024;
extern const uint16_t* const sfb_16_128;
extern const uint16_t* const sfb_8_1024;
extern const uint16_t* const sfb_8_128;

// Fills the tables for N = 1024 or 960; returns 0, or 1 (nothing built) for any other N.
int InitInvMCDTWindows(AACFilterBankTables* tables, int N, int unusedFlag);
void GetSinWindow(float* window, int n);          // window[n] = sin(pi (i + 0.5) / (2n))
void GetKbdWindow(const float** pointer, int n);  // the KBD half of 120, 128 or 960; else of 1024

// Writes the 2N windowed samples of an only-long (0), long-start (1) or long-stop (3) block:
// older[N] and newer[N] are the two frames, out[2N]. shapes[0] current, shapes[1] previous shape.
void WindowLongData(const float* older, const float* newer, float* out, int windowSequence, int N,
                    const uint8_t* shapes, const AACFilterBankTables* tables);

// mdct[blockLength] = 2 Re sdft[k] for k < lines, 0 above. taper != 0 fades the last 9 (long) or
// 4 (short) lines below `lines` by 0.9, 0.9^2, 0.9^4, ... (long) or 0.9, 0.9^4, 0.9^16, 0.9^64.
void SDFT2MDCT(float* mdct, const float* sdft, int lines, int blockLength, int isLong, int taper);

// Builds the long and short layouts of sampling-frequency index rateIndex (0..11). With is960 the
// 960/120-line tables are used (so a 960-sample stream matches standard decoders). Returns 0, or 1
// (nothing built, zero bands) for an index outside 0..11.
int AACSfbInfoInit(AACSfbInfo* info, int rateIndex, int is960);

// Nearest long band edge to frequencyHz counted from the bottom (1 = end of band 0), clamped to the
// band count; short likewise with 8x the line width. Null outputs are skipped. Returns the long-line
// width in Hz (rate / 2 / N).
float MapToSfb(float frequencyHz, int N, int rateIndex, int* longBand, int* shortBand);

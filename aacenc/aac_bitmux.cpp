// AAC encoder multiplexer: raw_data_block syntax (ISO/IEC 14496-3 subclause 4.4.2.1, Tables 4.3
// ff.), data stream and fill elements, reservoir settling and the ADTS header (ISO/IEC 13818-7
// subclause 6.2, adts_fixed_header / adts_variable_header).
#include <algorithm>

#include "aac_encoder_internal.h"

namespace {

// Lays out one encoded AAC block as bits, or only counts them when write is 0. AAC_Bitmux drives
// the rest: it walks the channel elements, appends ancillary data, fill and the end marker, pads
// to a byte and then updates the bit reservoir. The writers return their bit counts separately
// from the put calls, so a changed field width must be changed in both places. Blocks of one ADTS
// frame go through successive calls with the same output buffer, because the header at its start
// is written only with the last block. rawBlockCounter is read here but not advanced.
constexpr int kIdSce = 0, kIdCpe = 1, kIdLfe = 3, kIdDse = 4, kIdFil = 6, kIdEnd = 7;
// Stays below the 510 bytes (255 plus an 8-bit escape) that one data stream element can announce.
constexpr int kMaxDseChunk = 500;
// Largest count a fill element can carry: 14 plus an escape byte of 255.
constexpr int kMaxFillCount = 269;

// Drops the field when write is 0 or there is no stream, so the writers can run the same path for
// counting and for output.
void put(AACBitStream* bs, int write, int n, uint32_t v) {
  if (write && bs) BsPutBits(bs, n, v);
}

// Eight channels are signalled as configuration 7; other counts keep their low three bits, so 2
// gives 2.
int adtsChannelField(int channels) { return channels == 8 ? 7 : (channels & 7); }

// Index 15 is the escape for an explicitly coded rate, which an ADTS header cannot carry, so index
// 0 goes into the field instead.
int rateIndexField(int rateHz) {
  const int i = GetSampleRateIndex(rateHz);
  return i == 15 ? 0 : i;
}

}  // namespace

// Builds the 28 bits from the most significant field down, so the order of the shifts is the order
// in the stream. ID 0 marks MPEG-4, and protection_absent 1 means no CRC follows, which keeps the
// header at the 7 bytes AAC_Bitmux reserves.
uint32_t WriteADTSFixedHeader(int profile, int rateHz, int channels) {
  uint32_t w = 0xFFF;                       // syncword
  w = (w << 1) | 0;                         // ID
  w = (w << 2) | 0;                         // layer
  w = (w << 1) | 1;                         // protection_absent
  w = (w << 2) | (uint32_t(profile) & 3);   // profile
  w = (w << 4) | uint32_t(rateIndexField(rateHz));
  w = (w << 1) | 0;                                     // private_bit
  w = (w << 3) | uint32_t(adtsChannelField(channels));  // channel_configuration
  w = (w << 1) | 0;                                     // original_copy
  w = (w << 1) | 0;                                     // home
  return w;
}

// Also 28 bits. The frame length includes the header and is cut to 13 bits, so AAC_Bitmux refuses
// frames above 8191 bytes before calling this. rawBlocks is the real number of blocks, 1 to 4,
// stored as 0 to 3.
uint32_t WriteADTSVariableHeader(int rawBlocks, int frameLengthBytes, int fullness) {
  uint32_t w = 0;                                     // copyright_identification_bit
  w = (w << 1) | 0;                                   // copyright_identification_start
  w = (w << 13) | (uint32_t(frameLengthBytes) & 0x1FFF);
  w = (w << 11) | (uint32_t(fullness) & 0x7FF);
  w = (w << 2) | (uint32_t(rawBlocks - 1) & 3);
  return w;
}

void WriteADTSHeader(uint32_t fixedHeader, uint32_t variableHeader, uint8_t* buffer) {
  if (!buffer) return;
  // Joins the two 28-bit halves into 56 bits; the first byte is then bits 55 to 48 and the seventh
  // bits 7 to 0.
  const uint64_t v = (uint64_t(fixedHeader & 0xFFFFFFF) << 28) | (variableHeader & 0xFFFFFFF);
  for (int i = 0; i < 7; ++i) buffer[i] = uint8_t(v >> (48 - 8 * i));
}

// Header for a frame of a single raw block. With vbr set, the fullness argument is ignored and
// 0x7FF, the variable-rate mark, is written.
void WriteADTSFormat(uint8_t* buffer, int profile, int rateHz, int channels, int vbr, int fullness,
                     int frameLengthBytes) {
  WriteADTSHeader(WriteADTSFixedHeader(profile, rateHz, channels),
                  WriteADTSVariableHeader(1, frameLengthBytes, vbr ? 0x7FF : fullness), buffer);
}

// Turns group lengths into the 7 grouping bits: a bit is 1 when a window belongs to the same group
// as the one before it, the first bit describing window 1. Lengths 3 and 5 give groups
// 0,0,0,1,1,1,1,1 and so 1101111, which is 111. Without groups the result is 127, one group of
// eight.
int GetGroupBits(const int16_t* groupLengths, int groupCount) {
  if (groupCount < 1) return 127;
  int windowGroup[8] = {};
  int w = 0;
  for (int g = 0; g < groupCount && w < 8; ++g) {
    for (int i = 0; i < groupLengths[g] && w < 8; ++i) windowGroup[w++] = g;
  }
  for (; w < 8; ++w) windowGroup[w] = groupCount;  // lengths short of eight: a group of their own
  int bits = 0;
  for (int i = 0; i < 7; ++i) {
    if (windowGroup[i + 1] == windowGroup[i]) bits |= 1 << (6 - i);
  }
  return bits;
}

// The returned counts are the sums of the fields: 1+2+1+4+7 = 15 for eight short windows,
// 1+2+1+6+1 = 11 otherwise. Short windows need only 4 bits for maxSfb but add the grouping.
int WriteICSInfo(const AACChannelData* ch, AACBitStream* bs, int write) {
  put(bs, write, 1, 0);  // ics_reserved_bit
  put(bs, write, 2, ch->windowSequence);
  put(bs, write, 1, ch->windowShape);
  if (ch->windowSequence == kEightShort) {
    put(bs, write, 4, uint32_t(ch->maxSfb));
    put(bs, write, 7, uint32_t(GetGroupBits(ch->groupLen, ch->numWindowGroups)));
    return 15;
  }
  put(bs, write, 6, uint32_t(ch->maxSfb));
  put(bs, write, 1, 0);  // predictor_data_present
  return 11;
}

// Writes at most one filter per window. Field widths depend on the window type, and an order of 0
// ends the filter before its direction and coefficients.
int WriteTNSData(AACBitStream* bs, const void* state, int isLong, int write) {
  const AACTnsInfo* tns = static_cast<const AACTnsInfo*>(state);
  if (!tns) return 0;
  const int windows = isLong ? 1 : kAacTnsWindows;
  int bits = 0;
  for (int w = 0; w < windows; ++w) {
    const AACTnsWindow& win = tns->window[w];
    const int nFilt = win.numFilters ? 1 : 0;
    put(bs, write, isLong ? 2 : 1, uint32_t(nFilt));
    bits += isLong ? 2 : 1;
    if (!nFilt) continue;
    // A resolution of 3 bits is sent as 0 and one of 4 bits as 1.
    put(bs, write, 1, uint32_t(win.resolution - 3) & 1);  // coef_res
    ++bits;
    const AACTnsFilter& f = win.filter;
    put(bs, write, isLong ? 6 : 4, uint32_t(f.length));
    put(bs, write, isLong ? 5 : 3, uint32_t(f.order));
    bits += isLong ? 11 : 7;
    if (!f.order) continue;
    put(bs, write, 1, f.direction);
    put(bs, write, 1, f.coefCompress);
    bits += 2;
    // Compression drops one bit per coefficient: resolution 4 with coefCompress 1 leaves 3 bits.
    // The mask keeps the low bits of the two's complement, so a code of -2 is then sent as 110.
    const int width = win.resolution - f.coefCompress;
    for (int i = 0; i < f.order; ++i) put(bs, write, width, uint32_t(f.code[i]) & ((1u << width) - 1));
    bits += width * f.order;
  }
  return bits;
}

// Writes one channel in the order the syntax fixes: gain, optional window info, codebooks, scale
// factors, tool flags, spectrum. writeIcsInfo is 0 when a channel pair has already sent shared
// window info.
int WriteICS(AACChannelData* ch, const AACHuffmanTables* t, AACBitStream* bs, int writeIcsInfo, int noSpectral,
             int write) {
  int bits = 8;
  put(bs, write, 8, uint32_t(ch->globalGain) & 0xFF);
  if (writeIcsInfo) bits += WriteICSInfo(ch, bs, write);
  // Codebooks, scale factors and spectrum are added only on a real write, so a count with write 0
  // covers just the side information around them.
  if (write) {
    bits += EncodeCodebooks(bs, nullptr, ch, 1);
    bits += EncodeScaleFactors(bs, t, ch, nullptr, 1);
  }
  put(bs, write, 1, 0);  // pulse_data_present
  const int tnsPresent = TnsDataPresent(ch->tnsState);
  put(bs, write, 1, uint32_t(tnsPresent));
  bits += 3;
  if (tnsPresent) bits += WriteTNSData(bs, ch->tnsState, ch->windowSequence != kEightShort, write);
  put(bs, write, 1, 0);  // gain_control_data_present
  if (write && !noSpectral) bits += HuffmanEncodeFrame(bs, t, ch, nullptr, 1);
  return bits;
}

// Also serves LFE elements, which share this layout; the 3-bit element id is written and counted
// by the caller.
int WriteSCE(AACChannelData* ch, int tag, const AACHuffmanTables* t, AACBitStream* bs, int noSpectral, int write) {
  put(bs, write, 4, uint32_t(tag) & 0xF);
  return 4 + WriteICS(ch, t, bs, 1, noSpectral, write);
}

// With a common window, the first channel's window info is sent once for both channels, followed
// by the mid/side mask. Otherwise each channel sends its own.
int WriteCPE(AACChannelPair* pair, int tag, const AACHuffmanTables* t, AACBitStream* bs, int noSpectral, int write) {
  int bits = 5;
  put(bs, write, 4, uint32_t(tag) & 0xF);
  put(bs, write, 1, pair->commonWindow);
  if (pair->commonWindow) {
    const AACChannelData* c0 = &pair->channel[0];
    bits += WriteICSInfo(c0, bs, write);
    bits += 2;
    put(bs, write, 2, pair->msMaskPresent);
    // Only mask mode 1 carries a flag per group and band; other modes send nothing beyond the
    // 2-bit field.
    if (pair->msMaskPresent == 1) {
      for (int g = 0; g < c0->numWindowGroups; ++g) {
        for (int b = 0; b < c0->maxSfb; ++b) {
          put(bs, write, 1, pair->msUsed[g][b] ? 1 : 0);
          ++bits;
        }
      }
    }
  }
  const int withInfo = pair->commonWindow ? 0 : 1;
  bits += WriteICS(&pair->channel[0], t, bs, withInfo, noSpectral, write);
  bits += WriteICS(&pair->channel[1], t, bs, withInfo, noSpectral, write);
  return bits;
}

int WriteDataStreamElement(AACBitStream* bs, int tag, int count, const uint8_t* bytes, int write) {
  put(bs, write, 4, uint32_t(tag) & 0xF);
  put(bs, write, 1, 0);  // data_byte_align_flag
  int bits = 13;
  // A first byte of 255 announces a second one, so a count of 255 is sent as 255, 0 and 500 as
  // 255, 245.
  if (count >= 255) {
    put(bs, write, 8, 255);
    put(bs, write, 8, uint32_t(count - 255));
    bits += 8;
  } else {
    put(bs, write, 8, uint32_t(count));
  }
  if (write && bs && bytes) {
    for (int i = 0; i < count; ++i) BsPutBits(bs, 8, bytes[i]);
  }
  return bits + 8 * count;
}

// The type and the nibble make up the first byte, so count - 1 fill bytes follow and the total is
// exactly count bytes.
int WriteExtensionPayload(AACBitStream* bs, int count, int type) {
  if (bs) {
    BsPutBits(bs, 4, uint32_t(type) & 0xF);  // extension_type
    BsPutBits(bs, 4, 0);                     // fill_nibble
    for (int i = 1; i < count; ++i) BsPutBits(bs, 8, 0xA5);
  }
  return 8 * count;
}

int WriteFilElement(AACBitStream* bs, int count, const uint8_t* bytes, int write) {
  int bits = 4;
  if (count < 15) {
    put(bs, write, 4, uint32_t(count));
  } else {
    put(bs, write, 4, 15);
    // The escape adds to 14, not 15, because the field value 15 itself counts as 14: 15 bytes are
    // sent as 15, 1 and 269 as 15, 255.
    put(bs, write, 8, uint32_t(count - 14));
    bits += 8;
  }
  if (count <= 0) return bits;
  if (bytes) {
    if (write && bs) {
      for (int i = 0; i < count; ++i) BsPutBits(bs, 8, bytes[i]);
    }
    return bits + 8 * count;
  }
  return bits + WriteExtensionPayload(write ? bs : nullptr, count, 0);
}

// Returns the bits of the block (0 for a block that is not the last of its ADTS frame), or -1 when
// the frame does not fit in outSize bytes or an ADTS frame would pass 8191 bytes.
int AAC_Bitmux(AACEncoder* enc, uint8_t* out, int outSize, const uint8_t* dse, int dseLength, int, int write) {
  const AACEncoderConfig* cfg = enc->config;
  const bool adts = cfg->outputFormat == 1;
  const int k = enc->rawBlockCounter;
  AACBitStream stream;
  AACBitStream* bs = nullptr;
  // The return values of -1 come before reservoirFullness and pendingAdtsBytes are updated, so
  // both keep their old values on failure.
  if (write) {
    if (!out || outSize <= 0) return -1;
    BsInit1(&stream, out, outSize);
    BsSetWrapSize(&stream, 0);  // bounded: nothing is stored past outSize
    bs = &stream;
  }
  int total = 0;
  if (adts && k == 0) {
    total += 56;
    // Leaves room for the 7 header bytes, whose frame length is not known until the last block is
    // done.
    if (bs) BsSkipNBits(bs, 56);
  } else if (adts && bs) {
    // Later blocks start behind the header and blocks already in the buffer.
    BsSkipNBits(bs, 8 * enc->pendingAdtsBytes);
  }
  for (int e = 0; e < enc->muxElements; ++e) {
    AACChannelElement* el = enc->core.element[e];
    const int type = enc->muxElementType[e];
    if (type == kAacElementCpe) {
      put(bs, write, 3, kIdCpe);
      total += 3 + WriteCPE(el->pair, el->instanceTag, enc->huffman, bs, 0, write);
    } else {
      put(bs, write, 3, type == kAacElementLfe ? kIdLfe : kIdSce);
      total += 3 + WriteSCE(el->single, el->instanceTag, enc->huffman, bs, 0, write);
    }
  }
  if (dse && dseLength > 0) {
    // Longer data is split over several elements: 1200 bytes become 500, 500 and 200.
    for (int offset = 0; offset < dseLength; offset += kMaxDseChunk) {
      const int chunk = std::min(dseLength - offset, kMaxDseChunk);
      put(bs, write, 3, kIdDse);
      total += 3 + WriteDataStreamElement(bs, 0, chunk, dse + offset, write);
    }
  }
  // The end marker is counted before it is written, so the fill calculation already includes it.
  total += 3;  // END
  if (!write) return (total + 7) & ~7;

  // Reservoir: settle on the byte-aligned frame, spending an overflow on fill elements.
  AACBitBudget& r = enc->budget;
  const int frameBits = 8 * r.averageBytes;
  int aligned = (total + 7) & ~7;
  const int64_t fullness = int64_t(r.reservoirFullness) + frameBits - aligned;
  if (!cfg->vbrMode && fullness > r.reservoirSize) {
    // The 4 bits held back offset part of a fill element's own 7 bits. An overflow of 104 bits
    // gives an excess of 100, hence 12 bytes and 3+4+96 = 103 bits.
    int excess = int(fullness - r.reservoirSize) - 4;
    while (excess > 7) {
      const int count = std::min(excess / 8, kMaxFillCount);
      put(bs, write, 3, kIdFil);
      const int bits = 3 + WriteFilElement(bs, count, nullptr, write);
      excess -= bits;
      total += bits;
    }
  }
  put(bs, write, 3, kIdEnd);
  total += BsPutBitsByteAlign(bs);
  // The stream's count includes the skipped earlier blocks, so this also catches a multi-block
  // frame that outgrows the buffer.
  if (total > 8 * outSize || BsGetBitsRead(bs) > 8 * outSize) return -1;

  int result = total;
  if (adts) {
    const int frameBytes = enc->pendingAdtsBytes + total / 8;
    // adtsRawBlocks is the number of blocks minus one, which makes it the index of the last block.
    if (k != cfg->adtsRawBlocks) {
      if (frameBytes > 8191) return -1;
      enc->pendingAdtsBytes = frameBytes;
      result = 0;
    } else {
      if (frameBytes > 8191) return -1;
      // Fullness is sent per channel in units of 32 bits: 6144 bits over 2 channels give 96. The
      // cap at 0x7FE keeps a constant-rate frame from showing the variable-rate mark.
      const int field = cfg->vbrMode ? 0x7FF
                                     : std::min((std::max(r.reservoirFullness, 0) / std::max<int>(cfg->channels, 1)) / 32, 0x7FE);
      WriteADTSHeader(WriteADTSFixedHeader(cfg->profile, cfg->sampleRate, 0),
                      WriteADTSVariableHeader(cfg->adtsRawBlocks + 1, frameBytes, field), out);
      // channel_configuration is the record's value (layouts without one are refused at open).
      out[2] = uint8_t((out[2] & ~1u) | ((uint32_t(cfg->channelConfiguration) >> 2) & 1u));
      // The 3-bit field straddles two bytes: configuration 6 (110) puts 1 in the lowest bit of
      // byte 2 and 10 in the top bits of byte 3.
      out[3] = uint8_t((out[3] & 0x3Fu) | ((uint32_t(cfg->channelConfiguration) & 3u) << 6));
      enc->pendingAdtsBytes = 0;
      result = 8 * frameBytes;
    }
  }
  // The fullness follows the written frame exactly (so a replay of the frame sizes matches it).
  const int64_t settled = int64_t(r.reservoirFullness) + frameBits - total;
  // The upper limit leaves 16 bits above the nominal size.
  r.reservoirFullness = int32_t(std::clamp<int64_t>(settled, 0, int64_t(r.reservoirSize) + 16));
  return result;
}

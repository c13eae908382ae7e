// AudioSpecificConfig reader (ISO/IEC 14496-3 Tables 1.15, 4.1 and 4.2).
#include "asc_reader.h"

#include <algorithm>

#include "aac_rate_index.h"
#include "aac_tables.h"
#include "bitbuffer.h"

namespace vekaudiocodec {
namespace {

// Parses an AAC-LC decoder configuration bit by bit into a flat structure. ReadMP4AudioConfig goes
// through the stream once, in order: object type and rate, the general audio part, an optional
// program config element, then optional trailing SBR signalling and extension bytes. The helpers
// share one bit buffer whose position is the only parsing state, so reordering two reads changes
// the meaning of everything behind them. Overruns are checked after groups of reads, not after
// each one.
constexpr int kObjectTypeLc = 1;   // audioObjectType 2, stored minus one
constexpr int kObjectTypeSbr = 4;  // audioObjectType 5
constexpr unsigned kExplicitRate = 15;
constexpr uint32_t kSyncExtensionSbr = 0x2B7;
constexpr unsigned long kMaxConfigBytes = 1u << 20;  // far above any configuration


// Nearest-rate mapping of an explicit frequency.
uint8_t indexOfRate(int32_t rate) {
  // For example, 44100 lies below the limit 46009 and above 37566, which gives index 4. A negative
  // rate is treated as 0 and gives 11.
  return static_cast<uint8_t>(aac_nearest_rate_index(rate < 0 ? 0u : static_cast<uint64_t>(rate)));
}

// Reads a 4-bit index and its frequency (the 24-bit one behind index 15).
void readRate(BitBuffer* bs, uint8_t* index, int32_t* rate) {
  *index = static_cast<uint8_t>(bs_getbits(bs, 4));
  if (*index == kExplicitRate) {
    *rate = static_cast<int32_t>(bs_getbits(bs, 24));
  } else {
    *rate = *index < kAacNumSfIndices ? aac_sample_rate[*index] : 0;  // 12 to 14 are reserved
  }
}

// The count must already be set. Entries without a flag bit in the stream store 0; reading a bit
// for them would shift all later fields.
void readList(BitBuffer* bs, MP4ElementList* list, bool withFlag) {
  for (int i = 0; i < list->count; ++i) {
    list->flags[i] = withFlag ? static_cast<int16_t>(bs_getbits(bs, 1)) : 0;
    list->tags[i] = static_cast<int16_t>(bs_getbits(bs, 4));
  }
}

// program_config_element (Table 4.2); the comment bytes become the extension bytes.
void readProgramConfig(BitBuffer* bs, MP4AudioConfig* c) {
  c->elementInstanceTag = static_cast<int16_t>(bs_getbits(bs, 4));
  c->elementObjectType = static_cast<int16_t>(bs_getbits(bs, 2));
  c->elementSamplingFrequencyIndex = static_cast<int16_t>(bs_getbits(bs, 4));
  // All six counts come before the first list, so they are stored now and used by readList further
  // down.
  c->front.count = static_cast<int16_t>(bs_getbits(bs, 4));
  c->side.count = static_cast<int16_t>(bs_getbits(bs, 4));
  c->back.count = static_cast<int16_t>(bs_getbits(bs, 4));
  c->lfe.count = static_cast<int16_t>(bs_getbits(bs, 2));
  c->assocData.count = static_cast<int16_t>(bs_getbits(bs, 3));
  c->coupling.count = static_cast<int16_t>(bs_getbits(bs, 4));
  // Each mixdown value is in the stream only when its presence bit is set; otherwise the field
  // keeps its earlier content.
  if ((c->monoMixdownPresent = static_cast<int16_t>(bs_getbits(bs, 1))) != 0) {
    c->monoMixdownElementNumber = static_cast<int16_t>(bs_getbits(bs, 4));
  }
  if ((c->stereoMixdownPresent = static_cast<int16_t>(bs_getbits(bs, 1))) != 0) {
    c->stereoMixdownElementNumber = static_cast<int16_t>(bs_getbits(bs, 4));
  }
  if ((c->matrixMixdownIdxPresent = static_cast<int16_t>(bs_getbits(bs, 1))) != 0) {
    c->matrixMixdownIdx = static_cast<int16_t>(bs_getbits(bs, 2));
    c->pseudoSurroundEnable = static_cast<int16_t>(bs_getbits(bs, 1));
  }
  readList(bs, &c->front, true);
  readList(bs, &c->side, true);
  readList(bs, &c->back, true);
  readList(bs, &c->lfe, false);
  readList(bs, &c->assocData, false);
  readList(bs, &c->coupling, true);
  bs_read_byte_align(bs);
  // The count has 8 bits, so up to 255 bytes and the closing zero are written, 256 in all.
  c->extensionByteCount = static_cast<int16_t>(bs_getbits(bs, 8));
  for (int i = 0; i < c->extensionByteCount; ++i) c->extensionBytes[i] = static_cast<uint8_t>(bs_getbits(bs, 8));
  c->extensionBytes[c->extensionByteCount] = 0;

  // A front single, a front pair, a back pair and one LFE element give 1 + 2 + 2 + 1 = 6. Data and
  // coupling elements add no output channel.
  int channels = c->lfe.count;
  for (const MP4ElementList* list : {&c->front, &c->side, &c->back}) {
    for (int i = 0; i < list->count; ++i) channels += list->flags[i] ? 2 : 1;
  }
  c->channelCount = static_cast<int16_t>(channels & 0xFF);
}

// Signed, so that a position past the end would give a negative number, which fails the tests for
// 16 bits; an unsigned difference would wrap to a huge one.
int64_t bitsLeft(const BitBuffer* bs, unsigned long size) {
  return static_cast<int64_t>(size) * 8 - static_cast<int64_t>(bs_bits_processed(bs));
}

}  // namespace

// Returns 1 on success and 0 on failure, when the structure may be partly filled. Fields of absent
// parts are not written, and extensionByteCount is read later even without a program config
// element, so the caller should pass a cleared structure.
int ReadMP4AudioConfig(const unsigned char* data, unsigned long size, MP4AudioConfig* c) noexcept {
  if (data == nullptr || c == nullptr || size == 0) return 0;
  // Keeps the narrowing cast to int32_t in range.
  size = std::min(size, kMaxConfigBytes);
  BitBuffer buffer;
  BitBuffer* bs = &buffer;
  // The reader only reads; the bit buffer takes a mutable pointer for its writing half.
  bs_init(bs, const_cast<uint8_t*>(data), static_cast<int32_t>(size));

  c->objectType = static_cast<int32_t>(bs_getbits(bs, 5)) - 1;
  readRate(bs, &c->samplingFrequencyIndex, &c->samplingFrequency);
  c->channelConfiguration = static_cast<uint8_t>(bs_getbits(bs, 4));
  // Configuration 7 means eight channels. For 0 the count stays 0 until the program config element
  // supplies it.
  c->channelCount = c->channelConfiguration == 7 ? 8 : c->channelConfiguration;
  c->extensionObjectType = 0;
  c->sbrPresent = 0;
  // Must be saved now, because objectType is replaced below by that of the core codec.
  const bool explicitSbr = c->objectType == kObjectTypeSbr;
  if (explicitSbr) {
    c->extensionObjectType = kObjectTypeSbr;
    c->sbrPresent = 1;
    readRate(bs, &c->extensionSamplingFrequencyIndex, &c->extensionSamplingFrequency);
    c->objectType = static_cast<int32_t>(bs_getbits(bs, 5)) - 1;
  }
  if (bs_overrun(bs) || c->objectType != kObjectTypeLc) return 0;
  c->elementObjectType = static_cast<int16_t>(c->objectType);
  c->elementSamplingFrequencyIndex = c->samplingFrequencyIndex;

  // GASpecificConfig (Table 4.1)
  c->frameLengthFlag = static_cast<int32_t>(bs_getbits(bs, 1));
  c->dependsOnCoreCoder = static_cast<int32_t>(bs_getbits(bs, 1));
  if (c->dependsOnCoreCoder) c->coreCoderDelay = static_cast<int16_t>(bs_getbits(bs, 14));
  // Read here but used only after the program config element, which lies between this flag and the
  // bit it announces.
  const bool extensionFlag = bs_getbits(bs, 1) != 0;
  const bool hasPce = c->channelConfiguration == 0;
  if (hasPce) readProgramConfig(bs, c);
  // An explicit rate is replaced by its nearest index only without a program config element; with
  // one, index 15 stays and the element's own index is kept.
  if (c->samplingFrequencyIndex == kExplicitRate && !hasPce) {
    c->samplingFrequencyIndex = indexOfRate(c->samplingFrequency);
    c->elementSamplingFrequencyIndex = c->samplingFrequencyIndex;
  } else if (!hasPce) {
    c->elementSamplingFrequencyIndex = c->samplingFrequencyIndex;
  }
  if (extensionFlag) bs_getbits(bs, 1);  // extensionFlag3
  if (bs_overrun(bs)) return 0;
  const bool commentBytes = c->extensionByteCount != 0;

  // Backward-compatible SBR signalling behind the configuration.
  if (!explicitSbr && bitsLeft(bs, size) >= 16) {
    // The 16 bits required cover this 11-bit word and the 5-bit type. A five-byte configuration
    // can hold 16 bits of base data, then 11 + 5 + 1 + 4 = 21 for SBR, which leaves 3 and skips
    // the trailing part.
    c->syncExtensionType = static_cast<int16_t>(bs_getbits(bs, 11));
    if (static_cast<uint32_t>(c->syncExtensionType) == kSyncExtensionSbr) {
      c->extensionObjectType = static_cast<int32_t>(bs_getbits(bs, 5)) - 1;
      if (c->extensionObjectType == kObjectTypeSbr) {
        c->sbrPresent = static_cast<uint8_t>(bs_getbits(bs, 1));
        if (c->sbrPresent) readRate(bs, &c->extensionSamplingFrequencyIndex, &c->extensionSamplingFrequency);
      }
    }
    if (bs_overrun(bs)) return 0;
  }

  // Trailing extension bytes: a count and that many bytes.
  if (!commentBytes && bitsLeft(bs, size) >= 16) {
    // Skipped when the program config comment has already filled the same array, which would
    // otherwise be overwritten.
    const int count = static_cast<int>(bs_getbits(bs, 8));
    // Tested before copying: a count of 3 needs 24 more bits, and a shorter remainder rejects the
    // whole configuration.
    if (static_cast<int64_t>(count) * 8 > bitsLeft(bs, size)) return 0;
    c->extensionByteCount = static_cast<int16_t>(count);
    for (int i = 0; i < count; ++i) c->extensionBytes[i] = static_cast<uint8_t>(bs_getbits(bs, 8));
    c->extensionBytes[count] = 0;
  }
  return bs_overrun(bs) ? 0 : 1;
}

}  // namespace vekaudiocodec

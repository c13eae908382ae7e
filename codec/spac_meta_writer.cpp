// Writers of the spatial metadata layouts.
#include "spac_meta_writer.h"

#include <cstring>
#include <new>

#include "allocation_note.h"
#include "transforms.h"

namespace vraudio {

using vekaudiocodec::bs_putbits;
using vekaudiocodec::bs_write_byte_align;

namespace {

// memcpy copies the bit pattern without breaking the aliasing rules, so 1.0f becomes 0x3F800000
// and a NaN travels with its bits as they are.
uint32_t floatBits(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

bool inRange(long v, long lo, long hi) { return v >= lo && v <= hi; }

// The per-band lists of the StaticMetadata hold its band count.
bool bandListsHold(const mdc::StaticMetadata& sm, size_t bands) {
  // Lists longer than the band count pass, because the writers read just the first entries up to
  // that count.
  return sm.bandHighLimits.size() >= bands && sm.ambientEq.size() >= bands && sm.directEq.size() >= bands;
}

bool micListsHold(const mdc::StaticMetadata& sm, size_t mics) {
  return sm.micAzimuth.size() >= mics && sm.micElevation.size() >= mics && sm.micRadius.size() >= mics;
}

// The sample's code arrays hold the StaticMetadata's counts.
bool codesHold(const SPACSample& s, int directions, int bands) {
  // The counts come from the configuration and may be smaller than the sample's own; surplus codes
  // are then not written. The row pointers are not looked at here, so the callers test them
  // separately.
  return s.bandCodes != nullptr && directions <= s.directions && bands <= s.bands;
}

// Version 0 configuration that a version 0 reader accepts and whose lists hold its counts.
bool v0ConfigWritable(const SPACConfigBox& box) {
  const mdc::StaticMetadata& sm = *box.staticMetadata;
  if (!inRange(sm.directions, 1, kSpacMaxDirections) || !inRange(sm.bands, 1, kSpacV0MaxBands)) return false;
  if (!bandListsHold(sm, static_cast<size_t>(sm.bands))) return false;
  // writeSpacBaseConfig runs one microphone index through all groups, so the group sizes must add
  // up to micCount and the position lists must reach that far. Groups of 3 and 2 need a micCount
  // of 5.
  long mics = 0;
  for (int g = 0; g < box.micGroupCount; ++g) mics += box.micsPerGroup[g];
  if (mics != box.micCount || !micListsHold(sm, static_cast<size_t>(mics))) return false;
  if (box.hasExtensions) {
    // A flag outside these two has no payload writer: it would put seven filler bits into the
    // stream with nothing behind them.
    if (box.extensionFlags & ~(kSpacFocusExtension | kSpacAudioExtension)) return false;
    if (box.extensionFlags & kSpacFocusExtension) {
      const mdc::StaticFocusMetadata& f = sm.GetFocusStaticMetadata();
      const int n = f.GetBandCount();
      // The count travels in a 16-bit field and indexes both lists. Zero bands is accepted and
      // gives a payload that holds just the count.
      if (!inRange(n, 0, 0xFFFF) || f.GetFreqBandHighLimits().size() < static_cast<size_t>(n) ||
          f.GetGains().size() < static_cast<size_t>(n)) {
        return false;
      }
    }
  }
  return true;
}

// Version 1 configuration that a version 1 reader accepts.
bool v1ConfigWritable(const SPACConfigBox& box) {
  const mdc::StaticMetadata& sm = *box.staticMetadata;
  // The group size is stored minus one in two bits, which is why it ends at 4. The allowed
  // band-table rows depend on it, so the two are checked together.
  if (!inRange(box.subframes, 1, 4) || ValidateFreqBandIndex(box.subframes, sm.GetFreqBandIndex()) != 0) return false;
  if (!inRange(sm.bands, 1, kSpacV1MaxBands) || !inRange(sm.directions, 1, kSpacMaxDirections)) return false;
  const int mics = box.micCount;
  // Fifteen is the largest count the 4-bit field holds. Zero is refused because position index 0
  // is read for any small count.
  if (!inRange(mics, 1, kSpacV1MaxMics) || sm.micPositionIndex.size() < static_cast<size_t>(mics)) return false;
  // A single microphone has its index written in 4 bits, hence the limit of 15.
  if (mics == 1) return sm.micPositionIndex[0] <= 15;
  // Two microphones share one index, so entry 1 is neither checked nor written.
  if (mics == 2) return sm.micPositionIndex[0] < transforms::kMicPos2chCount;
  for (int m = 0; m < mics; ++m) {
    if (sm.micPositionIndex[m] >= transforms::kMicPosNchCount) return false;
  }
  return true;
}

}  // namespace

int ValidateFreqBandIndex(int subframes, int index) {
  if (subframes == 1) return index >= 0 && index < 15 ? 0 : -1;
  // Groups of 3 and 4 frames follow the same rule as 2: row 15 with 4 frames passes, row 3 with 2
  // frames does not. The upper limit of the group size is left to v1ConfigWritable.
  if (subframes >= 2) return index == 15 || index == 16 ? 0 : -1;
  return -1;
}

void BaseMetaWriter::init(uint8_t* data, int size) {
  if (!data || size <= 0) {
    // Binding an empty buffer makes bound() false, so both record calls answer -1 until a real
    // buffer is given.
    vekaudiocodec::bs_init(&bs, nullptr, 0);
    return;
  }
  vekaudiocodec::bs_init(&bs, data, size);
}

// The version asked for here is not always the one getVersion() reports: (Masa, 0) gives a writer
// that reports 2, which keeps its data distinguishable from Spac version 0.
SpacMetaWriter* SpacMetaWriter::create(EncodingMode mode, unsigned long version) {
  if (mode == EncodingMode::Spac && version == 0) return new (vrprocessor::noted) SpacMetaVersion0Writer();
  if (mode == EncodingMode::Spac && version == 1) return new (vrprocessor::noted) SpacMetaVersion1Writer();
  if (mode == EncodingMode::Masa && version == 0) return new (vrprocessor::noted) MasaMetaVersion0Writer();
  return nullptr;
}

void writeFocusRecord(vekaudiocodec::BitBuffer* bs, const SPACSample* s) {
  // The low nine bits carry the azimuth in two's complement, so -90 is sent as 0x1A6. The mask
  // drops the upper seven bits, which quantizeDynamicMeta leaves untouched in the field.
  bs_putbits(bs, 9, s->focusAzimuth & 0x1FFu);
  // The cast to an unsigned byte stops sign extension from setting bits above the 8-bit field: -45
  // goes out as 0xD3. The gain below needs the same.
  bs_putbits(bs, 8, static_cast<uint8_t>(s->focusElevation));
  bs_putbits(bs, 7, s->focusWidth);
  bs_putbits(bs, 7, s->focusHeight);
  bs_putbits(bs, 1, s->focusMode);
  bs_putbits(bs, 8, static_cast<uint8_t>(s->focusGain));
}

// ---- version 0

void SpacMetaVersion0Writer::writeFloat(float v) { bs_putbits(&bs, 32, floatBits(v)); }

// The record is 7 bytes of header, 12 per band, 1 for the group count, 1 per group and 12 per
// microphone. With 24 bands and one group of 4 microphones that is 7 + 288 + 1 + 1 + 48 = 345
// bytes. The limit of 1024 bands alone would allow 12288 bytes of band data, so finish() decides
// whether a configuration fits.
void SpacMetaVersion0Writer::writeSpacBaseConfig(const SPACConfigBox* box) {
  const mdc::StaticMetadata& sm = *box->staticMetadata;
  bs_putbits(&bs, 16, box->frameLength);
  bs_putbits(&bs, 8, box->reserved);
  bs_putbits(&bs, 16, static_cast<uint32_t>(sm.directions));
  bs_putbits(&bs, 16, static_cast<uint32_t>(sm.bands));
  // The three values are interleaved band by band, not written list by list.
  for (int b = 0; b < sm.bands; ++b) {
    writeFloat(sm.bandHighLimits[b]);
    writeFloat(sm.ambientEq[b]);
    writeFloat(sm.directEq[b]);
  }
  bs_putbits(&bs, 8, box->micGroupCount);
  int mic = 0;  // one running index over all groups
  for (int g = 0; g < box->micGroupCount; ++g) {
    bs_putbits(&bs, 8, box->micsPerGroup[g]);
    for (int m = 0; m < box->micsPerGroup[g]; ++m, ++mic) {
      writeFloat(sm.micAzimuth[mic]);
      writeFloat(sm.micElevation[mic]);
      writeFloat(sm.micRadius[mic]);
    }
  }
}

void SpacMetaVersion0Writer::writeSpacExtensionConfig(const SPACConfigBox* box) {
  bs_putbits(&bs, 16, box->extensionFlags);
  // Payloads follow the flags word from the highest set bit down, so a new extension's place in
  // the stream is fixed by its bit value.
  for (int bit = 15; bit >= 0; --bit) {
    const unsigned short flag = static_cast<unsigned short>(1u << bit);
    if (!(box->extensionFlags & flag)) continue;
    // These seven zeros and the length-present bit that opens the payload make one byte, which
    // keeps the 32-bit length on a byte boundary.
    bs_putbits(&bs, 7, 0);
    writeSpacExtensionConfigData(flag, box);
  }
}

void SpacMetaVersion0Writer::writeSpacExtensionConfigData(unsigned short flag, const SPACConfigBox* box) {
  if (flag == kSpacFocusExtension) {
    writeFocusExtensionConfig(box);
  } else if (flag == kSpacAudioExtension) {
    bs_putbits(&bs, 1, 1);  // length present
    // The length counts the bytes after itself: one mode bit and 31 zero bits make 4.
    bs_putbits(&bs, 32, 4);
    bs_putbits(&bs, 1, box->staticMetadata->GetBinauralMode() ? 1 : 0);
    bs_putbits(&bs, 31, 0);
  }
}

void SpacMetaVersion0Writer::writeFocusExtensionConfig(const SPACConfigBox* box) {
  const mdc::StaticFocusMetadata& f = box->staticMetadata->GetFocusStaticMetadata();
  const uint32_t n = static_cast<uint32_t>(f.GetBandCount());
  bs_putbits(&bs, 1, 1);  // length present
  // The payload is a 2-byte count and two 4-byte floats per band, so 3 bands give a length of 26.
  bs_putbits(&bs, 32, 2 + 8 * n);
  bs_putbits(&bs, 16, n);
  for (uint32_t b = 0; b < n; ++b) {
    writeFloat(f.GetFreqBandHighLimits()[b]);
    writeFloat(f.GetGains()[b]);
  }
}

int SpacMetaVersion0Writer::writeConfigbox(const SPACConfigBox* box) {
  if (!box || !box->staticMetadata || !bound()) return -1;
  if (!v0ConfigWritable(*box)) return -1;
  writeSpacBaseConfig(box);
  // Without extensions the flags word is left out altogether, so the record ends after the
  // microphones.
  if (box->hasExtensions) writeSpacExtensionConfig(box);
  bs_write_byte_align(&bs);
  return finish();
}

// Unlike the configuration, a sample has neither filler bits nor a length in front of its
// extension data; the flags word is followed directly by the 40-bit focus record when its bit is
// set.
void SpacMetaVersion0Writer::writeSampleExtension(const SPACSample* sample) {
  bs_putbits(&bs, 16, sample->extensionFlags);
  for (int bit = 15; bit >= 0; --bit) {
    const unsigned short flag = static_cast<unsigned short>(1u << bit);
    if (sample->extensionFlags & flag) writeSampleExtensionData(flag, sample);
  }
}

void SpacMetaVersion0Writer::writeSampleExtensionData(unsigned short flag, const SPACSample* sample) {
  if (flag == kSpacFocusExtension) writeFocusRecord(&bs, sample);
}

int SpacMetaVersion0Writer::writeSamplebox(const SPACSample* sample, const SPACConfigBox* box) {
  if (!sample || !box || !box->staticMetadata || !bound()) return -1;
  const mdc::StaticMetadata& sm = *box->staticMetadata;
  // The counts are checked again because a sample can be written without a preceding
  // writeConfigbox on this box. The band and microphone lists are not, since a sample does not
  // read them.
  if (!inRange(sm.directions, 1, kSpacMaxDirections) || !inRange(sm.bands, 1, kSpacV0MaxBands)) return -1;
  if (!codesHold(*sample, sm.directions, sm.bands)) return -1;
  if (sample->hasExtensions) {
    // The reader accepts only the focus record, and only when the configuration announced it.
    if (sample->extensionFlags & ~kSpacFocusExtension) return -1;
    if ((sample->extensionFlags & kSpacFocusExtension) &&
        !(box->hasExtensions && (box->extensionFlags & kSpacFocusExtension))) {
      return -1;
    }
  }
  // All rows are tested before the first bit goes out, so that a missing second row cannot leave
  // half a record in the buffer.
  for (int d = 0; d < sm.directions; ++d) {
    const uint32_t* codes = sample->bandCodes[d];
    if (!codes) return -1;
  }
  for (int d = 0; d < sm.directions; ++d) {
    const uint32_t* codes = sample->bandCodes[d];
    for (int b = 0; b < sm.bands; ++b) {
      // A code holds azimuth in bits 0 to 8, elevation in 9 to 15 and ratio in 16 to 23; the top
      // byte is not sent. 0x00C8FA05 gives 5, then 125 (the 7-bit pattern of -3), then 200. Each
      // band therefore takes 3 bytes.
      bs_putbits(&bs, 9, codes[b] & 0x1FFu);
      bs_putbits(&bs, 7, (codes[b] >> 9) & 0x7Fu);
      bs_putbits(&bs, 8, (codes[b] >> 16) & 0xFFu);
    }
  }
  if (sample->hasExtensions) writeSampleExtension(sample);
  bs_write_byte_align(&bs);
  return finish();
}

// ---- version 1

int SpacMetaVersion1Writer::writeConfigbox(const SPACConfigBox* box) {
  if (!box || !box->staticMetadata || !bound()) return -1;
  if (!v1ConfigWritable(*box)) return -1;
  const mdc::StaticMetadata& sm = *box->staticMetadata;
  // The fixed fields up to the microphone count take 40 bits. The indices add 4 bits for one or
  // two microphones or 6 each from three on, and 8 zero bits close the record: 52 bits for 2
  // microphones, 72 for 4.
  bs_putbits(&bs, 16, kSpacEmbeddedIdentifier);
  bs_putbits(&bs, 4, static_cast<uint32_t>(getVersion()));
  bs_putbits(&bs, 1, sm.GetBinauralMode() ? 1 : 0);
  bs_putbits(&bs, 1, sm.GetFocusStaticMetadata().GetFocusEnable() ? 1 : 0);
  bs_putbits(&bs, 2, box->subframes - 1u);
  bs_putbits(&bs, 5, sm.GetFreqBandIndex());
  // Bands are stored as they are, not minus one, so 32 needs the sixth bit. Directions, one line
  // down, are stored minus one to fit a single bit.
  bs_putbits(&bs, 6, static_cast<uint32_t>(sm.bands));
  bs_putbits(&bs, 1, static_cast<uint32_t>(sm.directions - 1));
  bs_putbits(&bs, 4, box->micCount);
  if (box->micCount > 2) {
    for (int m = 0; m < box->micCount; ++m) bs_putbits(&bs, 6, sm.micPositionIndex[m]);
  } else {
    bs_putbits(&bs, 4, sm.micPositionIndex[0]);
  }
  bs_putbits(&bs, 8, 0);
  // No byte alignment here: within a group the first sample starts at the very next bit.
  return finish();
}

bool SpacMetaVersion1Writer::hasElevation(const SPACSample* sample, const SPACConfigBox* box) const {
  const mdc::StaticMetadata& sm = *box->staticMetadata;
  for (int d = 0; d < sm.directions; ++d) {
    for (int b = 0; b < sm.bands; ++b) {
      // Elevation zero has code zero, so one non-zero field is enough to need elevations for the
      // whole frame.
      if ((sample->bandCodes[d][b] >> 9) & 0x7Fu) return true;
    }
  }
  return false;
}

void SpacMetaVersion1Writer::writeBaseSampleData(const SPACSample* sample, const SPACConfigBox* box) {
  const mdc::StaticMetadata& sm = *box->staticMetadata;
  // One flag covers both directions. With 2 directions of 24 bands a frame costs 1 + 48 * 17 = 817
  // bits without elevation and 1 + 48 * 24 = 1153 with it.
  const bool elevation = hasElevation(sample, box);
  bs_putbits(&bs, 1, elevation ? 1 : 0);
  for (int d = 0; d < sm.directions; ++d) {
    const uint32_t* codes = sample->bandCodes[d];
    for (int b = 0; b < sm.bands; ++b) {
      bs_putbits(&bs, 9, codes[b] & 0x1FFu);
      if (elevation) bs_putbits(&bs, 7, (codes[b] >> 9) & 0x7Fu);
      bs_putbits(&bs, 8, (codes[b] >> 16) & 0xFFu);
    }
  }
}

void SpacMetaVersion1Writer::writeFocusSampleData(const SPACSample* sample) { writeFocusRecord(&bs, sample); }

void SpacMetaVersion1Writer::writeExtensionData() { bs_putbits(&bs, 5, 0); }

int SpacMetaVersion1Writer::writeSamplebox(const SPACSample* sample, const SPACConfigBox* box) {
  if (!sample || !box || !box->staticMetadata || !bound()) return -1;
  const mdc::StaticMetadata& sm = *box->staticMetadata;
  if (!inRange(sm.directions, 1, kSpacMaxDirections) || !inRange(sm.bands, 1, kSpacV1MaxBands)) return -1;
  if (!codesHold(*sample, sm.directions, sm.bands)) return -1;
  // writeBaseSampleData and hasElevation index the rows without testing them, so a null row has to
  // be refused here.
  for (int d = 0; d < sm.directions; ++d) {
    if (!sample->bandCodes[d]) return -1;
  }
  writeBaseSampleData(sample, box);
  // The focus record follows the configuration's enable bit, every frame; with the frame's focus
  // off it repeats the last codes.
  if (sm.GetFocusStaticMetadata().GetFocusEnable()) writeFocusSampleData(sample);
  // The closing bits are not aligned to a byte, because the next sample of the group follows
  // directly.
  writeExtensionData();
  return finish();
}

// ---- MASA version 0

int MasaMetaVersion0Writer::writeConfigbox(const SPACConfigBox* box) {
  if (!box || !box->staticMetadata || !bound()) return -1;
  const mdc::StaticMetadata& sm = *box->staticMetadata;
  const int mics = box->micCount;
  // Count and indices each get 4 bits, hence the two limits of 15. Zero microphones is accepted
  // and leaves a zero count.
  if (mics > 15 || sm.micPositionIndex.size() < static_cast<size_t>(mics)) return -1;
  for (int m = 0; m < mics; ++m) {
    if (sm.micPositionIndex[m] > 15) return -1;
  }
  bs_putbits(&bs, 4, static_cast<uint32_t>(mics));
  for (int m = 0; m < mics; ++m) bs_putbits(&bs, 4, sm.micPositionIndex[m]);
  // Four microphones make 4 + 16 = 20 bits, padded to 3 bytes.
  bs_write_byte_align(&bs);
  return finish();
}

int MasaMetaVersion0Writer::writeSamplebox(const SPACSample* sample, const SPACConfigBox* box) {
  // This layout sends the unquantised floats, so it needs dynamicMetadata and ignores bandCodes.
  if (!sample || !box || !box->staticMetadata || !bound() || !sample->dynamicMetadata) return -1;
  const mdc::StaticMetadata& sm = *box->staticMetadata;
  const mdc::DynamicMetadata& md = *sample->dynamicMetadata;
  // The limits are those of the two 8-bit count fields. Zero is allowed and gives a record of just
  // these two bytes.
  if (!inRange(sm.directions, 0, 255) || !inRange(sm.bands, 0, 255) || sm.directions > md.Directions()) return -1;
  for (int d = 0; d < sm.directions; ++d) {
    const mdc::DirectionMetadata* dir = md.GetDirectionMetadata(d);
    const size_t bands = static_cast<size_t>(sm.bands);
    if (!dir || dir->azimuth.size() < bands || dir->elevation.size() < bands || dir->ratio.size() < bands) {
      return -1;
    }
  }
  bs_putbits(&bs, 8, static_cast<uint32_t>(sm.directions));
  bs_putbits(&bs, 8, static_cast<uint32_t>(sm.bands));
  for (int d = 0; d < sm.directions; ++d) {
    const mdc::DirectionMetadata* dir = md.GetDirectionMetadata(d);
    for (int b = 0; b < sm.bands; ++b) {
      // A record takes 2 + 12 * directions * bands bytes: 578 for 2 directions of 24 bands. In the
      // 1248-byte sample area 103 band entries fit (1238 bytes); one more gives -2.
      bs_putbits(&bs, 32, floatBits(dir->azimuth[b]));
      bs_putbits(&bs, 32, floatBits(dir->elevation[b]));
      bs_putbits(&bs, 32, floatBits(dir->ratio[b]));
    }
  }
  return finish();
}

}  // namespace vraudio

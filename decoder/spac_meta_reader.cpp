// Readers of the spatial metadata layouts.
#include "spac_meta_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "logger_registry.h"
#include "spac_meta_writer.h"
#include "transforms.h"

namespace vraudio {
namespace {

// Parses bound metadata buffers into the fields of a box or a sample. A record read runs one parse
// function twice over the same bits, first with store false and then with store true, and puts the
// bit position back in between, so checking and storing follow the same path. A buffer must be
// bound with init first. Sample reads rely on the counts and flags that a configuration read left
// in the box and its StaticMetadata. The parts hand a negative result up unchanged, which ends the
// read.
constexpr char kTagV0[] = "Meta reader v0";
constexpr char kTagV1[] = "Meta reader v1";

// The StaticMetadata's per-band and per-microphone lists hold its counts.
bool listsHoldCounts(const mdc::StaticMetadata& sm) {
  // Negative counts must go before the casts below, where -1 would turn into a huge size_t.
  if (sm.bands < 0 || sm.mics < 0) return false;
  const size_t bands = static_cast<size_t>(sm.bands), mics = static_cast<size_t>(sm.mics);
  return sm.bandHighLimits.size() >= bands && sm.ambientEq.size() >= bands && sm.directEq.size() >= bands &&
         sm.micAzimuth.size() >= mics && sm.micElevation.size() >= mics && sm.micRadius.size() >= mics;
}

}  // namespace

// ---- common

void BaseMetaReader::init(unsigned char* data, int size) {
  if (!data || size <= 0) {
    vekaudiocodec::bs_init(&bs, nullptr, 0);
    return;
  }
  vekaudiocodec::bs_init(&bs, data, size);
}

float BaseMetaReader::getFloat() {
  const uint32_t u = get(32);
  float v;
  // The 32 bits are the float's own bit pattern, so they are copied and not converted: 0x3F800000
  // becomes 1.0.
  std::memcpy(&v, &u, sizeof v);
  return v;
}

void BaseMetaReader::readFocusRecord(SPACSample* s, bool store) {
  const uint32_t azimuth = get(9);
  const uint32_t elevation = get(8);
  const uint32_t width = get(7);
  const uint32_t height = get(7);
  const uint32_t mode = get(1);
  const uint32_t gain = get(8);
  // The test comes after all six fields, so both passes move on by the same 9 + 8 + 7 + 7 + 1 + 8
  // = 40 bits.
  if (!store) return;
  // Only the low 9 bits are replaced and the upper ones stay: 0xFE00 with a read value of 300
  // (0x12C) gives 0xFF2C.
  s->focusAzimuth = static_cast<uint16_t>((s->focusAzimuth & ~0x1FFu) | azimuth);
  s->focusElevation = static_cast<int8_t>(signExtend(elevation, 8));
  s->focusWidth = static_cast<uint8_t>(width);
  s->focusHeight = static_cast<uint8_t>(height);
  s->focusMode = static_cast<uint8_t>(mode);
  s->focusGain = static_cast<int8_t>(signExtend(gain, 8));
}

// The sample parsers write by index without a bounds check, so this must pass before they run.
// Lists longer than the band count are accepted, shorter ones are not.
bool BaseMetaReader::sampleMatches(const SPACSample* sample, const SPACConfigBox* box) {
  const mdc::StaticMetadata* sm = box->staticMetadata;
  const mdc::DynamicMetadata* md = sample->dynamicMetadata;
  if (!sm || !md || sample->raw) return false;
  if (md->Directions() != sm->directions || md->Bands() != sm->bands || sm->bands < 0) return false;
  const size_t bands = static_cast<size_t>(sm->bands);
  for (int d = 0; d < sm->directions; ++d) {
    const mdc::DirectionMetadata* dir = md->GetDirectionMetadata(d);
    if (!dir || dir->azimuth.size() < bands || dir->elevation.size() < bands || dir->ratio.size() < bands) {
      return false;
    }
  }
  return true;
}

SpacMetaReader* SpacMetaReader::create(unsigned long version) {
  if (version == 0) return new (std::nothrow) SpacMetaVersion0Reader();
  if (version == 1) {
    // The constructor reserves the index list, which can throw even when the object itself was
    // allocated, so a nothrow new would not be enough here.
    try {
      return new SpacMetaVersion1Reader();
    } catch (...) {
      return nullptr;
    }
  }
  return nullptr;
}

int SpacMetaReader::peekVersion(unsigned char* data, unsigned long size) {
  if (!data || size < 3) return -1;
  vekaudiocodec::BitBuffer bs;
  // Identifier and version take 16 + 4 = 20 bits, so three bytes are enough. The local bit reader
  // leaves any bound reader untouched.
  vekaudiocodec::bs_init(&bs, data, 3);
  const uint32_t id = vekaudiocodec::bs_getbits(&bs, 16);
  if (id != kSpacEmbeddedIdentifier) {
    VEKLOGTAG_DEBUG(kTagV1, "Invalid identifier: %u", id);
    return -1;
  }
  return static_cast<int>(vekaudiocodec::bs_getbits(&bs, 4));
}

// ---- version 0

int SpacMetaVersion0Reader::readSpacBoxHeader(SPACConfigBox* box, bool store) {
  const uint32_t frameLength = get(16);
  const uint32_t reserved = get(8);
  const uint32_t directions = get(16);
  const uint32_t bands = get(16);
  // Tested before the counts, so that a buffer too short for the header gives -2 whatever the
  // counts hold.
  if (overran()) return -2;
  // One configuration could otherwise ask for 65535 directions of 1024 bands.
  if (directions < 1 || directions > static_cast<uint32_t>(kSpacMaxDirections)) return -1;
  if (bands < 1 || bands > static_cast<uint32_t>(kSpacV0MaxBands)) return -1;
  const mdc::StaticMetadata* sm = box->staticMetadata;
  if (sm && (sm->directions != static_cast<int>(directions) || sm->bands != static_cast<int>(bands))) return -1;
  // The band and microphone values are later stored by index, so the lists must already be long
  // enough.
  if (sm && !listsHoldCounts(*sm)) return -1;
  // Each band has three 32-bit floats, 96 bits in all: 5 bands need 480 bits. With this settled
  // here, readSpacBaseConfig reads or skips the table without another check.
  if (getBitsLeft() < int64_t{96} * bands) return -2;
  headerDirections = directions;
  headerBands = bands;
  if (store) {
    box->frameLength = static_cast<uint16_t>(frameLength);
    box->reserved = static_cast<uint8_t>(reserved);
    box->directions = static_cast<uint16_t>(directions);
    box->bands = static_cast<uint16_t>(bands);
  }
  return 0;
}

int SpacMetaVersion0Reader::readSpacBaseConfig(SPACConfigBox* box, bool store, bool sizesOnly) {
  mdc::StaticMetadata* sm = box->staticMetadata;
  // With sizesOnly, or without a StaticMetadata, the floats are skipped instead of stored, but the
  // bit position moves on just the same.
  const bool values = store && !sizesOnly && sm;
  if (values) {
    for (uint32_t b = 0; b < headerBands; ++b) {
      sm->bandHighLimits[b] = getFloat();
      sm->ambientEq[b] = getFloat();
      sm->directEq[b] = getFloat();
    }
  } else {
    vekaudiocodec::bs_skipbits(&bs, static_cast<int32_t>(96 * headerBands));  // checked by the header
  }
  const uint32_t groups = get(8);
  uint32_t mics = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t count = get(8);
    if (overran()) return -2;
    if (getBitsLeft() < int64_t{96} * count) return -2;
    // The positions go into the StaticMetadata's lists, which hold its microphone count.
    if (sm && mics + count > static_cast<uint32_t>(std::max(sm->mics, 0))) return -1;
    if (values) {
      // The groups fill the lists one after the other: groups of 2 and 3 microphones take entries
      // 0 to 1 and 2 to 4.
      for (uint32_t m = mics; m < mics + count; ++m) {
        sm->micAzimuth[m] = getFloat();
        sm->micElevation[m] = getFloat();
        sm->micRadius[m] = getFloat();
      }
    } else {
      vekaudiocodec::bs_skipbits(&bs, static_cast<int32_t>(96 * count));
    }
    if (store) box->micsPerGroup[g] = static_cast<uint8_t>(count);
    mics += count;
  }
  // With zero groups the loop body never runs, so this is the test that covers the group count's
  // own 8 bits.
  if (overran()) return -2;
  // The loop refuses too many microphones, this line too few: groups of 2 and 1 against a
  // StaticMetadata with 4 give -1.
  if (sm && mics != static_cast<uint32_t>(sm->mics)) return -1;
  if (store) {
    box->micGroupCount = static_cast<uint8_t>(groups);
    // The sum fits 16 bits: at most 255 groups of 255 microphones make 65025.
    box->micCount = static_cast<uint16_t>(mics);
  }
  return 0;
}

int SpacMetaVersion0Reader::readFocusExtensionConfig(SPACConfigBox* box, bool store) {
  if (store) VEKLOGTAG_INFO(kTagV0, "focus extension detected");
  const uint32_t bands = get(16);
  // Each band has a 32-bit limit and a 32-bit gain. The table is sized from this count, so the
  // buffer must hold all of it first: 10 bands need 640 bits.
  if (overran() || getBitsLeft() < int64_t{64} * bands) return -2;
  if (!store || !box->staticMetadata) {
    vekaudiocodec::bs_skipbits(&bs, static_cast<int32_t>(64 * bands));
    return 0;
  }
  mdc::StaticFocusMetadata focus(static_cast<int>(bands));
  focus.SetFocusEnable(true);
  for (uint32_t b = 0; b < bands; ++b) {
    focus.SetFreqBandHighLimits(getFloat(), static_cast<int>(b));
    focus.SetGains(getFloat(), static_cast<int>(b));
  }
  box->staticMetadata->SetFocusStaticMetadata(focus);
  return 0;
}

int SpacMetaVersion0Reader::readAudioExtensionConfig(SPACConfigBox* box, bool store) {
  if (store) VEKLOGTAG_INFO(kTagV0, "audio extension detected");
  // There is no bounds check in this part. An overrun is caught at the latest by the closing test
  // in parseConfig, in the pass that stores nothing.
  const bool binaural = get(1) != 0;
  get(31);
  if (store && box->staticMetadata) {
    box->staticMetadata->SetBinauralMode(binaural);
    VEKLOGTAG_INFO(kTagV0, "stereo meta enabled: %i", binaural ? 1 : 0);
  }
  return 0;
}

int SpacMetaVersion0Reader::readSpacExtensionConfigData(unsigned short flag, SPACConfigBox* box, bool store) {
  get(7);
  const bool lengthPresent = get(1) != 0;
  const uint32_t length = get(32);
  // Both known extensions return before the length is used, as their size follows from their own
  // content. The length only serves to step over an unknown extension.
  if (flag == kSpacAudioExtension) return readAudioExtensionConfig(box, store);
  if (flag == kSpacFocusExtension) return readFocusExtensionConfig(box, store);
  if (!lengthPresent) return -4;
  // 8 x a 32-bit length overflows 32 bits; the buffer must hold it before the skip.
  const int64_t bits = int64_t{8} * length;
  if (overran() || bits > getBitsLeft()) return -2;
  vekaudiocodec::bs_skipbits(&bs, static_cast<int32_t>(bits));
  return 0;
}

int SpacMetaVersion0Reader::readSpacExtensionConfig(SPACConfigBox* box, bool store) {
  // The flags word is optional: with fewer than 16 bits left the configuration ends here, and the
  // box keeps the extensionFlags it had.
  if (getBitsLeft() < 16) return 0;
  const uint32_t flags = get(16);
  // Extension data follows in the order of the flag bits, highest first: flags 0x8001 mean the
  // data for bit 15, then the data for bit 0. Another order would read one extension's bits as
  // another's.
  for (int bit = 15; bit >= 0; --bit) {
    const unsigned short flag = static_cast<unsigned short>(1u << bit);
    if (!(flags & flag)) continue;
    const int r = readSpacExtensionConfigData(flag, box, store);
    if (r != 0) return r;
  }
  if (store) box->extensionFlags = static_cast<uint16_t>(flags);
  return 0;
}

int SpacMetaVersion0Reader::parseConfig(SPACConfigBox* box, bool store, bool sizesOnly) {
  int r = readSpacBoxHeader(box, store);
  if (r == 0) r = readSpacBaseConfig(box, store, sizesOnly);
  // A sizes-only parse stops after the microphone groups, so errors in the extensions do not show
  // until readConfigbox.
  if (r == 0 && !sizesOnly) r = readSpacExtensionConfig(box, store);
  if (r != 0) return r;
  if (!sizesOnly) vekaudiocodec::bs_read_byte_align(&bs);
  return overran() ? -2 : 0;
}

int SpacMetaVersion0Reader::readConfigSizes(SPACConfigBox* box) {
  if (!box || !bound()) return -1;
  int r = parseConfig(box, false, true);
  if (r == 0) {
    // This goes back to the buffer's start and not to a saved position, so the call belongs right
    // after init, with the configuration at the head of the buffer.
    vekaudiocodec::bs_reset(&bs);
    box->frameLength = box->reserved = 0;
    box->directions = box->bands = box->micCount = 0;
    box->micGroupCount = 0;
    r = parseConfig(box, true, true);
  }
  vekaudiocodec::bs_reset(&bs);
  return r;
}

int SpacMetaVersion0Reader::readConfigbox(SPACConfigBox* box) {
  if (!box || !box->staticMetadata || !bound()) return -1;
  // The copy keeps the whole state of the bit reader, so assigning it back repeats the parse from
  // the same bit.
  const vekaudiocodec::BitBuffer start = bs;
  const int r = parseConfig(box, false, false);
  if (r != 0) return r;
  bs = start;
  const int stored = parseConfig(box, true, false);
  if (stored == 0) VEKLOGTAG_INFO(kTagV0, "frame length: %i", box->frameLength);
  return stored;
}

int SpacMetaVersion0Reader::readSpacBaseSample(SPACSample* sample, SPACConfigBox* box, bool store) {
  const mdc::StaticMetadata& sm = *box->staticMetadata;
  if (store) {
    for (int d = 0; d < sm.directions; ++d) {
      mdc::DirectionMetadata* dir = sample->dynamicMetadata->GetDirectionMetadata(d);
      for (int b = 0; b < sm.bands; ++b) {
        // The codes are two's complement: a 9-bit azimuth of 452 becomes 452 - 512 = -60. The
        // three reads must keep this order, which is the order in the stream.
        dir->azimuth[b] = static_cast<float>(signExtend(get(9), 9));
        dir->elevation[b] = static_cast<float>(signExtend(get(7), 7));
        dir->ratio[b] = static_cast<float>(get(8));
      }
    }
  } else {
    vekaudiocodec::bs_skipbits(&bs, 24 * sm.directions * sm.bands);  // at most 2 x 1024 x 24
  }
  return 0;
}

int SpacMetaVersion0Reader::readSpacExtensionSampleData(unsigned short flag, SPACSample* sample, SPACConfigBox* box,
                                                        bool store) {
  // This test comes first, so an audio flag in a sample gives -6 when the configuration did not
  // announce it and -5 when it did.
  if (!(box->extensionFlags & flag)) return -6;
  if (flag != kSpacFocusExtension) return -5;
  readFocusRecord(sample, store);
  return 0;
}

int SpacMetaVersion0Reader::readSpacExtensionSample(SPACSample* sample, SPACConfigBox* box, bool store) {
  // Without a flags word the sample keeps its previous flags.
  if (getBitsLeft() < 16) return 0;
  const uint32_t flags = get(16);
  for (int bit = 15; bit >= 0; --bit) {
    const unsigned short flag = static_cast<unsigned short>(1u << bit);
    if (!(flags & flag)) continue;
    const int r = readSpacExtensionSampleData(flag, sample, box, store);
    if (r != 0) return r;
  }
  // Reached only when each flagged extension was read, so a refused one never leaves its flag
  // behind.
  if (store) sample->extensionFlags = static_cast<uint16_t>(flags);
  return 0;
}

int SpacMetaVersion0Reader::parseSample(SPACSample* sample, SPACConfigBox* box, bool store) {
  int r = readSpacBaseSample(sample, box, store);
  if (r == 0) r = readSpacExtensionSample(sample, box, store);
  if (r != 0) return r;
  // Version 0 records end on a byte boundary, so the padding bits count as part of the sample.
  vekaudiocodec::bs_read_byte_align(&bs);
  return overran() ? -2 : 0;
}

int SpacMetaVersion0Reader::readSamplebox(SPACSample* sample, SPACConfigBox* box) {
  if (!sample || !box || !bound() || !box->staticMetadata) return -1;
  if (!sampleMatches(sample, box)) return -1;
  const mdc::StaticMetadata& sm = *box->staticMetadata;
  // These limits also keep the int product of the skip in readSpacBaseSample from overflowing.
  if (sm.directions < 1 || sm.directions > kSpacMaxDirections || sm.bands < 1 || sm.bands > kSpacV0MaxBands) return -1;
  // Each direction and band pair takes 9 + 7 + 8 = 24 bits: 2 directions of 5 bands need 240 bits,
  // or 30 bytes.
  if (int64_t{24} * sm.directions * sm.bands > getBitsLeft()) return -2;
  const vekaudiocodec::BitBuffer start = bs;
  const int r = parseSample(sample, box, false);
  if (r != 0) return r;
  bs = start;
  return parseSample(sample, box, true);
}

// ---- version 1

SpacMetaVersion1Reader::SpacMetaVersion1Reader() : SpacMetaReader(1) { indexList.reserve(16); }

int SpacMetaVersion1Reader::parseConfig(SPACConfigBox* box, bool store) {
  const uint32_t id = get(16);
  if (id != kSpacEmbeddedIdentifier) {
    VEKLOGTAG_DEBUG(kTagV1, "Invalid identifier: %u", id);
    return -1;
  }
  if (get(4) != getVersion()) {
    VEKLOGTAG_DEBUG(kTagV1, "Version mismatch");
    return -1;
  }
  const bool binaural = get(1) != 0;
  const bool focusEnable = get(1) != 0;
  const int subframes = static_cast<int>(get(2)) + 1;
  const int bandIndex = static_cast<int>(get(5));
  // The row is checked together with the subframes, so both must have been read by now.
  if (ValidateFreqBandIndex(subframes, bandIndex) != 0) {
    VEKLOGTAG_DEBUG(kTagV1, "Invalid freqBandIndex");
    return -1;
  }
  const int bands = static_cast<int>(get(6));
  // The band table gives 32 limits.
  if (bands < 1 || bands > kSpacV1MaxBands) return -1;
  const int directions = static_cast<int>(get(1)) + 1;
  const int mics = static_cast<int>(get(4));
  uint8_t indices[16] = {};
  // More than two microphones have a 6-bit index each. Otherwise a single 4-bit index follows,
  // which is read for 0 or 1 microphones too but range-checked only for 2. The 4-bit count is at
  // most 15, so the array of 16 holds them all.
  if (mics > 2) {
    for (int m = 0; m < mics; ++m) {
      indices[m] = static_cast<uint8_t>(get(6));
      if (indices[m] >= transforms::kMicPosNchCount) return -1;
    }
  } else {
    indices[0] = static_cast<uint8_t>(get(4));
    if (mics == 2 && indices[0] >= transforms::kMicPos2chCount) return -1;
  }
  get(8);
  // One test covers all fields above. Their own checks run earlier, so a truncated buffer may also
  // end in -1.
  if (overran()) return -2;
  mdc::StaticMetadata* sm = box->staticMetadata;
  if (sm && (sm->directions != directions || sm->bands != bands || sm->mics != mics)) return -1;
  // A box that already has its frames per group keeps them: the engine frame grid is built on them.
  if (box->subframes != 0 && box->subframes != subframes) return -1;
  if (!store) return 0;
  // The two enable bits are turned into the flag values that version 0 reads from its flags word,
  // so the box has one form for both versions.
  box->extensionFlags = static_cast<uint16_t>((binaural ? kSpacAudioExtension : 0) | (focusEnable ? kSpacFocusExtension : 0));
  box->subframes = static_cast<uint8_t>(subframes);
  box->bands = static_cast<uint16_t>(bands);
  box->directions = static_cast<uint16_t>(directions);
  box->micCount = static_cast<uint16_t>(mics);
  if (sm) {
    sm->SetFreqBandIndex(static_cast<unsigned char>(bandIndex));
    sm->SetBinauralMode(binaural);
    sm->focus.SetFocusEnable(focusEnable);
    // For two microphones the pair index alone gives both positions; the second entry is 0.
    indexList.assign(indices, indices + mics);
    sm->SetMicPositionIndex(indexList);
  }
  // Only the storing pass gets this far, so a peek logs the values once and the reads at the group
  // heads log nothing.
  if (peek) {
    VEKLOGTAG_INFO(kTagV1, "binaural: %i", binaural ? 1 : 0);
    VEKLOGTAG_INFO(kTagV1, "focusEnable: %i", focusEnable ? 1 : 0);
    VEKLOGTAG_INFO(kTagV1, "subframes: %i", subframes);
    VEKLOGTAG_INFO(kTagV1, "freq band table index: %i", bandIndex);
    VEKLOGTAG_INFO(kTagV1, "bands: %i", bands);
    VEKLOGTAG_INFO(kTagV1, "directions: %i", directions);
    VEKLOGTAG_INFO(kTagV1, "number of microphones: %i", mics);
    for (int m = 0; m < std::max(mics, 1) && m < 16; ++m) VEKLOGTAG_INFO(kTagV1, "mic pos index[%i]: %i", m, indices[m]);
  }
  return 0;
}

int SpacMetaVersion1Reader::readConfigbox(SPACConfigBox* box) {
  if (!box || !bound()) return -1;
  const vekaudiocodec::BitBuffer start = bs;
  const int r = parseConfig(box, false);
  if (r != 0) return r;
  bs = start;
  return parseConfig(box, true);
}

int SpacMetaVersion1Reader::readConfigSizes(SPACConfigBox* box) {
  peek = true;
  // This is the full configuration read, so a box with a StaticMetadata has that filled as well,
  // not just the counts.
  const int r = readConfigbox(box);
  vekaudiocodec::bs_reset(&bs);
  peek = false;
  return r;
}

void SpacMetaVersion1Reader::readExtensionPayload(int bits) {
  get(4);
  // The type's 4 bits belong to the payload length. The caller passes at least 8 bits, so the rest
  // is never negative.
  vekaudiocodec::bs_skipbits(&bs, bits - 4);
}

int SpacMetaVersion1Reader::readExtensionData() {
  uint32_t length = get(5);
  // The length is in bytes, and 31 means that 8 more bits are added: 31 and then 10 give 41 bytes,
  // or 328 bits. The largest length is 31 + 255 = 286 bytes.
  if (length == 31) length += get(8);
  if (length > 0) readExtensionPayload(static_cast<int>(8 * length));
  return overran() ? -2 : 0;
}

int SpacMetaVersion1Reader::parseSample(SPACSample* sample, SPACConfigBox* box, bool store) {
  const mdc::StaticMetadata& sm = *box->staticMetadata;
  // The flags are rebuilt for each sample, so focus from an earlier sample does not linger.
  if (store) sample->extensionFlags = 0;
  const bool elevation = get(1) != 0;
  for (int d = 0; d < sm.directions; ++d) {
    mdc::DirectionMetadata* dir = sample->dynamicMetadata->GetDirectionMetadata(d);
    for (int b = 0; b < sm.bands; ++b) {
      const int az = signExtend(get(9), 9);
      // One bit at the sample's start decides for all bands. Without elevation a band takes 17
      // bits instead of 24 and stores 0, so 5 bands of one direction take 1 + 85 = 86 bits instead
      // of 121.
      const int el = elevation ? signExtend(get(7), 7) : 0;
      const uint32_t ratio = get(8);
      if (store) {
        dir->azimuth[b] = static_cast<float>(az);
        dir->elevation[b] = static_cast<float>(el);
        dir->ratio[b] = static_cast<float>(ratio);
      }
    }
  }
  // The sample has no mark of its own for the focus record: the StaticMetadata decides, so a
  // sample must be read with its own group's configuration in place.
  if (sm.GetFocusStaticMetadata().GetFocusEnable()) {
    if (store) sample->extensionFlags |= kSpacFocusExtension;
    readFocusRecord(sample, store);
  }
  readExtensionData();
  // The elevation bit and the extension make the length unknown up front, so the bounds are tested
  // once at the end. This also covers the result of readExtensionData, which is not looked at
  // above.
  if (overran()) {
    VEKLOGTAG_DEBUG(kTagV1, "Buffer overflow: bits read=%i, buffer size=%i", static_cast<int>(getBitsRead()),
                    static_cast<int>(int64_t{8} * bs.size));
    return -2;
  }
  // No byte alignment here: the next sample of the group starts at the very next bit.
  return 0;
}

int SpacMetaVersion1Reader::readSamplebox(SPACSample* sample, SPACConfigBox* box) {
  if (!sample || !box || !bound() || !box->staticMetadata) return -1;
  if (!sampleMatches(sample, box)) return -1;
  const mdc::StaticMetadata& sm = *box->staticMetadata;
  if (sm.directions < 1 || sm.directions > kSpacMaxDirections || sm.bands < 1 || sm.bands > kSpacV1MaxBands) return -1;
  // A sample may start at any bit after the group head, so the second pass needs this saved
  // position; a reset would land on the head.
  const vekaudiocodec::BitBuffer start = bs;
  const int r = parseSample(sample, box, false);
  if (r != 0) return r;
  bs = start;
  return parseSample(sample, box, true);
}

}  // namespace vraudio

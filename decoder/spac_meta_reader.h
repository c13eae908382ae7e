// Readers of the spatial metadata layouts written by the codec layer's writers: version 0
// (configuration box and independent samples) and version 1 (a configuration at the head of each
// group of frames). The MASA layout has no reader.
//
// The readers fill owning records (createSpacBoxes with raw = false): band codes go into the
// sample's DynamicMetadata as float values (azimuth sign-extended from 9 bits, elevation from 7,
// ratio unsigned 8 bits), for dequantizeDynamicMeta to convert.
//
// Bytes come from the outside. Every count is checked right after it is read, and every read
// first parses the whole record without storing: a refused record leaves the records exactly as
// they were. A record whose directions, bands or microphone count differ from the box's existing
// StaticMetadata (or whose DynamicMetadata has other counts), or a version 1 configuration whose
// frames per group differ from the box's (when the box has them already), is refused. Nothing is sized from a
// count the buffer cannot back. Results:
//    0  read
//   -1  null record or box, no StaticMetadata or DynamicMetadata, reader not bound, counts that
//       differ from the records, or a field outside what the writers produce (identifier,
//       version, band-table row, bands, directions, microphone indices)
//   -2  the record needs more bits than the buffer holds
//   -4  (version 0) an unknown configuration extension without a length
//   -5  (version 0) a sample extension flag other than focus
//   -6  (version 0) a sample extension flag the configuration did not announce
// A version 1 configuration read allocates nothing once the reader exists; a version 0
// configuration with focus allocates its focus table. Samples allocate nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "bitbuffer.h"
#include "spac_metadata.h"

namespace vraudio {

class BaseMetaReader {
 public:
  explicit BaseMetaReader(unsigned long version) : version(version) {}
  BaseMetaReader(const BaseMetaReader&) = delete;
  BaseMetaReader& operator=(const BaseMetaReader&) = delete;
  virtual ~BaseMetaReader() = default;

  // Binds the bit reader to data[0 .. size-1] and rewinds; a null buffer or size <= 0 unbinds.
  void init(unsigned char* data, int size);
  uint32_t getBitsRead() const { return vekaudiocodec::bs_bits_processed(&bs); }
  // Moves on by `bits` bits (counted as read); past the end the reader stays there and the next
  // record fails with -2.
  void skip(uint32_t bits) { vekaudiocodec::bs_skipbits(&bs, static_cast<int32_t>(bits)); }
  // 8 * size - bits read; negative once a read ran past the end.
  int64_t getBitsLeft() const { return int64_t{8} * bs.size - getBitsRead(); }
  unsigned long getVersion() const { return version; }

  // The counts of the configuration into the box (and its StaticMetadata, whose counts must
  // agree); the reader is rewound afterwards.
  virtual int readConfigSizes(SPACConfigBox* box) = 0;
  virtual int readConfigbox(SPACConfigBox* box) = 0;
  virtual int readSamplebox(SPACSample* sample, SPACConfigBox* box) = 0;

 protected:
  bool bound() const { return bs.data != nullptr && bs.size > 0; }
  bool overran() const { return vekaudiocodec::bs_overrun(&bs) || getBitsLeft() < 0; }
  // Reads n bits; with store false the caller only validates.
  uint32_t get(int n) { return vekaudiocodec::bs_getbits(&bs, n); }
  float getFloat();
  // Reads the 40-bit focus record into the sample (when store).
  void readFocusRecord(SPACSample* sample, bool store);
  // The owned DynamicMetadata holds the StaticMetadata's counts; the band and direction counts.
  static bool sampleMatches(const SPACSample* sample, const SPACConfigBox* box);

  vekaudiocodec::BitBuffer bs;
  unsigned long version;
};

class SpacMetaReader : public BaseMetaReader {
 public:
  using BaseMetaReader::BaseMetaReader;
  // Version 0 or 1; null for any other version or on allocation failure. The caller owns it.
  static SpacMetaReader* create(unsigned long version);
  // The version of an embedded stream (the 4 bits after the identifier 0x5176); -1 for another
  // identifier ("Invalid identifier", as for every version 0 stream), a null buffer or fewer than
  // 3 bytes.
  static int peekVersion(unsigned char* data, unsigned long size);
};

class SpacMetaVersion0Reader : public SpacMetaReader {
 public:
  SpacMetaVersion0Reader() : SpacMetaReader(0) {}
  int readConfigSizes(SPACConfigBox* box) override;
  int readConfigbox(SPACConfigBox* box) override;
  int readSamplebox(SPACSample* sample, SPACConfigBox* box) override;

  // The parts of the records. With store false they read and check without storing.
  int readSpacBoxHeader(SPACConfigBox* box, bool store);
  // The band table and microphone groups; sizesOnly skips the values.
  int readSpacBaseConfig(SPACConfigBox* box, bool store, bool sizesOnly);
  int readSpacExtensionConfig(SPACConfigBox* box, bool store);
  int readSpacExtensionConfigData(unsigned short flag, SPACConfigBox* box, bool store);
  int readFocusExtensionConfig(SPACConfigBox* box, bool store);
  int readAudioExtensionConfig(SPACConfigBox* box, bool store);
  int readSpacBaseSample(SPACSample* sample, SPACConfigBox* box, bool store);
  int readSpacExtensionSample(SPACSample* sample, SPACConfigBox* box, bool store);
  int readSpacExtensionSampleData(unsigned short flag, SPACSample* sample, SPACConfigBox* box, bool store);

 private:
  int parseConfig(SPACConfigBox* box, bool store, bool sizesOnly);
  int parseSample(SPACSample* sample, SPACConfigBox* box, bool store);

  // The counts of the header just read (kept apart from the box while validating).
  uint32_t headerDirections = 0;
  uint32_t headerBands = 0;
};

class SpacMetaVersion1Reader : public SpacMetaReader {
 public:
  SpacMetaVersion1Reader();
  int readConfigSizes(SPACConfigBox* box) override;
  int readConfigbox(SPACConfigBox* box) override;
  int readSamplebox(SPACSample* sample, SPACConfigBox* box) override;

  // Reads the extension length and skips the extension; -2 past the buffer.
  int readExtensionData();
  // Reads the 4-bit extension type and skips bits - 4 bits.
  void readExtensionPayload(int bits);

 private:
  int parseConfig(SPACConfigBox* box, bool store);
  int parseSample(SPACSample* sample, SPACConfigBox* box, bool store);

  bool peek = false;                      // set while readConfigSizes runs
  std::vector<unsigned char> indexList;   // reused microphone index list (capacity 16)
};

}  // namespace vraudio

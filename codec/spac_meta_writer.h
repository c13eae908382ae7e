// Writers of the spatial metadata layouts: version 0 (self-contained configuration box and one
// sample per frame), version 1 (embedded: a short configuration at the head of each group of
// frames) and MASA version 0 (microphone indices and unquantised per-band floats).
//
// Bits go most significant first through the bounded bit buffer. A writer checks every count and
// index against its field and against what the readers accept before it writes anything: a
// refused record emits nothing. Results of writeConfigbox / writeSamplebox:
//    0  written
//   -1  null record or box, no StaticMetadata, writer not bound, or a value the layout cannot
//       carry (nothing written)
//   -2  the record did not fit the bound buffer (the bytes written so far are not usable)
// The caller binds a buffer with init() before the first call and reads the size with
// getBitsWritten(). No allocation; encoder thread only.
#pragma once

#include <cstdint>

#include "bitbuffer.h"
#include "spac_metadata.h"
#include "vrspatialenc_interface.h"

namespace vraudio {

constexpr uint16_t kSpacEmbeddedIdentifier = 0x5176;  // "Qv"
constexpr int kSpacV0MaxBands = 1024;
constexpr int kSpacV1MaxBands = 32;  // the band table has 32 bands
constexpr int kSpacMaxDirections = 2;
constexpr int kSpacV1MaxMics = 15;

// 0 when a version 1 group of `subframes` frames may use band-table row `index`: single-frame
// groups rows 0 to 14, groups of 2 or more rows 15 and 16. -1 otherwise.
int ValidateFreqBandIndex(int subframes, int index);

class BaseMetaWriter {
 public:
  BaseMetaWriter() = default;
  BaseMetaWriter(const BaseMetaWriter&) = delete;
  BaseMetaWriter& operator=(const BaseMetaWriter&) = delete;
  virtual ~BaseMetaWriter() = default;

  // Binds the bit writer to data[0 .. size-1] and rewinds. A null buffer or size <= 0 unbinds.
  void init(uint8_t* data, int size);
  // Bits written since init.
  uint32_t getBitsWritten() const { return vekaudiocodec::bs_bits_processed(&bs); }

  virtual int writeConfigbox(const SPACConfigBox* box) = 0;
  virtual int writeSamplebox(const SPACSample* sample, const SPACConfigBox* box) = 0;
  virtual unsigned long getVersion() const = 0;
  virtual bool isEmbeddedMeta() const = 0;

 protected:
  bool bound() const { return bs.data != nullptr && bs.size > 0; }
  // -2 when the writes since init ran past the buffer, else 0.
  int finish() const { return vekaudiocodec::bs_overrun(&bs) ? -2 : 0; }

  vekaudiocodec::BitBuffer bs;
};

class SpacMetaWriter : public BaseMetaWriter {
 public:
  // (Spac, 0) version 0, (Spac, 1) version 1, (Masa, 0) MASA; null for any other pair or on
  // allocation failure. The caller owns the writer.
  static SpacMetaWriter* create(EncodingMode mode, unsigned long version);
};

class SpacMetaVersion0Writer : public SpacMetaWriter {
 public:
  int writeConfigbox(const SPACConfigBox* box) override;
  int writeSamplebox(const SPACSample* sample, const SPACConfigBox* box) override;
  unsigned long getVersion() const override { return 0; }
  bool isEmbeddedMeta() const override { return false; }

  // The parts of the records; they write without checking (the public calls check first).
  void writeSpacBaseConfig(const SPACConfigBox* box);
  void writeSpacExtensionConfig(const SPACConfigBox* box);
  void writeSpacExtensionConfigData(unsigned short flag, const SPACConfigBox* box);
  void writeFocusExtensionConfig(const SPACConfigBox* box);
  void writeSampleExtension(const SPACSample* sample);
  void writeSampleExtensionData(unsigned short flag, const SPACSample* sample);

 private:
  void writeFloat(float v);
};

class SpacMetaVersion1Writer : public SpacMetaWriter {
 public:
  int writeConfigbox(const SPACConfigBox* box) override;
  int writeSamplebox(const SPACSample* sample, const SPACConfigBox* box) override;
  unsigned long getVersion() const override { return 1; }
  bool isEmbeddedMeta() const override { return true; }

  void writeBaseSampleData(const SPACSample* sample, const SPACConfigBox* box);
  // True when any direction and band of the frame has a non-zero elevation code.
  bool hasElevation(const SPACSample* sample, const SPACConfigBox* box) const;
  void writeFocusSampleData(const SPACSample* sample);
  // The empty extension: 5 zero bits.
  void writeExtensionData();
};

class MasaMetaVersion0Writer : public SpacMetaWriter {
 public:
  int writeConfigbox(const SPACConfigBox* box) override;
  int writeSamplebox(const SPACSample* sample, const SPACConfigBox* box) override;
  unsigned long getVersion() const override { return 2; }
  bool isEmbeddedMeta() const override { return false; }
};

// Shared by the writers and their tests: the focus record (40 bits) of a sample.
void writeFocusRecord(vekaudiocodec::BitBuffer* bs, const SPACSample* sample);

}  // namespace vraudio

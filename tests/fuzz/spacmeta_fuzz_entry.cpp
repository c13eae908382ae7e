// One fuzz input of the spatial metadata readers and the quantisation maps.
#include "spacmeta_fuzz_entry.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decoder/spac_decoder_util.h"
#include "spac_bitstream_reader.h"
#include "spac_meta_reader.h"
#include "spac_metadata.h"

namespace spacmetafuzz {
namespace {

namespace mdc = vrprocessor::metadatacontrol;
using Chunk = std::vector<uint8_t>;

void requireAt(bool condition, int line) {
  if (!condition) {
    std::fprintf(stderr, "spacmeta fuzz invariant broken at line %d\n", line);
    std::abort();
  }
}
#define require(condition) requireAt((condition), __LINE__)

// Each chunk in a heap block of exactly its size, so any read past it is caught.
std::vector<std::unique_ptr<uint8_t[]>> storage;

// Returns pointers into storage, which stay valid until the next split or the clear at the end of
// runOne. At most 64 chunks are taken, and a last length that reaches past the input is shortened
// to what is left.
std::vector<std::pair<uint8_t*, size_t>> split(const uint8_t* data, size_t size) {
  std::vector<std::pair<uint8_t*, size_t>> chunks;
  storage.clear();
  size_t i = 0;
  while (i + 2 <= size && chunks.size() < 64) {
    size_t n = (static_cast<size_t>(data[i]) << 8) | data[i + 1];
    i += 2;
    n = std::min(n, size - i);
    // An empty chunk still gets a one-byte block, while its reported size stays 0.
    storage.emplace_back(new uint8_t[n > 0 ? n : 1]);
    std::memcpy(storage.back().get(), data + i, n);
    chunks.emplace_back(storage.back().get(), n);
    i += n;
  }
  return chunks;
}

// Dequantised metadata lies in the maps' ranges.
void checkValues(const vraudio::SPACSample* s) {
  // The limits lie just above pi and half pi, which leaves room for float rounding. A NaN fails
  // too, since its comparisons are false.
  const mdc::DynamicMetadata* md = s->dynamicMetadata;
  for (int d = 0; d < md->Directions(); ++d) {
    const mdc::DirectionMetadata* dir = md->GetDirectionMetadata(d);
    for (int b = 0; b < md->Bands(); ++b) {
      require(std::fabs(dir->azimuth[b]) <= 3.1416f);
      require(std::fabs(dir->elevation[b]) <= 1.5708f);
      require(dir->ratio[b] >= 0.0f && dir->ratio[b] <= 1.0f);
    }
  }
  const mdc::DynamicFocusMetadata& f = md->GetDynamicFocusMetadata();
  require(std::isfinite(f.azimuth) && std::isfinite(f.gain) && std::fabs(f.gain) <= 5.0f);
}

// What a configuration that passes the peek may ask for.
void checkPeek(const vraudio::SPACConfigBox& box, size_t bytes, bool v1) {
  // Runs before any records are sized from the peeked values, so an absurd count stops here and
  // not in an allocation.
  require(box.directions >= 1 && box.directions <= 2);
  require(box.bands >= 1);
  if (v1) {
    require(box.bands <= 32 && box.micCount <= 15);
  } else {
    require(box.bands <= 1024);
    // Ties the count to the data present: at 96 bits per band, 64 bytes allow at most five bands.
    // The unsigned long long factor keeps the product from overflowing.
    require(96ull * box.bands <= 8ull * bytes);
    require(96ull * box.micCount <= 8ull * bytes);
  }
}

// Peeks at the configuration in chunk 0, allocates records to fit and then reads samples. Version
// 0 has a separate configuration chunk; version 1 reads its samples from chunk 0 as well.
void runFacade(unsigned long version, std::vector<std::pair<uint8_t*, size_t>> const& chunks) {
  if (chunks.empty()) return;
  spactest::ReaderFacade r(vraudio::SpacMetaBitstreamReader::create(version));
  require(r != nullptr);
  r->setBitstreamBuffer(chunks[0].first, chunks[0].second);
  vraudio::SPACConfigBox peek{};
  vraudio::initEmptySpacBox(&peek);
  // A refused configuration is a normal end, as there are no sizes to build records from.
  if (!r->peekConfig(peek)) return;
  checkPeek(peek, chunks[0].second, version == 1);
  // Set here from the parity of the chunk size, so that inputs reach both frame lengths.
  peek.frameLength = static_cast<uint16_t>(chunks[0].second % 2 ? 1024 : 512);
  spactest::OwnedRecords rec(peek);
  require(rec.box != nullptr && rec.sample != nullptr);
  if (version == 0) {
    const std::vector<double> before = spactest::Snapshot(rec.box, rec.sample);
    if (!r->readConfig(*rec.box)) {
      // A failed version 0 read must leave the records exactly as they were; the snapshot taken
      // before the call proves it.
      require(spactest::Snapshot(rec.box, rec.sample) == before);
      return;
    }
    vraudio::dequantizeStaticMeta(rec.box, 0);
  }
  bool staticDone = false;
  // In version 0 chunk 0 is used up by readConfig, so samples start at chunk 1.
  for (size_t c = version == 0 ? 1 : 0; c < chunks.size(); ++c) {
    r->setBitstreamBuffer(chunks[c].first, chunks[c].second);
    const std::vector<double> before = spactest::Snapshot(rec.box, rec.sample);
    // A version 1 chunk is a group, so up to four frames are read from the same buffer. A failed
    // read does not end the loop, which also tests reading on after an error.
    for (int frame = 0; frame < (version == 1 ? 4 : 1); ++frame) {
      if (!r->readSample(rec.box, rec.sample)) {
        if (version == 0) require(spactest::Snapshot(rec.box, rec.sample) == before);
        continue;
      }
      // In version 1 the static values arrive with the samples, so they are dequantised after the
      // first successful read, and only once: a second pass would treat converted values as codes.
      if (version == 1 && !staticDone) {
        vraudio::dequantizeStaticMeta(rec.box, 1);
        staticDone = true;
      }
      vraudio::dequantizeDynamicMeta(rec.sample);
      checkValues(rec.sample);
    }
  }
}

// Calls the three layout readers directly, with record sizes taken from the input and not from a
// peek, so sizes and data need not agree.
void runLayoutReaders(std::vector<std::pair<uint8_t*, size_t>> const& chunks) {
  if (chunks.empty() || chunks[0].second < 3) return;
  const uint8_t* pick = chunks[0].first;
  // Keeps sizes in 1 to 32 bands, 1 or 2 directions and 0 to 15 microphones; a first byte of 33
  // gives two bands. These bytes are read again as data, since the loop below starts at chunk 0.
  const int bands = 1 + pick[0] % 32, directions = 1 + pick[1] % 2, mics = pick[2] % 16;
  for (unsigned long version : {0ul, 1ul}) {
    std::unique_ptr<vraudio::SpacMetaReader> reader(vraudio::SpacMetaReader::create(version));
    require(reader != nullptr);
    // Fresh records per version, kept across the chunks, so later reads work on what earlier ones
    // stored.
    spactest::OwnedRecords rec(bands, directions, mics);
    require(rec.box != nullptr);
    rec.box->extensionFlags = pick[1] & 0x80 ? 0x8000 : 0;
    for (size_t c = 0; c < chunks.size() && c < 4; ++c) {
      reader->init(chunks[c].first, static_cast<int>(chunks[c].second));
      // Taken anew before every call, because a successful read may change the records and only a
      // failed one must not.
      std::vector<double> before = spactest::Snapshot(rec.box, rec.sample);
      if (reader->readConfigSizes(rec.box) != 0) require(spactest::Snapshot(rec.box, rec.sample) == before);
      before = spactest::Snapshot(rec.box, rec.sample);
      if (reader->readConfigbox(rec.box) != 0) require(spactest::Snapshot(rec.box, rec.sample) == before);
      before = spactest::Snapshot(rec.box, rec.sample);
      if (reader->readSamplebox(rec.sample, rec.box) != 0) require(spactest::Snapshot(rec.box, rec.sample) == before);
    }
  }
}

float floatAt(const uint8_t* p) {
  float f;
  // Copies the bytes, since the chunk need not be aligned for a float and may hold any bit
  // pattern, NaN and infinity included.
  std::memcpy(&f, p, sizeof f);
  return f;
}

void runQuantiser(std::vector<std::pair<uint8_t*, size_t>> const& chunks) {
  using namespace vraudio;
  for (auto const& chunk : chunks) {
    // One to three bytes left over at the end are ignored.
    const size_t floats = chunk.second / 4;
    for (size_t i = 0; i < floats; ++i) {
      const float x = floatAt(chunk.first + 4 * i);
      const int codes[12] = {paramMapSpacAziF2I(x),       paramMapSpacEleF2I(x),     paramMapSpacRatioF2I(x),
                             paramMapFocusAzimuthF2I(x),  paramMapFocusElevationF2I(x), paramMapFocusWidthF2I(x),
                             paramMapFocusHeightF2I(x),   paramMapFocusGainF2I(x),   paramMapObjAziF2I(x),
                             paramMapObjEleF2I(x),        paramMapObjDistanceF2I(x), paramMapObjGainF2I(x)};
      // Lower and upper limits in the order of codes, so the three arrays must change together.
      // Entry 1, the elevation, must stay within -63 and 63 whatever float comes in.
      const int lo[12] = {-256, -63, 0, -180, -90, 0, 0, -127, -2048, -511, 0, -32768};
      const int hi[12] = {255, 63, 255, 180, 90, 127, 127, 127, 2047, 511, 1023, 32765};
      for (int m = 0; m < 12; ++m) require(codes[m] >= lo[m] && codes[m] <= hi[m]);
    }
    // One frame of engine metadata from the floats, quantised; then the same floats as stored codes.
    const int bands = static_cast<int>(std::min<size_t>(32, std::max<size_t>(1, floats / 6)));
    mdc::DynamicMetadata md(bands, 2);
    size_t k = 0;
    // Starts over at the first float when they run out, and gives 0 without advancing k when the
    // chunk has none.
    auto next = [&]() { return floats ? floatAt(chunk.first + 4 * (k++ % floats)) : 0.0f; };
    for (int d = 0; d < 2; ++d) {
      mdc::DirectionMetadata* dir = md.GetDirectionMetadata(d);
      for (int b = 0; b < bands; ++b) {
        dir->azimuth[b] = next();
        dir->elevation[b] = next();
        dir->ratio[b] = next();
      }
    }
    md.SetDynamicFocusMetadata(mdc::DynamicFocusMetadata(next(), next(), next(), next(), next(),
                                                         vrprocessor::FocusMode::Mode1));
    SPACConfigBox templ{};
    templ.bands = static_cast<uint16_t>(bands);
    templ.directions = 2;
    SPACSample* sample = nullptr;
    SPACConfigBox* box = nullptr;
    require(createSpacBoxes(&sample, &box, &templ, true));
    box->extensionFlags = kSpacFocusExtension;
    quantizeDynamicMeta(box, sample, &md);
    for (int d = 0; d < 2; ++d) {
      // Each band code must fit in 24 bits, leaving the top byte clear.
      for (int b = 0; b < bands; ++b) require((sample->bandCodes[d][b] >> 24) == 0);
    }
    freeSpacConfigBox(box);
    freeSpacSample(sample);
    SPACSample* owned = nullptr;
    require(createSpacSample(&owned, bands, 2, false));
    mdc::DynamicMetadata& stored = *owned->dynamicMetadata;
    // Assigns through the reference, so the sample keeps its own metadata object and only the
    // contents change. The raw floats now stand where codes are expected, and dequantising must
    // still bring them into range.
    stored = md;
    owned->extensionFlags = kSpacFocusExtension;
    // k counts the floats drawn, 6 * bands + 5 for a chunk with floats. Ten bands give 65 here,
    // and the gain below wraps from 455 to -57, so negative values occur too.
    owned->focusAzimuth = static_cast<uint16_t>(k);
    owned->focusGain = static_cast<int8_t>(k * 7);
    dequantizeDynamicMeta(owned);
    checkValues(owned);
    freeSpacSample(owned);
  }
}

}  // namespace

// The counterpart of split. The length field has 16 bits, so a chunk must stay below 65536 bytes.
std::vector<uint8_t> makeInput(uint8_t op, std::vector<std::vector<uint8_t>> const& chunks) {
  std::vector<uint8_t> in(1, op);
  for (auto const& c : chunks) {
    in.push_back(static_cast<uint8_t>(c.size() >> 8));
    in.push_back(static_cast<uint8_t>(c.size() & 0xFF));
    in.insert(in.end(), c.begin(), c.end());
  }
  return in;
}

// Splits the rest of the input once and hands the same chunks to the chosen operation; an input of
// one byte runs it with no chunks.
void runOne(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const uint8_t op = data[0] % kOpCount;
  const auto chunks = split(data + 1, size - 1);
  switch (op) {
    case kOpVersion0:
      runFacade(0, chunks);
      break;
    case kOpVersion1:
      runFacade(1, chunks);
      break;
    case kOpLayoutReaders:
      runLayoutReaders(chunks);
      break;
    default:
      runQuantiser(chunks);
      break;
  }
  // Frees the blocks now, as storage outlives the call; the pointers in chunks are dead from here
  // on.
  storage.clear();
}

}  // namespace spacmetafuzz

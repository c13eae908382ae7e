// Writes seeds for aacdec_fuzz from ADTS streams: aacdec_fuzz_seeds <out dir> <stream.aac>...
// Per stream the first frames become inputs of every form: ADTS (whole and in pieces, new and
// old syntax flag), ADIF (a program configuration in front of the raw blocks) and raw blocks
// behind an AudioSpecificConfig.
#include <cstdio>
#include <string>

#include "fuzz/aacdec_fuzz_entry.h"
#include "support/aac/aac_test_io.h"

namespace {

using aactest::Bytes;

void writeSeed(const std::string& dir, const std::string& name, uint8_t control, const Bytes& data) {
  Bytes seed(1, control);
  seed.insert(seed.end(), data.begin(), data.end());
  aactest::writeFile(dir + "/" + name, seed);
}

// Most-significant-bit-first fields.
class Bits {
 public:
  void put(int n, uint32_t v) {
    for (int i = n - 1; i >= 0; --i) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      if ((v >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
      ++count_;
    }
  }
  void align() { put((8 - count_ % 8) % 8, 0); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <out dir> <stream.aac>...\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  for (int a = 2; a < argc; ++a) {
    const std::vector<aactest::Bytes> frames = aactest::splitAdts(aactest::readFile(argv[a]));
    if (frames.size() < 4) {
      std::fprintf(stderr, "%s: no ADTS frames\n", argv[a]);
      return 1;
    }
    const int profile = frames[0][2] >> 6;
    const int sf_index = (frames[0][2] >> 2) & 15;
    const int channels = ((frames[0][2] & 1) << 2) | (frames[0][3] >> 6);
    const std::string stem = "s" + std::to_string(a - 1);
    Bytes adts, raw;
    for (int f = 0; f < 3; ++f) {
      adts.insert(adts.end(), frames[f].begin(), frames[f].end());
      raw.insert(raw.end(), frames[f].begin() + 7, frames[f].end());
    }
    writeSeed(dir, stem + "_adts", aacdecfuzz::kFormAdts, adts);
    writeSeed(dir, stem + "_adts_old", aacdecfuzz::kFormAdts | aacdecfuzz::kOldSyntax, adts);
    writeSeed(dir, stem + "_pieces", aacdecfuzz::kFormAdtsPieces | 0x60, adts);

    Bits asc;  // AAC-LC, the stream's rate and channel configuration
    asc.put(5, profile + 1);
    asc.put(4, sf_index);
    asc.put(4, channels);
    asc.put(3, 0);
    Bytes config = {static_cast<uint8_t>(asc.bytes().size())};
    config.insert(config.end(), asc.bytes().begin(), asc.bytes().end());
    config.insert(config.end(), raw.begin(), raw.end());
    writeSeed(dir, stem + "_raw", aacdecfuzz::kFormRaw, config);

    Bits adif;  // the header behind "ADIF": one program configuration
    adif.put(1 + 2 + 1, 0);
    adif.put(23, 128000);
    adif.put(4, 0);
    adif.put(20, 0);
    adif.put(4, 0);
    adif.put(2, profile);
    adif.put(4, sf_index);
    adif.put(4, 1);
    adif.put(4 + 4 + 2 + 3 + 4 + 3, 0);
    adif.put(1, channels == 2 ? 1 : 0);  // one front SCE or CPE
    adif.put(4, 0);
    adif.align();
    adif.put(8, 0);
    // The target puts "ADIF" in front of the seed's data.
    Bytes adif_stream = adif.bytes();
    adif_stream.insert(adif_stream.end(), raw.begin(), raw.end());
    writeSeed(dir, stem + "_adif", aacdecfuzz::kFormAdif, adif_stream);
  }
  return 0;
}

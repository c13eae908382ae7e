// Writes seeds for kubc_fuzz from ADTS streams: kubc_fuzz_seeds <out dir> <stream.aac>...
// Per stream a few frames become inputs of every operation (ADTS frames, raw blocks, frames that
// carry data stream elements for extraction and removal).
#include <cstdio>
#include <string>

#include "fuzz/kubc_fuzz_entry.h"
#include "kubc_parser.h"
#include "support/aac/aac_test_io.h"
#include "vekaudiocodec/kubc.h"

namespace {

using aactest::Bytes;

void writeSeed(const std::string& dir, const std::string& name, uint8_t op, const Bytes& data) {
  Bytes seed(1, op);
  seed.insert(seed.end(), data.begin(), data.end());
  aactest::writeFile(dir + "/" + name, seed);
}

// The raw block of an ADTS frame without CRC.
Bytes rawBlock(const Bytes& frame) { return Bytes(frame.begin() + 7, frame.end()); }

// The frame with a 30-byte data stream element of tag 3 inserted.
Bytes withData(const Bytes& frame) {
  Bytes payload(30);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  Bytes out(frame.size() + 64);
  Bytes in = frame;
  KUBC_Options o;
  KUBC_OptionsSetDefaults(&o);
  KUBC_Result r{};
  KUBC_Buffer inBuf{in.data(), in.size(), 0}, outBuf{out.data(), out.size(), 0};
  KUBC_Buffer item{payload.data(), payload.size(), 0};
  const uint8_t tag = 3;
  KUBC_InsertDataStream(&o, &r, &inBuf, &item, &tag, 1, &outBuf);
  out.resize(r.apiCode == 0 ? outBuf.used : 0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <out dir> <stream.aac>...\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int written = 0;
  for (int a = 2; a < argc; ++a) {
    const std::vector<Bytes> frames = aactest::splitAdts(aactest::readFile(argv[a]));
    if (frames.size() < 2) {
      std::fprintf(stderr, "%s: no ADTS frames\n", argv[a]);
      return 1;
    }
    const uint8_t sfIndex = static_cast<uint8_t>((frames[0][2] >> 2) & 0x0F);
    const std::string stem = "s" + std::to_string(a - 1);
    for (size_t f : {size_t{0}, size_t{1}, frames.size() / 2}) {
      const Bytes& frame = frames[f];
      const std::string name = stem + "_f" + std::to_string(f);
      const Bytes data = withData(frame);
      writeSeed(dir, name + "_parse", sfIndex, rawBlock(frame));
      writeSeed(dir, name + "_adts", kubcfuzz::kOpParseAdts, frame);
      for (uint8_t op = 0; op < 4; ++op) {
        writeSeed(dir, name + "_edit" + std::to_string(op), kubcfuzz::kOpEditAdts + op, op == 1 || op == 2 ? data : frame);
        if (sfIndex == 4) {  // the raw edits run at 44.1 kHz
          writeSeed(dir, name + "_raw" + std::to_string(op), kubcfuzz::kOpEditRaw + op,
                    rawBlock(op == 1 || op == 2 ? data : frame));
        }
      }
      written += 6;
    }
  }
  std::printf("kubc_fuzz_seeds: %d seed groups in %s\n", written, dir.c_str());
  return 0;
}

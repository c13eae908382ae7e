// One fuzz input of the data-stream editor and AudioSpecificConfig reader.
#include "kubc_fuzz_entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asc_reader.h"
#include "kubc_parser.h"
#include "vekaudiocodec/kubc.h"

namespace kubcfuzz {
namespace {

// Fails loudly: the sanitizers and libFuzzer report an abort.
void requireAt(bool condition, int line) {
  // Unlike assert, this check stays active in builds that define NDEBUG.
  if (!condition) {
    std::fprintf(stderr, "kubc fuzz invariant broken at line %d\n", line);
    std::abort();
  }
}
// A macro, so that __LINE__ names the failed check and not this helper.
#define require(condition) requireAt((condition), __LINE__)

constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xEE;

// A buffer with guard bytes behind its capacity that must survive every call.
struct Guarded {
  // Holds the capacity plus 16 guard bytes, all filled with 0xEE at first. An overrun of up to 16
  // bytes stays inside the vector, where the sanitizer sees nothing, so check() has to find it.
  std::vector<uint8_t> bytes;
  explicit Guarded(size_t capacity) : bytes(capacity + kGuard, kGuardByte) {}
  size_t capacity() const { return bytes.size() - kGuard; }
  // Announces only the capacity, without the guard, and starts with nothing used.
  KUBC_Buffer buffer() { return KUBC_Buffer{bytes.data(), capacity(), 0}; }
  void check() const {
    for (size_t i = capacity(); i < bytes.size(); ++i) require(bytes[i] == kGuardByte);
  }
};

// Runs one of four operations: 0 insert, 1 get, 2 remove, 3 convert. The limits below must hold
// whether or not the call succeeds.
void edit(int op, bool raw, std::vector<uint8_t>& input) {
  KUBC_Options o;
  KUBC_OptionsSetDefaults(&o);
  if (raw) {
    o.inputFormat = 2;
    o.sampleRateCode = KUBC_GetSampleRate(44100);
  }
  // Even operations, insert and remove, write ADTS and so reach the second parse at the end; get
  // and convert use format 2.
  o.outputFormat = (op & 1) ? 2 : 0;
  o.maxElementBytes = 300;
  KUBC_Result result{};
  KUBC_Buffer in{input.data(), input.size(), 0};
  Guarded out(input.size() + 1200);
  KUBC_Buffer outBuf = out.buffer();
  Guarded item0(600), item1(40);
  // A counting pattern that wraps at 256; item1 keeps the guard value as its content.
  for (size_t i = 0; i < item0.capacity(); ++i) item0.bytes[i] = static_cast<uint8_t>(i);
  KUBC_Buffer items[2] = {item0.buffer(), item1.buffer()};
  uint8_t tags[2] = {3, 12};
  switch (op) {
    case 0:
      KUBC_InsertDataStream(&o, &result, &in, items, tags, 2, &outBuf);
      break;
    case 1:
      // The parity of the input size picks the mode, so both are reached without spending an input
      // byte.
      o.allTags = (input.size() & 1) != 0;
      KUBC_GetDataStream(&o, &result, &in, items, tags, 2);
      break;
    case 2:
      o.allTags = (input.size() & 1) != 0;
      KUBC_RemoveDataStream(&o, &result, &in, items, tags, 2, &outBuf);
      break;
    default:
      KUBC_ConvertStream(&o, &result, &in, &outBuf);
      break;
  }
  require(in.used <= in.size && outBuf.used <= outBuf.size);
  require(items[0].used <= items[0].size && items[1].used <= items[1].size);
  require(result.blockStatus == 0 || result.apiCode != 0);  // argument errors have no block status
  out.check();
  item0.check();
  item1.check();
  // What an edit wrote in ADTS parses again.
  if (result.apiCode == 0 && op != 1 && o.outputFormat == 0 && outBuf.used > 0) {
    KUBC_Options again;
    KUBC_OptionsSetDefaults(&again);
    again.outputFormat = 2;
    KUBC_Result r2{};
    KUBC_Buffer in2{out.bytes.data(), outBuf.used, 0};
    // No larger than the ADTS data, so the second conversion has to fit without growing.
    std::vector<uint8_t> sink(outBuf.used);
    KUBC_Buffer out2{sink.data(), sink.size(), 0};
    KUBC_ConvertStream(&again, &r2, &in2, &out2);
    // The whole output must be consumed; a readable start with leftover bytes is not enough.
    require(r2.apiCode == 0 && in2.used == outBuf.used);
  }
}

}  // namespace

void runOne(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // Wraps at 26, so a first byte of 30 acts as 4.
  const uint8_t op = static_cast<uint8_t>(data[0] % kOpCount);
  // A private copy: the input is read through its exact extent, so the sanitizer sees any overread.
  std::vector<uint8_t> input(data + 1, data + size);
  // Below 16 the operation itself is the sampling frequency index.
  if (op < kOpParseAdts) {
    KUBC_array list{nullptr, sizeof(KUBC_element), 0, 0};
    KUBC_Buffer in{input.data(), input.size(), 0};
    if (KUBC_aac_Parse(&in, op, &list) == 0) {
      // The size computed from the element list must match the bytes the parser consumed.
      require(in.used <= in.size && KUBC_aac_BlockBytes(&list) == in.used);
      const int cc = KUBC_aac_GetChannelConfiguration(&list);
      require(cc >= 0 && cc <= 7);
    }
    // With the count at zero, shrinking has no element to keep. This also runs after a failed
    // parse, which may have left elements behind.
    list.count = 0;
    KUBC_array_ShrinkToFit(&list);
  } else if (op == kOpParseAdts) {
    KUBC_array list{nullptr, sizeof(KUBC_element), 0, 0};
    KUBC_adts_header h{};
    KUBC_Buffer in{input.data(), input.size(), 0};
    if (KUBC_aac_ParseADTSFrame(&in, &h, &list) == 0) require(in.used <= in.size);
    list.count = 0;
    KUBC_array_ShrinkToFit(&list);
  } else if (op < kOpEditRaw) {
    // Maps 17 to 20 onto edit's 0 to 3, so 19 removes.
    edit(op - kOpEditAdts, false, input);
  } else if (op < kOpAudioConfig) {
    edit(op - kOpEditRaw, true, input);
  } else {
    vekaudiocodec::MP4AudioConfig config{};
    const int ok = vekaudiocodec::ReadMP4AudioConfig(input.data(), input.size(), &config);
    require(ok == 0 || ok == 1);
    // Must hold even when the reader reports failure.
    require(config.extensionByteCount >= 0 && config.extensionByteCount <= 255);
  }
}

}  // namespace kubcfuzz

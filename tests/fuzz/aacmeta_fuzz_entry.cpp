// One fuzz input of the metadata carriage in AAC.
#include "aacmeta_fuzz_entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/kubc_test_util.h"
#include "meta_extractor.h"
#include "vekaudiocodec/kubc.h"
#include "vekaudioencoder/meta_injector.h"

namespace aacmetafuzz {
namespace {

void requireAt(bool condition, int line) {
  if (!condition) {
    std::fprintf(stderr, "aacmeta fuzz invariant broken at line %d\n", line);
    std::abort();
  }
}
// A macro so that __LINE__ is taken where the check stands; inside requireAt it would be the same
// line for each failure.
#define require(condition) requireAt((condition), __LINE__)

using Bytes = std::vector<uint8_t>;
using vekaudiocodec::CodecData;

constexpr size_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  44000};
constexpr size_t kPayloadBytes = 300;
constexpr size_t kConfigCapacity = 512;

// 37 is odd, so 256 neighbouring bytes are all different (5, 42, 79, ...) and a copy that is
// shifted by a few bytes or has one missing does not compare equal.
Bytes payload() {
  Bytes p(kPayloadBytes);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 37 + 5);
  return p;
}

// Borrows the vector's storage: b must outlive the result and must not be resized while it is in
// use.
CodecData view(const Bytes& b) {
  CodecData d;
  d.data = b.data();
  d.size = static_cast<uint32_t>(b.size());
  return d;
}

// Extracts the same frame twice with one extractor: the first call may end in 0 or -23, but after
// a 0 the second has to give the same bytes.
void extract(const Bytes& frame, size_t rate) {
  vekaudiodecoder::MetaExtractor* x = vekaudiodecoder::MetaExtractor::create("aac");
  require(x != nullptr);
  CodecData meta;
  const int32_t r = x->extract(view(frame), meta, rate);
  require(r == 0 || r == -23);
  if (r == 0) {
    require(meta.size <= 1020 && (meta.size == 0 || meta.data != nullptr));
    // Copied before the second call, so that the comparison holds even if that call reuses the
    // buffer behind meta.
    const Bytes first(meta.data, meta.data + meta.size);
    // The extractor keeps no state between frames.
    CodecData again;
    require(x->extract(view(frame), again, rate) == 0);
    require(again.size == first.size() && std::equal(first.begin(), first.end(), again.data));
  }
  x->destroy();
}

void sniffAndRead(const Bytes& config) {
  const bool announced = vekaudiodecoder::configSniffer("aac", config.data(), config.size());
  require(!vekaudiodecoder::configSniffer("AAC", config.data(), config.size()));
  // Values a successful read may not give, so finding them unchanged shows that a failed read
  // wrote neither output.
  int rate = -7, channels = -9;
  const bool read = vekaudiodecoder::readConfigData(config.data(), config.size(), rate, channels);
  if (!read) {
    require(rate == -7 && channels == -9);
    require(!announced);
  } else {
    // Reserved rate indices and an explicit rate of 0 read as 0 Hz.
    require(rate >= 0 && rate < (1 << 24) && channels >= 0 && channels <= 255);
  }
}

// True when the bytes are exactly one 48 kHz raw data block without data stream elements.
bool singleBlockWithoutData(const Bytes& frame) {
  kubctest::ElementList list;
  KUBC_Buffer in{const_cast<uint8_t*>(frame.data()), frame.size(), 0};
  // Index 3 is 48000 Hz, the rate inject() works at. Bytes left over after the block disqualify
  // the frame.
  if (frame.empty() || KUBC_aac_Parse(&in, 3, &list.a) != 0 || in.used != frame.size()) return false;
  for (uint32_t i = 0; i < list.a.count; ++i) {
    if (list[i].id == KUBC_ID_DSE) return false;
  }
  return true;
}

void inject(const Bytes& frame) {
  vekaudioencoder::MetaInjector* injector = vekaudioencoder::MetaInjector::create("aac");
  require(injector != nullptr);
  vekaudioencoder::MetaInjectorConfig config{48000};
  require(injector->init(config) == 0);
  const Bytes meta = payload();
  CodecData out;
  const int r = injector->inject(view(frame), view(meta), out, 0);
  if (r == 0) {
    require(out.data != nullptr && out.size <= vekaudioencoder::MetaInjector::kMaxFrameBytes);
    // Into a frame without data stream elements, what was injected comes out of the extractor
    // byte for byte.
    const Bytes coded(out.data, out.data + out.size);
    vekaudiodecoder::MetaExtractor* x = vekaudiodecoder::MetaExtractor::create("aac");
    require(x != nullptr);
    const bool plain = singleBlockWithoutData(frame);
    CodecData got;
    const int32_t e = x->extract(view(coded), got, 48000);
    require(e == 0 || e == -23);
    // Only a plain frame has a known answer: data stream elements the frame already had may change
    // what the extractor returns, so there only the code is checked.
    if (plain) require(e == 0 && got.size == meta.size() && std::equal(meta.begin(), meta.end(), got.data));
    x->destroy();
  } else {
    require(r < 0 && out.data == nullptr && out.size == 0);
  }
  vekaudioencoder::MetaInjector::destroy(injector);
}

// Rewrites a configuration in place. A success must come from a readable two-channel input and
// give a configuration that configSniffer accepts and that still reads as the same rate and two
// channels.
void rewrite(const Bytes& input, vekaudioencoder::ConfigWriterMode mode) {
  const size_t length = std::min(input.size(), kConfigCapacity);
  Bytes buffer(kConfigCapacity, 0);
  std::copy(input.begin(), input.begin() + static_cast<long>(length), buffer.begin());
  int inRate = 0, inChannels = 0;
  // Read before the rewrite, which puts its result into the same buffer and so overwrites the
  // input.
  const bool readable = vekaudiodecoder::readConfigData(buffer.data(), length, inRate, inChannels);
  vekaudioencoder::AudioSpecificConfigWriter* w = vekaudioencoder::AudioSpecificConfigWriter::create("aac");
  require(w != nullptr);
  w->init(buffer.data(), length, buffer.size());
  CodecData out;
  const int r = w->rewrite_config(out, mode);
  if (r == 0) {
    require(readable && inChannels == 2);
    require(out.data == buffer.data() && out.size > 0 && out.size <= kConfigCapacity);
    // A copy of exactly out.size bytes: read in place, a step past the end would land in the rest
    // of the 512-byte buffer unnoticed.
    const Bytes rewritten(out.data, out.data + out.size);
    require(vekaudiodecoder::configSniffer("aac", rewritten.data(), rewritten.size()));
    int rate = 0, channels = 0;
    require(vekaudiodecoder::readConfigData(rewritten.data(), rewritten.size(), rate, channels));
    require(rate == inRate && channels == 2);
  } else {
    require(r < 0);
  }
  vekaudioencoder::AudioSpecificConfigWriter::destroy(w);
}

}  // namespace

void runOne(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // Exactly the input bytes, so that any read past them is a heap overflow.
  const Bytes rest(data + 1, data + size);
  switch (data[0] % kOpCount) {
    case kOpExtract: {
      if (rest.empty()) return;
      const Bytes frame(rest.begin() + 1, rest.end());
      // The low nibble runs to 15, so 13 to 15 wrap round to the first three rates: 0x0E gives 14
      // % 13 = 1, 88200 Hz.
      extract(frame, kRates[(rest[0] & 0x0F) % 13]);
      break;
    }
    // Both operations run the same check, which calls the sniffer and the reader on the same
    // bytes.
    case kOpConfigSniffer:
    case kOpReadConfigData:
      sniffAndRead(rest);
      break;
    case kOpInject:
      inject(rest);
      break;
    case kOpRewriteConfig0:
      rewrite(rest, vekaudioencoder::kConfigWriterChannelConfiguration);
      break;
    default:
      rewrite(rest, vekaudioencoder::kConfigWriterProgramConfig);
      break;
  }
}

std::vector<std::pair<std::string, Bytes>> seedInputs() {
  using kubctest::Bits;
  std::vector<std::pair<std::string, Bytes>> seeds;
  auto add = [&](const std::string& name, uint8_t op, const Bytes& body) {
    Bytes input{op};
    input.insert(input.end(), body.begin(), body.end());
    seeds.emplace_back(name, input);
  };
  // A size of 0 leaves the element out, so frame(0, 0) holds just the channel pair and the end.
  auto frame = [](size_t first, size_t second) {
    Bits b;
    kubctest::cpe(b);
    if (first > 0) kubctest::dse(b, 0, Bytes(first, 0x5A), true);
    if (second > 0) kubctest::dse(b, 1, Bytes(second, 0xA5), false);
    kubctest::end(b);
    return b.bytes();
  };
  // 510 is the most one data stream element can carry (a count of 255 plus an escape of 255); two
  // of them reach the 1020 bytes that extract() allows.
  const Bytes frames[] = {frame(0, 0), frame(300, 0), frame(510, 120), frame(510, 510)};
  for (size_t i = 0; i < 4; ++i) {
    // The rate byte that only kOpExtract takes: kRates[3] is 48000.
    Bytes at48k{3};
    at48k.insert(at48k.end(), frames[i].begin(), frames[i].end());
    add("extract-" + std::to_string(i), kOpExtract, at48k);
    add("inject-" + std::to_string(i), kOpInject, frames[i]);
  }
  const Bytes configs[] = {
      {0x11, 0x90},
      {0x12, 0x10},
      {0x11, 0x88},
      {0x11, 0x90, 0x00, 0x00, 0xAE, 0x6E, 0x0C, 0x28, 0x70, 0x00},
      {0x13, 0x88, 0x56, 0xE5, 0xA5, 0x48, 0x80},
  };
  for (size_t i = 0; i < sizeof(configs) / sizeof(configs[0]); ++i) {
    const std::string n = std::to_string(i);
    add("sniff-" + n, kOpConfigSniffer, configs[i]);
    add("rewrite0-" + n, kOpRewriteConfig0, configs[i]);
    add("rewrite1-" + n, kOpRewriteConfig1, configs[i]);
  }
  return seeds;
}

}  // namespace aacmetafuzz

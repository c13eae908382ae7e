// Metadata extraction from raw AAC frames and the AudioSpecificConfig checks of the decoder side.
// Frames are built bit by bit (an encoder-independent writer) or by the data-stream editor.
#include "meta_extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/kubc_test_util.h"
#include "vekaudiocodec/kubc.h"
#include "vekaudioencoder/meta_injector.h"

namespace {

using kubctest::Bits;
using kubctest::Bytes;
using vekaudiocodec::CodecData;
using vekaudiodecoder::MetaExtractor;
using vekaudiodecoder::MetaExtractorAAC;

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i + (i >> 8));
  return b;
}

struct Element {
  unsigned tag;
  Bytes payload;
};

// A stereo raw data block: a silent channel pair, then the data stream elements, then END.
Bytes frameWith(const std::vector<Element>& elements) {
  Bits b;
  kubctest::cpe(b);
  for (size_t i = 0; i < elements.size(); ++i) kubctest::dse(b, elements[i].tag, elements[i].payload, i % 2 == 0);
  kubctest::end(b);
  return b.bytes();
}

struct Extractor {
  MetaExtractor* x = MetaExtractor::create("aac");
  ~Extractor() {
    if (x != nullptr) x->destroy();
  }
  int32_t run(const Bytes& frame, CodecData& meta, size_t rate = 48000) {
    CodecData f;
    f.data = frame.data();
    f.size = static_cast<uint32_t>(frame.size());
    return x->extract(f, meta, rate);
  }
};

TEST(MetaExtractor, RegistryKnowsOnlyAac) {
  MetaExtractor* aac = MetaExtractor::create("aac");
  ASSERT_NE(aac, nullptr);
  EXPECT_NE(dynamic_cast<MetaExtractorAAC*>(aac), nullptr);
  aac->destroy();
  for (const char* name : {"AAC", "aac ", "aa", "", "opus"}) EXPECT_EQ(MetaExtractor::create(name), nullptr) << name;
  EXPECT_EQ(MetaExtractor::create(nullptr), nullptr);
}

TEST(MetaExtractor, ConcatenatesTheFramesElementsInStreamOrder) {
  struct Case {
    const char* what;
    std::vector<Element> elements;
  };
  const Case cases[] = {
      {"none", {}},
      {"one byte", {{0, pattern(1, 1)}}},
      {"300 bytes", {{0, pattern(300, 2)}}},
      {"510 + 120", {{0, pattern(510, 3)}, {1, pattern(120, 4)}}},
      {"two full elements", {{0, pattern(510, 5)}, {1, pattern(510, 6)}}},
      {"any tags", {{9, pattern(40, 7)}, {3, pattern(255, 8)}}},
      {"empty element then data", {{0, {}}, {1, pattern(20, 9)}}},
  };
  Extractor e;
  ASSERT_NE(e.x, nullptr);
  for (const Case& c : cases) {
    Bytes expected;
    for (const Element& el : c.elements) expected.insert(expected.end(), el.payload.begin(), el.payload.end());
    CodecData meta;
    meta.size = 12345;
    ASSERT_EQ(e.run(frameWith(c.elements), meta), 0) << c.what;
    ASSERT_EQ(meta.size, expected.size()) << c.what;
    if (!expected.empty()) {
      EXPECT_EQ(0, std::memcmp(meta.data, expected.data(), expected.size())) << c.what;
    }
  }
}

// Payloads the editor inserts, split into 510-byte chunks with tags 0 and 1, come back whole at
// every one of the twelve rates.
TEST(MetaExtractor, ReturnsWhatTheEditorInserted) {
  const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  const Bytes base = frameWith({});
  Extractor e;
  for (size_t size : {size_t{1}, size_t{300}, size_t{510}, size_t{511}, size_t{700}, size_t{1020}}) {
    for (int rate : rates) {
      KUBC_Options o;
      KUBC_OptionsSetDefaults(&o);
      o.inputFormat = o.outputFormat = 2;
      o.sampleRateCode = KUBC_GetSampleRate(rate);
      const Bytes first = pattern(size < 510 ? size : 510, 11), second = pattern(size > 510 ? size - 510 : 0, 12);
      KUBC_Buffer in{const_cast<uint8_t*>(base.data()), base.size(), 0};
      KUBC_Buffer items[2] = {{const_cast<uint8_t*>(first.data()), first.size(), 0},
                              {const_cast<uint8_t*>(second.data()), second.size(), 0}};
      const uint8_t tags[2] = {0, 1};
      Bytes out(base.size() + 1100);
      KUBC_Buffer outBuf{out.data(), out.size(), 0};
      KUBC_Result r{};
      KUBC_InsertDataStream(&o, &r, &in, items, tags, second.empty() ? 1 : 2, &outBuf);
      ASSERT_EQ(r.apiCode, 0) << size;
      out.resize(outBuf.used);
      CodecData meta;
      ASSERT_EQ(e.run(out, meta, static_cast<size_t>(rate)), 0) << size << " at " << rate;
      Bytes expected = first;
      expected.insert(expected.end(), second.begin(), second.end());
      ASSERT_EQ(meta.size, size);
      EXPECT_EQ(Bytes(meta.data, meta.data + meta.size), expected) << size << " at " << rate;
    }
  }
}

TEST(MetaExtractor, RefusesWithMinus23AndResetsSizeOnTheNextFrame) {
  Extractor e;
  CodecData meta;
  const Bytes frame = frameWith({{0, pattern(300, 1)}});
  ASSERT_EQ(e.run(frame, meta), 0);
  ASSERT_EQ(meta.size, 300u);
  // The next frame without elements gives an empty payload, not the previous one.
  ASSERT_EQ(e.run(frameWith({}), meta), 0);
  EXPECT_EQ(meta.size, 0u);

  // Rates outside the twelve, also one that would wrap to a valid rate in 32 bits.
  for (size_t rate : {size_t{44000}, size_t{0}, size_t{192000}, (size_t{1} << 32) + 48000}) {
    CodecData m;
    EXPECT_EQ(e.run(frame, m, rate), -23) << rate;
  }
  CodecData m;
  EXPECT_EQ(e.run(Bytes{}, m), -23);
  CodecData nullFrame;
  nullFrame.size = 10;
  EXPECT_EQ(e.x->extract(nullFrame, m, 48000), -23);
  // Cut inside the element, an unsupported element (PCE), and two elements of one tag that
  // overflow the 510 bytes of its item.
  const Bytes cut(frame.begin(), frame.begin() + 100);
  EXPECT_EQ(e.run(cut, m), -23);
  Bits pce;
  pce.put(3, 5).put(4, 0).put(2, 1).put(4, 3);
  for (int i = 0; i < 20; ++i) pce.put(8, 0);
  kubctest::end(pce);
  EXPECT_EQ(e.run(pce.bytes(), m), -23);
  EXPECT_EQ(e.run(frameWith({{2, pattern(300, 1)}, {2, pattern(300, 2)}}), m), -23);
}

// An AudioSpecificConfig: object type 2 at rate index 3 (48 kHz) and the given channel
// configuration, GASpecificConfig of three 0 bits, no sync extension (11 zero bits), then an
// 8-bit count and the extension bytes.
Bytes configWithExtension(const Bytes& ext, unsigned channelConfig = 2) {
  Bits b;
  b.put(5, 2).put(4, 3).put(4, channelConfig).put(3, 0);
  b.put(11, 0).put(8, static_cast<uint32_t>(ext.size()));
  for (uint8_t v : ext) b.put(8, v);
  b.align();
  return b.bytes();
}

// The same with a program_config_element: one front channel pair of tag 0 and ext as comment.
Bytes configWithPce(const Bytes& comment) {
  Bits b;
  b.put(5, 2).put(4, 3).put(4, 0).put(3, 0);
  b.put(4, 0).put(2, 1).put(4, 3);                            // tag, LC, rate index
  b.put(4, 1).put(4, 0).put(4, 0).put(2, 0).put(3, 0).put(4, 0);  // front 1, others 0
  b.put(1, 0).put(1, 0).put(1, 0);                            // no mixdowns
  b.put(1, 1).put(4, 0);                                      // front element: CPE, tag 0
  b.align().put(8, static_cast<uint32_t>(comment.size()));
  for (uint8_t v : comment) b.put(8, v);
  return b.bytes();
}

const Bytes kSpac = {0x73, 0x70, 0x61, 0x43, 0x80};

TEST(MetaExtractor, ConfigSnifferFindsTheSpatialTag) {
  const Bytes mode0 = {0x11, 0x90, 0x00, 0x00, 0xAE, 0x6E, 0x0C, 0x28, 0x70, 0x00};
  ASSERT_EQ(configWithExtension(kSpac), mode0);  // the writer here agrees with the known bytes
  struct Case {
    const char* what;
    const char* name;
    Bytes config;
    bool expected;
  };
  const Case cases[] = {
      {"trailing extension", "aac", mode0, true},
      {"PCE comment", "aac", configWithPce(kSpac), true},
      {"flag bit then more bytes", "aac", configWithExtension({0x73, 0x70, 0x61, 0x43, 0xC1, 0x02}), true},
      {"upper-case name", "AAC", mode0, false},
      {"longer name", "aac2", mode0, false},
      {"plain configuration", "aac", {0x11, 0x90}, false},
      {"flag bit 0", "aac", configWithExtension({0x73, 0x70, 0x61, 0x43, 0x7F}), false},
      {"flag bit 0 in a comment", "aac", configWithPce({0x73, 0x70, 0x61, 0x43, 0x00}), false},
      {"tag without flag byte", "aac", configWithExtension({0x73, 0x70, 0x61, 0x43}), false},
      {"other tag", "aac", configWithExtension({0x73, 0x70, 0x61, 0x63, 0x80}), false},
      {"cut configuration", "aac", Bytes(mode0.begin(), mode0.begin() + 8), false},
      {"main profile", "aac", [] { Bytes c = configWithExtension(kSpac); c[0] = 0x09; return c; }(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vekaudiodecoder::configSniffer(c.name, c.config.data(), c.config.size()), c.expected) << c.what;
  }
  EXPECT_FALSE(vekaudiodecoder::configSniffer(nullptr, mode0.data(), mode0.size()));
  EXPECT_FALSE(vekaudiodecoder::configSniffer("aac", nullptr, 10));
  EXPECT_FALSE(vekaudiodecoder::configSniffer("aac", mode0.data(), 0));
}

// The encoder's configuration writer in both modes announces metadata that the sniffer finds,
// and the rewritten configuration reads back with the rate and channel count of the original.
TEST(MetaExtractor, ConfigSnifferAcceptsTheWritersConfigurations) {
  for (auto mode : {vekaudioencoder::kConfigWriterChannelConfiguration, vekaudioencoder::kConfigWriterProgramConfig}) {
    for (const Bytes& plain : {Bytes{0x11, 0x90}, Bytes{0x12, 0x10}}) {
      Bytes buffer(512, 0);
      std::copy(plain.begin(), plain.end(), buffer.begin());
      ASSERT_FALSE(vekaudiodecoder::configSniffer("aac", buffer.data(), plain.size()));
      int rate = 0, channels = 0;
      ASSERT_TRUE(vekaudiodecoder::readConfigData(plain.data(), plain.size(), rate, channels));
      auto* w = vekaudioencoder::AudioSpecificConfigWriter::create("aac");
      ASSERT_NE(w, nullptr);
      w->init(buffer.data(), plain.size(), buffer.size());
      CodecData out;
      ASSERT_EQ(w->rewrite_config(out, mode), 0) << mode;
      const Bytes rewritten(out.data, out.data + out.size);
      vekaudioencoder::AudioSpecificConfigWriter::destroy(w);
      EXPECT_TRUE(vekaudiodecoder::configSniffer("aac", rewritten.data(), rewritten.size())) << mode;
      int rate2 = 0, channels2 = 0;
      ASSERT_TRUE(vekaudiodecoder::readConfigData(rewritten.data(), rewritten.size(), rate2, channels2));
      EXPECT_EQ(rate2, rate);
      EXPECT_EQ(channels2, 2);
    }
  }
}

// A count that claims more extension bytes than the configuration holds is refused, and only the
// counted bytes are read: "spaC" and a flag byte just behind a count of 4 do not count.
TEST(MetaExtractor, ConfigSnifferReadsOnlyCountedExtensionBytes) {
  Bytes c = configWithExtension({0x73, 0x70, 0x61, 0x43});
  c.push_back(0x80);
  EXPECT_FALSE(vekaudiodecoder::configSniffer("aac", c.data(), c.size()));
  const Bytes exact = configWithExtension(kSpac);
  for (size_t n = 0; n < exact.size(); ++n) {
    Bytes cut(exact.begin(), exact.begin() + n);  // exact size, so ASan sees any read past it
    EXPECT_FALSE(vekaudiodecoder::configSniffer("aac", cut.data(), cut.size())) << n;
  }
}

TEST(MetaExtractor, ReadConfigDataGivesRateAndChannels) {
  auto explicitRate = [](uint32_t hz) {
    Bits b;
    b.put(5, 2).put(4, 15).put(24, hz).put(4, 2).put(3, 0);
    return b.align().bytes();
  };
  struct Case {
    const char* what;
    Bytes config;
    int rate, channels;
  };
  const Case cases[] = {
      {"44.1 kHz stereo", {0x12, 0x10}, 44100, 2},
      {"48 kHz mono", {0x11, 0x88}, 48000, 1},
      {"explicit 37800 Hz", explicitRate(37800), 37800, 2},
      {"explicit 7350 Hz", explicitRate(7350), 7350, 2},
      {"configuration 7", configWithExtension({}, 7), 48000, 8},
      {"configuration 6", configWithExtension({}, 6), 48000, 6},
      {"with metadata extension", configWithExtension(kSpac), 48000, 2},
      {"PCE with one pair", configWithPce(kSpac), 48000, 2},
  };
  for (const Case& c : cases) {
    int rate = -1, channels = -1;
    ASSERT_TRUE(vekaudiodecoder::readConfigData(c.config.data(), c.config.size(), rate, channels)) << c.what;
    EXPECT_EQ(rate, c.rate) << c.what;
    EXPECT_EQ(channels, c.channels) << c.what;
  }
  const Bytes explicit37800 = explicitRate(37800);
  const Bytes refused[] = {{}, {0x12}, {0x0A, 0x10}, {0x2A, 0x10}, Bytes(explicit37800.begin(), explicit37800.begin() + 4)};
  for (const Bytes& c : refused) {
    int rate = -7, channels = -9;
    EXPECT_FALSE(vekaudiodecoder::readConfigData(c.data(), c.size(), rate, channels)) << c.size();
    EXPECT_EQ(rate, -7);
    EXPECT_EQ(channels, -9);
  }
  int rate = -7, channels = -9;
  EXPECT_FALSE(vekaudiodecoder::readConfigData(nullptr, 2, rate, channels));
  EXPECT_EQ(rate, -7);
  EXPECT_EQ(channels, -9);
}

}  // namespace

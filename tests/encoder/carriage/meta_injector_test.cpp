// The AAC metadata injector and the AudioSpecificConfig writer, over real coded frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "asc_reader.h"
#include "kubc_bitstream.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_test_io.h"
#include "vekaudiocodec/kubc.h"
#include "vekaudioencoder/meta_injector.h"

using vekaudiocodec::CodecData;
using vekaudioencoder::AudioSpecificConfigWriter;
using vekaudioencoder::ConfigWriterMode;
using vekaudioencoder::MetaInjector;
using Bytes = std::vector<uint8_t>;

namespace {

// Raw data blocks of a corpus stream (ADTS headers removed by the data-stream editor).
std::vector<Bytes> rawFrames(const char* name) {
  // An unknown stream name and a failed conversion both give an empty list. The tests assert more
  // than four frames before they index into it, so either case ends the test there.
  const aactest::CorpusStream* s = aactest::findCorpusStream(name);
  if (!s) return {};
  std::vector<Bytes> frames;
  for (const Bytes& adts : aactest::splitAdts(aactest::readFile(aactest::corpusStreamPath(*s)))) {
    KUBC_Options o;
    KUBC_OptionsSetDefaults(&o);
    // Format 2 is the raw block without a header. Dropping the header can only shrink a frame, so
    // an output buffer of the ADTS frame's size is large enough.
    o.outputFormat = 2;
    Bytes raw(adts.size());
    KUBC_Buffer in = {const_cast<uint8_t*>(adts.data()), adts.size(), 0};
    KUBC_Buffer out = {raw.data(), raw.size(), 0};
    KUBC_Result r = {};
    KUBC_ConvertStream(&o, &r, &in, &out);
    // One bad frame discards the whole list, so no test goes on with frames whose positions have
    // shifted.
    if (r.apiCode != 0) return {};
    raw.resize(out.used);
    frames.push_back(raw);
  }
  return frames;
}

// Payloads of the data stream elements with tags 0 and 1 of a raw 48 kHz frame.
std::vector<Bytes> payloadsOf(const Bytes& frame) {
  // A raw block has no header to read the sampling rate from, so the rate has to be passed in as a
  // code. Only 48 kHz frames may come in here.
  KUBC_Options o;
  KUBC_OptionsSetDefaults(&o);
  o.inputFormat = 2;
  o.outputFormat = 2;
  o.sampleRateCode = KUBC_GetSampleRate(48000);
  // Each sink holds 2048 bytes, well above the 510 an element can carry, so a payload is not cut
  // short by the buffer. Sink i belongs to tags[i].
  std::vector<Bytes> store(2, Bytes(2048));
  KUBC_Buffer items[2] = {{store[0].data(), 2048, 0}, {store[1].data(), 2048, 0}};
  uint8_t tags[2] = {0, 1};
  KUBC_Buffer in = {const_cast<uint8_t*>(frame.data()), frame.size(), 0};
  KUBC_Result r = {};
  KUBC_GetDataStream(&o, &r, &in, items, tags, 2);
  // The function returns a value, so gtest's ASSERT macros cannot be used here. A failure is
  // recorded and the run continues to the return.
  EXPECT_EQ(r.apiCode, 0);
  // Trimming to the used length turns a tag the frame does not carry into an empty vector, which
  // the split test relies on for payloads of up to 510 bytes.
  store[0].resize(items[0].used);
  store[1].resize(items[1].used);
  return store;
}

// The step of 7 is odd, so the bytes repeat only after 256 positions. Byte 510 is seed + 242
// modulo 256 and not the seed again, so swapped or shifted halves of a split payload show up in a
// comparison.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// Injectors come from a static create and must go back through the matching destroy, not through
// plain delete.
struct InjectorDeleter {
  void operator()(MetaInjector* m) const { MetaInjector::destroy(m); }
};
using InjectorPtr = std::unique_ptr<MetaInjector, InjectorDeleter>;

// The default rate matches the stereo_48k corpus stream and the fixed rate in payloadsOf. The
// pointer can come back null after a recorded failure.
InjectorPtr makeInjector(int rate = 48000) {
  InjectorPtr m(MetaInjector::create("aac"));
  EXPECT_NE(m, nullptr);
  if (m) {
    EXPECT_EQ(m->init({rate}), 0);
  }
  return m;
}

// Runs one create, init, rewrite and destroy cycle. On success the new config is copied to result;
// on failure result keeps what it held and only the code is returned.
int rewrite(const Bytes& config, ConfigWriterMode mode, Bytes* result) {
  AudioSpecificConfigWriter* w = AudioSpecificConfigWriter::create("aac");
  EXPECT_NE(w, nullptr);
  // The buffer is larger than the config because the rewrite grows it in place: init gets the used
  // length and, separately, the full capacity of 512.
  uint8_t buffer[512] = {};
  // An empty vector may hand out a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!config.empty()) std::memcpy(buffer, config.data(), config.size());
  w->init(buffer, config.size(), sizeof buffer);
  CodecData out;
  const int rc = w->rewrite_config(out, mode);
  if (rc == 0) {
    // The output has to point at the caller's own buffer. That is also why the bytes are copied
    // out before this function returns and the buffer goes away.
    EXPECT_EQ(out.data, buffer);
    result->assign(out.data, out.data + out.size);
  } else {
    // A refusal must leave no view behind, neither pointer nor size.
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.size, 0u);
  }
  AudioSpecificConfigWriter::destroy(w);
  return rc;
}

}  // namespace

TEST(MetaCarriageRegistry, OnlyAacIsKnown) {
  // The upper-case spelling is in the list because the lookup distinguishes case: only "aac" is
  // accepted.
  for (const char* name : {"AAC", "", "opus"}) {
    EXPECT_EQ(MetaInjector::create(name), nullptr) << name;
    EXPECT_EQ(AudioSpecificConfigWriter::create(name), nullptr) << name;
  }
  EXPECT_EQ(MetaInjector::create(nullptr), nullptr);
  EXPECT_EQ(AudioSpecificConfigWriter::create(nullptr), nullptr);
  // Destroying null has to be harmless for both types.
  MetaInjector::destroy(nullptr);
  AudioSpecificConfigWriter::destroy(nullptr);
}

TEST(AudioSpecificConfigWriter, ModeZeroAppendsExtensionBehindChannelConfiguration) {
  Bytes out;
  ASSERT_EQ(rewrite({0x11, 0x90}, vekaudioencoder::kConfigWriterChannelConfiguration, &out), 0);
  EXPECT_EQ(out, (Bytes{0x11, 0x90, 0x00, 0x00, 0xAE, 0x6E, 0x0C, 0x28, 0x70, 0x00}));
}

TEST(AudioSpecificConfigWriter, ModeOneDescribesOneFrontPairInAProgramConfig) {
  // The two configs differ in the sampling index only, which shows that the rewrite carries the
  // index over instead of writing a fixed one.
  for (const Bytes& plain : {Bytes{0x11, 0x90}, Bytes{0x12, 0x10}}) {
    Bytes out;
    ASSERT_EQ(rewrite(plain, vekaudioencoder::kConfigWriterProgramConfig, &out), 0);
    vekaudiocodec::MP4AudioConfig c = {};
    ASSERT_EQ(vekaudiocodec::ReadMP4AudioConfig(out.data(), out.size(), &c), 1);
    // Channel configuration 0 tells a reader that the layout is described by a program config
    // element, so the front, side, back and lfe lists below become the source of the channel
    // count.
    EXPECT_EQ(c.channelConfiguration, 0);
    EXPECT_EQ(c.objectType, 1);
    EXPECT_EQ(c.front.count, 1);
    EXPECT_EQ(c.front.flags[0], 1);
    EXPECT_EQ(c.front.tags[0], 0);
    // The counts are summed, so one check shows that there is no element besides the front pair.
    EXPECT_EQ(c.side.count + c.back.count + c.lfe.count + c.coupling.count, 0);
    EXPECT_EQ(c.channelCount, 2);
    // The four index bits straddle the two bytes: the low three bits of the first and the top bit
    // of the second. 0x11, 0x90 gives 001 and 1, so 3; 0x12, 0x10 gives 010 and 0, so 4.
    EXPECT_EQ(c.samplingFrequencyIndex, plain[1] == 0x90 ? 3 : 4);
    ASSERT_EQ(c.extensionByteCount, 5);
    EXPECT_EQ(0, std::memcmp(c.extensionBytes, "\x73\x70\x61\x43\x80", 5));
  }
}

TEST(AudioSpecificConfigWriter, ExplicitRateSurvivesBothModes) {
  // Object type 2, index 15 with 24-bit rate 50000 Hz, channel configuration 2.
  const Bytes explicitRate = {0x17, 0x80, 0x61, 0xA8, 0x10};
  // 50000 Hz has no entry in the standard rate table, so a rewrite that kept only the index would
  // lose it. The 24 bits that must be carried over are 0x00C350, starting nine bits into the
  // config.
  for (ConfigWriterMode mode : {vekaudioencoder::kConfigWriterChannelConfiguration,
                                vekaudioencoder::kConfigWriterProgramConfig}) {
    Bytes out;
    ASSERT_EQ(rewrite(explicitRate, mode, &out), 0);
    vekaudiocodec::MP4AudioConfig c = {};
    ASSERT_EQ(vekaudiocodec::ReadMP4AudioConfig(out.data(), out.size(), &c), 1);
    EXPECT_EQ(c.samplingFrequency, 50000);
    EXPECT_EQ(c.channelCount, 2);
    EXPECT_EQ(c.extensionByteCount, 5);
  }
}

TEST(AudioSpecificConfigWriter, RefusesWhatIsNotPlainStereoAacLc) {
  // Each row breaks one condition. The mono row has channel configuration 1, the main row has
  // object type 1, and the truncated row ends inside the sampling index. Explicit SBR starts with
  // object type 5, while the backward-compatible form is a plain stereo config followed by a sync
  // extension that announces SBR.
  const struct {
    const char* what;
    Bytes config;
  } cases[] = {
      {"mono", {0x11, 0x88}},
      {"explicit SBR", {0x2B, 0x11, 0x88, 0x00}},
      {"backward-compatible SBR", {0x11, 0x90, 0x56, 0xE5, 0x98}},
      {"AAC main", {0x09, 0x90}},
      {"truncated", {0x11}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    Bytes out;
    // The refusal must not depend on the mode, so both modes run on every row.
    EXPECT_EQ(rewrite(c.config, vekaudioencoder::kConfigWriterChannelConfiguration, &out), -24)
        << c.what;
    EXPECT_EQ(rewrite(c.config, vekaudioencoder::kConfigWriterProgramConfig, &out), -24) << c.what;
  }
  // The SBR cases must be ones the reader accepts, or they would not test the SBR refusal.
  vekaudiocodec::MP4AudioConfig c = {};
  // The positions 1 and 2 and the lengths 4 and 5 are tied to the table above. Moving or resizing
  // the SBR rows means changing them here too.
  ASSERT_EQ(vekaudiocodec::ReadMP4AudioConfig(cases[1].config.data(), 4, &c), 1);
  EXPECT_TRUE(c.sbrPresent);
  // Clearing the struct keeps the flag of the first read from satisfying the check on the second.
  c = {};
  ASSERT_EQ(vekaudiocodec::ReadMP4AudioConfig(cases[2].config.data(), 5, &c), 1);
  EXPECT_TRUE(c.sbrPresent);

  AudioSpecificConfigWriter* w = AudioSpecificConfigWriter::create("aac");
  // The output starts non-null so that the check below can tell that the writer cleared it. The
  // writer was never given a config, hence -4.
  CodecData out{reinterpret_cast<const uint8_t*>("x"), 1, 0};
  EXPECT_EQ(w->rewrite_config(out, vekaudioencoder::kConfigWriterChannelConfiguration), -4);
  EXPECT_EQ(out.data, nullptr);
  AudioSpecificConfigWriter::destroy(w);
}

TEST(MetaInjectorAAC, StateAndRateErrors) {
  InjectorPtr m(MetaInjector::create("aac"));
  const Bytes meta(10, 1), frame(100, 0);
  CodecData out;
  // Using the injector before init gives -4. The repeat after the failed init shows that a refused
  // rate leaves it uninitialised, and the last call that the same object can still be set up.
  EXPECT_EQ(m->inject({frame.data(), 100}, {meta.data(), 10}, out, 0), -4);
  EXPECT_EQ(m->init({44000}), -21);
  EXPECT_EQ(m->inject({frame.data(), 100}, {meta.data(), 10}, out, 0), -4);
  EXPECT_EQ(m->init({44100}), 0);
}

TEST(MetaInjectorAAC, SplitsPayloadIntoTaggedElements) {
  const std::vector<Bytes> frames = rawFrames("stereo_48k");
  ASSERT_GT(frames.size(), 4u);
  InjectorPtr m = makeInjector();
  // A data stream element holds at most 255 + 255 = 510 bytes, an 8-bit count plus an 8-bit
  // extension. So 511 bytes split into 510 and 1, 1020 fill two elements, and 1021 would need a
  // third, which is refused like an empty payload.
  const struct {
    size_t size;
    int rc;
    size_t first, second;
  } cases[] = {{1, 0, 1, 0}, {300, 0, 300, 0}, {510, 0, 510, 0}, {511, 0, 510, 1},
               {1020, 0, 510, 510}, {1021, -22, 0, 0}, {0, -22, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes& frame = frames[3];
    const Bytes meta = pattern(c.size, static_cast<uint8_t>(c.size));
    // The output is preset to a known pointer, so a refusal that touched it would be noticed.
    CodecData out{frame.data(), 1, 0};
    ASSERT_EQ(m->inject({frame.data(), uint32_t(frame.size())}, {meta.data(), uint32_t(c.size)},
                        out, 0),
              c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(out.data, frame.data());  // untouched on refusal
      continue;
    }
    ASSERT_LE(out.size, MetaInjector::kMaxFrameBytes);
    const Bytes injected(out.data, out.data + out.size);
    const std::vector<Bytes> payloads = payloadsOf(injected);
    EXPECT_EQ(payloads[0].size(), c.first);
    EXPECT_EQ(payloads[1].size(), c.second);
    Bytes joined = payloads[0];
    joined.insert(joined.end(), payloads[1].begin(), payloads[1].end());
    // Joining in tag order checks the order of the two parts as well as their content.
    EXPECT_EQ(joined, meta);
    // The audio is copied unchanged: removing the elements gives the original frame back.
    KUBC_Options o;
    KUBC_OptionsSetDefaults(&o);
    o.inputFormat = o.outputFormat = 2;
    o.sampleRateCode = KUBC_GetSampleRate(48000);
    Bytes back(2048), sink0(1024), sink1(1024);
    KUBC_Buffer in = {const_cast<uint8_t*>(injected.data()), injected.size(), 0};
    // Removal also hands out the payloads, so it needs a sink for each tag; only the remaining
    // frame is compared.
    KUBC_Buffer items[2] = {{sink0.data(), sink0.size(), 0}, {sink1.data(), sink1.size(), 0}};
    KUBC_Buffer outb = {back.data(), back.size(), 0};
    uint8_t tags[2] = {0, 1};
    KUBC_Result r = {};
    KUBC_RemoveDataStream(&o, &r, &in, items, tags, 2, &outb);
    ASSERT_EQ(r.apiCode, 0);
    back.resize(outb.used);
    EXPECT_EQ(back, frame);
  }
}

TEST(MetaInjectorAAC, FrameAlreadyCarryingTheTagIsRefused) {
  const std::vector<Bytes> frames = rawFrames("stereo_48k");
  ASSERT_GT(frames.size(), 4u);
  InjectorPtr m = makeInjector();
  const Bytes meta = pattern(20, 3);
  CodecData out;
  // Twenty bytes need one element, so this pass uses tag 0 alone, and that is the tag the second
  // pass collides with.
  ASSERT_EQ(m->inject({frames[2].data(), uint32_t(frames[2].size())}, {meta.data(), 20}, out, 0), 0);
  const Bytes once(out.data, out.data + out.size);
  CodecData again;
  EXPECT_EQ(m->inject({once.data(), uint32_t(once.size())}, {meta.data(), 20}, again, 0), -22);
  EXPECT_EQ(again.data, nullptr);
  // Tags above 15 are refused by the editor.
  EXPECT_EQ(m->inject({frames[2].data(), uint32_t(frames[2].size())}, {meta.data(), 20}, again, 16),
            -22);
}

TEST(MetaInjectorAAC, SizeGuardCountsOneBytePerElementAndEditorBoundsTheRest) {
  const std::vector<Bytes> frames = rawFrames("stereo_48k");
  ASSERT_GT(frames.size(), 4u);
  InjectorPtr m = makeInjector();
  // Four frames of different length move the size boundary; index 4 is the reason for the
  // assertion on more than four frames.
  for (size_t k = 1; k < 5; ++k) {
    // A large real frame: a coded frame that already carries 700 bytes under tags 4 and 5.
    const Bytes pad = pattern(700, 1);
    CodecData big;
    // Base tag 4 puts 510 bytes under tag 4 and 190 under tag 5, which leaves tags 0 and 1 free
    // for the metadata under test.
    ASSERT_EQ(m->inject({frames[k].data(), uint32_t(frames[k].size())}, {pad.data(), 700}, big, 4), 0);
    const Bytes frame(big.data, big.data + big.size);
    const uint32_t F = uint32_t(frame.size());
    SCOPED_TRACE(F);
    // Two chunks: M = 1836 - F - 2 + 1 exceeds the guard by one byte.
    const uint32_t M = MetaInjector::kMaxFrameBytes - F - 2 + 1;
    // The 2 in the formula stands for two elements, so M has to lie between 511 and 1020. That
    // holds for frames of 815 to 1324 bytes, which the 700 bytes of padding help to reach.
    ASSERT_GT(M, 510u);
    ASSERT_LE(M, 1020u);
    const Bytes meta = pattern(M, 9);
    CodecData out;
    EXPECT_EQ(m->inject({frame.data(), F}, {meta.data(), M}, out, 0), -22);
    EXPECT_EQ(out.data, nullptr);
    // One byte smaller passes the guard; the element headers then overflow the 1836-byte output,
    // which the editor must report without writing past it.
    const int rc = m->inject({frame.data(), F}, {meta.data(), M - 1}, out, 0);
    EXPECT_TRUE(rc == 0 || rc == -22) << rc;
    std::printf("[ boundary ] frame %u bytes, metadata %u bytes: %d\n", F, M - 1, rc);
    if (rc == 0) {
      EXPECT_LE(out.size, MetaInjector::kMaxFrameBytes);
    }
    // With room for the real element headers (at most 4 bytes each, including alignment), it fits.
    const uint32_t fits = MetaInjector::kMaxFrameBytes - F - 8;
    ASSERT_EQ(m->inject({frame.data(), F}, {meta.data(), fits}, out, 0), 0);
    EXPECT_LE(out.size, MetaInjector::kMaxFrameBytes);
    EXPECT_EQ(payloadsOf(Bytes(out.data, out.data + out.size))[1].size(), fits - 510);
  }
}

namespace {

// A raw frame made of one leading element (written by `lead`) followed by the bits of `frame`.
Bytes withLeadingElement(const Bytes& frame, void (*lead)(KUBC_bitwriter*)) {
  // The 64 spare bytes cover the leading element and the final padding. A fill element is 3 + 4 +
  // 4 + 12 = 23 bits, so the copied frame starts off a byte boundary and has to be moved bit by
  // bit.
  Bytes out(frame.size() + 64);
  KUBC_bitwriter w;
  KUBC_bitstream_InitWriter(&w, out.data(), out.size());
  lead(&w);
  KUBC_bitreader r;
  KUBC_bitstream_InitReader(&r, frame.data(), frame.size());
  KUBC_bitstream_Copy(&r, &w, uint64_t(frame.size()) * 8);
  // Padding comes before the size is taken from the write position, so that the last partial byte
  // is counted.
  KUBC_bitstream_WriteAlign(&w);
  out.resize(size_t(w.cur - out.data()));
  return out;
}

void fillElement(KUBC_bitwriter* w, uint32_t extensionType) {
  KUBC_bitstream_Write(w, 3, 6);  // ID_FIL
  KUBC_bitstream_Write(w, 4, 2);  // two payload bytes
  // The 4-bit type and the 12 zero bits after it make up the two bytes announced above. Type 11
  // marks dynamic range data, 13 marks SBR, and 0 is plain filling.
  KUBC_bitstream_Write(w, 4, extensionType);
  KUBC_bitstream_Write(w, 12, 0);
}

}  // namespace

TEST(MetaInjectorAAC, FramesWithProgramConfigOrDrcOrSbrCannotCarry) {
  const std::vector<Bytes> frames = rawFrames("stereo_48k");
  ASSERT_GT(frames.size(), 4u);
  InjectorPtr m = makeInjector();
  const struct {
    const char* what;
    void (*lead)(KUBC_bitwriter*);
  } cases[] = {
      {"DRC fill", [](KUBC_bitwriter* w) { fillElement(w, 11); }},
      {"SBR fill", [](KUBC_bitwriter* w) { fillElement(w, 13); }},
      {"program config", [](KUBC_bitwriter* w) {
         KUBC_bitstream_Write(w, 3, 5);  // ID_PCE
         KUBC_bitstream_Write(w, 4, 0);  // tag
         KUBC_bitstream_Write(w, 2, 1);  // object type LC
         KUBC_bitstream_Write(w, 4, 3);  // 48 kHz
         KUBC_bitstream_Write(w, 4, 1);  // one front element
         // These 20 zero bits are the side, back, lfe, associated data and coupling counts,
         // followed by the three mixdown flags, all absent.
         KUBC_bitstream_Write(w, 4 + 4 + 2 + 3 + 4 + 3, 0);
         KUBC_bitstream_Write(w, 5, 0x10);  // front: channel pair, tag 0
         // The comment length of a program config starts on a byte boundary, so the padding
         // belongs to the element.
         KUBC_bitstream_WriteAlign(w);
         KUBC_bitstream_Write(w, 8, 0);  // no comment
       }},
  };
  // Forty bytes fit one element under tag 0, so neither splitting nor a tag collision can be the
  // cause of a refusal.
  const Bytes meta = pattern(40, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes frame = withLeadingElement(frames[2], c.lead);
    CodecData out;
    EXPECT_EQ(m->inject({frame.data(), uint32_t(frame.size())}, {meta.data(), 40}, out, 0), -22);
    EXPECT_EQ(out.data, nullptr);
  }
  // The same construction with a plain fill element carries the metadata, so the refusals above
  // come from the element kinds and not from the construction.
  const Bytes plain = withLeadingElement(frames[2], [](KUBC_bitwriter* w) { fillElement(w, 0); });
  CodecData out;
  ASSERT_EQ(m->inject({plain.data(), uint32_t(plain.size())}, {meta.data(), 40}, out, 0), 0);
  EXPECT_EQ(payloadsOf(Bytes(out.data, out.data + out.size))[0], meta);
}

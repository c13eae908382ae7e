// AAC data-stream editor on the streams of our own AAC-LC encoder: every frame of every ADTS layout
// parses, payloads inserted into every frame come back exactly and their removal restores the frames,
// and the caller bytes the encoder carries in data stream elements are read back in their chunks.
#include <gtest/gtest.h>

#include <string>

#include "aacenc/encoder_harness.h"
#include "codec/kubc_test_util.h"
#include "kubc_parser.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"
#include "vekaudiocodec/kubc.h"

namespace {

using kubctest::Bytes;

// Runs the encoder over synthetic PCM and hands its output to the element parser and the
// data-stream editor. encode() produces the frames and the coded rate's index; the tests parse
// them and check that the element lengths add up to the exact frame size. One test then chains
// insert, get and remove on the same stream, each step reading the output of an earlier one, and
// compares the end with the start byte for byte. The last test drives the encoder frame by frame
// with caller bytes and looks for them first as elements, then as one extracted run.
constexpr int kRateHz = 48000;

using kubctest::ElementList;

// Codes pcm with a fresh encoder; empty when the layout is refused. The tuning may lower the coded
// rate; *rateIndex receives the coded rate's sampling_frequency_index.
enctest::Encoded encode(const enctest::Settings& s, const aactest::Pcm& pcm, int* rateIndex) {
  AACEncoderConfig config;
  if (!enctest::loadConfig(s, &config)) return {};
  *rateIndex = static_cast<int>(KUBC_GetSampleRate(config.sampleRate)) - 16;
  // *rateIndex is already written here, so a refused open gives empty frames with a valid index,
  // while a failed loadConfig leaves the caller's value, -1 in these tests.
  AACEncoder* enc = AACEncoderOpen(&config);
  if (enc == nullptr) return {};
  enctest::Encoded e = enctest::encodeAll(enc, config, pcm);
  AACEncoderClose(enc);
  return e;
}

// Input and output share one format, so an edit keeps the framing. ADTS headers carry the rate and
// get code 0; raw blocks have no header and need the code from the caller.
KUBC_Options options(uint32_t format, uint32_t rateCode = 0) {
  KUBC_Options o;
  KUBC_OptionsSetDefaults(&o);
  o.inputFormat = format;
  o.outputFormat = format;
  o.sampleRateCode = rateCode;
  return o;
}

// The END element is included, and its length takes in the padding up to the byte boundary. The
// sum can therefore be compared with 8 times the byte count.
int64_t sumBits(const ElementList& list) {
  int64_t bits = 0;
  for (uint32_t i = 0; i < list.a.count; ++i) bits += list[i].bits;
  return bits;
}

// window_sequence of the first element (SCE: behind id, tag, global_gain and the reserved bit; CPE
// with a common window: behind id, tag, common_window and the reserved bit).
uint32_t firstWindowSequence(const Bytes& block) {
  using kubctest::bitsAt;
  // Without a common window the first channel's global_gain comes before the reserved bit: 3 + 4 +
  // 1 + 8 + 1 = 17.
  if (bitsAt(block, 0, 3) == KUBC_ID_CPE) return bitsAt(block, 7, 1) == 1 ? bitsAt(block, 9, 2) : bitsAt(block, 17, 2);
  return bitsAt(block, 16, 2);
}

TEST(KubcEncoderStreams, EveryFrameOfEveryAdtsLayoutParses) {
  struct Case {
    const char* layout;
    int channels;
    // Kept apart from the channel count because the two differ for 7.1: 8 channels are
    // configuration 7.
    int configuration;
    bool clicks;
  };
  const Case cases[] = {
      {"mono", 1, 1, false},   {"mono", 1, 1, true}, {"stereo", 2, 2, false}, {"stereo", 2, 2, true},
      {"4.0", 4, 4, false},    {"5.0", 5, 5, false}, {"5.1", 6, 6, false},    {"7.1_iso", 8, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + (c.clicks ? " clicks" : " music"));
    enctest::Settings s;
    s.sampleRate = kRateHz;
    s.channels = c.channels;
    s.layout = c.layout;
    s.bitrateKbps = 64 * c.channels;
    const aactest::Pcm pcm =
        c.clicks ? aactest::clicks(kRateHz, c.channels, 1.0, 0.1) : aactest::musicLike(kRateHz, c.channels, 1.0);
    int rateIndex = -1;
    const enctest::Encoded e = encode(s, pcm, &rateIndex);
    ASSERT_GT(e.frames.size(), 40u);
    bool shortWindows = false;
    for (size_t f = 0; f < e.frames.size(); ++f) {
      SCOPED_TRACE(f);
      const Bytes& frame = e.frames[f];
      ElementList list;
      KUBC_adts_header h{};
      KUBC_Buffer in{const_cast<uint8_t*>(frame.data()), frame.size(), 0};
      ASSERT_EQ(KUBC_aac_ParseADTSFrame(&in, &h, &list.a), 0);
      EXPECT_EQ(in.used, frame.size());
      EXPECT_EQ(h.frameLength, frame.size());
      // Only the raw block counts here; the 7 bytes are the ADTS header without a CRC. A 407-byte
      // frame must give 400 block bytes and 3200 element bits.
      EXPECT_EQ(KUBC_aac_BlockBytes(&list.a), frame.size() - 7u);
      EXPECT_EQ(sumBits(list), static_cast<int64_t>(8 * (frame.size() - 7)));
      EXPECT_EQ(list[list.a.count - 1].id, KUBC_ID_END);
      // This value is derived from the elements found, the next one is read from the header; both
      // must name the same layout.
      EXPECT_EQ(KUBC_aac_GetChannelConfiguration(&list.a), c.configuration);
      EXPECT_EQ(h.channelConfiguration, c.configuration);
      EXPECT_EQ(h.samplingFrequencyIndex, rateIndex);
      // Value 2 is the eight-short sequence. One such frame is enough, and only the click signal
      // is required to cause one.
      shortWindows |= firstWindowSequence(Bytes(frame.begin() + 7, frame.end())) == 2;
    }
    if (c.clicks) {
      EXPECT_TRUE(shortWindows);
    }
  }
}

TEST(KubcEncoderStreams, RawBlocksParseToTheirLength) {
  enctest::Settings s;
  s.sampleRate = kRateHz;
  s.outputFormat = 0;
  int rateIndex = -1;
  const enctest::Encoded e = encode(s, aactest::clicks(kRateHz, 2, 1.0, 0.2), &rateIndex);
  // Raw blocks do not state their rate, so parsing needs the index that encode() reported; -1
  // would mean the configuration was never loaded.
  ASSERT_GE(rateIndex, 0);
  ASSERT_GT(e.frames.size(), 40u);
  for (size_t f = 0; f < e.frames.size(); ++f) {
    SCOPED_TRACE(f);
    ElementList list;
    KUBC_Buffer in{const_cast<uint8_t*>(e.frames[f].data()), e.frames[f].size(), 0};
    ASSERT_EQ(KUBC_aac_Parse(&in, rateIndex, &list.a), 0);
    EXPECT_EQ(in.used, e.frames[f].size());
    EXPECT_EQ(sumBits(list), static_cast<int64_t>(8 * e.frames[f].size()));
    EXPECT_EQ(KUBC_aac_GetChannelConfiguration(&list.a), 2);
  }
}

// Inserts a payload of chunk bytes per frame, reads it back and removes it again.
TEST(KubcEncoderStreams, InsertedPayloadComesBackAndRemovalRestoresTheFrames) {
  struct Case {
    const char* name;
    int outputFormat;   // encoder: 1 ADTS, 0 raw
    uint32_t format;    // editor: 0 ADTS, 2 raw
    int channels;
    // The sizes reach each form of the element's length field: 37 fits the 8-bit count, 300 needs
    // the escape byte (255 + 45), and 510 (255 + 255) is the most one element can hold.
    uint32_t chunk;
  };
  const Case cases[] = {{"adts stereo", 1, 0, 2, 37}, {"adts 5.1", 1, 0, 6, 300}, {"raw mono", 0, 2, 1, 510}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    enctest::Settings s;
    s.sampleRate = kRateHz;
    s.channels = c.channels;
    s.layout = c.channels == 6 ? "5.1" : nullptr;
    s.outputFormat = c.outputFormat;
    int rateIndex = -1;
    const enctest::Encoded e = encode(s, aactest::musicLike(kRateHz, c.channels, 1.0), &rateIndex);
    ASSERT_GT(e.frames.size(), 40u);
    const size_t frames = e.frames.size();
    // Adds back the 16 that encode() subtracted from the sample rate code.
    KUBC_Options o = options(c.format, c.format == 2 ? static_cast<uint32_t>(16 + rateIndex) : 0);
    o.maxElementBytes = c.chunk;

    Bytes input = e.stream;
    Bytes payload(c.chunk * frames);
    // The i >> 8 term keeps the pattern from repeating every 256 bytes (index 0 gives 7, index 256
    // gives 8), so swapped or repeated chunks show up.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 131 + (i >> 8) + 7);
    const uint8_t tag = 9;
    // Eight spare bytes per frame cover the element's header of at most 24 bits, up to 7 alignment
    // bits and the new padding at the block's end.
    Bytes edited(input.size() + frames * (c.chunk + 8));
    KUBC_Buffer in{input.data(), input.size(), 0}, item{payload.data(), payload.size(), 0};
    KUBC_Buffer out{edited.data(), edited.size(), 0};
    KUBC_Result r{};
    KUBC_InsertDataStream(&o, &r, &in, &item, &tag, 1, &out);
    ASSERT_EQ(r.apiCode, 0);
    EXPECT_EQ(in.used, input.size());
    EXPECT_EQ(item.used, payload.size());  // one chunk in every frame
    edited.resize(out.used);
    // Raw blocks have no sync word to split at. For ADTS the split succeeds only if the edited
    // headers carry the new frame lengths.
    if (c.format == 0) {
      EXPECT_EQ(aactest::splitAdts(edited).size(), frames);
    }

    // The spare 100 bytes let surplus output show as a longer result instead of being cut off.
    Bytes got(payload.size() + 100);
    uint8_t getTag = tag;
    KUBC_Buffer editedIn{edited.data(), edited.size(), 0}, gotItem{got.data(), got.size(), 0};
    KUBC_GetDataStream(&o, &r, &editedIn, &gotItem, &getTag, 1);
    ASSERT_EQ(r.apiCode, 0);
    got.resize(gotItem.used);
    EXPECT_EQ(got, payload);

    Bytes restored(edited.size()), removed(payload.size());
    // The extraction moved the read position to the end; removal has to start again at the first
    // frame.
    editedIn.used = 0;
    KUBC_Buffer restoredOut{restored.data(), restored.size(), 0}, removedItem{removed.data(), removed.size(), 0};
    KUBC_RemoveDataStream(&o, &r, &editedIn, &removedItem, &getTag, 1, &restoredOut);
    ASSERT_EQ(r.apiCode, 0);
    restored.resize(restoredOut.used);
    EXPECT_EQ(restored, e.stream);
    EXPECT_EQ(removed, payload);
  }
}

TEST(KubcEncoderStreams, CallerBytesOfTheEncoderComeBackInChunksOf500And100) {
  enctest::Settings s;
  s.sampleRate = kRateHz;
  AACEncoderConfig config;
  ASSERT_TRUE(enctest::loadConfig(s, &config));
  AACEncoder* enc = AACEncoderOpen(&config);
  ASSERT_NE(enc, nullptr);
  // A quarter second is 12000 samples per channel, enough for the 10 * 1024 = 10240 that the loop
  // reads.
  const aactest::Pcm pcm = aactest::musicLike(kRateHz, 2, 0.25);
  constexpr int kFrames = 10;
  // More than the 510 bytes of a single element, so every frame has to split its bytes.
  constexpr uint16_t kCallerBytes = 600;
  Bytes stream, expected;
  Bytes buf(static_cast<size_t>(AACEncoderMaxOutputBytes(&config, kCallerBytes)));
  for (int f = 0; f < kFrames; ++f) {
    Bytes dse(kCallerBytes);
    for (size_t i = 0; i < dse.size(); ++i) dse[i] = static_cast<uint8_t>(i * 7 + f * 29 + (i >> 8));
    // The samples are interleaved stereo: frame 3 starts at sample 3 * 1024 * 2 = 6144.
    const int16_t* frame = pcm.data() + static_cast<size_t>(f) * 1024 * 2;
    const int n = AACEncodeFrame(enc, frame, buf.data(), static_cast<int>(buf.size()), dse.data(), kCallerBytes);
    ASSERT_GT(n, kCallerBytes);
    stream.insert(stream.end(), buf.begin(), buf.begin() + n);
    expected.insert(expected.end(), dse.begin(), dse.end());

    // The frame holds two data stream elements with tag 0: 500 and 100 bytes.
    ElementList list;
    KUBC_adts_header h{};
    // The range ends at n, not at the buffer's size, because buf is reused and may hold older
    // bytes behind the frame.
    KUBC_Buffer in{buf.data(), static_cast<uint64_t>(n), 0};
    ASSERT_EQ(KUBC_aac_ParseADTSFrame(&in, &h, &list.a), 0);
    std::vector<int> chunks;
    for (uint32_t i = 0; i < list.a.count; ++i) {
      if (list[i].id != KUBC_ID_DSE) continue;
      EXPECT_EQ(list[i].tag, 0);
      chunks.push_back(list[i].payloadBytes);
    }
    EXPECT_EQ(chunks, (std::vector<int>{500, 100})) << f;
  }
  AACEncoderClose(enc);

  // All caller bytes come back, in order; each frame's 600 bytes in one extraction too.
  KUBC_Options o = options(0);
  Bytes got(expected.size() + 10);
  uint8_t tag = 0;
  KUBC_Buffer in{stream.data(), stream.size(), 0}, item{got.data(), got.size(), 0};
  KUBC_Result r{};
  KUBC_GetDataStream(&o, &r, &in, &item, &tag, 1);
  ASSERT_EQ(r.apiCode, 0);
  EXPECT_EQ(in.used, stream.size());
  got.resize(item.used);
  EXPECT_EQ(got, expected);
}

}  // namespace

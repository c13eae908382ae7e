// AAC data-stream editor: insertion, extraction, removal and conversion on the ffmpeg corpus and
// on crafted frames, argument checks and frame failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "codec/kubc_test_util.h"
#include "kubc_parser.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_test_io.h"
#include "vekaudiocodec/kubc.h"
#include "support/alloc_count.h"

namespace {

using kubctest::Bits;
using kubctest::Bytes;

// Values for the inputFormat and outputFormat options. Raw input has no header to read a sample
// rate from, so it also needs a rate code: the argument tests expect 116 for format 2 with code 0.
constexpr uint32_t kAdts = 0;
constexpr uint32_t kRaw = 2;

// Splits a corpus stream into its ADTS frames. An unknown name gives an empty list, so a check of
// the frame count before indexing turns a missing stream into a test failure.
std::vector<Bytes> corpusFrames(const char* name) {
  const aactest::CorpusStream* s = aactest::findCorpusStream(name);
  if (s == nullptr) return {};
  return aactest::splitAdts(aactest::readFile(aactest::corpusStreamPath(*s)));
}

// The lookup result is dereferenced unchecked, so the name must exist in the corpus.
uint32_t rateCodeOf(const char* name) {
  return KUBC_GetSampleRate(aactest::findCorpusStream(name)->sampleRate_Hz);
}

// Defaults are written first, so the fields not set here, maxElementBytes and allTags, stay 0 and
// false until a test changes them.
KUBC_Options options(uint32_t in, uint32_t out, uint32_t rateCode = 0) {
  KUBC_Options o;
  KUBC_OptionsSetDefaults(&o);
  o.inputFormat = in;
  o.outputFormat = out;
  o.sampleRateCode = rateCode;
  return o;
}

// The buffer borrows the vector's storage and starts with nothing used. Growing or destroying the
// vector while the view is in use would leave it dangling.
KUBC_Buffer view(Bytes& b) { return KUBC_Buffer{b.data(), b.size(), 0}; }

// Output of one operation, trimmed to what was produced.
struct Edit {
  KUBC_Result result{};
  Bytes out;
  uint64_t inputUsed = 0;
};

// Takes the input by value because a buffer needs a mutable pointer. A capacity of 0 selects twice
// the input plus 1024 bytes. The result code is not checked here: after a failure, out holds
// whatever the call counted as written before it stopped.
Edit convert(const KUBC_Options& o, Bytes input, size_t capacity = 0) {
  Edit e;
  e.out.assign(capacity != 0 ? capacity : 2 * input.size() + 1024, 0);
  KUBC_Buffer in = view(input), out = view(e.out);
  KUBC_ConvertStream(&o, &e.result, &in, &out);
  e.out.resize(out.used);
  e.inputUsed = in.used;
  return e;
}

// The output gets room for 64 % growth plus 4096 bytes, so a 1000-byte input gets 5736. Only the
// number of payloads is passed on, so tags must hold at least as many entries. The used counts of
// the items are reported through itemUsed, since the payload vectors themselves stay untrimmed.
Edit insert(const KUBC_Options& o, Bytes input, std::vector<Bytes>& payloads, const std::vector<uint8_t>& tags,
            std::vector<uint64_t>* itemUsed = nullptr) {
  Edit e;
  e.out.assign(input.size() + 64 * input.size() / 100 + 4096, 0);
  std::vector<KUBC_Buffer> items;
  for (Bytes& p : payloads) items.push_back(view(p));
  KUBC_Buffer in = view(input), out = view(e.out);
  KUBC_InsertDataStream(&o, &e.result, &in, items.data(), tags.data(), static_cast<uint32_t>(items.size()), &out);
  e.out.resize(out.used);
  e.inputUsed = in.used;
  if (itemUsed != nullptr) {
    itemUsed->clear();
    for (const KUBC_Buffer& b : items) itemUsed->push_back(b.used);
  }
  return e;
}

// Extraction (remove when `removed` is non-null) into items of the given capacities; the items
// come back trimmed to what they received.
Edit take(const KUBC_Options& o, Bytes input, std::vector<Bytes>& items, std::vector<uint8_t>& tags,
          bool remove) {
  Edit e;
  // Allocated for extraction too, although only removal writes a stream; the other branch clears
  // it again.
  e.out.assign(input.size() + 64, 0);
  std::vector<KUBC_Buffer> bufs;
  for (Bytes& b : items) bufs.push_back(view(b));
  KUBC_Buffer in = view(input), out = view(e.out);
  if (remove) {
    KUBC_RemoveDataStream(&o, &e.result, &in, bufs.data(), tags.data(), static_cast<uint32_t>(bufs.size()), &out);
    e.out.resize(out.used);
  } else {
    KUBC_GetDataStream(&o, &e.result, &in, bufs.data(), tags.data(), static_cast<uint32_t>(bufs.size()));
    e.out.clear();
  }
  // The size of each item is its capacity on the way in and its received length on the way out, so
  // a second call needs freshly sized items.
  for (size_t i = 0; i < items.size(); ++i) items[i].resize(bufs[i].used);
  e.inputUsed = in.used;
  return e;
}

// Deterministic test bytes that differ by seed. The factor 131 is odd, so 256 consecutive
// positions within one block give 256 different values, and the i >> 8 term shifts the next block.
// With seed 1 the bytes start 17, 148, 23, while index 256 gives 18 instead of repeating 17, so a
// payload misplaced by 256 bytes is noticed.
Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  return b;
}

// A raw block wrapped in an ADTS frame (44.1 kHz, the given channel configuration).
Bytes adtsFrame(const Bytes& block, unsigned channelConfiguration = 2) {
  KUBC_adts_header h{};
  h.protectionAbsent = 1;
  h.profile = 1;
  h.samplingFrequencyIndex = 4;
  h.channelConfiguration = static_cast<uint8_t>(channelConfiguration);
  // The same fullness value that RawToAdtsPreparesTheHeader expects from the editor, so frames
  // built here can be compared with its output.
  h.bufferFullness = 0x7FF;
  // The length covers the 7 header bytes as well as the block. The field in the header has 13
  // bits, which limits a block to 8184 bytes.
  h.frameLength = static_cast<uint16_t>(block.size() + 7);
  Bytes frame(7);
  KUBC_Buffer b = view(frame);
  KUBC_adts_WriteHeader(&b, &h);
  frame.insert(frame.end(), block.begin(), block.end());
  return frame;
}

// The smallest stereo block used here: one channel pair element and the END element.
Bytes cpeBlock() {
  Bits b;
  kubctest::cpe(b);
  kubctest::end(b);
  return b.bytes();
}

// ---------------------------------------------------------------------------------------------

TEST(KubcEditor, ConversionsOfTheCorpusAreByteExact) {
  for (const aactest::CorpusStream& s : aactest::ffmpegCorpus()) {
    SCOPED_TRACE(s.name);
    const Bytes stream = aactest::readFile(aactest::corpusStreamPath(s));
    ASSERT_FALSE(stream.empty());
    const Edit same = convert(options(kAdts, kAdts), stream);
    ASSERT_EQ(same.result.apiCode, 0);
    EXPECT_EQ(same.out, stream);
    EXPECT_EQ(same.inputUsed, stream.size());

    const Edit raw = convert(options(kAdts, kRaw), stream);
    ASSERT_EQ(raw.result.apiCode, 0);
    const std::vector<Bytes> frames = aactest::splitAdts(stream);
    // Each frame loses exactly its 7-byte header, so 100 frames shrink by 700 bytes. This holds
    // only for streams whose frames carry no CRC word.
    EXPECT_EQ(raw.out.size(), stream.size() - 7 * frames.size());
    // The raw stream no longer states its rate or frame lengths. The rate comes back in through
    // the code, and the frame borders have to be found by parsing the blocks.
    const Edit back = convert(options(kRaw, kAdts, KUBC_GetSampleRate(s.sampleRate_Hz)), raw.out);
    ASSERT_EQ(back.result.apiCode, 0);
    EXPECT_EQ(back.out, stream);  // ffmpeg's headers equal the prepared ones
  }
}

// The parameter is the name of a corpus stream.
class KubcEditorCorpus : public ::testing::TestWithParam<const char*> {};

TEST_P(KubcEditorCorpus, InsertedDataIsSkippedByDecodersAndComesBackExactly) {
  const char* name = GetParam();
  const std::vector<Bytes> frames = corpusFrames(name);
  ASSERT_GT(frames.size(), 20u);
  const Bytes stream = aactest::joinFrames(frames);
  constexpr size_t kChunk = 37;
  constexpr uint8_t kTag = 5;

  KUBC_Options o = options(kAdts, kAdts);
  // Caps each element at 37 bytes. With a payload of 37 bytes per frame, every frame takes one
  // full element and nothing is left over: 21 frames would carry 777 bytes.
  o.maxElementBytes = kChunk;
  std::vector<Bytes> payload = {pattern(kChunk * frames.size(), 1)};
  std::vector<uint64_t> used;
  const Edit edited = insert(o, stream, payload, {kTag}, &used);
  ASSERT_EQ(edited.result.apiCode, 0);
  EXPECT_EQ(edited.inputUsed, stream.size());
  EXPECT_EQ(used[0], payload[0].size());
  // Insertion must enlarge frames, not add any.
  ASSERT_EQ(aactest::splitAdts(edited.out).size(), frames.size());

  // Decoders skip data stream elements.
  const std::string original = aactest::scratchPath(name, "aac");
  const std::string withData = aactest::scratchPath(name, "aac");
  ASSERT_TRUE(aactest::writeFile(original, stream));
  ASSERT_TRUE(aactest::writeFile(withData, edited.out));
  std::vector<int16_t> a, b;
  ASSERT_TRUE(aactest::decodeWithFfmpeg(original, &a));
  ASSERT_TRUE(aactest::decodeWithFfmpeg(withData, &b));
  // Guards the comparison below it: two empty decodes would be equal as well.
  EXPECT_GT(a.size(), 40000u);
  EXPECT_EQ(a, b);
  ASSERT_TRUE(aactest::decodeWithFaad(original, &a));
  ASSERT_TRUE(aactest::decodeWithFaad(withData, &b));
  EXPECT_GT(a.size(), 40000u);
  EXPECT_EQ(a, b);
  std::remove(original.c_str());
  std::remove(withData.c_str());

  // Extraction returns the payload; removal restores the stream byte for byte.
  std::vector<Bytes> got = {Bytes(payload[0].size() + 100)};
  std::vector<uint8_t> tags = {kTag};
  const Edit g = take(o, edited.out, got, tags, false);
  ASSERT_EQ(g.result.apiCode, 0);
  EXPECT_EQ(got[0], payload[0]);
  std::vector<Bytes> removed = {Bytes(payload[0].size() + 100)};
  const Edit r = take(o, edited.out, removed, tags, true);
  ASSERT_EQ(r.result.apiCode, 0);
  EXPECT_EQ(r.out, stream);
  EXPECT_EQ(removed[0], payload[0]);

  // The same on raw frames.
  const uint32_t rate = rateCodeOf(name);
  const Bytes raw = convert(options(kAdts, kRaw), stream).out;
  // Raw input needs the rate code even when the output is raw too.
  KUBC_Options ro = options(kRaw, kRaw, rate);
  ro.maxElementBytes = kChunk;
  const Edit rawEdited = insert(ro, raw, payload, {kTag});
  ASSERT_EQ(rawEdited.result.apiCode, 0);
  // Exactly the payload size this time, so an item that is filled to its last byte must not count
  // as too small.
  std::vector<Bytes> rawRemoved = {Bytes(payload[0].size())};
  const Edit rawBack = take(ro, rawEdited.out, rawRemoved, tags, true);
  ASSERT_EQ(rawBack.result.apiCode, 0);
  EXPECT_EQ(rawBack.out, raw);
  EXPECT_EQ(rawRemoved[0], payload[0]);
}

INSTANTIATE_TEST_SUITE_P(Streams, KubcEditorCorpus,
                         ::testing::Values("mono_44k", "stereo_48k", "surround51_48k", "clicks_44k", "pns_48k"));

TEST(KubcEditor, ChunksOf510SpreadOverFrames) {
  const std::vector<Bytes> frames = corpusFrames("stereo_48k");
  ASSERT_GT(frames.size(), 3u);
  const Bytes two = aactest::joinFrames({frames[1], frames[2]});
  // maxElementBytes stays 0, which leaves the format's own limit: a count byte of 255 plus an
  // escape byte of 255, 510 bytes in one element. The 600 bytes therefore split into 510 in the
  // first frame and 90 in the second.
  KUBC_Options o = options(kAdts, kAdts);
  std::vector<Bytes> big = {pattern(600, 2)};
  const Edit e = insert(o, two, big, {1});
  ASSERT_EQ(e.result.apiCode, 0);
  const std::vector<Bytes> out = aactest::splitAdts(e.out);
  ASSERT_EQ(out.size(), 2u);
  std::vector<Bytes> first = {Bytes(1000)};
  std::vector<uint8_t> tags = {1};
  ASSERT_EQ(take(o, out[0], first, tags, false).result.apiCode, 0);
  EXPECT_EQ(first[0], Bytes(big[0].begin(), big[0].begin() + 510));
  std::vector<Bytes> second = {Bytes(1000)};
  ASSERT_EQ(take(o, out[1], second, tags, false).result.apiCode, 0);
  EXPECT_EQ(second[0], Bytes(big[0].begin() + 510, big[0].end()));

  // Two items of 510 bytes go into one frame.
  std::vector<Bytes> pair = {pattern(510, 3), pattern(510, 4)};
  const Edit one = insert(o, frames[1], pair, {2, 6});
  ASSERT_EQ(one.result.apiCode, 0);
  EXPECT_EQ(aactest::splitAdts(one.out).size(), 1u);
  std::vector<Bytes> both = {Bytes(510), Bytes(510)};
  // Asked for in the reverse of the insertion order: items are matched by tag, not by position, so
  // the first item receives the second payload.
  std::vector<uint8_t> bothTags = {6, 2};
  ASSERT_EQ(take(o, one.out, both, bothTags, false).result.apiCode, 0);
  EXPECT_EQ(both[0], pair[1]);
  EXPECT_EQ(both[1], pair[0]);
}

TEST(KubcEditor, AllTagsFillsTheTagArrayInStreamOrder) {
  const std::vector<Bytes> frames = corpusFrames("mono_44k");
  ASSERT_GT(frames.size(), 2u);
  KUBC_Options o = options(kAdts, kAdts);
  std::vector<Bytes> payloads = {pattern(40, 5), pattern(70, 6)};
  const Edit e = insert(o, frames[2], payloads, {5, 2});
  ASSERT_EQ(e.result.apiCode, 0);
  // Set only after the insertion, which needs the given tags 5 and 2. From here on the tag array
  // is an output.
  o.allTags = true;
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove);
    // One item more than there are elements. The third stays empty and its tag stays 0xFF, which
    // is how a caller recognises an unused slot.
    std::vector<Bytes> items = {Bytes(100), Bytes(100), Bytes(100)};
    std::vector<uint8_t> tags = {9, 9, 9};  // overwritten with 0xFF, then with the tags found
    const Edit t = take(o, e.out, items, tags, remove);
    ASSERT_EQ(t.result.apiCode, 0);
    EXPECT_EQ(items[0], payloads[0]);
    EXPECT_EQ(items[1], payloads[1]);
    EXPECT_TRUE(items[2].empty());
    EXPECT_EQ(tags, (std::vector<uint8_t>{5, 2, 0xFF}));
    if (remove) {
      EXPECT_EQ(t.out, frames[2]);
    }
  }
}

TEST(KubcEditor, DataStreamElementLayoutAndEdgeCases) {
  const std::vector<Bytes> frames = corpusFrames("stereo_48k");
  ASSERT_GT(frames.size(), 5u);
  const Bytes& frame = frames[5];
  KUBC_Options o = options(kAdts, kAdts);

  // 300 bytes with tag 3: count 255, esc_count 45, then the aligned payload.
  std::vector<Bytes> item = {pattern(300, 7)};
  const Edit e = insert(o, frame, item, {3});
  ASSERT_EQ(e.result.apiCode, 0);
  // An element list without storage, which the parser fills. The storage is given back at the end
  // of the layout checks.
  KUBC_array list{nullptr, sizeof(KUBC_element), 0, 0};
  KUBC_adts_header h{};
  KUBC_Buffer in{const_cast<uint8_t*>(e.out.data()), e.out.size(), 0};
  ASSERT_EQ(KUBC_aac_ParseADTSFrame(&in, &h, &list), 0);
  const KUBC_element* el = static_cast<const KUBC_element*>(list.data);
  ASSERT_GE(list.count, 2u);
  // The new element sits directly before END, which is the last entry, hence count - 2.
  const KUBC_element& d = el[list.count - 2];
  ASSERT_EQ(d.id, KUBC_ID_DSE);
  // Bit position of the data stream element: 56 bits of ADTS header plus the sizes of the elements
  // before it. The loop bound i + 2 < count leaves out the last two entries, the element itself
  // and END.
  uint64_t start = 7 * 8;
  for (uint32_t i = 0; i + 2 < list.count; ++i) start += static_cast<uint64_t>(el[i].bits);
  // The element starts with a 3-bit id, a 4-bit tag and a 1-bit alignment flag. The count byte at
  // its maximum of 255 announces the second byte, and 255 + 45 gives the 300 payload bytes.
  EXPECT_EQ(kubctest::bitsAt(e.out, start, 3), 4u);
  EXPECT_EQ(kubctest::bitsAt(e.out, start + 3, 4), 3u);
  EXPECT_EQ(kubctest::bitsAt(e.out, start + 7, 1), 1u);
  EXPECT_EQ(kubctest::bitsAt(e.out, start + 8, 8), 255u);
  EXPECT_EQ(kubctest::bitsAt(e.out, start + 16, 8), 45u);
  // The 24 header bits are followed by padding up to the next byte border. With start 1003 the
  // header ends at bit 1027, and (1027 + 7) / 8 = 129, so the payload begins at bit 1032 after 5
  // padding bits.
  const uint64_t payloadAt = (start + 24 + 7) / 8;
  EXPECT_EQ(Bytes(e.out.begin() + static_cast<long>(payloadAt), e.out.begin() + static_cast<long>(payloadAt + 300)),
            item[0]);
  // Growth: 3 header bytes, the alignment, the payload, and the END element moved behind it.
  const uint64_t oldEnd = 8 * frame.size() - static_cast<uint64_t>(el[list.count - 1].bits);
  // Aligned payload start, 2400 payload bits and the 3 bits of END, rounded up to whole bytes.
  // With start 1003 that is 1032 + 2400 + 3 = 3435 bits, or 430 bytes.
  EXPECT_EQ(e.out.size(), (((start + 24 + 7) / 8 * 8 + 2400 + 3 + 7) / 8));
  // The element header and payload alone are 24 + 2400 bits, or 303 bytes. Alignment before the
  // payload and rounding after END account for the margin above that.
  EXPECT_GE(e.out.size(), frame.size() + 303);
  EXPECT_LE(e.out.size(), frame.size() + 305);
  (void)oldEnd;
  // el and d point into this list, so neither may be used after this.
  list.count = 0;
  KUBC_array_ShrinkToFit(&list);

  // A tag already in the frame: 107 with status 9. Two items with one tag in one call both go in.
  std::vector<Bytes> again = {pattern(10, 8)};
  const Edit dup = insert(o, e.out, again, {3});
  EXPECT_EQ(dup.result.apiCode, 107);
  EXPECT_EQ(dup.result.blockStatus, 9);
  std::vector<Bytes> twins = {pattern(10, 9), pattern(20, 10)};
  const Edit two = insert(o, frame, twins, {4, 4});
  ASSERT_EQ(two.result.apiCode, 0);
  // Both elements carry tag 4 and are gathered into one item in stream order: 10 bytes, then 20.
  std::vector<Bytes> got = {Bytes(100)};
  std::vector<uint8_t> tag4 = {4};
  ASSERT_EQ(take(o, two.out, got, tag4, false).result.apiCode, 0);
  Bytes joined = twins[0];
  joined.insert(joined.end(), twins[1].begin(), twins[1].end());
  EXPECT_EQ(got[0], joined);
}

TEST(KubcEditor, RemovingAnAbsentTagRewritesOnlyDataStreamHeaders) {
  // Two blocks that differ only in the alignment of their tag 2 element. Removal asks for tag 7,
  // finds nothing to take out, and still writes the kept element in its aligned form, so the first
  // block must come out as the second.
  Bits unaligned;
  kubctest::cpe(unaligned);
  kubctest::dse(unaligned, 2, Bytes{9, 8, 7, 6}, false);
  kubctest::end(unaligned);
  Bits aligned;
  kubctest::cpe(aligned);
  kubctest::dse(aligned, 2, Bytes{9, 8, 7, 6}, true);
  kubctest::end(aligned);
  KUBC_Options o = options(kAdts, kAdts);
  std::vector<Bytes> items = {Bytes(10)};
  std::vector<uint8_t> tags = {7};
  const Edit r = take(o, adtsFrame(unaligned.bytes()), items, tags, true);
  ASSERT_EQ(r.result.apiCode, 0);
  EXPECT_EQ(r.out, adtsFrame(aligned.bytes()));
  EXPECT_TRUE(items[0].empty());
}

// A frame of more elements than the editor's list holds on the stack edits like any other: the
// list moves to the heap during the call.
TEST(KubcEditor, AFrameOfManyElementsEditsWhole) {
  Bits many;
  kubctest::cpe(many);
  for (int i = 0; i < 400; ++i) kubctest::fil(many, 0, 0);
  // Aligned on purpose: removal writes the elements it keeps in aligned form, so an unaligned one
  // would break the byte-for-byte comparison below. It also stands behind the 400 fill elements,
  // so finding it requires walking past all of them.
  kubctest::dse(many, 5, Bytes{1, 2, 3}, true);
  kubctest::end(many);
  const Bytes frame = adtsFrame(many.bytes());
  const KUBC_Options o = options(kAdts, kAdts);
  std::vector<Bytes> items = {Bytes(10)};
  std::vector<uint8_t> tags = {5};
  ASSERT_EQ(take(o, frame, items, tags, false).result.apiCode, 0);
  EXPECT_EQ(items[0], (Bytes{1, 2, 3}));
  // Tag 6 inserted and removed again: the frame comes back byte for byte.
  std::vector<Bytes> payload = {pattern(40, 5)};
  const Edit added = insert(o, frame, payload, {6});
  ASSERT_EQ(added.result.apiCode, 0);
  std::vector<Bytes> back = {Bytes(64)};
  std::vector<uint8_t> tag6 = {6};
  const Edit removed = take(o, added.out, back, tag6, true);
  ASSERT_EQ(removed.result.apiCode, 0);
  EXPECT_EQ(back[0], payload[0]);
  EXPECT_EQ(removed.out, frame);
}

TEST(KubcEditor, RawToAdtsPreparesTheHeader) {
  // A raw block has no header, so every field checked below is either derived or fixed. The code
  // for 32000 Hz is 21, which becomes frequency index 5, and the channel pair element gives
  // channel configuration 2.
  const Edit e = convert(options(kRaw, kAdts, KUBC_GetSampleRate(32000)), cpeBlock());
  ASSERT_EQ(e.result.apiCode, 0);
  KUBC_adts_header h{};
  KUBC_Buffer b{const_cast<uint8_t*>(e.out.data()), e.out.size(), 0};
  ASSERT_EQ(KUBC_adts_ReadHeader(&b, &h), 0);
  EXPECT_EQ(h.bufferFullness, 0x7FF);
  EXPECT_EQ(h.channelConfiguration, 2);
  EXPECT_EQ(h.samplingFrequencyIndex, 5);
  EXPECT_EQ(h.profile, 1);
  EXPECT_EQ(h.protectionAbsent, 1);
  EXPECT_EQ(h.frameLength, e.out.size());
}

// Crafted frames: the mends and the frame statuses.
TEST(KubcEditor, CraftedFramesGiveTheirStatuses) {
  const std::vector<Bytes> frames = corpusFrames("clicks_44k");
  ASSERT_GT(frames.size(), 10u);
  const Bytes& real = frames[10];

  Bytes crc = real;  // protection_absent 0, frame length + 2, a CRC word behind the header
  crc[1] &= 0xFE;
  const unsigned len = static_cast<unsigned>(real.size() + 2);
  // The 13-bit frame length lies in the low 2 bits of byte 3, all of byte 4 and the high 3 bits of
  // byte 5. A length of 1002 is stored as 0, 125 and 2, since 125 * 8 + 2 = 1002. The masks keep
  // the neighbouring fields.
  crc[3] = static_cast<uint8_t>((crc[3] & 0xFC) | (len >> 11));
  crc[4] = static_cast<uint8_t>(len >> 3);
  crc[5] = static_cast<uint8_t>((crc[5] & 0x1F) | ((len & 7) << 5));
  // An arbitrary CRC word. The conversion is expected to drop it and restore the header, giving
  // the original frame again.
  crc.insert(crc.begin() + 7, {0x12, 0x34});
  Bytes multi = real;
  multi[6] |= 0x01;  // two raw data blocks
  Bytes junk = {1, 2, 3, 4, 5};
  junk.insert(junk.end(), real.begin(), real.end());
  Bytes length5 = real;
  // Writes length 5 into the same three bytes, which is less than the 7 bytes of the header
  // itself.
  length5[3] &= 0xFC;
  length5[4] = 0;
  length5[5] = static_cast<uint8_t>((length5[5] & 0x1F) | (5 << 5));
  // One byte short of the length its header announces.
  const Bytes cut(real.begin(), real.end() - 1);
  Bits maxSfb;
  // A single channel element with global gain 100 and a long window whose max_sfb is 60. Long
  // windows at 44.1 kHz have 49 scale factor bands, so the value is out of range.
  maxSfb.put(3, 0).put(4, 0).put(8, 100).put(1, 0).put(2, 0).put(1, 0).put(6, 60).put(1, 0).put(32, 0);
  kubctest::end(maxSfb);
  Bits section;
  // The same start with max_sfb 2, then one section with codebook 1 and length 3. The section
  // would end at band 3, past the 2 bands in use.
  section.put(3, 0).put(4, 0).put(8, 100).put(1, 0).put(2, 0).put(1, 0).put(6, 2).put(1, 0);
  section.put(4, 1).put(5, 3).put(32, 0);
  kubctest::end(section);
  Bits pce;
  // Element id 5 is a program config element; the 21 zero bits stand in for its start.
  pce.put(3, 5).put(21, 0);
  kubctest::end(pce);
  const Bytes half(real.begin(), real.begin() + static_cast<long>(real.size() / 2));
  Bytes badLength = half;  // header announces the whole frame; the data end in the spectrum

  struct Case {
    const char* name;
    Bytes input;
    uint32_t inputFormat;
    int32_t apiCode;
    int32_t status;
    uint64_t used;   // input bytes consumed
    Bytes output;    // expected ADTS output (when apiCode is 0)
  };
  // Framing problems give 112 with status 5 for a missing sync word, 6 for a header that is
  // refused and 7 for data that end early. Block contents that are refused give 1000 with status
  // 2. Junk before the sync word counts as consumed input but is not copied to the output.
  const Case cases[] = {
      {"crc frame", crc, kAdts, 0, 0, crc.size(), real},
      {"multi-block frame", multi, kAdts, 112, 6, 0, {}},
      {"junk before the sync word", junk, kAdts, 0, 0, junk.size(), real},
      {"frame length 5", length5, kAdts, 112, 6, 0, {}},
      {"frame length beyond the input", cut, kAdts, 112, 7, 0, {}},
      {"cut in the spectrum", badLength, kAdts, 112, 7, 0, {}},
      {"no sync word", Bytes(50, 0x11), kAdts, 112, 5, 0, {}},
      {"max_sfb 60 in a long window", adtsFrame(maxSfb.bytes(), 1), kAdts, 1000, 2, 0, {}},
      {"section past max_sfb", adtsFrame(section.bytes(), 1), kAdts, 1000, 2, 0, {}},
      {"program config element", pce.bytes(), kRaw, 1000, 2, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rate code is passed for every row, but the raw row is the one that needs it: without it
    // that row would stop at the argument check with 116.
    const Edit e = convert(options(c.inputFormat, kAdts, KUBC_GetSampleRate(44100)), c.input);
    EXPECT_EQ(e.result.apiCode, c.apiCode);
    EXPECT_EQ(e.result.blockStatus, c.status);
    EXPECT_EQ(e.inputUsed, c.used);
    if (c.apiCode == 0) {
      EXPECT_EQ(e.out, c.output);
    }
  }
}

TEST(KubcEditor, AFailingFrameKeepsTheCompletedFramesAndTheBounds) {
  const std::vector<Bytes> frames = corpusFrames("stereo_48k");
  ASSERT_GT(frames.size(), 4u);
  Bits pce;
  pce.put(3, 5).put(21, 0);
  kubctest::end(pce);
  // Two frames that convert, followed by one that is refused. Used input and output must both stop
  // at the border between them, so a caller can keep the finished part and knows where the failing
  // frame starts.
  const Bytes good = aactest::joinFrames({frames[2], frames[3]});
  Bytes input = good;
  const Bytes bad = adtsFrame(pce.bytes());
  input.insert(input.end(), bad.begin(), bad.end());
  const Edit e = convert(options(kAdts, kAdts), input);
  EXPECT_EQ(e.result.apiCode, 1000);
  EXPECT_EQ(e.inputUsed, good.size());
  EXPECT_EQ(e.out, good);

  // Output too small for the second frame: 114, nothing written past the capacity.
  const size_t capacity = frames[2].size() + frames[3].size() / 2;
  // The call is told only the capacity. The 16 bytes of 0xEE behind it are a guard zone that must
  // come back unchanged.
  Bytes out(capacity + 16, 0xEE);
  Bytes in = good;
  KUBC_Buffer inBuf = view(in);
  KUBC_Buffer outBuf{out.data(), capacity, 0};
  KUBC_Options o = options(kAdts, kAdts);
  KUBC_Result r{};
  KUBC_ConvertStream(&o, &r, &inBuf, &outBuf);
  EXPECT_EQ(r.apiCode, 114);
  EXPECT_EQ(r.blockStatus, 13);
  EXPECT_EQ(inBuf.used, frames[2].size());
  EXPECT_EQ(outBuf.used, frames[2].size());
  EXPECT_EQ(Bytes(out.begin() + static_cast<long>(capacity), out.end()), Bytes(16, 0xEE));

  // An item too small for the second frame's payload: 115; the first frame's bytes stay counted.
  std::vector<Bytes> payload = {pattern(100, 11)};
  // Splits the 100-byte payload into 50 bytes per frame. An item of 70 bytes takes the first 50
  // and has 20 left for the next 50, so the second frame fails as a whole and the used count stays
  // at 50.
  o.maxElementBytes = 50;
  const Edit withData = insert(o, good, payload, {8});
  ASSERT_EQ(withData.result.apiCode, 0);
  std::vector<Bytes> small = {Bytes(70)};
  std::vector<uint8_t> tags = {8};
  for (bool remove : {false, true}) {
    // A fresh copy for each pass, because take trims the items to what they received.
    std::vector<Bytes> items = small;
    const Edit t = take(o, withData.out, items, tags, remove);
    EXPECT_EQ(t.result.apiCode, 115);
    EXPECT_EQ(t.result.blockStatus, 14);
    EXPECT_EQ(items[0], Bytes(payload[0].begin(), payload[0].begin() + 50));
  }
}

// Every argument code in check order; each row breaks one more rule than the row below would
// report, so that the first failing check must win.
TEST(KubcEditor, ArgumentChecksInOrder) {
  enum Op { kInsert, kGet, kRemove, kConvert };
  Bytes frame = aactest::joinFrames({corpusFrames("mono_44k")[1]});
  struct Case {
    const char* name;
    Op op;
    int32_t code;
    // Spoils an otherwise valid set of arguments just before the call, so a row names only what it
    // breaks. The lambdas capture nothing, which lets them convert to a plain function pointer.
    void (*mutate)(KUBC_Options&, KUBC_Buffer&, KUBC_Buffer&, std::vector<KUBC_Buffer>&, std::vector<uint8_t>&);
  };
  using O = KUBC_Options&;
  using B = KUBC_Buffer&;
  using I = std::vector<KUBC_Buffer>&;
  using T = std::vector<uint8_t>&;
  // The rows follow the check order: formats and rate code, input, output, items, then tags. For
  // data and size, the null pointer is tested first. Items are checked one at a time, so a size of
  // 0 in item 0 wins over null data in item 1. With allTags set, tags are results, so neither
  // their range nor duplicates matter.
  const Case cases[] = {
      {"input format 3 (and everything else wrong)", kInsert, 100,
       [](O o, B in, B out, I, T t) { o.inputFormat = 3; o.outputFormat = 9; in.data = nullptr; out.size = 0; t[0] = 16; }},
      {"raw without rate code, bad output format", kConvert, 116,
       [](O o, B, B, I, T) { o.inputFormat = 2; o.sampleRateCode = 0; o.outputFormat = 3; }},
      {"output format 3, input null", kGet, 101, [](O o, B in, B, I, T) { o.outputFormat = 3; in.data = nullptr; }},
      {"input data null, size 0", kRemove, 102, [](O, B in, B, I, T) { in.data = nullptr; in.size = 0; }},
      {"input size 0, output null", kInsert, 108, [](O, B in, B out, I, T) { in.size = 0; out.data = nullptr; }},
      {"output null, size 0", kConvert, 104, [](O, B, B out, I, T) { out.data = nullptr; out.size = 0; }},
      {"output size 0, no items", kRemove, 110, [](O, B, B out, I i, T) { out.size = 0; i[0].size = 0; }},
      {"insert: item size 0 after a null item data? no: size 0 first", kInsert, 109,
       [](O, B, B, I i, T) { i[0].size = 0; i[1].data = nullptr; }},
      {"insert: item data null before size", kInsert, 103,
       [](O, B, B, I i, T t) { i[0].data = nullptr; i[0].size = 0; t[0] = 20; }},
      {"get: item size 0", kGet, 111, [](O, B, B, I i, T t) { i[1].size = 0; t[0] = 20; }},
      {"remove: item data null", kRemove, 105, [](O, B, B, I i, T t) { i[0].data = nullptr; t[1] = 20; }},
      {"insert: tag 16", kInsert, 106, [](O, B, B, I, T t) { t[1] = 16; }},
      {"get: tag 16 without allTags", kGet, 106, [](O, B, B, I, T t) { t[0] = 16; t[1] = 16; }},
      {"get: tag 16 with allTags is fine", kGet, 0, [](O o, B, B, I, T t) { o.allTags = true; t[0] = 16; }},
      {"remove: tag twice", kRemove, 107, [](O, B, B, I, T t) { t[1] = t[0]; }},
      {"get: tag twice with allTags is fine", kGet, 0, [](O o, B, B, I, T t) { o.allTags = true; t[1] = t[0]; }},
      {"insert: tag twice is fine", kInsert, 0, [](O, B, B, I, T t) { t[1] = t[0]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KUBC_Options o = options(kAdts, kAdts);
    Bytes in = frame;
    Bytes out(4096);
    Bytes p0 = pattern(20, 1), p1 = pattern(20, 2);
    KUBC_Buffer inBuf = view(in), outBuf = view(out);
    std::vector<KUBC_Buffer> items = {view(p0), view(p1)};
    std::vector<uint8_t> tags = {1, 2};
    c.mutate(o, inBuf, outBuf, items, tags);
    // Preset to values that no row expects, so a call that leaves the result unwritten fails the
    // comparison.
    KUBC_Result r{-1, -1};
    switch (c.op) {
      case kInsert: KUBC_InsertDataStream(&o, &r, &inBuf, items.data(), tags.data(), 2, &outBuf); break;
      case kGet: KUBC_GetDataStream(&o, &r, &inBuf, items.data(), tags.data(), 2); break;
      case kRemove: KUBC_RemoveDataStream(&o, &r, &inBuf, items.data(), tags.data(), 2, &outBuf); break;
      case kConvert: KUBC_ConvertStream(&o, &r, &inBuf, &outBuf); break;
    }
    EXPECT_EQ(r.apiCode, c.code);
    EXPECT_EQ(r.blockStatus, 0);
    // A refused argument must be reported before any input is consumed.
    if (c.code != 0) {
      EXPECT_EQ(inBuf.used, 0u);
    }
  }
  // No items at all.
  KUBC_Options o = options(kAdts, kAdts);
  Bytes in = frame, out(4096);
  KUBC_Buffer inBuf = view(in), outBuf = view(out);
  KUBC_Result r{};
  // A count of 0 gives the same codes as an item of size 0, 109 for insertion and 111 for
  // extraction, and the null arrays are acceptable because there is nothing to read.
  KUBC_InsertDataStream(&o, &r, &inBuf, nullptr, nullptr, 0, &outBuf);
  EXPECT_EQ(r.apiCode, 109);
  KUBC_GetDataStream(&o, &r, &inBuf, nullptr, nullptr, 0);
  EXPECT_EQ(r.apiCode, 111);
}

TEST(KubcEditor, SampleRateCodesAndDefaults) {
  const int32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  // The code is 16 plus the position in this table, so 48000 at position 3 gives 19. As no rate
  // maps to 0, that value is free to mean an unsupported rate.
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(KUBC_GetSampleRate(rates[i]), 16 + i);
  EXPECT_EQ(KUBC_GetSampleRate(7350), 0u);
  EXPECT_EQ(KUBC_GetSampleRate(0), 0u);
  // Every field starts away from its default, so one that is not reset shows up below.
  KUBC_Options o{1, 2, 3, 4, true};
  KUBC_OptionsSetDefaults(&o);
  EXPECT_EQ(o.inputFormat, 0u);
  EXPECT_EQ(o.outputFormat, 0u);
  EXPECT_EQ(o.sampleRateCode, 0u);
  EXPECT_EQ(o.maxElementBytes, 0u);
  EXPECT_FALSE(o.allTags);
}

}  // namespace

// Frame by frame, as the metadata injector and extractor call it, on a thread that has not called
// the editor before: nothing is allocated from the first call on, and the frames still come back
// exactly.
TEST(KubcEditor, PerFrameCallsAllocateNothing) {
#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
  std::vector<Bytes> frames = corpusFrames("surround51_48k");
  ASSERT_GT(frames.size(), 20u);
  const KUBC_Options o = options(kAdts, kAdts);
  Bytes payload = pattern(300, 9);
  // All buffers are allocated out here, before counting starts, and are reused for each frame.
  // Inside the counted part there are only views, so any allocation seen there comes from the
  // calls under test.
  Bytes out(8192), got(600), back(8192);
  uint8_t tag = 3;
  int edited = 0;
  // Inserts the payload into one frame, removes it again and compares. It reports failure by its
  // return value, and fresh views on each call reset the used counts.
  const auto frameRoundTrip = [&](Bytes& frame) {
    KUBC_Result r{};
    KUBC_Buffer in = view(frame), item = view(payload), dst = view(out);
    KUBC_InsertDataStream(&o, &r, &in, &item, &tag, 1, &dst);
    if (r.apiCode != 0) return false;
    // Sized by what the insertion wrote, not by the 8192 bytes of the buffer, so that removal does
    // not run on into leftovers of earlier frames.
    KUBC_Buffer edited_in{out.data(), dst.used, 0}, take = view(got), restored = view(back);
    KUBC_RemoveDataStream(&o, &r, &edited_in, &take, &tag, 1, &restored);
    if (r.apiCode != 0 || take.used != payload.size()) return false;
    // The length is compared first because back is larger than a frame and std::equal looks only
    // at the first frame.size() bytes.
    return restored.used == frame.size() && std::equal(frame.begin(), frame.end(), back.begin());
  };
  const int during = testsupport::CountOnNewThread([&] {
    for (Bytes& frame : frames) {
      if (!frameRoundTrip(frame)) break;
      ++edited;
    }
  });
  // Makes the zero below meaningful: the loop stops at the first failing frame, and a run that
  // stopped early could also report no allocations.
  EXPECT_EQ(edited, static_cast<int>(frames.size()));
  EXPECT_EQ(during, 0);
#else
  GTEST_SKIP() << "allocation hooks need AddressSanitizer";
#endif
}

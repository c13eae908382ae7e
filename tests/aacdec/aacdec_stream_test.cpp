// Whole streams: ADTS synchronisation against an independent frame walker, the parse against the
// data-stream editor's parser, old-syntax ADTS and ADIF streams that faad accepts, and the
// configuration form on the encoder's AudioSpecificConfigs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "aacdec/aacdec_decode_util.h"
#include "aacdec/aacdec_stream_build.h"
#include "aacdec/aacdec_test_util.h"
#include "aacdec_tables.h"
#include "aacenc/aac_encoder.h"
#include "aacenc/aac_encoder_config.h"
#include "kubc_parser.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"
#include "vekaudiocodec/kubc.h"

namespace aacdectest {
namespace {

// The independent walker of the test support library.
std::vector<Found> SplitFrames(const Bytes& stream) {
  // Offsets are summed frame sizes, so they are true positions only when the frames lie back to
  // back from byte 0. Streams with junk between frames need their expected list built by hand.
  std::vector<Found> frames;
  size_t pos = 0;
  for (const Bytes& f : aactest::splitAdts(stream)) {
    frames.push_back({pos, static_cast<int>(f.size())});
    pos += f.size();
  }
  return frames;
}

// The payload of a header without CRC starts 7 bytes behind its first byte (in the old syntax
// 2 bits into the 8th byte, which SeekSync does not count as consumed).
constexpr int kHeaderBytes = 7;

// SeekSync reads a header once 15 bytes from its start are at hand, so at the end of a stream
// the host pads: a last frame may be shorter than that.
constexpr size_t kEndPadding = 15;

// Walks a whole stream held in memory: Init, then SeekSync behind every frame. on_frame gets
// the payload of each frame.
using FrameFn = std::function<void(size_t start, const uint8_t* payload, int payload_bytes)>;

// The walk relies on two reports: consumed runs from the pointer passed in to the end of the
// 7-byte header, and frame_bytes is the whole frame with its header. A 300-byte frame at offset 0
// gives consumed 7, a payload of 293 bytes at offset 7, and the next search at 300. Skipped junk
// is part of consumed, so it moves the recorded start too.
std::vector<Found> WalkWhole(const Decoder& d, const Bytes& data,
                             const FrameFn& on_frame = nullptr) {
  std::vector<Found> frames;
  Bytes stream = data;
  stream.resize(data.size() + kEndPadding, 0);
  int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 0;
  unsigned long rate = 0, channels = 0;
  // The walk is steered by sync and not by Init's return value, because Init can return -1 for a
  // header it did find.
  d->Init(stream.data(), stream.size(), &consumed, &needed, &frame_bytes, &rate, &channels,
          &frame_length, &sync);
  size_t pos = 0;
  while (sync == 0) {
    const size_t payload_at = pos + consumed;
    const int payload_bytes = frame_bytes - kHeaderBytes;
    // The limit is the unpadded size: a frame that would run into the zero padding is cut off by
    // the real end of the stream and is not recorded.
    if (payload_bytes < 0 || payload_at + payload_bytes > data.size()) break;
    frames.push_back({payload_at - kHeaderBytes, frame_bytes});
    // The callback runs before the next SeekSync, so getters such as GetNumPayloads and the parser
    // state still describe this frame. The 15 padding bytes keep the index valid even for an empty
    // payload at the very end.
    if (on_frame) on_frame(payload_at - kHeaderBytes, &stream[payload_at], payload_bytes);
    pos = payload_at + payload_bytes;
    sync = d->SeekSync(stream.data() + pos, stream.size() - pos, &consumed, &needed, &frame_bytes);
  }
  return frames;
}

// Walks a stream handed over in pieces of `piece` bytes: the unconsumed bytes are kept and the
// next piece appended whenever SeekSync asks for more.
std::vector<Found> WalkPieces(const Decoder& d, const Bytes& stream, size_t piece) {
  std::vector<Found> frames;
  Bytes pending;
  size_t base = 0;  // stream offset of pending[0]
  size_t next = 0;
  bool padded = false;
  // Appends the next piece and returns true. When the stream is used up it appends the zero
  // padding once, and after that returns false, which is what ends the walk.
  const auto feed = [&]() {
    if (next >= stream.size()) {
      if (padded) return false;
      pending.resize(pending.size() + kEndPadding, 0);
      padded = true;
      return true;
    }
    const size_t n = std::min(piece, stream.size() - next);
    pending.insert(pending.end(), stream.begin() + next, stream.begin() + next + n);
    next += n;
    return true;
  };
  const auto drop = [&](size_t n) {
    pending.erase(pending.begin(), pending.begin() + n);
    base += n;
  };
  bool first = true;
  for (;;) {
    if (pending.empty() && !feed()) break;
    int consumed = 0, needed = 0, frame_bytes = 0, sync = 0;
    // Init runs for the first call only, even if it asks for more data. From then on SeekSync
    // continues the search, so a piece of one byte also tests Init on a single byte.
    if (first) {
      int frame_length = 0;
      unsigned long rate = 0, channels = 0;
      d->Init(pending.data(), pending.size(), &consumed, &needed, &frame_bytes, &rate, &channels,
              &frame_length, &sync);
      first = false;
    } else {
      sync = d->SeekSync(pending.data(), pending.size(), &consumed, &needed, &frame_bytes);
    }
    // More input is wanted. The bytes already ruled out are dropped before the next piece is
    // appended, so they are not searched again and base stays right.
    if (sync == 2) {
      EXPECT_GT(needed, 0);
      drop(consumed);
      if (!feed()) break;
      continue;
    }
    if (sync != 0) break;
    // The header may be complete long before its payload. With pieces of 7 and a 300-byte frame at
    // the front, feeding stops at 301 bytes; the frame is dropped and one byte of the next header
    // stays pending.
    const size_t end = consumed + frame_bytes - kHeaderBytes;
    while (pending.size() < end && feed()) {
    }
    // The first test catches a stream that ran out, the second a payload that is complete only
    // because padding was counted in.
    if (pending.size() < end || base + end > stream.size()) break;
    frames.push_back({base + consumed - kHeaderBytes, frame_bytes});
    drop(end);
  }
  return frames;
}

const std::vector<aactest::CorpusStream>& Corpus() { return aactest::ffmpegCorpus(); }

// An empty result means that the stream could not be made or read; the tests assert on it before
// they use the bytes.
Bytes LoadStream(const aactest::CorpusStream& s) {
  const std::string path = aactest::corpusStreamPath(s);
  return path.empty() ? Bytes{} : aactest::readFile(path);
}

// One raw data block as the data-stream editor's parser sees it: its bytes (or minus the
// parser's status) and whether it holds a fill element.
struct EditorView {
  int bytes;
  bool has_fill;
};

// A second opinion on one block's length, from a parser that shares no state with the decoder. The
// sampling frequency index has to be passed in because the payload alone does not carry it.
EditorView EditorParse(const uint8_t* payload, int bytes, int sf_index) {
  KUBC_array elements{nullptr, sizeof(KUBC_element), 0, 0};
  // The buffer type takes a non-const pointer, hence the cast. Its used field starts at 0 and
  // gives the block's length after a successful parse.
  KUBC_Buffer range{const_cast<uint8_t*>(payload), static_cast<uint64_t>(bytes), 0};
  const int status = KUBC_aac_Parse(&range, sf_index, &elements);
  EditorView view{status == 0 ? static_cast<int>(range.used) : -status, false};
  const auto* e = static_cast<const KUBC_element*>(elements.data);
  for (uint32_t i = 0; i < elements.count; ++i) view.has_fill = view.has_fill || e[i].id == KUBC_ID_FIL;
  // The scan has to be finished here: the array is shrunk with a count of zero, so e must not be
  // read below this point.
  elements.count = 0;
  KUBC_array_ShrinkToFit(&elements);
  return view;
}

// Syntax features seen in parsed channel streams.
struct Coverage {
  int grouped_short = 0;  // eight-short windows with more than one group
  // Indexed by ms_mask_present, for which 0, 1 and 2 have a slot; Add leaves out the value 3.
  int ms_mask[3] = {};
  // One slot per value of the 4-bit codebook number, counted per window group and scale factor
  // band.
  int codebook[16] = {};
  int tns = 0;
  // Filled by the test and not by Add, at most once per stream.
  int first_frame_fill = 0;

  // Reads what the last CountFrameBytes left in the decoder, so it has to be called after that and
  // before the next frame is parsed.
  void Add(const CDecoder& dec) {
    for (int i = 0; i < dec.num_elements; ++i) {
      const _ELEMENT& e = dec.elements[i]->element;
      // A channel pair element holds two channel streams; the other elements are read as having
      // one.
      const int streams = e.id == ID_CPE ? 2 : 1;
      // The mask is sent only when the pair shares its window, and it is kept with the first
      // channel. The bound protects the three-entry array.
      if (e.id == ID_CPE && e.common_window && e.ics[0].ms_mask_present < 3) {
        ++ms_mask[e.ics[0].ms_mask_present];
      }
      for (int s = 0; s < streams; ++s) {
        const _INDIVIDUALCHANNELSTREAM& ics = e.ics[s];
        if (ics.window_sequence == EIGHT_SHORT_SEQUENCE && ics.num_window_groups > 1) {
          ++grouped_short;
        }
        tns += ics.tns_data_present;
        // Bands are counted once per group, not per window: an eight-short frame with 3 groups and
        // max_sfb 10 adds 30.
        for (int g = 0; g < ics.num_window_groups; ++g) {
          for (int b = 0; b < ics.max_sfb; ++b) ++codebook[ics.sfb_cb[g][b]];
        }
      }
    }
  }
};

// Each payload is measured three ways: by the ADTS frame length, by CountFrameBytes and by the
// editor's parser. All must agree to the byte, so a syntax element read one bit wrong tends to
// show up as a wrong length or an error.
TEST(AacdecStream, CorpusFramesAgreeWithIndependentWalkerAndParser) {
  Coverage coverage;
  for (const aactest::CorpusStream& s : Corpus()) {
    SCOPED_TRACE(s.name);
    const Bytes stream = LoadStream(s);
    ASSERT_FALSE(stream.empty()) << "ffmpeg failed";
    const std::vector<Found> expected = SplitFrames(stream);
    // A minimum count, so that two empty lists cannot pass as agreement.
    ASSERT_GT(expected.size(), 30u);

    Decoder d;
    int sf_index = -1;
    bool first = true;
    const auto on_frame = [&](size_t start, const uint8_t* payload, int bytes) {
      SCOPED_TRACE(start);
      // Taken inside the callback because the index is known only after Init has read the first
      // header. One value serves the whole stream.
      if (sf_index < 0) sf_index = d.impl()->sf_index;
      _DECODERFRAMEINFO info{};
      // CountFrameBytes takes a non-const pointer, while the walk hands out a const one.
      Bytes copy(payload, payload + bytes);
      const int counted = d->CountFrameBytes(&info, copy.data(), bytes);
      EXPECT_EQ(info.error, 0);
      EXPECT_EQ(counted, bytes);
      EXPECT_EQ(info.bytes_consumed, bytes);
      EXPECT_EQ(info.num_channels, s.channels);
      const EditorView editor = EditorParse(payload, bytes, sf_index);
      EXPECT_EQ(editor.bytes, bytes);
      coverage.Add(*d.impl());
      if (first) coverage.first_frame_fill += editor.has_fill;
      first = false;
    };
    const std::vector<Found> walked = WalkWhole(d, stream, on_frame);
    // Sizes are asserted first so that a missed frame gives a short message and not two long
    // lists.
    ASSERT_EQ(walked.size(), expected.size());
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(static_cast<unsigned long>(sample_rates[d.impl()->sf_index]),
              static_cast<unsigned long>(s.sampleRate_Hz));
  }
  std::printf("coverage: grouped eight-short %d, ms_mask 1: %d, 2: %d, codebook 13: %d, 14: %d, "
              "15: %d, tns %d, first-frame fill %d\n",
              coverage.grouped_short, coverage.ms_mask[1], coverage.ms_mask[2],
              coverage.codebook[13], coverage.codebook[14], coverage.codebook[15], coverage.tns,
              coverage.first_frame_fill);
  // Agreement proves little for syntax that never occurs, so the corpus has to contain each
  // feature: mask 1 is per-band mid/side, mask 2 is mid/side in all bands, codebook 13 is noise
  // substitution, and 14 and 15 are intensity stereo.
  EXPECT_GT(coverage.grouped_short, 0);
  EXPECT_GT(coverage.ms_mask[1], 0);
  EXPECT_GT(coverage.ms_mask[2], 0);
  EXPECT_GT(coverage.codebook[13], 0);
  EXPECT_GT(coverage.codebook[14], 0);
  EXPECT_GT(coverage.codebook[15], 0);
  EXPECT_GT(coverage.tns, 0);
  // Since each stream adds at most one, equality means that the first frame of every corpus stream
  // has a fill element.
  EXPECT_EQ(coverage.first_frame_fill, static_cast<int>(Corpus().size()));
}

// An ADTS stream of this SDK's AAC encoder: a tone with clicks, with caller bytes in every
// frame, `blocks` raw data blocks per ADTS frame.
Bytes EncodeOwnStream(int blocks, int frames) {
  AACEncoderUserConfig user{};
  user.bitrateKbps = 128;
  user.sampleRate = 48000;
  user.channels = 2;
  user.outputFormat = 1;
  AACEncoderConfig config{};
  LoadAACEncoderConfiguration(&config, &user);
  config.outputFormat = 1;
  // The field holds the number of blocks minus one, as the ADTS header does: 3 blocks are stored
  // as 2. It is set after the configuration is loaded and before the encoder is opened with it.
  config.adtsRawBlocks = static_cast<uint8_t>(blocks - 1);
  AACEncoder* encoder = AACEncoderOpen(&config);
  if (!encoder) return {};
  // The leading "vek" and the length of 12 are what the test looks for on the decoder's side.
  const uint8_t dse[12] = {'v', 'e', 'k', 1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes stream, out(AACEncoderMaxOutputBytes(&config, sizeof(dse)));
  std::vector<int16_t> pcm(2 * 1024);
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < 1024; ++i) {
      // The index runs on across frames, so the tones stay continuous at frame borders.
      const int n = f * 1024 + i;
      // A burst of 40 samples every 12000. The remainder minus 6 lies in -6..6, so the click is at
      // most 12000: for n = 1 the remainder is 2, which gives -8000. The product is a double
      // before the division by 6; bracketing the integer part with the division would round it to
      // -1, 0 or 1. OwnEncoderMultiBlockStreamsDecode repeats this formula and must be changed
      // with it.
      const double click = (n % 12000) < 40 ? 12000.0 * ((n * 7919) % 13 - 6) / 6 : 0.0;
      // The peak is 8000 + 12000 = 20000, which fits int16. The click has opposite signs in the
      // two channels, so they differ in more than tone.
      pcm[2 * i] = static_cast<int16_t>(8000 * std::sin(n * 0.0577) + click);
      pcm[2 * i + 1] = static_cast<int16_t>(6000 * std::sin(n * 0.0831) - click);
    }
    const int n = AACEncodeFrame(encoder, pcm.data(), out.data(), static_cast<int>(out.size()), dse,
                                 sizeof(dse));
    // A negative return adds nothing; without the clamp it would form an invalid range.
    stream.insert(stream.end(), out.begin(), out.begin() + std::max(n, 0));
  }
  AACEncoderClose(encoder);
  return stream;
}

TEST(AacdecStream, OwnEncoderStreamsWithOneToThreeBlocksPerFrame) {
  for (const int blocks : {1, 3}) {
    SCOPED_TRACE(blocks);
    const Bytes stream = EncodeOwnStream(blocks, 36);
    ASSERT_FALSE(stream.empty());
    const std::vector<Found> expected = SplitFrames(stream);
    // 36 divides evenly by 1 and 3, giving 36 or 12 ADTS frames with no block left over when the
    // encoder closes.
    ASSERT_EQ(expected.size(), 36u / blocks);
    Decoder d;
    Coverage coverage;
    const auto on_frame = [&](size_t, const uint8_t* payload, int bytes) {
      EXPECT_EQ(d->GetNumPayloads(), blocks);
      _DECODERFRAMEINFO info{};
      Bytes copy(payload, payload + bytes);
      // One call has to measure the whole payload, including all three blocks when the frame has
      // them.
      EXPECT_EQ(d->CountFrameBytes(&info, copy.data(), bytes), bytes);
      EXPECT_EQ(info.error, 0);
      EXPECT_EQ(info.num_channels, 2);
      EXPECT_EQ(info.dse_count, 12 * blocks);  // the caller bytes of every block
      EXPECT_EQ(std::memcmp(info.dse_data, "vek", 3), 0);
      // The editor's parser reads a single raw data block, so its length equals the payload only
      // when there is one block per frame.
      if (blocks == 1) {
        EXPECT_EQ(EditorParse(payload, bytes, d.impl()->sf_index).bytes, bytes);
      }
      coverage.Add(*d.impl());
    };
    EXPECT_EQ(WalkWhole(d, stream, on_frame), expected);
    // Either codebook is enough: this shows that coded spectrum was parsed and not just empty
    // bands.
    EXPECT_GT(coverage.codebook[1] + coverage.codebook[11], 0);
  }
}

TEST(AacdecStream, InsertedDataStreamsArriveExactly) {
  const Bytes stream = LoadStream(*aactest::findCorpusStream("stereo_48k"));
  ASSERT_FALSE(stream.empty());
  const std::vector<Found> frames = SplitFrames(stream);
  Bytes frame(stream.begin() + frames[3].start,
              stream.begin() + frames[3].start + frames[3].length);
  // 510 bytes is the most one data stream element can carry: a count of 255 plus an escape count
  // of 255. The second item, at 120, needs no escape, so both forms of the length are read.
  Bytes first(510), second(120);
  // The two patterns run in opposite directions and start at 1 and 0xFF, so swapped or shifted
  // data fails the comparison.
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 13 + 1);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(0xFF - i);
  KUBC_Options options;
  KUBC_OptionsSetDefaults(&options);
  KUBC_Result result{};
  KUBC_Buffer in{frame.data(), frame.size(), 0};
  KUBC_Buffer items[2] = {{first.data(), first.size(), 0}, {second.data(), second.size(), 0}};
  const uint8_t tags[2] = {0, 1};
  // The extra 1024 bytes leave room for the 630 data bytes and the headers of their elements.
  Bytes edited(frame.size() + 1024);
  KUBC_Buffer out{edited.data(), edited.size(), 0};
  KUBC_InsertDataStream(&options, &result, &in, items, tags, 2, &out);
  ASSERT_EQ(result.apiCode, 0);
  edited.resize(out.used);

  Decoder d;
  int frames_seen = 0;
  const auto on_frame = [&](size_t, const uint8_t* payload, int bytes) {
    _DECODERFRAMEINFO info{};
    Bytes copy(payload, payload + bytes);
    EXPECT_EQ(d->CountFrameBytes(&info, copy.data(), bytes), bytes);
    EXPECT_EQ(info.error, 0);
    // Both items arrive joined in stream order, 510 + 120 = 630, so the second starts at offset
    // 510. A failed ASSERT leaves only this callback; the frames_seen check after the walk then
    // fails as well.
    ASSERT_EQ(info.dse_count, 630);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), info.dse_data));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), info.dse_data + 510));
    ++frames_seen;
  };
  WalkWhole(d, edited, on_frame);
  // Without this, a walk that finds no frame would pass with none of the checks run.
  EXPECT_EQ(frames_seen, 1);
}

TEST(AacdecStream, PiecewiseInputFindsTheSameFrames) {
  for (const char* name : {"stereo_48k", "surround51_48k", "mono_44k"}) {
    const Bytes stream = LoadStream(*aactest::findCorpusStream(name));
    ASSERT_FALSE(stream.empty());
    const std::vector<Found> expected = SplitFrames(stream);
    // All three sizes are below the 15 bytes a header needs, so the first call can never succeed
    // and the request for more data is exercised from the start.
    for (const size_t piece : {1, 7, 13}) {
      SCOPED_TRACE(std::string(name) + " in pieces of " + std::to_string(piece));
      Decoder d;
      EXPECT_EQ(WalkPieces(d, stream, piece), expected);
    }
  }
}

TEST(AacdecStream, SyncSearchEdges) {
  const Bytes stream = LoadStream(*aactest::findCorpusStream("stereo_48k"));
  ASSERT_FALSE(stream.empty());
  const std::vector<Found> frames = SplitFrames(stream);
  ASSERT_GT(frames.size(), 5u);

  {  // Two bytes at a search start ask for six.
    Decoder d;
    Bytes two(stream.begin(), stream.begin() + 2);
    // consumed starts at -1 so that the 0 expected below must have been written by Init.
    int consumed = -1, needed = 0, frame_bytes = 0, frame_length = 0, sync = 0;
    unsigned long rate = 0, channels = 0;
    // Needing more data is not success: the return value is -1, and only sync tells it apart from
    // a refused stream.
    EXPECT_EQ(d->Init(two.data(), 2, &consumed, &needed, &frame_bytes, &rate, &channels,
                      &frame_length, &sync),
              -1);
    EXPECT_EQ(sync, 2);
    EXPECT_EQ(needed, 6);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(d->SeekSync(two.data(), 2, &consumed, &needed, &frame_bytes), 2);
    EXPECT_EQ(needed, 6);
  }
  {  // A candidate with layer 2 is skipped; the header one bit later is found.
    // The candidate at bit 0 takes this bit and 11 ones of the real syncword. The twelfth one
    // becomes its ID, and the real ID followed by a 0 becomes its layer, binary 10. With a real ID
    // of 0 the layer would read 0 and the false candidate would look valid.
    BitWriter w;
    w.PutBit(1);
    AdtsFields f;
    f.id = 1;  // with the leading 1, the candidate at bit 0 reads layer 2
    f.frame_length = 300;
    PutAdtsHeader(&w, f);
    // These zeros only give the header its lookahead. The 300 bytes it announces are not there,
    // and Init does not need them.
    for (int i = 0; i < 40; ++i) w.Put(8, 0);
    Decoder d;
    Bytes b = w.bytes();
    int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 0;
    unsigned long rate = 0, channels = 0;
    EXPECT_EQ(d->Init(b.data(), b.size(), &consumed, &needed, &frame_bytes, &rate, &channels,
                      &frame_length, &sync),
              0);
    EXPECT_EQ(sync, 0);
    EXPECT_EQ(frame_bytes, 300);
    // Whole bytes are counted, so the 57th bit is left out.
    EXPECT_EQ(consumed, 7);  // 1 + 56 bits
    EXPECT_EQ(rate, 48000u);
  }
  {  // After the first header, a frame with a changed fixed header is not a frame start.
    Bytes changed = stream;
    // Bit 6 of this byte is the lowest channel configuration bit; the frame length is untouched.
    // The third frame is used because the first header sets what later ones are compared with.
    changed[frames[2].start + 3] ^= 0x40;  // channel configuration 2 -> 3
    Decoder d;
    std::vector<Found> expected = frames;
    expected.erase(expected.begin() + 2);
    const std::vector<Found> walked = WalkWhole(d, changed);
    // The walk must go from the frame before the change straight to the one behind it.
    ASSERT_GE(walked.size(), 3u);
    EXPECT_EQ(walked[1], frames[1]);
    EXPECT_EQ(walked[2], frames[3]);
  }
  {  // Junk between frames is stepped over.
    // The junk holds near misses: FF FF has the sync bits but a nonzero layer, and FF F1 00 starts
    // like a header without CRC, but its profile and rate index of 0 do not match the stream's.
    const Bytes junk = {0x00, 0xFF, 0xFF, 0x00, 0x12, 0xFF, 0xF1, 0x00, 0x55};
    Bytes with_junk;
    std::vector<Found> expected;
    for (size_t i = 0; i < frames.size(); ++i) {
      // Junk goes before frames 1, 4, 7 and so on, never before frame 0, so Init still starts on a
      // real header.
      if (i % 3 == 1) with_junk.insert(with_junk.end(), junk.begin(), junk.end());
      expected.push_back({with_junk.size(), frames[i].length});
      with_junk.insert(with_junk.end(), stream.begin() + frames[i].start,
                       stream.begin() + frames[i].start + frames[i].length);
    }
    Decoder d;
    EXPECT_EQ(WalkWhole(d, with_junk), expected);
    Decoder pieces;
    // In pieces of 7 the 9 junk bytes cannot arrive in one piece, so the search has to carry on
    // across a refill.
    EXPECT_EQ(WalkPieces(pieces, with_junk, 7), expected);
  }
}

TEST(AacdecStream, AdtsHeaderFields) {
  struct Case {
    int sf_index;
    int channel_configuration;
    int profile;
    // The result and sync are separate answers: a Main profile header is found, so sync is 0, yet
    // Init refuses it with -1. The channel count is reported in the refused cases too.
    int init_result;
    int sync;
    unsigned long channels;
  };
  const std::vector<Case> cases = {
      {3, 7, 1, 0, 0, 8},   // channel configuration 7 reports 8 channels
      {4, 2, 1, 0, 0, 2},
      {3, 2, 0, -1, 0, 2},  // Main profile: found, but refused
      {13, 2, 1, -1, 1, 2}, // no rate for index 13
      {15, 2, 1, -1, 1, 2},
  };
  for (const Case& c : cases) {
    // The trace packs the case into one number: 371 is index 3, configuration 7, profile 1.
    SCOPED_TRACE(c.sf_index * 100 + c.channel_configuration * 10 + c.profile);
    BitWriter w;
    // Three equal frames of 20 bytes, 7 of header and 13 zero bytes, so the first header has its
    // lookahead and real successors.
    for (int i = 0; i < 3; ++i) {
      AdtsFields f;
      f.sf_index = c.sf_index;
      f.channel_configuration = c.channel_configuration;
      f.profile = c.profile;
      f.frame_length = 20;
      PutAdtsHeader(&w, f);
      w.Put(13 * 8, 0);
    }
    Bytes b = w.bytes();
    Decoder d;
    int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 0;
    unsigned long rate = 0, channels = 0;
    EXPECT_EQ(d->Init(b.data(), b.size(), &consumed, &needed, &frame_bytes, &rate, &channels,
                      &frame_length, &sync),
              c.init_result);
    EXPECT_EQ(sync, c.sync);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(d->GetStreamType(), 1);
    // An index of 13 or 15 in the header must not be kept, since sf_index is used to look up
    // tables.
    EXPECT_LE(d.impl()->sf_index, 11);
    if (c.sync == 0) {
      EXPECT_EQ(d->GetNumFrameBytes(nullptr, nullptr), 20);
      EXPECT_EQ(d->GetADTSAACPayloadLength(), 13);
      EXPECT_EQ(d->GetNumPayloads(), 1);
    } else {
      // After a header without a usable rate, searching on must keep answering 1 even though more
      // such headers follow.
      EXPECT_EQ(d->SeekSync(b.data() + consumed, b.size() - consumed, &consumed, &needed,
                            &frame_bytes),
                1);
    }
  }
}

TEST(AacdecStream, OldSyntaxAdtsAfterSetOldSyntax) {
  const Bytes stream = LoadStream(*aactest::findCorpusStream("stereo_48k"));
  ASSERT_FALSE(stream.empty());
  std::vector<Found> expected;
  // The builder also gives the new frame positions; the walker used elsewhere is not applied to
  // the old syntax.
  const Bytes old = ToOldSyntax(stream, &expected);

  const std::string path = aactest::scratchPath("old_adts", "aac");
  ASSERT_TRUE(aactest::writeFile(path, old));
  const std::string wav_path = aactest::scratchPath("old_adts", "wav");
  // With -t faad assumes the old ADTS format, so an independent decoder confirms that the built
  // stream is well formed before ours is judged on it.
  ASSERT_TRUE(aactest::run("faad -t -q -o '" + wav_path + "' '" + path + "' >/dev/null 2>&1"));
  aactest::Wav wav;
  ASSERT_TRUE(aactest::readWav(wav_path, &wav));
  EXPECT_EQ(wav.channels, 2);
  // A lower bound with two frames of slack, because faad may put out fewer frames than it reads.
  EXPECT_GE(wav.samples.size(), (expected.size() - 2) * 1024 * 2);
  std::remove(path.c_str());
  std::remove(wav_path.c_str());

  Decoder d;
  // This has to come before the walk, since Init already parses the first header.
  d->SetOldSyntax();
  int errors = 0;
  const auto on_frame = [&](size_t, const uint8_t* payload, int bytes) {
    _DECODERFRAMEINFO info{};
    Bytes copy(payload, payload + bytes);
    const int counted = d->CountFrameBytes(&info, copy.data(), bytes);
    errors += info.error != 0;
    // A raw block of 100 bytes ends with 0 to 7 alignment bits, so its content is 793 to 800 bits.
    // Behind the 2 header bits it ends at bit 795 to 802, which is byte 100 or 101 of the 101
    // handed over.
    EXPECT_GE(counted, bytes - 1);  // the block ends in the frame's last or last-but-one byte
    EXPECT_LE(counted, bytes);
  };
  EXPECT_EQ(WalkWhole(d, old, on_frame), expected);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(d->GetADTSSyntaxDefinition(), 0);
  // The payload runs from the header's 8th byte (its first 2 bits are the header's) to the end.
  EXPECT_EQ(d->GetADTSAACPayloadLength(), expected.back().length - 7);
}

TEST(AacdecStream, AdifStreamWithProgramConfiguration) {
  const aactest::CorpusStream& s = *aactest::findCorpusStream("stereo_48k");
  Bytes stream = LoadStream(s);
  ASSERT_FALSE(stream.empty());
  const Bytes raw = ToRawBlocks(stream);
  ASSERT_FALSE(raw.empty());
  size_t header_bytes = 0;
  Bytes adif = MakeStereoAdif(raw, 3, &header_bytes);  // 48 kHz

  const std::string path = aactest::scratchPath("adif", "aac");
  ASSERT_TRUE(aactest::writeFile(path, adif));
  std::vector<int16_t> pcm;
  // faad has to accept the file first, so that a wrongly built header is not mistaken for a
  // decoder error.
  ASSERT_TRUE(aactest::decodeWithFaad(path, &pcm));
  EXPECT_GE(pcm.size(), (SplitFrames(stream).size() - 2) * 1024 * 2);
  std::remove(path.c_str());

  Decoder d;
  int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 1;
  unsigned long rate = 0, channels = 0;
  // For ADIF a successful Init returns the header's length, where ADTS gives 0. sync starts at 1
  // so that the 0 checked next must have been written.
  ASSERT_EQ(d->Init(adif.data(), adif.size(), &consumed, &needed, &frame_bytes, &rate, &channels,
                    &frame_length, &sync),
            static_cast<int>(header_bytes));
  EXPECT_EQ(sync, 0);
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(channels, 2u);
  EXPECT_EQ(frame_length, 1024);
  EXPECT_EQ(d->GetStreamType(), 0);
  EXPECT_EQ(d->IsSeekable(), 0);
  // ADIF blocks have no headers, so there is no frame size to report, and SeekSync answers 0
  // without a search.
  EXPECT_EQ(d->GetNumFrameBytes(nullptr, adif.data()), 0);
  EXPECT_EQ(d->SeekSync(adif.data(), adif.size(), &consumed, &needed, &frame_bytes), 0);
  // Block after block, each measured by CountFrameBytes.
  size_t pos = header_bytes;
  size_t blocks = 0;
  while (pos < adif.size()) {
    _DECODERFRAMEINFO info{};
    // The length of a block is not known beforehand, so all remaining bytes are offered and the
    // returned count alone locates the next block.
    const int n = d->CountFrameBytes(&info, adif.data() + pos, static_cast<int>(adif.size() - pos));
    ASSERT_EQ(info.error, 0) << "block " << blocks;
    // Zero would leave pos where it is and loop for ever.
    ASSERT_GT(n, 0);
    pos += n;
    ++blocks;
  }
  // Together with the block count this shows that no block was split, merged or cut short on the
  // way to the end.
  EXPECT_EQ(pos, adif.size());
  EXPECT_EQ(blocks, SplitFrames(stream).size());
}

TEST(AacdecStream, ConfigurationForm) {
  struct Case {
    uint32_t rate;
    int16_t channels;
    const char* layout;
  };
  for (const Case& c : {Case{48000, 2, nullptr}, Case{44100, 1, nullptr}, Case{48000, 4, "quad"},
                        Case{48000, 6, "5.1"}}) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels));
    AACEncoderUserConfig user{};
    user.msSwitch = 2;
    user.isSwitch = 2;
    user.pnsSwitch = 2;
    user.bitrateKbps = static_cast<int16_t>(64 * c.channels);
    user.sampleRate = c.rate;
    user.channels = c.channels;
    user.layoutName = c.layout;
    AACEncoderConfig config{};
    LoadAACEncoderConfiguration(&config, &user);
    // Shows that loading accepted the layout before anything is derived from it.
    ASSERT_GT(config.numElements, 0);
    Bytes asc(64);
    asc.resize(AACGetMP4ConfigInfo(&config, asc.data(), static_cast<int>(asc.size())));
    ASSERT_GE(asc.size(), 2u);

    Decoder d;
    unsigned long rate = 0, channels = 0;
    int frame_length = 0;
    EXPECT_EQ(InitRaw(d, asc, &rate, &channels, &frame_length), 0);
    // The expected values come from config, which the AudioSpecificConfig is written from, and not
    // from the values requested in c.
    EXPECT_EQ(rate, static_cast<unsigned long>(config.sampleRate));
    EXPECT_EQ(channels, static_cast<unsigned long>(config.channels));
    EXPECT_EQ(frame_length, 1024);
    EXPECT_EQ(d->GetStreamType(), 2);
    EXPECT_EQ(d->IsSeekable(), 1);
    EXPECT_EQ(d->GetNumPayloads(), 1);
    EXPECT_EQ(d->GetFrameLength(), 1024);
    EXPECT_EQ(d->GetCurrentConfiguration()->profile, 2);  // audio object type
    EXPECT_EQ(d->GetCurrentConfiguration()->sample_rate, static_cast<uint64_t>(config.sampleRate));
    // Raw blocks have no sync headers, so the search reports failure; the null outputs are part of
    // the check.
    EXPECT_EQ(d->SeekSync(asc.data(), asc.size(), nullptr, nullptr, nullptr), 1);
  }

  // One decoder goes through all the refused configurations, so the valid one at the end also
  // shows that a failure does not block a later Init.
  Decoder d;
  unsigned long rate = 0, channels = 0;
  int frame_length = 0;
  // The last argument selects 960-sample frames. They are refused, but the frame length is still
  // reported and kept.
  EXPECT_EQ(InitRaw(d, LcConfig(3, 2, 1), &rate, &channels, &frame_length), -1);
  EXPECT_EQ(frame_length, 960);
  EXPECT_EQ(d->GetFrameLength(), 960);
  EXPECT_EQ(InitRaw(d, LcConfig(13, 2)), -1);
  EXPECT_LE(d.impl()->sf_index, 11);
  // One byte cannot hold the configuration: object type, rate index, channel configuration and the
  // three flags behind them take 16 bits.
  EXPECT_EQ(InitRaw(d, {0x12}), -1);
  EXPECT_EQ(d->Init(nullptr, 2, &rate, &channels, &frame_length), -1);
  EXPECT_EQ(InitRaw(d, LcConfig(4, 1), &rate, &channels), 0);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(channels, 1u);
}

TEST(AacdecStream, ConfigurationRecord) {
  Decoder d;
  // This points at the decoder's own record, so the reads after SetConfiguration see what was
  // stored.
  _DECODERCONF* conf = d->GetCurrentConfiguration();
  EXPECT_EQ(conf->decimation, 1);
  EXPECT_EQ(conf->interpolation, 1);
  EXPECT_EQ(conf->profile, 1);
  EXPECT_EQ(conf->sample_rate, 44100u);
  EXPECT_EQ(conf->output_type, 1);
  conf->decimation = 2;
  // The 5s must not arrive: decimation keeps the 2 written directly above and interpolation its
  // default of 1, while the other checked fields are taken over.
  _DECODERCONF mine{7, 5, 5, 1, 32000, 4};
  EXPECT_EQ(d->SetConfiguration(&mine), 1);
  EXPECT_EQ(conf->decimation, 2);     // kept
  EXPECT_EQ(conf->interpolation, 1);  // kept
  EXPECT_EQ(conf->reserved0, 7u);
  EXPECT_EQ(conf->output_type, 4);
  // The stream form takes its first rate from the configuration: 32000 Hz is index 5.
  Bytes none = {0, 0, 0, 0, 0, 0, 0, 0};
  // Eight zero bytes hold no header, so the rate reported can only come from the configuration.
  int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 0;
  unsigned long rate = 0, channels = 0;
  d->Init(none.data(), none.size(), &consumed, &needed, &frame_bytes, &rate, &channels,
          &frame_length, &sync);
  EXPECT_EQ(rate, 32000u);
  // A buffer starting "ADIF" after the stream was marked ADTS is searched as ADTS.
  Bytes adif = {'A', 'D', 'I', 'F', 0, 0, 0, 0, 0, 0};
  d->Init(adif.data(), adif.size(), &consumed, &needed, &frame_bytes, &rate, &channels,
          &frame_length, &sync);
  // On a fresh decoder the same four letters select the ADIF form with type 0; here the earlier
  // Init has settled the type.
  EXPECT_EQ(d->GetStreamType(), 1);
}

// Decoding our own encoder's streams: three raw data blocks per ADTS frame give three payloads
// per Decode call and the same quality as one block per frame.
TEST(AacdecStream, OwnEncoderMultiBlockStreamsDecode) {
  std::vector<double> input;  // the left channel EncodeOwnStream codes
  for (int n = 0; n < 36 * 1024; ++n) {
    const double click = (n % 12000) < 40 ? 12000.0 * ((n * 7919) % 13 - 6) / 6 : 0.0;
    // The cast truncates as the encoder's input did, so the reference matches what was coded
    // sample for sample.
    input.push_back(static_cast<int16_t>(8000 * std::sin(n * 0.0577) + click));
  }
  double snr[2] = {};
  for (const int blocks : {1, 3}) {
    SCOPED_TRACE(blocks);
    const Bytes stream = EncodeOwnStream(blocks, 36);
    const DecodedStream d = DecodeFile(stream, 1);
    EXPECT_EQ(d.failed_frames, 0);
    // Frames are counted per ADTS frame, 36 or 12, while the amount of audio stays the same: 36 *
    // 1024 samples * 2 channels * 2 bytes = 147456 bytes.
    EXPECT_EQ(d.frames, 36 / blocks);
    EXPECT_EQ(d.pcm.size(), 36u * 1024 * 2 * 2);
    const std::vector<double> left =
        aactest::channelOf(std::vector<int16_t>(reinterpret_cast<const int16_t*>(d.pcm.data()),
                                                reinterpret_cast<const int16_t*>(d.pcm.data()) + d.pcm.size() / 2),
                           2, 0);
    // Encoding and decoding delay the signal, so the offset is measured before the comparison; an
    // unaligned difference would say nothing about quality.
    const int delay = aactest::findDelay(input, left, 2048);
    // The comparison picks the slot: index 0 for one block, index 1 for three.
    snr[blocks == 3] = aactest::snrDb(input, left, delay, 2048);
    if (blocks == 1) {  // ffmpeg decodes one block per frame only: within 1 LSB of it
      const std::string path = aactest::scratchPath("own", "aac");
      ASSERT_TRUE(aactest::writeFile(path, stream));
      std::vector<int16_t> ff;
      ASSERT_TRUE(aactest::decodeWithFfmpeg(path, &ff));
      std::remove(path.c_str());
      const int16_t* ours = reinterpret_cast<const int16_t*>(d.pcm.data());
      // Equal sizes are required before the loop, which indexes ours by ffmpeg's sample count.
      ASSERT_EQ(ff.size(), d.pcm.size() / 2);
      int worst = 0;
      for (size_t i = 0; i < ff.size(); ++i) worst = std::max(worst, std::abs(ff[i] - ours[i]));
      EXPECT_LE(worst, 1);
    }
  }
  std::printf("[ own       ] SNR one block %.2f dB, three blocks %.2f dB\n", snr[0], snr[1]);
  // The floor rules out two equally broken decodes, which the closeness check below would accept.
  EXPECT_GT(snr[0], 10.0);
  EXPECT_NEAR(snr[1], snr[0], 0.5);
}

}  // namespace
}  // namespace aacdectest

#include "adts_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>

#include "aacdec/aac_decoder.h"
#include "asc_reader.h"
#include "bitbuffer.h"
#include "command.h"
#include "kubc_parser.h"

namespace vekdemo {
namespace {

constexpr size_t kMinHeaderBytes = 7;
constexpr size_t kMaxFrameBytes = 8191;  // the 13-bit frame_length field
constexpr int kStreamTypeAdts = 1;
constexpr int kRunHeaders = 3;
// What one header search may look at: the decoder gives up after 2^18 bits, and a header it finds
// at the end of those takes 15 bytes more.
constexpr size_t kSearchBytes = (size_t(1) << 15) + 64;
// MPEG-TS: packets of 188 bytes, each opening with a sync byte (192 in M2TS, behind a 4-byte time;
// 204 with Reed-Solomon bytes behind); LooksLikeTs looks for a run of them in the first
// kTsSearchBytes (a file cut mid-packet, or damaged at its start).
constexpr size_t kTsPacketBytes[] = {188, 192, 204};
constexpr uint8_t kTsSync = 0x47;
constexpr int kTsPackets = 8, kTsShortPackets = 3;
constexpr size_t kTsSearchBytes = size_t(64) << 10;
constexpr unsigned long kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                      24000, 22050, 16000, 12000, 11025, 8000};

// The 13-bit frame_length field of the header bytes at h (7 bytes readable).
size_t LengthField(const uint8_t* h) {
  return (size_t(h[3] & 0x03) << 11) | (size_t(h[4]) << 3) | size_t(h[5] >> 5);
}

// The header bytes at a and b (7 bytes readable each) state the same fixed part (the first 28 bits,
// byte-aligned) and the same number of raw data blocks.
bool Agree(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && (a[3] & 0xF0) == (b[3] & 0xF0) &&
         (a[6] & 0x03) == (b[6] & 0x03);
}

// The header bytes at a and b decode alike: the same profile, sampling-frequency index, channel
// configuration and number of raw data blocks (the ID, the CRC and the copy bits may differ).
bool SameFormat(const uint8_t* a, const uint8_t* b) {
  return (a[2] & 0xFD) == (b[2] & 0xFD) && (a[3] & 0xC0) == (b[3] & 0xC0) && (a[6] & 0x03) == (b[6] & 0x03);
}

int RateIndex(const uint8_t* h) { return (h[2] >> 2) & 0x0F; }
int ChannelConfiguration(const uint8_t* h) { return ((h[2] & 0x01) << 2) | (h[3] >> 6); }
// The channels of a channel configuration (7 is 8 channels; 0 leaves them to a program config element).
int ConfigurationChannels(int configuration) { return configuration == 7 ? 8 : configuration; }
// The raw data blocks per frame the header bytes at h announce.
int BlockCount(const uint8_t* h) { return (h[6] & 0x03) + 1; }
// The length of the header at h (7 bytes readable): 7 bytes, with a CRC word 2 more per block.
size_t HeaderBytes(const uint8_t* h) {
  return (h[1] & 0x01) ? kMinHeaderBytes : kMinHeaderBytes + 2 * size_t(BlockCount(h));
}

// "AAC-LC, 2 channels at 48000 Hz" for the header bytes at h.
std::string FormatText(const uint8_t* h) {
  static const char* const kProfiles[4] = {"AAC Main", "AAC-LC", "AAC SSR", "AAC LTP"};
  const int rateIndex = RateIndex(h), configuration = ChannelConfiguration(h);
  const int channels = ConfigurationChannels(configuration);
  std::string text = std::string(kProfiles[h[2] >> 6]) + ", ";
  text += configuration == 0 ? std::string("channels from a program config element")
                             : std::to_string(channels) + (channels == 1 ? " channel" : " channels");
  text += rateIndex < 12 ? " at " + std::to_string(kRates[rateIndex]) + " Hz" : " at an unknown rate";
  if (BlockCount(h) > 1) text += ", " + std::to_string(BlockCount(h)) + " raw data blocks per frame";
  return text;
}

// A syncword and layer 0 at data, which holds [size] bytes.
bool StartsWithSync(const uint8_t* data, size_t size) {
  return size >= kMinHeaderBytes && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

// The frame whose header is at h (a syncword, of [left] bytes readable) ends where the bytes end,
// or a header of the same format follows it.
bool EndsOrRepeats(const uint8_t* h, size_t left) {
  const size_t length = LengthField(h);
  return length == left ||
         (length < left && StartsWithSync(h + length, left - length) && SameFormat(h, h + length));
}

// A header could start at x: a syncword, layer 0, a sampling-frequency index of the table (any
// index with anyRate) and a frame length beyond the header (7 bytes, 9 with a CRC word), all
// below limit.
bool Plausible(FileWindow& w, uint64_t x, uint64_t limit, bool anyRate = false) {
  if (x >= limit || limit - x < kMinHeaderBytes) return false;
  const uint8_t* h = w.At(x, kMinHeaderBytes);
  if (!StartsWithSync(h, kMinHeaderBytes) || (!anyRate && RateIndex(h) > 11)) return false;
  return LengthField(h) > ((h[1] & 0x01) ? kMinHeaderBytes : kMinHeaderBytes + 2);
}

// The headers from x on that agree with the one at x and follow each other by their length
// fields, at most maxFrames of them, below limit; *end: where the last one counted ends.
int CountRun(FileWindow& w, uint64_t x, uint64_t limit, int maxFrames, uint64_t* end, bool anyRate = false) {
  *end = x;
  if (!Plausible(w, x, limit, anyRate)) return 0;
  uint8_t first[kMinHeaderBytes];
  std::copy_n(w.At(x, kMinHeaderBytes), kMinHeaderBytes, first);
  uint64_t at = x;
  int k = 0;
  while (k < maxFrames && Plausible(w, at, limit, anyRate)) {
    const uint8_t* h = w.At(at, kMinHeaderBytes);
    if (!Agree(first, h)) break;
    at += LengthField(h);
    ++k;
    if (at >= limit) break;
  }
  *end = at;
  return k;
}

// The first 0xFF byte in [x, limit); limit when there is none. It scans what the window holds
// from x before loading more, so that a search from one 0xFF byte to the next reads the file once.
uint64_t NextFF(FileWindow& w, uint64_t x, uint64_t limit) {
  while (x < limit) {
    const size_t held = w.Readable(x);
    const size_t n = size_t(std::min<uint64_t>(limit - x, held > 0 ? held : FileWindow::kBytes));
    const uint8_t* p = w.At(x, n);
    const void* found = std::memchr(p, 0xFF, n);
    if (found) return x + uint64_t(static_cast<const uint8_t*>(found) - p);
    x += n;
  }
  return limit;
}

// The first byte in [from, scanEnd) at which kRunHeaders agreeing headers follow each other (fewer
// when the last one ends the file): where a stream's configuration can be trusted. scanEnd when
// there is none.
uint64_t FindRun(FileWindow& w, uint64_t from, uint64_t scanEnd) {
  for (uint64_t x = NextFF(w, from, scanEnd); x < scanEnd; x = NextFF(w, x + 1, scanEnd)) {
    uint64_t end = 0;
    const int k = CountRun(w, x, w.size(), kRunHeaders, &end);
    if (k == kRunHeaders || (k > 0 && end == w.size())) return x;
  }
  return scanEnd;
}

// The first header of the longest run of agreeing headers from `from` on (the first of the
// longest), of any sampling-frequency index with anyRate; the file's size when there is none.
// With `decodes` (whether the run of k headers at x holds frames that decode), the longest of the
// runs that decode, when any does: chained headers over noise do not outvote the stream.
uint64_t LongestRun(FileWindow& w, uint64_t from, bool anyRate = false,
                    const std::function<bool(uint64_t x, int k)>& decodes = nullptr) {
  const uint64_t size = w.size();
  uint64_t best = size, good = size;
  int bestFrames = 0, goodFrames = 0;
  uint64_t x = NextFF(w, from, size);
  while (x < size) {
    uint64_t end = 0;
    const int k = CountRun(w, x, size, INT_MAX, &end, anyRate);
    if (k >= kRunHeaders || (k > 0 && end == size)) {
      if (k > bestFrames) {
        best = x;
        bestFrames = k;
      }
      if (decodes && k > goodFrames && decodes(x, k)) {
        good = x;
        goodFrames = k;
      }
      x = NextFF(w, end, size);
    } else {
      x = NextFF(w, x + 1, size);
    }
  }
  return goodFrames > 0 ? good : best;
}

// ISO base media files (MP4, M4A, MOV) begin with one of these boxes.
bool IsoMedia(const uint8_t* data, size_t size) {
  static const char* const kBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide"};
  if (size < 8) return false;
  for (const char* box : kBoxes)
    if (std::memcmp(data + 4, box, 4) == 0) return true;
  return false;
}

// The size of four 7-bit bytes at h (an ID3v2 header's or footer's); -1 when a byte has its top
// bit set.
int64_t SyncSafe(const uint8_t* h) {
  int64_t size = 0;
  for (int k = 0; k < 4; ++k) {
    if (h[k] & 0x80) return -1;
    size = size << 7 | h[k];
  }
  return size;
}

constexpr size_t kId3v2Header = 10, kApeHeader = 32, kId3v1Bytes = 128;
constexpr uint32_t kApeIsHeader = 1u << 29, kApeHasHeader = 1u << 31;

uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The bytes of an ID3v2 tag at x: "ID3", two version bytes, flags and a size of four 7-bit bytes;
// the 10-byte header, the size, and a 10-byte footer when its flag (0x10) is set. 0 without one,
// and for a tag that states more bytes than [x, limit) holds.
uint64_t Id3v2Bytes(FileWindow& w, uint64_t x, uint64_t limit) {
  if (x >= limit || limit - x < kId3v2Header) return 0;
  const uint8_t* h = w.At(x, kId3v2Header);
  if (std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF) return 0;
  const int64_t size = SyncSafe(h + 6);
  if (size < 0) return 0;
  const uint64_t bytes = kId3v2Header + uint64_t(size) + ((h[5] & 0x10) ? kId3v2Header : 0);
  return bytes <= limit - x ? bytes : 0;
}

// A tag that begins at x and ends by limit: an ID3v2 tag, an APEv2 tag that opens with its header
// ("APETAGEX", its size counting what follows the header), or an ID3v1 block ("TAG", 128 bytes)
// that limit, a tag or a frame header follows. Its bytes and *what it is; 0 when none begins there.
uint64_t TagAt(FileWindow& w, uint64_t x, uint64_t limit, const char** what) {
  if (x >= limit || limit - x < 3) return 0;
  if (const uint64_t id3 = Id3v2Bytes(w, x, limit)) {
    *what = "an ID3v2 tag";
    return id3;
  }
  const uint64_t room = limit - x;
  const uint8_t* h = w.At(x, kApeHeader);
  if (room >= kApeHeader && std::memcmp(h, "APETAGEX", 8) == 0 && (LittleEndian32(h + 20) & kApeIsHeader)) {
    const uint64_t bytes = kApeHeader + LittleEndian32(h + 12);
    *what = "an APEv2 tag";
    return bytes <= room ? bytes : 0;
  }
  if (room >= kId3v1Bytes && std::memcmp(h, "TAG", 3) == 0) {
    const uint64_t behind = x + kId3v1Bytes;
    const uint8_t* b = w.At(behind, kApeHeader);
    const size_t held = size_t(std::min<uint64_t>(limit - behind, kApeHeader));
    if (behind == limit || StartsWithSync(b, held) || (held >= 8 && std::memcmp(b, "APETAGEX", 8) == 0) ||
        (held >= 3 && (std::memcmp(b, "ID3", 3) == 0 || std::memcmp(b, "TAG", 3) == 0))) {
      *what = "an ID3v1 tag";
      return kId3v1Bytes;
    }
  }
  return 0;
}

// A tag that ends at end and begins at or after floor, found from its end: an ID3v1 block, an
// APEv2 tag by its footer, an ID3v2 tag by its footer ("3DI"). Its bytes and *what it is; 0 when
// none ends there.
uint64_t TagEndingAt(FileWindow& w, uint64_t floor, uint64_t end, const char** what) {
  if (end <= floor) return 0;
  const uint64_t room = end - floor;
  if (room >= kId3v1Bytes && std::memcmp(w.At(end - kId3v1Bytes, 3), "TAG", 3) == 0) {
    *what = "an ID3v1 tag";
    return kId3v1Bytes;
  }
  if (room >= kApeHeader) {
    const uint8_t* f = w.At(end - kApeHeader, kApeHeader);
    const uint32_t flags = LittleEndian32(f + 20);
    if (std::memcmp(f, "APETAGEX", 8) == 0 && !(flags & kApeIsHeader)) {
      const uint64_t bytes = uint64_t(LittleEndian32(f + 12)) + ((flags & kApeHasHeader) ? kApeHeader : 0);
      *what = "an APEv2 tag";
      return bytes >= kApeHeader && bytes <= room ? bytes : 0;
    }
  }
  if (room >= 2 * kId3v2Header) {
    const uint8_t* f = w.At(end - kId3v2Header, kId3v2Header);
    const int64_t size = std::memcmp(f, "3DI", 3) == 0 ? SyncSafe(f + 6) : -1;
    const uint64_t bytes = size >= 0 ? uint64_t(size) + 2 * kId3v2Header : 0;
    if (bytes > 0 && bytes <= room && Id3v2Bytes(w, end - bytes, end) == bytes) {
      *what = "an ID3v2 tag";
      return bytes;
    }
  }
  return 0;
}

// Behind the tags that follow each other from x on, however many (x without any).
uint64_t SkipTags(FileWindow& w, uint64_t x, uint64_t limit) {
  const char* what = nullptr;
  while (const uint64_t bytes = TagAt(w, x, limit, &what)) x += bytes;
  return x;
}

constexpr uint32_t kIdPce = 5;

// The channels a program config element lists, by group.
struct ElementLayout {
  int front = 0, side = 0, back = 0, lfe = 0;
  bool cut = false;  // the block opens with an element that runs past its end

  int channels() const { return front + side + back + lfe; }
  // "6 channels (3 front, 2 back, 1 LFE)"
  std::string Text() const {
    std::string groups;
    const std::pair<int, const char*> parts[] = {{front, "front"}, {side, "side"}, {back, "back"}, {lfe, "LFE"}};
    for (const auto& [count, name] : parts)
      if (count > 0) groups += (groups.empty() ? "" : ", ") + std::to_string(count) + " " + name;
    return std::to_string(channels()) + (channels() == 1 ? " channel" : " channels") +
           (groups.empty() ? "" : " (" + groups + ")");
  }
};

// The AudioSpecificConfig of an ADTS header's fields: AAC object type profile + 1, the
// sampling-frequency index, the channel configuration and a GASpecificConfig of 1024-sample
// frames without a core coder or extension. With `block` (channel configuration 0), the program
// config element that opens that raw data block of `size` bytes follows, field by field, its
// comment aligned from the start of the configuration as it was from the start of the block;
// *layout then holds the element's channels. Empty when the block does not open with a whole
// element (layout->cut: it opens with one that the block's end cuts short).
std::vector<uint8_t> AudioSpecificConfig(int profile, int rateIndex, int channelConfiguration,
                                         const uint8_t* block = nullptr, size_t size = 0,
                                         ElementLayout* layout = nullptr) {
  // Room for the longest: 2 bytes, and an element of 15 elements in each list with a comment of
  // 255 bytes (about 310 bytes).
  uint8_t bytes[512] = {};
  vekaudiocodec::BitBuffer out;
  vekaudiocodec::bs_init(&out, bytes, int32_t(sizeof bytes));
  vekaudiocodec::bs_putbits(&out, 5, uint32_t((profile & 3) + 1));
  vekaudiocodec::bs_putbits(&out, 4, uint32_t(rateIndex & 0x0F));
  vekaudiocodec::bs_putbits(&out, 4, uint32_t(channelConfiguration & 0x0F));
  vekaudiocodec::bs_putbits(&out, 3, 0);
  const auto written = [&out, &bytes] {
    return std::vector<uint8_t>(bytes, bytes + (vekaudiocodec::bs_bits_processed(&out) + 7) / 8);
  };
  if (!block) return written();
  // The bit reader only reads; it takes a mutable pointer for its writing half.
  vekaudiocodec::BitBuffer in;
  vekaudiocodec::bs_init(&in, const_cast<uint8_t*>(block), int32_t(size));
  if (vekaudiocodec::bs_getbits(&in, 3) != kIdPce) return {};
  const auto copy = [&in, &out](int count) {
    const uint32_t v = vekaudiocodec::bs_getbits(&in, count);
    vekaudiocodec::bs_putbits(&out, count, v);
    return int(v);
  };
  copy(4 + 2 + 4);  // element_instance_tag, object_type, sampling_frequency_index
  const int front = copy(4), side = copy(4), back = copy(4), lfe = copy(2), data = copy(3),
            coupling = copy(4);
  if (copy(1)) copy(4);  // mono mixdown
  if (copy(1)) copy(4);  // stereo mixdown
  if (copy(1)) copy(3);  // matrix mixdown
  ElementLayout found;
  found.lfe = lfe;
  int* const groups[3] = {&found.front, &found.side, &found.back};
  const int elements[3] = {front, side, back};
  for (int g = 0; g < 3; ++g) {
    for (int k = 0; k < elements[g]; ++k) {
      *groups[g] += copy(1) ? 2 : 1;
      copy(4);
    }
  }
  for (int k = 0; k < lfe + data; ++k) copy(4);
  for (int k = 0; k < coupling; ++k) copy(5);
  vekaudiocodec::bs_read_byte_align(&in);
  vekaudiocodec::bs_write_byte_align(&out);
  for (int k = copy(8); k > 0; --k) copy(8);  // the comment
  found.cut = vekaudiocodec::bs_overrun(&in);
  *layout = found;
  if (found.cut || vekaudiocodec::bs_overrun(&out)) return {};
  return written();
}

// Whether an ADTS stream can begin at byte from: a frame header there, or a run of them further on.
bool StreamFrom(FileWindow& w, uint64_t from) {
  const uint64_t size = w.size();
  const size_t head = size_t(std::min<uint64_t>(size - from, kMinHeaderBytes));
  return StartsWithSync(w.At(from, head), head) || FindRun(w, from, size) < size;
}

// Where the search for the stream begins: behind an ID3v2 tag at the start, unless nothing behind
// it is ADTS (a damaged size that takes the stream into the tag); then at byte 0, as without a tag.
uint64_t SearchStart(FileWindow& w) {
  const uint64_t tag = Id3v2Bytes(w, 0, w.size());
  return tag == 0 || StreamFrom(w, tag) ? tag : 0;
}

unsigned char* Mutable(const uint8_t* p) { return const_cast<unsigned char*>(p); }

// The channel elements of the raw data block of `size` bytes at `block`, in stream order: 'S' per
// single channel element, 'C' per channel pair element, 'L' per LFE element; "" when the codec's
// element parser cannot read the block to its end, or it carries no channel.
std::string BlockElements(const uint8_t* block, size_t size, int rateIndex) {
  if (!block || size == 0 || rateIndex < 0 || rateIndex > 11) return "";
  // The parser only reads; its buffer record serves writers too.
  KUBC_Buffer range{const_cast<uint8_t*>(block), size, 0};
  KUBC_array list{nullptr, sizeof(KUBC_element), 0, 0};
  std::string kinds;
  if (KUBC_aac_Parse(&range, rateIndex, &list) == 0) {
    for (uint32_t i = 0; i < list.count; ++i) {
      const uint8_t id = static_cast<const KUBC_element*>(list.data)[i].id;
      if (id == KUBC_ID_SCE || id == KUBC_ID_CPE || id == KUBC_ID_LFE)
        kinds += id == KUBC_ID_SCE ? 'S' : id == KUBC_ID_CPE ? 'C' : 'L';
    }
  }
  list.count = 0;
  KUBC_array_ShrinkToFit(&list);
  return kinds;
}

int ElementChannels(const std::string& kinds) {
  int n = 0;
  for (char k : kinds) n += k == 'C' ? 2 : 1;
  return n;
}

// "SCE CPE SCE" for "SCS".
std::string ElementNames(const std::string& kinds) {
  std::string text;
  for (char k : kinds)
    text += std::string(text.empty() ? "" : " ") + (k == 'C' ? "CPE" : k == 'S' ? "SCE" : "LFE");
  return text;
}

// The elements channel configurations 1 to 7 list, and their layouts.
const char* const kConfigurationElements[8] = {"", "S", "C", "SC", "SCS", "SCC", "SCCL", "SCCCL"};
const char* const kConfigurationLayouts[8] = {"", "mono", "stereo", "3.0", "4.0", "5.0", "5.1", "7.1"};

// The layouts frames of a channel configuration's channel count may carry in place of its
// elements, which only a program config element describes: `lists` are that element's front,
// side and back lists, each closed by '/', then an 'L' per LFE element. GStreamer's ADTS headers
// state the channel count over them; an MP4 file of the same frames carries the element.
struct CarriedLayout {
  const char* carried;   // the frames' elements
  const char* name;      // the layout
  const char* channels;  // its channels in coded order
  const char* lists;
};
constexpr CarriedLayout kCarriedLayouts[] = {
    {"CC", "quad", "FL FR BL BR", "C//C/"},
    {"CL", "2.1", "FL FR LFE", "C///L"},
};

// The program config element (its id first, as it opens a raw data block) of `lists`, in
// `bytes`: its element lists, the profile and rate index of the stream, no comment; the bytes
// written.
size_t ProgramConfigElement(const char* lists, int profile, int rateIndex, uint8_t* bytes, int32_t size) {
  int counts[4] = {};  // front, side, back, LFE
  int group = 0;
  for (const char* c = lists; *c; ++c) {
    if (*c == '/')
      ++group;
    else
      ++counts[*c == 'L' ? 3 : std::min(group, 2)];
  }
  vekaudiocodec::BitBuffer out;
  vekaudiocodec::bs_init(&out, bytes, size);
  vekaudiocodec::bs_putbits(&out, 3, kIdPce);
  vekaudiocodec::bs_putbits(&out, 4, 0);  // element_instance_tag
  vekaudiocodec::bs_putbits(&out, 2, uint32_t(profile & 3));
  vekaudiocodec::bs_putbits(&out, 4, uint32_t(rateIndex & 0x0F));
  vekaudiocodec::bs_putbits(&out, 4, uint32_t(counts[0]));
  vekaudiocodec::bs_putbits(&out, 4, uint32_t(counts[1]));
  vekaudiocodec::bs_putbits(&out, 4, uint32_t(counts[2]));
  vekaudiocodec::bs_putbits(&out, 2, uint32_t(counts[3]));
  vekaudiocodec::bs_putbits(&out, 3 + 4 + 1 + 1 + 1, 0);  // no data or coupling elements, no mixdowns
  // The next tag of single and of pair elements.
  uint32_t tags[2] = {};
  for (const char* c = lists; *c; ++c) {
    if (*c == 'S' || *c == 'C') {
      const bool pair = *c == 'C';
      vekaudiocodec::bs_putbits(&out, 1, pair ? 1 : 0);
      vekaudiocodec::bs_putbits(&out, 4, tags[pair]++);
    } else if (*c == 'L') {
      vekaudiocodec::bs_putbits(&out, 4, 0);
    }
  }
  vekaudiocodec::bs_write_byte_align(&out);
  vekaudiocodec::bs_putbits(&out, 8, 0);  // comment_field_bytes
  return vekaudiocodec::bs_overrun(&out) ? 0 : size_t(vekaudiocodec::bs_bits_processed(&out) / 8);
}

}  // namespace

ElementCheck CheckFrameElements(const std::vector<uint8_t>& config, const uint8_t* block, size_t size,
                                const std::string& stated) {
  ElementCheck check;
  vekaudiocodec::MP4AudioConfig asc;
  std::memset(&asc, 0, sizeof asc);
  if (config.empty() || vekaudiocodec::ReadMP4AudioConfig(config.data(), config.size(), &asc) != 1 ||
      asc.channelConfiguration > 7)
    return check;
  const std::string carried = BlockElements(block, size, asc.samplingFrequencyIndex);
  if (carried.empty()) return check;
  check.read = true;
  const int channels = ElementChannels(carried);
  const std::string frames = "its frames carry " + std::to_string(channels) +
                             (channels == 1 ? " channel (" : " channels (") + ElementNames(carried) + ")";
  if (asc.channelConfiguration == 0) {
    ElementLayout listed;
    const vekaudiocodec::MP4ElementList* groups[3] = {&asc.front, &asc.side, &asc.back};
    int* counts[3] = {&listed.front, &listed.side, &listed.back};
    for (int g = 0; g < 3; ++g)
      for (int i = 0; i < groups[g]->count && i < 16; ++i) *counts[g] += groups[g]->flags[i] != 0 ? 2 : 1;
    listed.lfe = asc.lfe.count;
    if (listed.channels() != channels)
      check.refusal =
          "its program config element lists " + listed.Text() + ", but " + frames +
          " (the AAC decoder decodes a frame only when it carries the channels that element lists)";
    return check;
  }
  const std::string listed = kConfigurationElements[asc.channelConfiguration];
  if (carried == listed) return check;
  const std::string states = stated + " channel configuration " + std::to_string(asc.channelConfiguration) +
                             " (" + kConfigurationLayouts[asc.channelConfiguration] + ": " +
                             ElementNames(listed) + ")";
  // The raw rate index: an explicit rate (15) is not written back.
  const int rateIndex = config.size() >= 2 ? ((config[0] & 0x07) << 1 | config[1] >> 7) : 15;
  for (const CarriedLayout& row : kCarriedLayouts) {
    if (carried != row.carried || channels != ElementChannels(listed) || rateIndex > 11) continue;
    uint8_t element[32];
    const size_t bytes =
        ProgramConfigElement(row.lists, int(asc.objectType), rateIndex, element, sizeof element);
    ElementLayout found;
    check.config = AudioSpecificConfig(int(asc.objectType), rateIndex, 0, element, bytes, &found);
    if (check.config.empty()) break;
    check.warning = states + ", but " + frames + ": decoded as " + row.name + " (" + row.channels +
                    "), the layout those elements code";
    return check;
  }
  check.refusal =
      states + ", but " + frames +
      (channels != ElementChannels(listed)
           ? std::string(": the AAC decoder decodes a frame only when it carries the channels its "
                         "configuration lists")
           : std::string(", which give no layout the decoder knows: decoded as ") +
                 kConfigurationLayouts[asc.channelConfiguration] + ", they would be misplaced");
  return check;
}

namespace {

// The program config element that opens the raw data block [block, block + bytes) of `frame` (such
// as "its frame at byte 7"), into stream's config and channels (channel configuration 0): true when
// the block opens with a whole one. Else, where it opens with one cut short and *cut is empty, *cut
// names it (`ends`: the file ends inside the frame).
bool ProgramConfigFrom(AdtsStream& stream, const uint8_t* block, size_t bytes, const std::string& frame,
                       bool ends, std::string* cut) {
  ElementLayout found;
  std::vector<uint8_t> config =
      AudioSpecificConfig(stream.profile, stream.samplingFrequencyIndex, 0, block, bytes, &found);
  if (!config.empty()) {
    stream.config = std::move(config);
    stream.channels = found.channels();
    return true;
  }
  if (found.cut && cut->empty())
    *cut = "the one that opens " + frame + " is cut short: it runs past the " + std::to_string(bytes) +
           " bytes behind the frame's header" + (ends ? " (the file ends there)" : "");
  return false;
}

// The refusal of a stream of channel configuration 0 none of whose first frames opens with a whole
// program config element (`cut`: ProgramConfigFrom's).
std::string ProgramConfigRefusal(const std::string& cut) {
  return "its frame headers leave the channels to a program config element (channel configuration 0), and " +
         (cut.empty() ? std::string("none of its first frames begins with one") : cut);
}

// The channel elements of a stream's first frames against its configuration (CheckFrameElements),
// frame by frame: a frame that carries what the configuration lists ends the count (the others are
// damage); else the first frame whose elements are read decides.
class ElementCount {
 public:
  // The raw data block of one frame; true when the count is over.
  bool Add(const AdtsStream& stream, const uint8_t* block, size_t bytes) {
    ElementCheck check = CheckFrameElements(stream.config, block, bytes, "its frame headers state");
    // A block the parser does not read whole (a program config element, damage) leaves it to
    // another frame.
    if (!check.read) return false;
    if (check.refusal.empty() && check.warning.empty()) {
      clean_ = true;
      return true;
    }
    if (!read_) found_ = std::move(check);
    read_ = true;
    return false;
  }
  // The refusal, or "" with stream's config and elements set where the frames are placed by their
  // own elements.
  std::string Finish(AdtsStream& stream) {
    if (clean_ || !read_) return "";
    if (!found_.refusal.empty()) return found_.refusal;
    stream.config = std::move(found_.config);
    stream.elements = std::move(found_.warning);
    return "";
  }

 private:
  ElementCheck found_;  // of the first frame whose elements are read
  bool read_ = false, clean_ = false;
};

}  // namespace

FileWindow::~FileWindow() {
  if (file_) std::fclose(file_);
}

bool FileWindow::Open(const std::string& path, std::string& error) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "rb");
  struct stat st {};
  if (!file_ || ::fstat(fileno(file_), &st) != 0) {
    error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = NotRegularFile(path);
    return false;
  }
  size_ = opened_ = uint64_t(st.st_size);
  buffer_.assign(kBytes + kAdtsPadding, 0);
  Load(0);
  error = error_;
  return !failed();
}

void FileWindow::Load(uint64_t offset) {
  base_ = offset;
  loaded_ = true;
  const size_t n = offset < size_ ? size_t(std::min<uint64_t>(kBytes, size_ - offset)) : 0;
  size_t got = 0;
  errno = 0;
  if (n > 0 && !failed() && fseeko(file_, off_t(offset), SEEK_SET) == 0)
    got = std::fread(buffer_.data(), 1, n, file_);
  std::fill(buffer_.begin() + long(got), buffer_.end(), uint8_t(0));
  filled_ = n;  // bytes that could not be read read as zero
  if (got == n || failed()) return;
  if (n > 0 && !std::ferror(file_) && std::feof(file_)) {
    // The file ends before the size it had: it was cut short while being read. It ends here now.
    struct stat st {};
    const uint64_t now = ::fstat(fileno(file_), &st) == 0 ? uint64_t(st.st_size) : offset + got;
    shrunkTo_ = int64_t(std::min(now, offset + got));
    size_ = offset + got;
    filled_ = got;
    std::clearerr(file_);
    return;
  }
  error_ = "cannot read '" + path_ + "': " + std::strerror(errno != 0 ? errno : EIO);
}

std::string FileWindow::ShortEnd(long lastFrame, uint64_t lastEnd) const {
  return shrunk() ? ShrankWarning(path_, opened_, uint64_t(shrunkTo_), lastFrame, lastEnd) : "";
}

std::string ShrankWarning(const std::string& path, uint64_t opened, uint64_t shrunkTo, long lastFrame,
                          uint64_t lastEnd) {
  const std::string shrank = "it shrank from " + std::to_string(opened) + " to " + std::to_string(shrunkTo) +
                             " bytes while it was read";
  // Frames behind the new end had been read before the file shrank.
  if (lastFrame >= 0 && lastEnd > shrunkTo)
    return "'" + path + "': reading stopped after frame " + std::to_string(lastFrame) + ", at byte " +
           std::to_string(lastEnd) + ": " + shrank + " (its frames past byte " + std::to_string(shrunkTo) +
           " were read before it shrank)";
  return "'" + path + "': the file ends " +
         (lastFrame < 0 ? std::string("before its first frame")
                        : "after frame " + std::to_string(lastFrame)) +
         ": " + shrank;
}

std::string FileWindow::Grew() const {
  struct stat st {};
  if (shrunk() || !file_ || ::fstat(fileno(file_), &st) != 0) return "";
  return GrewWarning(path_, opened_, int64_t(st.st_size));
}

std::string GrewWarning(const std::string& path, uint64_t opened, int64_t now) {
  if (now < 0 || uint64_t(now) <= opened) return "";
  return "'" + path + "': the file grew from " + std::to_string(opened) + " to " + std::to_string(now) +
         " bytes while it was read: decoded to byte " + std::to_string(opened);
}

const uint8_t* FileWindow::At(uint64_t offset, size_t want) {
  if (loaded_ && offset >= base_) {
    const uint64_t at = offset - base_;
    const size_t held = AtEnd() ? buffer_.size() : filled_;
    if (at <= held && want <= held - at) return buffer_.data() + at;
  }
  Load(offset);
  return buffer_.data();
}

size_t FileWindow::Readable(uint64_t offset) const {
  const size_t held = AtEnd() ? buffer_.size() : filled_;
  return loaded_ && offset >= base_ && offset - base_ < held ? held - size_t(offset - base_) : 0;
}

// The decoder's ADTS search over the stream. The decoder object fixes the stream's reference
// header at the first header it reads; a search that runs to the end of the stream leaves its
// transport waiting for more data, so the next search starts on a fresh object.
class AdtsSplitter::HeaderSearch {
 public:
  explicit HeaderSearch(FileWindow& w) : w_(w) {}
  ~HeaderSearch() {
    AACCD_ReleaseDecoder(&decoder_);
    AACCD_ReleaseDecoder(&parser_);
  }
  HeaderSearch(const HeaderSearch&) = delete;
  HeaderSearch& operator=(const HeaderSearch&) = delete;

  // Fixes the reference at the header at `at` and, with out, reads the configuration into it.
  // False when the decoder finds no header there.
  bool Reference(uint64_t at, AdtsStream* out) {
    AACCD_ReleaseDecoder(&decoder_);
    decoder_ = nullptr;
    if (AACCD_CreateDecoder(&decoder_) != 0) return false;
    int consumed = 0, needed = 0, frameBytes = 0, frameLength = 0, sync = 1;
    unsigned long rate = 0, channels = 0;
    const uint8_t* p = w_.At(at, kMaxFrameBytes + kAdtsPadding);
    decoder_->Init(Mutable(p), w_.Readable(at), &consumed, &needed, &frameBytes, &rate, &channels, &frameLength,
                   &sync);
    if (sync != 0 || decoder_->GetStreamType() != kStreamTypeAdts) return false;
    const size_t headerBytes = size_t(frameBytes - decoder_->GetADTSAACPayloadLength());
    if (size_t(consumed) < headerBytes || at + size_t(consumed) - headerBytes >= w_.size()) return false;
    first_ = at + size_t(consumed) - headerBytes;
    std::copy_n(w_.At(first_, kMinHeaderBytes), kMinHeaderBytes, reference_);
    blocks_ = decoder_->GetNumPayloads();
    if (out) {
      out->reference = first_;
      out->profile = decoder_->GetCurrentConfiguration()->profile;
      out->sampleRate = int(rate);
      out->samplingFrequencyIndex = int(std::find(kRates, kRates + 12, rate) - kRates);
      out->channels = int(channels);
      out->channelConfiguration = channels == 8 ? 7 : int(channels);
      out->blocks = blocks_;
    }
    return true;
  }

  // The first good header at or after `from`; false when the stream holds none.
  bool Next(uint64_t from, Header& h) {
    uint64_t x = from;
    while (decoder_ && x < w_.size() && !w_.failed()) {
      int consumed = 0, needed = 0, frameBytes = 0;
      const uint8_t* p = w_.At(x, kSearchBytes);
      const int r = decoder_->SeekSync(Mutable(p), w_.Readable(x), &consumed, &needed, &frameBytes);
      if (r == 1) {  // gave up after its longest search: go on behind it
        x += uint64_t(std::max(consumed, 1));
        continue;
      }
      if (r != 0) {  // searched to the end
        Restart();
        return false;
      }
      const size_t headerBytes = size_t(frameBytes - decoder_->GetADTSAACPayloadLength());
      if (size_t(consumed) < headerBytes) {
        ++x;
        continue;
      }
      const uint64_t at = x + size_t(consumed) - headerBytes;
      if (at >= w_.size()) {
        Restart();
        return false;
      }
      // A frame of fewer raw data blocks than the stream's (ADTS allows it; an encoder ends a
      // stream so) is one of the stream when its blocks parse to its end (a header whose block
      // count alone is damaged leaves blocks behind them).
      const int payloads = decoder_->GetNumPayloads();
      if (Repeats(at) && payloads <= blocks_ && size_t(frameBytes) > headerBytes) {
        h = Header{at, size_t(frameBytes), headerBytes, Blocks(at, size_t(frameBytes), headerBytes)};
        if (payloads == blocks_ || (h.dataBytes > 0 && headerBytes + h.dataBytes == size_t(frameBytes))) return true;
      }
      x = at + 1;
    }
    return false;
  }

  // From here on the raw data blocks of a stream of one block per frame are parsed by a decoder
  // configured from the stream's AudioSpecificConfig (which knows the channels of a program
  // config element); false when the decoder refuses it.
  bool Configure(const std::vector<uint8_t>& config) {
    AACCD_ReleaseDecoder(&parser_);
    parser_ = nullptr;
    if (blocks_ != 1 || AACCD_CreateDecoder(&parser_) != 0) return false;
    std::vector<uint8_t> copy = config;
    unsigned long rate = 0, channels = 0;
    int frameLength = 0;
    if (parser_->Init(copy.data(), copy.size(), &rate, &channels, &frameLength) != 0) {
      AACCD_ReleaseDecoder(&parser_);
      parser_ = nullptr;
      return false;
    }
    return true;
  }

  // The raw data blocks behind the header at `at` (its own header length), up to `frameBytes`
  // from it, parse as a frame of the stream.
  bool Parses(uint64_t at, size_t frameBytes) {
    if (at >= w_.size()) return false;
    const uint8_t* h = w_.At(at, kMinHeaderBytes);
    return Blocks(at, frameBytes, HeaderBytes(h)) > 0;
  }

  // Why the frame at `at` (7 bytes readable) is not a good frame.
  std::string Describe(uint64_t at) {
    const uint8_t* h = w_.At(at, kMinHeaderBytes);
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return "no frame header (its syncword is damaged)";
    const int blocks = BlockCount(h);
    if (!Repeats(at)) return "its header contradicts the stream's profile, sampling rate or channels";
    if (blocks != blocks_)
      return "its header announces " + std::to_string(blocks) + " raw data blocks per frame, the stream " +
             std::to_string(blocks_);
    return "its header is damaged";
  }

  // The reference header's first 7 bytes.
  const uint8_t* reference() const { return reference_; }

 private:
  // The bytes the raw data blocks behind the header at `at` parse to, within the frame and the
  // stream (by the configured decoder, else by the decoder of the search, which parses as many
  // blocks as the header it read last announces); 0 when they do not parse.
  size_t Blocks(uint64_t at, size_t frameBytes, size_t headerBytes) {
    if (at >= w_.size()) return 0;
    const size_t available = size_t(std::min<uint64_t>(frameBytes, w_.size() - at));
    if (available <= headerBytes) return 0;
    const uint8_t* p = w_.At(at, frameBytes + kAdtsPadding);
    IDecoder* parser = parser_ ? parser_ : decoder_;
    const int n = parser->CountFrameBytes(&info_, Mutable(p + headerBytes), int(available - headerBytes));
    return n > 0 ? size_t(n) : 0;
  }

  // The header at `at` repeats the reference's fixed part (its first 28 bits), byte-aligned.
  bool Repeats(uint64_t at) {
    const uint8_t* h = w_.At(at, kMinHeaderBytes);
    return h[0] == 0xFF && h[1] == reference_[1] && h[2] == reference_[2] &&
           (h[3] & 0xF0) == (reference_[3] & 0xF0);
  }

  // A fresh decoder whose reference is the same header again.
  void Restart() { Reference(first_, nullptr); }

  FileWindow& w_;
  IDecoder* decoder_ = nullptr;
  IDecoder* parser_ = nullptr;  // Configure's
  _DECODERFRAMEINFO info_{};
  uint64_t first_ = 0;
  uint8_t reference_[kMinHeaderBytes] = {};
  int blocks_ = 1;
};

AdtsSplitter::AdtsSplitter() = default;
AdtsSplitter::~AdtsSplitter() { delete search_; }

bool AdtsSplitter::Open(const std::string& path, std::string& error) {
  if (!window_.Open(path, error)) return false;
  const uint64_t size = window_.size();
  // The stream begins behind a tag at the start, and behind the tags that follow that one, however
  // many, as long as a stream follows them (a damaged size may take the stream into a tag). `run`
  // is the first run of headers behind the tags taken: a tag that ends before it keeps it.
  const uint64_t start = SearchStart(window_);
  uint64_t begin = start;
  if (start > 0) {
    uint64_t run = FindRun(window_, start, size);
    const char* what = nullptr;
    while (const uint64_t bytes = TagAt(window_, begin, size, &what)) {
      const uint64_t end = begin + bytes;
      if ((end > run || run == size) && !StartsWithSync(window_.At(end, kMinHeaderBytes),
                                       size_t(std::min<uint64_t>(size - end, kMinHeaderBytes)))) {
        run = FindRun(window_, end, size);
        if (run == size) break;
      }
      begin = end;
    }
  }
  uint64_t from = LongestRun(window_, begin, false, [this](uint64_t x, int k) { return RunDecodes(x, k); });
  if (from == size && begin < size &&
      StartsWithSync(window_.At(begin, kMinHeaderBytes),
                     size_t(std::min<uint64_t>(size - begin, kMinHeaderBytes))))
    from = begin;
  search_ = new HeaderSearch(window_);
  Header first;
  if (from == size || !search_->Reference(from, &stream_) || !search_->Next(begin, first)) {
    // Headers of a rate the decoder has no tables for are named as such.
    const uint64_t other = window_.failed() ? size : LongestRun(window_, begin, true);
    const int index = other < size ? RateIndex(window_.At(other, kMinHeaderBytes)) : 0;
    error = window_.failed() ? window_.error()
            : index > 11     ? RateIndexRefusal(index)
                             : "no ADTS frame header";
    return false;
  }
  stream_.tagBytes = start;
  stream_.config =
      AudioSpecificConfig(stream_.profile, stream_.samplingFrequencyIndex, stream_.channelConfiguration);
  if (stream_.channelConfiguration == 0 && !ReadProgramConfig(first, error)) {
    if (window_.failed()) error = window_.error();
    return false;
  }
  error = ElementMismatch(first);
  if (!error.empty()) return false;
  search_->Configure(stream_.config);
  if (!NextOfStream(begin, h_)) h_ = first;
  haveHeader_ = true;
  first_ = h_.offset;
  StartRegion(start, h_.offset);
  error = window_.error();
  return !window_.failed();
}

// The first frame carries the element (ffmpeg writes it there only); a stream cut at its start
// loses it.
constexpr int kProgramConfigFrames = 8;

bool AdtsSplitter::ReadProgramConfig(Header h, std::string& error) {
  std::string cut;  // the first element cut short
  for (int k = 0; k < kProgramConfigFrames; ++k) {
    const uint64_t size = window_.size();
    if (h.offset >= size) break;
    const size_t bytes = size_t(std::min<uint64_t>(h.frameBytes, size - h.offset));
    if (bytes > h.headerBytes &&
        ProgramConfigFrom(stream_, window_.At(h.offset, h.frameBytes + kAdtsPadding) + h.headerBytes,
                          bytes - h.headerBytes, "its frame at byte " + std::to_string(h.offset),
                          bytes != h.frameBytes, &cut))
      return true;
    if (!search_->Next(h.offset + 1, h)) break;
  }
  error = ProgramConfigRefusal(cut);
  return false;
}

std::string AdtsSplitter::ElementMismatch(Header first) {
  ElementCount count;
  Header h;
  uint64_t from = first.offset;
  for (int k = 0; k < kProgramConfigFrames && search_->Next(from, h); ++k, from = h.offset + 1) {
    const size_t bytes = size_t(std::min<uint64_t>(h.frameBytes, window_.size() - h.offset));
    if (bytes > h.headerBytes &&
        count.Add(stream_, window_.At(h.offset, h.frameBytes + kAdtsPadding) + h.headerBytes,
                  bytes - h.headerBytes))
      break;
  }
  return count.Finish(stream_);
}

bool AdtsSplitter::RunDecodes(uint64_t x, int k) {
  const uint8_t* h = window_.At(x, kMinHeaderBytes);
  // Nothing to check: a program config element gives the channels, or another profile is refused.
  if (ChannelConfiguration(h) == 0 || (h[2] >> 6) != 1) return true;
  HeaderSearch run(window_);
  if (!run.Reference(x, nullptr)) return true;
  int checked = 0, parsed = 0;
  Header f;
  for (uint64_t at = x; checked < std::min(k, kChangeFrames) && run.Next(at, f) && f.offset == at;
       at += f.frameBytes) {
    ++checked;
    if (f.dataBytes > 0) ++parsed;
  }
  return 2 * parsed >= checked;
}

bool AdtsSplitter::OtherFormat(uint64_t x) {
  if (!Plausible(window_, x, window_.size(), true)) return false;
  const uint8_t* h = window_.At(x, kMinHeaderBytes);
  const uint8_t* r = search_->reference();
  return RateIndex(h) != RateIndex(r) || ChannelConfiguration(h) != ChannelConfiguration(r);
}

bool AdtsSplitter::NextOfStream(uint64_t from, Header& h, uint64_t before) {
  for (uint64_t x = from; x < before && search_->Next(x, h); x = h.offset + 1)
    if (h.dataBytes > 0 || !OtherFormat(h.offset + h.frameBytes)) return true;
  return false;
}

bool AdtsSplitter::Foreign(uint64_t x) {
  const size_t length = LengthField(window_.At(x, kMinHeaderBytes));
  return (OtherFormat(x) || (Plausible(window_, x, window_.size(), true) && OtherFormat(x + length))) &&
         !search_->Parses(x, length);
}

void AdtsSplitter::Push(AdtsSpan::Kind kind, uint64_t offset, uint64_t bytes, size_t headerBytes,
                        std::string problem) {
  AdtsSpan s;
  s.kind = kind;
  s.offset = offset;
  s.bytes = bytes;
  s.headerBytes = headerBytes;
  s.problem = std::move(problem);
  if (kind == AdtsSpan::kFrame && restartNext_) {
    s.restart = true;
    restartNext_ = false;
  }
  framed_ = framed_ || kind == AdtsSpan::kFrame;
  if (kind == AdtsSpan::kFrame) {
    goodBytes_ += bytes;
    smallest_ = goodFrames_++ == 0 ? bytes : std::min(smallest_, bytes);
  }
  queue_.push_back(std::move(s));
}

long AdtsSplitter::FramesIn(uint64_t from, uint64_t bytes) {
  if (goodFrames_ == 0 || bytes == 0) return 0;
  const uint64_t mean = std::max<uint64_t>(goodBytes_ / uint64_t(goodFrames_), 1);
  // A frame holds at most kMaxFrameBytes.
  const uint64_t whole = std::max((bytes + mean / 2) / mean,
                                  bytes > kMaxFrameBytes ? (bytes + kMaxFrameBytes - 1) / kMaxFrameBytes : 0);
  if (whole > 0) return long(std::min<uint64_t>(whole, LONG_MAX));
  // A header's syncword (12 bits), even where the rest of its header is damaged.
  const uint8_t* h = window_.At(from, kMinHeaderBytes);
  return bytes >= smallest_ || (bytes >= 2 && h[0] == 0xFF && (h[1] & 0xF0) == 0xF0) ? 1 : 0;
}

void AdtsSplitter::StartRegion(uint64_t from, uint64_t to, bool between) {
  region_ = Region{};
  // Tags at its start are no damage, however many follow each other.
  const char* what = nullptr;
  while (const uint64_t bytes = TagAt(window_, from, to, &what)) {
    Push(AdtsSpan::kTag, from, bytes, 0, what);
    from += bytes;
  }
  // A run of another configuration among the damaged bytes: the region ends there. One whose
  // frames do not decode as it states (chained headers over noise) is damage: the search goes on
  // behind it.
  for (uint64_t x = NextFF(window_, from, to); x < to; x = NextFF(window_, x + 1, to)) {
    uint64_t end = 0;
    if (CountRun(window_, x, window_.size(), kChangeFrames, &end) < kChangeFrames) continue;
    if (RunDecodes(x, kChangeFrames)) {
      changePending_ = true;
      changeAt_ = x;
      to = x;
      break;
    }
    CountRun(window_, x, to, INT_MAX, &end);
    x = std::max(x, end - 1);
  }
  // Nor are tags at its end (before the next frame, or the end of the file).
  while (!changePending_) {
    const uint64_t bytes = TagEndingAt(window_, from, to, &what);
    if (bytes == 0) break;
    to -= bytes;
    AdtsSpan tag;
    tag.kind = AdtsSpan::kTag;
    tag.offset = to;
    tag.bytes = bytes;
    tag.problem = what;
    tail_.push_back(std::move(tag));
  }
  if (from >= to) return;
  // Frames of known length when the length fields lead from one to the next and onto `to`.
  uint64_t x = from;
  while (x < to) {
    const size_t length = to - x >= kMinHeaderBytes ? LengthField(window_.At(x, kMinHeaderBytes)) : 0;
    if (length < kMinHeaderBytes || length > to - x) break;
    x += length;
  }
  region_ = Region{true, x == to, from, to, from};
  if (!region_.chained && between && !changePending_) region_.frames = FramesIn(from, to - from);
}

bool AdtsSplitter::RegionNext(AdtsSpan& span) {
  span = AdtsSpan{};
  span.offset = region_.at;
  const size_t length = region_.chained ? LengthField(window_.At(region_.at, kMinHeaderBytes)) : 0;
  if (region_.frames > 0) {
    // Damaged bytes between two good frames: the frames their length makes.
    span.kind = AdtsSpan::kDamaged;
    span.bytes = region_.to - region_.at;
    span.frames = region_.frames;
    span.problem = search_->Describe(region_.at) + ": the " + std::to_string(span.bytes) +
                   " bytes up to the next frame header make " +
                   (span.frames == 1 ? std::string("one frame") : std::to_string(span.frames) + " frames") +
                   " at the stream's mean frame size of " +
                   std::to_string(goodBytes_ / uint64_t(goodFrames_)) + " bytes";
    region_.active = false;
    return true;
  }
  if (length < kMinHeaderBytes || length > region_.to - region_.at) {
    span.kind = AdtsSpan::kLost;
    span.bytes = region_.to - region_.at;
    span.problem = "no frame header the decoder can use";
    region_.active = false;
    return true;
  }
  if (Foreign(region_.at)) {
    // Headers without a frame of the stream behind them, however many follow each other: one span.
    uint64_t at = region_.at;
    long headers = 0;
    for (size_t n = length; at < region_.to && n >= kMinHeaderBytes && n <= region_.to - at && Foreign(at);
         n = at < region_.to ? LengthField(window_.At(at, kMinHeaderBytes)) : 0) {
      at += n;
      ++headers;
    }
    span.kind = AdtsSpan::kLost;
    span.bytes = at - region_.at;
    span.problem = std::to_string(headers) + (headers == 1 ? " frame header" : " frame headers") +
                   " of another sampling rate or channel configuration, or leading to one, without data that "
                   "decodes as the stream's";
    region_.at = at;
    region_.active = at < region_.to;
    return true;
  }
  span.kind = AdtsSpan::kDamaged;
  span.bytes = length;
  span.problem = search_->Describe(region_.at);
  region_.at += span.bytes;
  region_.active = region_.at < region_.to;
  return true;
}

// At a run of another configuration: one of the same format becomes the reference; another
// format ends the split.
void AdtsSplitter::Change() {
  changePending_ = false;
  haveHeader_ = false;
  uint8_t header[kMinHeaderBytes];
  std::copy_n(window_.At(changeAt_, kMinHeaderBytes), kMinHeaderBytes, header);
  const std::string before = FormatText(search_->reference()), after = FormatText(header);
  if (SameFormat(header, search_->reference()) && search_->Reference(changeAt_, nullptr) &&
      NextOfStream(changeAt_, h_)) {
    haveHeader_ = true;
    restartNext_ = true;
    StartRegion(changeAt_, h_.offset);
    return;
  }
  Push(AdtsSpan::kChange, changeAt_, LengthField(header), 0,
       framed_ ? "the stream's configuration changes from " + before + " to " + after + " (split the stream here)"
               : "the stream begins in " + after + "; its longest run, from byte " + std::to_string(first_) +
                     ", is " + before + " (split the stream there)");
}

void AdtsSplitter::Step() {
  const uint64_t size = window_.size();
  const Header h = h_;
  if (h.offset >= size) {  // the file was cut short before it
    haveHeader_ = false;
    return;
  }
  const uint64_t end = h.offset + h.frameBytes;
  // Its data ends well before its length field says, and a good header follows right there:
  // the length field is wrong, the frame ends there.
  const uint64_t dataEnd = h.offset + h.headerBytes + h.dataBytes;
  Header there;
  if (h.dataBytes > 0 && dataEnd < size && dataEnd + kMinHeaderBytes <= end &&
      StartsWithSync(window_.At(dataEnd, kMinHeaderBytes),
                     size_t(std::min<uint64_t>(size - dataEnd, kMinHeaderBytes))) &&
      NextOfStream(dataEnd, there) && there.offset == dataEnd) {
    Push(AdtsSpan::kFrame, h.offset, dataEnd - h.offset, h.headerBytes,
         "its frame length field says " + std::to_string(h.frameBytes) + " bytes, its data ends after " +
             std::to_string(dataEnd - h.offset));
    h_ = there;
    return;
  }
  if (end >= size) {
    if (end == size) {
      Push(AdtsSpan::kFrame, h.offset, h.frameBytes, h.headerBytes, "");
    } else {
      Push(AdtsSpan::kDamaged, h.offset, size - h.offset, 0,
           "cut off after " + std::to_string(size - h.offset) + " of " + std::to_string(h.frameBytes) + " bytes");
    }
    haveHeader_ = false;
    return;
  }
  // The next frame of the stream, searched for behind the tags that follow this one (when a
  // frame header or the end of the file follows them).
  uint64_t behind = SkipTags(window_, end, size);
  if (behind < size && !StartsWithSync(window_.At(behind, kMinHeaderBytes),
                                       size_t(std::min<uint64_t>(size - behind, kMinHeaderBytes))))
    behind = end;
  Header next;
  const bool more = NextOfStream(behind, next);
  if (more && next.offset == end) {
    Push(AdtsSpan::kFrame, h.offset, h.frameBytes, h.headerBytes, "");
    h_ = next;
    return;
  }
  // No good header where the frame ends: one inside it ends it there.
  Header inside;
  if (behind == end && NextOfStream(h.offset + h.headerBytes, inside, end) && inside.offset < end) {
    Push(AdtsSpan::kFrame, h.offset, inside.offset - h.offset, h.headerBytes,
         "its frame length field says " + std::to_string(h.frameBytes) + " bytes, the next header follows after " +
             std::to_string(inside.offset - h.offset));
    h_ = inside;
    return;
  }
  Push(AdtsSpan::kFrame, h.offset, h.frameBytes, h.headerBytes, "");
  haveHeader_ = more;
  if (more) h_ = next;
  StartRegion(end, more ? next.offset : size, more);
}

void AdtsSplitter::End() {
  queue_.clear();
  queued_ = 0;
  region_.active = false;
  tail_.clear();
  changePending_ = false;
  haveHeader_ = false;
}

bool AdtsSplitter::Next(AdtsSpan& span, const uint8_t** bytes) {
  for (;;) {
    if (window_.failed()) return false;
    if (queued_ < queue_.size()) {
      span = std::move(queue_[queued_++]);
      if (queued_ == queue_.size()) {
        queue_.clear();
        queued_ = 0;
      }
      break;
    }
    if (region_.active) {
      RegionNext(span);
      break;
    }
    if (!tail_.empty()) {
      span = std::move(tail_.back());
      tail_.pop_back();
      break;
    }
    if (changePending_) {
      Change();
      continue;
    }
    if (!haveHeader_) return false;
    Step();
  }
  const bool data = span.kind != AdtsSpan::kLost && span.kind != AdtsSpan::kTag && span.frames == 1;
  *bytes = data ? window_.At(span.offset, size_t(span.bytes) + kAdtsPadding) : nullptr;
  // After the read: a file cut short while it was read ends where reading found its end.
  const uint64_t size = window_.size();
  if (span.offset >= size) {
    End();
    return false;
  }
  if (span.bytes > size - span.offset) {
    if (span.kind == AdtsSpan::kFrame || span.kind == AdtsSpan::kDamaged) {
      span.problem = "cut off after " + std::to_string(size - span.offset) + " of " +
                     std::to_string(span.bytes) + " bytes";
      span.kind = AdtsSpan::kDamaged;
      span.headerBytes = 0;
      span.frames = 1;
    }
    span.bytes = size - span.offset;
    End();
  }
  if (span.kind == AdtsSpan::kFrame || span.kind == AdtsSpan::kDamaged) {
    frames_ += span.kind == AdtsSpan::kDamaged ? span.frames : 1;
    lastEnd_ = span.offset + span.bytes;
  }
  return !window_.failed();
}

bool AdtsFrames::Open(const std::vector<Packet>& first, std::string& error) {
  stream_ = AdtsStream{};
  others_ = 0;
  carryBytes_ = 0;
  change_.clear();
  // The first header that the next one repeats, or the packet's end follows; else the first.
  const uint8_t* reference = nullptr;
  const uint8_t* any = nullptr;
  for (const Packet& p : first) {
    for (size_t x = 0; x < p.size && !reference; ++x) {
      const uint8_t* h = p.data + x;
      const size_t left = p.size - x;
      if (!StartsWithSync(h, left)) continue;
      if (!any) any = h;
      if (EndsOrRepeats(h, left)) reference = h;
    }
  }
  if (!reference) reference = any;
  if (!reference) {
    error = "its first frames carry no ADTS frame header";
    return false;
  }
  std::copy_n(reference, kMinHeaderBytes, reference_);
  const int rateIndex = RateIndex(reference_);
  if (rateIndex > 11) {
    error = RateIndexRefusal(rateIndex);
    return false;
  }
  stream_.profile = reference_[2] >> 6;
  stream_.samplingFrequencyIndex = rateIndex;
  stream_.sampleRate = int(kRates[rateIndex]);
  stream_.channelConfiguration = ChannelConfiguration(reference_);
  stream_.channels = ConfigurationChannels(stream_.channelConfiguration);
  stream_.blocks = BlockCount(reference_);
  stream_.config =
      AudioSpecificConfig(stream_.profile, stream_.samplingFrequencyIndex, stream_.channelConfiguration);
  carry_.assign(kMaxFrameBytes + kAdtsPadding, 0);
  // The raw data blocks of the first frames, and which frame each is.
  struct Block {
    const uint8_t* data;
    size_t bytes, frame;
  };
  std::vector<Block> blocks;
  std::vector<Span> spans;
  size_t frames = 0;
  for (size_t k = 0; k < first.size() && blocks.size() < size_t(kProgramConfigFrames); ++k) {
    Split(first[k].data, first[k].size, spans);
    for (const Span& span : spans) {
      if (span.kind == Span::kFrame && !span.carried)
        blocks.push_back({span.data + span.headerBytes, span.bytes - span.headerBytes, frames});
      frames += span.kind == Span::kFrame || span.kind == Span::kCut ? 1 : 0;
    }
  }
  others_ = 0;
  carryBytes_ = 0;
  change_.clear();
  if (stream_.channelConfiguration == 0) {
    std::string cut;
    size_t i = 0;
    while (i < blocks.size() && !ProgramConfigFrom(stream_, blocks[i].data, blocks[i].bytes,
                                                   "frame " + std::to_string(blocks[i].frame), false, &cut))
      ++i;
    if (i == blocks.size()) {
      error = ProgramConfigRefusal(cut);
      return false;
    }
  }
  ElementCount count;
  for (const Block& b : blocks)
    if (count.Add(stream_, b.data, b.bytes)) break;
  error = count.Finish(stream_);
  return error.empty();
}

size_t AdtsFrames::OfStream(const uint8_t* h, size_t left, size_t* headerBytes) const {
  if (!StartsWithSync(h, left) || !SameFormat(h, reference_)) return 0;
  *headerBytes = HeaderBytes(h);
  const size_t length = LengthField(h);
  return length > *headerBytes ? length : 0;
}

bool AdtsFrames::FrameStarts(const uint8_t* h, size_t left) const {
  size_t headerBytes = 0, next = 0;
  const size_t length = OfStream(h, left, &headerBytes);
  return length > 0 && (length >= left || OfStream(h + length, left - length, &next) > 0);
}

bool AdtsFrames::Completes(const uint8_t* data, size_t size) const {
  const size_t rest = carryLength_ - carryBytes_;
  return carryBytes_ > 0 && rest <= size && (rest == size || FrameStarts(data + rest, size - rest));
}

bool AdtsFrames::OtherFormat(const uint8_t* h, size_t left) {
  if (!StartsWithSync(h, left) || SameFormat(h, reference_)) return false;
  if (LengthField(h) <= kMinHeaderBytes || !EndsOrRepeats(h, left)) return false;
  if (others_ == 0 || !SameFormat(h, other_)) {
    std::copy_n(h, kMinHeaderBytes, other_);
    others_ = 0;
  }
  ++others_;
  return true;
}

void AdtsFrames::Split(const uint8_t* data, size_t size, std::vector<Span>& spans) {
  spans.clear();
  size_t x = 0;
  if (carryBytes_ > 0) {
    // The frame the packet before ends in: whole where its rest leads to a header of the stream or
    // to this packet's end.
    const size_t rest = carryLength_ - carryBytes_;
    Span span;
    span.carried = true;
    span.data = carry_.data();
    if (Completes(data, size)) {
      std::copy_n(data, rest, carry_.data() + carryBytes_);
      std::fill_n(carry_.data() + carryLength_, kAdtsPadding, uint8_t(0));
      span.bytes = carryLength_;
      span.headerBytes = carryHeader_;
      x = rest;
    } else {
      span.kind = Span::kCut;
      span.bytes = carryBytes_;
    }
    spans.push_back(span);
    carryBytes_ = 0;
  }
  while (x < size) {
    const uint8_t* h = data + x;
    const size_t left = size - x;
    size_t headerBytes = 0;
    const size_t length = OfStream(h, left, &headerBytes);
    Span span;
    span.data = h;
    if (length > 0 && length <= left && FrameStarts(h, left)) {
      others_ = 0;
      span.bytes = length;
      span.headerBytes = headerBytes;
      spans.push_back(span);
      x += length;
      continue;
    }
    if (length > left) {
      // Runs past the packet's end: into the next one.
      std::copy_n(h, left, carry_.data());
      carryBytes_ = left;
      carryLength_ = length;
      carryHeader_ = headerBytes;
      return;
    }
    if (OtherFormat(h, left)) {
      if (others_ == kChangeFrames) {
        change_ = "the stream's configuration changes from " + FormatText(reference_) + " to " +
                  FormatText(h) + " (split the stream here)";
        span.kind = Span::kChange;
        spans.push_back(span);
        return;
      }
      span.kind = Span::kLost;
      span.bytes = LengthField(h);
      spans.push_back(span);
      x += span.bytes;
      continue;
    }
    // Bytes that are no frame: up to the next header from which frames of the stream go on.
    size_t y = x + 1;
    while (y < size) {
      const void* ff = std::memchr(data + y, 0xFF, size - y);
      y = ff ? size_t(static_cast<const uint8_t*>(ff) - data) : size;
      if (y < size && FrameStarts(data + y, size - y)) break;
      if (y < size) ++y;
    }
    span.kind = Span::kLost;
    span.bytes = y - x;
    spans.push_back(span);
    x = y;
  }
}

bool LooksLikeTs(FileWindow& file) {
  const uint64_t size = file.size();
  const size_t span = size_t(std::min<uint64_t>(size, kTsSearchBytes + kTsPackets * kTsPacketBytes[2]));
  const uint8_t* p = file.At(0, span);
  if (IsoMedia(p, span)) return false;
  for (size_t x = 0; x < span && x < kTsSearchBytes; ++x) {
    if (p[x] != kTsSync) continue;
    for (const size_t period : kTsPacketBytes) {
      int k = 0;
      size_t at = x;
      for (; k < kTsPackets && at < span && p[at] == kTsSync; at += period) ++k;
      if (k == kTsPackets || (k >= kTsShortPackets && at >= size)) return true;
    }
  }
  return false;
}

bool LooksLikeAdts(FileWindow& file) {
  if (LooksLikeTs(file)) return false;
  const uint64_t size = file.size(), start = SearchStart(file);
  if (start > 0) return true;  // a stream behind the tag
  if (IsoMedia(file.At(0, 8), size_t(std::min<uint64_t>(size, 8)))) return false;
  return StreamFrom(file, 0);
}

std::string TagNote(const AdtsStream& stream) {
  if (stream.tagBytes == 0) return "";
  return "bytes 0 to " + std::to_string(stream.tagBytes - 1) + ": an ID3v2 tag; skipped";
}

std::string TagNote(const AdtsSpan& tag) {
  return "bytes " + std::to_string(tag.offset) + " to " + std::to_string(tag.offset + tag.bytes - 1) + ": " +
         tag.problem + "; skipped";
}

std::string RateIndexRefusal(int index) {
  if (index == 12)
    return "its sampling rate is 7350 Hz (sampling-frequency index 12), which the AAC decoder does not "
           "decode";
  return "its sampling-frequency index is " + std::to_string(index) +
         (index == 15 ? " (an explicit rate, which an ADTS header cannot state)" : ", which names no rate");
}

std::string FrameRanges(const std::vector<long>& frames) {
  std::string text;
  for (size_t i = 0; i < frames.size();) {
    size_t j = i;
    while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(frames[i]);
    if (j > i) text += "-" + std::to_string(frames[j]);
    i = j + 1;
  }
  return text;
}

std::string ChangeRefusal(const std::string& path, const std::string& where, const std::string& change) {
  return "'" + path + "': " + where + ": " + change + "; a WAV holds one configuration";
}

std::string ChangeRefusal(const std::string& path, long frame, const AdtsSpan& change) {
  return ChangeRefusal(path, "frame " + std::to_string(frame) + " at byte " + std::to_string(change.offset),
                       change.problem);
}

}  // namespace vekdemo

#include "adts_stream.h"

#include <algorithm>
#include <cstring>

#include "aacdec/aac_decoder.h"

namespace vekdemo {
namespace {

constexpr size_t kMinHeaderBytes = 7;
constexpr int kStreamTypeAdts = 1;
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

// A syncword and layer 0 at data, which holds [size] bytes.
bool StartsWithSync(const uint8_t* data, size_t size) {
  return size >= kMinHeaderBytes && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

// A header could start at x: a syncword, layer 0, a sampling-frequency index of the table and a
// frame length beyond the header (7 bytes, 9 with a CRC word). Reads only within [0, size).
bool Plausible(const uint8_t* data, size_t size, size_t x) {
  if (x >= size || !StartsWithSync(data + x, size - x) || ((data[x + 2] >> 2) & 0x0F) > 11) return false;
  return LengthField(data + x) > ((data[x + 1] & 0x01) ? kMinHeaderBytes : kMinHeaderBytes + 2);
}

// The first byte at which kRunHeaders agreeing headers follow each other by their length fields
// (fewer when the last one ends the file): where a stream's configuration can be trusted. size
// when there is none. Reads only within [0, size).
constexpr int kRunHeaders = 3;
size_t FindRun(const uint8_t* data, size_t size) {
  for (size_t x = 0; x < size; ++x) {
    if (data[x] != 0xFF) continue;
    size_t at = x;
    int k = 0;
    while (k < kRunHeaders && Plausible(data, size, at) && Agree(data + x, data + at)) {
      at += LengthField(data + at);
      ++k;
      if (at >= size) break;
    }
    if (k == kRunHeaders || (k > 0 && at == size)) return x;
  }
  return size;
}

// ISO base media files (MP4, M4A, MOV) begin with one of these boxes.
bool IsoMedia(const uint8_t* data, size_t size) {
  static const char* const kBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide"};
  if (size < 8) return false;
  for (const char* box : kBoxes)
    if (std::memcmp(data + 4, box, 4) == 0) return true;
  return false;
}

struct Header {
  size_t offset = 0;
  size_t frameBytes = 0;
  size_t headerBytes = 0;
  size_t dataBytes = 0;  // bytes its raw data blocks parse to behind the header (0: they do not parse)
};

// The decoder's ADTS search over one stream. The decoder object fixes the stream's reference
// header at the first header it reads; a search that runs to the end of the stream leaves its
// transport waiting for more data, so the next search starts on a fresh object.
class HeaderSearch {
 public:
  HeaderSearch(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  ~HeaderSearch() { AACCD_ReleaseDecoder(&decoder_); }
  HeaderSearch(const HeaderSearch&) = delete;
  HeaderSearch& operator=(const HeaderSearch&) = delete;

  // Reads the stream's configuration into out: from the first run of agreeing headers, else (a
  // stream too short or too damaged for one) from the first header of a stream that begins with
  // one. False when there is none.
  bool Open(AdtsStream& out) {
    int consumed = 0, needed = 0, frameBytes = 0, frameLength = 0, sync = 1;
    unsigned long rate = 0, channels = 0;
    size_t from = FindRun(data_, size_);
    if (from == size_) {
      if (!StartsWithSync(data_, size_)) return false;
      from = 0;
    }
    if (AACCD_CreateDecoder(&decoder_) != 0) return false;
    decoder_->Init(Bytes(from), size_ + kAdtsPadding - from, &consumed, &needed, &frameBytes, &rate, &channels,
                   &frameLength, &sync);
    if (sync != 0 || decoder_->GetStreamType() != kStreamTypeAdts) return false;
    const size_t headerBytes = size_t(frameBytes - decoder_->GetADTSAACPayloadLength());
    if (size_t(consumed) < headerBytes || from + size_t(consumed) - headerBytes >= size_) return false;
    first_ = from + size_t(consumed) - headerBytes;
    out.reference = first_;
    std::copy_n(data_ + first_, 4, reference_);
    blocks_ = decoder_->GetNumPayloads();
    out.profile = decoder_->GetCurrentConfiguration()->profile;
    out.sampleRate = int(rate);
    out.samplingFrequencyIndex = int(std::find(kRates, kRates + 12, rate) - kRates);
    out.channels = int(channels);
    out.channelConfiguration = channels == 8 ? 7 : int(channels);
    out.blocks = blocks_;
    return true;
  }

  // The first good header at or after `from`; false when the stream holds none.
  bool Next(size_t from, Header& h) {
    size_t x = from;
    while (decoder_ && x < size_) {
      int consumed = 0, needed = 0, frameBytes = 0;
      const int r = decoder_->SeekSync(Bytes(x), size_ + kAdtsPadding - x, &consumed, &needed, &frameBytes);
      if (r == 1) {  // gave up after its longest search: go on behind it
        x += std::max(consumed, 1);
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
      const size_t at = x + size_t(consumed) - headerBytes;
      if (at >= size_) {
        Restart();
        return false;
      }
      if (Repeats(at) && decoder_->GetNumPayloads() == blocks_ && size_t(frameBytes) > headerBytes) {
        h = Header{at, size_t(frameBytes), headerBytes, DataBytes(at, size_t(frameBytes), headerBytes)};
        return true;
      }
      x = at + 1;
    }
    return false;
  }

  // Why the frame at `at` (7 bytes readable) is not a good frame.
  std::string Describe(size_t at) const {
    const uint8_t* h = data_ + at;
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return "no frame header (its syncword is damaged)";
    if (!Repeats(at)) return "its header contradicts the stream's profile, sampling rate or channels";
    const int blocks = (h[6] & 0x03) + 1;
    if (blocks != blocks_)
      return "its header announces " + std::to_string(blocks) + " raw data blocks per frame, the stream " +
             std::to_string(blocks_);
    return "its header is damaged";
  }

 private:
  unsigned char* Bytes(size_t at) const { return const_cast<unsigned char*>(data_ + at); }

  // The bytes the raw data blocks of the header just read parse to, within the frame and the
  // stream; 0 when they do not parse.
  size_t DataBytes(size_t at, size_t frameBytes, size_t headerBytes) {
    const size_t available = std::min(frameBytes, size_ - at);
    if (available <= headerBytes) return 0;
    const int n = decoder_->CountFrameBytes(&info_, Bytes(at + headerBytes), int(available - headerBytes));
    return n > 0 ? size_t(n) : 0;
  }

  // The header at `at` repeats the first one's fixed part (its first 28 bits), byte-aligned.
  bool Repeats(size_t at) const {
    const uint8_t* h = data_ + at;
    return h[0] == 0xFF && h[1] == reference_[1] && h[2] == reference_[2] &&
           (h[3] & 0xF0) == (reference_[3] & 0xF0);
  }

  // A fresh decoder whose reference is the first header again.
  void Restart() {
    AACCD_ReleaseDecoder(&decoder_);
    decoder_ = nullptr;
    int consumed = 0, needed = 0, frameBytes = 0, frameLength = 0, sync = 1;
    unsigned long rate = 0, channels = 0;
    if (AACCD_CreateDecoder(&decoder_) != 0) return;
    decoder_->Init(Bytes(first_), size_ + kAdtsPadding - first_, &consumed, &needed, &frameBytes, &rate,
                   &channels, &frameLength, &sync);
  }

  IDecoder* decoder_ = nullptr;
  _DECODERFRAMEINFO info_{};
  const uint8_t* data_;
  size_t size_;
  size_t first_ = 0;
  uint8_t reference_[4] = {};
  int blocks_ = 1;
};

void AddSpan(AdtsStream& out, AdtsSpan::Kind kind, size_t offset, size_t bytes, size_t headerBytes,
             std::string problem) {
  AdtsSpan s;
  s.kind = kind;
  s.offset = offset;
  s.bytes = bytes;
  s.headerBytes = headerBytes;
  s.problem = std::move(problem);
  out.spans.push_back(std::move(s));
}

// The damaged bytes [from, to) before a good header (or the end): frames of known length when
// the length fields found there lead from one to the next and onto `to`, else one lost span.
void AddDamage(const HeaderSearch& search, const uint8_t* data, size_t from, size_t to, AdtsStream& out) {
  if (from >= to) return;
  std::vector<std::pair<size_t, size_t>> frames;
  size_t x = from;
  while (x < to) {
    const size_t length = to - x >= kMinHeaderBytes ? LengthField(data + x) : 0;
    if (length < kMinHeaderBytes || length > to - x) break;
    frames.emplace_back(x, length);
    x += length;
  }
  if (x != to) {
    AddSpan(out, AdtsSpan::kLost, from, to - from, 0, "no frame header the decoder can use");
    return;
  }
  for (const auto& f : frames) AddSpan(out, AdtsSpan::kDamaged, f.first, f.second, 0, search.Describe(f.first));
}

}  // namespace

bool SplitAdtsStream(const uint8_t* data, size_t size, AdtsStream& out, std::string& error) {
  out = AdtsStream{};
  HeaderSearch search(data, size);
  Header h;
  if (!data || size == 0 || !search.Open(out) || !search.Next(0, h)) {
    error = "no ADTS frame header";
    return false;
  }
  AddDamage(search, data, 0, h.offset, out);
  for (;;) {
    const size_t end = h.offset + h.frameBytes;
    // Its data ends well before its length field says, and a good header follows right there:
    // the length field is wrong, the frame ends there.
    const size_t dataEnd = h.offset + h.headerBytes + h.dataBytes;
    Header there;
    if (h.dataBytes > 0 && dataEnd < size && dataEnd + kMinHeaderBytes <= end &&
        StartsWithSync(data + dataEnd, size - dataEnd) && search.Next(dataEnd, there) && there.offset == dataEnd) {
      AddSpan(out, AdtsSpan::kFrame, h.offset, dataEnd - h.offset, h.headerBytes,
              "its frame length field says " + std::to_string(h.frameBytes) + " bytes, its data ends after " +
                  std::to_string(dataEnd - h.offset));
      h = there;
      continue;
    }
    if (end >= size) {
      if (end == size) {
        AddSpan(out, AdtsSpan::kFrame, h.offset, h.frameBytes, h.headerBytes, "");
      } else {
        AddSpan(out, AdtsSpan::kDamaged, h.offset, size - h.offset, 0,
                "cut off after " + std::to_string(size - h.offset) + " of " + std::to_string(h.frameBytes) +
                    " bytes");
      }
      return true;
    }
    Header next;
    const bool more = search.Next(end, next);
    if (more && next.offset == end) {
      AddSpan(out, AdtsSpan::kFrame, h.offset, h.frameBytes, h.headerBytes, "");
      h = next;
      continue;
    }
    // No good header where the frame ends: one inside it ends it there.
    Header inside;
    if (search.Next(h.offset + h.headerBytes, inside) && inside.offset < end) {
      AddSpan(out, AdtsSpan::kFrame, h.offset, inside.offset - h.offset, h.headerBytes,
              "its frame length field says " + std::to_string(h.frameBytes) + " bytes, the next header follows after " +
                  std::to_string(inside.offset - h.offset));
      h = inside;
      continue;
    }
    AddSpan(out, AdtsSpan::kFrame, h.offset, h.frameBytes, h.headerBytes, "");
    AddDamage(search, data, end, more ? next.offset : size, out);
    if (!more) return true;
    h = next;
  }
}

bool LooksLikeAdts(const uint8_t* data, size_t size) {
  return data && (StartsWithSync(data, size) || (!IsoMedia(data, size) && FindRun(data, size) < size));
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

}  // namespace vekdemo

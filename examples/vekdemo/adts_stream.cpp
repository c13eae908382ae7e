#include "adts_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "aacdec/aac_decoder.h"
#include "command.h"

namespace vekdemo {
namespace {

constexpr size_t kMinHeaderBytes = 7;
constexpr size_t kMaxFrameBytes = 8191;  // the 13-bit frame_length field
constexpr int kStreamTypeAdts = 1;
constexpr int kRunHeaders = 3;
// What one header search may look at: the decoder gives up after 2^18 bits, and a header it finds
// at the end of those takes 15 bytes more.
constexpr size_t kSearchBytes = (size_t(1) << 15) + 64;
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

// "AAC-LC, 2 channels at 48000 Hz" for the header bytes at h.
std::string FormatText(const uint8_t* h) {
  static const char* const kProfiles[4] = {"AAC Main", "AAC-LC", "AAC SSR", "AAC LTP"};
  const int rateIndex = (h[2] >> 2) & 0x0F, configuration = ((h[2] & 0x01) << 2) | (h[3] >> 6);
  const int channels = configuration == 7 ? 8 : configuration;
  std::string text = std::string(kProfiles[h[2] >> 6]) + ", ";
  text += configuration == 0 ? std::string("channels from a program config element")
                             : std::to_string(channels) + (channels == 1 ? " channel" : " channels");
  text += rateIndex < 12 ? " at " + std::to_string(kRates[rateIndex]) + " Hz" : " at an unknown rate";
  if ((h[6] & 0x03) != 0) text += ", " + std::to_string((h[6] & 0x03) + 1) + " raw data blocks per frame";
  return text;
}

// A syncword and layer 0 at data, which holds [size] bytes.
bool StartsWithSync(const uint8_t* data, size_t size) {
  return size >= kMinHeaderBytes && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

// A header could start at x: a syncword, layer 0, a sampling-frequency index of the table and a
// frame length beyond the header (7 bytes, 9 with a CRC word), all below limit.
bool Plausible(FileWindow& w, uint64_t x, uint64_t limit) {
  if (x >= limit || limit - x < kMinHeaderBytes) return false;
  const uint8_t* h = w.At(x, kMinHeaderBytes);
  if (!StartsWithSync(h, kMinHeaderBytes) || ((h[2] >> 2) & 0x0F) > 11) return false;
  return LengthField(h) > ((h[1] & 0x01) ? kMinHeaderBytes : kMinHeaderBytes + 2);
}

// The headers from x on that agree with the one at x and follow each other by their length
// fields, at most maxFrames of them, below limit; *end: where the last one counted ends.
int CountRun(FileWindow& w, uint64_t x, uint64_t limit, int maxFrames, uint64_t* end) {
  *end = x;
  if (!Plausible(w, x, limit)) return 0;
  uint8_t first[kMinHeaderBytes];
  std::copy_n(w.At(x, kMinHeaderBytes), kMinHeaderBytes, first);
  uint64_t at = x;
  int k = 0;
  while (k < maxFrames && Plausible(w, at, limit)) {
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
// longest); the file's size when there is none.
uint64_t LongestRun(FileWindow& w, uint64_t from) {
  const uint64_t size = w.size();
  uint64_t best = size;
  int bestFrames = 0;
  uint64_t x = NextFF(w, from, size);
  while (x < size) {
    uint64_t end = 0;
    const int k = CountRun(w, x, size, INT_MAX, &end);
    if (k >= kRunHeaders || (k > 0 && end == size)) {
      if (k > bestFrames) {
        best = x;
        bestFrames = k;
      }
      x = NextFF(w, end, size);
    } else {
      x = NextFF(w, x + 1, size);
    }
  }
  return best;
}

// ISO base media files (MP4, M4A, MOV) begin with one of these boxes.
bool IsoMedia(const uint8_t* data, size_t size) {
  static const char* const kBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide"};
  if (size < 8) return false;
  for (const char* box : kBoxes)
    if (std::memcmp(data + 4, box, 4) == 0) return true;
  return false;
}

// The bytes of an ID3v2 tag at the start of the file: "ID3", two version bytes, flags and a size
// of four 7-bit bytes; the 10-byte header, the size, and a 10-byte footer when its flag (0x10) is
// set. 0 without one, and for a tag that states more bytes than the file holds.
uint64_t Id3v2TagBytes(FileWindow& w) {
  constexpr size_t kHeader = 10;
  if (w.size() < kHeader) return 0;
  const uint8_t* h = w.At(0, kHeader);
  if (std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF) return 0;
  uint64_t size = 0;
  for (int k = 6; k < 10; ++k) {
    if (h[k] & 0x80) return 0;
    size = size << 7 | h[k];
  }
  const uint64_t bytes = kHeader + size + ((h[5] & 0x10) ? kHeader : 0);
  return bytes <= w.size() ? bytes : 0;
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
  const uint64_t tag = Id3v2TagBytes(w);
  return tag == 0 || StreamFrom(w, tag) ? tag : 0;
}

unsigned char* Mutable(const uint8_t* p) { return const_cast<unsigned char*>(p); }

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
  size_ = uint64_t(st.st_size);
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
  if (n > 0 && !failed() && fseeko(file_, off_t(offset), SEEK_SET) == 0) got = std::fread(buffer_.data(), 1, n, file_);
  if (got != n && !failed())
    error_ = "cannot read '" + path_ + "'" + (std::ferror(file_) ? std::string(": ") + std::strerror(errno) : "");
  std::fill(buffer_.begin() + long(got), buffer_.end(), uint8_t(0));
  filled_ = n;  // bytes that could not be read read as zero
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
  ~HeaderSearch() { AACCD_ReleaseDecoder(&decoder_); }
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
      if (Repeats(at) && decoder_->GetNumPayloads() == blocks_ && size_t(frameBytes) > headerBytes) {
        h = Header{at, size_t(frameBytes), headerBytes, DataBytes(at, size_t(frameBytes), headerBytes)};
        return true;
      }
      x = at + 1;
    }
    return false;
  }

  // Why the frame at `at` (7 bytes readable) is not a good frame.
  std::string Describe(uint64_t at) {
    const uint8_t* h = w_.At(at, kMinHeaderBytes);
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return "no frame header (its syncword is damaged)";
    const int blocks = (h[6] & 0x03) + 1;
    if (!Repeats(at)) return "its header contradicts the stream's profile, sampling rate or channels";
    if (blocks != blocks_)
      return "its header announces " + std::to_string(blocks) + " raw data blocks per frame, the stream " +
             std::to_string(blocks_);
    return "its header is damaged";
  }

  // The reference header's first 7 bytes.
  const uint8_t* reference() const { return reference_; }

 private:
  // The bytes the raw data blocks of the header just read parse to, within the frame and the
  // stream; 0 when they do not parse.
  size_t DataBytes(uint64_t at, size_t frameBytes, size_t headerBytes) {
    const size_t available = size_t(std::min<uint64_t>(frameBytes, w_.size() - at));
    if (available <= headerBytes) return 0;
    const uint8_t* p = w_.At(at, frameBytes + kAdtsPadding);
    const int n = decoder_->CountFrameBytes(&info_, Mutable(p + headerBytes), int(available - headerBytes));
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
  // The stream begins behind a tag at the start.
  const uint64_t start = SearchStart(window_);
  uint64_t from = LongestRun(window_, start);
  if (from == size && start < size &&
      StartsWithSync(window_.At(start, kMinHeaderBytes), size_t(std::min<uint64_t>(size - start, kMinHeaderBytes))))
    from = start;
  search_ = new HeaderSearch(window_);
  if (from == size || !search_->Reference(from, &stream_) || !search_->Next(start, h_)) {
    error = window_.failed() ? window_.error() : "no ADTS frame header";
    return false;
  }
  stream_.tagBytes = start;
  haveHeader_ = true;
  first_ = h_.offset;
  StartRegion(start, h_.offset);
  error = window_.error();
  return !window_.failed();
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
  queue_.push_back(std::move(s));
}

void AdtsSplitter::StartRegion(uint64_t from, uint64_t to) {
  region_ = Region{};
  // A run of another configuration among the damaged bytes: the region ends there.
  for (uint64_t x = NextFF(window_, from, to); x < to; x = NextFF(window_, x + 1, to)) {
    uint64_t end = 0;
    if (CountRun(window_, x, window_.size(), kChangeFrames, &end) == kChangeFrames) {
      changePending_ = true;
      changeAt_ = x;
      to = x;
      break;
    }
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
}

bool AdtsSplitter::RegionNext(AdtsSpan& span) {
  span = AdtsSpan{};
  span.offset = region_.at;
  if (!region_.chained) {
    span.kind = AdtsSpan::kLost;
    span.bytes = region_.to - region_.from;
    span.problem = "no frame header the decoder can use";
    region_.active = false;
    return true;
  }
  span.kind = AdtsSpan::kDamaged;
  span.bytes = LengthField(window_.At(region_.at, kMinHeaderBytes));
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
      search_->Next(changeAt_, h_)) {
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
  const uint64_t end = h.offset + h.frameBytes;
  // Its data ends well before its length field says, and a good header follows right there:
  // the length field is wrong, the frame ends there.
  const uint64_t dataEnd = h.offset + h.headerBytes + h.dataBytes;
  Header there;
  if (h.dataBytes > 0 && dataEnd < size && dataEnd + kMinHeaderBytes <= end &&
      StartsWithSync(window_.At(dataEnd, kMinHeaderBytes), size_t(std::min<uint64_t>(size - dataEnd, kMinHeaderBytes))) &&
      search_->Next(dataEnd, there) && there.offset == dataEnd) {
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
  Header next;
  const bool more = search_->Next(end, next);
  if (more && next.offset == end) {
    Push(AdtsSpan::kFrame, h.offset, h.frameBytes, h.headerBytes, "");
    h_ = next;
    return;
  }
  // No good header where the frame ends: one inside it ends it there.
  Header inside;
  if (search_->Next(h.offset + h.headerBytes, inside) && inside.offset < end) {
    Push(AdtsSpan::kFrame, h.offset, inside.offset - h.offset, h.headerBytes,
         "its frame length field says " + std::to_string(h.frameBytes) + " bytes, the next header follows after " +
             std::to_string(inside.offset - h.offset));
    h_ = inside;
    return;
  }
  Push(AdtsSpan::kFrame, h.offset, h.frameBytes, h.headerBytes, "");
  haveHeader_ = more;
  if (more) h_ = next;
  StartRegion(end, more ? next.offset : size);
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
    if (changePending_) {
      Change();
      continue;
    }
    if (!haveHeader_) return false;
    Step();
  }
  *bytes = span.kind == AdtsSpan::kLost ? nullptr : window_.At(span.offset, size_t(span.bytes) + kAdtsPadding);
  return !window_.failed();
}

bool LooksLikeAdts(FileWindow& file) {
  const uint64_t size = file.size(), start = SearchStart(file);
  if (start > 0) return true;  // a stream behind the tag
  if (IsoMedia(file.At(0, 8), size_t(std::min<uint64_t>(size, 8)))) return false;
  return StreamFrom(file, 0);
}

std::string TagNote(const AdtsStream& stream) {
  if (stream.tagBytes == 0) return "";
  return "bytes 0 to " + std::to_string(stream.tagBytes - 1) + ": an ID3v2 tag; skipped";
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

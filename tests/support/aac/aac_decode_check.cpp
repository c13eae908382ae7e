// Strict decoder runners and the MP4 writer; see aac_decode_check.h.
#include "support/aac/aac_decode_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "aac_tables.h"
#include "aac_transform.h"
#include "aacdec/aac_decoder.h"
#include "support/aac/aac_test_io.h"

namespace aactest {

namespace {

// Runs AAC files through ffmpeg, faad or the in-process IDecoder, reduces each run to a Decoded
// record and measures how far two records differ. The command-line tools write scratch files that
// are read back and then removed, while the in-process path picks decodeOwnRaw for MP4 input and
// decodeOwnStream for the rest. writeMp4 and readMp4 share one simple layout, a single track in a
// single chunk, so a change to one has to be matched in the other. comparePcm comes before the
// Decoded form of bandEnergySpread, because it works out the channel pairing that function needs.
std::string readText(const std::string& path) {
  const Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

std::vector<int16_t> readRaw(const std::string& path) {
  const Bytes b = readFile(path);
  std::vector<int16_t> pcm(b.size() / 2);
  // Joins the bytes low one first whatever the host's byte order: 0x34 0x12 becomes 0x1234. An odd
  // last byte has already been dropped by the halving above.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(uint16_t(b[2 * i]) | uint16_t(b[2 * i + 1]) << 8);
  return pcm;
}

std::string filterLines(const std::string& text, bool (*keep)(const std::string&)) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    // Blank lines are skipped, so an empty result means that no line was worth keeping, which the
    // callers read as no complaint.
    if (!line.empty() && keep(line)) out += line + "\n";
  }
  return out;
}

}  // namespace

// The raw output has no header, so the channel count is taken from the caller on trust and the
// sample rate is left unset. A wrong count would not be noticed here; it would only misplace the
// samples in later comparisons.
Decoded decodeStrictFfmpeg(const std::string& path, int channels) {
  Decoded d;
  const std::string raw = scratchPath("ffstrict", "raw"), err = scratchPath("ffstrict", "txt");
  // Samples go to stdout and messages to stderr, so the two redirections must stay apart. At this
  // log level ffmpeg prints only warnings and worse, which lets every remaining line count as a
  // complaint.
  const bool ok = run("ffmpeg -nostdin -v warning -err_detect crccheck+bitstream+buffer+explode -i '" + path +
                      "' -f s16le - > '" + raw + "' 2> '" + err + "'");
  // ADTS carries no total duration, so ffmpeg prints this one warning for well-formed streams too.
  d.complaints = filterLines(readText(err), [](const std::string& l) {
    return l.find("Estimating duration from bitrate, this may be inaccurate") == std::string::npos;
  });
  d.pcm = readRaw(raw);
  d.ran = !d.pcm.empty();
  d.channels = channels;
  d.accepted = ok && d.complaints.empty();
  std::remove(raw.c_str());
  std::remove(err.c_str());
  return d;
}

Decoded decodeStrictFaad(const std::string& path) {
  Decoded d;
  const std::string wav = scratchPath("faadstrict", "wav"), log = scratchPath("faadstrict", "txt");
  const bool ok = run("faad -o '" + wav + "' '" + path + "' > '" + log + "' 2>&1");
  // Both output streams of faad land in this log along with its ordinary messages, so only lines
  // containing "Error" are held against the stream.
  d.complaints = filterLines(readText(log), [](const std::string& l) { return l.find("Error") != std::string::npos; });
  Wav w;
  if (readWav(wav, &w)) {
    d.ran = true;
    d.channels = w.channels;
    d.sampleRate = w.sampleRate_Hz;
    d.pcm = std::move(w.samples);
  }
  // All three are needed: a readable WAV may still come with a logged error or a failing exit
  // status.
  d.accepted = ok && d.ran && d.complaints.empty();
  std::remove(wav.c_str());
  std::remove(log.c_str());
  return d;
}

namespace {

// Append-only big-endian writer. u8 keeps just the low eight bits, so the wider writers can pass
// shifted values unmasked: u32(0x12345678) appends 12 34 56 78.
struct Box {
  Bytes data;
  void u8(uint32_t v) { data.push_back(uint8_t(v)); }
  void u16(uint32_t v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(uint32_t v) {
    u16(v >> 16);
    u16(v);
  }
  void tag(const char* t) {
    for (int i = 0; i < 4; ++i) u8(uint8_t(t[i]));
  }
  void bytes(const Bytes& b) { data.insert(data.end(), b.begin(), b.end()); }
  void zeros(int n) { data.insert(data.end(), size_t(n), 0); }
};

Bytes box(const char* type, const Bytes& payload) {
  Box b;
  // The size field counts its own eight header bytes, so a 4-byte payload gives 12. It has 32
  // bits, which limits how large a payload can be.
  b.u32(uint32_t(8 + payload.size()));
  b.tag(type);
  b.bytes(payload);
  return b.data;
}

Bytes fullBox(const char* type, int version, uint32_t flags, const Bytes& payload) {
  Box b;
  // One version byte and 24 bits of flags, high byte first, precede the payload.
  b.u8(uint32_t(version));
  b.u8(flags >> 16);
  b.u16(flags & 0xFFFF);
  b.bytes(payload);
  return box(type, b.data);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void matrix(Box& b) {
  // The identity transform: 0x10000 is 1.0 in 16.16 fixed point, and the last entry is 1.0 in
  // 2.30.
  const uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (uint32_t v : m) b.u32(v);
}

// One MPEG-4 descriptor with a 4-byte size field.
Bytes descriptor(uint8_t tag, const Bytes& payload) {
  Box b;
  b.u8(tag);
  const uint32_t n = uint32_t(payload.size());
  // Seven bits of the size per byte, with the top bit set while more bytes follow. The length is
  // fixed at four bytes even for small sizes: 200 is written 80 80 81 48.
  b.u8(0x80 | ((n >> 21) & 0x7F));
  b.u8(0x80 | ((n >> 14) & 0x7F));
  b.u8(0x80 | ((n >> 7) & 0x7F));
  b.u8(n & 0x7F);
  b.bytes(payload);
  return b.data;
}

}  // namespace

bool writeMp4(const std::string& path, const std::vector<uint8_t>& asc, const std::vector<Bytes>& blocks,
              int sampleRate, int channels, int frameLength) {
  const uint32_t count = uint32_t(blocks.size());
  // Counted in samples, because the sample rate serves as the time scale of both the movie and the
  // track: 10 blocks of 1024 give 10240.
  const uint32_t duration = count * uint32_t(frameLength);
  Box ftyp;
  ftyp.tag("M4A ");
  ftyp.u32(0);
  ftyp.tag("M4A ");
  ftyp.tag("mp42");
  ftyp.tag("isom");
  const Bytes ftypBox = box("ftyp", ftyp.data);

  Box mvhd;
  mvhd.u32(0);
  mvhd.u32(0);
  mvhd.u32(uint32_t(sampleRate));
  mvhd.u32(duration);
  mvhd.u32(0x10000);
  mvhd.u16(0x100);
  mvhd.zeros(10);
  matrix(mvhd);
  mvhd.zeros(24);
  // The next free track ID; the only track takes ID 1 in tkhd below.
  mvhd.u32(2);
  Box tkhd;
  tkhd.u32(0);
  tkhd.u32(0);
  tkhd.u32(1);
  tkhd.u32(0);
  tkhd.u32(duration);
  tkhd.zeros(8);
  tkhd.u16(0);
  tkhd.u16(0);
  tkhd.u16(0x100);
  tkhd.u16(0);
  matrix(tkhd);
  tkhd.u32(0);
  tkhd.u32(0);
  Box mdhd;
  mdhd.u32(0);
  mdhd.u32(0);
  mdhd.u32(uint32_t(sampleRate));
  mdhd.u32(duration);
  mdhd.u16(0x55C4);  // "und"
  mdhd.u16(0);
  Box hdlr;
  hdlr.u32(0);
  hdlr.tag("soun");
  hdlr.zeros(12);
  hdlr.bytes({'S', 'o', 'u', 'n', 'd', 0});
  Box smhd;
  smhd.u32(0);
  Box dref;
  dref.u32(1);
  // Flag 1 on the url box says that the media lies in this same file, so the box needs no
  // location.
  const Bytes drefBox = fullBox("dref", 0, 0, cat({dref.data, fullBox("url ", 0, 1, {})}));

  // esds: ES_Descriptor(DecoderConfigDescriptor(DecoderSpecificInfo), SLConfigDescriptor).
  Box dcd;
  dcd.u8(0x40);  // MPEG-4 audio
  dcd.u8(0x15);  // audio stream
  dcd.u8(0);
  dcd.u16(0x1800);  // buffer size
  dcd.u32(0);
  dcd.u32(0);
  Box es;
  es.u16(1);
  es.u8(0);
  // Built from the inside out, since each descriptor's size must cover the finished ones nested in
  // it.
  const Bytes esDesc = descriptor(
      0x03, cat({es.data, descriptor(0x04, cat({dcd.data, descriptor(0x05, asc)})), descriptor(0x06, {0x02})}));
  Box mp4a;
  mp4a.zeros(6);
  mp4a.u16(1);
  mp4a.zeros(8);
  mp4a.u16(uint32_t(channels));
  mp4a.u16(16);
  mp4a.u16(0);
  mp4a.u16(0);
  // A 16.16 field whose whole part holds at most 65535: 48000 is stored as 0xBB800000, while 96000
  // does not fit and is written as 0. The true rate is still in mdhd.
  mp4a.u32(uint32_t(sampleRate > 65535 ? 0 : sampleRate) << 16);
  const Bytes mp4aBox = box("mp4a", cat({mp4a.data, fullBox("esds", 0, 0, esDesc)}));
  Box stsd;
  stsd.u32(1);
  Box stts;
  stts.u32(1);
  stts.u32(count);
  stts.u32(uint32_t(frameLength));
  Box stsc;
  // One entry puts all blocks into a single chunk, so stco needs just one offset and the blocks
  // must follow each other in mdat without gaps.
  stsc.u32(1);
  stsc.u32(1);
  stsc.u32(count);
  stsc.u32(1);
  Box stsz;
  // Zero means there is no common size, so a size for each block follows the count.
  stsz.u32(0);
  stsz.u32(count);
  for (const Bytes& b : blocks) stsz.u32(uint32_t(b.size()));

  // stco holds the position of the media data, which depends on the size of moov itself. The
  // offset always takes four bytes, so a trial build with 0 has the same length as the final one.
  auto build = [&](uint32_t mdatOffset) {
    Box stco;
    stco.u32(1);
    stco.u32(mdatOffset);
    const Bytes stbl = box("stbl", cat({fullBox("stsd", 0, 0, cat({stsd.data, mp4aBox})), fullBox("stts", 0, 0, stts.data),
                                        fullBox("stsc", 0, 0, stsc.data), fullBox("stsz", 0, 0, stsz.data),
                                        fullBox("stco", 0, 0, stco.data)}));
    const Bytes minf = box("minf", cat({fullBox("smhd", 0, 0, smhd.data), box("dinf", drefBox), stbl}));
    const Bytes mdia = box("mdia", cat({fullBox("mdhd", 0, 0, mdhd.data), fullBox("hdlr", 0, 0, hdlr.data), minf}));
    const Bytes trak = box("trak", cat({fullBox("tkhd", 0, 3, tkhd.data), mdia}));
    return box("moov", cat({fullBox("mvhd", 0, 0, mvhd.data), trak}));
  };
  const Bytes probe = build(0);
  // The 8 is mdat's own header; the offset must point at the first block behind it.
  const uint32_t offset = uint32_t(ftypBox.size() + probe.size() + 8);
  Bytes payload;
  for (const Bytes& b : blocks) payload.insert(payload.end(), b.begin(), b.end());
  return writeFile(path, cat({ftypBox, build(offset), box("mdat", payload)}));
}

namespace {

// A decoder for the length of a scope.
struct OwnDecoder {
  IDecoder* d = nullptr;
  explicit OwnDecoder(int outputType) {
    // The output type is set right after creation, ahead of the caller's Init. When creation
    // fails, users of this struct see a null d and return early.
    if (AACCD_CreateDecoder(&d) == 0) d->GetCurrentConfiguration()->output_type = outputType;
  }
  ~OwnDecoder() { AACCD_ReleaseDecoder(&d); }
  // A copy would release the same decoder twice.
  OwnDecoder(const OwnDecoder&) = delete;
  OwnDecoder& operator=(const OwnDecoder&) = delete;
};

// Runs one Decode call and keeps its record and samples.
void decodeInto(IDecoder* d, OwnDecoded* out, uint8_t* data, int length, _DECODERFRAMEINFO* info) {
  const void* samples = d->Decode(info, data, length);
  ++out->frames;
  if (info->error) {
    ++out->failedFrames;
    out->errors.push_back(info->error);
  }
  // The samples are copied out at once, so nothing here relies on the decoder's buffer after the
  // next call. num_samples is scaled by the sample width alone, so it has to count all channels
  // together. Samples that come with a failed frame are kept too, which holds later frames in
  // place.
  const uint8_t* p = static_cast<const uint8_t*>(samples);
  if (p && info->num_samples > 0) out->pcm.insert(out->pcm.end(), p, p + size_t(info->num_samples) * size_t(out->sampleBytes));
}

uint32_t be32(const Bytes& b, size_t at) {
  // Does no bounds check; four bytes must be available at `at`.
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

// Finds the first box of `type` among the boxes in [from, to); its payload in [*begin, *end).
bool findBox(const Bytes& b, size_t from, size_t to, const char* type, size_t* begin, size_t* end) {
  size_t at = from;
  // Also false when `from` lies beyond `to`, so callers may skip a fixed header without first
  // checking that it fits.
  while (at + 8 <= to) {
    const size_t size = be32(b, at);
    // A size under 8 could not cover the header, and a size of 0 would keep the loop on the same
    // box for ever. This also turns down the special sizes 0 (to the end of the file) and 1
    // (64-bit size).
    if (size < 8 || size > to - at) return false;
    if (std::memcmp(&b[at + 4], type, 4) == 0) {
      *begin = at + 8;
      *end = at + size;
      return true;
    }
    at += size;
  }
  return false;
}

// One MPEG-4 descriptor at *at (tag, 1-4 size bytes); moves *at to its payload.
bool descriptorAt(const Bytes& b, size_t* at, size_t end, uint8_t tag, size_t* payloadEnd) {
  if (*at >= end || b[*at] != tag) return false;
  size_t p = *at + 1, n = 0;
  // Collects seven bits per byte until the top bit is clear, at most four bytes: 81 48 gives 1 *
  // 128 + 72 = 200.
  for (int i = 0; i < 4; ++i) {
    if (p >= end) return false;
    const uint8_t v = b[p++];
    n = n << 7 | (v & 0x7F);
    if (!(v & 0x80)) break;
  }
  // Compared as a remainder so that a large n cannot wrap round; *at is still unchanged on every
  // failing path.
  if (n > end - p) return false;
  *at = p;
  *payloadEnd = p + n;
  return true;
}

}  // namespace

// `prepare` runs between creation and Init, so it can set options that must be in place before the
// stream is opened. Output type 1 is stored as two bytes per sample, any other as four.
OwnDecoded decodeOwnStream(const Bytes& file, int outputType, const std::function<void(IDecoder*)>& prepare) {
  OwnDecoded out;
  out.sampleBytes = outputType == 1 ? 2 : 4;
  OwnDecoder own(outputType);
  IDecoder* d = own.d;
  if (!d) return out;
  if (prepare) prepare(d);
  // The decoder takes non-const pointers, so it works on a copy. The zeros added at the end are
  // not stream data, which is why positions are checked against file.size() and not buf.size().
  Bytes buf = file;
  buf.insert(buf.end(), 15, 0);
  const size_t size = file.size();
  int consumed = 0, needed = 0, frameBytes = 0, frameLength = 0, sync = 1;
  out.initResult = d->Init(buf.data(), buf.size(), &consumed, &needed, &frameBytes, &out.rate, &out.channels,
                           &frameLength, &sync);
  _DECODERFRAMEINFO info;
  if (out.initResult > 0 || d->GetStreamType() == 0) {  // ADIF
    // A positive Init result is the offset of the first block. With a result of 0 or less the
    // position starts at the end and nothing is decoded.
    size_t pos = out.initResult > 0 ? size_t(out.initResult) : size;
    while (pos < size) {
      decodeInto(d, &out, buf.data() + pos, int(size - pos), &info);
      // Without progress the same position would be decoded again without end.
      if (info.bytes_consumed <= 0) break;
      pos += size_t(info.bytes_consumed);
    }
  } else if (out.initResult == 0) {
    // From here Init, and later SeekSync, leave the position just behind a frame header, and the
    // payload length belongs to that header. So the length must be read before the next SeekSync.
    size_t pos = size_t(consumed);
    for (;;) {
      const int payload = d->GetADTSAACPayloadLength();
      const size_t avail = pos < size ? size - pos : 0;
      // A negative length becomes 0, and a last frame cut short is passed with the bytes that
      // remain, so truncation reaches the decoder.
      const size_t bytes = std::min(size_t(payload > 0 ? payload : 0), avail);
      decodeInto(d, &out, buf.data() + pos, int(bytes), &info);
      pos += bytes;
      if (pos >= size) break;
      if (d->SeekSync(buf.data() + pos, buf.size() - pos, &consumed, &needed, &frameBytes) != 0) break;
      pos += size_t(consumed);
    }
  }
  return out;
}

OwnDecoded decodeOwnRaw(const Bytes& asc, const std::vector<Bytes>& blocks, int outputType) {
  OwnDecoded out;
  out.sampleBytes = outputType == 1 ? 2 : 4;
  OwnDecoder own(outputType);
  IDecoder* d = own.d;
  if (!d) return out;
  Bytes config = asc;
  int frameLength = 0;
  out.initResult = d->Init(config.data(), config.size(), &out.rate, &out.channels, &frameLength);
  if (out.initResult != 0) return out;
  _DECODERFRAMEINFO info;
  for (const Bytes& block : blocks) {
    // A writable copy of exactly the block's size, so the caller's data stays unchanged.
    Bytes copy = block;
    decodeInto(d, &out, copy.data(), int(copy.size()), &info);
  }
  return out;
}

// Follows the first box of each type only and reads the blocks back to back from the first chunk
// offset, so the track's data must be contiguous, as writeMp4 lays it out. When it returns false,
// the outputs may already be partly filled.
bool readMp4(const std::string& path, Bytes* asc, std::vector<Bytes>* blocks) {
  const Bytes b = readFile(path);
  size_t moovB, moovE, trakB, trakE, mdiaB, mdiaE, minfB, minfE, stblB, stblE;
  if (!findBox(b, 0, b.size(), "moov", &moovB, &moovE) || !findBox(b, moovB, moovE, "trak", &trakB, &trakE) ||
      !findBox(b, trakB, trakE, "mdia", &mdiaB, &mdiaE) || !findBox(b, mdiaB, mdiaE, "minf", &minfB, &minfE) ||
      !findBox(b, minfB, minfE, "stbl", &stblB, &stblE)) {
    return false;
  }
  // stsd: version and flags, entry count, then the mp4a entry (28 bytes before its esds box).
  size_t stsdB, stsdE, mp4aB, mp4aE, esdsB, esdsE;
  if (!findBox(b, stblB, stblE, "stsd", &stsdB, &stsdE) || !findBox(b, stsdB + 8, stsdE, "mp4a", &mp4aB, &mp4aE) ||
      !findBox(b, mp4aB + 28, mp4aE, "esds", &esdsB, &esdsE)) {
    return false;
  }
  // esds: version and flags, then ES_Descriptor (ES_ID, flags), DecoderConfigDescriptor (13 bytes),
  // DecoderSpecificInfo = the AudioSpecificConfig.
  size_t at = esdsB + 4, end = 0;
  if (!descriptorAt(b, &at, esdsE, 0x03, &end)) return false;
  // `end` goes in as the limit and comes back as the end of the inner payload, so each descriptor
  // is bounded by the one around it. A skip past that limit makes the next call fail.
  at += 3;
  if (!descriptorAt(b, &at, end, 0x04, &end)) return false;
  at += 13;
  if (!descriptorAt(b, &at, end, 0x05, &end)) return false;
  asc->assign(b.begin() + long(at), b.begin() + long(end));
  // stsz: version and flags, sample size, count, sizes; stco: version and flags, count, offsets.
  size_t stszB, stszE, stcoB, stcoE;
  if (!findBox(b, stblB, stblE, "stsz", &stszB, &stszE) || !findBox(b, stblB, stblE, "stco", &stcoB, &stcoE) ||
      stszE - stszB < 12 || stcoE - stcoB < 12) {
    return false;
  }
  const size_t count = be32(b, stszB + 8);
  // Checks the count against the space in the table before any size is read: a 20-byte payload has
  // room for (20 - 12) / 4 = 2. Dividing avoids overflow in 4 * count.
  if (count > (stszE - stszB - 12) / 4) return false;
  size_t pos = be32(b, stcoB + 8);
  blocks->clear();
  for (size_t i = 0; i < count; ++i) {
    const size_t n = be32(b, stszB + 12 + 4 * i);
    // Testing pos first keeps the subtraction from wrapping below zero.
    if (pos > b.size() || n > b.size() - pos) return false;
    blocks->emplace_back(b.begin() + long(pos), b.begin() + long(pos + n));
    pos += n;
  }
  return true;
}

Decoded decodeStrictOwn(const std::string& path) {
  Decoded d;
  OwnDecoded own;
  Bytes asc;
  std::vector<Bytes> blocks;
  const Bytes file = readFile(path);
  // An MP4 file opens with a size field and then the type "ftyp"; anything else is handled as a
  // stream.
  if (file.size() >= 8 && std::memcmp(&file[4], "ftyp", 4) == 0) {
    if (!readMp4(path, &asc, &blocks)) {
      d.complaints = "not an MP4 file with one AAC track\n";
      return d;
    }
    own = decodeOwnRaw(asc, blocks, 1);
  } else {
    own = decodeOwnStream(file, 1);
  }
  // Only negative values are refusals, since a positive one is the data offset of an ADIF stream.
  if (own.initResult < 0) {
    d.complaints = "Init refused the stream\n";
    return d;
  }
  d.channels = int(own.channels);
  d.sampleRate = int(own.rate);
  // Output type 1 was requested above, so two bytes make one sample.
  d.pcm.resize(own.pcm.size() / 2);
  if (!d.pcm.empty()) std::memcpy(d.pcm.data(), own.pcm.data(), d.pcm.size() * 2);
  d.ran = own.frames > 0;
  int listed = 0;
  // Lists at most eight errors and sums up the rest: 11 failures give eight lines and "3 more
  // failed frames".
  for (size_t i = 0; i < own.errors.size() && listed < 8; ++i, ++listed) {
    d.complaints += "frame error " + std::to_string(own.errors[i]) + ": " + AACCD_DecGetErrorMessage(own.errors[i]) + "\n";
  }
  if (own.failedFrames > listed) d.complaints += std::to_string(own.failedFrames - listed) + " more failed frames\n";
  d.accepted = d.ran && own.failedFrames == 0;
  return d;
}

// refDrop skips frames at the start of ours, not of the reference: with 1024, our frame 1024 is
// set against reference frame 0. Early returns happen before `compared` is set, so check it before
// using the figures.
PcmDifference comparePcm(const Decoded& ours, const Decoded& ref, int refDrop) {
  PcmDifference out;
  const size_t n = size_t(std::max(ours.channels, 0)), m = size_t(std::max(ref.channels, 0));
  if (n == 0 || m == 0 || ours.pcm.empty() || ref.pcm.empty()) return out;
  const size_t drop = size_t(std::max(refDrop, 0));
  const size_t oursFrames = ours.pcm.size() / n, refFrames = ref.pcm.size() / m;
  const size_t frames = oursFrames > drop ? std::min(oursFrames - drop, refFrames) : 0;
  if (frames == 0) return out;
  // Largest and RMS difference of every pair (our channel c, reference channel k).
  std::vector<int> worst(n * m, 0);
  std::vector<double> rms(n * m, 0.0);
  for (size_t c = 0; c < n; ++c) {
    for (size_t k = 0; k < m; ++k) {
      int w = 0;
      double e = 0;
      for (size_t i = 0; i < frames; ++i) {
        const int d = int(ours.pcm[(i + drop) * n + c]) - int(ref.pcm[i * m + k]);
        w = std::max(w, std::abs(d));
        e += double(d) * d;
      }
      worst[c * m + k] = w;
      rms[c * m + k] = std::sqrt(e / double(frames));
    }
  }
  // Pairs by increasing RMS; a mono reference channel may serve more than one of ours only when
  // the reference has fewer channels.
  out.pairing.assign(n, -1);
  std::vector<bool> taken(m, false);
  // Each round takes the closest pair left and fixes one of our channels. n * m lies outside the
  // table and marks that no pair was found yet.
  for (size_t paired = 0; paired < n; ++paired) {
    size_t best = n * m;
    for (size_t c = 0; c < n; ++c) {
      if (out.pairing[c] >= 0) continue;
      for (size_t k = 0; k < m; ++k) {
        if (taken[k] && m >= n) continue;
        if (best == n * m || rms[c * m + k] < rms[best]) best = c * m + k;
      }
    }
    if (best == n * m) return out;
    // Undoes the index c * m + k: with m = 6, 15 means our channel 2 and reference channel 3.
    out.pairing[best / m] = int(best % m);
    taken[best % m] = true;
    out.max = std::max(out.max, worst[best]);
    out.rms = std::max(out.rms, rms[best]);
  }
  out.compared = true;
  return out;
}

namespace {

int rateIndex(int rate) {
  // The position in this list indexes the band tables, so the order must match theirs.
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  for (int i = 0; i < int(sizeof kRates / sizeof kRates[0]); ++i) {
    if (kRates[i] == rate) return i;
  }
  return -1;
}

}  // namespace

std::vector<std::vector<double>> bandEnergies(const std::vector<double>& x, int rate) {
  std::vector<std::vector<double>> out;
  const int sfi = rateIndex(rate);
  if (sfi < 0) return out;
  const int bands = aac_num_swb_1024[sfi];
  // Segments last a little under a second: 48000 Hz gives 46 - 1 = 45 windows, which at a step of
  // 1024 cover 47104 samples. An unfinished last segment is dropped.
  const int framesPerSegment = rate / 1024 - 1;
  std::vector<double> acc(size_t(bands), 0.0);
  std::vector<float> buf(4096);
  int frames = 0;
  for (size_t start = 0; start + 2048 <= x.size(); start += 1024) {
    for (int n = 0; n < 2048; ++n) {
      const double w = 0.5 - 0.5 * std::cos(2 * 3.14159265358979 * n / 2048);
      // Hann-windowed samples as interleaved complex values with a zero imaginary part.
      buf[size_t(2 * n)] = float(x[start + size_t(n)] * w);
      buf[size_t(2 * n + 1)] = 0.0f;
    }
    FFT2(buf.data(), 2048, -1);
    for (int b = 0; b < bands; ++b) {
      // Bins of a 2048-point transform are rate / 2048 apart, the same as the lines of a 1024-line
      // AAC frame, so the band offsets serve as bin numbers directly.
      for (int k = aac_swb_offset_1024[sfi][b]; k < aac_swb_offset_1024[sfi][b + 1]; ++k) {
        acc[size_t(b)] += double(buf[size_t(2 * k)]) * buf[size_t(2 * k)] +
                          double(buf[size_t(2 * k + 1)]) * buf[size_t(2 * k + 1)];
      }
    }
    if (++frames == framesPerSegment) {
      std::vector<double> db(static_cast<size_t>(bands));
      // The small constant keeps a silent band finite, at -30 dB.
      for (int b = 0; b < bands; ++b) db[size_t(b)] = 10 * std::log10(acc[size_t(b)] + 1e-3);
      out.push_back(db);
      std::fill(acc.begin(), acc.end(), 0.0);
      frames = 0;
    }
  }
  return out;
}

double bandEnergySpread(const std::vector<double>& ours, const std::vector<double>& ref, int rate) {
  const auto ea = bandEnergies(ours, rate), eb = bandEnergies(ref, rate);
  if (ea.empty() || eb.empty()) return HUGE_VAL;  // too short for one segment: not measured
  const int sfi = rateIndex(rate);
  double worst = 0;
  for (size_t s = 0; s < std::min(ea.size(), eb.size()); ++s) {
    const double top = *std::max_element(eb[s].begin(), eb[s].end());
    for (size_t k = 0; k < eb[s].size(); ++k) {
      const int width = aac_swb_offset_1024[sfi][k + 1] - aac_swb_offset_1024[sfi][k];
      // Bands more than 30 dB under the reference's loudest one, or narrower than 8 lines, are
      // left out. The threshold comes from the reference alone, so swapping the arguments can
      // change the result.
      if (eb[s][k] < top - 30 || width < 8) continue;
      worst = std::max(worst, std::fabs(ea[s][k] - eb[s][k]));
    }
  }
  return worst;
}

double bandEnergySpread(const Decoded& ours, const Decoded& ref, const std::vector<int>& pairing, int refDrop) {
  const size_t n = size_t(std::max(ours.channels, 0)), m = size_t(std::max(ref.channels, 0));
  const int rate = ours.sampleRate ? ours.sampleRate : ref.sampleRate;  // ffmpeg's raw output has none
  // An empty pairing, as comparePcm leaves when there is nothing to compare, ends here. Entries
  // must be valid reference channels, because they are used as indices below.
  if (n == 0 || m == 0 || pairing.size() != n) return HUGE_VAL;
  // The reference is shifted so that both start at our first sample.
  const size_t drop = size_t(std::max(refDrop, 0));
  double worst = 0;
  for (size_t c = 0; c < n; ++c) {
    std::vector<double> a(ours.pcm.size() / n), b(drop + ref.pcm.size() / m, 0.0);
    for (size_t i = 0; i < a.size(); ++i) a[i] = ours.pcm[i * n + c];
    // Reference frame 0 lands at index `drop` behind leading zeros, the same alignment that
    // comparePcm uses.
    for (size_t i = drop; i < b.size(); ++i) b[i] = ref.pcm[(i - drop) * m + size_t(pairing[c])];
    worst = std::max(worst, bandEnergySpread(a, b, rate));
  }
  return worst;
}

}  // namespace aactest

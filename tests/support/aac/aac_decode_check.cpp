// Strict decoder runners and the MP4 writer; see aac_decode_check.h.
#include "support/aac/aac_decode_check.h"

#include <cstdio>
#include <sstream>

#include "support/aac/aac_test_io.h"

namespace aactest {

namespace {

std::string readText(const std::string& path) {
  const Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

std::vector<int16_t> readRaw(const std::string& path) {
  const Bytes b = readFile(path);
  std::vector<int16_t> pcm(b.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(uint16_t(b[2 * i]) | uint16_t(b[2 * i + 1]) << 8);
  return pcm;
}

std::string filterLines(const std::string& text, bool (*keep)(const std::string&)) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    if (!line.empty() && keep(line)) out += line + "\n";
  }
  return out;
}

}  // namespace

Decoded decodeStrictFfmpeg(const std::string& path, int channels) {
  Decoded d;
  const std::string raw = scratchPath("ffstrict", "raw"), err = scratchPath("ffstrict", "txt");
  const bool ok = run("ffmpeg -nostdin -v warning -err_detect crccheck+bitstream+buffer+explode -i '" + path +
                      "' -f s16le - > '" + raw + "' 2> '" + err + "'");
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
  d.complaints = filterLines(readText(log), [](const std::string& l) { return l.find("Error") != std::string::npos; });
  Wav w;
  if (readWav(wav, &w)) {
    d.ran = true;
    d.channels = w.channels;
    d.sampleRate = w.sampleRate_Hz;
    d.pcm = std::move(w.samples);
  }
  d.accepted = ok && d.ran && d.complaints.empty();
  std::remove(wav.c_str());
  std::remove(log.c_str());
  return d;
}

namespace {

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
  b.u32(uint32_t(8 + payload.size()));
  b.tag(type);
  b.bytes(payload);
  return b.data;
}

Bytes fullBox(const char* type, int version, uint32_t flags, const Bytes& payload) {
  Box b;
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
  const uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (uint32_t v : m) b.u32(v);
}

// One MPEG-4 descriptor with a 4-byte size field.
Bytes descriptor(uint8_t tag, const Bytes& payload) {
  Box b;
  b.u8(tag);
  const uint32_t n = uint32_t(payload.size());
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
  mp4a.u32(uint32_t(sampleRate > 65535 ? 0 : sampleRate) << 16);
  const Bytes mp4aBox = box("mp4a", cat({mp4a.data, fullBox("esds", 0, 0, esDesc)}));
  Box stsd;
  stsd.u32(1);
  Box stts;
  stts.u32(1);
  stts.u32(count);
  stts.u32(uint32_t(frameLength));
  Box stsc;
  stsc.u32(1);
  stsc.u32(1);
  stsc.u32(count);
  stsc.u32(1);
  Box stsz;
  stsz.u32(0);
  stsz.u32(count);
  for (const Bytes& b : blocks) stsz.u32(uint32_t(b.size()));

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
  const uint32_t offset = uint32_t(ftypBox.size() + probe.size() + 8);
  Bytes payload;
  for (const Bytes& b : blocks) payload.insert(payload.end(), b.begin(), b.end());
  return writeFile(path, cat({ftypBox, build(offset), box("mdat", payload)}));
}

}  // namespace aactest

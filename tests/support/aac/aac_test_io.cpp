// Test helpers for AAC streams.
#include "support/aac/aac_test_io.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace aactest {
namespace {

// Moves AAC test data between disk, memory and the command-line decoders. Files are read and
// written whole as byte vectors, and the ADTS splitter and WAV reader parse those vectors. Both
// decode functions follow one path: scratchPath names a fresh output file, run starts the decoder,
// the result is parsed into samples, and the file is removed whether or not that worked. Failures
// come back as false or an empty vector.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// A trailing odd byte is dropped. An empty file counts as failure, so a decoder that exits with 0
// but writes nothing is not taken for a success.
bool readRawPcm(const std::string& path, std::vector<int16_t>* pcm) {
  const Bytes bytes = readFile(path);
  pcm->resize(bytes.size() / 2);
  for (size_t i = 0; i < pcm->size(); ++i) (*pcm)[i] = static_cast<int16_t>(le16(&bytes[2 * i]));
  return !bytes.empty();
}

}  // namespace

Bytes readFile(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
  // The temporary file sits beside the target because a rename works only within one file system;
  // the process id keeps parallel test processes apart.
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even after a short write, and its result counts too: buffered data may reach the
  // disk only here, so a full disk can show up this late.
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::vector<Bytes> splitAdts(const Bytes& stream) {
  std::vector<Bytes> frames;
  size_t pos = 0;
  while (pos + 7 <= stream.size()) {
    const uint8_t* h = &stream[pos];
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) break;
    // The 13-bit frame length is spread over three bytes as 2 + 8 + 3 bits and includes the
    // header. With low bits 0 in h[3], h[4] = 0x2E and h[5] = 0x60 it is 368 + 3 = 371.
    const size_t length = ((h[3] & 0x03u) << 11) | (h[4] << 3) | (h[5] >> 5);
    // A length below the 7-byte header is refused, which also keeps a zero length from looping
    // forever.
    if (length < 7 || pos + length > stream.size()) break;
    frames.emplace_back(stream.begin() + static_cast<long>(pos), stream.begin() + static_cast<long>(pos + length));
    pos += length;
  }
  return frames;
}

Bytes joinFrames(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

bool readWav(const std::string& path, Wav* wav) {
  const Bytes b = readFile(path);
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  bool haveFormat = false;
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const uint32_t size = le32(&b[pos + 4]);
    const uint8_t* body = &b[pos + 8];
    const size_t avail = b.size() - pos - 8;
    if (std::memcmp(&b[pos], "fmt ", 4) == 0 && size >= 16 && avail >= 16) {
      const uint16_t format = le16(body);
      wav->channels = le16(body + 2);
      wav->sampleRate_Hz = static_cast<int>(le32(body + 4));
      // Only 16-bit samples are accepted, as plain PCM (1) or the extensible format (0xFFFE).
      if ((format != 1 && format != 0xFFFE) || le16(body + 14) != 16) return false;
      // The channel mask lies 20 bytes into the extensible format chunk, so it is read only when
      // the full 40 bytes are there.
      wav->channelMask = format == 0xFFFE && size >= 40 && avail >= 40 ? le32(body + 20) : 0;
      haveFormat = true;
    } else if (std::memcmp(&b[pos], "data", 4) == 0 && haveFormat) {
      const size_t bytes = std::min<size_t>(size, avail);  // faad may leave the size open
      wav->samples.resize(bytes / 2);
      for (size_t i = 0; i < wav->samples.size(); ++i) wav->samples[i] = static_cast<int16_t>(le16(body + 2 * i));
      return true;
    }
    // Chunks are padded to even length: one of 5 bytes takes 8 + 5 + 1 = 14. Unknown chunks are
    // skipped this way, as is a data chunk ahead of the format.
    pos += 8 + size + (size & 1u);
  }
  return false;
}

bool writeWav(const std::string& path, const Wav& wav) {
  Bytes b;
  const uint32_t dataBytes = static_cast<uint32_t>(wav.samples.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // 36 is the rest of the 44-byte header after the RIFF tag and this size field.
  put32(b, 36 + dataBytes);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, 16);
  put16(b, 1);
  put16(b, static_cast<uint16_t>(wav.channels));
  put32(b, static_cast<uint32_t>(wav.sampleRate_Hz));
  // Bytes per second, then bytes per interleaved frame: 48000 Hz stereo gives 192000 and 4.
  put32(b, static_cast<uint32_t>(wav.sampleRate_Hz * wav.channels * 2));
  put16(b, static_cast<uint16_t>(wav.channels * 2));
  put16(b, 16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, dataBytes);
  for (int16_t s : wav.samples) put16(b, static_cast<uint16_t>(s));
  return writeFile(path, b);
}

void appendPlanar(const std::vector<std::vector<float>>& planar, Wav* wav) {
  wav->channels = static_cast<int>(planar.size());
  if (planar.empty()) return;
  // The first channel's length governs, so the others must be at least as long. Samples already in
  // wav should have the same channel count, or the interleaving breaks.
  wav->samples.reserve(wav->samples.size() + planar.size() * planar[0].size());
  for (size_t i = 0; i < planar[0].size(); ++i)
    for (const auto& ch : planar)
      wav->samples.push_back(static_cast<int16_t>(std::lround(std::clamp(ch[i], -1.0f, 1.0f) * 32767.0f)));
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string scratchPath(const std::string& stem, const std::string& extension) {
  // Atomic, so threads of one process also get distinct names.
  static std::atomic<unsigned> counter{0};
  const std::string dir = std::string(VEK_BINARY_DIR) + "/tests/aac_scratch";
  std::error_code ignored;  // a folder that cannot be made shows when the path is written
  std::filesystem::create_directories(dir, ignored);
  return dir + "/" + stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "." + extension;
}

bool decodeWithFfmpeg(const std::string& aacPath, std::vector<int16_t>* pcm) {
  const std::string out = scratchPath("ffdec", "raw");
  // The raw output has no header, so the caller must already know the channel count and sample
  // rate. It is read only if ffmpeg exits with 0.
  const bool ok = run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + aacPath +
                      "' -f s16le -acodec pcm_s16le '" + out + "'") &&
                  readRawPcm(out, pcm);
  std::remove(out.c_str());
  return ok;
}

bool decodeWithFaad(const std::string& aacPath, std::vector<int16_t>* pcm) {
  const std::string out = scratchPath("faaddec", "wav");
  Wav wav;
  const bool ok = run("faad -q -o '" + out + "' '" + aacPath + "' >/dev/null 2>&1") && readWav(out, &wav);
  std::remove(out.c_str());
  // On failure pcm keeps its old content.
  if (ok) *pcm = std::move(wav.samples);
  return ok;
}

}  // namespace aactest

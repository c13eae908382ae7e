// A host program over the public headers and the shared decoder library alone: it decodes a raw
// spatial track (16-bit noise transport, one in-band version-1 metadata item per frame, every
// band at azimuth +90 degrees) to binaural and expects the source on the left. The items come
// from the file given as the only argument (see link_check_inputs.cpp). Exit 0 on success.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vekaudiodecoder/multi_track_decoder.h"

namespace {

// Returns 1 whatever `code` is, so a caller in main can print the cause and set the exit status in
// one return statement.
int Fail(const char* what, int code = 0) {
  std::fprintf(stderr, "decoder link check: %s (%d)\n", what, code);
  return 1;
}

// Appends one vector per item. A count or size out of range or a short read ends the loop and
// returns false, and items read before that stay in `items`.
bool ReadItems(const char* path, std::vector<std::vector<uint8_t>>& items) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  auto get = [f](uint32_t& v) {
    uint8_t b[4];
    if (std::fread(b, 1, 4, f) != 4) return false;
    // Builds the value byte by byte, so the host's byte order does not matter: bytes 10 00 00 00
    // (hex) give 16.
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  };
  uint32_t count = 0;
  bool ok = get(count) && count > 0 && count < 1000;
  for (uint32_t k = 0; ok && k < count; ++k) {
    uint32_t size = 0;
    ok = get(size) && size > 0 && size < 65536;
    if (!ok) break;
    items.emplace_back(size);
    ok = std::fread(items.back().data(), 1, size, f) == size;
  }
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vekaudiodecoder;
  std::vector<std::vector<uint8_t>> items;
  if (argc != 2 || !ReadItems(argv[1], items)) return Fail("cannot read the metadata items");
  if (std::strcmp(VekAudioMultiTrackDecoder::version(), "VekAudioSDK-3.6.0-HEAD-31182676") != 0)
    return Fail("unexpected version");

  VekAudioMultiTrackDecoder* dec = VekAudioMultiTrackDecoder::create();
  if (!dec) return Fail("create");
  // Big-endian fields: 0x0000BB80 is 187 * 256 + 128 = 48000, and 0x0002 is the channel count.
  const uint8_t description[6] = {0x00, 0x00, 0xBB, 0x80, 0x00, 0x02};  // 48000 Hz, 2 channels
  VekAudioMultiTrackDecoderConfig track = {};
  track.type = kTrackTypeSpatial;
  track.format = vekaudiocodec::kSampleFormatInt16;
  track.csd.frame.data = description;
  track.csd.frame.size = sizeof description;
  track.guidance = kRenderingHeadTracking;
  const VekAudioDecoderMixerConfig mixer = {vekaudiocodec::kSampleFormatFloat, 2, nullptr, nullptr, "binaural"};
  int rc = dec->addTrack(track, mixer, nullptr);
  if (rc != 0) return Fail("addTrack", rc);
  rc = dec->init(mixer);
  if (rc != 0) return Fail("init", rc);

  std::vector<int16_t> pcm(2 * 1024);
  // Declared outside the frame loop, so the noise runs on from frame to frame and is the same on
  // every run.
  uint32_t state = 1;
  double left = 0, right = 0;
  for (size_t k = 0; k < items.size(); ++k) {
    for (int16_t& s : pcm) {
      state = state * 1664525u + 1013904223u;
      // The top 16 bits, 0 to 65535, become -32768 to 32767, and the division leaves -4096 to
      // 4095: a high half of 0 gives -4096.
      s = int16_t(int32_t(state >> 16) - 32768) / 8;
    }
    VekAudioDecoderDynamicData in;
    in.frame.data = reinterpret_cast<const uint8_t*>(pcm.data());
    in.frame.size = uint32_t(pcm.size() * sizeof(int16_t));
    in.metaCount = 1;
    in.meta[0].data = items[k].data();
    in.meta[0].size = uint32_t(items[k].size());
    in.meta[0].version = 1;
    const VekAudioDecoderDynamicData* inputs[] = {&in};
    AudioFrameInfo out;
    rc = dec->decode(inputs, out);
    if (rc != 0) return Fail("decode", rc);
    // `samples` counts both channels together: 2 * 1024 = 2048 for each input frame.
    if (out.channels != 2 || out.samples != 2048) return Fail("output size", out.samples);
    const float* x = reinterpret_cast<const float*>(out.pcm);
    // These frames are still decoded, only not measured. Of 16 items 12 count; with four or fewer,
    // `right` stays 0 and the check below fails.
    if (k < 4) continue;  // past the renderer's latency
    for (int i = 0; i < out.samples; i += 2) {
      left += double(x[i]) * x[i];
      right += double(x[i + 1]) * x[i + 1];
    }
  }
  if (!dec->getControl(-1)) return Fail("no control after the first metadata frame");
  rc = dec->flush();
  VekAudioMultiTrackDecoder::destroy(dec);
  if (rc != 0) return Fail("flush", rc);
  // Written as a negation so that NaN fails too; it also keeps zero out of the division below.
  if (!(right > 0.0)) return Fail("silent right ear");
  const double ild = 10.0 * std::log10(left / right);
  std::printf("decoder link check: binaural ILD %+.1f dB\n", ild);
  // 6 dB means about four times the energy in the left ear. A silent left ear gives minus infinity
  // and fails.
  return ild >= 6.0 ? 0 : Fail("the source is not on the left");
}

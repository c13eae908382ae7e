/*
 * Feeds one arbitrary byte string to the metadata injector, the configuration rewriter or the
 * whole wrapper, and returns the code of that call. runOne reduces the first byte to a choice and
 * passes the rest to one helper, which builds its objects afresh. The payloads are static
 * zero-filled arrays that stay the same from run to run. Injection and rewriting turn a success
 * whose output breaks the size rules into 1, a code the replay test does not allow.
 */
#include "carriage_fuzz_entry.h"

#include <cstring>
#include <vector>

#include "core_audio_encoder.h"
#include "fake_host_codec.h"
#include "vekaudioencoder/meta_injector.h"

namespace carriagefuzz {

namespace {

int inject(const uint8_t* data, size_t size) {
  static uint8_t payload[300];
  vekaudioencoder::MetaInjector* m = vekaudioencoder::MetaInjector::create("aac");
  if (!m) return -1;
  int rc = m->init({48000});
  if (rc == 0) {
    // A copy of exactly the given bytes, so that a read past them is caught.
    std::vector<uint8_t> frame(data, data + size);
    vekaudiocodec::CodecData out;
    rc = m->inject({frame.data(), static_cast<uint32_t>(size)}, {payload, sizeof payload}, out, 0);
    if (rc == 0 && (out.size > vekaudioencoder::MetaInjector::kMaxFrameBytes || !out.data)) rc = 1;
  }
  vekaudioencoder::MetaInjector::destroy(m);
  return rc;
}

int rewrite(const uint8_t* data, size_t size, vekaudioencoder::ConfigWriterMode mode) {
  if (size > 512) size = 512;
  std::vector<uint8_t> buffer(512);
  if (size) std::memcpy(buffer.data(), data, size);
  vekaudioencoder::AudioSpecificConfigWriter* w = vekaudioencoder::AudioSpecificConfigWriter::create("aac");
  if (!w) return -1;
  // The writer gets the used length and the 512-byte capacity separately, since the rewritten
  // configuration may need more room than the input.
  w->init(buffer.data(), size, buffer.size());
  vekaudiocodec::CodecData out;
  int rc = w->rewrite_config(out, mode);
  if (rc == 0 && (out.size == 0 || out.size > 512)) rc = 1;
  vekaudioencoder::AudioSpecificConfigWriter::destroy(w);
  return rc;
}

int wrap(const uint8_t* data, size_t size) {
  carriagetest::FakeHostCodec host;
  host.config.assign(data, data + (size > 512 ? 512 : size));
  // The length may exceed the 512 bytes stored: an input of 550 bytes stores 512 but reports 550,
  // which exercises the check for a configuration longer than its record.
  host.configLength = static_cast<int>(size > 600 ? 600 : size);
  host.frames = {std::vector<uint8_t>(data, data + size)};
  vekaudioencoder::VekAudioEncoderInitConfig init = {};
  init.sampleRate = 48000;
  init.outputChannels = 2;
  vekaudioencoder::VekAudioEncoderCodecConfig codec = {};
  vekaudioencoder::VekAudioEncoderConfig config = {};
  config.initConfig = &init;
  config.codecConfig = &codec;
  vekaudioencoder::VekCoreAudioEncoder wrapper;
  const int rc = wrapper.init(config, &host, "stereo", "array", true);
  if (rc != 0) return rc;
  static uint8_t payload[300];
  vekaudiocodec::AudioDataContainer out;
  out.metaCount = 1;
  out.meta[0] = {payload, sizeof payload, 0};
  return wrapper.encode(nullptr, out);
}

}  // namespace

int runOne(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t op = data[0] % kOpCount;
  ++data;
  --size;
  switch (op) {
    case 0: return inject(data, size);
    case 1: return rewrite(data, size, vekaudioencoder::kConfigWriterChannelConfiguration);
    case 2: return rewrite(data, size, vekaudioencoder::kConfigWriterProgramConfig);
    default: return wrap(data, size);
  }
}

}  // namespace carriagefuzz

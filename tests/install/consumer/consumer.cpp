// A host program built against an installed SDK: it loads the bundled tuning document, encodes a
// few frames of a test capture through the example AAC host codec and sets up a decoder, and
// prints what it got. Built once with each link order of the two libraries, the outputs must agree.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "vekaudiodecoder/multi_track_decoder.h"
#include "vekaudioencoder/tuning.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace {

uint64_t Fnv1a(const uint8_t* data, size_t size, uint64_t hash) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer TUNING.json\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string tuning = text.str();
  std::printf("encoder %s\n", vekaudioencoder::VekAudioEncoder::version());
  std::printf("decoder %s\n", vekaudiodecoder::VekAudioMultiTrackDecoder::version());
  std::printf("tuning %d\n", vekaudioencoder::loadTuningDocument(tuning.data(), tuning.size()) ? 1 : 0);

  vekaudioencoder::VekAudioEncoder* encoder = vekaudioencoder::VekAudioEncoder::create("vekaudio");
  vekhost::AacEncoderAdapter aac;
  vekaudioencoder::VekAudioEncoderInitConfig init{};
  init.inputChannels = 4;
  init.inputFormat = vekaudiocodec::kSampleFormatFloat;
  init.sampleRate = 48000;
  init.outputChannels = 2;
  init.outputFormat = vekaudiocodec::kSampleFormatNone;
  init.deviceName = "phone4mic";
  vekaudioencoder::VekAudioEncoderCodecConfig codec{};
  vekaudioencoder::VekAudioEncoderConfig config{};
  config.initConfig = &init;
  config.codecConfig = &codec;
  const int rc = encoder ? encoder->init(config, &aac) : -100;
  std::printf("init %d frame %d delay %d config %u\n", rc, config.frameLength, config.totalDelay,
              config.codecConfigLength);

  uint64_t hash = 14695981039346656037ull;
  if (rc == 0) {
    std::vector<float> pcm(static_cast<size_t>(config.frameLength) * 4);
    for (int frame = 0; frame < 4; ++frame) {
      for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = 0.25f * static_cast<float>(std::sin(0.01 * static_cast<double>(i + pcm.size() * frame) * (1 + i % 4)));
      vekaudiocodec::AudioDataContainer out{};
      const int erc = encoder->encode(reinterpret_cast<const uint8_t*>(pcm.data()), out);
      std::printf("encode %d bytes %u\n", erc, out.frame.size);
      if (out.frame.data) hash = Fnv1a(out.frame.data, out.frame.size, hash);
    }
  }
  std::printf("coded %016" PRIx64 "\n", hash);
  vekaudioencoder::VekAudioEncoder::destroy(encoder);

  vekaudiodecoder::VekAudioMultiTrackDecoder* decoder = vekaudiodecoder::VekAudioMultiTrackDecoder::create();
  std::printf("decoder created %d\n", decoder != nullptr ? 1 : 0);
  vekaudiodecoder::VekAudioMultiTrackDecoder::destroy(decoder);
  return 0;
}

// Two encoders and a decoder, each driven from its own thread with damaged input that makes the
// libraries log on every frame. Built and run under ThreadSanitizer: formatting a message must
// not touch memory another thread formats into. Initialisation and logger registration happen
// first, on the main thread, as the libraries ask of a host.
//
// log_threads TUNING.json; exits 0 when every thread ran and both libraries logged.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vekaudiodecoder/multi_track_decoder.h"
#include "vekaudioencoder/tuning.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace {

constexpr int kFrames = 12;

// Counts messages and checks each arrives whole: a NUL-terminated text that the logger reads to
// its end while the library may format on other threads.
struct CountingLogger : vekaudiocodec::Logger {
  std::atomic<int> messages{0};
  std::atomic<size_t> characters{0};
  void log(vekaudiocodec::LoggerLevel, const char* text) override {
    characters += std::strlen(text);
    ++messages;
  }
};

int RunEncoder(vekaudioencoder::VekAudioEncoder* encoder, int frameLength, float damage) {
  std::vector<float> pcm(static_cast<size_t>(frameLength) * 4);
  int failures = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.1f * std::sin(0.003f * static_cast<float>(i + frame));
    // Samples the input guard replaces, and logs.
    for (size_t i = 0; i < pcm.size(); i += 97) pcm[i] = damage;
    vekaudiocodec::AudioDataContainer out{};
    if (encoder->encode(reinterpret_cast<const uint8_t*>(pcm.data()), out) != 0) ++failures;
  }
  return failures;
}

void RunDecoder(vekaudiodecoder::VekAudioMultiTrackDecoder* decoder) {
  std::vector<float> pcm(1024 * 2, 0.0f);
  std::vector<uint8_t> garbage(64);
  for (int frame = 0; frame < kFrames; ++frame) {
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + frame);
    vekaudiodecoder::VekAudioDecoderDynamicData input{};
    input.frame.data = reinterpret_cast<const uint8_t*>(pcm.data());
    input.frame.size = static_cast<uint32_t>(pcm.size() * sizeof(float));
    input.metaCount = 1;
    input.meta[0].data = garbage.data();
    input.meta[0].size = static_cast<uint32_t>(garbage.size());
    input.meta[0].version = 1;
    const vekaudiodecoder::VekAudioDecoderDynamicData* inputs[1] = {&input};
    vekaudiodecoder::AudioFrameInfo info{};
    decoder->decode(inputs, info);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string tuning = text.str();
  if (!vekaudioencoder::loadTuningDocument(tuning.data(), tuning.size())) return 3;

  CountingLogger encoderLog;
  CountingLogger decoderLog;
  const unsigned long all = vekaudiocodec::kLoggerLevelDebug | vekaudiocodec::kLoggerLevelInfo;
  vekaudioencoder::registerLogger(encoderLog, all);
  vekaudiodecoder::registerLogger(decoderLog, all);

  vekaudioencoder::VekAudioEncoder* encoders[2] = {vekaudioencoder::VekAudioEncoder::create("vekaudio"),
                                                   vekaudioencoder::VekAudioEncoder::create("vekaudio")};
  vekaudioencoder::VekAudioEncoderInitConfig init{};
  init.inputChannels = 4;
  init.inputFormat = vekaudiocodec::kSampleFormatFloat;
  init.sampleRate = 48000;
  init.outputChannels = 2;
  init.outputFormat = vekaudiocodec::kSampleFormatFloat;
  init.deviceName = "phone4mic";
  int frameLength[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    vekaudioencoder::VekAudioEncoderConfig config{};
    config.initConfig = &init;
    if (!encoders[k] || encoders[k]->init(config, nullptr) != 0) return 4;
    frameLength[k] = config.frameLength;
  }

  vekaudiodecoder::VekAudioMultiTrackDecoder* decoder = vekaudiodecoder::VekAudioMultiTrackDecoder::create();
  const uint8_t csd[6] = {0x00, 0x00, 0xBB, 0x80, 0x00, 0x02};  // 48000 Hz, 2 channels
  vekaudiodecoder::VekAudioMultiTrackDecoderConfig track{};
  track.type = vekaudiodecoder::kTrackTypeSpatial;
  track.format = vekaudiocodec::kSampleFormatFloat;
  track.csd.frame.data = csd;
  track.csd.frame.size = sizeof csd;
  vekaudiodecoder::VekAudioDecoderMixerConfig mixer{};
  mixer.format = vekaudiocodec::kSampleFormatFloat;
  mixer.channels = 2;
  mixer.renderMode = "binaural";
  if (!decoder || decoder->addTrack(track, mixer, nullptr) != 0 || decoder->init(mixer) != 0) return 5;

  const int encoderLinesBefore = encoderLog.messages;
  const int decoderLinesBefore = decoderLog.messages;
  int failures[2] = {0, 0};
  std::thread first([&] { failures[0] = RunEncoder(encoders[0], frameLength[0], std::nanf("")); });
  std::thread second(
      [&] { failures[1] = RunEncoder(encoders[1], frameLength[1], std::numeric_limits<float>::infinity()); });
  std::thread third([&] { RunDecoder(decoder); });
  first.join();
  second.join();
  third.join();

  const int encoderLines = encoderLog.messages - encoderLinesBefore;
  const int decoderLines = decoderLog.messages - decoderLinesBefore;
  std::printf("encoder lines %d, decoder lines %d, failed frames %d %d\n", encoderLines, decoderLines, failures[0],
              failures[1]);
  for (auto* e : encoders) vekaudioencoder::VekAudioEncoder::destroy(e);
  vekaudiodecoder::VekAudioMultiTrackDecoder::destroy(decoder);
  vekaudioencoder::removeLogger(encoderLog);
  vekaudiodecoder::removeLogger(decoderLog);
  // Each encoder logs the samples it replaced; the decoder logs the metadata it refuses.
  if (encoderLines < 2 || decoderLines < 1 || failures[0] != 0 || failures[1] != 0) return 1;
  return 0;
}

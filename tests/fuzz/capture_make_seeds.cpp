// Writes seeds for capture_fuzz: capture_fuzz_seeds <out dir>. Each seed is a container made the
// way a capture host makes one: a size placeholder, the audio, the size, then the collection that
// version 0's writer appends when destroyed; one seed also gets a second version with a blob.
#include <cstdio>
#include <string>
#include <vector>

#include "memory_file_stream.h"
#include "param_writer.h"
#include "vekaudioencoder/ctrl_track.h"
#include "vekaudioencoder/post_capture_file_reader.h"

namespace {

using namespace vekaudiocodec;
using paramfile::ParamEvent;

bool writeSeed(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

ParamEvent event(uint64_t frame, CodecControllerID id, uint32_t selector, vekaudioencoder::ControlValueType type,
                 int valueInt, double valueDouble) {
  return ParamEvent(frame, id, selector, type, valueInt, valueDouble, false, nullptr, nullptr);
}

// A capture of audioBytes bytes with the given events, as a capture host records it.
std::vector<unsigned char> capture(unsigned long audioBytes, const std::vector<ParamEvent>& events) {
  memstream::MemoryFileStream file;
  const unsigned char placeholder[8] = {};
  file.write(placeholder, 8);
  {
    vekaudioencoder::CtrlCollectionWriter collection(&file);
    vekaudioencoder::VekAudioEncoderInitConfig init = {4, nullptr, kSampleFormatInt16, 48000, 2, "stereo",
                                                       kSampleFormatInt16, "phone4mic"};
    vekaudioencoder::VekAudioEncoderCodecConfig codec = {0};
    vekaudioencoder::VekAudioEncoderConfig config = {};
    config.initConfig = &init;
    config.codecConfig = &codec;
    vekaudioencoder::ParamWriter writer;
    writer.observer = collection.getCtrlWriter(0);
    writer.writeStaticConfig(config, false, "vekaudio");
    writer.writeDynamicEvents(events);
    std::vector<unsigned char> audio(audioBytes);
    for (unsigned long i = 0; i < audioBytes; ++i) audio[i] = static_cast<unsigned char>(i * 37 + 11);
    file.write(audio.data(), audioBytes);
    unsigned char size[8];
    for (int i = 0; i < 8; ++i) size[i] = static_cast<unsigned char>((uint64_t{audioBytes} >> (8 * i)) & 0xFF);
    file.seek(0, 0);
    file.write(size, 8);
    // The destructor appends the collection at the end of the file.
  }
  return file.bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: capture_fuzz_seeds <out dir>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<ParamEvent> events = {
      event(0, kControllerAgc, kValueAgcAuto, vekaudioencoder::kControlValueNone, 0, 0),
      event(3, kControllerAgc, kValueAgcLimiter, vekaudioencoder::kControlValueNone, 0, 0),
      event(5, kControllerChannel, kStateChannelGain, vekaudioencoder::kControlValueDouble, 0, 0.5),
      event(7, kControllerWnr, kStateWnrToggle, vekaudioencoder::kControlValueInt, static_cast<int>(kValueWnrOn), 0)};
  if (!writeSeed(dir + "/capture_empty", capture(0, {}))) return 1;
  if (!writeSeed(dir + "/capture_events", capture(3000, events))) return 1;

  // A second version exported from the first's events, with a blob, saved in place.
  memstream::MemoryFileStream file(capture(1000, events));
  vekaudioencoder::PostCaptureFileReader* container = vekaudioencoder::PostCaptureFileReader::create();
  if (container == nullptr || !container->init(&file)) return 1;
  unsigned long index = 0;
  vekaudioencoder::CtrlWriter* edited = container->createCtrlWriter("edited", index);
  vekaudioencoder::VekAudioEncoderInitConfig init = {4, nullptr, kSampleFormatInt16, 48000, 2, "stereo",
                                                     kSampleFormatInt16, "phone4mic"};
  vekaudioencoder::VekAudioEncoderCodecConfig codec = {0};
  vekaudioencoder::VekAudioEncoderConfig config = {};
  config.initConfig = &init;
  config.codecConfig = &codec;
  vekaudioencoder::ControlParametersExportWriter exporter(edited);
  const unsigned char blob[3] = {1, 2, 3};
  if (edited == nullptr || !exporter.write(config, true, "vekaudio", events) ||
      !container->attachBlob(index, blob, 3) || !container->saveToFile()) {
    return 1;
  }
  vekaudioencoder::PostCaptureFileReader::destroy(container);
  return writeSeed(dir + "/capture_two_versions", file.bytes) ? 0 : 1;
}

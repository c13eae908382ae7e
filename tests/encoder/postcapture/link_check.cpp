// A capture host built against the shared encoder library alone: it records a capture without a
// host codec into a container file (CaptureRecorder over a stdio stream, the observers served
// through postWriter), then re-encodes version 0 and checks that every frame, PCM and metadata
// items, comes back byte for byte. Exit status 0 on success.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "capture_recorder.h"
#include "stdio_file_stream.h"
#include "vekaudioencoder/post_capture.h"
#include "vekaudioencoder/post_capture_file_reader.h"
#include "vekaudioencoder/tuning.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace {

using Frame = std::vector<std::vector<uint8_t>>;  // the frame, then each metadata item

// Copies the bytes, so a frame can be kept while the same container is filled by later encode
// calls. One vector per item means a byte that moved from one item to the next also counts as a
// difference.
Frame Copy(const vekaudiocodec::AudioDataContainer& c) {
  Frame f;
  f.emplace_back(c.frame.data, c.frame.data + c.frame.size);
  for (int i = 0; i < c.metaCount; ++i) f.emplace_back(c.meta[i].data, c.meta[i].data + c.meta[i].size);
  return f;
}

// Gives back 1, so a caller can return it from main or store it as the status and go on to the
// cleanup.
int Fail(const char* what) {
  std::fprintf(stderr, "link check: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  std::ifstream in(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string tuning = text.str();
  if (!vekaudioencoder::loadTuningDocument(tuning.data(), tuning.size())) return Fail("tuning document refused");

  char path[] = "/tmp/vek_link_check_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return Fail("no temporary file");
  close(fd);

  // Capture: "vekaudio" on the 8-microphone yr1, 16-bit PCM out, six frames of noise.
  constexpr int kInputs = 8;
  constexpr int kFrames = 6;
  std::vector<Frame> captured;
  {
    // Declared before the recorder, which holds a plain pointer to it, so the stream is destroyed
    // after the recorder.
    auto file = vekhost::StdioFileStream::open(path, vekhost::StdioFileStream::kCreate);
    if (!file) return Fail("cannot create the container");
    vekhost::CaptureRecorder recorder(file.get());
    vekaudioencoder::VekAudioEncoder* encoder = vekaudioencoder::VekAudioEncoder::create("vekaudio");
    // Attached before init, so the observers are already in place for whatever init reports.
    if (encoder == nullptr || recorder.attach(encoder) != 0) return Fail("no encoder");
    vekaudioencoder::VekAudioEncoderInitConfig ic = {};
    ic.inputChannels = kInputs;
    ic.inputFormat = vekaudiocodec::kSampleFormatInt16;
    ic.sampleRate = 48000;
    ic.outputChannels = 2;
    ic.outputFormat = vekaudiocodec::kSampleFormatInt16;
    ic.deviceName = "yr1";
    vekaudioencoder::VekAudioEncoderCodecConfig cc = {0};
    vekaudioencoder::VekAudioEncoderConfig config = {};
    config.initConfig = &ic;
    config.codecConfig = &cc;
    if (encoder->init(config, nullptr) != 0) return Fail("encoder init failed");
    // config began zeroed and init fills in frameLength, so the buffer can be sized only now. A
    // frame length of 1024 gives 1024 * 8 = 8192 samples.
    std::vector<int16_t> pcm(size_t(config.frameLength) * kInputs);
    // A fixed seed gives the same noise in each run; the unsigned arithmetic wraps modulo 2^32.
    uint32_t seed = 12345;
    for (int f = 0; f < kFrames; ++f) {
      for (int16_t& s : pcm) {
        seed = seed * 1664525u + 1013904223u;
        // The upper 16 bits, 0 to 65535, are shifted to -32768 to 32767 and divided by 4, which
        // leaves samples from -8192 to 8191.
        s = int16_t(int32_t(seed >> 16) - 32768) / 4;
      }
      vekaudiocodec::AudioDataContainer out;
      if (encoder->encode(reinterpret_cast<const uint8_t*>(pcm.data()), out) != 0) return Fail("encode failed");
      captured.push_back(Copy(out));
      // With no host codec the program posts the input PCM itself, after the encode of the same
      // frame. The length is in bytes, two per sample.
      if (recorder.postFrame(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2) != 0)
        return Fail("postWriter failed");
    }
    // finish completes the container, so it has to come before the stream is closed and the file
    // is opened again below.
    if (!recorder.finish()) return Fail("the container was not written");
    vekaudioencoder::VekAudioEncoder::destroy(encoder);
    if (!file->close()) return Fail("closing the container failed");
  }

  // Re-encode version 0 and compare.
  int status = 0;
  {
    auto file = vekhost::StdioFileStream::open(path, vekhost::StdioFileStream::kExisting);
    vekaudioencoder::PostCaptureFileReader* container = vekaudioencoder::PostCaptureFileReader::create();
    vekaudioencoder::VekAudioPostCapture* post = vekaudioencoder::VekAudioPostCapture::create();
    vekaudioencoder::VekAudioEncoderOutConfig out = {};
    // The order of the tests matters: the stream is checked before it is used, and the container
    // is opened before a version is chosen and its readers are handed to the re-encoder.
    if (!file || !container->init(file.get()) || !container->setActiveVersion(0)) {
      status = Fail("the container does not open");
    } else if (post->init(container->getMicReader(), container->getCtrlReader(), nullptr, out) != 0) {
      status = Fail("re-encoder init failed");
    } else {
      std::vector<Frame> again;
      vekaudiocodec::AudioDataContainer frame;
      while (post->encode(frame) == 0) again.push_back(Copy(frame));
      // The loop above stops at the first nonzero answer, whether end of input or an error. A
      // re-encode that stops early has fewer frames than the capture and so fails here too.
      if (again != captured) status = Fail("the re-encode differs from the capture");
    }
    // The re-encoder was given the container's readers, so it goes first. Failures above set
    // status instead of returning, so this cleanup and the removal of the file still run.
    vekaudioencoder::VekAudioPostCapture::destroy(post);
    vekaudioencoder::PostCaptureFileReader::destroy(container);
  }
  std::remove(path);
  if (status == 0) std::printf("link check: %d frames re-encoded identically\n", kFrames);
  return status;
}

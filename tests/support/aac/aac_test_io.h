// Test helpers for AAC streams: files, ADTS frame splitting, WAV files, external decoders.
#ifndef VEK_TESTS_SUPPORT_AAC_AAC_TEST_IO_H_
#define VEK_TESTS_SUPPORT_AAC_AAC_TEST_IO_H_

#include <cstdint>
#include <string>
#include <vector>

namespace aactest {

using Bytes = std::vector<uint8_t>;

// Whole file; empty when it cannot be read.
Bytes readFile(const std::string& path);
// Writes the whole file (via a temporary name and a rename, so that readers never see half a
// file); false on failure.
bool writeFile(const std::string& path, const Bytes& bytes);

// Splits an ADTS stream into its frames (header included) by aac_frame_length. Stops at the first
// byte that does not start a complete frame.
std::vector<Bytes> splitAdts(const Bytes& stream);
// Concatenates frames.
Bytes joinFrames(const std::vector<Bytes>& frames);

// 16-bit PCM WAV (plain PCM or WAVE_FORMAT_EXTENSIBLE).
struct Wav {
  int sampleRate_Hz = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
  uint32_t channelMask = 0;      // read: WAVE_FORMAT_EXTENSIBLE's dwChannelMask, else 0
};
bool readWav(const std::string& path, Wav* wav);
bool writeWav(const std::string& path, const Wav& wav);
// Appends planar channels (full scale 1.0, clipped there) to `wav` as interleaved 16-bit samples
// and sets its channel count to theirs.
void appendPlanar(const std::vector<std::vector<float>>& planar, Wav* wav);

// Runs a shell command; true when it exits with 0.
bool run(const std::string& command);
// A fresh path in the scratch folder of the build tree (unique per process and call).
std::string scratchPath(const std::string& stem, const std::string& extension);

// Decodes an AAC file (ADTS) to interleaved 16-bit PCM with ffmpeg or faad.
bool decodeWithFfmpeg(const std::string& aacPath, std::vector<int16_t>* pcm);
bool decodeWithFaad(const std::string& aacPath, std::vector<int16_t>* pcm);

}  // namespace aactest

#endif  // VEK_TESTS_SUPPORT_AAC_AAC_TEST_IO_H_

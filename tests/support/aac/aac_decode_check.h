// Strict decoding of AAC files with the installed ffmpeg and faad: PCM, channel count and the
// decoder's complaints, plus a minimal MP4 writer (raw data blocks with their AudioSpecificConfig).
#ifndef VEK_TESTS_SUPPORT_AAC_AAC_DECODE_CHECK_H_
#define VEK_TESTS_SUPPORT_AAC_AAC_DECODE_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

namespace aactest {

struct Decoded {
  bool ran = false;          // the decoder produced output
  bool accepted = false;     // exit status 0 and no complaint
  int channels = 0;
  int sampleRate = 0;
  std::vector<int16_t> pcm;  // interleaved
  std::string complaints;    // the decoder's messages that count against the stream
};

// ffmpeg -err_detect crccheck+bitstream+buffer+explode; the ADTS demuxer's "Estimating duration
// from bitrate" line is not a complaint. channels: the expected count (for the raw output).
Decoded decodeStrictFfmpeg(const std::string& path, int channels);
// faad to WAV; any line containing "Error" is a complaint.
Decoded decodeStrictFaad(const std::string& path);

// Writes an MP4 file with one AAC track: ftyp, moov (mvhd, trak with tkhd, mdia/mdhd/hdlr "soun",
// minf/smhd/dinf/stbl with an mp4a entry whose esds carries asc, stts, stsc, stsz, stco), mdat.
bool writeMp4(const std::string& path, const std::vector<uint8_t>& asc,
              const std::vector<std::vector<uint8_t>>& blocks, int sampleRate, int channels,
              int frameLength = 1024);

}  // namespace aactest

#endif  // VEK_TESTS_SUPPORT_AAC_AAC_DECODE_CHECK_H_

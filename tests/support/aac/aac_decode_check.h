// Strict decoding of AAC files with the installed ffmpeg and faad and with our own decoder: PCM,
// channel count and the decoder's complaints, plus a minimal MP4 writer and reader (raw data
// blocks with their AudioSpecificConfig).
#ifndef VEK_TESTS_SUPPORT_AAC_AAC_DECODE_CHECK_H_
#define VEK_TESTS_SUPPORT_AAC_AAC_DECODE_CHECK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IDecoder;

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

// Our own decoder (the SDK's AAC decoder) on a whole stream.
struct OwnDecoded {
  int initResult = -1;  // Init's result: 0, the ADIF header's bytes (> 0), or -1
  unsigned long rate = 0;
  unsigned long channels = 0;
  int frames = 0;                 // Decode calls
  int failedFrames = 0;
  std::vector<int> errors;        // the error code of every failed frame
  std::vector<uint8_t> pcm;       // samples of the output type, interleaved in element order
  int sampleBytes = 2;
};
// ADTS or ADIF through the stream form of Init, the way a host reads a file: padded by 15 zero
// bytes so that the last header is read, then SeekSync and Decode with exactly
// GetADTSAACPayloadLength bytes per ADTS frame (Decode per raw data block for ADIF). prepare (may
// be empty) runs on the decoder before Init. outputType 1 int16, 2 and 3 int32, 4 float.
OwnDecoded decodeOwnStream(const std::vector<uint8_t>& file, int outputType,
                           const std::function<void(IDecoder*)>& prepare = {});
// Raw data blocks, one per Decode call, after the configuration form of Init with asc.
OwnDecoded decodeOwnRaw(const std::vector<uint8_t>& asc, const std::vector<std::vector<uint8_t>>& blocks,
                        int outputType);
// Our decoder on an ADTS or ADIF file, or on an MP4 file of writeMp4 (its AudioSpecificConfig and
// blocks), 16-bit output in element order. accepted: Init succeeded and no frame failed;
// complaints name the failed frames and their codes. channels and sampleRate come from Init.
Decoded decodeStrictOwn(const std::string& path);

// The difference of our 16-bit decode from a reference decode of the same stream, in LSB. Each of
// our channels (element order) is paired with a distinct reference channel by the least RMS
// difference: the references order multichannel layouts their own way, and faad plays mono as two
// equal channels. refDrop: the samples per channel the reference leaves out at its start (faad
// drops the first frame: 1024). compared is false when either side has no samples.
struct PcmDifference {
  int max = 0;
  double rms = 0;  // the largest per-channel RMS
  bool compared = false;
  std::vector<int> pairing;  // reference channel of each of our channels
};
PcmDifference comparePcm(const Decoded& ours, const Decoded& ref, int refDrop = 0);

// Energy per long-window scalefactor band of each 1 s segment, in dB, from a 2048-point Hann STFT
// with hop 1024 (bin k of the STFT is line k of the band table). Shorter segments leave the
// estimate of a random signal too noisy, and noise substitution draws other noise in every
// decoder (ours is seeded from the clock). Empty for a rate without a band table.
std::vector<std::vector<double>> bandEnergies(const std::vector<double>& x, int rate);
// Largest band-energy difference in dB between two decodes of one channel, over the segments
// both cover and the bands within 30 dB of the reference segment's loudest (the coded bands;
// above the coded bandwidth only the decoders' rounding noise remains) and at least 8 lines wide
// (narrower bands have too few bins for a stable estimate of a random signal: two independent
// decoders differ there by about 1 dB by chance). HUGE_VAL when no segment can be compared.
double bandEnergySpread(const std::vector<double>& ours, const std::vector<double>& ref, int rate);
// The same for every channel of our decode and its reference channel in pairing (the largest).
double bandEnergySpread(const Decoded& ours, const Decoded& ref, const std::vector<int>& pairing, int refDrop = 0);

// Reads back an MP4 file of writeMp4: the AudioSpecificConfig of its esds and the blocks its
// stsz/stco tables point at. false when the file is not such a file.
bool readMp4(const std::string& path, std::vector<uint8_t>* asc, std::vector<std::vector<uint8_t>>* blocks);

// Writes an MP4 file with one AAC track: ftyp, moov (mvhd, trak with tkhd, mdia/mdhd/hdlr "soun",
// minf/smhd/dinf/stbl with an mp4a entry whose esds carries asc, stts, stsc, stsz, stco), mdat.
bool writeMp4(const std::string& path, const std::vector<uint8_t>& asc,
              const std::vector<std::vector<uint8_t>>& blocks, int sampleRate, int channels,
              int frameLength = 1024);

}  // namespace aactest

#endif  // VEK_TESTS_SUPPORT_AAC_AAC_DECODE_CHECK_H_

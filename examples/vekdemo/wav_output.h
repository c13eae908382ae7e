// The WAV files the commands write, through one writer.
//
// A loudspeaker layout whose channels are in the order of a standard WAVE channel mask (quad, 5.0,
// 5.1, and 7.0 with its side pair last) is written as WAVE_FORMAT_EXTENSIBLE with that mask, so
// that a player sends each channel to its speaker (ffprobe: "quad", "5.0", "5.1", "7.0"). Every
// other output is a plain WAVE file: mono and stereo, as other tools write them, and ambisonics,
// decompositions and the layouts without such a mask, whose channels have no WAVE positions. Plain
// rather than extensible with mask 0: libsndfile puts a mask guessed from the channel count into an
// extensible file that has no channel map (quad for any 4 channels), whereas ffprobe and sox read a
// plain file of more than two channels as channels without positions.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

struct ISOChannelLayout;
namespace vrprocessor {
class LoudspeakerConfig;
}

namespace vekdemo {

class OutputFile;

// The speaker bits of a WAVE channel mask (dwChannelMask); the channels of a file are in the order
// of their bits.
enum WavSpeaker : uint32_t {
  kWavFrontLeft = 0x1,
  kWavFrontRight = 0x2,
  kWavFrontCenter = 0x4,
  kWavLfe = 0x8,
  kWavBackLeft = 0x10,
  kWavBackRight = 0x20,
  kWavFrontLeftOfCenter = 0x40,
  kWavFrontRightOfCenter = 0x80,
  kWavBackCenter = 0x100,
  kWavSideLeft = 0x200,
  kWavSideRight = 0x400,
};

// The mask of a loudspeaker layout (positions in DEGREES, azimuth positive to the left, as the
// layout tables give them): that of the standard layout with the same positions in the same
// channel order and the LFE channel in the same place; 0 when there is none, and for mono and
// stereo (written plain).
uint32_t WavChannelMask(const ISOChannelLayout& layout);
uint32_t WavChannelMask(const vrprocessor::LoudspeakerConfig& layout);

// "cannot write 'SHOWNPATH': REASON" for a libsndfile write or close of `file` (null once closed)
// that failed: the system's reason by `cause`, the errno right after the failed call, when the
// failure was the system's; else libsndfile's own text.
std::string SndWriteFailure(const std::string& shownPath, SNDFILE* file, int cause);

// Starts a WAV file of `channels` channels at `sampleRate` Hz in `output` (opened), written through
// its descriptor, with samples of libsndfile subtype `subtype` (SF_FORMAT_FLOAT or SF_FORMAT_PCM_16).
// A non-zero `channelMask` (one bit per channel) makes it WAVE_FORMAT_EXTENSIBLE with that mask,
// else it is a plain WAVE file. The file has no size limit: it is written as RF64 (EBU Tech 3306)
// and kept a RIFF WAV when it closes below 4 GiB, its first chunk the room a ds64 chunk takes.
// Without a mask, output's Commit turns the extensible format chunk that libsndfile's RF64 writer
// always writes into the plain one. The file is closed (sf_close, which leaves the descriptor to
// output) before Commit. Null, with "cannot write 'OUT': reason" in `error`, when that fails.
SNDFILE* OpenWavOutput(OutputFile& output, int sampleRate, int channels, int subtype, uint32_t channelMask,
                       std::string& error);

}  // namespace vekdemo

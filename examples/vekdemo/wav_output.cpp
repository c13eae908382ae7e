#include "wav_output.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "command.h"

#include "vekaudiocodec/channel_layout.h"
#include "vrprocessor/loudspeaker_config.h"

namespace vekdemo {
namespace {

constexpr int kMaxStandardChannels = 7;
constexpr double kNoPosition = 1000.0;  // the LFE channel, which has no direction

// The standard layouts our loudspeaker layouts meet, by position in channel order (azimuths in
// degrees, at elevation 0; kNoPosition for the LFE channel).
struct StandardLayout {
  uint32_t mask;
  int channels;
  double azimuths_deg[kMaxStandardChannels];
};
constexpr StandardLayout kStandardLayouts[] = {
    {kWavFrontLeft | kWavFrontRight | kWavBackLeft | kWavBackRight, 4, {45, -45, 135, -135}},  // quad
    {kWavFrontLeft | kWavFrontRight | kWavFrontCenter | kWavBackLeft | kWavBackRight,
     5,
     {30, -30, 0, 110, -110}},
    {kWavFrontLeft | kWavFrontRight | kWavFrontCenter | kWavLfe | kWavBackLeft | kWavBackRight,
     6,
     {30, -30, 0, kNoPosition, 110, -110}},
    {kWavFrontLeft | kWavFrontRight | kWavFrontCenter | kWavBackLeft | kWavBackRight | kWavSideLeft |
         kWavSideRight,
     7,
     {30, -30, 0, 150, -150, 90, -90}},
};

// Positions within half a degree: the engine keeps them as single-precision radians.
constexpr double kToleranceDeg = 0.5;

template <typename Position>
uint32_t MatchStandard(int channels, Position&& position) {
  for (const StandardLayout& s : kStandardLayouts) {
    if (s.channels != channels) continue;
    bool same = true;
    for (int c = 0; c < channels && same; ++c) {
      double azimuth = 0.0, elevation = 0.0;
      const bool lfe = !position(c, azimuth, elevation);
      same = s.azimuths_deg[c] == kNoPosition
                 ? lfe
                 : !lfe && std::fabs(azimuth - s.azimuths_deg[c]) < kToleranceDeg &&
                       std::fabs(elevation) < kToleranceDeg;
    }
    if (same) return s.mask;
  }
  return 0;
}

// libsndfile's channel-map names of the mask bits, bit 0 first.
constexpr int kChannelMapIds[] = {
    SF_CHANNEL_MAP_LEFT,
    SF_CHANNEL_MAP_RIGHT,
    SF_CHANNEL_MAP_CENTER,
    SF_CHANNEL_MAP_LFE,
    SF_CHANNEL_MAP_REAR_LEFT,
    SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
    SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
    SF_CHANNEL_MAP_REAR_CENTER,
    SF_CHANNEL_MAP_SIDE_LEFT,
    SF_CHANNEL_MAP_SIDE_RIGHT,
};

uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLe16(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v & 0xff);
  p[1] = (unsigned char)(v >> 8 & 0xff);
}
void PutLe32(unsigned char* p, uint32_t v) {
  PutLe16(p, v & 0xffff);
  PutLe16(p + 2, v >> 16);
}

constexpr uint32_t kExtensibleTag = 0xFFFE;
constexpr uint32_t kExtensibleFmtBytes = 40;

// All of [bytes] at offset `at` of the file, through `call` (pread or pwrite); false on a failed
// call (errno set) and at the end of the file (errno 0).
template <typename Call, typename Byte>
bool AllAt(Call call, int fd, Byte* data, size_t bytes, off_t at) {
  for (size_t done = 0; done < bytes;) {
    errno = 0;
    const ssize_t n = call(fd, data + done, bytes - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// libsndfile's RF64 writer (which also writes the files it keeps as plain RIFF) gives every file
// an extensible format chunk, and to one without a channel map a mask guessed from its channel
// count (quad for any 4 channels). After the file is closed, this turns such a chunk of a file
// written without a mask into the plain format chunk of its sample format (16 bytes for PCM, 18
// for float) and a JUNK chunk over the bytes left, so that no byte moves. A file whose header
// holds no such chunk stays as it is.
bool MakeFormatPlain(int fd, std::string& error) {
  unsigned char head[12], chunk[8], fmt[kExtensibleFmtBytes];
  off_t at = 0;
  bool ok = AllAt(pread, fd, head, 12, at);
  at += 12;
  for (int k = 0; ok && k < 8 && AllAt(pread, fd, chunk, 8, at); ++k) {
    at += 8;
    const uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) break;
    if (std::memcmp(chunk, "fmt ", 4) != 0 || size != kExtensibleFmtBytes) {
      at += off_t(size + (size & 1u));
      continue;
    }
    ok = AllAt(pread, fd, fmt, sizeof fmt, at);
    // The sample format is the first two bytes of the subformat GUID (1 PCM, 3 float).
    if (!ok || (fmt[0] | fmt[1] << 8) != kExtensibleTag) break;
    const uint32_t tag = uint32_t(fmt[24] | fmt[25] << 8);
    const uint32_t plain = tag == 1 ? 16 : 18;
    unsigned char out[8 + kExtensibleFmtBytes] = {'f', 'm', 't', ' '};
    PutLe32(out + 4, plain);
    std::memcpy(out + 8, fmt, 16);
    PutLe16(out + 8, tag);
    PutLe16(out + 8 + 16, 0);  // cbSize of the 18-byte form
    std::memcpy(out + 8 + plain, "JUNK", 4);
    PutLe32(out + 8 + plain + 4, kExtensibleFmtBytes - plain - 8);
    ok = AllAt(pwrite, fd, out, sizeof out, at - 8);  // over the chunk, from its header
    break;
  }
  if (!ok)
    error = std::string("its format chunk could not be rewritten") +
            (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
  return ok;
}

}  // namespace

std::string SndWriteFailure(const std::string& shownPath, SNDFILE* file, int cause) {
  const int code = file ? sf_error(file) : SF_ERR_NO_ERROR;
  if (code != SF_ERR_NO_ERROR && code != SF_ERR_SYSTEM) return CannotWrite(shownPath, 0, sf_strerror(file));
  // libsndfile keeps the system's reason only as text ("System error : File too large.").
  return CannotWrite(shownPath, cause, code == SF_ERR_SYSTEM ? sf_strerror(file) : "the write failed");
}

uint32_t WavChannelMask(const ISOChannelLayout& layout) {
  if (!layout.positions) return 0;
  return MatchStandard(layout.channels, [&layout](int c, double& azimuth, double& elevation) {
    azimuth = layout.positions[c].azimuth;
    elevation = layout.positions[c].elevation;
    return c != layout.lfeIndex;
  });
}

uint32_t WavChannelMask(const vrprocessor::LoudspeakerConfig& layout) {
  return MatchStandard(layout.ChannelCount(), [&layout](int c, double& azimuth, double& elevation) {
    vrprocessor::ChannelMetadata kind = vrprocessor::ChannelMetadata::Loudspeaker;
    layout.GetChannelMetadata(c, kind);
    layout.GetLoudspeakerPosition(c, azimuth, elevation);
    return kind != vrprocessor::ChannelMetadata::Lfe;
  });
}

SNDFILE* OpenWavOutput(OutputFile& output, int sampleRate, int channels, int subtype, uint32_t channelMask,
                       std::string& error) {
  const std::string& shownPath = output.Path();
  std::vector<int> map;
  for (int bit = 0; bit < int(sizeof kChannelMapIds / sizeof kChannelMapIds[0]); ++bit)
    if (channelMask & (uint32_t(1) << bit)) map.push_back(kChannelMapIds[bit]);
  if (channelMask != 0 && int(map.size()) != channels) {
    error = "cannot write '" + shownPath + "': a channel mask for " + std::to_string(map.size()) +
            " channels on " + std::to_string(channels);
    return nullptr;
  }
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = SF_FORMAT_RF64 | subtype;
  const int fd = output.Descriptor();
  if (fd < 0) {
    error = CannotWrite(shownPath, errno);
    return nullptr;
  }
  errno = 0;
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) {
    error = CannotWrite(shownPath, errno, sf_strerror(nullptr));
    return nullptr;
  }
  // A file that stays below 4 GiB is closed as plain RIFF.
  if (sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE) != SF_TRUE) {
    sf_close(file);
    error = "cannot write '" + shownPath + "': the WAV writer cannot keep a small file RIFF";
    return nullptr;
  }
  if (map.empty()) output.FinishBeforeCommit(MakeFormatPlain);
  // libsndfile answers true when the map gives a mask; without one it would guess its own.
  if (!map.empty() &&
      sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof map[0])) != SF_TRUE) {
    sf_close(file);
    error = "cannot write '" + shownPath + "': the WAV writer refused its channel mask";
    return nullptr;
  }
  return file;
}

}  // namespace vekdemo

/*
 * Carries a test stream from settings to checked decodes. loadConfig fills the record, the caller
 * opens an encoder with it, and encodeAll turns PCM into frames that decodeStream writes to a
 * scratch file and hands to the decoders. expectOwnMatchesFfmpeg then judges the decoded PCM,
 * while replayRate works from the frame sizes alone and recordRanges looks inside the encoder
 * between calls. The steps have to share one config, since channel count, frame length and output
 * format shape both the buffers and the file.
 */
#include "encoder_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "aac_encoder_internal.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_test_io.h"

namespace enctest {

bool loadConfig(const Settings& s, AACEncoderConfig* config) {
  *config = AACEncoderConfig{};
  AACEncoderUserConfig user{};
  user.msSwitch = 0;
  user.isSwitch = 0;
  user.pnsSwitch = 0;
  user.bitrateKbps = int16_t(s.bitrateKbps);
  user.sampleRate = uint32_t(s.sampleRate);
  user.channels = int16_t(s.channels);
  user.layoutName = s.layout;
  user.outputFormat = uint8_t(s.outputFormat);
  LoadAACEncoderConfiguration(config, &user);
  // Set after loading so that the loader cannot overwrite it.
  config->frameLength = int16_t(s.frameLength);
  // The loader's return value is no guide here, because it is also 0 when no tuning row matches
  // and defaults are used. An empty element list is what marks a refused layout.
  return config->numElements > 0;
}

Encoded encodeAll(AACEncoder* enc, const AACEncoderConfig& cfg, const std::vector<int16_t>& pcm,
                  void (*afterFrame)(AACEncoder*, void*), void* user) {
  Encoded out;
  const int ch = cfg.channels, N = cfg.frameLength;
  const size_t frameSamples = size_t(N) * ch;
  // Rounds up to whole frames and adds two: 5000 stereo samples at 1024 per channel make 3 + 2 = 5
  // calls, and empty input still makes two.
  const size_t total = (pcm.size() + frameSamples - 1) / frameSamples + 2;
  std::vector<int16_t> frame(frameSamples);
  std::vector<uint8_t> buf(size_t(AACEncoderMaxOutputBytes(&cfg, 0)));
  for (size_t f = 0; f < total; ++f) {
    // Clearing on each pass pads a partial last frame and makes the extra frames silent; without
    // it they would repeat old samples.
    std::fill(frame.begin(), frame.end(), int16_t(0));
    const size_t start = f * frameSamples;
    if (start < pcm.size()) std::copy(pcm.begin() + start, pcm.begin() + std::min(pcm.size(), start + frameSamples), frame.begin());
    const int n = AACEncodeFrame(enc, frame.data(), buf.data(), int(buf.size()), nullptr, 0);
    ++out.calls;
    // Runs after each call, including those that return no bytes, so a hook may count more frames
    // than out.frames holds.
    if (afterFrame) afterFrame(enc, user);
    if (n > 0) {
      out.frames.emplace_back(buf.begin(), buf.begin() + n);
      out.stream.insert(out.stream.end(), buf.begin(), buf.begin() + n);
    }
  }
  return out;
}

std::string writeStream(const AACEncoderConfig& cfg, const Encoded& e, const std::string& stem) {
  if (cfg.outputFormat == 1) {
    const std::string path = aactest::scratchPath(stem, "aac");
    aactest::writeFile(path, e.stream);
    return path;
  }
  uint8_t asc[64];
  // Raw blocks carry no header of their own, so the decoder setup has to travel in the MP4.
  const int n = AACGetMP4ConfigInfo(&cfg, asc, sizeof asc);
  const std::string path = aactest::scratchPath(stem, "m4a");
  aactest::writeMp4(path, std::vector<uint8_t>(asc, asc + n), e.frames, cfg.sampleRate, cfg.channels, cfg.frameLength);
  return path;
}

void expectOwnMatchesFfmpeg(const AACEncoderConfig& cfg, const aactest::Decoded& own, const aactest::Decoded& ff,
                            const aactest::Decoded* fa, const std::string& what) {
  if (cfg.frameLength != 1024) return;
  constexpr int kFaadDrop = 1024;
  const aactest::PcmDifference vsFf = aactest::comparePcm(own, ff);
  ASSERT_TRUE(vsFf.compared) << what << ": nothing to compare with ffmpeg";
  // A stream with noise substitution on is held to band energies only where noise was coded.
  if ((cfg.tools & kAacToolPns) && vsFf.max > 1) {
    const double spread = aactest::bandEnergySpread(own, ff, vsFf.pairing);
    // -1 stands for no figure from faad, and the max below then leaves the bound at 1 dB. A
    // reference spread of 1.6 dB would raise it to 1.6.
    double refs = -1;
    if (fa && fa->ran) {
      const aactest::PcmDifference p = aactest::comparePcm(ff, *fa, kFaadDrop);
      if (p.compared) refs = aactest::bandEnergySpread(ff, *fa, p.pairing, kFaadDrop);
    }
    printf("[ own vs ffmpeg ] %s: max %d LSB (noise coded), band energy spread %.2f dB (ffmpeg vs faad %.2f dB)\n",
           what.c_str(), vsFf.max, spread, refs);
    // Independent noise: where the two references differ by more than the bound among themselves
    // (a short stretch of noise in a segment), the bound is what they differ by.
    EXPECT_LE(spread, std::max(1.0, refs)) << what << ": band energies against ffmpeg's";
    return;
  }
  if (vsFf.max > 1 && fa && fa->ran) {
    const aactest::PcmDifference refs = aactest::comparePcm(ff, *fa, kFaadDrop);
    // faad takes over only when the two references disagree. If they agree, control falls through
    // to the last check, which fails on the same gap.
    if (refs.compared && refs.max > 1) {
      const aactest::PcmDifference vsFa = aactest::comparePcm(own, *fa, kFaadDrop);
      printf("[ own vs ffmpeg ] %s: max %d rms %.3f LSB; ffmpeg and faad differ by max %d rms %.3f, faad is the "
             "reference: max %d rms %.3f\n",
             what.c_str(), vsFf.max, vsFf.rms, refs.max, refs.rms, vsFa.max, vsFa.rms);
      EXPECT_TRUE(vsFa.compared) << what;
      EXPECT_LE(vsFa.max, 1) << what << ": our decode against faad's";
      return;
    }
  }
  printf("[ own vs ffmpeg ] %s: max %d rms %.3f LSB\n", what.c_str(), vsFf.max, vsFf.rms);
  EXPECT_LE(vsFf.max, 1) << what << ": our decode against ffmpeg's";
}

Decodes decodeStream(const AACEncoderConfig& cfg, const Encoded& e, const std::string& stem, bool withFaad) {
  Decodes d;
  const std::string path = writeStream(cfg, e, stem);
  d.ff = aactest::decodeStrictFfmpeg(path, cfg.channels);
  if (withFaad) d.fa = aactest::decodeStrictFaad(path);
  d.own = aactest::decodeStrictOwn(path);
  // The file has to stay until the last decoder has read it. Any value of the variable keeps it,
  // even an empty one.
  if (!getenv("AACENC_KEEP")) std::remove(path.c_str());
  return d;
}

RateReplay replayRate(const AACEncoderConfig& cfg, const Encoded& e, int reservoirSize, int averageBits) {
  RateReplay r;
  int64_t model = reservoirSize, bytes = 0;
  r.minModel = model;
  // 56 bits are the seven bytes of an ADTS header without CRC. They are taken off the block size
  // only; the reservoir model is charged with whole frames.
  const int header = cfg.outputFormat == 1 ? 56 : 0;
  for (const auto& f : e.frames) {
    const int bits = 8 * int(f.size());
    // The model starts full and is not clamped: from 6000 bits with an average of 2730, a 3000-bit
    // frame leaves 5730, and a 2000-bit frame then gives 6460, which is 460 over.
    model += averageBits - bits;
    r.minModel = std::min(r.minModel, model);
    r.maxOver = std::max(r.maxOver, model - reservoirSize);
    r.largestBlockBits = std::max(r.largestBlockBits, bits - header);
    bytes += int64_t(f.size());
  }
  // Without frames the duration would be zero, so the bitrate keeps its default instead of
  // dividing by it.
  if (!e.frames.empty()) {
    r.kbps = double(bytes) * 8.0 / (double(e.frames.size()) * cfg.frameLength / cfg.sampleRate) / 1000.0;
  }
  return r;
}

void recordRanges(AACEncoder* enc, void* user) {
  CodedRanges* st = static_cast<CodedRanges*>(user);
  ++st->frames;
  for (int c = 0; c < enc->config->channels; ++c) {
    const AACChannelData* ch = enc->channel[c];
    for (int i = 0; i < kAacFrameLines; ++i) st->maxQ = std::max(st->maxQ, std::abs(int(ch->quantSpec[i])));
    // Starts again from the global gain for each channel but runs on across window groups.
    int prev = ch->globalGain;
    for (int g = 0; g < ch->numWindowGroups; ++g) {
      for (int b = 0; b < ch->maxSfb; ++b) {
        const int cb = ch->codebook[g][b];
        // Codebook 0 and those above 11 carry no spectral scalefactor. Skipped bands leave prev
        // alone, so 140, a skipped band, then 150 counts as a difference of 10.
        if (cb == 0 || cb > 11) continue;
        const int sf = ch->scalefactor[g][b];
        st->minSf = std::min(st->minSf, sf);
        st->maxSf = std::max(st->maxSf, sf);
        st->maxDiff = std::max(st->maxDiff, std::abs(sf - prev));
        prev = sf;
      }
    }
  }
}

}  // namespace enctest

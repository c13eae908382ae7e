#include "encoder_harness.h"

#include <algorithm>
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
  config->frameLength = int16_t(s.frameLength);
  return config->numElements > 0;
}

Encoded encodeAll(AACEncoder* enc, const AACEncoderConfig& cfg, const std::vector<int16_t>& pcm,
                  void (*afterFrame)(AACEncoder*, void*), void* user) {
  Encoded out;
  const int ch = cfg.channels, N = cfg.frameLength;
  const size_t frameSamples = size_t(N) * ch;
  const size_t total = (pcm.size() + frameSamples - 1) / frameSamples + 2;
  std::vector<int16_t> frame(frameSamples);
  std::vector<uint8_t> buf(size_t(AACEncoderMaxOutputBytes(&cfg, 0)));
  for (size_t f = 0; f < total; ++f) {
    std::fill(frame.begin(), frame.end(), int16_t(0));
    const size_t start = f * frameSamples;
    if (start < pcm.size()) std::copy(pcm.begin() + start, pcm.begin() + std::min(pcm.size(), start + frameSamples), frame.begin());
    const int n = AACEncodeFrame(enc, frame.data(), buf.data(), int(buf.size()), nullptr, 0);
    ++out.calls;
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
  const int n = AACGetMP4ConfigInfo(&cfg, asc, sizeof asc);
  const std::string path = aactest::scratchPath(stem, "m4a");
  aactest::writeMp4(path, std::vector<uint8_t>(asc, asc + n), e.frames, cfg.sampleRate, cfg.channels, cfg.frameLength);
  return path;
}

RateReplay replayRate(const AACEncoderConfig& cfg, const Encoded& e, int reservoirSize, int averageBits) {
  RateReplay r;
  int64_t model = reservoirSize, bytes = 0;
  r.minModel = model;
  const int header = cfg.outputFormat == 1 ? 56 : 0;
  for (const auto& f : e.frames) {
    const int bits = 8 * int(f.size());
    model += averageBits - bits;
    r.minModel = std::min(r.minModel, model);
    r.maxOver = std::max(r.maxOver, model - reservoirSize);
    r.largestBlockBits = std::max(r.largestBlockBits, bits - header);
    bytes += int64_t(f.size());
  }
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
    int prev = ch->globalGain;
    for (int g = 0; g < ch->numWindowGroups; ++g) {
      for (int b = 0; b < ch->maxSfb; ++b) {
        const int cb = ch->codebook[g][b];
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

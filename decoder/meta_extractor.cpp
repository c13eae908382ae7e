// Metadata extraction from AAC frames and the AudioSpecificConfig checks of the decoder side.
#include "meta_extractor.h"

#include <cstring>
#include <map>
#include <new>
#include <string>

#include "asc_reader.h"

namespace vekaudiodecoder {
namespace {

// "spaC": the four characters that open the extension bytes of a configuration with metadata.
constexpr uint32_t kSpatialTag = 0x73706143u;
constexpr int32_t kExtractFailed = -23;

using Registry = std::map<std::string, MetaExtractorFactory*>;

Registry& registry() {
  static Registry rows;
  return rows;
}

// Fills the registry during static initialisation.
struct AacRow {
  MetaExtractorAACFactory factory;
  AacRow() { registry()["aac"] = &factory; }
};
const AacRow aacRow;

// Parses data as an AAC-LC AudioSpecificConfig into a zeroed record.
bool parseConfig(const uint8_t* data, size_t size, vekaudiocodec::MP4AudioConfig& config) {
  if (data == nullptr || size == 0) return false;
  std::memset(&config, 0, sizeof(config));
  if (vekaudiocodec::ReadMP4AudioConfig(data, static_cast<unsigned long>(size), &config) != 1) return false;
  return config.objectType == 1;
}

}  // namespace

MetaExtractor* MetaExtractor::create(const char* codecName) {
  if (codecName == nullptr) return nullptr;
  try {
    const Registry& rows = registry();
    const auto row = rows.find(codecName);
    if (row == rows.end() || row->second == nullptr) return nullptr;
    return row->second->create();
  } catch (...) {
    return nullptr;
  }
}

void MetaExtractor::destroy() { delete this; }

MetaExtractor* MetaExtractorAACFactory::create() { return new (std::nothrow) MetaExtractorAAC(); }

MetaExtractorAAC::MetaExtractorAAC() {
  KUBC_OptionsSetDefaults(&options_);
  options_.inputFormat = 2;  // raw data blocks, no ADTS header
  options_.allTags = true;   // every data stream element, whatever its instance tag
  std::memset(payload_, 0, sizeof(payload_));
}

int32_t MetaExtractorAAC::extract(const vekaudiocodec::CodecData& frame, vekaudiocodec::CodecData& meta,
                                  size_t sampleRate) {
  // A rate that does not fit the editor's argument has no sample-rate code (and so fails below).
  options_.sampleRateCode = sampleRate <= 0x7FFFFFFFu ? KUBC_GetSampleRate(static_cast<int32_t>(sampleRate)) : 0;
  KUBC_Buffer input{const_cast<uint8_t*>(frame.data), frame.size, 0};
  KUBC_Buffer items[2] = {{payload_, kItemBytes, 0}, {payload_ + kItemBytes, kItemBytes, 0}};
  uint8_t tags[2] = {0, 0};
  KUBC_Result result{};
  KUBC_GetDataStream(&options_, &result, &input, items, tags, 2);
  if (result.apiCode != 0) return kExtractFailed;
  const size_t first = items[0].used <= kItemBytes ? static_cast<size_t>(items[0].used) : kItemBytes;
  const size_t second = items[1].used <= kItemBytes ? static_cast<size_t>(items[1].used) : kItemBytes;
  if (second > 0 && first < kItemBytes) std::memmove(payload_ + first, payload_ + kItemBytes, second);
  meta.data = payload_;
  meta.size = static_cast<uint32_t>(first + second);
  return 0;
}

bool configSniffer(const char* codecName, const uint8_t* data, size_t size) {
  if (codecName == nullptr || std::strcmp(codecName, "aac") != 0) return false;
  vekaudiocodec::MP4AudioConfig config;
  if (!parseConfig(data, size, config)) return false;
  // 33 bits: the tag and the flag bit behind it, read only from the bytes the reader counted.
  const int count = config.extensionByteCount;
  if (count < 5 || count > static_cast<int>(sizeof(config.extensionBytes))) return false;
  const uint8_t* e = config.extensionBytes;
  const uint32_t tag = (uint32_t{e[0]} << 24) | (uint32_t{e[1]} << 16) | (uint32_t{e[2]} << 8) | e[3];
  return tag == kSpatialTag && (e[4] & 0x80u) != 0;
}

bool readConfigData(const uint8_t* data, size_t size, int& sampleRate, int& channels) {
  vekaudiocodec::MP4AudioConfig config;
  if (!parseConfig(data, size, config)) return false;
  sampleRate = config.samplingFrequency;
  channels = config.channelConfiguration == 7 ? 8 : config.channelCount;
  return true;
}

}  // namespace vekaudiodecoder

// Stream builders shared by the AAC decoder tests: ffmpeg streams made at test time, the raw data
// blocks of an ADTS stream, an ADIF file around raw blocks, and old-syntax ADTS framing.
#ifndef VEK_TESTS_AACDEC_AACDEC_STREAM_BUILD_H_
#define VEK_TESTS_AACDEC_AACDEC_STREAM_BUILD_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "aacdec/aacdec_test_util.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_test_io.h"
#include "vekaudiocodec/kubc.h"

namespace aacdectest {

// A corpus signal encoded by ffmpeg with extra options and 0.85 gain (peaks at or below
// -3 dBFS), made once per build tree. Empty on failure.
inline std::string MakeStream(const aactest::CorpusStream& s, const std::string& extra,
                              const std::string& tag) {
  const std::string dir = std::string(VEK_BINARY_DIR) + "/tests/aacdec_streams";
  const std::string path = dir + "/" + s.name + "_" + tag + ".aac";
  if (!aactest::readFile(path).empty()) return path;
  const std::string tmp = aactest::scratchPath(s.name, "aac");
  const std::string cmd = "mkdir -p '" + dir + "' && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i '" +
                          std::string(s.source) + "' -af volume=0.85 -c:a aac " + s.encoderArgs + " " + extra +
                          " -f adts '" + tmp + "' && mv -f '" + tmp + "' '" + path + "'";
  return aactest::run(cmd) ? path : "";
}

// The raw data blocks of an ADTS stream, concatenated (empty when the editor refuses it).
inline Bytes ToRawBlocks(Bytes stream) {
  KUBC_Options options;
  KUBC_OptionsSetDefaults(&options);
  options.outputFormat = 2;
  Bytes raw(stream.size());
  KUBC_Result result{};
  KUBC_Buffer in{stream.data(), stream.size(), 0};
  KUBC_Buffer out{raw.data(), raw.size(), 0};
  KUBC_ConvertStream(&options, &result, &in, &out);
  if (result.apiCode != 0) return {};
  raw.resize(out.used);
  return raw;
}

// An ADIF file of one program configuration with a single front CPE at 128 kbit/s constant
// rate, followed by the raw blocks. *header_bytes gets the header's length.
inline Bytes MakeStereoAdif(const Bytes& raw, int sf_index, size_t* header_bytes) {
  BitWriter w;
  w.PutBytes({'A', 'D', 'I', 'F'});
  w.Put(1, 0);       // copyright_id_present
  w.Put(2, 0);       // original_copy, home
  w.Put(1, 0);       // bitstream_type: constant rate
  w.Put(23, 128000);
  w.Put(4, 0);       // num_program_config_elements - 1
  w.Put(20, 0);      // adif_buffer_fullness
  w.Put(4, 0);       // element_instance_tag
  w.Put(2, 1);       // object_type LC
  w.Put(4, sf_index);
  w.Put(4, 1);       // one front element
  w.Put(4, 0);
  w.Put(4, 0);
  w.Put(2, 0);
  w.Put(3, 0);
  w.Put(4, 0);
  w.Put(3, 0);       // no mixdowns
  w.Put(1, 1);       // front element is a CPE
  w.Put(4, 0);
  w.Align();
  w.Put(8, 0);       // no comment
  *header_bytes = w.bytes().size();
  w.PutBytes(raw);
  return w.bytes();
}

// One ADTS frame: the header's first byte and the frame length.
struct Found {
  size_t start;
  int length;
  bool operator==(const Found& o) const { return start == o.start && length == o.length; }
};

inline void PrintTo(const Found& f, std::ostream* os) { *os << "{" << f.start << ", " << f.length << "}"; }

// Re-frames new-syntax ADTS frames (without CRC) in the old syntax: an 18-bit fixed header with
// the 2-bit emphasis field, so the payload starts 2 bits into the 8th byte. `frames` (may be
// null) gets the new frames.
inline Bytes ToOldSyntax(const Bytes& stream, std::vector<Found>* frames) {
  constexpr int kHeaderBytes = 7;
  BitWriter w;
  for (const Bytes& f : aactest::splitAdts(stream)) {
    const Bytes payload(f.begin() + kHeaderBytes, f.end());
    const int length = static_cast<int>(payload.size()) + 8;
    if (frames) frames->push_back({w.bytes().size(), length});
    w.Put(12, 0xFFF);
    w.Put(1, 0);  // ID: MPEG-4
    w.Put(2, 0);
    w.Put(1, 1);
    w.Put(2, (f[2] >> 6) & 3);   // profile
    w.Put(4, (f[2] >> 2) & 15);  // sampling_frequency_index
    w.Put(1, 0);
    w.Put(3, ((f[2] & 1) << 2) | (f[3] >> 6));  // channel_configuration
    w.Put(2, 0);
    w.Put(2, 0);  // emphasis
    w.Put(2, 0);
    w.Put(13, length);
    w.Put(11, 0x7FF);
    w.Put(2, 0);
    w.PutBytes(payload);
    w.Align();
  }
  return w.bytes();
}

}  // namespace aacdectest

#endif  // VEK_TESTS_AACDEC_AACDEC_STREAM_BUILD_H_

// The ffmpeg stream corpus: ADTS streams made at test time with ffmpeg's native AAC encoder from
// synthetic signals, at 44.1 and 48 kHz, covering mono, stereo and 5.1, short windows, M/S,
// intensity stereo, PNS and TNS, plus PNS-free versions for sample comparisons. Streams are about
// one second long and made once per build tree (tests/aac_corpus under the build folder).
#ifndef VEK_TESTS_SUPPORT_AAC_AAC_CORPUS_H_
#define VEK_TESTS_SUPPORT_AAC_AAC_CORPUS_H_

#include <string>
#include <vector>

namespace aactest {

struct CorpusStream {
  const char* name;        // file stem
  int sampleRate_Hz;
  int channels;
  const char* source;      // lavfi source
  const char* encoderArgs; // extra aac encoder options
};

// Every stream of the corpus.
const std::vector<CorpusStream>& ffmpegCorpus();
// The stream of that name (null when unknown).
const CorpusStream* findCorpusStream(const std::string& name);
// Path of the stream's ADTS file, made on first use; empty when ffmpeg fails.
std::string corpusStreamPath(const CorpusStream& stream);

}  // namespace aactest

#endif  // VEK_TESTS_SUPPORT_AAC_AAC_CORPUS_H_

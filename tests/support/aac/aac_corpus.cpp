// The ffmpeg stream corpus.
#include "support/aac/aac_corpus.h"

#include <sys/stat.h>

#include "support/aac/aac_test_io.h"

namespace aactest {
namespace {

// Turns a fixed table of signal recipes into encoded files on demand. A caller takes an entry from
// ffmpegCorpus or looks one up by name, then hands it to corpusStreamPath, which returns the file
// if it is already on disk and otherwise runs ffmpeg through the shell. The disk cache is keyed by
// the entry's name alone, so a changed recipe takes effect only under a new name or once the old
// file is deleted.
std::string corpusDir() { return std::string(VEK_BINARY_DIR) + "/tests/aac_corpus"; }

// An empty file counts as absent, so a zero-length leftover is encoded again.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

const std::vector<CorpusStream>& ffmpegCorpus() {
  // In a source, | separates the channels, and a comma inside an expression needs a backslash so
  // that the filter parser does not split there. The source is placed between single quotes on the
  // command line, so it must not contain one.
  static const std::vector<CorpusStream> kCorpus = {
      {"mono_44k", 44100, 1, "aevalsrc=exprs=0.4*sin(2*PI*440*t)+0.1*sin(2*PI*3100*t):s=44100:d=1",
       "-b:a 96k"},
      {"stereo_48k", 48000, 2,
       "aevalsrc=exprs=0.4*sin(2*PI*440*t)+0.05*random(0)|0.3*sin(2*PI*660*t)+0.1*sin(2*PI*7000*t):s=48000:d=1",
       "-b:a 128k"},
      {"surround51_48k", 48000, 6,
       "aevalsrc=exprs=0.4*sin(2*PI*440*t)+0.1*sin(2*PI*3000*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*550*t)|"
       "0.2*sin(2*PI*60*t)|0.2*sin(2*PI*880*t)+0.05*random(0)|0.2*sin(2*PI*990*t):c=5.1:s=48000:d=1",
       "-ac 6 -b:a 256k"},
      {"clicks_44k", 44100, 2,
       "aevalsrc=exprs=0.8*lt(mod(t\\,0.25)\\,0.004)*(random(0)*2-1)+0.01*sin(2*PI*200*t)|"
       "0.8*lt(mod(t+0.1\\,0.25)\\,0.004)*(random(1)*2-1):s=44100:d=1",
       "-b:a 128k"},
      {"ms_48k", 48000, 2,
       "aevalsrc=exprs=0.5*sin(2*PI*500*t)+0.1*sin(2*PI*2500*t)|0.49*sin(2*PI*500*t)+0.1*sin(2*PI*2500*t)"
       "+0.002*random(0):s=48000:d=1",
       "-aac_ms 1 -b:a 128k"},
      {"is_44k", 44100, 2,
       "aevalsrc=exprs=0.3*random(0)-0.15+0.3*sin(2*PI*300*t)|0.2*random(0)-0.1+0.3*sin(2*PI*300*t):s=44100:d=1",
       "-aac_is 1 -b:a 64k"},
      {"pns_48k", 48000, 1, "aevalsrc=exprs=0.6*random(0)-0.3:s=48000:d=1", "-aac_pns 1 -b:a 48k"},
      {"tns_44k", 44100, 2,
       "aevalsrc=exprs=exp(-40*mod(t\\,0.3))*sin(2*PI*1200*t)*(0.6+0.3*random(0))|"
       "exp(-50*mod(t+0.15\\,0.3))*sin(2*PI*900*t):s=44100:d=1",
       "-aac_tns 1 -b:a 128k"},
      {"mono_pns0_48k", 48000, 1, "aevalsrc=exprs=0.4*sin(2*PI*440*t)+0.2*random(0)-0.1:s=48000:d=1",
       "-aac_pns 0 -b:a 64k"},
      {"stereo_pns0_44k", 44100, 2,
       "aevalsrc=exprs=0.4*sin(2*PI*440*t)+0.1*random(0)|0.3*sin(2*PI*660*t)+0.1*random(1):s=44100:d=1",
       "-aac_pns 0 -b:a 128k"},
      {"surround51_pns0_44k", 44100, 6,
       "aevalsrc=exprs=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*550*t)|0.2*sin(2*PI*50*t)|"
       "0.2*sin(2*PI*880*t)|0.2*sin(2*PI*990*t):c=5.1:s=44100:d=1",
       "-ac 6 -aac_pns 0 -b:a 256k"},
  };
  return kCorpus;
}

const CorpusStream* findCorpusStream(const std::string& name) {
  for (const CorpusStream& s : ffmpegCorpus()) {
    // The pointer refers to the static table, so it stays valid for later use.
    if (name == s.name) return &s;
  }
  return nullptr;
}

std::string corpusStreamPath(const CorpusStream& stream) {
  const std::string dir = corpusDir();
  const std::string path = dir + "/" + stream.name + ".aac";
  if (exists(path)) return path;
  if (!run("mkdir -p '" + dir + "'")) return "";
  // Made under a unique name and renamed, so that tests running in parallel never see half a file.
  const std::string tmp = scratchPath(stream.name, "aac");
  // The && lets mv run only after ffmpeg succeeds, so a failed encode never reaches the final
  // path.
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i '" +
                          std::string(stream.source) + "' -c:a aac " + stream.encoderArgs +
                          " -f adts '" + tmp + "' && mv -f '" + tmp + "' '" + path + "'";
  if (!run(cmd)) return "";
  // Checked again because a zero exit status alone does not prove that samples were written.
  return exists(path) ? path : "";
}

}  // namespace aactest

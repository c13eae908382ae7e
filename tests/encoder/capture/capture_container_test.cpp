// The capture container: the microphone reader and its cache, the control versions behind the
// audio, damaged and hostile containers, and the fuzz target's entry over the committed inputs.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "capture_bytes.h"
#include "fuzz/capture_fuzz_entry.h"
#include "memory_file_stream.h"
#include "vekaudioencoder/param_reader.h"
#include "vekaudioencoder/post_capture_file_reader.h"
#include "support/seed_files.h"
#include "support/sanitizer.h"

// The largest single heap block requested while a LargestAllocation is alive, through the
// AddressSanitizer runtime's hooks (the test build always has them).
#if defined(VEK_TEST_HAS_ASAN)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
// The size checks compile only under this macro, so a build without the sanitizer still runs every
// container case, just without the bound on allocations.
#define CAPTURE_TEST_SEES_ALLOCATIONS 1
#endif

namespace {

using capturetest::Bytes;
using memstream::MemoryFileStream;
using vekaudioencoder::FileReader;
using vekaudioencoder::PostCaptureFileReader;

#if defined(CAPTURE_TEST_SEES_ALLOCATIONS)
// The hooks are plain functions without a context argument, so the counter and the switch are
// static. Use one object at a time: a second one would reset the largest size, and its destructor
// would stop the count for the first.
class LargestAllocation {
 public:
  LargestAllocation() {
    // A function-local static installs the hooks once per process. They stay installed, so later
    // objects only flip active() rather than adding another pair.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
    (void)installed;
    // The reset comes before the switch, so a size left by an earlier object is never reported.
    largest() = 0;
    active() = true;
  }
  ~LargestAllocation() { active() = false; }
  size_t bytes() const { return largest(); }

 private:
  static size_t& largest() {
    static size_t n = 0;
    return n;
  }
  static bool& active() {
    static bool a = false;
    return a;
  }
  // This runs inside the allocation itself, so it may only compare and store; allocating here
  // would enter the hook again.
  static void onMalloc(const volatile void*, size_t size) {
    if (active() && size > largest()) largest() = size;
  }
  static void onFree(const volatile void*) {}
};
#endif

// The reader works on the address of file after init, so the destructor body destroys the reader
// first, while file, a member, is still alive.
struct Container {
  explicit Container(std::vector<unsigned char> bytes) : file(std::move(bytes)), reader(PostCaptureFileReader::create()) {}
  ~Container() { PostCaptureFileReader::destroy(reader); }
  bool init() { return reader->init(&file); }
  MemoryFileStream file;
  PostCaptureFileReader* reader;
};

// The lines are held without newlines; Bytes::record adds one to each and writes 3 as the line
// count.
const std::vector<std::string> kText = {"1", "vekaudio null 1 4 2 stereo phone4mic 1 48000 0 0",
                                        "frame: 2 event: kAgcLimiterMode"};

// N bytes of audio and one version.
std::vector<unsigned char> container(uint64_t n, const std::string& description = "capture") {
  // For n = 4096 the audio fills file bytes 8 to 4103, the version count sits at 4104 and the
  // single record starts at 4106.
  return Bytes().u64(n).audio(n).u16(1).record(description, kText).b;
}

// Follows one object through its life: what the getters answer before init, the audio and control
// sides after it, and a second init that must change nothing.
TEST(PostCaptureFileReader, SplitsAudioFromTheControlVersions) {
  Container c(container(4096));
  EXPECT_EQ(c.reader->getMicReader(), nullptr);
  EXPECT_EQ(c.reader->getCtrlReader(), nullptr);
  EXPECT_EQ(c.reader->ctrlVersions(), 0u);
  // 42 is a marker that no call here would return, so it shows whether getBlob wrote to the
  // argument.
  unsigned long length = 42;
  EXPECT_EQ(c.reader->getBlob(0, length), nullptr);
  EXPECT_EQ(length, 42u);  // untouched before init
  EXPECT_FALSE(c.reader->setActiveVersion(0));

  ASSERT_TRUE(c.init());
  EXPECT_EQ(c.file.tell(), 8u);  // where the audio begins
  FileReader* mic = c.reader->getMicReader();
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->size(), 4096u);
  EXPECT_EQ(c.reader->ctrlVersions(), 1u);
  EXPECT_STREQ(c.reader->getCtrlDescription(0), "capture");
  EXPECT_EQ(c.reader->getCtrlDescription(1), nullptr);
  // After init the failing call does write: an index past the last version gives null and length
  // 0, unlike the 42 kept above.
  length = 42;
  EXPECT_EQ(c.reader->getBlob(5, length), nullptr);
  EXPECT_EQ(length, 0u);

  // 4000, then the 96 left, then nothing: the control bytes behind the audio never arrive.
  std::vector<unsigned char> buffer(4000);
  ASSERT_EQ(mic->read(buffer.data(), 4000), 4000u);
  for (size_t i = 0; i < 4000; ++i) ASSERT_EQ(buffer[i], Bytes::audioByte(i)) << i;
  ASSERT_EQ(mic->read(buffer.data(), 4000), 96u);
  for (size_t i = 0; i < 96; ++i) ASSERT_EQ(buffer[i], Bytes::audioByte(4000 + i)) << i;
  EXPECT_EQ(mic->read(buffer.data(), 4000), 0u);
  // The pointer starts non-null, so the null check below proves that the refused readLine cleared
  // it.
  const char* line = "x";
  EXPECT_EQ(mic->readLine(&line), -5);
  EXPECT_EQ(line, nullptr);

  // seek(100) then 10 bytes: the file's bytes 108 to 117.
  ASSERT_EQ(mic->seek(100), 0);
  ASSERT_EQ(mic->read(buffer.data(), 10), 10u);
  EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + 10),
            std::vector<unsigned char>(c.file.bytes.begin() + 108, c.file.bytes.begin() + 118));
  // Positions count from the start of the audio and must lie below N: 4096 is refused, while 4095
  // is accepted and leaves exactly one byte to read.
  EXPECT_EQ(mic->seek(4096), -5);
  EXPECT_EQ(mic->seek(4095), 0);
  EXPECT_EQ(mic->read(buffer.data(), 10), 1u);
  EXPECT_EQ(buffer[0], Bytes::audioByte(4095));

  // The control reader reads the active version's lines.
  ASSERT_TRUE(c.reader->setActiveVersion(0));
  std::vector<std::string> lines;
  while (c.reader->getCtrlReader()->readLine(&line) == 0) lines.emplace_back(line);
  EXPECT_EQ(lines, kText);

  // One file per object: a second init changes nothing.
  MemoryFileStream other(container(16, "other"));
  // The second container is well formed, so the refusal comes from the earlier init and not from
  // its bytes.
  EXPECT_FALSE(c.reader->init(&other));
  EXPECT_EQ(c.reader->getMicReader(), mic);
  EXPECT_STREQ(c.reader->getCtrlDescription(0), "capture");
  EXPECT_FALSE(c.reader->init(nullptr));
}

TEST(PostCaptureFileReader, CacheMakesOneFileReadPer64KiB) {
  // 200000 is no multiple of the cache size: three fills of 65536 bytes cover 196608, and a fourth
  // brings the last 3392. Frames of 1000 bytes also straddle the fills, as bytes 65000 to 65999
  // do.
  const uint64_t n = 200000;
  Container c(container(n));
  ASSERT_TRUE(c.init());
  FileReader* mic = c.reader->getMicReader();
  // Taken after init, because parsing the container makes file reads of its own.
  const unsigned long readsBefore = c.file.reads;
  std::vector<unsigned char> frame(1000);
  uint64_t total = 0;
  // The loop ends on the call that returns 0, and that call is part of the count below: at the end
  // of the audio it must not go to the file.
  while (const unsigned long got = mic->read(frame.data(), 1000)) {
    for (unsigned long i = 0; i < got; ++i) ASSERT_EQ(frame[i], Bytes::audioByte(total + i)) << total + i;
    total += got;
  }
  EXPECT_EQ(total, n);
  EXPECT_EQ(c.file.reads - readsBefore, 4u);  // ceil(200000 / 65536), and none at the end
  // A read larger than the cache.
  ASSERT_EQ(mic->seek(1), 0);
  std::vector<unsigned char> all(n);
  // From position 1 only n - 1 bytes remain, so the request for n comes back one short and all[n -
  // 2] holds the last audio byte.
  ASSERT_EQ(mic->read(all.data(), n), n - 1);
  EXPECT_EQ(all[n - 2], Bytes::audioByte(n - 1));
}

TEST(PostCaptureFileReader, NewVersionsReachAFreshObjectThroughSaveToFile) {
  Container c(container(4096));
  ASSERT_TRUE(c.init());
  // Preset to a wrong index, so the 1 below must have been written by the call: the new version
  // goes behind version 0.
  unsigned long index = 9;
  vekaudioencoder::CtrlWriter* w = c.reader->createCtrlWriter("limiter at frame 10", index);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(index, 1u);
  // The last line needs its newline too, because process stores complete lines only.
  const std::string text = "1\nstatic\n";
  ASSERT_TRUE(w->process(text.data(), text.size()));
  const unsigned char blob[3] = {9, 8, 7};
  ASSERT_TRUE(c.reader->attachBlob(1, blob, 3));
  ASSERT_TRUE(c.reader->saveToFile());

  // Back to byte 0, where the audio length stands, so that the new object parses the container
  // from its beginning.
  c.file.seek(0, 0);
  PostCaptureFileReader* fresh = PostCaptureFileReader::create();
  ASSERT_TRUE(fresh->init(&c.file));
  EXPECT_EQ(fresh->ctrlVersions(), 2u);
  EXPECT_STREQ(fresh->getCtrlDescription(1), "limiter at frame 10");
  unsigned long length = 0;
  const unsigned char* got = fresh->getBlob(1, length);
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(std::memcmp(got, blob, 3), 0);
  EXPECT_FALSE(fresh->erase(2));
  // Erasing version 0 leaves one version, and the last one cannot be erased, so the same call
  // fails the second time.
  ASSERT_TRUE(fresh->erase(0));
  EXPECT_EQ(fresh->ctrlVersions(), 1u);
  EXPECT_FALSE(fresh->erase(0));
  EXPECT_EQ(fresh->getMicReader()->size(), 4096u);
  fresh->destroy();
  PostCaptureFileReader::destroy(nullptr);
  vekaudioencoder::ParamReader::destroy(nullptr);
  EXPECT_STREQ(PostCaptureFileReader::version(), "VekAudioSDK-3.6.0-HEAD-31182676");
}

TEST(PostCaptureFileReader, TheActiveVersionFeedsTheControlParameterReader) {
  Container c(Bytes()
                  .u64(0)
                  .u16(2)
                  .record("capture", kText)
                  .record("edited", {"1", "ls null 1 2 2 stereo phone4mic 1 48000 0 1",
                                     "frame: 0 event: kAgcAutoMode", "frame: 4 event: kAgcLimiterMode"})
                  .b);
  ASSERT_TRUE(c.init());
  // The version must be chosen before the parameter reader starts, since it pulls its lines from
  // whichever version is active.
  ASSERT_TRUE(c.reader->setActiveVersion(1));
  vekaudioencoder::ParamReader* reader = vekaudioencoder::ParamReader::create(c.reader->getCtrlReader());
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(reader->Init(c.reader->getCtrlReader()));
  vekaudioencoder::VekAudioEncoderInitConfig init = {};
  vekaudioencoder::VekAudioEncoderCodecConfig codec = {};
  // Only version 1 names "ls"; version 0 names "vekaudio", so this answer shows which version was
  // read.
  EXPECT_STREQ(reader->getConfig()->setInitConfig(init, codec), "ls");
  EXPECT_EQ(init.inputChannels, 2);
  // Only the two "frame:" lines count as entries; the version line and the configuration line do
  // not.
  EXPECT_EQ(reader->size(), 2u);
  // The parameter reader was built on c's control reader, so it goes first, while c still owns
  // that.
  vekaudioencoder::ParamReader::destroy(reader);
}

// Damaged and hostile containers: init refuses them, reads nothing past a field, the stream or
// the file, and allocates nothing sized by a count from the file.
TEST(PostCaptureFileReader, MalformedContainers) {
  const uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool accepted;
    uint64_t micSize;
    std::string description;  // of version 0 when accepted
  };
  std::vector<unsigned char> lines2e20;  // 2^20 + 1 empty lines, all present
  // All 1048577 lines are really there, so the refusal can only come from the limit on the count,
  // not from running out of file.
  lines2e20 = Bytes().u64(0).u16(1).description("many").u32((1u << 20) + 1).fill((1u << 20) + 1, '\n').u16(0).b;
  // micSize is checked for refused containers too. For N = 2^64 - 1, adding the 8 header bytes
  // wraps to 7, and the size becomes 0. For N = 2^64 - 9 the sum is 2^64 - 1, which still fits, so
  // the size stands and init fails only because the file ends long before that offset. A line may
  // take 1023 bytes with its newline, and a blob 512.
  const std::vector<Case> cases = {
      {"256 non-zero description bytes",
       Bytes().u64(0).u16(1).fill(256, 'D').u32(1).text("1\n").u16(0).b, true, 0, std::string(255, 'D')},
      {"an empty line is a line", Bytes().u64(2).audio(2).u16(1).record("e", {"1", ""}).b, true, 2, "e"},
      {"a 1023-byte line without a newline",
       Bytes().u64(0).u16(1).description("d").u32(1).fill(1023, 'a').u16(0).b, false, 0, ""},
      {"a line of 1024 bytes with its newline",
       Bytes().u64(0).u16(1).description("d").u32(1).fill(1023, 'a').text("\n").u16(0).b, false, 0, ""},
      {"a last line without a newline at the end of the file",
       Bytes().u64(0).u16(1).description("d").u32(2).text("1\nfra").b, false, 0, ""},
      {"an embedded zero byte", Bytes().u64(0).u16(1).description("d").u32(1).text("a").fill(1, 0).text("b\n").u16(0).b,
       false, 0, ""},
      {"fewer lines than counted", Bytes().u64(0).u16(1).description("d").u32(3).text("1\n2\n").b, false, 0, ""},
      {"L = 2^32 - 1 in a 1 KB file", Bytes().u64(0).u16(1).description("d").u32(0xFFFFFFFFu).fill(734, '\n').b,
       false, 0, ""},
      {"L = 2^20 + 1", lines2e20, false, 0, ""},
      {"V = 65535 with one record", Bytes().u64(0).u16(65535).record("d", {"1"}).b, false, 0, ""},
      {"a good record, then a blob size of 513",
       Bytes().u64(0).u16(2).record("d", {"1"}).description("e").u32(0).u16(513).fill(513, 0).b, false, 0, ""},
      {"N = 2^64 - 1", Bytes().u64(kMax).u16(1).record("d", {"1"}).b, false, 0, ""},
      {"N = 2^64 - 9, the largest that fits", Bytes().u64(kMax - 8).u16(1).record("d", {"1"}).b, false, kMax - 8,
       ""},
      {"N beyond the file", Bytes().u64(1000).audio(10).u16(1).record("d", {"1"}).b, false, 1000, ""},
      {"a 5-byte file", Bytes().fill(5, 0x30).b, false, 0, ""},
      {"an empty file", {}, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Container container(c.bytes);
#if defined(CAPTURE_TEST_SEES_ALLOCATIONS)
    // Created after the container, because the copied case bytes can exceed 1 MiB and would break
    // the bound by themselves.
    LargestAllocation largest;
#endif
    EXPECT_EQ(container.init(), c.accepted);
#if defined(CAPTURE_TEST_SEES_ALLOCATIONS)
    EXPECT_LT(largest.bytes(), 128u * 1024u);  // the 64 KiB cache is the largest block
#endif
    // The microphone reader exists even when init refuses the container, so a damaged control part
    // does not hide the audio.
    ASSERT_NE(container.reader->getMicReader(), nullptr);
    EXPECT_EQ(container.reader->getMicReader()->size(), c.micSize);
    if (!c.accepted) {
      // A refusal drops the whole collection, including good records in front of the bad one.
      EXPECT_EQ(container.reader->ctrlVersions(), 0u);
      const char* line = "x";
      EXPECT_EQ(container.reader->getCtrlReader()->readLine(&line), -5);
      continue;
    }
    ASSERT_EQ(container.reader->ctrlVersions(), 1u);
    EXPECT_EQ(container.reader->getCtrlDescription(0), c.description);
  }
}

TEST(PostCaptureFileReader, AudioReadsStopAtTheEndOfAShortFile) {
  // N says 1000 but only 10 audio bytes are there: reads stop at the end of the file.
  Container c(Bytes().u64(1000).audio(10).b);
  EXPECT_FALSE(c.init());
  FileReader* mic = c.reader->getMicReader();
  std::vector<unsigned char> buffer(2000);
  // Three limits meet here: 2000 bytes asked for, 1000 claimed by N and 10 present. The smallest
  // one wins.
  ASSERT_EQ(mic->read(buffer.data(), 2000), 10u);
  EXPECT_EQ(buffer[9], Bytes::audioByte(9));
  EXPECT_EQ(mic->read(buffer.data(), 2000), 0u);
  EXPECT_EQ(mic->seek(999), 0);  // inside N: allowed, there is just nothing to read
  EXPECT_EQ(mic->read(buffer.data(), 2000), 0u);
}

TEST(CaptureFuzzReplay, CommittedInputsRunClean) {
  const std::vector<fuzzseeds::Seed> seeds = fuzzseeds::ReadSeeds(VEK_CAPTURE_SEEDS_DIR);
  for (const fuzzseeds::Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    // There is no result to compare: an input passes when the run neither crashes nor trips a
    // sanitizer.
    capturefuzz::runOne(seed.bytes.data(), seed.bytes.size());
  }
  // Without a minimum, an empty seed list would pass with nothing run.
  EXPECT_GE(seeds.size(), 5u);
}

}  // namespace

// The host side of capture files: the stdio stream under the container commands and the capture
// recorder's container layout and error reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "capture_recorder.h"
#include "memory_file_stream.h"
#include "stdio_file_stream.h"
#include "vekaudioencoder/ctrl_track.h"

namespace {

using vekhost::StdioFileStream;

// mkstemp fills in the X's of the array and creates the file, so the path names an existing empty
// file. The caller removes it.
std::string TempPath() {
  char path[] = "/tmp/vek_stdio_stream_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}

// Walks one 8-byte file through mixed reads, writes and seeks; each step depends on the position
// the one before left.
TEST(StdioFileStream, ReadsWritesLinesAndSeeksLikeAFile) {
  const std::string path = TempPath();
  auto f = StdioFileStream::open(path, StdioFileStream::kCreate);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->write("ab\ncdef\n", 8), 8u);
  // A read straight after a write (no seek in between) sees the bytes behind the position.
  ASSERT_TRUE(f->seek(3, 0));
  char two[2];
  EXPECT_EQ(f->read(two, 2), 2u);
  EXPECT_EQ(std::string(two, 2), "cd");
  // The read ended at offset 5, so XY replaces "ef" and the file becomes "ab\ncdXY\n", still 8
  // bytes, with the position at 7.
  EXPECT_EQ(f->write("XY", 2), 2u);  // write after read, at the position the read left
  EXPECT_EQ(f->tell(), 7u);
  ASSERT_TRUE(f->seek(0, 0));
  char line[8];
  ASSERT_NE(f->readLine(line, sizeof line), 0);
  EXPECT_STREQ(line, "ab\n");
  // A capacity of 4 leaves room for three bytes and the terminator, so the line is cut after "cdX"
  // and the next call returns its rest.
  ASSERT_NE(f->readLine(line, 4), 0) << "at most capacity - 1 bytes";
  EXPECT_STREQ(line, "cdX");
  ASSERT_NE(f->readLine(line, sizeof line), 0);
  EXPECT_STREQ(line, "Y\n");
  EXPECT_EQ(f->readLine(line, sizeof line), 0) << "end of file";
  EXPECT_EQ(f->readLine(line, 1), 0) << "no room for a byte";
  // Two back from the end of 8 bytes is offset 6.
  ASSERT_TRUE(f->seek(2, 2));
  EXPECT_EQ(f->tell(), 6u) << "origin 2 counts back from the end";
  EXPECT_FALSE(f->seek(0, 1)) << "only origins 0 and 2";
  EXPECT_FALSE(f->seek(~uint64_t{0}, 0));
  EXPECT_TRUE(f->close());
  EXPECT_EQ(f->write("z", 1), 0u) << "closed";

  auto ro = StdioFileStream::open(path, StdioFileStream::kReadOnly);
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->write("z", 1), 0u);
  // Zeroed and larger than the file, so the 8 bytes read are followed by a terminator for the
  // string comparison.
  char all[16] = {};
  EXPECT_EQ(ro->read(all, sizeof all), 8u);
  EXPECT_STREQ(all, "ab\ncdXY\n");
  std::remove(path.c_str());

  std::string error;
  // The file was removed just above and kExisting does not create one, so open gives nothing and
  // the error text names the path.
  EXPECT_FALSE(StdioFileStream::open(path, StdioFileStream::kExisting, &error));
  EXPECT_NE(error.find(path), std::string::npos);
}

// Does no audio work: it keeps the observers in the order attach hands them over, so the tests can
// call them directly in place of an encoder.
class CountingEncoder : public vekaudioencoder::VekAudioEncoder {
 public:
  void destroy() override {}
  int init(vekaudioencoder::VekAudioEncoderConfig&, vekaudioencoder::AudioEncoder*) override { return 0; }
  int encode(const uint8_t*, vekaudiocodec::AudioDataContainer&) override { return 0; }
  vekaudiocodec::AudioControl* getControl() override { return nullptr; }
  vekaudiocodec::VekAudioMeta* getInitMetaControl() override { return nullptr; }
  int setObserver(vekaudioencoder::VekEncoderObserver* o) override {
    observers.push_back(o);
    return 0;
  }
  std::vector<vekaudioencoder::VekEncoderObserver*> observers;
};

// Feeds the control text first and the audio second, then checks that the container still holds
// the audio before the text.
TEST(CaptureRecorder, WritesTheSizeTheAudioAndTheCollectionBehindIt) {
  memstream::MemoryFileStream file;
  vekhost::CaptureRecorder recorder(&file);
  ASSERT_TRUE(recorder.ok());
  CountingEncoder encoder;
  ASSERT_EQ(recorder.attach(&encoder), 0);
  ASSERT_EQ(encoder.observers.size(), 2u);
  vekaudioencoder::VekEncoderObserver* audio = encoder.observers[0];
  vekaudioencoder::VekEncoderObserver* text = encoder.observers[1];
  ASSERT_EQ(audio->getMode(), 0);
  ASSERT_EQ(text->getMode(), 1);
  EXPECT_EQ(text, recorder.controlText());
  const std::string lines = "1\nvekaudio null 1 1 2 null yr1 1 48000 0 1\n";
  ASSERT_TRUE(text->process(lines.data(), lines.size()));
  ASSERT_TRUE(audio->process("abc", 3));
  ASSERT_TRUE(audio->process("defgh", 5));
  EXPECT_EQ(recorder.audioBytes(), 8u);
  ASSERT_TRUE(recorder.finish());
  EXPECT_FALSE(recorder.finish()) << "once";

  // 8-byte little-endian N = 8, the audio, then the collection: count 1 and one record.
  ASSERT_GE(file.bytes.size(), 16u + 2u + 256u + 4u);
  const std::vector<unsigned char> head(file.bytes.begin(), file.bytes.begin() + 16);
  EXPECT_EQ(head, (std::vector<unsigned char>{8, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
  EXPECT_EQ(file.bytes[16], 1);
  EXPECT_EQ(file.bytes[17], 0);
  EXPECT_EQ(file.bytes[18 + 256], 2) << "two lines";
  // The text has 43 bytes with its newlines, and the record takes 2 more than that: 18 + 256 + 4 +
  // 43 + 2 = 323.
  const size_t expectedSize = 18 + 256 + 4 + lines.size() + 2;
  EXPECT_EQ(file.bytes.size(), expectedSize);
}

// Covers a stream that refuses from the start, where the constructor already leaves ok() false,
// and one that starts refusing after attach.
TEST(CaptureRecorder, ReportsAFileThatRefusesWrites) {
  memstream::MemoryFileStream file;
  file.writable = false;
  vekhost::CaptureRecorder refused(&file);
  EXPECT_FALSE(refused.ok());

  memstream::MemoryFileStream full;
  vekhost::CaptureRecorder recorder(&full);
  CountingEncoder encoder;
  ASSERT_EQ(recorder.attach(&encoder), 0);
  full.writable = false;
  EXPECT_FALSE(encoder.observers[0]->process("abc", 3)) << "the encoder turns this into -25";
  EXPECT_FALSE(recorder.ok());
  // Writes work again from here, yet finish must still fail: the earlier loss is remembered, not
  // judged by the last write.
  full.writable = true;
  EXPECT_FALSE(recorder.finish()) << "a capture with a lost frame is reported";
}

}  // namespace

// Control tracks: the record and collection bytes the writers produce, round trips through the
// readers, editing a collection in place and the writer's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture_bytes.h"
#include "memory_file_stream.h"
#include "vekaudioencoder/ctrl_track.h"

namespace {

using capturetest::Bytes;
using memstream::MemoryFileStream;
using vekaudioencoder::CtrlCollectionFileReader;
using vekaudioencoder::CtrlCollectionWriter;
using vekaudioencoder::CtrlFileReader;
using vekaudioencoder::CtrlWriter;

// The full size is passed, so bytes behind an embedded zero reach process too, and it is process
// that has to stop at the zero.
bool feed(CtrlWriter& w, const std::string& text) { return w.process(text.data(), text.size()); }

// Every line of the active version of a collection, through its FileReader slots.
std::vector<std::string> activeLines(CtrlCollectionFileReader& c) {
  // Reading starts wherever the active version's position is, so a caller that wants all lines
  // must have just activated the version or otherwise rewound it. The call that ends the loop must
  // also set the pointer to null.
  std::vector<std::string> lines;
  const char* line = nullptr;
  while (c.readLine(&line) == 0) lines.emplace_back(line);
  EXPECT_EQ(line, nullptr);
  return lines;
}

// Reads the stored lines by index, without the reading position that activeLines depends on.
// Stored lines carry no newline.
std::vector<std::string> writerLines(const CtrlWriter& w) {
  std::vector<std::string> lines;
  for (unsigned long i = 0; i < w.lineCount(); ++i) lines.push_back(*w.line(i));
  return lines;
}

// A capture's collection appends itself behind what the file holds when it is destroyed, in the
// record layout, byte for byte.
TEST(CtrlCollectionWriter, AppendsTheCollectionAtTheEndOnDestruction) {
  MemoryFileStream file;
  file.write("AUDIO", 5);
  // Position 1 lies inside "AUDIO", so a destructor that wrote at the current position would
  // overwrite it and fail the byte comparison.
  file.seek(1, 0);  // wherever the host left the position, the collection goes at the end
  {
    // The inner block ends the collection's life, and its destructor does the writing; the file
    // can be checked only after that.
    CtrlCollectionWriter collection(&file);
    // A collection built on a file starts with exactly one writer, at index 0.
    CtrlWriter* w = collection.getCtrlWriter(0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(collection.getCtrlWriter(1), nullptr);
    EXPECT_EQ(w->getMode(), 1);
    EXPECT_TRUE(feed(*w, "1\nvekaudio null 1 4 2 stereo phone4mic 1 48000 0 0\n"));
    // The array holds a zero byte in mid-text, so the string below is built with an explicit
    // length; sizeof minus 1 leaves out only the literal's own terminator.
    static const char withZero[] = "frame: 3 event: kAgcLimiterMode\n\0ignored\n";
    EXPECT_TRUE(feed(*w, std::string(withZero, sizeof withZero - 1)));
    // The zero byte ended only the call before: this one still adds its empty line, the fourth in
    // the expected record.
    EXPECT_TRUE(feed(*w, "\n"));
  }
  const Bytes expected = Bytes()
                             .text("AUDIO")
                             .u16(1)
                             .record("", {"1", "vekaudio null 1 4 2 stereo phone4mic 1 48000 0 0",
                                          "frame: 3 event: kAgcLimiterMode", ""});
  EXPECT_EQ(file.bytes, expected.b);
}

TEST(CtrlCollectionWriter, WriteMarksTheCollectionWrittenAndTheDestructorIgnoresWriteErrors) {
  MemoryFileStream file;
  {
    CtrlCollectionWriter collection(&file);
    feed(*collection.getCtrlWriter(0), "1\n");
    // The host writes the collection itself: 2 + 256 + 4 + 2 + 2 bytes, the last write the blob size.
    EXPECT_EQ(collection.write(&file), 2u);
    EXPECT_TRUE(collection.wroteAll());
  }
  // A second copy from the destructor would have made it 532 bytes.
  EXPECT_EQ(file.bytes.size(), 266u);  // not written a second time

  MemoryFileStream readOnly;
  readOnly.writable = false;
  {
    CtrlCollectionWriter collection(&readOnly);
    feed(*collection.getCtrlWriter(0), "1\n");
    EXPECT_EQ(collection.write(&readOnly), 0u);
    // A failed write does not mark the collection as written, so its destructor also meets the
    // unwritable file.
    EXPECT_FALSE(collection.wroteAll());
  }
  {
    CtrlCollectionWriter collection(&readOnly);  // destroyed without a word about the failure
  }
  EXPECT_TRUE(readOnly.bytes.empty());
}

TEST(CtrlWriter, ProcessKeepsCompleteLinesAndRefusesWhatCouldNotBeReadBack) {
  struct Case {
    const char* name;
    std::string text;
    // Kept apart from text so that a case can pass fewer bytes than it holds: "1\n2\n" with length
    // 2 must store only "1".
    size_t length;  // bytes passed
    bool accepted;
    std::vector<std::string> lines;  // stored by this call
  };
  const std::string longest(1022, 'x');  // 1023 bytes with its newline
  // The limit counts the newline: 1022 characters plus newline pass, 1023 plus newline do not. The
  // refused call is 3 + 1023 + 1 = 1027 bytes and must not store its good first line "ok" either.
  // The fragment case is also 1027 bytes, but its 1024 characters have no newline, so they are
  // dropped and "ok" is kept.
  const std::vector<Case> cases = {
      {"version line then a fragment", "1\nvekaudio null 1", 17, true, {"1"}},
      {"length bounds the text", "1\n2\n", 2, true, {"1"}},
      {"a zero byte ends the text", std::string("a\nb\0c\n", 6), 6, true, {"a"}},
      {"empty lines", "\n\n", 2, true, {"", ""}},
      {"a line of 1023 bytes", longest + "\n", 1023, true, {longest}},
      {"a line of 1024 bytes refuses the whole call", "ok\n" + longest + "y\n", 1027, false, {}},
      {"a long fragment is only dropped", "ok\n" + longest + "yz", 1027, true, {"ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CtrlWriter w;
    // A line stored beforehand shows that a refused call leaves earlier lines alone and that an
    // accepted one appends behind them.
    ASSERT_TRUE(feed(w, "0\n"));
    EXPECT_EQ(w.process(c.text.data(), c.length), c.accepted);
    std::vector<std::string> expected = {"0"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(writerLines(w), expected);
  }
  CtrlWriter w;
  EXPECT_FALSE(w.process(nullptr, 4));
}

TEST(CtrlWriter, DescriptionKeepsAtMost255Bytes) {
  const std::string text300(300, 'd');
  CtrlWriter w;
  EXPECT_FALSE(w.setControlDescription(nullptr));
  ASSERT_TRUE(w.setControlDescription(text300.c_str()));
  MemoryFileStream file;
  // The description is the first field of a record, so the file's first 256 bytes are that field.
  w.write(&file);
  ASSERT_GE(file.bytes.size(), 256u);
  EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.begin() + 255), std::string(255, 'd'));
  // Byte 255 stays zero, so the longest description still ends inside its field.
  EXPECT_EQ(file.bytes[255], 0);
  // A shorter description clears the rest of the field.
  ASSERT_TRUE(w.setControlDescription("short"));
  // A new stream puts the second record at byte 0 again instead of behind the first.
  file = MemoryFileStream();
  w.write(&file);
  EXPECT_EQ(std::vector<unsigned char>(file.bytes.begin(), file.bytes.begin() + 256), Bytes().description("short").b);
}

// Collections written by the writers and read back by the collection reader.
TEST(CtrlCollectionFileReader, RoundTrips) {
  // A zero, 0xFF and a newline byte: the blob must be taken by its length, never as text or lines.
  const std::vector<unsigned char> blob3 = {0x00, 0xFF, 0x0A};
  const std::string text300(300, 'q');
  struct Case {
    const char* name;
    std::vector<std::string> descriptions;
    std::vector<std::string> texts;
    std::vector<std::vector<unsigned char>> blobs;
    std::vector<std::string> readDescriptions;
    std::vector<std::vector<std::string>> readLines;
  };
  const std::vector<Case> cases = {
      {"two versions, the second with a 3-byte blob",
       {"capture", "edited"},
       {"1\nstatic\nframe: 0 event: kAgcAutoMode\n", "1\nstatic\n\nframe: 2 event: kAgcLimiterMode\n"},
       {{}, blob3},
       {"capture", "edited"},
       {{"1", "static", "frame: 0 event: kAgcAutoMode"}, {"1", "static", "", "frame: 2 event: kAgcLimiterMode"}}},
      {"a 300-byte description and an unterminated fragment",
       {text300},
       {"1\nstatic\nframe: 4 ev"},
       {{}},
       {std::string(255, 'q')},
       {{"1", "static"}}},
      {"an empty version", {""}, {""}, {{}}, {""}, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sized once and never grown, because the collection keeps the addresses of these elements and
    // uses them when it writes.
    std::vector<CtrlFileReader> writers(c.texts.size());
    CtrlCollectionWriter collection;  // no file: the writers stay ours
    for (size_t i = 0; i < writers.size(); ++i) {
      ASSERT_TRUE(writers[i].setControlDescription(c.descriptions[i].c_str()));
      ASSERT_TRUE(feed(writers[i], c.texts[i]));
      // An empty blob is passed as length 0, for which data() may be null; that has to be
      // accepted.
      ASSERT_TRUE(writers[i].attachBlob(c.blobs[i].data(), static_cast<unsigned long>(c.blobs[i].size())));
      collection.addWriter(&writers[i]);
    }
    MemoryFileStream file;
    // Three foreign bytes put the collection at offset 3, the offset the reader is given below.
    file.write("xyz", 3);
    collection.write(&file);
    ASSERT_TRUE(collection.wroteAll());

    // Position 1 is neither the collection's start nor its end, so parse has to seek to offset 3
    // by itself and then put the position back.
    file.seek(1, 0);
    CtrlCollectionFileReader reader(&file, 3);
    ASSERT_TRUE(reader.parse());
    EXPECT_EQ(file.tell(), 1u);  // the position the reader found
    ASSERT_EQ(reader.nVersions(), c.texts.size());
    for (unsigned long v = 0; v < reader.nVersions(); ++v) {
      SCOPED_TRACE(v);
      // Activating a version also rewinds it, which activeLines needs in order to see every line.
      ASSERT_TRUE(reader.setActiveVersion(v));
      EXPECT_STREQ(reader.getDescription(v), c.readDescriptions[v].c_str());
      EXPECT_EQ(reader.size(), c.readLines[v].size());
      EXPECT_EQ(activeLines(reader), c.readLines[v]);
      unsigned long length = 99;
      const unsigned char* blob = reader.getBlob(v, length);
      // A version without a blob still gives a non-null pointer with length 0; null is the answer
      // to a bad index.
      ASSERT_NE(blob, nullptr);
      EXPECT_EQ(std::vector<unsigned char>(blob, blob + length), c.blobs[v]);
    }
    EXPECT_FALSE(reader.setActiveVersion(reader.nVersions()));
    EXPECT_EQ(reader.getDescription(reader.nVersions()), nullptr);
    // Written again, the versions read back give the same bytes.
    MemoryFileStream again;
    // The same three bytes in front, so that the two files can be compared whole.
    again.write("xyz", 3);
    reader.write(&again);
    EXPECT_EQ(again.bytes, file.bytes);
  }
}

// A collection file with three versions "v0", "v1", "v2" behind 4 bytes of something else.
MemoryFileStream threeVersions() {
  // The records take 266, 269 and 264 bytes, so the file has 4 + 2 + 799 = 805. Line counts, and
  // the one-byte blob in v1, differ so that a mixed-up version shows.
  return MemoryFileStream(Bytes()
                              .text("head")
                              .u16(3)
                              .record("v0", {"1", "a"})
                              .record("v1", {"1", "b", "c"}, {7})
                              .record("v2", {"1"})
                              .b);
}

TEST(CtrlCollectionFileReader, EraseLeavesVersionZeroActiveAndKeepsTheLastVersion) {
  MemoryFileStream file = threeVersions();
  CtrlCollectionFileReader reader(&file, 4);
  ASSERT_TRUE(reader.parse());
  ASSERT_TRUE(reader.setActiveVersion(2));
  const char* line = nullptr;
  // Moves the reading position off the start of v2, so the checks after the erase can tell a reset
  // from a leftover position.
  ASSERT_EQ(reader.readLine(&line), 0);
  EXPECT_FALSE(reader.erase(3));
  // v2 slides from index 2 to 1, so indices held by a caller above the erased one are stale.
  ASSERT_TRUE(reader.erase(1));
  EXPECT_EQ(reader.nVersions(), 2u);
  EXPECT_EQ(reader.activeVersion(), 0u);
  EXPECT_EQ(activeLines(reader), (std::vector<std::string>{"1", "a"}));  // rewound
  EXPECT_STREQ(reader.getDescription(1), "v2");
  // The erased version is gone from what the collection writes too.
  MemoryFileStream out;
  reader.write(&out);
  EXPECT_EQ(out.bytes, Bytes().u16(2).record("v0", {"1", "a"}).record("v2", {"1"}).b);

  ASSERT_TRUE(reader.erase(1));
  // One version always remains, which fits parse: it refuses a collection whose count is 0.
  EXPECT_FALSE(reader.erase(0));
  EXPECT_EQ(reader.nVersions(), 1u);
}

TEST(CtrlCollectionFileReader, SaveToFileRewritesInPlaceAndLeavesStaleBytes) {
  MemoryFileStream file = threeVersions();
  CtrlCollectionFileReader reader(&file, 4);
  ASSERT_TRUE(reader.parse());

  unsigned long index = 0;
  // The writer is a new version inside the reader's collection; lines fed to it reach the file
  // only with saveToFile.
  CtrlWriter* added = reader.createCtrlWriter("added", index);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(index, 3u);
  ASSERT_TRUE(feed(*added, "1\nnew static\n"));
  ASSERT_TRUE(reader.saveToFile());
  // The count is two bytes, low byte first, right behind "head".
  EXPECT_EQ(file.bytes[4] | (file.bytes[5] << 8), 4);  // count one higher at the same offset
  EXPECT_EQ(std::vector<unsigned char>(file.bytes.begin(), file.bytes.begin() + 4), Bytes().text("head").b);
  CtrlCollectionFileReader fresh(&file, 4);
  ASSERT_TRUE(fresh.parse());
  ASSERT_EQ(fresh.nVersions(), 4u);
  EXPECT_STREQ(fresh.getDescription(3), "added");
  ASSERT_TRUE(fresh.setActiveVersion(3));
  EXPECT_EQ(activeLines(fresh), (std::vector<std::string>{"1", "new static"}));

  // A shorter collection overwrites the start; what lay behind its new end stays.
  const std::vector<unsigned char> four = file.bytes;
  // The higher index goes first: erasing 1 first would move "added" down to index 2 and make 3
  // invalid.
  ASSERT_TRUE(fresh.erase(3));
  ASSERT_TRUE(fresh.erase(1));
  ASSERT_TRUE(fresh.saveToFile());
  const Bytes shorter = Bytes().text("head").u16(2).record("v0", {"1", "a"}).record("v2", {"1"});
  // The file is not cut: it stays at 805 + 275 = 1080 bytes although the new collection ends at
  // 536. The 544 bytes behind it are harmless to a reader, which stops after the two records the
  // count announces.
  ASSERT_EQ(file.bytes.size(), four.size());
  // Makes sure the comparison of the stale tail below is not one of two empty ranges.
  ASSERT_LT(shorter.b.size(), four.size());
  EXPECT_EQ(std::vector<unsigned char>(file.bytes.begin(), file.bytes.begin() + shorter.b.size()), shorter.b);
  EXPECT_EQ(std::vector<unsigned char>(file.bytes.begin() + shorter.b.size(), file.bytes.end()),
            std::vector<unsigned char>(four.begin() + shorter.b.size(), four.end()));
}

TEST(CtrlCollectionFileReader, SaveToFileReportsAFileThatCannotBeWritten) {
  MemoryFileStream file = threeVersions();
  CtrlCollectionFileReader reader(&file, 4);
  ASSERT_TRUE(reader.parse());
  unsigned long index = 0;
  ASSERT_NE(reader.createCtrlWriter("added", index), nullptr);
  file.writable = false;
  EXPECT_FALSE(reader.saveToFile());
  // Writing works again, so the second failure can come only from the seek to the collection's
  // offset.
  file.writable = true;
  file.seekable = false;
  EXPECT_FALSE(reader.saveToFile());
  EXPECT_EQ(reader.nVersions(), 4u);  // the versions in memory stay
  EXPECT_STREQ(reader.getDescription(3), "added");
}

TEST(CtrlCollectionFileReader, BlobsAndIndexErrorsChangeNothing) {
  MemoryFileStream file = threeVersions();
  CtrlCollectionFileReader reader(&file, 4);
  ASSERT_TRUE(reader.parse());
  // One byte over the 512 a blob may hold; the same buffer with length 512 is accepted further
  // down.
  const std::vector<unsigned char> big(513, 1);
  EXPECT_FALSE(reader.attachBlob(0, big.data(), 513));
  EXPECT_FALSE(reader.attachBlob(3, big.data(), 4));
  unsigned long length = 9;
  reader.getBlob(0, length);
  EXPECT_EQ(length, 0u);  // the refused blob left version 0 as it was
  const unsigned char* blob = reader.getBlob(1, length);
  ASSERT_EQ(length, 1u);
  EXPECT_EQ(blob[0], 7);
  ASSERT_TRUE(reader.attachBlob(1, big.data(), 512));
  reader.getBlob(1, length);
  EXPECT_EQ(length, 512u);
  // Attaching null with length 0 is how a blob is removed.
  ASSERT_TRUE(reader.attachBlob(1, nullptr, 0));
  reader.getBlob(1, length);
  EXPECT_EQ(length, 0u);
  length = 5;
  EXPECT_EQ(reader.getBlob(3, length), nullptr);
  EXPECT_EQ(length, 0u);
  // No seek, no bytes: a control track is lines.
  unsigned char byte = 0;
  EXPECT_EQ(reader.read(&byte, 1), 0u);
  EXPECT_EQ(reader.seek(0), -5);
}

TEST(CtrlCollectionFileReader, ARefusedRecordKeepsNoVersion) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each case breaks one thing. The first has a good record in front that must be dropped as well;
  // "count 0" is followed by a whole valid record, so only the count can cause the refusal. The
  // short blob announces 4 bytes and has 3, and the short description has 200 of 256.
  const std::vector<Case> cases = {
      {"blob size 513 in the second record",
       Bytes().u16(2).record("ok", {"1"}).description("bad").u32(0).u16(513).fill(513, 0)},
      {"count 0", Bytes().u16(0).record("ok", {"1"})},
      {"one byte of count", Bytes().fill(1, 1)},
      {"short blob", Bytes().u16(1).description("d").u32(0).u16(4).fill(3, 0)},
      {"short description", Bytes().u16(1).fill(200, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileStream file(c.bytes.b);
    CtrlCollectionFileReader reader(&file, 0);
    EXPECT_FALSE(reader.parse());
    // After a refused parse the object behaves like an empty collection, and the calls below must
    // cope with having no active version.
    EXPECT_EQ(reader.nVersions(), 0u);
    EXPECT_EQ(reader.getCtrlWriter(0), nullptr);
    const char* line = "x";
    EXPECT_EQ(reader.readLine(&line), -5);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(reader.size(), 0u);
  }
}

}  // namespace

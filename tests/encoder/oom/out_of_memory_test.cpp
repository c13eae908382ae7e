// Allocation failures at the encoder library's public entry points: every allocation of a call
// is made to fail in turn, and the call must give its error result, never let bad_alloc out, and
// leave the object consistent (the sanitizer build also reports any leak at exit).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ctrltext_support.h"
#include "encoder/oom/allocation_hook.h"
#include "memory_file_stream.h"
#include "vekaudiocodec/audio_control.h"
#include "vekaudioencoder/ctrl_track.h"
#include "vekaudioencoder/param_reader.h"

namespace {

using memstream::MemoryFileStream;

// A capture container's control collection of one version holding `text`, at offset 0.
MemoryFileStream CollectionFile(const std::string& text) {
  MemoryFileStream file;
  {
    vekaudioencoder::CtrlCollectionWriter collection(&file);
    collection.getCtrlWriter(0)->process(text.c_str(), text.size());
  }
  file.position = 0;
  return file;
}

const std::string kText = "1\nvekaudio null 1 4 2 stereo null 1 48000 0 1\nframe: 0 event: kAgcAutoMode\n";

// One public call under test. `run` makes the call (with the hook armed) and reports whether it
// answered success; `check` then looks at the object, with the hook off, given that answer.
struct Step {
  std::function<bool()> run;
  std::function<void(bool succeeded)> check;
};

struct Case {
  const char* name;
  // Builds the objects (the hook off) and returns the call to test on them.
  std::function<Step()> make;
};

TEST(OutOfMemory, PublicEntryPointsGiveTheirErrorResults) {
  const std::vector<Case> cases = {
      {"CtrlCollectionFileReader::createCtrlWriter",
       [] {
         auto file = std::make_shared<MemoryFileStream>(CollectionFile(kText));
         auto reader = std::make_shared<vekaudioencoder::CtrlCollectionFileReader>(file.get(), 0);
         EXPECT_TRUE(reader->parse());
         auto index = std::make_shared<unsigned long>(99);
         return Step{[reader, index] { return reader->createCtrlWriter("edit", *index) != nullptr; },
                     [file, reader, index](bool ok) {
                       // Both lists hold every version, or the new one is in neither.
                       EXPECT_EQ(reader->nVersions(), ok ? 2u : 1u);
                       EXPECT_EQ(reader->writerCount(), reader->nVersions());
                       EXPECT_EQ(*index, ok ? 1u : 99u);
                       if (ok) {
                         EXPECT_STREQ(reader->getDescription(1), "edit");
                       }
                     }};
       }},
      {"CtrlCollectionFileReader::parse",
       [] {
         auto file = std::make_shared<MemoryFileStream>(CollectionFile(kText));
         auto reader = std::make_shared<vekaudioencoder::CtrlCollectionFileReader>(file.get(), 0);
         return Step{[reader] { return reader->parse(); },
                     [file, reader](bool ok) {
                       EXPECT_EQ(reader->nVersions(), ok ? 1u : 0u);
                       EXPECT_EQ(reader->writerCount(), reader->nVersions());
                     }};
       }},
      {"CtrlCollectionWriter(file)",
       [] {
         auto file = std::make_shared<MemoryFileStream>();
         auto collection = std::make_shared<std::optional<vekaudioencoder::CtrlCollectionWriter>>();
         return Step{[file, collection] {
                       collection->emplace(file.get());
                       return (*collection)->getCtrlWriter(0) != nullptr;
                     },
                     [file, collection](bool ok) { EXPECT_EQ((*collection)->writerCount(), ok ? 1u : 0u); }};
       }},
      {"ControlEventList::add",
       [] {
         auto text = std::make_shared<ctrltext::MemoryFileReader>(kText);
         std::shared_ptr<vekaudioencoder::ParamReader> reader(vekaudioencoder::ParamReader::create(text.get()),
                                                              vekaudioencoder::ParamReader::destroy);
         EXPECT_TRUE(reader != nullptr && reader->Init(text.get()));
         return Step{[reader] { return reader->add(5, vekaudiocodec::kControllerAgc, vekaudiocodec::kValueAgcOff); },
                     [text, reader](bool ok) {
                       ASSERT_EQ(reader->size(), ok ? 2u : 1u);
                       EXPECT_EQ(reader->at(0)->getFramePosition(), 0u);
                     }};
       }},
      {"ParamReader::create and Init",
       [] {
         auto text = std::make_shared<ctrltext::MemoryFileReader>(kText);
         auto reader = std::make_shared<vekaudioencoder::ParamReader*>(nullptr);
         return Step{[text, reader] {
                       *reader = vekaudioencoder::ParamReader::create(text.get());
                       return *reader != nullptr && (*reader)->Init(text.get());
                     },
                     [reader](bool ok) {
                       if (ok) {
                         EXPECT_EQ((*reader)->size(), 1u);
                       }
                       vekaudioencoder::ParamReader::destroy(*reader);
                     }};
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fail allocation 0, 1, 2, ... of the call until it runs through without failing one.
    long failures = 0;
    for (long n = 0;; ++n) {
      Step step = c.make();
      oomtest::Arm(n);
      bool ok = false;
      bool threw = false;
      try {
        ok = step.run();
      } catch (...) {
        threw = true;
      }
      const bool failed = oomtest::Disarm().failed;
      EXPECT_FALSE(threw) << "an exception left the call when allocation " << n << " failed";
      if (threw) break;
      step.check(ok);
      if (!failed) {
        EXPECT_TRUE(ok) << "with every allocation granted";
        break;
      }
      ++failures;
      ASSERT_LT(n, 1000) << "the call never runs through";
    }
    EXPECT_GT(failures, 0) << "the call allocates";
  }
}

}  // namespace

// The AAC encoder's AudioSpecificConfig builder read back by the AudioSpecificConfig reader, for
// every channel layout and both placements of the extension bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "aacenc/aac_encoder_config.h"
#include "asc_reader.h"

namespace {

// The name selects the encoder's layout and channels is the count the reader must report. Several
// names share a count, such as quad and 4.0, so the count alone does not identify a layout.
struct Layout {
  const char* name;
  int channels;
};

TEST(AscRoundTrip, EncoderConfigurationsReadBack) {
  const Layout layouts[] = {{"mono", 1},    {"stereo", 2},    {"quad", 4},         {"4.0", 4},
                            {"5.0", 5},     {"5.1", 6},       {"7.0", 7},          {"7.1_iso", 8},
                            {"7.1_iso_vek", 8}, {"8.0", 8},   {"8.0-array", 8},    {"10.0", 10},
                            {"13.0", 13},   {"14.0", 14}};
  static const uint8_t kExtension[5] = {0x73, 0x70, 0x61, 0x43, 0x80};
  for (const Layout& l : layouts) {
    for (uint8_t inPce : {0, 1}) {
      SCOPED_TRACE(std::string(l.name) + (inPce ? " in pce" : " trailing"));
      AACEncoderUserConfig user{};
      user.bitrateKbps = 128;
      user.sampleRate = 48000;
      user.channels = static_cast<int16_t>(l.channels);
      user.layoutName = l.name;
      user.msSwitch = user.isSwitch = user.pnsSwitch = 2;
      AACEncoderConfig config{};
      LoadAACEncoderConfiguration(&config, &user);
      // The load call's own result is not looked at; a configuration without elements stops the
      // test here.
      ASSERT_GT(config.numElements, 0);
      // Set on the loaded configuration, not through the user settings. The array is static, so
      // the pointer stays valid for each pass.
      config.ascExtension = kExtension;
      config.ascExtensionLength = 5;
      config.ascExtensionInPce = inPce;
      uint8_t asc[64] = {};
      const int size = AACGetMP4ConfigInfo(&config, asc, sizeof asc);
      // The shortest AAC-LC configuration already takes 16 bits, so one byte cannot be a complete
      // one.
      ASSERT_GT(size, 1);
      vekaudiocodec::MP4AudioConfig read{};
      ASSERT_EQ(vekaudiocodec::ReadMP4AudioConfig(asc, static_cast<unsigned long>(size), &read), 1);
      EXPECT_EQ(read.samplingFrequency, config.sampleRate);
      EXPECT_EQ(read.channelCount, l.channels);
      // An extension meant for the program_config_element has nowhere to go when the layout does
      // not use one; the reader must then find no extension bytes.
      const bool extensionWritten = inPce == 0 || config.usePce;
      if (extensionWritten) {
        ASSERT_EQ(read.extensionByteCount, 5);
        EXPECT_EQ(0, std::memcmp(read.extensionBytes, kExtension, 5));
      } else {
        EXPECT_EQ(read.extensionByteCount, 0);
      }
      if (config.usePce) {
        // The element lists name the coded elements in order, LFEs apart.
        int front = 0, lfe = 0;
        // The lists are walked as one sequence: front, then side, then back.
        const vekaudiocodec::MP4ElementList* lists[3] = {&read.front, &read.side, &read.back};
        int listIndex = 0, inList = 0;
        for (int e = 0; e < config.numElements; ++e) {
          // A tag is the element's index among all elements. With a single, two pairs and an LFE,
          // the LFE list holds tag 3 and the other lists hold 0, 1 and 2.
          if (config.elementType[e] == kAacElementLfe) {
            ASSERT_LT(lfe, read.lfe.count);
            EXPECT_EQ(read.lfe.tags[lfe++], e);
            continue;
          }
          // A loop, not a single step, because the next list may be empty too, as when a layout
          // has no side elements.
          while (listIndex < 3 && inList >= lists[listIndex]->count) {
            ++listIndex;
            inList = 0;
          }
          ASSERT_LT(listIndex, 3);
          EXPECT_EQ(lists[listIndex]->tags[inList], e);
          EXPECT_EQ(lists[listIndex]->flags[inList], config.elementType[e] == kAacElementCpe ? 1 : 0);
          ++inList;
          // Counts the non-LFE elements of all three lists, not just those in front.
          ++front;
        }
        // Catches surplus entries in the lists, which the walk over the encoder's elements would
        // not notice.
        EXPECT_EQ(read.front.count + read.side.count + read.back.count, front);
        EXPECT_EQ(read.lfe.count, lfe);
      }
    }
  }
}

}  // namespace

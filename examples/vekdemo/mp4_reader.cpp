/*
 * Hands out the coded frames of a file one by one, from an ADTS splitter or from the Mp4 reader.
 * Open probes the file and, when it succeeds, leaves exactly one of adts_ and mp4_ set; Next and
 * the end-of-stream reports branch on which it is. Next needs a successful Open, and the reports
 * are complete once it has returned false. The free functions judge an AudioSpecificConfig by
 * parsing it anew, so they need no open reader.
 */
#include "mp4_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "adts_stream.h"
#include "asc_reader.h"
#include "av_reader.h"

namespace vekdemo {

// An ADTS stream through the splitter.
struct CodedReader::Adts {
  AdtsSplitter split;
  // Frames handed out so far, silent ones included, which tells ChangeRefusal where the format
  // changed.
  long frames = 0;
  std::string shortEnd;  // after the end: the file shrank while it was read, or ""
};

// Defined here, where Mp4 and Adts are complete types, as the unique_ptr members need to delete
// them.
CodedReader::CodedReader() = default;
CodedReader::~CodedReader() = default;

bool CodedReader::Open(const std::string& path, std::string& error, const std::string& kind) {
  // Clearing everything first lets one reader be opened again on another file without keeping the
  // old stream's state.
  path_ = path;
  info_ = CodedInfo{};
  mp4_.reset();
  adts_.reset();
  int64_t size = 0;  // when first looked at
  bool ts = false;
  {
    FileWindow probe;
    if (!probe.Open(path, error)) return false;
    if (probe.size() == 0) {
      error = "'" + path + "' is empty";
      return false;
    }
    size = int64_t(probe.size());
    // Transport streams are tested first and go to the Mp4 reader, although their packets can
    // carry ADTS headers.
    ts = LooksLikeTs(probe);
    if (!ts && LooksLikeAdts(probe)) {
      adts_ = std::make_unique<Adts>();
    }
  }
  if (adts_) {
    if (!adts_->split.Open(path, error)) {
      error = "'" + path + "': " + error;
      return false;
    }
    const AdtsStream& s = adts_->split.stream();
    const std::string refused = AdtsRefusal(s);
    if (!refused.empty()) {
      error = "'" + path + "': " + refused;
      return false;
    }
    TakeAdtsConfig(path, s, info_);
    info_.container = "ADTS";
    info_.note = TagNote(s);
    return true;
  }

  mp4_ = std::make_unique<Mp4>();
  mp4_->ts = ts;
  // The size passed on is the one the probe saw, so growth after that moment can be told from what
  // the file held at the start.
  return mp4_->Open(path, size, kind, info_, error);
}

bool CodedReader::Next(CodedItem& item, std::string& error) {
  // The defaults are a kFrame item standing for one frame, so the cases below set only what
  // differs.
  item = CodedItem{};
  error.clear();
  if (adts_) {
    AdtsSpan span;
    const uint8_t* bytes = nullptr;
    if (!adts_->split.Next(span, &bytes)) {
      if (adts_->split.failed()) error = adts_->split.error();
      // Copied when the splitter stops, at the end or on a failure; until then shortEnd() is
      // empty.
      adts_->shortEnd = adts_->split.shortEnd();
      return false;
    }
    const auto at = [&span] { return "byte " + std::to_string(span.offset) + ": " + span.problem; };
    switch (span.kind) {
      case AdtsSpan::kFrame:
        // The header is stripped, leaving the raw data block: a span of 200 bytes with 7 header
        // bytes gives 193.
        item.data = bytes + span.headerBytes;
        item.size = size_t(span.bytes) - span.headerBytes;
        if (!span.problem.empty()) item.note = at();
        break;
      case AdtsSpan::kDamaged:
        item.kind = CodedItem::kSilent;
        item.frames = span.frames;
        item.note = at();
        break;
      case AdtsSpan::kLost:
        item.kind = CodedItem::kLost;
        // The last byte is named inclusively: 50 bytes at offset 100 read as "bytes 100 to 149".
        item.note = "bytes " + std::to_string(span.offset) + " to " + std::to_string(span.offset + span.bytes - 1) +
                    ": " + span.problem;
        // Returns before the count below, since lost bytes and tags stand for no frame.
        return true;
      case AdtsSpan::kChange:
        error = ChangeRefusal(path_, adts_->frames, span);
        return false;
      case AdtsSpan::kTag:
        item.kind = CodedItem::kNote;
        item.note = TagNote(span);
        return true;
    }
    adts_->frames += item.frames;
    return true;
  }

  return mp4_->Next(path_, info_, item, error);
}

std::string CodedReader::grew() const {
  if (adts_) return adts_->split.grew();
  // A file that shrank is left to shortEnd, so the two reports do not contradict each other.
  if (mp4_ && mp4_->patched && mp4_->patched->shrunkTo() < 0)
    return GrewWarning(path_, uint64_t(mp4_->patched->opened()), mp4_->patched->SizeNow());
  return "";
}

long CodedReader::unread() const { return mp4_ ? long(mp4_->unread) : 0; }

std::string CodedReader::timingNote() const { return mp4_ ? mp4_->IrregularNote(path_) : ""; }

std::string CodedReader::timingWarning() const { return mp4_ ? mp4_->PastLimitWarning(path_) : ""; }

const std::string& CodedReader::shortEnd() const {
  // The function returns a reference, so a reader that was never opened needs a string that
  // outlives the call.
  static const std::string none;
  return mp4_ ? mp4_->shortEnd : adts_ ? adts_->shortEnd : none;
}

std::string AudioConfigRefusal(const std::vector<uint8_t>& config) {
  // The reader sets the object type and the rate index before it refuses another object type
  // (the core's, behind explicit SBR signalling); an empty configuration is object type 0.
  vekaudiocodec::MP4AudioConfig asc;
  std::memset(&asc, 0, sizeof asc);
  // Stays -1 when the parser stops before setting it, which the + 1 below turns into object type
  // 0.
  asc.objectType = -1;
  vekaudiocodec::ReadMP4AudioConfig(config.data(), config.size(), &asc);
  // The parser's object type is one below the standard's number: AAC-LC is 1 there and 2 here.
  const int objectType = asc.objectType + 1, rateIndex = asc.samplingFrequencyIndex;
  if (objectType != 2) {
    static const char* const kNames[] = {"", "AAC Main", "AAC-LC", "AAC SSR", "AAC LTP"};
    return std::string("not an AAC-LC stream (") +
           (objectType < 5 && objectType > 0 ? kNames[objectType]
                                             : "audio object type " + std::to_string(objectType)) +
           ")";
  }
  // An explicit rate (index 15) is mapped to the index of its tables.
  return rateIndex > 11 && rateIndex < 15 ? RateIndexRefusal(rateIndex) : "";
}

std::string AdtsRefusal(const AdtsStream& stream) {
  if (stream.blocks != 1)
    return "its frames hold " + std::to_string(stream.blocks) +
           " raw data blocks each; one per frame is supported";
  return AudioConfigRefusal(stream.config);
}

void TakeAdtsConfig(const std::string& path, const AdtsStream& stream, CodedInfo& info) {
  info.config = stream.config;
  // The path is added only to a real note, because an empty string means there is nothing to warn
  // of.
  if (!stream.elements.empty()) info.elements = "'" + path + "': " + stream.elements;
  info.sampleRate = stream.sampleRate;
  info.channels = stream.channels;
  info.adts = true;
}

bool CodedAsQuad(const uint8_t* config, size_t size) {
  vekaudiocodec::MP4AudioConfig asc;
  std::memset(&asc, 0, sizeof asc);
  // Channel configuration 0 means that a program config element lists the channels; a fixed
  // configuration is never taken for quad.
  if (!config || vekaudiocodec::ReadMP4AudioConfig(config, size, &asc) != 1 || asc.channelConfiguration != 0)
    return false;
  // This may pick an empty list, but the test below that side and back hold one element together
  // comes before its flags are read. A flag of 1 marks a channel pair, so two pairs make the four
  // channels.
  const vekaudiocodec::MP4ElementList& pair = asc.back.count == 1 ? asc.back : asc.side;
  return asc.front.count == 1 && asc.front.flags[0] == 1 && asc.side.count + asc.back.count == 1 &&
         pair.flags[0] == 1 && asc.lfe.count == 0;
}

void PrintReadNotes(const char* command, const CodedReader& reader) {
  if (!reader.shortEnd().empty())
    std::fprintf(stderr, "%s: warning: %s\n", command, reader.shortEnd().c_str());
  // Kept in a variable because grew() looks up the file's present size on a call, and a second
  // call could answer differently while the file is still being written.
  const std::string grew = reader.grew();
  if (!grew.empty()) std::fprintf(stderr, "%s: warning: %s\n", command, grew.c_str());
  if (!reader.info().length.empty())
    std::fprintf(stderr, "%s: warning: %s\n", command, reader.info().length.c_str());
  const std::string note = reader.timingNote(), warning = reader.timingWarning();
  if (!note.empty()) std::fprintf(stderr, "%s: note: %s\n", command, note.c_str());
  if (!warning.empty()) std::fprintf(stderr, "%s: warning: %s\n", command, warning.c_str());
}

}  // namespace vekdemo

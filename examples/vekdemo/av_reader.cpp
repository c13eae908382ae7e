#include "av_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "adts_stream.h"
#include "command.h"
#include "mp4_writer.h"
#include "vekaudiodecoder/multi_track_decoder.h"

namespace vekdemo {

using mp4::FragmentOf;
using mp4::FragmentScan;
using mp4::Input;
using mp4::InputCloser;
using mp4::Mp4Boxes;
using mp4::OverlongTable;
using mp4::PatchedFile;
using mp4::ReadTopLevel;
using mp4::ReadTrackBoxes;
using mp4::ScanFragments;
using mp4::ScanSampleTables;
using mp4::TableScan;
using mp4::TopLevel;
using mp4::TrackBoxes;
using mp4::UnplacedFrames;

namespace {

constexpr int kFrameLength = 1024;  // samples per channel of an AAC-LC frame
// The longest gap in a stream's times that is read as silence, whatever length the file states: a
// minute, well past a lost cluster or fragment (a few seconds each); all of them together take at
// most the longer of that and the frames' length.
constexpr int64_t kMaxGapSeconds = 60;
// Packets whose frames' ADTS headers stand in for the configuration a container does not give
// (MPEG-TS): as many of the first are read for it as an ADTS stream's first frames are (a PES packet
// holds several).
constexpr int kAdtsConfigPackets = 8;
// The bytes of a TS packet's payload: what a lost one takes of a PES packet.
constexpr int64_t kTsPayload = 184;

// A time or length of the file's in other units, held within 2^62 either way: a damaged value of
// any size stays in range for the sums it goes into (av_rescale_q gives INT64_MIN past its range).
constexpr int64_t kFarTime = int64_t(1) << 62;
int64_t Rescaled(int64_t units, AVRational from, AVRational to) {
  const int64_t r = av_rescale_q(units, from, to);
  return r == INT64_MIN ? (units < 0 ? -kFarTime : kFarTime) : std::clamp(r, -kFarTime, kFarTime);
}
// a - b, held within 2^62 either way.
int64_t Difference(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return a < b ? -kFarTime : kFarTime;
  return std::clamp(r, -kFarTime, kFarTime);
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

// The bytes of the ChannelLayout tag's hexadecimal text; empty when it is not whole hex bytes.
std::vector<uint8_t> ChannelLayoutTag(const AVDictionary* metadata) {
  std::vector<uint8_t> bytes;
  const AVDictionaryEntry* tag = av_dict_get(metadata, kChannelLayoutTag, nullptr, 0);
  if (!tag || !tag->value) return bytes;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  const std::string text = tag->value;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = nibble(text[i]), low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(uint8_t(high << 4 | low));
  }
  if (text.size() % 2 != 0) bytes.clear();
  return bytes;
}

// The skip at the start that libavformat gives the first packet (AV_PKT_DATA_SKIP_SAMPLES: 32-bit
// little-endian samples to skip, then samples to discard at the end); 0 without one.
int64_t SkipSamples(const LibAv& av, const AVPacket* packet) {
  size_t bytes = 0;
  const uint8_t* side = av.av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &bytes);
  if (!side || bytes < 4) return 0;
  return int64_t(uint32_t(side[0]) | uint32_t(side[1]) << 8 | uint32_t(side[2]) << 16 | uint32_t(side[3]) << 24);
}

// The container's header states its length (Matroska's segment duration): libavformat's duration
// is no estimate from the bitrate, nor from the times of the first and last packets (MPEG-TS, whose
// segments joined by cat may start their times anew).
bool StatesLength(const AVFormatContext* c) {
  return c->duration > 0 && c->duration_estimation_method == AVFMT_DURATION_FROM_STREAM;
}

// How the container libavformat opened is named; true into mp4 for the ISO base media family.
std::string ContainerName(const AVInputFormat* format, bool* mp4) {
  const std::string name = format && format->name ? format->name : "";
  *mp4 = name.rfind("mov,mp4", 0) == 0;
  if (*mp4) return "MP4";
  if (name.rfind("matroska", 0) == 0) return "Matroska";
  if (name == "mpegts") return "MPEG-TS";
  return format && format->long_name ? format->long_name : name;
}

}  // namespace

CodedReader::Mp4::~Mp4() {
  if (!av) return;
  av->av_packet_free(&packet);
  av->av_packet_free(&nextPacket);
}

bool CodedReader::Mp4::Open(const std::string& path, int64_t size, const std::string& kind, CodedInfo& info,
                            std::string& error) {
  av = LoadLibAv(error);
  if (!av) return false;
  av_log_set_level(AV_LOG_QUIET);
  packet = av->av_packet_alloc();
  if (!packet) {
    error = "out of memory";
    return false;
  }
  // Fragments that libavformat cannot read past are read as empty, and sizes and offsets it
  // refuses as ones it reads around.
  const FragmentScan fragments = ScanFragments(path);
  const TableScan tables = ScanSampleTables(path);
  openedSize = size;
  patches = tables.patches;
  patches.insert(patches.end(), fragments.patches.begin(), fragments.patches.end());
  unplaced = tables.unplaced;
  unplaced.insert(unplaced.end(), fragments.unplaced.begin(), fragments.unplaced.end());
  emptied = fragments.emptied;
  fragmentCut = fragments.cut;
  if (fragments.lastCut >= 0) cut = fragments.lastCut;
  if (!tables.refusal.empty()) {
    error = "'" + path + "': " + tables.refusal;
    return false;
  }
  // The edit list as libavformat reads it: the first packet as it places it, and the duration.
  if (!OpenInput(path, true, error)) return false;
  info.container = container;
  fragmented = mp4 && fragments.fragments > 0;
  if (!Choose(path, kind, info.trackNote, info.spatialElsewhere)) {
    error = "'" + path + "' has no AAC audio stream";
    return false;
  }
  const AVCodecParameters* par = stream()->codecpar;
  frameDuration = par->sample_rate > 0
                      ? av_rescale_q(kFrameLength, AVRational{1, par->sample_rate}, stream()->time_base)
                      : 0;
  const TrackBoxes t = mp4 ? ReadTrackBoxes(path, index) : TrackBoxes{};
  int rc = Read();
  // A first frame placed past the end of the file (libavformat takes it): the next one.
  for (int64_t i = 0, n = mp4 ? av->avformat_index_get_entries_count(stream()) : 0;
       rc == AVERROR_EOF && i < n && PastEnd(Entry(i)); ++i)
    rc = Read();
  if (rc < 0 && rc != AVERROR_EOF) {
    error = ReadFailure(path, "reading failed (" + AvError(rc) + ")");
    return false;
  }
  std::string refusal, consequence = "so the output starts with the encoder's delay";
  // Frames that carry ADTS headers in place of a configuration (MPEG-TS): it is read from them.
  adtsFramed = !mp4 && rc >= 0 && par->extradata_size <= 0 && packet->size >= 2 && packet->data[0] == 0xFF &&
               (packet->data[1] & 0xF6) == 0xF0;
  if (!mp4) {
    // No edit list: the skip libavformat gives, if any, and every frame.
    info.skipSamples = rc >= 0 ? SkipSamples(*av, packet) : 0;
    info.warning =
        "its " + container +
        " container states neither the encoder's delay nor the input's length, as an MP4 file's edit "
        "list does: every coded frame is written" +
        (info.skipSamples > 0 ? " after the " + std::to_string(info.skipSamples) + "-sample delay it skips"
                              : ", the delay included");
  } else if (rc == AVERROR_EOF) {
    refusal = "it presents none of the coded frames";
  } else {
    refusal = ReadEditList(t, info);
    if (refusal.empty()) MediaHeaderLost(t, info);
    if (refusal.empty() && t.edit && t.emptyBefore > 0 && t.movieTimescale > 0) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.3f", double(t.emptyBefore) / double(t.movieTimescale));
      info.note = "'" + path + "': its edit list starts the track " + seconds +
                  " s into the file's presentation (an empty edit, as beside a video that starts first): "
                  "the output starts with the track, without that time";
    }
  }
  if (adtsFramed) {
    std::string why;
    if (!ReadAdtsConfig(rc, why) || !(why = AdtsRefusal(adtsFrames.stream())).empty()) {
      error = "'" + path + "': " + why;
      return false;
    }
    frameDuration =
        av_rescale_q(kFrameLength, AVRational{1, adtsFrames.stream().sampleRate}, stream()->time_base);
    if (!(nextPacket = av->av_packet_alloc())) {
      error = "out of memory";
      return false;
    }
    spans.reserve(kFrameLength);
    spanTimes.reserve(kFrameLength);
  }
  const int64_t appliedDuration = stream()->duration;
  // The frames: every packet as the sample tables hold it, from the first (libavformat would
  // trim the last packet's duration to the edit list's end, and drop the packets past it).
  if (!OpenInput(path, false, error)) return false;
  rc = Read();
  if (rc < 0 && rc != AVERROR_EOF) {
    error = ReadFailure(path, "reading failed (" + AvError(rc) + ")");
    return false;
  }
  // No frame to read: none, or the first is placed past the end (a silent one when the file is
  // whole or holds others).
  if (rc == AVERROR_EOF && !PastEnd(Entry(0))) {
    error = "'" + path +
            "': " + (fragments.refusal.empty() ? "its AAC stream holds no frames" : fragments.refusal);
    return false;
  }
  if (!fragments.damage.empty()) info.damage = "'" + path + "': " + fragments.damage;
  // The frames the file holds: an MP4 file's sample tables', and those of its fragments where it
  // has them (libavformat indexes the fragments a segment index lists, and finds the others as it
  // reads); another container's are counted as they are read. They bound the silence for gaps,
  // whatever length the file states.
  if (mp4) {
    heldFrames = Tabled();
    if (fragmented) {
      uint64_t moofAt = 0, fragmentFrames = 0;
      FragmentOf(path, uint64_t(stream()->id), -1, &moofAt, &fragmentFrames);
      // Less those of the trun boxes read as empty (ScanFragments), which libavformat does not index.
      Mp4Boxes boxes;
      uint64_t count = 0;
      if (boxes.Open(path))
        for (const uint64_t at : emptied)
          if (boxes.Field(Mp4Boxes::Span{at, at + 4, at}, 0, 4, count))
            fragmentFrames -= std::min(count, fragmentFrames);
      heldFrames = std::max<int64_t>(av->avformat_index_get_entries_count(stream()),
                                     std::max<int64_t>(stream()->nb_frames, 0) +
                                         int64_t(std::min<uint64_t>(fragmentFrames, INT32_MAX)));
    }
  }
  StartClock();
  if (container == "Matroska") {
    matroska = ScanMatroska(path);
    // A lost first cluster: the frames read start late, and the time before them is a gap from the
    // segment's start.
    if (matroska.lostStart >= 0) {
      info.damage = "'" + path + "': its start is missing: byte " + std::to_string(matroska.lostStart) +
                    ", where its first cluster is to be, is no Matroska element (the frames before the first "
                    "one read are lost)";
      if (clock) clock->StartAt(0);
    }
  }
  if (mp4) {
    // Without its mdhd box the length libavformat states is the movie's, not the media's: the edit
    // list's end is applied (MediaHeaderLost), and said so, in its place.
    const std::string length =
        t.mediaHeader.empty() || !t.edit ? StatedLength(heldFrames, info) : std::string();
    if (!length.empty()) info.length = "'" + path + "': " + length;
    EndByTimes(t, info);
  }
  if (rc == AVERROR_EOF && Cut(path) && RestPastEnd(0)) {
    error = "'" + path + "': the file ends before its first frame (it is cut short)";
    return false;
  }
  // The first packet (a frame, or those NextSpan splits it into) comes first.
  holding = !adtsFramed;
  heldRc = rc;
  if (mp4 && refusal.empty()) {
    // An edit list the decoders cannot apply as libavformat reads it, or that it drops.
    if (t.elstBoxes > 1)
      refusal = "its edts box holds " + std::to_string(t.elstBoxes) + " elst boxes";
    else if (t.edits > 1)
      refusal = "it holds " + std::to_string(t.edits) + " edits, and the decoders apply one";
    else if (!t.damagedEdit.empty())
      refusal = t.damagedEdit;
    if (!refusal.empty() && !(t.edit && t.editStart > 0))
      consequence = "so the output lasts every coded frame";
    if (refusal.empty() && info.skipSamples == 0) {
      consequence = DroppedEditList(t, appliedDuration);
      if (!consequence.empty()) refusal = "libavformat drops it when reading the file";
    }
    if (!refusal.empty()) {
      info.warning.clear();
      info.skipSamples = 0;
      info.keepSamples = -1;
    }
  }
  if (!refusal.empty())
    info.warning = "its edit list cannot be applied (" + refusal + "): ignored, " + consequence;
  else if (mp4 && info.warning.empty() && t.edit && info.skipSamples == 0 &&
           !av_dict_get(input->metadata, kEncoderTag, nullptr, 0) && StatesPresentation(t, info))
    // A tool that stated the input's length and no delay may have dropped the delay's frames (our
    // own writers state the delay where the frames hold it).
    info.warning =
        "its edit list presents the coded frames from the first, so it states no encoder's delay: "
        "the output starts with the first frame, and the delay may be included (a tool before may "
        "have dropped its frames)";
  else if (mp4 && info.warning.empty() && !StatesPresentation(t, info))
    info.warning = std::string(t.edit ? "its edit list presents every coded frame from the first, so it states "
                                        "neither the encoder's delay nor the input's length"
                                      : "it has no edit list to state the encoder's delay and the input's length") +
                   ": every coded frame is written, the delay included";
  if (!info.warning.empty()) info.warning = "'" + path + "': " + info.warning;
  const AVStream* stream = this->stream();
  par = stream->codecpar;
  if (adtsFramed) {
    // AdtsFrames holds the frames' channel elements to it.
    TakeAdtsConfig(path, adtsFrames.stream(), info);
  } else if (!par->extradata || par->extradata_size <= 0) {
    error = "'" + path + "': its AAC stream has no decoder configuration";
    return false;
  } else {
    info.config.assign(par->extradata, par->extradata + par->extradata_size);
    info.sampleRate = par->sample_rate;
    info.channels = par->ch_layout.nb_channels;
    const std::string refused = AudioConfigRefusal(info.config);
    if (!refused.empty()) {
      error = "'" + path + "': " + refused;
      return false;
    }
  }
  // The channel elements of the first frame against those the configuration lists, as an ADTS
  // stream's.
  if (rc >= 0 && !adtsFramed) {
    ElementCheck elements = CheckFrameElements(
        info.config, packet->data, size_t(std::max(packet->size, 0)), "its AudioSpecificConfig states");
    if (!elements.refusal.empty()) {
      error = "'" + path + "': " + elements.refusal;
      return false;
    }
    if (!elements.warning.empty()) {
      info.config = std::move(elements.config);
      info.elements = "'" + path + "': " + elements.warning;
    }
  }
  if (const AVDictionaryEntry* tag = av_dict_get(input->metadata, kEncoderTag, nullptr, 0))
    info.encoder = tag->value;
  info.channelLayout = ChannelLayoutTag(input->metadata);
  // The progress line's total: the presentation, else every coded frame.
  SetProgressTotal(info.keepSamples >= 0 ? info.keepSamples : Tabled() * kFrameLength - info.skipSamples,
                   info.sampleRate);
  return true;
}

bool CodedReader::Mp4::Next(const std::string& path, const CodedInfo& info, CodedItem& item,
                            std::string& error) {
  const int rc = holding ? heldRc : adtsFramed ? NextSpan() : Read();
  holding = false;
  if (PastEndFrame(path, rc, item) || UnplacedFrame(rc, item)) return true;
  const AVStream* stream = this->stream();
  const char* const damaged = Damaged();
  if (rc >= 0) {
    if (adtsFramed && spans[current].kind == AdtsFrames::Span::kChange) {
      error = ChangeRefusal(path,
                            "frame " + std::to_string(frames + gaps) + " (the packet at byte " +
                                std::to_string(packet->pos) + ")",
                            adtsFrames.changeText());
      return false;
    }
    // Every frame in the order the file holds it; a gap in the times (FrameClock) is silence of its
    // length before it.
    const int64_t gap = Place(packet->dts);
    if (gap > 0) {
      // Behind a fragment whose trun box libavformat cannot read past (read as empty), the time is
      // that fragment's frames, damaged; else a gap in the times.
      // So is the time before the first frame of a Matroska file whose first cluster is lost.
      const bool emptiedBefore = EmptiedBefore(packet->pos, emptiedNext),
                 lostFirst = matroska.lostStart >= 0 && frames == 0;
      item.kind = emptiedBefore || lostFirst ? CodedItem::kSilent : CodedItem::kGap;
      item.frames = long(gap);
      item.lateSamples = clock->lateSamples();
      item.note = lostFirst       ? "the frames of its first cluster, lost"
                  : emptiedBefore ? "the frames of a fragment before byte " + std::to_string(packet->pos) +
                                        " whose trun box cannot be read"
                                  : GapNote();
      if (item.kind == CodedItem::kGap) {
        gapLate += item.lateSamples;
        timeGaps += gap;
      }
      gaps += gap;
      holding = true;  // the frame after it comes next
      heldRc = rc;
      return true;
    }
    lastDts = packet->dts;
    if (packet->pos >= 0) lastEnd = std::max(lastEnd, packet->pos + int64_t(std::max(packet->size, 0)));
    if (adtsFramed) {
      // The frames tell what is damaged, not the corrupt mark of their packet (a TS packet lost, or
      // a join).
      const AdtsFrames::Span& s = spans[current];
      ++frames;
      if (s.kind == AdtsFrames::Span::kCut) {
        item.kind = CodedItem::kSilent;
        item.note = "the packet at byte " + std::to_string(packet->pos) + ": a frame cut off after " +
                    std::to_string(s.bytes) + " bytes (the rest of it is lost)";
        return true;
      }
      item.data = s.data + s.headerBytes;
      item.size = s.bytes - s.headerBytes;
      return true;
    }
    if (packet->flags & AV_PKT_FLAG_CORRUPT) {
      // Cut short by the end of the file, or otherwise damaged: nothing of it is trusted.
      item.kind = CodedItem::kSilent;
      item.note = "byte " + std::to_string(packet->pos) + ": libavformat reads it corrupt or incomplete";
      // Its size runs past the end of a file that is whole.
      const AVIndexEntry* e = mp4 ? Entry(frames) : nullptr;
      if (e && e->pos == packet->pos && fileSize >= 0 && e->pos + e->size > fileSize && !Cut(path))
        pastEnd.push_back(long(frames));
      ++frames;
      return true;
    }
    ++frames;
    item.data = packet->data;
    item.size = size_t(packet->size);
    return true;
  }
  // A file that shrank while it was read ends where reading found its end, whatever its tables or
  // header state (a read that fails there is that end too).
  if (patched->shrunkTo() >= 0) {
    shortEnd = ShrankWarning(path, uint64_t(patched->opened()), uint64_t(patched->shrunkTo()),
                             long(FileFrames() - 1), uint64_t(lastEnd));
    return false;
  }
  if (rc != AVERROR_EOF) {
    error = ReadFailure(path, "reading failed after " + std::to_string(frames) + " frames (" +
                                  AvError(rc) + ")");
    return false;
  }
  if (!mp4) {
    // A container without frame tables: its header's duration (not an estimate from the bitrate)
    // against the frames read.
    const AVFormatContext* c = input.get();
    const int rate = stream->codecpar->sample_rate;
    // The output's length: the frames and the silence for gaps.
    const int64_t slots = frames + gaps;
    // Matroska's duration is the segment's (a longer video's, from a first time past 0): it is the
    // track's in a file of that track alone, and else only a file that ends inside its last element
    // is cut; the time it reached is named only where it lies before the one its header states.
    const bool stated = StatesLength(c) && rate > 0;
    const bool early =
        stated && (long double)(slots + 1) * kFrameLength / rate < (long double)c->duration / AV_TIME_BASE;
    if (container == "Matroska" && matroska.cut && !early) {
      shortEnd = "'" + path + "': the file ends after frame " + std::to_string(frames - 1) +
                 ", inside its last element (it is cut short)";
    } else if (early && (container != "Matroska" || matroska.cut || Alone())) {
      char times[64];
      std::snprintf(times, sizeof times, "%.3f s of the %.3f s", double(slots) * kFrameLength / rate,
                    double(c->duration) / AV_TIME_BASE);
      shortEnd = "'" + path + "': the file ends after frame " + std::to_string(frames - 1) + ", at " + times +
                 " its " + container + " header states";
    }
    return false;
  }
  // The time table's frame count against the frames the size table gave (a time table that times
  // fewer is no damage: libavformat times the frames past it by its last entry). A file that ends before
  // the frames its tables place in it (cut short: its last box runs past its end, and every frame
  // not read lies at or past it) is read up to its end. Where reading stops with more of the file
  // behind, a fragmented file's fragments are damaged, and so are a plain file's sample tables.
  const int64_t indexed = av->avformat_index_get_entries_count(stream);  // the tables' frames
  const bool cutShort = frames < indexed && RestPastEnd(frames) && Cut(path);
  const std::string last = std::to_string(frames - 1), of = " of the " + std::to_string(indexed);
  if (!fragmented && stream->nb_frames > 0 && stream->nb_frames > (cutShort ? indexed : frames)) {
    error = "'" + path + "': " + damaged + ": they announce " + std::to_string(stream->nb_frames) +
            " frames and hold " + std::to_string(frames);
    return false;
  }
  if (cutShort) {
    shortEnd = "'" + path + "': the file ends after frame " + last + of + " its tables announce";
    unread = indexed - frames;
  } else if (!pastEnd.empty()) {
    // Whole, but its tables place frames past its end: name the fragment of the first.
    std::string where = "they place";
    uint64_t moofAt = 0;
    if (fragmented) {
      const int fragment = FragmentOf(path, uint64_t(stream->id), pastEnd.front(), &moofAt);
      where = fragment > 0 ? "fragment " + std::to_string(fragment) + " (its moof box at byte " +
                                 std::to_string(moofAt) + ") places"
                           : "they place";
    }
    shortEnd = "'" + path + "': " + damaged + ": " + where +
               (pastEnd.size() == 1 ? " frame " : " frames ") + FrameRanges(pastEnd) +
               " past the end of the file";
  } else if (frames < indexed) {
    shortEnd = "'" + path + "': " + damaged + ": reading stops after frame " + last + of + " they announce";
  } else if (fragmented && info.keepSamples >= 0) {
    // A fragmented file, whose frames are counted only now.
    // An edit list's duration counts the time of the gaps in the frames' times.
    const std::string past = PastFrames(info.keepSamples - (editList ? gapLate : 0),
                                        FileFrames() * kFrameLength - info.skipSamples, "");
    if (!past.empty()) shortEnd = "'" + path + "': " + past;
  }
  if (shortEnd.empty()) shortEnd = CutFragment(path);
  return false;
}

bool CodedReader::Mp4::OpenInput(const std::string& path, bool applyEditList, std::string& error) {
  input.reset();
  patched.reset();
  AVFormatContext* raw = nullptr;
  {
    patched = std::make_unique<PatchedFile>(*av, patches, openedSize);
    errno = 0;
    AVIOContext* io = patched->Open(path);
    if (!io) {
      error = errno ? "cannot read '" + path + "': " + std::strerror(errno) : "out of memory";
      return false;
    }
    if (!(raw = av->avformat_alloc_context())) {
      error = "out of memory";
      return false;
    }
    raw->pb = io;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Its PES packets whole, each with the time it states: AdtsFrames splits them (libavformat's
    // parser takes a header that a lost TS packet leaves in the data for a frame of up to 8 kB, and
    // times the frames behind a loss from the packet's start).
    if (ts) raw->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
  }
  AVDictionary* options = nullptr;
  if (!applyEditList) av_dict_set(&options, "ignore_editlist", "1", 0);
  // A TS file cut mid-packet or damaged at its start is one all the same.
  int rc = av->avformat_open_input(&raw, path.c_str(), ts ? av->av_find_input_format("mpegts") : nullptr,
                                   &options);
  av_dict_free(&options);
  if (rc < 0) {
    error = ts ? "'" + path + "': libavformat cannot read its MPEG-TS packets (" + AvError(rc) + ")"
               : OpenRefusal(path, rc);
    return false;
  }
  input = Input(raw, InputCloser{av});
  // libavformat's raw ADTS reader takes bytes in which the splitter found no stream (noise, with
  // a sync word here and there): there is none to read, whatever it probes.
  if (raw->iformat && std::strcmp(raw->iformat->name, "aac") == 0) {
    error = "'" + path + "' is neither an MP4 nor an ADTS file (no run of ADTS frame headers in it)";
    return false;
  }
  container = ContainerName(raw->iformat, &mp4);
  rc = av->avformat_find_stream_info(raw, nullptr);
  if (rc < 0) {
    error = ReadFailure(path, "cannot read its streams (" + AvError(rc) + ")");
    return false;
  }
  fileSize = av->avio_size(raw->pb);
  lastDts = AV_NOPTS_VALUE;
  clock.reset();
  frames = gaps = timeGaps = gapLate = 0;
  emptiedNext = 0;
  holding = false;
  split = false;
  spans.clear();
  spanAt = 0;
  lastTime = AV_NOPTS_VALUE;
  spanBytes = spanFrames = 0;
  return true;
}

std::string CodedReader::Mp4::ReadFailure(const std::string& path, const std::string& otherwise) const {
  const std::string overlong = mp4 ? OverlongTable(path) : "";
  return "'" + path + "': " + (overlong.empty() ? otherwise : overlong);
}

bool CodedReader::Mp4::Alone() const {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* s = input->streams[i];
    if (int(i) != index && s->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT &&
        !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return false;
  }
  return true;
}

const char* CodedReader::Mp4::Damaged() const {
  return fragmented ? "its fragments are damaged" : "its sample tables are damaged";
}

std::string CodedReader::Mp4::OpenRefusal(const std::string& path, int rc) {
  const std::string overlong = OverlongTable(path);
  if (!overlong.empty()) return "'" + path + "': " + overlong;
  const TopLevel top = ReadTopLevel(path);
  if (top.moof && !top.moov)
    return "'" + path +
           "' is a media segment without its init segment (a moof box and no moov box): put the init "
           "segment in front of it (cat init.mp4 '" + path + "' > whole.mp4)";
  if (top.mdat && !top.moov)
    return "'" + path +
           "' is an MP4 file without its index (no whole moov box): cut short, or its recording "
           "was interrupted";
  return "'" + path + "' is neither an MP4 nor an ADTS file (" + AvError(rc) + ")";
}

bool CodedReader::Mp4::Choose(const std::string& path, const std::string& kind, std::string& note,
                              bool& spatialElsewhere) {
  const AVFormatContext* raw = input.get();
  std::string want = kind, source = "--track " + kind;
  if (want.empty()) {
    const AVDictionaryEntry* tag = av_dict_get(raw->metadata, kEncoderTag, nullptr, 0);
    const std::string encoder = tag && tag->value ? tag->value : "";
    want = encoder == "vekaudio"                         ? "spatial"
           : encoder == "ambisonics"                     ? "foa"
           : encoder == "ls" || encoder == "enhancement" ? "loudspeaker"
                                                         : "";
    source = "its encoder tag (" + encoder + ")";
  }
  const auto isAac = [](const AVCodecParameters* par) { return par->codec_id == AV_CODEC_ID_AAC; };
  const auto spatial = [](const AVCodecParameters* par) {
    return vekaudiodecoder::detectVekAudio("aac", par->extradata,
                                           par->extradata_size > 0 ? size_t(par->extradata_size) : 0);
  };
  const auto quad = [](const AVCodecParameters* par) {
    return CodedAsQuad(par->extradata, par->extradata_size > 0 ? size_t(par->extradata_size) : 0);
  };
  // Of the kind; with `second`, of it at least: an ambisonic track is coded as quad loudspeakers
  // are, so loudspeaker takes a track coded otherwise before one coded as quad, and foa the other
  // way round.
  const auto ofKind = [&](const AVCodecParameters* par, bool second) {
    if (!isAac(par)) return false;
    if (want == "spatial") return spatial(par);
    if (want == "foa") return !spatial(par) && par->ch_layout.nb_channels == 4 && (second || quad(par));
    return want == "loudspeaker" && !spatial(par) && (second || !quad(par));
  };
  int first = -1, second = -1, audio = 0;
  index = -1;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVCodecParameters* par = raw->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    ++audio;
    if (first < 0 && isAac(par)) first = int(i);
    if (index < 0 && ofKind(par, false)) index = int(i);
    if (second < 0 && ofKind(par, true)) second = int(i);
  }
  if (index < 0) index = second;
  const bool found = index >= 0;
  if (!found) index = first;
  if (index < 0 || audio < 2) return index >= 0;
  // Track numbers count the file's audio tracks.
  std::string taken, others;
  int number = 0;
  for (unsigned i = 0, n = 0; i < raw->nb_streams; ++i) {
    const AVCodecParameters* par = raw->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const int channels = par->ch_layout.nb_channels;
    const std::string what =
        "(" +
        (isAac(par) ? "AAC, " + std::to_string(channels) + (channels == 1 ? " channel" : " channels") +
                          (spatial(par) ? ", announces spatial metadata" : quad(par) ? ", coded as quad" : "")
                    : std::string("not AAC")) +
        ")";
    ++n;
    if (int(i) == index) {
      number = int(n);
      taken = what;
    } else {
      others += (others.empty() ? "track " : ", track ") + std::to_string(n) + " " + what;
      spatialElsewhere = spatialElsewhere || (isAac(par) && spatial(par));
    }
  }
  note = "'" + path + "': track " + std::to_string(number) + " of its " + std::to_string(audio) +
         " audio tracks is decoded " + taken +
         (want.empty() ? ""
          : found      ? ", the first of the kind " + source + " names"
                       : ", the first AAC track: none is of the kind " + source + " names") +
         "; not decoded: " + others;
  return true;
}

int CodedReader::Mp4::Read(AVPacket* into) {
  av->av_packet_unref(into);
  int rc;
  while ((rc = av->av_read_frame(input.get(), into)) >= 0 && into->stream_index != index)
    av->av_packet_unref(into);
  return rc;
}

bool CodedReader::Mp4::ReadAdtsConfig(int rc, std::string& error) {
  std::vector<std::vector<uint8_t>> held;
  std::vector<AdtsFrames::Packet> first;
  for (int k = 0; k < kAdtsConfigPackets && rc >= 0; ++k, rc = Read()) {
    // With zeros behind, as libavformat pads its packets.
    held.emplace_back(packet->data, packet->data + packet->size);
    held.back().resize(held.back().size() + kAdtsPadding);
    first.push_back({nullptr, size_t(packet->size)});
  }
  for (size_t i = 0; i < first.size(); ++i) first[i].data = held[i].data();
  return adtsFrames.Open(first, error);
}

int CodedReader::Mp4::NextSpan() {
  for (;;) {
    while (spanAt < spans.size()) {
      current = spanAt++;
      if (spans[current].kind == AdtsFrames::Span::kLost) continue;  // the times tell what is lost
      packet->dts = spanTimes[current];
      return 0;
    }
    if (!split) {
      split = true;
      nextRc = Read(nextPacket);
    } else if (nextRc >= 0) {
      std::swap(packet, nextPacket);
      nextRc = Read(nextPacket);
    } else if (adtsFrames.carrying()) {
      // The last packet's last frame runs past the end of the stream.
      adtsFrames.Split(nullptr, 0, spans);
      TimeSpans();
      spanAt = 0;
      continue;
    } else {
      return nextRc;
    }
    adtsFrames.Split(packet->data, size_t(std::max(packet->size, 0)), spans);
    TimeSpans();
    spanAt = 0;
  }
}

void CodedReader::Mp4::TimeSpans() {
  using Span = AdtsFrames::Span;
  spanTimes.assign(spans.size(), AV_NOPTS_VALUE);
  if (frameDuration <= 0) return;
  const auto timeOf = [](const AVPacket* p) { return p->dts != AV_NOPTS_VALUE ? p->dts : p->pts; };
  const int64_t start = packet->size > 0 ? timeOf(packet) : AV_NOPTS_VALUE;
  const int64_t next = nextRc >= 0 ? timeOf(nextPacket) : AV_NOPTS_VALUE;
  int64_t t = AV_NOPTS_VALUE;       // the next frame's
  int64_t lost = 0;                 // frames a loss before it took
  bool started = false;             // a frame that starts in the packet is timed
  size_t behind = spans.size();     // the first frame behind the last loss
  int64_t before = AV_NOPTS_VALUE;  // the time of the frame before that loss
  for (size_t i = 0; i < spans.size(); ++i) {
    const Span& s = spans[i];
    if (s.kind == Span::kLost) {
      // As many frames as its bytes and the payload of a TS packet hold, at the mean frame size.
      const int64_t mean = spanFrames > 0 ? std::max<int64_t>(spanBytes / spanFrames, 1) : 0;
      lost += mean > 0 ? std::max<int64_t>((int64_t(s.bytes) + kTsPayload + mean / 2) / mean, 1) : 1;
      behind = spans.size();
      before = lastTime;
      continue;
    }
    if (s.kind != Span::kFrame && s.kind != Span::kCut) continue;
    if (s.carried || started || start == AV_NOPTS_VALUE)
      t = lastTime == AV_NOPTS_VALUE ? lastTime : lastTime + (1 + lost) * frameDuration;
    else
      t = start + lost * frameDuration;
    started = started || !s.carried;
    spanTimes[i] = lastTime = t;
    lost = 0;
    if (s.kind == Span::kFrame) {
      spanBytes += int64_t(s.bytes);
      ++spanFrames;
    }
    if (behind == spans.size() && i > 0 && spans[i - 1].kind == Span::kLost && !s.carried) behind = i;
  }
  if (behind == spans.size() || next == AV_NOPTS_VALUE || spanTimes[behind] == AV_NOPTS_VALUE) return;
  // The frames behind the last loss lead up to the next packet's time, with the frame carried into
  // it: where they do so after the frames before the loss.
  // A frame carried into the next packet that it does not complete: the packet lost its end.
  if (adtsFrames.carrying() && !adtsFrames.Completes(nextPacket->data, size_t(std::max(nextPacket->size, 0))))
    return;
  int64_t frames = adtsFrames.carrying() ? 1 : 0;
  for (size_t i = behind; i < spans.size(); ++i) frames += spanTimes[i] != AV_NOPTS_VALUE ? 1 : 0;
  const int64_t first = next - frames * frameDuration;
  if (before != AV_NOPTS_VALUE && first <= before) return;
  const int64_t late = first - spanTimes[behind];
  for (size_t i = behind; i < spans.size(); ++i)
    if (spanTimes[i] != AV_NOPTS_VALUE) spanTimes[i] += late;
  lastTime += late;
}

const AVIndexEntry* CodedReader::Mp4::Entry(int64_t i) const {
  return i >= 0 && i < av->avformat_index_get_entries_count(stream())
             ? av->avformat_index_get_entry(input->streams[index], int(i))
             : nullptr;
}

bool CodedReader::Mp4::Cut(const std::string& path) {
  if (cut < 0) cut = ReadTopLevel(path).cut ? 1 : 0;
  return cut == 1;
}

bool CodedReader::Mp4::RestPastEnd(int64_t frame) {
  const int64_t n = av->avformat_index_get_entries_count(stream());
  if (n != entries) {
    entries = n;
    lastInside = -1;
    for (int64_t i = n - 1; i >= 0 && lastInside < 0; --i)
      if (!PastEnd(Entry(i))) lastInside = i;
  }
  return lastInside < frame;
}

bool CodedReader::Mp4::PastEndFrame(const std::string& path, int rc, CodedItem& item) {
  if (!mp4) return false;
  const AVIndexEntry* e = Entry(frames);
  if (!PastEnd(e)) return false;
  if (rc >= 0) {
    // Passed over: the packet is that of a later entry, all of those before it past the end.
    int64_t j = frames + 1;
    for (const AVIndexEntry* f; (f = Entry(j)) && f->pos != packet->pos; ++j)
      if (!PastEnd(f)) return false;
    if (!Entry(j)) return false;
    holding = true;
    heldRc = rc;
  } else if (rc != AVERROR_EOF || (Cut(path) && RestPastEnd(frames))) {
    return false;
  }
  item.kind = CodedItem::kSilent;
  item.note = "byte " + std::to_string(e->pos) + ": past the end of the file (" + std::to_string(fileSize) +
              " bytes)";
  if (!Cut(path)) pastEnd.push_back(long(frames));
  lastDts = e->timestamp;
  ++frames;
  return true;
}

std::string CodedReader::Mp4::CutFragment(const std::string& path) const {
  if (fragmentCut.empty()) return "";
  return "'" + path + "': the file ends inside " + fragmentCut + ": it is cut short " +
         (FileFrames() > 0 ? "after frame " + std::to_string(FileFrames() - 1) : "before its first frame");
}

bool CodedReader::Mp4::UnplacedFrame(int rc, CodedItem& item) {
  if (!mp4 || rc < 0 || unplaced.empty()) return false;
  if (unplacedFrom < 0) {
    // The stream's, in frame order (the scans list them so, track by track).
    const uint64_t id = uint64_t(stream()->id);
    unplaced.erase(std::remove_if(unplaced.begin(), unplaced.end(),
                                  [id](const UnplacedFrames& u) { return u.trackId != id; }),
                   unplaced.end());
    std::stable_sort(unplaced.begin(), unplaced.end(),
                     [](const UnplacedFrames& a, const UnplacedFrames& b) { return a.first < b.first; });
    unplacedFrom = 0;
  }
  while (size_t(unplacedFrom) < unplaced.size() && unplaced[size_t(unplacedFrom)].last < frames)
    ++unplacedFrom;
  if (size_t(unplacedFrom) == unplaced.size() || unplaced[size_t(unplacedFrom)].first > frames)
    return false;
  const UnplacedFrames& u = unplaced[size_t(unplacedFrom)];
  const std::string past = "past the end of the file (" + std::to_string(fileSize) + " bytes)";
  item.kind = CodedItem::kSilent;
  item.note = frames == u.first && u.bytes > 0
                  ? "byte " + std::to_string(packet->pos) + ": its size of " + std::to_string(u.bytes) +
                        " bytes runs " + past
                  : "placed behind " +
                        (u.bytes > 0 ? "frame " + std::to_string(u.first) + ", whose" : "data whose") +
                        " size runs " + past;
  pastEnd.push_back(long(frames));
  lastDts = packet->dts;
  ++frames;
  return true;
}

std::optional<FrameClock> CodedReader::Mp4::MakeClock() const {
  const AVStream* s = stream();
  const int rate = s->codecpar->sample_rate;
  if (rate <= 0 || frameDuration <= 0)
    return std::nullopt;  // a time base that cannot time a frame places none
  return FrameClock(s->time_base.num, s->time_base.den, rate, kFrameLength, kMaxGapSeconds * rate,
                    heldFrames);
}

int64_t CodedReader::Mp4::Place(int64_t dts) {
  if (!clock) return 0;
  return clock->Place(dts == AV_NOPTS_VALUE ? FrameClock::kNoTime : dts, frames + gaps, packet->pos);
}

std::string CodedReader::Mp4::StartsAt(int64_t dts, int64_t place, const char* placer) const {
  const AVRational base = stream()->time_base;
  return " starts at " + std::to_string(dts) + " time units of " + std::to_string(base.num) + "/" +
         std::to_string(base.den) + " s, where " + placer + " at " + std::to_string(place);
}

std::string CodedReader::Mp4::Seconds(int64_t samples) const {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", double(samples) / stream()->codecpar->sample_rate);
  return seconds;
}

std::string CodedReader::Mp4::GapNote() const {
  return "frame " + std::to_string(frames) + ", at byte " + std::to_string(packet->pos) + "," +
         StartsAt(packet->dts, clock->due(), "the output stood");
}

std::string CodedReader::Mp4::IrregularNote(const std::string& path) const {
  if (!clock || clock->irregular().count == 0) return "";
  const FrameClock::Event& e = clock->irregular();
  const bool one = e.count == 1;
  return "'" + path + "': the " + (one ? "timestamp" : "timestamps") + " of " + std::to_string(e.count) +
         " of its " + std::to_string(frames) + " frames " + (one ? "strays" : "stray") +
         " from the count of frames (" + (one ? "" : "the first, ") + "frame " + std::to_string(e.frame) +
         (e.byte >= 0 ? " at byte " + std::to_string(e.byte) : std::string()) + "," +
         StartsAt(e.units, e.due, "the frames before place it") +
         "): every frame is read in the order the file holds it";
}

std::string CodedReader::Mp4::PastLimitWarning(const std::string& path) const {
  if (!clock || clock->pastLimit().count == 0) return "";
  const FrameClock::Event& e = clock->pastLimit();
  const std::string limit =
      e.total ? "past the time that the gaps together may take (as long as its frames, at least a minute)"
              : "more than the minute a gap may last";
  return "'" + path + "': its timestamps jump " +
         Seconds(std::min<int64_t>(e.frames, INT64_MAX / kFrameLength) * kFrameLength) + " s at frame " +
         std::to_string(e.frame) + (e.byte >= 0 ? " (byte " + std::to_string(e.byte) + ")" : std::string()) +
         ": it" + StartsAt(e.units, e.due, "the output places it") + ", " + limit +
         ": no silence is put in, every frame is read in the order the file holds it" +
         (e.count > 1 ? " (and " + std::to_string(e.count - 1) + " more jumps like it)" : "");
}

int64_t CodedReader::Mp4::FirstPts() const {
  const AVIndexEntry* first = Entry(0);
  return first && first->pos != packet->pos && PastEnd(first) ? first->timestamp : packet->pts;
}

std::string CodedReader::Mp4::ReadEditList(const TrackBoxes& t, CodedInfo& info) {
  const AVStream* stream = this->stream();
  const int rate = stream->codecpar->sample_rate;
  if (frameDuration <= 0) {
    // libavformat reads a timescale of 0 as 1: the file's own is named.
    return "the track's timescale of " +
           std::to_string(t.mediaTimescale >= 0 ? t.mediaTimescale : int64_t(stream->time_base.den)) +
           " per second cannot time its " + std::to_string(kFrameLength) + "-sample frames";
  }
  const AVRational samples{1, rate};
  if (fragmented && t.edit) {
    // libavformat applies no edit list to fragments: the decoders apply it to the frames as they
    // come; a duration of 0 reaches to the end of the media.
    editList = true;
    info.skipSamples = Rescaled(t.editStart, stream->time_base, samples);
    info.keepSamples =
        t.editDuration > 0 && t.movieTimescale > 0
            ? Rescaled(int64_t(std::min<uint64_t>(t.editDuration, INT64_MAX)),
                       AVRational{1, int(std::min<int64_t>(t.movieTimescale, INT32_MAX))}, samples)
            : -1;
    return info.keepSamples == 0 ? "it presents nothing" : "";
  }
  // The presentation starts -pts into the first packet, after the empty edits before it (a later
  // start beside another track, passed over: the output starts with the track); libavformat gives
  // that packet the same skip.
  const int64_t empty =
      t.emptyBefore > 0 && t.movieTimescale > 0
          ? Rescaled(int64_t(std::min<uint64_t>(t.emptyBefore, INT64_MAX)),
                     AVRational{1, int(std::min<int64_t>(t.movieTimescale, INT32_MAX))}, stream->time_base)
          : 0;
  const int64_t start =
      FirstPts() == AV_NOPTS_VALUE ? 0 : -Rescaled(Difference(FirstPts(), empty), stream->time_base, samples);
  // libavformat states an edit list's skip in the track's time base (a timescale of 44100 for a
  // 48 kHz track too).
  const int64_t skip = Rescaled(SkipSamples(*av, packet), stream->time_base, samples),
                coded = Tabled() * kFrameLength;
  if (std::llabs(std::max<int64_t>(start, 0) - skip) > 1 || (coded > 0 && skip >= coded))
    return "its start lies outside the " + std::to_string(coded) + " samples of the coded frames";
  int64_t keep = -1;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
    keep = Rescaled(stream->duration, stream->time_base, samples);
  if (keep == 0) return "it presents nothing";
  // The duration its elst box states, at the movie's timescale as libavformat reads it (0 as 1).
  const long double stated =
      t.edit && t.movieTimescale >= 0
          ? (long double)t.editDuration * rate / (long double)std::max<int64_t>(t.movieTimescale, 1)
          : 0;
  // Behind an empty edit libavformat's duration is the media's, and so it is where the media's
  // length (mdhd) is not the edit's: the edit's own is the one stated.
  const int64_t read = keep;
  if (stated > 0 && (empty > 0 || std::fabs((long double)keep - stated) > MovieUnit(t)))
    keep = int64_t(std::llround(stated));
  editList = t.edit;
  editLasts = std::max<long double>(keep, stated);
  editSuffix = empty == 0 && stated > read
                   ? " (its elst box states " + std::to_string(t.editDuration) +
                         " at the movie's timescale of " + std::to_string(t.movieTimescale) + " per second)"
                   : "";
  // An edit list is held against the frames' places (EndByTimes), which a gap in their times moves.
  const std::string past = coded > 0 && !editList ? PastFrames(editLasts, coded - skip, editSuffix) : "";
  if (!past.empty()) {
    info.warning = past;
    keep = -1;
  }
  info.skipSamples = skip;
  info.keepSamples = keep;
  return "";
}

void CodedReader::Mp4::MediaHeaderLost(const TrackBoxes& t, CodedInfo& info) const {
  if (t.mediaHeader.empty() || !t.edit || t.editDuration == 0 || t.movieTimescale <= 0) return;
  const long double keep =
      (long double)t.editDuration * stream()->codecpar->sample_rate / (long double)t.movieTimescale;
  if (keep < 1 || keep > (long double)(INT64_MAX / 2)) return;
  info.keepSamples = int64_t(std::llround(keep));
  info.warning = t.mediaHeader +
                 ": libavformat reads the track without it and drops the end of its edit list, "
                 "which is applied as its elst box states it (" +
                 std::to_string(info.keepSamples) + " samples)";
}

int64_t CodedReader::Mp4::MovieUnit(const TrackBoxes& t) const {
  const int rate = stream()->codecpar->sample_rate;
  return t.movieTimescale > 0 ? std::max<int64_t>((rate + t.movieTimescale - 1) / t.movieTimescale, 1) : 1;
}

bool CodedReader::Mp4::EmptiedBefore(int64_t pos, size_t& next) const {
  bool before = false;
  for (; next < emptied.size() && int64_t(emptied[next]) < pos; ++next) before = true;
  return before;
}

CodedReader::Mp4::Places CodedReader::Mp4::PlaceEntries(int64_t end) const {
  Places p;
  std::optional<FrameClock> places = MakeClock();
  const int64_t n = av->avformat_index_get_entries_count(stream());
  size_t next = 0;
  for (int64_t i = 0; i < n; ++i, ++p.frames) {
    const AVIndexEntry* e = Entry(i);
    const int64_t gap = places ? places->Place(e->timestamp, p.frames + p.gaps, e->pos) : 0;
    if (gap > 0 && EmptiedBefore(e->pos, next)) {
      p.frames += gap;  // a damaged fragment's frames
    } else if (gap > 0) {
      p.gaps += gap;
      if (e->timestamp < end) p.late += places->lateSamples();
    }
    if (i == 0 || e->timestamp < end) {
      p.endFrame = p.frames;
      p.endStart = e->timestamp;
    }
  }
  return p;
}

void CodedReader::Mp4::EndByTimes(const TrackBoxes& t, CodedInfo& info) const {
  const int64_t n = av->avformat_index_get_entries_count(stream());
  if (!editList || info.keepSamples < 0 || fragmented || n <= 0 || t.editStart > INT64_MAX / 4) return;
  const AVRational base = stream()->time_base, samples{1, stream()->codecpar->sample_rate};
  const int64_t held = n * kFrameLength - info.skipSamples;
  // The edit's end in the track's time base, held within the range of its times, and where the
  // frames' times place it: in the last frame that starts before it, at most a frame in.
  const long double endUnits = (long double)t.editStart + (long double)info.keepSamples * base.den /
                                                              ((long double)samples.den * base.num);
  const int64_t end = int64_t(std::min<long double>(endUnits, (long double)(INT64_MAX / 4)));
  const Places p = PlaceEntries(end);
  const long double into = ((long double)end - (long double)p.endStart) * samples.den * base.num / base.den;
  const int64_t byTimes = p.endFrame * kFrameLength +
                          std::llround(std::min<long double>(std::max<long double>(into, 0), kFrameLength)) -
                          info.skipSamples;
  int64_t keep = info.keepSamples;
  if (keep > held) {
    // Past the coded frames: by the time of the gaps in their times (whose silence the output holds)
    // it ends where the times place it, in the last frame; by more, it is warned about.
    if (editLasts - p.late > held + kFrameLength) {
      info.warning = PastFrames(editLasts, held, editSuffix);
      info.keepSamples = -1;
      return;
    }
    keep = std::max(byTimes, held - kFrameLength);
  } else {
    // Frames timed closer together than their length (squashed at a join) are all presented.
    keep = std::max(keep, byTimes);
  }
  if (t.movieTimescale > 0 && t.movieTimescale < samples.den && keep < held && held - keep < MovieUnit(t))
    keep = held;
  info.keepSamples = std::max<int64_t>(keep, 1);
}

std::string CodedReader::Mp4::StatedLength(int64_t frames, CodedInfo& info) const {
  const AVStream* s = stream();
  const int64_t n = av->avformat_index_get_entries_count(s);
  if (s->duration == AV_NOPTS_VALUE || s->duration < 0 || frames <= 0) return "";
  const AVRational samples{1, s->codecpar->sample_rate};
  const int64_t stated = Rescaled(s->duration, s->time_base, samples);
  const int64_t lastStart =
      n == frames ? Rescaled(Difference(Entry(n - 1)->timestamp, Entry(0)->timestamp), s->time_base, samples)
                  : -1;
  // In the coded frames' samples: the last frame's part of it.
  if (!editList && info.keepSamples >= 0)
    info.keepSamples =
        lastStart >= 0 && stated > lastStart
            ? (PlaceEntries(INT64_MAX).frames - 1) * kFrameLength + stated - lastStart - info.skipSamples
            : -1;
  // Against their count, and their times where they are all indexed (frames timed closer together
  // than a frame, at a join, hold more than the times span); one past 2^62 samples (three million
  // years) is no length but damage.
  if (stated >= kFarTime || std::llabs(stated - frames * kFrameLength) <= kFrameLength ||
      (lastStart >= 0 && std::llabs(stated - lastStart - kFrameLength) <= kFrameLength))
    return "";
  return "it states a length of " + Seconds(stated) + " s (" + std::to_string(stated) +
         " samples), where its " + std::to_string(frames) + " frames last " + Seconds(frames * kFrameLength) +
         " s (" + std::to_string(frames * kFrameLength) + " samples): every frame is read";
}

std::string CodedReader::Mp4::PastFrames(long double lasts, int64_t held, const std::string& stated) const {
  if (lasts <= held + (editList ? kFrameLength : 0)) return "";
  return std::string(editList      ? "its edit list lasts "
                     : !fragmented ? "its sample tables last "
                                   : "its fragments last ") +
         std::to_string((long long)lasts) + " samples" + stated + ", past the " + std::to_string(held) +
         " that its coded frames hold: decoded to their end";
}

bool CodedReader::Mp4::StatesPresentation(const TrackBoxes& t, const CodedInfo& info) const {
  if (info.skipSamples > 0) return true;
  const int64_t coded = Tabled() * kFrameLength;
  if (info.keepSamples < 0 || coded <= 0) return false;
  const int rate = stream()->codecpar->sample_rate;
  const int64_t timescale = t.edit ? t.movieTimescale : int64_t(stream()->time_base.den);
  const int64_t unit = timescale > 0 ? (rate + timescale - 1) / timescale : 0;
  return info.keepSamples + unit < coded;
}

std::string CodedReader::Mp4::DroppedEditList(const TrackBoxes& t, int64_t appliedDuration) const {
  const AVStream* stream = this->stream();
  if (appliedDuration != stream->duration || stream->duration == AV_NOPTS_VALUE) return "";
  if (!t.edit) return "";
  if (t.editStart > 0) return "so the output starts with the encoder's delay";
  const long double seconds = (long double)stream->duration * stream->time_base.num / stream->time_base.den;
  // Shorter by more than the rounding of the movie's timescale.
  if (t.movieTimescale > 0 && t.editDuration > 0 &&
      (long double)(t.editDuration + 1) / t.movieTimescale <= seconds)
    return "so the output lasts every coded frame";
  return "";
}

}  // namespace vekdemo

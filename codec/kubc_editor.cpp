// AAC data-stream editor: argument checks, the frame loop and the status mapping.
#include <algorithm>
#include <cstring>

#include "aac_tables.h"
#include "kubc_parser.h"
#include "vekaudiocodec/kubc.h"

namespace {

// The only format value tested by name: checkArguments admits 0 to 2, and both 0 and 1 take the
// ADTS path.
constexpr uint32_t kFormatRaw = 2;
constexpr unsigned kAdtsHeaderBytes = 7;
constexpr unsigned kMaxAdtsFrameLength = 8191;  // 13-bit aac_frame_length
// Elements of a frame that the list holds on the stack (16 bytes each). An unusual frame of more
// moves the list to the heap for the rest of the call.
constexpr uint32_t kStackElements = 256;

enum class Op { kInsert, kGet, kRemove, kConvert };

// The arguments of one call. The pointers are borrowed from the caller, and progress is kept in
// the used fields of the buffers they point to. Get has no output; convert has no items or tags.
struct Job {
  Op op;
  const KUBC_Options* options;
  KUBC_Buffer* input;
  KUBC_Buffer* items;
  uint8_t* tags;
  uint32_t count;
  KUBC_Buffer* output;
};

// Folds the parser and block writer statuses into the public codes. Statuses without a case, such
// as 11 for an insert chunk above 510 bytes, become 2; run also stores the unmapped status in
// blockStatus.
int32_t apiCodeOf(int status) noexcept {
  switch (status) {
    case 0: return 0;
    case 2: return 1000;
    case 5:
    case 6:
    case 7: return 112;
    case 9: return 107;
    case 12: return 111;
    case 13: return 114;
    case 14: return 115;
    default: return 2;
  }
}

bool writesOutput(Op op) noexcept { return op != Op::kGet; }

// The argument checks, first failure wins; 0 when all pass.
int32_t checkArguments(const Job& j) noexcept {
  const KUBC_Options* o = j.options;
  if (o == nullptr || o->inputFormat > 2) return 100;
  // A sampleRateCode of 0 means not set. KUBC_GetSampleRate adds 16 to the table index so that
  // index 0 stays distinct from it.
  if (o->inputFormat == kFormatRaw && o->sampleRateCode == 0) return 116;
  if (o->outputFormat > 2) return 101;
  if (j.input == nullptr || j.input->data == nullptr) return 102;
  if (j.input->size == 0) return 108;
  if (writesOutput(j.op)) {
    if (j.output == nullptr || j.output->data == nullptr) return 104;
    if (j.output->size == 0) return 110;
  }
  const bool payloads = j.op != Op::kConvert;
  if (payloads) {
    const bool insert = j.op == Op::kInsert;
    const int32_t sizeCode = insert ? 109 : 111;
    const int32_t dataCode = insert ? 103 : 105;
    // An empty list is reported as a size error, a null list with a nonzero count as a data error.
    if (j.count == 0 || j.items == nullptr) return j.count == 0 ? sizeCode : dataCode;
    for (uint32_t i = 0; i < j.count; ++i) {
      if (j.items[i].data == nullptr) return dataCode;
      if (j.items[i].size == 0) return sizeCode;
    }
    const bool checkTags = insert || !o->allTags;
    if (checkTags) {
      if (j.tags == nullptr) return 106;
      for (uint32_t i = 0; i < j.count; ++i) {
        if (j.tags[i] > 15) return 106;
      }
    }
    if (!insert && !o->allTags) {
      // One bit per tag; the range check above keeps the shift within 0 to 15. For tags 3, 5, 3
      // the third finds bit 3 set and gives 107. A repeated tag could not receive anything,
      // because the block writers stop at the first exact match.
      unsigned seen = 0;
      for (uint32_t i = 0; i < j.count; ++i) {
        if ((seen >> j.tags[i]) & 1u) return 107;
        seen |= 1u << j.tags[i];
      }
    }
  }
  return 0;
}

// False as soon as one item is used up. For insert that means no data left to embed, for get and
// remove no space left to fill.
bool itemsLeft(const Job& j) noexcept {
  for (uint32_t i = 0; i < j.count; ++i) {
    if (j.items[i].used >= j.items[i].size) return false;
  }
  return true;
}

// Reads one frame at the input position: the raw block, the bytes consumed and the header for
// ADTS output.
int readFrame(const Job& j, KUBC_array* list, KUBC_Buffer* block, uint64_t* consumed,
              KUBC_adts_header* header) noexcept {
  // A window on the unread input; the parser reports the bytes it consumed in in.used.
  KUBC_Buffer in{j.input->data + j.input->used, j.input->size - j.input->used, 0};
  if (j.options->inputFormat == kFormatRaw) {
    // The low four bits recover the table index: code 19 gives index 3.
    const int sfIndex = static_cast<int>(j.options->sampleRateCode & 0x0Fu);
    const int s = KUBC_aac_Parse(&in, sfIndex, list);
    if (s != 0) return s;
    *block = KUBC_Buffer{in.data, in.used, 0};
    *consumed = in.used;
    *header = KUBC_adts_header{};
    // Raw input carries no header, so one is built here in case the output is ADTS. The channel
    // configuration comes from the element list, so the parse has to run first.
    header->protectionAbsent = 1;
    header->profile = 1;
    header->samplingFrequencyIndex = static_cast<uint8_t>(sfIndex);
    header->channelConfiguration = static_cast<uint8_t>(KUBC_aac_GetChannelConfiguration(list));
    header->bufferFullness = 0x7FF;
    return 0;
  }
  const int s = KUBC_aac_ParseADTSFrame(&in, header, list);
  if (s != 0) return s;
  // Must be read before protectionAbsent is forced to 1 below; otherwise the block of a frame with
  // a CRC would start 2 bytes early.
  const uint64_t headerBytes = header->protectionAbsent ? 7 : 9;
  // Counts back from the end of the frame, so bytes consumed ahead of it do not matter. With used
  // 500, frameLength 371 and a 7-byte header, the block starts at 136.
  const uint8_t* start = in.data + in.used - header->frameLength + headerBytes;
  *block = KUBC_Buffer{const_cast<uint8_t*>(start), KUBC_aac_BlockBytes(list), 0};
  *consumed = in.used;
  // An edited frame invalidates any CRC and holds one raw data block.
  header->protectionAbsent = 1;
  header->numRawDataBlocks = 0;
  return 0;
}

// Writes the frame's block (edited per operation) into out; out->used = bytes produced.
int writeBlock(const Job& j, const KUBC_Buffer* block, const KUBC_array* list, KUBC_Buffer* out) noexcept {
  switch (j.op) {
    case Op::kInsert:
      return KUBC_aac_WriteBlockAddData(block, list, j.items, j.tags, j.count,
                                        j.options->maxElementBytes, out);
    case Op::kRemove:
      return KUBC_aac_WriteBlockRemoveData(block, list, j.items, j.tags, j.count, out);
    case Op::kConvert:
      // Convert passes the block on unchanged; only the framing around it differs.
      if (block->size > out->size) return 13;
      std::memcpy(out->data, block->data, static_cast<size_t>(block->size));
      out->used = block->size;
      return 0;
    case Op::kGet:
      break;
  }
  return KUBC_aac_WriteData(block, list, j.items, j.tags, j.count);
}

// Handles one frame. The used positions of input and output advance only after the last check, so
// on failure they still mark the end of the last complete frame, though bytes beyond output->used
// may have been overwritten.
int runFrame(const Job& j, KUBC_array* list) noexcept {
  KUBC_Buffer block{};
  uint64_t consumed = 0;
  KUBC_adts_header header{};
  int s = readFrame(j, list, &block, &consumed, &header);
  if (s != 0) return s;
  uint64_t produced = 0;
  if (writesOutput(j.op)) {
    uint8_t* dst = j.output->data + j.output->used;
    const uint64_t room = j.output->size - j.output->used;
    const bool adts = j.options->outputFormat != kFormatRaw;
    const uint64_t headerBytes = adts ? kAdtsHeaderBytes : 0;
    // Keeps the unsigned subtraction on the next line from wrapping.
    if (room < headerBytes) return 13;
    // The block goes behind a gap left for the header, because the header needs the final length:
    // a 300-byte block gives a frameLength of 307.
    KUBC_Buffer out{dst + headerBytes, room - headerBytes, 0};
    s = writeBlock(j, &block, list, &out);
    if (s != 0) return s;
    produced = out.used + headerBytes;
    if (adts) {
      // Checked before the narrowing below; with the 7-byte header a block can have at most 8184
      // bytes.
      if (produced > kMaxAdtsFrameLength) return 13;
      header.frameLength = static_cast<uint16_t>(produced);
      KUBC_Buffer head{dst, kAdtsHeaderBytes, 0};
      KUBC_adts_WriteHeader(&head, &header);
    }
  } else {
    s = writeBlock(j, &block, list, nullptr);
    if (s != 0) return s;
  }
  j.input->used += consumed;
  if (writesOutput(j.op)) j.output->used += produced;
  return 0;
}

// Decides whether a successful run goes on. A full output or a used-up item ends it with status 0
// even if input remains. An output with just a few bytes free does not, and the next frame may
// then fail with 13.
bool continueAfterFrame(const Job& j) noexcept {
  if (j.input->used >= j.input->size) return false;
  switch (j.op) {
    case Op::kInsert:
    case Op::kRemove:
      return j.output->used < j.output->size && itemsLeft(j);
    case Op::kConvert:
      return j.output->used < j.output->size;
    case Op::kGet:
      return itemsLeft(j);
  }
  return false;
}

void run(Job j, KUBC_Result* result) noexcept {
  if (result == nullptr) return;
  result->apiCode = 0;
  result->blockStatus = 0;
  // Reset before the argument checks, so a rejected call also reports zero progress.
  if (j.input != nullptr) j.input->used = 0;
  if (j.output != nullptr) j.output->used = 0;
  if (j.items != nullptr) {
    for (uint32_t i = 0; i < j.count; ++i) j.items[i].used = 0;
  }
  const int32_t argCode = checkArguments(j);
  if (argCode != 0) {
    result->apiCode = argCode;
    return;
  }
  // 0xFF is the block writers' wildcard. The first element an item takes replaces it with the real
  // tag, so in later frames that item matches exactly.
  if ((j.op == Op::kGet || j.op == Op::kRemove) && j.options->allTags) {
    std::fill_n(j.tags, j.count, uint8_t{0xFF});
  }
  // On the stack, so that no call allocates for ordinary frames, on whichever thread it runs.
  KUBC_element elements[kStackElements];
  KUBC_array list{elements, sizeof(KUBC_element), kStackElements, 0, true};
  int status = 0;
  while (status == 0) {
    status = runFrame(j, &list);
    if (status != 0 || !continueAfterFrame(j)) break;
  }
  // Cleared first, so the shrink has no elements to keep.
  list.count = 0;
  KUBC_array_ShrinkToFit(&list);  // frees the heap list of an unusual frame
  result->apiCode = apiCodeOf(status);
  result->blockStatus = status;
}

}  // namespace

void KUBC_OptionsSetDefaults(KUBC_Options* options) noexcept {
  if (options == nullptr) return;
  *options = KUBC_Options{};
}

uint32_t KUBC_GetSampleRate(int32_t sampleRate_Hz) noexcept {
  for (uint32_t i = 0; i < kAacNumSfIndices; ++i) {
    // Exact matches only; a rate between two table entries yields 0.
    if (aac_sample_rate[i] == sampleRate_Hz) return 16 + i;
  }
  return 0;
}

void KUBC_InsertDataStream(const KUBC_Options* options, KUBC_Result* result, KUBC_Buffer* input,
                           KUBC_Buffer* items, const uint8_t* tags, uint32_t count,
                           KUBC_Buffer* output) noexcept {
  // The cast only fits the shared Job type: the insert path reads the tags and does not write
  // them.
  run(Job{Op::kInsert, options, input, items, const_cast<uint8_t*>(tags), count, output}, result);
}

void KUBC_GetDataStream(const KUBC_Options* options, KUBC_Result* result, KUBC_Buffer* input,
                        KUBC_Buffer* items, uint8_t* tags, uint32_t count) noexcept {
  // tags is also an output here: entries that took data hold the tag they took.
  run(Job{Op::kGet, options, input, items, tags, count, nullptr}, result);
}

void KUBC_RemoveDataStream(const KUBC_Options* options, KUBC_Result* result, KUBC_Buffer* input,
                           KUBC_Buffer* items, uint8_t* tags, uint32_t count,
                           KUBC_Buffer* output) noexcept {
  run(Job{Op::kRemove, options, input, items, tags, count, output}, result);
}

void KUBC_ConvertStream(const KUBC_Options* options, KUBC_Result* result, KUBC_Buffer* input,
                        KUBC_Buffer* output) noexcept {
  // With count 0 the item loops in run do nothing, and checkArguments skips the payload checks for
  // this operation.
  run(Job{Op::kConvert, options, input, nullptr, nullptr, 0, output}, result);
}

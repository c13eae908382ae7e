/*
 * Drives an AAC decoder with arbitrary bytes and aborts when a result breaks one of the stated
 * invariants. The first input byte selects the stream form and options, and the rest goes to one
 * of the walkers, which find frame after frame and hand each to CountFrame. That decodes the
 * frame, then measures it, and the raw block walk advances by the measured length. One decoder is
 * created, initialised, walked and released per input, so its state carries over from frame to
 * frame.
 */
#include "fuzz/aacdec_fuzz_entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "aacdec/aac_decoder.h"

namespace aacdecfuzz {
namespace {

using Bytes = std::vector<uint8_t>;

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG, and the fuzzer
// sees a crash with the reason on stderr.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "aacdec fuzz invariant failed: %s\n", what);
    std::abort();
  }
}

bool KnownCode(int code) { return (code >= 0 && code <= 8) || code == 666; }

// Decodes one frame from an exactly sized copy, cycling the output types and decimations 0..2,
// with a Reset every seventh call; reads every returned sample.
void DecodeFrame(IDecoder* d, const uint8_t* data, size_t bytes) {
  // Static, so the count runs on across inputs and the settings of a call depend on how many came
  // before it in the process.
  static unsigned calls = 0;
  ++calls;
  _DECODERCONF* conf = d->GetCurrentConfiguration();
  // Call 1 uses type 2 with decimation 0, call 4 type 1 with decimation 1. The pairs repeat every
  // 12 calls, and as 7 shares no factor with 12, the Reset meets each pair in time.
  conf->output_type = 1 + calls % 4;
  conf->decimation = static_cast<int32_t>((calls / 4) % 3);
  if (calls % 7 == 0) d->Reset();
  Bytes frame(data, data + bytes);
  _DECODERFRAMEINFO info;
  const void* out = d->Decode(&info, frame.empty() ? nullptr : frame.data(),
                              static_cast<int>(frame.size()));
  Check(KnownCode(info.error), "decode: known error code");
  Check(info.num_samples >= 0 && info.bytes_consumed >= 0, "decode: counts");
  Check(info.bytes_consumed <= static_cast<int>(bytes), "decode: bytes within the buffer");
  Check(info.error == 0 || info.bytes_consumed == 0, "decode: a failed frame consumes nothing");
  if (info.num_samples > 0) {
    Check(out != nullptr, "decode: samples");
    // Output type 1 has two bytes per sample, the other three have four.
    const size_t n = static_cast<size_t>(info.num_samples) * (conf->output_type == 1 ? 2 : 4);
    // Touching each byte lets a memory checker notice a sample count larger than the buffer, and
    // the sum shows whether a failed frame is all zeros.
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<const uint8_t*>(out)[i];
    Check(info.error == 0 || sum == 0, "decode: a failed frame is silent");
  }
}

// Measures one frame from an exactly sized copy, so that any read past it is caught, then
// decodes it.
int CountFrame(IDecoder* d, const uint8_t* data, size_t bytes) {
  // Decoding comes first, so the measuring starts from whatever state Decode has left.
  DecodeFrame(d, data, bytes);
  Bytes frame(data, data + bytes);
  _DECODERFRAMEINFO info;
  const int n = d->CountFrameBytes(&info, frame.empty() ? nullptr : frame.data(),
                                   static_cast<int>(frame.size()));
  // The checks below describe frames with data, so an empty one ends here.
  if (frame.empty()) return 0;
  Check(n >= 0 && n <= static_cast<int>(bytes), "frame bytes within the buffer");
  Check(KnownCode(info.error), "known error code");
  Check(info.bytes_consumed == n, "bytes_consumed");
  Check(info.dse_count >= 0, "dse_count");
  Check(n > 0 || info.error != 0, "an empty frame is an error");
  return n;
}

// The walkers act on the result: 0 means a frame follows, 1 means search on, 2 means more data is
// needed.
int Sync(IDecoder* d, const uint8_t* data, size_t bytes, int* consumed, int* needed,
         int* frame_bytes) {
  Bytes copy(data, data + bytes);
  const int r = d->SeekSync(copy.empty() ? nullptr : copy.data(), copy.size(), consumed, needed,
                            frame_bytes);
  if (copy.empty()) return r;
  Check(r >= 0 && r <= 2, "SeekSync result");
  Check(*consumed >= 0 && *consumed <= static_cast<int>(bytes), "SeekSync consumed");
  return r;
}

// ADTS over the whole rest.
void WalkAdts(IDecoder* d, const uint8_t* data, size_t size) {
  Bytes first(data, data + size);
  int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 1;
  unsigned long rate = 0, channels = 0;
  d->Init(first.data(), first.size(), &consumed, &needed, &frame_bytes, &rate, &channels,
          &frame_length, &sync);
  Check(consumed >= 0 && static_cast<size_t>(consumed) <= size, "Init consumed");
  size_t pos = 0;
  // A header with no payload may leave pos where it was, so the round limit is what guarantees an
  // end.
  for (size_t round = 0; round <= size && pos < size; ++round) {
    if (sync == 0) {
      pos += consumed;
      const int payload = std::max(0, d->GetADTSAACPayloadLength());
      // The header may announce more than is left. pos can't have passed size, since consumed was
      // checked against the rest, so the subtraction doesn't wrap.
      const size_t bytes = std::min(static_cast<size_t>(payload), size - pos);
      d->GetNumFrameBytes(nullptr, nullptr);
      CountFrame(d, data + pos, bytes);
      pos += bytes;
    } else if (sync == 1) {
      // Moves on by at least one byte, even if nothing was consumed.
      pos += std::max(consumed, 1);
    } else {
      break;  // the whole rest was given: the stream ends here
    }
    if (pos >= size) break;
    sync = Sync(d, data + pos, size - pos, &consumed, &needed, &frame_bytes);
  }
}

// ADTS handed over piece by piece; unconsumed bytes are kept.
void WalkAdtsPieces(IDecoder* d, const uint8_t* data, size_t size, size_t piece) {
  Bytes pending;
  size_t next = 0;
  // Appends the next piece, shorter at the end, and returns false once the input is used up.
  const auto feed = [&]() {
    if (next >= size) return false;
    const size_t n = std::min(piece, size - next);
    pending.insert(pending.end(), data + next, data + next + n);
    next += n;
    return true;
  };
  bool first = true;
  for (size_t round = 0; round < 4 * size + 8; ++round) {
    if (pending.empty() && !feed()) return;
    int consumed = 0, needed = 0, frame_bytes = 0, sync = 1;
    if (first) {
      int frame_length = 0;
      unsigned long rate = 0, channels = 0;
      // An exactly sized copy, because the spare capacity of pending could hide a read past its
      // end.
      Bytes copy = pending;
      d->Init(copy.data(), copy.size(), &consumed, &needed, &frame_bytes, &rate, &channels,
              &frame_length, &sync);
      first = false;
    } else {
      sync = Sync(d, pending.data(), pending.size(), &consumed, &needed, &frame_bytes);
    }
    // Erasing past the end would be undefined, so the count is limited first.
    consumed = std::min(consumed, static_cast<int>(pending.size()));
    pending.erase(pending.begin(), pending.begin() + consumed);
    if (sync == 0) {
      const size_t payload = static_cast<size_t>(std::max(0, d->GetADTSAACPayloadLength()));
      // Collects pieces until the payload is complete; if the input ends early, the frame is
      // decoded short.
      while (pending.size() < payload && feed()) {
      }
      const size_t bytes = std::min(payload, pending.size());
      CountFrame(d, pending.data(), bytes);
      pending.erase(pending.begin(), pending.begin() + bytes);
    } else if (sync == 1) {
      if (consumed == 0 && !pending.empty()) pending.erase(pending.begin());
    } else if (!feed()) {
      return;
    }
  }
}

// Raw data blocks one after the other, from `pos` on; after a failed block the walk goes on one
// byte later, a bounded number of times.
void WalkBlocks(IDecoder* d, const uint8_t* data, size_t size, size_t pos) {
  for (int round = 0; round < 64 && pos < size; ++round) {
    // Gets the whole rest, since raw blocks carry no length in front; the measured count tells
    // where the next one starts.
    const int n = CountFrame(d, data + pos, size - pos);
    pos += n > 0 ? static_cast<size_t>(n) : 1;
  }
}

}  // namespace

void runOne(const uint8_t* data, size_t size) {
  if (size == 0) return;
  IDecoder* d = nullptr;
  Check(AACCD_CreateDecoder(&d) == 0, "create");
  const uint8_t control = data[0];
  const uint8_t* rest = data + 1;
  const size_t rest_size = size - 1;
  if (control & kOldSyntax) d->SetOldSyntax();
  switch (control & 3) {
    case kFormAdts:
      WalkAdts(d, rest, rest_size);
      break;
    case kFormAdtsPieces:
      // The upper four bits give pieces of 1 to 16 bytes.
      WalkAdtsPieces(d, rest, rest_size, 1 + (control >> 4));
      break;
    case kFormAdif: {
      // The signature is supplied here, so the fuzzer needn't find it and its bytes begin right
      // after it.
      Bytes stream = {'A', 'D', 'I', 'F'};
      stream.insert(stream.end(), rest, rest + rest_size);
      int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 1;
      unsigned long rate = 0, channels = 0;
      const int header = d->Init(stream.data(), stream.size(), &consumed, &needed, &frame_bytes,
                                 &rate, &channels, &frame_length, &sync);
      Check(header <= static_cast<int>(stream.size()), "ADIF header within the buffer");
      Check(d->GetStreamType() == 0, "ADIF stream type");
      // Without a usable header the walk starts behind the four signature bytes.
      WalkBlocks(d, stream.data(), stream.size(), header > 0 ? static_cast<size_t>(header) : 4);
      break;
    }
    case kFormRaw: {
      // The first byte gives the length of the configuration, limited to what follows: a value of
      // 200 with 10 bytes left gives 9.
      const size_t asc_size = rest_size ? std::min<size_t>(rest[0], rest_size - 1) : 0;
      Bytes asc(rest + (rest_size ? 1 : 0), rest + (rest_size ? 1 : 0) + asc_size);
      unsigned long rate = 0, channels = 0;
      int frame_length = 0;
      d->Init(asc.empty() ? nullptr : asc.data(), asc.size(), &rate, &channels, &frame_length);
      Check(d->GetStreamType() == 2, "raw stream type");
      WalkBlocks(d, rest, rest_size, (rest_size ? 1 : 0) + asc_size);
      break;
    }
  }
  // The results are ignored; the calls just have to work in whatever state the walk has left.
  d->GetCurrentConfiguration();
  d->GetNumPayloads();
  d->GetFrameLength();
  d->GetADTSSyntaxDefinition();
  Check(AACCD_ReleaseDecoder(&d) == 0, "release");
}

}  // namespace aacdecfuzz

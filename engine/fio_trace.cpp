// Trace files: registry, groups and the raw and WAVE file kinds.
#include "fio_trace.h"

#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

// The object that write(trigger) reaches without being given one. The latest constructed object,
// or the latest to add a triggered group, takes this place.
FIO_TRACE* FIO_TRACE::fio_instance_ = nullptr;

namespace {

// 12 bytes of RIFF header, 8 + 16 for the format chunk and 8 for the head of the data chunk.
constexpr unsigned kWaveHeaderBytes = 44;

void setError(std::string* err, std::string const& text) {
  if (err) *err = text;
}

// Stores byte by byte, so the result does not depend on the byte order of the host: 0x1234 becomes
// 34 12.
void putLe16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void putLe32(unsigned char* p, uint32_t v) {
  putLe16(p, v & 0xFFFF);
  putLe16(p + 2, v >> 16);
}

unsigned getLe16(unsigned char const* p) { return p[0] | (static_cast<unsigned>(p[1]) << 8); }

uint32_t getLe32(unsigned char const* p) {
  return getLe16(p) | (static_cast<uint32_t>(getLe16(p + 2)) << 16);
}

bool isMode(char const* mode, char const* candidate) {
  return mode && std::strcmp(mode, candidate) == 0;
}

// Length of an open file in bytes, or -1; the position is restored.
long fileLength(std::FILE* f) {
  // The caller's position is saved first because the length is found by seeking to the end.
  long const here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  long const length = std::ftell(f);
  if (std::fseek(f, here, SEEK_SET) != 0) return -1;
  return length;
}

// Value i of a traced variable of the given kind, as the bytes of one sample. A missing variable
// or a vector shorter than i gives zeros.
void copySample(FIO_FILE::DATA kind, void const* variable, unsigned long i, unsigned char* dst) {
  // The plain kinds read element i unchecked, so the traced array must hold at least
  // valuesPerFrame values. memcpy is used because dst is a byte position with no promised
  // alignment.
  switch (kind) {
    case FIO_FILE::SHORT: {
      short v = variable ? static_cast<short const*>(variable)[i] : 0;
      std::memcpy(dst, &v, sizeof v);
      break;
    }
    case FIO_FILE::INT: {
      int v = variable ? static_cast<int const*>(variable)[i] : 0;
      std::memcpy(dst, &v, sizeof v);
      break;
    }
    case FIO_FILE::FLOAT: {
      float v = variable ? static_cast<float const*>(variable)[i] : 0.0f;
      std::memcpy(dst, &v, sizeof v);
      break;
    }
    case FIO_FILE::VECTOR_INT: {
      // The variable is the vector object, not its data, so the traced code may resize it between
      // frames.
      auto const* vec = static_cast<std::vector<int> const*>(variable);
      int v = (vec && i < vec->size()) ? (*vec)[i] : 0;
      std::memcpy(dst, &v, sizeof v);
      break;
    }
    case FIO_FILE::VECTOR_FLOAT: {
      auto const* vec = static_cast<std::vector<float> const*>(variable);
      float v = (vec && i < vec->size()) ? (*vec)[i] : 0.0f;
      std::memcpy(dst, &v, sizeof v);
      break;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FIO_FILE

FIO_FILE::~FIO_FILE() {
  if (file) std::fclose(file);
}

// The mode is checked before anything is closed, so a bad mode leaves an already open file as it
// was. A failed fopen, in contrast, comes after the old file is gone.
int FIO_FILE::open(std::string const& readDir, std::string const& writeDir,
                   std::string const& name, char const* mode, char letterIn,
                   FioRawCallback callbackIn, std::string* err) {
  bool const reading = isMode(mode, "rb") || isMode(mode, "rt");
  bool const writingMode = isMode(mode, "wb") || isMode(mode, "wt") || isMode(mode, "ab") ||
                           isMode(mode, "at");
  if (!reading && !writingMode) {
    setError(err, "Use modes rb, rt, wb, wt, ab, or at. Cannot open file " + name);
    return 1;
  }
  if (file) {
    std::fclose(file);
    file = nullptr;
  }
  // The parts are joined as they are, so a directory has to bring its own trailing separator.
  path = (reading ? readDir : writeDir) + name;
  writing = writingMode ? 1 : 0;
  file = std::fopen(path.c_str(), mode);
  if (!file) {
    setError(err, "Cannot open file " + path);
    return 1;
  }
  callback = callbackIn;
  letter = letterIn;
  return 0;
}

// Returns 0 for a file opened for writing, which lets a group call this on all of its files. The
// callback's code is passed on: 0 for success, 1 for a read error, 2 for the end of the file.
int FIO_FILE::read_trace(long frame, void* variableIn, std::string* err) {
  if (writing) return 0;
  if (!callback || !file) {
    setError(err, "Internal FIO_FILE::read_trace error: " + path);
    return 1;
  }
  int const r = callback(frame, variableIn, file);
  if (r == 1) setError(err, "Cannot read " + path);
  if (r == 2) setError(err, "End of file " + path);
  return r;
}

// The callback turns the variable into bytes in buffer and returns how many there are; that many
// are written. Files opened for reading are passed over with 0.
int FIO_FILE::write_trace(long frame, void* variableIn, void* buffer, unsigned long bufferSize,
                          std::string* err) {
  if (!writing) return 0;
  if (!callback || !file || !buffer) {
    setError(err, "Internal trace_write error" + path);
    return 1;
  }
  // A negative count converts to a huge one and is refused as an overflow.
  unsigned long const length = static_cast<unsigned long>(callback(frame, variableIn, buffer));
  if (length > bufferSize) {
    setError(err, "Trace buffer overflow" + path);
    return 1;
  }
  if (std::fwrite(buffer, 1, length, file) != length) {
    setError(err, "Cannot write " + path);
    return 1;
  }
  return 0;
}

// On success the file stands at the first data byte of the chunk. Each search starts from the
// beginning, so chunks may come in any order and may be looked up repeatedly.
int FIO_FILE::seek_chunk(char const* id, unsigned int* size) {
  if (!file || !id) return 1;
  std::rewind(file);
  long const length = fileLength(file);
  if (length < 0) return 1;
  unsigned char head[12];
  if (std::fread(head, 1, sizeof head, file) != sizeof head) return 1;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return 1;
  // Kept in 64 bits so that adding a chunk size near 2^32 cannot wrap and slip past the length
  // checks.
  uint64_t position = sizeof head;
  // Every skip advances by at least 8 bytes and stays inside the file, so this ends.
  for (;;) {
    unsigned char chunk[8];
    if (position + 8 > static_cast<uint64_t>(length)) return 1;
    if (std::fread(chunk, 1, sizeof chunk, file) != sizeof chunk) return 1;
    position += 8;
    uint32_t const chunkSize = getLe32(chunk + 4);
    if (std::memcmp(chunk, id, 4) == 0) {
      // This is the size the chunk header states. If the file is shorter than that, it shows up
      // later as a short read.
      if (size) *size = chunkSize;
      return 0;
    }
    // RIFF pads chunks to an even length, so a chunk of 5 bytes is followed by one pad byte and 6
    // are skipped.
    uint64_t const skip = static_cast<uint64_t>(chunkSize) + (chunkSize & 1u);
    if (position + skip > static_cast<uint64_t>(length)) return 1;
    if (std::fseek(file, static_cast<long>(skip), SEEK_CUR) != 0) return 1;
    position += skip;
  }
}

// Accepts only integer PCM of 16 or 32 bits with a format chunk of exactly 16 bytes. The outputs
// are set only on success, and the file is then at the first sample, because the data chunk is
// looked up last.
int FIO_FILE::read_hdr(unsigned short* channelsOut, unsigned int* sampleRateOut, DATA* kindOut,
                       unsigned int* chunkSize, std::string* err) {
  std::string const message = "Cannot read wav file " + path;
  unsigned int fmtSize = 0;
  unsigned char fmt[16];
  if (seek_chunk("fmt ", &fmtSize) != 0 || fmtSize != 16 ||
      std::fread(fmt, 1, sizeof fmt, file) != sizeof fmt) {
    setError(err, message);
    return 1;
  }
  unsigned const format = getLe16(fmt);
  unsigned const channelCount = getLe16(fmt + 2);
  uint32_t const rate = getLe32(fmt + 4);
  unsigned const bits = getLe16(fmt + 14);
  unsigned int dataSize = 0;
  // Zero channels are refused here because readSamples divides by the channel count. Format 1 is
  // PCM, so the float files that write_hdr marks with 3 cannot be read back.
  if (format != 1 || (bits != 16 && bits != 32) || channelCount == 0 ||
      seek_chunk("data", &dataSize) != 0) {
    setError(err, message);
    return 1;
  }
  if (channelsOut) *channelsOut = static_cast<unsigned short>(channelCount);
  if (sampleRateOut) *sampleRateOut = rate;
  if (kindOut) *kindOut = bits == 16 ? SHORT : INT;
  if (chunkSize) *chunkSize = dataSize;
  return 0;
}

// Fills in the two sizes of a header laid out by write_hdr: the RIFF size at offset 4 and the data
// size at 40. The position ends at the end of the file.
int FIO_FILE::set_chunk_size(unsigned int dataBytes) {
  if (!file) return 1;
  long const length = fileLength(file);
  if (length < 8) return 1;
  unsigned char v[4];
  // The RIFF size leaves out its own tag and size field. With 1920 data bytes the file has 1964
  // bytes and the field holds 1956.
  putLe32(v, static_cast<uint32_t>(length - 8));
  if (std::fseek(file, 4, SEEK_SET) != 0 || std::fwrite(v, 1, 4, file) != 4) return 1;
  putLe32(v, dataBytes);
  if (std::fseek(file, 40, SEEK_SET) != 0 || std::fwrite(v, 1, 4, file) != 4) return 1;
  return std::fseek(file, 0, SEEK_END) != 0 ? 1 : 0;
}

// count is in units of 2 bytes, not in bytes or samples. Every failure is reported as 2, the code
// for the end of the file.
int FIO_FILE::read(void* buffer, unsigned long count, std::string* err) {
  if (!file || std::fread(buffer, 2, count, file) != count) {
    setError(err, "End of file " + path);
    return 2;
  }
  return 0;
}

// count is in units of 2 bytes here too. Sample sizes are 2 or 4, so the byte totals passed on by
// the callers divide evenly.
int FIO_FILE::write(void const* data, unsigned long count, std::string* err) {
  if (!file || std::fwrite(data, 2, count, file) != count) {
    setError(err, "Cannot write " + path);
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// FIO_WFILE

FIO_WFILE::FIO_WFILE(DATA kindIn, unsigned long valuesPerFrameIn)
    : kind(kindIn), valuesPerFrame(valuesPerFrameIn) {}

// The sizes are known only after the last frame, so the header is completed here. The base
// destructor runs afterwards and closes the file, so it is still open at this point.
FIO_WFILE::~FIO_WFILE() {
  if (file && writing) set_chunk_size(dataBytes);
}

int FIO_WFILE::open(std::string const& readDir, std::string const& writeDir,
                    std::string const& name, char const* mode, char letterIn,
                    FioRawCallback callbackIn, std::string* err) {
  int const r = FIO_FILE::open(readDir, writeDir, name, mode, letterIn, callbackIn, err);
  if (r != 0 || writing) return r;
  unsigned short c = 0;
  unsigned int rate = 0;
  unsigned int size = 0;
  // fileKind is what the file contains, while kind is what the traced variable holds. read_trace
  // refuses to run unless they are equal.
  if (read_hdr(&c, &rate, &fileKind, &size, err) != 0) return 1;
  channels = c;
  sampleRate = rate;
  // When reading, dataBytes counts the bytes still to come; when writing, it counts those already
  // written.
  dataBytes = size;
  return 0;
}

unsigned FIO_WFILE::sample_size() const {
  switch (kind) {
    case SHORT:
      return 2;
    case INT:
    case FLOAT:
    case VECTOR_INT:
    case VECTOR_FLOAT:
      return 4;
  }
  return 0;
}

int FIO_WFILE::write_hdr(DATA kindIn, unsigned long valuesPerFrameIn, unsigned short channelsIn,
                         int sampleRateIn, std::string* err) {
  kind = kindIn;
  valuesPerFrame = valuesPerFrameIn;
  channels = channelsIn;
  sampleRate = static_cast<uint32_t>(sampleRateIn);
  dataBytes = 0;
  // sample_size looks at kind, so kind has to be set before this line.
  unsigned const bytes = sample_size();
  // WAVE uses format tag 3 for floating point samples and 1 for integer PCM.
  unsigned const format = (kind == FLOAT || kind == VECTOR_FLOAT) ? 3 : 1;
  unsigned char h[kWaveHeaderBytes];
  std::memcpy(h, "RIFF", 4);
  // Both size fields start as 0 and are filled in by set_chunk_size when the file object is
  // destroyed.
  putLe32(h + 4, 0);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  putLe32(h + 16, 16);
  putLe16(h + 20, format);
  putLe16(h + 22, channels);
  putLe32(h + 24, sampleRate);
  // Bytes per second, then bytes per sample frame: 16-bit stereo at 48000 Hz gives 192000 and 4.
  putLe32(h + 28, sampleRate * bytes * channels);
  putLe16(h + 32, channels * bytes);
  putLe16(h + 34, 8 * bytes);
  std::memcpy(h + 36, "data", 4);
  putLe32(h + 40, 0);
  return write(h, kWaveHeaderBytes / 2, err);
}

template <typename T>
int FIO_WFILE::readSamples(T* const* out, unsigned long frames, std::string* err) {
  // The element type must have the file's sample width, or the samples would be split at the wrong
  // places.
  if (sample_size() != sizeof(T) || !file) {
    setError(err, "Cannot read " + path);
    return 1;
  }
  // A fixed stack block avoids allocation. Its size need not be a multiple of the channel count,
  // since each sample is placed by its index from the start of the call.
  constexpr unsigned long kChunk = 256;
  T samples[kChunk];
  unsigned long const total = frames * channels;
  for (unsigned long done = 0; done < total;) {
    unsigned long const n = total - done < kChunk ? total - done : kChunk;
    if (std::fread(samples, sizeof(T), n, file) != n) {
      bool const atEnd = std::feof(file) != 0;
      setError(err, (atEnd ? "End of file " : "Cannot read ") + path);
      return atEnd ? 2 : 1;
    }
    for (unsigned long k = 0; k < n; ++k) {
      unsigned long const index = done + k;
      // Sample 5 of a stereo file goes to channel 1, frame 2. A null channel pointer drops that
      // channel's samples but still consumes them.
      T* channel = out[index % channels];
      if (channel) channel[index / channels] = samples[k];
    }
    done += n;
  }
  return 0;
}

int FIO_WFILE::read_dat(short* const* out, unsigned long frames, std::string* err) {
  return readSamples(out, frames, err);
}

int FIO_WFILE::read_dat(int* const* out, unsigned long frames, std::string* err) {
  return readSamples(out, frames, err);
}

// Interleaves frame by frame. A null channel is written as zeros, so the other channels keep their
// places.
int FIO_WFILE::write_dat(short* const* in, unsigned long frames, std::string* err) {
  for (unsigned long i = 0; i < frames; ++i) {
    for (unsigned c = 0; c < channels; ++c) {
      short const v = in[c] ? in[c][i] : 0;
      if (write(&v, 1, err) != 0) return 1;
    }
  }
  return 0;
}

void FIO_WFILE::set_state_variable(unsigned long channel, void* variableIn) {
  variables.resize(channels);
  // at() throws when the declarations need more channels than the file has. FIO_GROUP::openEntry
  // catches this and turns it into an error message.
  variables.at(channel) = variableIn;
}

// Ignores the variable argument, because the variables bound to the channels are used instead.
// Negative frames write nothing and still return 0.
int FIO_WFILE::write_trace(long frame, void*, void* buffer, unsigned long bufferSize,
                           std::string* err) {
  if (frame < 0 || !file || !writing) return 0;
  unsigned const bytes = sample_size();
  // One frame in bytes: 480 values on 2 channels of 16 bits make 1920. It is checked against the
  // buffer before any sample is copied.
  uint64_t const total = static_cast<uint64_t>(bytes) * valuesPerFrame * channels;
  if (!buffer || total > bufferSize) {
    setError(err, "Trace buffer error");
    return 1;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  for (unsigned long i = 0; i < valuesPerFrame; ++i) {
    for (unsigned c = 0; c < channels; ++c) {
      // A channel that was never bound is written as zeros, which keeps the interleaving intact.
      void const* v = c < variables.size() ? variables[c] : nullptr;
      copySample(kind, v, i, out);
      out += bytes;
    }
  }
  if (write(buffer, static_cast<unsigned long>(total / 2), err) != 0) return 1;
  // Added only after a successful write, so the size put into the header does not count a failed
  // frame.
  dataBytes += static_cast<uint32_t>(total);
  return 0;
}

// Reads the next block in file order; the frame number plays no part. The checks run on each call,
// before any data is consumed.
int FIO_WFILE::read_trace(long, void*, std::string* err) {
  if (writing || !file) return 0;
  if (kind != SHORT && kind != INT) {
    setError(err, "Trace read for FLOAT32 or std vector is not supported: " + path);
    return 1;
  }
  unsigned long bound = 0;
  // Each channel of the file needs a variable to go to, so empty places in the list do not count.
  for (void* v : variables) bound += v ? 1 : 0;
  if (bound != channels) {
    setError(err, "Channel count does not match between wav file and trace variable: " + path);
    return 1;
  }
  if (fileKind != kind) {
    setError(err, "Sample types do not match between wav file and trace variable: " + path);
    return 1;
  }
  uint64_t const total = static_cast<uint64_t>(sample_size()) * valuesPerFrame * channels;
  // Frames are read whole or not at all. With 1920 bytes per frame and 2000 in the file, the first
  // call succeeds and the second finds 80 left and returns 2.
  if (total > dataBytes) {
    setError(err, "End of file " + path);
    return 2;
  }
  dataBytes -= static_cast<uint32_t>(total);
  if (kind == SHORT) {
    return read_dat(reinterpret_cast<short* const*>(variables.data()), valuesPerFrame, err);
  }
  return read_dat(reinterpret_cast<int* const*>(variables.data()), valuesPerFrame, err);
}

// ---------------------------------------------------------------------------------------------
// FIO_GROUP

FIO_GROUP::FIO_GROUP(std::string const& nameIn, char letter, FioDeclareCallback declareIn,
                     FioDeclareCallback triggerIn, std::vector<void*> const& statesIn, int rateIn)
    : name(nameIn),
      optionLetter(letter),
      declare(declareIn),
      trigger(triggerIn),
      states(statesIn),
      rate(rateIn) {}

FIO_GROUP::~FIO_GROUP() { closeFiles(); }

// The outer index of files is the position of a trace in the declaration. That list owns the
// objects; fileOfName only points to them and must be emptied along with it.
void FIO_GROUP::closeFiles() {
  for (auto& trace : files) {
    for (FIO_FILE* f : trace) delete f;
  }
  files.clear();
  fileOfName.clear();
  opensOfName.clear();
}

// Runs the declare callback with listing set, which makes open count names and collect help text
// without touching any file.
int FIO_GROUP::declarationPass() {
  declaredNames.clear();
  // str empties the text and clear resets the stream's error flags; neither does the work of the
  // other.
  helpText.str("");
  helpText.clear();
  listing = true;
  stateIndex = 0;
  int const r = declare(this);
  listing = false;
  return r != 0 ? 1 : 0;
}

// Declares everything twice. The first pass counts how often each name occurs, since a WAVE header
// needs its channel count before any sample; the second runs once per state and opens the files.
int FIO_GROUP::open(char const* readDir, char const* writeDir) {
  try {
    readDirectory = readDir ? readDir : "";
    writeDirectory = writeDir ? writeDir : "";
    error.clear();
    if (!declare) {
      error = "No trace callback for group " + name;
      return 1;
    }
    closeFiles();
    if (states.empty()) return 0;
    if (declarationPass() != 0) return 1;
    for (stateIndex = 0; stateIndex < states.size(); ++stateIndex) {
      // Starts again for each state, so the same declaration gets the same index and finds the
      // file that state 0 created.
      traceCount = 0;
      if (declare(this) != 0) return 1;
    }
    return 0;
  } catch (std::exception const&) {
    error = "Cannot open traces of group " + name;
    return 1;
  }
}

// There are three layouts. A name declared repeatedly shares one WAVE file with a channel per
// declaration; otherwise a nonzero rate gives one WAVE file with a channel per state, and a zero
// rate gives a raw file per state.
int FIO_GROUP::openEntry(FIO_LIST const& entry, FIO_FILE::DATA kind, void* data,
                         unsigned long n, int rateIn, bool multichannel) {
  std::string const entryName = entry.name ? entry.name : "";
  auto append = [this](FIO_FILE* f) {
    if (files.size() <= static_cast<size_t>(traceCount)) files.resize(traceCount + 1);
    files[traceCount].push_back(f);
  };
  auto bind = [this](FIO_WFILE* f, unsigned long channel, void* variable) {
    try {
      f->set_state_variable(channel, variable);
      return 0;
    } catch (std::out_of_range const&) {
      error = "Channel count does not match between wav file and trace variable: " + f->path;
      return 1;
    }
  };
  auto createWave = [&](std::string const& fileName, unsigned channelCount) -> FIO_WFILE* {
    auto f = std::make_unique<FIO_WFILE>(kind, n);
    // The raw callback is null because FIO_WFILE reads and writes its bound variables itself.
    if (f->open(readDirectory, writeDirectory, fileName, entry.mode, entry.letter, nullptr,
                &error) != 0) {
      return nullptr;
    }
    if (f->writing && f->write_hdr(kind, n, static_cast<unsigned short>(channelCount), rateIn,
                                   &error) != 0) {
      return nullptr;
    }
    append(f.get());
    return f.release();
  };

  if (multichannel) {
    FIO_WFILE* f = nullptr;
    auto found = fileOfName.find(entryName);
    if (found == fileOfName.end()) {
      f = createWave(name + entryName, static_cast<unsigned>(declaredNames[entryName]));
      if (!f) return 1;
      fileOfName[entryName] = f;
      opensOfName[entryName] = 0;
    } else {
      f = found->second;
    }
    // A name declared three times gets channels 0, 1 and 2 of a file created with three channels.
    // Only single-state groups come here, since the listing pass rejects repeated names when there
    // are more states.
    if (bind(f, opensOfName[entryName]++, data) != 0) return 1;
  } else {
    std::string fileName = name;
    // With two states, group eq and entry .pcm give eq.ch1.pcm and eq.ch2.pcm; with a single state
    // the file is eq.pcm.
    if (rateIn == 0 && states.size() >= 2) fileName += ".ch" + std::to_string(stateIndex + 1);
    fileName += entryName;
    if (rateIn != 0) {
      FIO_WFILE* f = nullptr;
      if (stateIndex == 0) {
        f = createWave(fileName, static_cast<unsigned>(states.size()));
        if (!f) return 1;
      } else if (static_cast<size_t>(traceCount) < files.size() && !files[traceCount].empty()) {
        // Gives null if state 0 opened a raw file at this position, which then ends in the error
        // below.
        f = dynamic_cast<FIO_WFILE*>(files[traceCount].front());
      }
      if (!f) {
        error = "Trace declared differently for state " + std::to_string(stateIndex) + ": " +
                fileName;
        return 1;
      }
      if (bind(f, stateIndex, data) != 0) return 1;
    } else {
      auto f = std::make_unique<FIO_FILE>();
      if (f->open(readDirectory, writeDirectory, fileName, entry.mode, entry.letter,
                  entry.callback, &error) != 0) {
        return 1;
      }
      f->variable = data;
      append(f.get());
      f.release();
    }
  }
  // Counted even when no file was added, so the index stays equal to the position in the
  // declaration. Some entries of files can therefore be empty.
  ++traceCount;
  return 0;
}

// Called from the declare callback, in both passes. While listing it only counts names; otherwise
// it opens the entries chosen by the group's option argument.
int FIO_GROUP::open(FIO_LIST const* list, int count, FIO_FILE::DATA kind, void* data,
                    unsigned long valuesPerFrame, int rateIn) {
  if (!list || count <= 0) return 0;
  if (listing) {
    int result = 0;
    for (int i = 0; i < count; ++i) {
      std::string const entryName = list[i].name ? list[i].name : "";
      int& declared = declaredNames[entryName];
      // A name goes into the help text once, however often it is declared.
      if (declared == 0) {
        helpText << "   " << list[i].letter << "\t" << (list[i].mode ? list[i].mode : "") << "\t"
                 << entryName << "\n";
      }
      ++declared;
      // With several states the channels of a file stand for states, so a second declaration of
      // the name has no place. The loop goes on to complete the help text.
      if (declared > 1 && states.size() >= 2) {
        error = "Trace " + entryName + " declared more than once in group " + name;
        result = 1;
      }
    }
    return result;
  }
  if (optionArgument.empty()) return 0;
  for (int i = 0; i < count; ++i) {
    FIO_LIST const& entry = list[i];
    // The argument is a set of letters: "ac" opens entries a and c, and "*" opens all of them.
    if (optionArgument != "*" && optionArgument.find(entry.letter) == std::string::npos) continue;
    auto declared = declaredNames.find(entry.name ? entry.name : "");
    bool const multichannel =
        count == 1 && rateIn != 0 && declared != declaredNames.end() && declared->second > 1;
    if (openEntry(entry, kind, data, valuesPerFrame, rateIn, multichannel) != 0) return 1;
  }
  return 0;
}

int FIO_GROUP::open(char letter, std::string const& traceName, std::vector<float> const* v,
                    unsigned long n, int rateIn) {
  FIO_LIST const entry{letter, traceName.c_str(), "wb", nullptr};
  // The shared path stores untyped, non-const pointers. The cast is harmless to the vector because
  // a file opened with "wb" only reads from it.
  return open(&entry, 1, FIO_FILE::VECTOR_FLOAT, const_cast<std::vector<float>*>(v), n, rateIn);
}

int FIO_GROUP::open(char letter, std::string const& traceName, std::vector<int> const* v,
                    unsigned long n, int rateIn) {
  FIO_LIST const entry{letter, traceName.c_str(), "wb", nullptr};
  return open(&entry, 1, FIO_FILE::VECTOR_INT, const_cast<std::vector<int>*>(v), n, rateIn);
}

namespace {
char const* modeText(FIO_FILE_MODE mode) { return mode == FIO_MODE_READ ? "rb" : "wb"; }
}  // namespace

int FIO_GROUP::open(char letter, std::string const& traceName, float const* p, unsigned long n,
                    int rateIn, FIO_FILE_MODE mode) {
  FIO_LIST const entry{letter, traceName.c_str(), modeText(mode), nullptr};
  // Reading is possible only for short and int. A float trace opened for reading is refused at the
  // first read_trace.
  return open(&entry, 1, FIO_FILE::FLOAT, const_cast<float*>(p), n, rateIn);
}

int FIO_GROUP::open(char letter, std::string const& traceName, int const* p, unsigned long n,
                    int rateIn, FIO_FILE_MODE mode) {
  FIO_LIST const entry{letter, traceName.c_str(), modeText(mode), nullptr};
  // In read mode the samples are stored through this pointer, so the array behind it must really
  // be writable despite the const parameter. The same goes for the short overload.
  return open(&entry, 1, FIO_FILE::INT, const_cast<int*>(p), n, rateIn);
}

int FIO_GROUP::open(char letter, std::string const& traceName, short const* p, unsigned long n,
                    int rateIn, FIO_FILE_MODE mode) {
  FIO_LIST const entry{letter, traceName.c_str(), modeText(mode), nullptr};
  return open(&entry, 1, FIO_FILE::SHORT, const_cast<short*>(p), n, rateIn);
}

// Stops at the first file that fails or ends, so files earlier in the list have already moved on
// by one frame.
int FIO_GROUP::read(long frame) {
  for (auto& trace : files) {
    for (FIO_FILE* f : trace) {
      int const r = f->read_trace(frame, f->variable, &error);
      if (r != 0) return r;
    }
  }
  return 0;
}

int FIO_GROUP::write(void* buffer, unsigned long size, long frame, FioDeclareCallback triggerIn) {
  // Groups added without a trigger hold null and are written by calls with a null trigger. The
  // others are written only when their own callback is passed; a mismatch is not an error.
  if (triggerIn != trigger) return 0;
  for (auto& trace : files) {
    for (FIO_FILE* f : trace) {
      if (f->write_trace(frame, f->variable, buffer, size, &error) != 0) return 1;
    }
  }
  return 0;
}

void FIO_GROUP::help() {
  std::printf("\n-%c   %s\n", optionLetter, name.c_str());
  if (!declare || states.empty()) return;
  try {
    // The result is ignored, so the list is printed even when the declarations contain an error.
    declarationPass();
    std::fputs(helpText.str().c_str(), stdout);
  } catch (std::exception const&) {
  }
}

// ---------------------------------------------------------------------------------------------
// FIO_TRACE

FIO_TRACE::FIO_TRACE() { fio_instance_ = this; }

FIO_TRACE::~FIO_TRACE() {
  for (FIO_GROUP* g : groups) delete g;
  // Cleared only if it still points here, so destroying an older object does not disconnect a
  // newer one.
  if (fio_instance_ == this) fio_instance_ = nullptr;
}

namespace {
int addGroup(FIO_TRACE& trace, char const* name, char letter, FioDeclareCallback declare,
             FioDeclareCallback trigger, std::vector<void*> const& states, int rate) {
  try {
    // The prefix is taken when the group is added, so changing namePrefix later affects only
    // groups added after that. Until push_back has succeeded, the unique_ptr still owns the group.
    auto g = std::make_unique<FIO_GROUP>(trace.namePrefix + (name ? name : ""), letter, declare,
                                         trigger, states, rate);
    trace.groups.push_back(g.get());
    g.release();
    return 0;
  } catch (std::exception const&) {
    return 1;
  }
}
}  // namespace

int FIO_TRACE::add(char const* name, char letter, FioDeclareCallback declare,
                   std::vector<void*> const& states, int rate) {
  return addGroup(*this, name, letter, declare, nullptr, states, rate);
}

int FIO_TRACE::add_trigged_rw(char const* name, char letter, FioDeclareCallback declare,
                              std::vector<void*> const& states, int rate) {
  fio_instance_ = this;
  // The declare callback doubles as the trigger, so passing that same function to write selects
  // this group.
  return addGroup(*this, name, letter, declare, declare, states, rate);
}

int FIO_TRACE::add_group(char const* name, char letter, FioDeclareCallback declare,
                         std::vector<void*> const& states, int rate, bool triggered) {
  return triggered ? add_trigged_rw(name, letter, declare, states, rate)
                   : add(name, letter, declare, states, rate);
}

// Sets the argument on each group with this letter and returns 1 if there is none. It has to come
// before open, which uses it to choose the files; null turns the traces off.
int FIO_TRACE::set_opt_arg(char letter, char const* arg) {
  int result = 1;
  for (FIO_GROUP* g : groups) {
    if (g->optionLetter == letter) {
      g->optionArgument = arg ? arg : "";
      result = 0;
    }
  }
  return result;
}

// Stops at the first group that fails; groups opened before it stay open.
int FIO_TRACE::open(char const* readDir, char const* writeDir, std::string* err) {
  for (FIO_GROUP* g : groups) {
    int const r = g->open(readDir, writeDir);
    if (r != 0) {
      setError(err, g->error);
      return r;
    }
  }
  return 0;
}

int FIO_TRACE::read(long frame, std::string* err) {
  for (FIO_GROUP* g : groups) {
    int const r = g->read(frame);
    if (r != 0) {
      setError(err, g->error);
      return r;
    }
  }
  return 0;
}

int FIO_TRACE::write(long frame, std::string* err, FioDeclareCallback trigger) {
  // The buffer is allocated on the first write and then reused by all groups. Its size limits how
  // much one file can write per frame.
  if (scratch_.size() != kScratchBytes) {
    try {
      scratch_.assign(kScratchBytes, 0);
    } catch (std::exception const&) {
      setError(err, "Trace buffer error");
      return 1;
    }
  }
  for (FIO_GROUP* g : groups) {
    if (g->write(scratch_.data(), kScratchBytes, frame, trigger) != 0) {
      setError(err, g->error);
      return 1;
    }
  }
  return 0;
}

int FIO_TRACE::write(FioDeclareCallback trigger) {
  if (!trigger || !fio_instance_) return 1;
  std::string err;
  // Triggered writes carry no frame count, so frame 0 is passed. The error text is dropped and
  // only the code reaches the caller.
  return fio_instance_->write(0, &err, trigger);
}

void FIO_TRACE::help() {
  std::printf("Available algorithms and traces:\n");
  for (FIO_GROUP* g : groups) g->help();
}

char FIO_TRACE::get_opt_char(int i) const {
  // Returns 0 past the last group, so a caller can count up from 0 until it gets 0.
  if (i < 0 || static_cast<size_t>(i) >= groups.size()) return 0;
  return groups[i]->optionLetter;
}

int fio_frame_rate(int sampleRate, int frameSize) {
  if (frameSize == 0) return 0;
  // Adding 0.5 before the cast rounds to the nearest integer: 48000 / 1024 = 46.875 becomes 47.
  return static_cast<int>(static_cast<float>(sampleRate) / static_cast<float>(frameSize) + 0.5f);
}
